"""Overhead of the debug tracer on a call-heavy program.

A breakpoint is set in an unrelated file, so nothing stops: what is measured
is the cost of being traced. The program is a recursive fib and a pure-Python
JSON encode. Each interpreter runs, in one child process and on the same
input, the plain program, the program under stepcore, under bdb.Bdb with the
same breakpoint, and under a native trace function that does nothing.

That last baseline is a tiny extension module (bench/noop_trace.c) built here
for each interpreter with its own headers. When valgrind is installed,
stepcore and the no-op trace function are also compared by the instructions
the program runs (callgrind, one child process each, after a warm-up run):
these counts are repeatable where times on a busy machine are not.

    /usr/bin/python3 bench/tracer_overhead.py [VERSION ...]   (default: 3.9 2.7)

Prints, per interpreter:
    tracer_overhead[3.9] vs plain: ours X s, baseline Y s, ratio Z
    tracer_overhead[3.9] vs bdb: ours X s, baseline Y s, ratio Z
    tracer_overhead[3.9] vs native no-op trace function (instructions): ours X, baseline Y, ratio Z
or, without valgrind, the last line as times:
    tracer_overhead[3.9] vs native no-op trace function (time): ours X s, baseline Y s, ratio Z
"""
from __future__ import print_function

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NOOP_SOURCE = os.path.join(ROOT, "bench", "noop_trace.c")
REPEAT = 5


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


def start_stepcore(bp_file):
    """Initialises stepcore with do-nothing callbacks and the unrelated
    breakpoint; returns its (start, stop) pair."""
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
    return stepcore.start_trace, stepcore.stop_trace


def traced_run(start, stop, document):
    def run():
        start()
        workload(document)
        stop()
    return run


def under_stepcore(document, bp_file):
    import stepcore
    start, stop = start_stepcore(bp_file)
    try:
        return best_of(traced_run(start, stop, document))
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


def under_noop():
    try:
        import noop_trace
    except ImportError:
        return None
    return noop_trace.start, noop_trace.stop


def child(bp_file):
    document = make_document()
    times = {"plain": best_of(lambda: workload(document))}
    noop = under_noop()
    if noop is not None:
        times["noop"] = best_of(traced_run(noop[0], noop[1], document))
    times["ours"] = under_stepcore(document, bp_file)
    times["bdb"] = under_bdb(document, bp_file)
    print(json.dumps(times))


def count_child(mode, bp_file):
    """One traced run to warm up, then one inside noop_trace.measure, the
    only code callgrind counts."""
    import noop_trace
    document = make_document()
    start, stop = start_stepcore(bp_file) if mode == "stepcore" else (noop_trace.start, noop_trace.stop)
    traced_run(start, stop, document)()
    start()
    noop_trace.measure(workload, document)
    stop()


def interpreter(version):
    try:
        root = subprocess.check_output(["pyenv", "root"], universal_newlines=True).strip()
    except (OSError, subprocess.CalledProcessError):
        root = os.path.expanduser("~/.pyenv")
    for path in sorted(glob.glob(os.path.join(root, "versions", version + ".*", "bin", "python"))):
        return path
    return None


def build_noop_module(python, folder):
    """Builds noop_trace for `python` into `folder`; returns None, or the
    reason it could not be built."""
    include = subprocess.check_output(
        [python, "-c", "import sysconfig; print(sysconfig.get_paths()['include'])"],
        universal_newlines=True).strip()
    if not os.path.exists(os.path.join(include, "Python.h")):
        return "no Python.h in %s" % include
    compiler = os.environ.get("CC", "cc")
    command = [compiler, "-O2", "-shared", "-fPIC", "-I", include, NOOP_SOURCE,
               "-o", os.path.join(folder, "noop_trace.so")]
    try:
        subprocess.check_output(command, stderr=subprocess.STDOUT, universal_newlines=True)
    except OSError as error:
        return "%s: %s" % (compiler, error)
    except subprocess.CalledProcessError as error:
        return "%s failed: %s" % (compiler, error.output.strip())
    return None


def instructions(python, mode, bp_file, env, folder):
    """Instructions counted by callgrind inside noop_trace.measure."""
    out_file = os.path.join(folder, "callgrind.%s.out" % mode)
    run = subprocess.Popen(["valgrind", "--tool=callgrind", "--collect-atstart=no",
                            "--toggle-collect=noop_trace_measured", "--callgrind-out-file=" + out_file,
                            python, "-O", os.path.abspath(__file__), "--count", mode, bp_file],
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    _, errors = run.communicate()
    if run.returncode != 0:
        raise RuntimeError("the callgrind run under %s failed:\n%s" % (mode, errors))
    with open(out_file) as counts:
        for line in counts:
            if line.startswith("totals:") or line.startswith("summary:"):
                return int(line.split()[1])
    raise RuntimeError("no totals in %s" % out_file)


def valgrind_present():
    try:
        subprocess.check_output(["valgrind", "--version"], stderr=subprocess.STDOUT)
    except (OSError, subprocess.CalledProcessError):
        return False
    return True


def run_version(version, bp_file, folder):
    python = interpreter(version)
    if python is None:
        print("tracer_overhead[%s]: skipped, interpreter not installed" % version)
        return
    not_built = build_noop_module(python, folder)
    if not_built is not None:
        print("tracer_overhead[%s]: no native no-op baseline (%s)" % (version, not_built))
    paths = [os.path.join(ROOT, "build", "python"), folder]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(paths))
    try:
        out = subprocess.check_output([python, "-O", os.path.abspath(__file__), "--child", bp_file],
                                      env=env, universal_newlines=True)
    except subprocess.CalledProcessError:
        print("tracer_overhead[%s]: failed (the child's error is above)" % version)
        return
    times = json.loads(out.strip().splitlines()[-1])
    for name in ("plain", "bdb"):
        print("tracer_overhead[%s] vs %s: ours %.3f s, baseline %.3f s, ratio %.2f"
              % (version, name, times["ours"], times[name], times["ours"] / times[name]))
    if not_built is not None:
        return
    if valgrind_present():
        ours = instructions(python, "stepcore", bp_file, env, folder)
        noop = instructions(python, "noop", bp_file, env, folder)
        print("tracer_overhead[%s] vs native no-op trace function (instructions): ours %d, baseline %d, "
              "ratio %.3f" % (version, ours, noop, float(ours) / noop))
    else:
        print("tracer_overhead[%s] vs native no-op trace function (time): ours %.3f s, baseline %.3f s, "
              "ratio %.2f" % (version, times["ours"], times["noop"], times["ours"] / times["noop"]))


def main(versions):
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as unrelated:
        unrelated.write("a = 1\nb = 2\nc = a + b\nd = c * 2\n")
    try:
        for version in versions:
            folder = tempfile.mkdtemp(prefix="tracer_overhead.")
            try:
                run_version(version, unrelated.name, folder)
            finally:
                shutil.rmtree(folder)
    finally:
        os.unlink(unrelated.name)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--child"]:
        child(sys.argv[2])
    elif sys.argv[1:2] == ["--count"]:
        count_child(sys.argv[2], sys.argv[3])
    else:
        main(sys.argv[1:] or ["3.9", "2.7"])
