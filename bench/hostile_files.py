"""`index` (and `class-details`) on hostile files against a plain file of the
same size: the time, peak memory and longest idle slice of each run, and the
ratio of each to the plain file's.

The hostile files, made by the bench:
  expression  one expression over the whole file: `x = (a +` ... `a)`
  nested-defs defs nested inside each other, one space of indent per level
  attr-chain  one attribute chain `x = a.b.b. ... .b`
  class-chain classes each deriving from the previous one (`class-details`
              as well as `index`; its output size is printed too)
  long-class-chain the same chain, long: its derived scan starts with
              every class's pairs of the module scope in one step

--queries times queries with the engine's 0.5 s budget, in a child process
(the build's own modules, optimized): `stack.resolve(path, '', text,
seconds=0.5)` once the files are scanned, each printed with its time and
whether its answer is complete (an answer cut short must say so):
  flat        `1 + 1 + ... + 1` and the same chains of `*`, `<` and `and`
  star-all    `y` (bound to `nosuch`), `missing_1`, `x` (bound to `extra`)
              and `missing_2` in a module that star-imports one whose
              `__all__` lists N names, in that order (each looked up
              through the import)

Each runs the build's launcher in a child process (the product's own
interpreter, optimized), `index --no-follow-imports --db FRESH FOLDER`, with
the peak resident memory from the child's rusage and the longest slice from
the run's end line. Default: a tenth of the full sizes; --full adds the full
ones (50 MB expression and nested defs, 500,000 parts, 10,000 classes: these
take minutes to hours on a build where the costs are not bounded).
--timeout stops one run after that many seconds (default 600) and prints it
as stopped.

--steps adds, for each file, its whole-file primary scan alone in slices of
0.05 s (a child process, the build's own modules): the processor time of
its longest step and of the whole scan. Processor time does not count the
waits of a loaded machine, which make the wall-clock slices of `index`
vary several times from run to run; a step that overruns its slice is one
the scan cannot cut (reading and splitting the file, one logical line's
analysis).

Run by hand from the repository root (VORN_BUILD picks the build, as for
every bench):
  /usr/bin/python3 bench/hostile_files.py [--full] [--timeout S] [--only NAME] [--steps] [--queries]
Goals: memory at most 5x the file's size over the plain file's base, time
linear in the file (the ratio to the plain file stays flat from a tenth to
the full size), no slice longer than 0.15 s where the step can be cut.
"""
import argparse
import os
import re
import subprocess
import tempfile
import time

import _paths

LAUNCHER = os.path.join(_paths.BUILD, "build-files", "launcher")

# Full sizes; the default run takes a tenth of each count.
FULL = {"expression": 50_000_000, "nested-defs": 10_000, "attr-chain": 500_000, "class-chain": 10_000,
        "long-class-chain": 166_666}
# Full sizes of the query texts: terms of a flat chain, names of __all__.
FULL_QUERIES = {"flat": 200_000, "star-all": 300_000}


