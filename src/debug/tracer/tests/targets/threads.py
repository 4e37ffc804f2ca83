import threading


def work():
    x = 41
    y = x + 1
    return y


worker = threading.Thread(target=work, name="alpha")
worker.start()
worker.join()
