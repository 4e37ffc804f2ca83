import threading


def visit():
    return 1


workers = [threading.Thread(target=visit) for _ in range(4)]
for worker in workers:
    worker.start()
for worker in workers:
    worker.join()
