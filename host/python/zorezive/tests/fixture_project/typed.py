def measure(value):
    return len(value)


count = 0
