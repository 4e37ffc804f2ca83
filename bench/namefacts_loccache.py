"""CLocationCache's per-location answers against asking the analysis factory
each time (the stand-in factory over the interpreter's sys.path and the
standard stubs), for every .py file of a folder: import name, standard
library test and primary location.

Run by hand from the repository root:
  PYTHONPATH=build/python:host/python /usr/bin/python3 -O bench/namefacts_loccache.py [folder]
The ratio is the cache's time over the factory's (best of five rounds, the
cache filled before timing).
"""
import os
import sys
import sysconfig
import time

import _paths  # noqa: F401  (puts the build on sys.path)
from zorezive import analysismgr


def files(root):
    for folder, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ("__pycache__", "site-packages"))
        for name in sorted(names):
            if name.endswith(".py"):
                yield analysismgr.LocationForPath(os.path.join(folder, name))


def ask(target, locs, name_op):
    get_name = getattr(target, name_op)
    for loc in locs:
        get_name(loc)
        target.IsStdlibModule(loc)
        target.GetPrimaryLocation(loc)


def best(fn, rounds=5):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main(argv):
    root = argv[1] if len(argv) > 1 else sysconfig.get_paths()["stdlib"]
    mgr = analysismgr.CreateAnalysisMgr()
    locs = list(files(root))
    cache, factory = mgr.fLocCache, mgr.fAnalysisFactory
    ask(cache, locs, "GetImportNameForLoc")
    ours = best(lambda: ask(cache, locs, "GetImportNameForLoc"))
    theirs = best(lambda: ask(factory, locs, "GetImportNameForLocation"))
    print("%d files: cache %.4f s, factory %.4f s, ratio %.4f" % (len(locs), ours, theirs, ours / theirs))


if __name__ == "__main__":
    main(sys.argv)
