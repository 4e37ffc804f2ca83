"""A recorded cache trace (skewed gets, sets, trims to a bound) replayed on
CRecencyMap and on collections.OrderedDict used the same way (most recent
at the end for the OrderedDict); then inserts alone: filling an empty map
with new keys up to each size, against the same on an OrderedDict."""

import collections
import random
import time

import _paths  # noqa: F401
from zorezive.recencymap import CRecencyMap

OPS = 1_000_000
KEYS = 30_000
BOUND = 20_000


def record_trace():
    rng = random.Random(1)
    trace = []
    for i in range(OPS):
        key = ("scope", int(rng.paretovariate(1.2) * 50) % KEYS)
        r = rng.random()
        if r < 0.6:
            trace.append(("get", key))
        elif r < 0.99:
            trace.append(("set", key))
        else:
            trace.append(("trim", int(BOUND * 0.75)))
    return trace


def replay_ours(trace):
    m = CRecencyMap()
    get, put, trim = m.get, m.Set, m.Trim
    start = time.perf_counter()
    for op, arg in trace:
        if op == "get":
            get(arg)
        elif op == "set":
            put(arg, op)
        else:
            trim(arg)
    return time.perf_counter() - start, list(m)


def replay_baseline(trace):
    od = collections.OrderedDict()
    move, popitem = od.move_to_end, od.popitem
    start = time.perf_counter()
    for op, arg in trace:
        if op == "get":
            if arg in od:
                move(arg)
                od[arg]
        elif op == "set":
            od[arg] = op
            move(arg)
        else:
            while len(od) > arg:
                popitem(last=False)
    return time.perf_counter() - start, list(reversed(od))


INSERT_SIZES = (1_000, 100_000, 1_000_000)


def time_inserts(make, keys, rounds):
    best = float("inf")
    for _ in range(rounds):
        target = make()
        start = time.perf_counter()
        for key in keys:
            target[key] = key
        best = min(best, time.perf_counter() - start)
        del target
    return best


def measure_inserts():
    for size in INSERT_SIZES:
        keys = [("scope", i) for i in range(size)]
        rounds = max(3, 1_000_000 // size)
        ours = time_inserts(CRecencyMap, keys, rounds)
        baseline = time_inserts(collections.OrderedDict, keys, rounds)
        print("recencymap insert %8d: ours %6.0f ns, OrderedDict %6.0f ns per insert, ratio %.2f"
              % (size, ours / size * 1e9, baseline / size * 1e9, ours / baseline))


def main():
    trace = record_trace()
    ours, our_keys = replay_ours(trace)
    baseline, base_keys = replay_baseline(trace)
    assert our_keys == base_keys, "the two maps disagree on the final order"
    print("recencymap_trace: ours %.3f s, baseline %.3f s, ratio %.2f" % (ours, baseline, ours / baseline))
    measure_inserts()


if __name__ == "__main__":
    main()