def write_expression(path, size):
    with open(path, "w") as f:
        f.write("x = (a +\n")
        f.write("     a +\n" * (size // 9))
        f.write("     a)\n")


def write_nested_defs(path, depth):
    with open(path, "w") as f:
        for level in range(depth):
            f.write(" " * level + "def f%d():\n" % level)
        f.write(" " * depth + "return 0\n")


def write_attr_chain(path, parts):
    with open(path, "w") as f:
        f.write("a = object()\nx = a" + ".b" * (parts - 1) + "\n")


def write_class_chain(path, count):
    with open(path, "w") as f:
        f.write("class C0:\n    pass\n")
        for i in range(1, count):
            f.write("class C%d(C%d):\n    pass\n" % (i, i - 1))


def write_plain(path, size):
    """Ordinary code: small functions and classes, as many bytes as `size`."""
    with open(path, "w") as f:
        written, i = 0, 0
        while written < size:
            text = ("def f%d(a, b=1):\n    c = a + b * %d\n    return [c, a.real]\n\n"
                    "class K%d(object):\n    v = %d\n\n" % (i, i, i, i))
            f.write(text)
            written += len(text)
            i += 1


WRITERS = {"expression": write_expression, "nested-defs": write_nested_defs,
           "attr-chain": write_attr_chain, "class-chain": write_class_chain, "long-class-chain": write_class_chain}


def run(argv, timeout):
    """(seconds, peak KB, stdout bytes, stopped) of a launcher run."""
    start = time.perf_counter()
    with tempfile.TemporaryFile() as out:
        child = subprocess.Popen([LAUNCHER] + argv, stdout=out, stderr=subprocess.STDOUT)
        deadline = start + timeout
        stopped = False
        while True:
            pid, status, usage = os.wait4(child.pid, os.WNOHANG)
            if pid:
                break
            if time.perf_counter() > deadline:
                child.kill()
                pid, status, usage = os.wait4(child.pid, 0)
                stopped = True
                break
            time.sleep(0.05)
        child.returncode = status
        seconds = time.perf_counter() - start
        out.seek(0)
        text = out.read()
    return seconds, usage.ru_maxrss, text, stopped


# The child of --steps: the whole-file primary scan of argv[1] in slices.
STEPS_CHILD = r"""
import os, resource, sys, time
import analysisstack
from zorezive import nestsweep
from zorezive.analysismgr import LocationForPath
path = sys.argv[1]
stack = analysisstack.Open(os.path.dirname(path))
scanner = nestsweep.CWholeFilePrimaryScanner(LocationForPath(path))
steps = []
while True:
    start = time.process_time()
    state = scanner.Scan(time.time() + 0.05)
    steps.append(time.process_time() - start)
    if state in (nestsweep.kFinishedScanning, nestsweep.kScanAbandoned):
        break
print(len(steps), max(steps), sum(steps), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
sys.stdout.flush()
os._exit(0)
"""


def scan_steps(path, timeout):
    """(steps, longest, total processor seconds, peak bytes) of the file's
    whole-file primary scan, or None when it was stopped or failed."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.join(_paths.BUILD, "python"), os.path.join(_paths.ROOT, "host", "python")]))
    try:
        child = subprocess.run(["/usr/bin/python3", "-O", "-c", STEPS_CHILD, path], env=env, capture_output=True,
                               timeout=timeout)
        fields = child.stdout.split()[-4:]
        return int(fields[0]), float(fields[1]), float(fields[2]), int(fields[3])
    except (subprocess.TimeoutExpired, ValueError, IndexError):
        return None


def print_steps(name, size, path, timeout):
    found = scan_steps(path, timeout)
    if found is None:
        print("%-24s %7.2f MB: primary scan stopped or failed" % (name, size / 1e6), flush=True)
        return
    steps, longest, total, peak = found
    print("%-24s %7.2f MB: primary scan %d steps, longest %.3f s, %.1f s in all (%.2f s per MB), peak %.0f MB"
          " (processor time)" % (name, size / 1e6, steps, longest, total, total / (size / 1e6), peak / 1e6),
          flush=True)


# The child of --queries: argv[1] the folder, argv[2] the file asked in,
# then the query texts, each in a file of its own (too long for argv).
QUERY_CHILD = r"""
import os, sys, time
import analysisstack
from zorezive import namefacts
folder, path = sys.argv[1], sys.argv[2]
stack = analysisstack.Open(folder)
for name in sorted(os.listdir(folder)):
    if name.endswith(".py"):
        stack.ScanFile(name, time.time() + 600)
stack.DrainQueue(time.time() + 600)
stack.resolve(path, "", "1 + 1", seconds=60.0)  # the builtins' records, read once
for text_path in sys.argv[3:]:
    with open(text_path) as f:
        label, text = f.read().split("\n", 1)
    ctx = stack.ctx(0.5)
    start = time.perf_counter()
    found = stack.engine.Resolve(namefacts.FullyScopedName(stack.loc(path), "", text), ctx)
    seconds = time.perf_counter() - start
    state = ("incomplete: %s" % ctx.fReasonIncomplete) if ctx.fIncomplete else "complete"
    ctx.Done()
    print("%-28s %6.3f s, %d meanings, %s" % (label, seconds, len(found), state), flush=True)
stack.close()
os._exit(0)
"""


def flat_queries(terms):
    return [("%s x %d" % (op.strip(), terms), op.join(["1"] * terms)) for op in (" + ", " * ", " < ", " and ")]


def write_star_all(folder, names):
    with open(os.path.join(folder, "big.py"), "w") as f:
        f.write("__all__ = [%s, 'extra']\n" % ", ".join("'n%d'" % i for i in range(names)))
        f.write("extra = 1\n")
    with open(os.path.join(folder, "m.py"), "w") as f:
        f.write("from big import *\ny = nosuch\nx = extra\n")
    return [("%s, %d names" % (text, names), text) for text in ("y", "missing_1", "x", "missing_2")]


def run_queries(name, size, timeout):
    with tempfile.TemporaryDirectory() as folder:
        if name == "flat":
            with open(os.path.join(folder, "m.py"), "w") as f:
                f.write("x = 1\n")
            queries = flat_queries(size)
        else:
            queries = write_star_all(folder, size)
        texts = []
        for i, (label, text) in enumerate(queries):
            texts.append(os.path.join(folder, "q%d.txt" % i))
            with open(texts[-1], "w") as f:
                f.write(label + "\n" + text)
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [os.path.join(_paths.BUILD, "python"), os.path.join(_paths.ROOT, "host", "python")]))
        try:
            child = subprocess.run(["/usr/bin/python3", "-O", "-c", QUERY_CHILD, folder, "m.py"] + texts, env=env,
                                   capture_output=True, timeout=timeout, text=True)
            lines = [line for line in child.stdout.splitlines() if line.startswith(tuple(q[0] for q in queries))]
        except subprocess.TimeoutExpired:
            lines = ["%s %d: stopped after %.0f s" % (name, size, timeout)]
        for line in lines:
            print("query " + line, flush=True)


def index(folder, timeout):
    with tempfile.TemporaryDirectory() as dbdir:
        seconds, peak, text, stopped = run(
            ["index", "--no-follow-imports", "--db", os.path.join(dbdir, "a.db"), folder], timeout)
    found = re.search(rb"longest slice (\d+) ms", text)
    return {"time": seconds, "peak": peak * 1024, "slice": int(found.group(1)) / 1000 if found else None,
            "stopped": stopped}


def row(name, size, ours, plain):
    def ratio(key):
        if ours[key] is None or not plain[key]:
            return "   -  "
        return "%6.1f" % (ours[key] / plain[key])

    slice_text = "%.3f s" % ours["slice"] if ours["slice"] is not None else "-"
    # Memory against the goal: what the run holds beyond a run on a one-line
    # file (the interpreter, the engine and the builtins' stubs), per byte of
    # the file.
    extra = (ours["peak"] - BASE["peak"]) / size
    print("%-24s %7.2f MB: %s%7.1f s (x%s), peak %6.0f MB (x%s, %.0fx the file over the base), longest slice %s (x%s)"
          % (name, size / 1e6, "STOPPED " if ours["stopped"] else "", ours["time"], ratio("time"),
             ours["peak"] / 1e6, ratio("peak"), extra, slice_text, ratio("slice")), flush=True)


BASE = {}


def measure(name, count, timeout, steps=False):
    with tempfile.TemporaryDirectory() as folder:
        hostile_dir = os.path.join(folder, "hostile")
        plain_dir = os.path.join(folder, "plain")
        os.mkdir(hostile_dir)
        os.mkdir(plain_dir)
        path = os.path.join(hostile_dir, "h.py")
        WRITERS[name](path, count)
        size = os.path.getsize(path)
        write_plain(os.path.join(plain_dir, "p.py"), size)
        plain = index(plain_dir, timeout)
        row("plain", size, plain, plain)
        row("%s %d" % (name, count), size, index(hostile_dir, timeout), plain)
        if steps:
            print_steps("plain", size, os.path.join(plain_dir, "p.py"), timeout)
            print_steps("%s %d" % (name, count), size, path, timeout)
        if name == "class-chain":
            seconds, peak, text, stopped = run(["class-details", path], timeout)
            print("%-24s %7.2f MB: %s%7.1f s, peak %7.0f MB, output %.2f MB"
                  % ("class-details %d" % count, size / 1e6, "STOPPED " if stopped else "", seconds, peak * 1024 / 1e6,
                     len(text) / 1e6), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--full", action="store_true", help="the full sizes as well as a tenth of them")
    parser.add_argument("--timeout", type=float, default=600, help="seconds before one run is stopped")
    parser.add_argument("--only", choices=sorted(FULL), action="append", help="one hostile file (repeatable)")
    parser.add_argument("--steps", action="store_true",
                        help="the processor time of each file's primary scan and of its longest step too")
    parser.add_argument("--queries", action="store_true",
                        help="time queries on long flat expressions and a large __all__ instead of indexing")
    args = parser.parse_args()
    print("build:", _paths.BUILD)
    if args.queries:
        for name, full in FULL_QUERIES.items():
            for size in [full // 10] + ([full // 2, full] if args.full else []):
                run_queries(name, size, args.timeout)
        return
    with tempfile.TemporaryDirectory() as tiny:
        with open(os.path.join(tiny, "t.py"), "w") as f:
            f.write("x = 1\n")
        BASE.update(index(tiny, args.timeout))
    print("one-line file: %.1f s, peak %.0f MB (the base of the memory figures)" % (BASE["time"], BASE["peak"] / 1e6))
    for name in args.only or list(FULL):
        counts = [FULL[name] // 10] + ([FULL[name]] if args.full else [])
        for count in counts:
            measure(name, count, args.timeout, args.steps)


if __name__ == "__main__":
    main()
