def callee(x):
    y = x + 1
    return y


def caller():
    a = 1
    b = callee(a)
    c = b * 2
    return c


answer = caller()
done = True
