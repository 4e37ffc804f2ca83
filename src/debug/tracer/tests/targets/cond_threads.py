import threading


def helper():
    x = 7
    return x


def start_and_join(target=int):
    worker = threading.Thread(target=target, name=target.__name__)
    worker.start()
    worker.join()
    return True


def spin(n):
    total = 0
    for i in range(n):
        total += i
    return total


spin(2)
