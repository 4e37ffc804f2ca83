def compute(n):
    doubled = n * 2
    return doubled
