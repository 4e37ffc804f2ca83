"""Overhead of the debug tracer on a call-heavy program.

A breakpoint is set in an unrelated file, so nothing stops: what is measured
is the cost of being traced. The program is a recursive fib and a pure-Python
JSON encode. Each interpreter runs, in one child process and on the same
input, the plain program, the program under stepcore and the program under
bdb.Bdb with the same breakpoint.

    /usr/bin/python3 bench/tracer_overhead.py [VERSION ...]   (default: 3.9 2.7)

Prints, per interpreter:
    tracer_overhead[3.9] vs plain: ours X s, baseline Y s, ratio Z
    tracer_overhead[3.9] vs bdb: ours X s, baseline Y s, ratio Z
"""
from __future__ import print_function

import glob
import json
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPEAT = 3


def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)


def make_document():
    return [{"id": i, "name": "item %d" % i, "tags": ["a", "b", "c"][: i % 4],
             "price": i * 1.25, "nested": {"depth": [i, {"x": None, "y": True}]}}
            for i in range(400)]


def workload(document):
    fib(20)
    # An indent makes the encoder take its pure-Python path.
    json.JSONEncoder(indent=1, sort_keys=True).encode(document)


def best_of(run):
    best = None
    for _ in range(REPEAT):
        start = time.time()
        run()
        elapsed = time.time() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def under_stepcore(document, bp_file):
    import stepcore
    try:
        import __builtin__ as builtins
    except ImportError:
        import builtins

    def nothing(*args):
        return None

    stepcore.init(0.0, 2, nothing, nothing, nothing, nothing, nothing, nothing, nothing, None,
                  builtins.__import__, None, {})
    stepcore.set_break(bp_file, "", 3, 1, 0, None, 0)

    def run():
        stepcore.start_trace()
        workload(document)
        stepcore.stop_trace()

    try:
        return best_of(run)
    finally:
        stepcore.reset()


def under_bdb(document, bp_file):
    import bdb
    debugger = bdb.Bdb()
    debugger.set_break(bp_file, 3)

    def run():
        debugger.reset()
        debugger.runcall(workload, document)

    try:
        return best_of(run)
    finally:
        debugger.clear_all_breaks()


def child(bp_file):
    document = make_document()
    plain = best_of(lambda: workload(document))
    ours = under_stepcore(document, bp_file)
    with_bdb = under_bdb(document, bp_file)
    print(json.dumps({"plain": plain, "ours": ours, "bdb": with_bdb}))


def interpreter(version):
    try:
        root = subprocess.check_output(["pyenv", "root"], universal_newlines=True).strip()
    except (OSError, subprocess.CalledProcessError):
        root = os.path.expanduser("~/.pyenv")
    for path in sorted(glob.glob(os.path.join(root, "versions", version + ".*", "bin", "python"))):
        return path
    return None


def main(versions):
    module_dir = os.path.join(ROOT, "build", "python")
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as unrelated:
        unrelated.write("a = 1\nb = 2\nc = a + b\nd = c * 2\n")
    try:
        for version in versions:
            python = interpreter(version)
            if python is None:
                print("tracer_overhead[%s]: skipped, interpreter not installed" % version)
                continue
            env = dict(os.environ, PYTHONPATH=module_dir)
            out = subprocess.check_output([python, "-O", os.path.abspath(__file__), "--child", unrelated.name],
                                          env=env, universal_newlines=True)
            times = json.loads(out.strip().splitlines()[-1])
            for name in ("plain", "bdb"):
                print("tracer_overhead[%s] vs %s: ours %.3f s, baseline %.3f s, ratio %.2f"
                      % (version, name, times["ours"], times[name], times["ours"] / times[name]))
    finally:
        os.unlink(unrelated.name)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--child"]:
        child(sys.argv[2])
    else:
        main(sys.argv[1:] or ["3.9", "2.7"])
