"""A recorded cache trace (skewed gets, sets, trims to a bound) replayed on
CRecencyMap and on collections.OrderedDict used the same way (most recent
at the end for the OrderedDict); then inserts alone: filling an empty map
with new keys up to each size, against the same on an OrderedDict."""

import collections
import random

import _paths  # noqa: F401
from _bench import report, timed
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
    for op, arg in trace:
        if op == "get":
            get(arg)
        elif op == "set":
            put(arg, op)
        else:
            trim(arg)
    return m


def replay_baseline(trace):
    od = collections.OrderedDict()
    move, popitem = od.move_to_end, od.popitem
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
    return od


INSERT_SIZES = (1_000, 100_000, 1_000_000)


def fill(target, keys):
    for key in keys:
        target[key] = key


def time_inserts(make, keys, rounds):
    """The best time of filling a new map; each is made before its timing
    starts and dropped after it ends."""
    return min(timed(fill, make(), keys)[0] for _ in range(rounds))


def measure_inserts():
    for size in INSERT_SIZES:
        keys = [("scope", i) for i in range(size)]
        rounds = max(3, 1_000_000 // size)
        ours = time_inserts(CRecencyMap, keys, rounds)
        baseline = time_inserts(collections.OrderedDict, keys, rounds)
        report("recencymap insert %d" % size, ours / size * 1e9, baseline / size * 1e9,
               places=0, ratio_places=2, unit="ns per insert")


def main():
    trace = record_trace()
    ours, our_map = timed(replay_ours, trace)
    our_keys = list(our_map)
    del our_map  # gone before the baseline runs
    baseline, base_map = timed(replay_baseline, trace)
    base_keys = list(reversed(base_map))
    assert our_keys == base_keys, "the two maps disagree on the final order"
    report("recencymap_trace", ours, baseline, ratio_places=2)
    measure_inserts()


if __name__ == "__main__":
    main()
