"""The `index` command's slices and the collector's full collections.

Runs `index --no-follow-imports` (the command's own CIndexRun, in a child
interpreter started with -O as the product runs it) over the standard
library and over 1, 2, 4 and 8 copies of one package, and prints for each
run:
  - the longest slice of the planner's idle callback and its 99th
    percentile, on processor time (the thread's) and on the wall clock;
  - the full (oldest-generation) collections of the interpreter's cycle
    collector: their count, total, longest and share of the run's
    processor time, whether the planner ran them or the interpreter did on
    its own inside a slice;
  - the run's wall time against its processor time;
  - the slices over kLongSlice, each with the request that began it and the
    page faults it took (fresh memory the slice touched: thousands mean a
    slice that grew the heap by tens of megabytes, whose first touches
    dominate it on a loaded machine).
Then how the full collections' total grows against the files over the
copies.

Goals: the standard library's longest slice at most 0.15 s and its 99th
percentile at most 0.075 s; full collections at most 5% of processor time,
growing no faster than the files over the copies; wall time within 1.5x of
processor time.

Run by hand from the repository root:
  /usr/bin/python3 bench/index_slices.py [--package FOLDER] [--root TREE] [--copies 1,2,4,8] [--no-stdlib]
--root runs another tree's build and stand-ins (an older build, to compare);
each run is pinned to the processors this process may use.
"""
import gc
import json
import os
import resource
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import time
import types

kDefaultPackage = "/usr/lib/python3/dist-packages/_pytest"
kHere = os.path.dirname(os.path.abspath(__file__))
# Slices longer than this (processor seconds) are listed with the request
# the queue served first in them.
kLongSlice = 0.15


# ---- the child: one index run, measured ----

def _Measure(project, follow_imports):
    """Runs index over the project; the figures, as a dictionary."""
    from guiutils import vgtk
    from vorn_commands import index
    import analysisstack

    collections = []  # (generation, processor s, wall s, inside a slice)
    state = {"slice": False}
    started = {}

    def on_collect(phase, info):
        if phase == "start":
            started["cpu"], started["wall"] = time.thread_time(), time.perf_counter()
        elif info["generation"] == 2:
            collections.append((time.thread_time() - started["cpu"], time.perf_counter() - started["wall"],
                                state["slice"]))
    gc.callbacks.append(on_collect)

    files = index._Files(project, lambda error: print(error, file=sys.stderr))
    stack = analysisstack.Open(project)
    try:
        stack.mgr.fPassPlanner._fAnalyzeFoundImports = follow_imports
        run = index.CIndexRun(project, files, stack, out=open(os.devnull, "w"))
        planner = run.planner
        cpu_slices = []
        long_slices = []  # (processor s, the request served first, by kind, page faults)
        plain_run = run.loop._run
        primary = stack.mgr.fPrimaryScanName

        def timed_run(source, repeat):
            if getattr(source.callback, "__name__", "") != "_CB_DoIdleAnalysis":
                return plain_run(source, repeat)
            first = planner._fScanQueue.First()
            state["slice"] = True
            faults = resource.getrusage(resource.RUSAGE_THREAD).ru_minflt
            start = time.thread_time()
            try:
                return plain_run(source, repeat)
            finally:
                cpu_slices.append(time.thread_time() - start)
                state["slice"] = False
                if cpu_slices[-1] > kLongSlice and first.loc is not None:
                    long_slices.append((cpu_slices[-1], "%s %s scan of %s" % (
                        "primary" if first.scan_name == primary else "derived",
                        "whole-file" if first.scope_name == "*" else "single-scope",
                        os.path.relpath(first.loc.fUrl.split(":", 1)[-1], project)),
                        resource.getrusage(resource.RUSAGE_THREAD).ru_minflt - faults))
        run.loop._run = timed_run
        slept = [0.0]
        plain_sleep = vgtk.time.sleep

        def counted_sleep(seconds):
            slept[0] += seconds
            plain_sleep(seconds)
        vgtk.time = types.SimpleNamespace(sleep=counted_sleep, monotonic=time.monotonic,
                                          perf_counter=time.perf_counter)
        gc.collect()
        wall, cpu = time.perf_counter(), time.process_time()
        line = run.Run()
        wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
        wall_slices = run.loop.call_durations.get(planner._CB_DoIdleAnalysis, [])
    finally:
        stack.close()
        gc.callbacks.remove(on_collect)
    return {"files": len(files), "line": line, "wall": wall, "cpu": cpu, "cpu_slices": cpu_slices,
            "wall_slices": wall_slices, "full": collections, "slept": slept[0], "long": sorted(long_slices, reverse=True)[:5]}


