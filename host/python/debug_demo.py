"""A small program for the main job's debugging run."""
import threading


def scale(value, factor):
    scaled = value * factor
    return scaled


def worker(results):
    total = 0
    for i in range(5):
        total = total + scale(i, 10)
    results.append(total)


results = []
thread = threading.Thread(target=worker, args=(results,), name="worker")
thread.start()
thread.join()
try:
    {}["missing"]
except KeyError:
    pass
print("demo result: %s" % results[0])
