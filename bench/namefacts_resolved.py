"""Making, hashing and collecting 1e6 resolved meanings into a set:
CSingleResolvedInfo (through the fast factory SingleResolvedInfo, and the
class constructor) against a plain tuple and a frozen dataclass of the same
four fields, on the same rows. The rows repeat (about one distinct meaning in
five), as an inference's resolved sets do, so the set also compares values.
Each figure is the best of three rounds, the contenders taken in turn. The
cycle collector is paused while a phase is timed: otherwise its passes over
the million input rows, not the contenders, make up most of every figure."""

import dataclasses
import gc
import random
import sys

import _bench
import _paths  # noqa: F401
from vornbase import location
from zorezive import namefacts as nf

COUNT = 1_000_000
DISTINCT = 200_000
ROUNDS = 3


@dataclasses.dataclass(frozen=True)
class Meaning:
    ibytes: bytes
    loc: object
    scope_name: str
    conditional: object


def make_rows():
    rng = random.Random(7)
    locs = [location.CreateFromUrl("file:/lib/m%d.py" % i) for i in range(200)] + [None]
    scopes = ["", "C|0|", "a|0|.B|1|", "f|0|"]
    kinds = [b":n%d", b":cC%d|0|(Base)", b":df%d|0|(a, b=1)", b":tint|0|: %d", b"x%d.y", b":i"]
    pool = []
    for i in range(DISTINCT):
        record = rng.choice(kinds)
        ibytes = record % i if b"%d" in record else record
        conditional = b"sys.version_info >= (3,)" if rng.random() < 0.05 else None
        pool.append((ibytes, rng.choice(locs), rng.choice(scopes), conditional))
    return [pool[rng.randrange(DISTINCT)] for _ in range(COUNT)]


def make_tuples(rows):
    return [(i, l, s, c) for i, l, s, c in rows]


def make_dataclasses(rows):
    return [Meaning(i, l, s, c) for i, l, s, c in rows]


def make_ours(rows):
    make = nf.SingleResolvedInfo
    return [make(i, l, s, c) for i, l, s, c in rows]


def make_ours_by_constructor(rows):
    make = nf.CSingleResolvedInfo
    return [make(i, l, s, c) for i, l, s, c in rows]


def hash_all(values):
    for v in values:
        hash(v)


def timed(fn, arg):
    gc.collect()
    return _bench.timed(fn, arg, collector=False)


def run_round(rows, makers):
    times = {}
    for name, make in makers.items():
        t_make, values = timed(make, rows)
        t_hash, _ = timed(hash_all, values)
        t_set, distinct = timed(set, values)
        times[name] = (t_make, t_hash, t_set, len(distinct))
        del values, distinct
    return times


def main():
    rows = make_rows()
    makers = {"SingleResolvedInfo": make_ours, "CSingleResolvedInfo()": make_ours_by_constructor,
              "tuple": make_tuples, "frozen dataclass": make_dataclasses}
    best = {}
    for _ in range(ROUNDS):
        for name, (t_make, t_hash, t_set, n) in run_round(rows, makers).items():
            old = best.get(name, (float("inf"),) * 3 + (n,))
            best[name] = tuple(min(a, b) for a, b in zip(old[:3], (t_make, t_hash, t_set))) + (n,)
    sizes = {n for *_, n in best.values()}
    assert len(sizes) == 1, "every contender must find the same distinct meanings: %s" % sizes
    print("namefacts_resolved: %d meanings, %d distinct, Python %s" % (COUNT, sizes.pop(), sys.version.split()[0]))
    for phase, i in (("make", 0), ("hash", 1), ("set", 2), ("total", None)):
        def pick(name):
            return sum(best[name][:3]) if i is None else best[name][i]
        ours, by_ctor = pick("SingleResolvedInfo"), pick("CSingleResolvedInfo()")
        tup, dc = pick("tuple"), pick("frozen dataclass")
        print("namefacts_resolved %-5s: SingleResolvedInfo %.3f s, constructor %.3f s, tuple %.3f s, "
              "frozen dataclass %.3f s; ratio to tuple %.2f (constructor %.2f), to dataclass %.2f (constructor %.2f)"
              % (phase, ours, by_ctor, tup, dc, ours / tup, by_ctor / tup, ours / dc, by_ctor / dc))


if __name__ == "__main__":
    main()