def _Child(project, follow_imports, out_path):
    figures = _Measure(project, follow_imports == "follow")
    with open(out_path, "w") as f:
        json.dump(figures, f)
    return 0


# ---- the parent: the runs and their lines ----

def percentile(times, fraction):
    ordered = sorted(times)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))] if ordered else 0.0


def run_index(tree, project, follow_imports=False):
    """The figures of one index run over project, in a child interpreter of
    tree's build."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.join(tree, "build", "python"), os.path.join(tree, "host", "python"),
                                         kHere])
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as f:
        out_path = f.name
    try:
        subprocess.run([sys.executable, "-O", os.path.abspath(__file__), "--child", project,
                        "follow" if follow_imports else "no-follow", out_path], env=env,
                       check=True, stdout=subprocess.DEVNULL)
        with open(out_path) as f:
            return json.load(f)
    finally:
        os.unlink(out_path)


def describe(name, figures):
    cpu_slices, wall_slices, full = figures["cpu_slices"], figures["wall_slices"], figures["full"]
    full_cpu = sum(c for c, _w, _inside in full)
    inside = [c for c, _w, within in full if within]
    print("%s: %d files, %d slices" % (name, figures["files"], len(cpu_slices)))
    print("  slices on processor time: longest %.0f ms, p99 %.1f ms (goals 150 ms, 75 ms)"
          % (1e3 * max(cpu_slices, default=0), 1e3 * percentile(cpu_slices, 0.99)))
    print("  slices on the wall clock: longest %.0f ms, p99 %.1f ms"
          % (1e3 * max(wall_slices, default=0), 1e3 * percentile(wall_slices, 0.99)))
    print("  full collections: %d, total %.3f s, longest %.0f ms, %.1f%% of processor time (goal 5%%); "
          "%d inside slices, longest of those %.0f ms"
          % (len(full), full_cpu, 1e3 * max((c for c, _w, _i in full), default=0), 100.0 * full_cpu / figures["cpu"],
             len(inside), 1e3 * max(inside, default=0)))
    print("  wall %.2f s, processor %.2f s, ratio %.2f (goal 1.5); the loop slept %.2f s with nothing to run"
          % (figures["wall"], figures["cpu"], figures["wall"] / figures["cpu"], figures.get("slept", 0.0)))
    for seconds, request, *faults in figures.get("long", ()):
        print("  a slice of %.0f ms began with the %s%s" % (
            1e3 * seconds, request, " (%d page faults)" % faults[0] if faults else ""))
    return full_cpu


def copies_of(package, count, folder):
    """A project of `count` copies of the package (named apart)."""
    project = os.path.join(folder, "copies%d" % count)
    os.makedirs(project)
    name = os.path.basename(package.rstrip(os.sep))
    for i in range(count):
        shutil.copytree(package, os.path.join(project, "%s%d" % (name, i + 1)),
                        ignore=shutil.ignore_patterns("__pycache__"))
    return project


def main(argv):
    if argv[1:2] == ["--child"]:
        return _Child(argv[2], argv[3], argv[4])
    import argparse
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--package", default=kDefaultPackage)
    parser.add_argument("--root", default=os.path.dirname(kHere), help="the tree whose build and stand-ins run")
    parser.add_argument("--copies", default="1,2,4,8")
    parser.add_argument("--no-stdlib", action="store_true")
    args = parser.parse_args(argv[1:])
    tree = os.path.abspath(args.root)
    print("tree: %s" % tree)
    if not args.no_stdlib:
        describe("standard library", run_index(tree, sysconfig.get_paths()["stdlib"], True))
    counts = [int(n) for n in args.copies.split(",") if n]
    if not counts or not os.path.isdir(args.package):
        return 0
    folder = tempfile.mkdtemp(prefix="index-slices-")
    try:
        totals = []
        for count in counts:
            figures = run_index(tree, copies_of(args.package, count, folder))
            totals.append((count, figures["files"], describe("%d x %s" % (count, os.path.basename(args.package)),
                                                            figures)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    base_count, base_files, base_total = totals[0]
    for count, files, total in totals[1:]:
        print("full collections over %d copies against %d: %.1fx the total for %.1fx the files" % (
            count, base_count, total / base_total if base_total else float("nan"), files / base_files))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
