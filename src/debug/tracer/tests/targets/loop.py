def work(n):
    total = 0
    for i in range(n):
        total = total + i
    return total


result = work(6)
