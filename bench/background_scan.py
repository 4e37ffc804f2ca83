"""Background analysis of a standard-library sample: the primary and derived
scans of its files in idle slices through the main loop.

ours: the pass planner of the analysis harness (a real CPassPlanner over a
  fresh database), the sample queued with AddParseablesToQueue, vgtk's MainLoop.run() on the wall
  clock until the planner's "end" and the database write after it. Found
  imports are not followed, so the files scanned are the sample (and the
  basic modules the planner always queues); what the derived scans need
  from other modules they scan on demand. Files per second, and the
  median, 99th percentile and maximum of the idle callback's calls (the
  main loop's own timing).
jedi: Debian's python3-jedi on its first run (an empty cache folder):
  Script(path=...).get_names(all_scopes=True) and infer() of each name, the
  same files.
compile: compile() of the same files, the floor.

With --primary the whole standard library is queued instead and only the
primary scans run (the derived requests find no scanner and count done):
its time, against the goal of 60 s on one core.

Run by hand from the repository root (the product runs -O):
  PYTHONPATH=build/python:host/python /usr/bin/python3 -O bench/background_scan.py [folder] [files]
  PYTHONPATH=build/python:host/python /usr/bin/python3 -O bench/background_scan.py --primary [folder]
Goals: ours at most 0.2 of jedi's time for the sample; the standard
library's primary scan under 60 s; a 99th-percentile slice under 0.1 s.
"""
import gc
import os
import statistics
import sys
import tempfile
import time

import _bench
import _paths  # noqa: F401  (puts the build on sys.path)


def compilable(root):
    """(path, text) of every file below root that compile() accepts."""
    found = []
    for path in _bench.source_paths(root):
        try:
            with open(path, "rb") as f:
                raw = f.read()
            compile(raw, path, "exec")
        except (SyntaxError, ValueError, OSError):
            continue
        found.append((path, raw))
    return found


def sample(items, count):
    """count items spread evenly over the list (all when it has fewer)."""
    if count >= len(items):
        return list(items)
    step = len(items) / count
    return [items[int(i * step)] for i in range(count)]


def planner_for(stack):
    """The harness's real pass planner."""
    from zorezive import passplanner
    planner = stack.mgr.fPassPlanner
    assert isinstance(planner, passplanner.CPassPlanner), planner
    return planner


def run_ours(root, paths, primary_only=False):
    """(wall seconds, processor seconds, slice durations, files whose
    primary scan ran, files whose derived scan ran, records stored)."""
    import analysisstack
    from guiutils import vgtk
    from zorezive import nestsweep
    from zorezive.analysismgr import LocationForPath
    loop = vgtk.MainLoop()
    cpu_slices = processor_timed(loop)
    previous = vgtk.set_loop(loop)
    hidden = {}
    if primary_only:
        for name in ("CWholeFileSecondaryScanner", "CSingleScopeSecondaryScanner"):
            hidden[name] = getattr(nestsweep, name)
            delattr(nestsweep, name)
    stack = analysisstack.Open(root)
    try:
        mgr = stack.mgr
        planner = planner_for(stack)
        planner._fAnalyzeFoundImports = False
        P, D = mgr.fPrimaryScanName, mgr.fDerivedScanName
        ended = []

        def on_end():
            ended.append(time.perf_counter())
            # The write the planner scheduled runs at the idle priority of
            # the planner's callback; quit after it.
            loop.idle_add(lambda: loop.quit() and False, priority=vgtk.PRIORITY_LOW_IDLE)
        planner.connect("end", on_end)
        locs = [LocationForPath(path) for path in paths]
        gc.collect()
        start, cpu_start = time.perf_counter(), time.process_time()
        planner.AddParseablesToQueue(locs)
        loop.run(timeout=3600.0)  # a run that never ends is reported, not waited for
        if not ended:
            print("the planner did not emit \"end\" within an hour")
        seconds = (ended[0] if ended else time.perf_counter()) - start
        cpu = time.process_time() - cpu_start
        slices = (list(loop.call_durations.get(planner._CB_DoIdleAnalysis, [])), cpu_slices)
        counts = planner._fScanTripleCompletedCount
        primary = sum(1 for (loc, scope, name), n in list(counts.items()) if name == P and scope == "*" and n)
        derived = sum(1 for (loc, scope, name), n in list(counts.items()) if name == D and scope == "*" and n)
        conn = mgr.fAnalysisDb
        records = _count_records(conn)
        return seconds, cpu, slices, primary, derived, records
    finally:
        stack.close()
        vgtk.set_loop(previous)
        for name, cls in hidden.items():
            setattr(nestsweep, name, cls)


def _count_records(db):
    import sqlite3
    path = getattr(db, "fPath", None) or getattr(db, "_fPath", None)
    if not path or not os.path.exists(path):
        return -1
    conn = sqlite3.connect(path)
    try:
        return conn.execute("SELECT COUNT(*) FROM records").fetchone()[0]
    finally:
        conn.close()


def run_jedi(paths):
    """(wall seconds, processor seconds, names, names jedi failed on) of
    get_names(all_scopes=True) and infer() of each name, jedi's caches
    empty."""
    import jedi
    jedi.settings.cache_directory = tempfile.mkdtemp(prefix="jedi-bench-")
    names = refused = 0
    start, cpu_start = time.perf_counter(), time.process_time()
    for path in paths:
        try:
            found = jedi.Script(path=path).get_names(all_scopes=True)
        except Exception:  # jedi's own faults on a few files: counted, the others go on
            refused += 1
            continue
        for name in found:
            names += 1
            try:
                name.infer()
            except Exception:
                refused += 1
    return time.perf_counter() - start, time.process_time() - cpu_start, names, refused


def run_compile(items):
    for path, raw in items:
        compile(raw, path, "exec")


def percentile(times, fraction):
    ordered = sorted(times)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))] if ordered else 0.0


def slice_line(name, slices):
    return "%s: %d, median %.1f ms, p99 %.1f ms, max %.1f ms (goal p99 < 100 ms)" % (
        name, len(slices), 1e3 * statistics.median(slices) if slices else 0.0, 1e3 * percentile(slices, 0.99),
        1e3 * max(slices, default=0.0))


def processor_timed(loop):
    """The processor time of each call of the planner's idle callback, in a
    list filled as the loop runs: on a loaded machine the loop's own
    timing counts other processes' turns too."""
    times = []
    run = loop._run

    def timed_run(source, repeat):
        if getattr(source.callback, "__name__", "") != "_CB_DoIdleAnalysis":
            return run(source, repeat)
        start = time.thread_time()
        try:
            return run(source, repeat)
        finally:
            times.append(time.thread_time() - start)
    loop._run = timed_run
    return times


def main(argv):
    primary_only = "--primary" in argv
    argv = [arg for arg in argv if arg != "--primary"]
    root = _bench.library_root(argv if len(argv) > 1 and argv[1] else None)
    items = compilable(root)
    if not primary_only:
        items = sample(items, int(argv[2]) if len(argv) > 2 else 200)
    paths = [path for path, _raw in items]
    floor, _ = _bench.best_of(run_compile, items)
    seconds, cpu, slices, primary, derived, records = run_ours(root, paths, primary_only)
    print("%d files queued; %d primary and %d derived whole-file scans, %d records stored; %.2f s "
          "(%.2f s of processor time), %.1f files/s" % (len(paths), primary, derived, records, seconds, cpu,
                                                      len(paths) / seconds))
    print(slice_line("slices (main loop's timing)", slices[0]))
    print(slice_line("slices on processor time", slices[1]))
    print("compile: %.3f s" % floor)
    _bench.report("background_scan against compile()", seconds, floor, ratio_places=1, note=" (the floor)")
    if primary_only:
        print("standard library's primary scan: %.1f s, %.1f s of processor time (goal < 60 s on one core)"
              % (seconds, cpu))
        return 0
    try:
        import jedi  # noqa: F401
    except ImportError:
        print("jedi: not installed")
        return 0
    jedi_time, jedi_cpu, names, refused = run_jedi(paths)
    print("jedi: %d names inferred in %.2f s (%.2f s of processor time)%s" % (
        names, jedi_time, jedi_cpu, ", failed at %d (its own errors)" % refused if refused else ""))
    _bench.report("background_scan", seconds, jedi_time, note=" (goal <= 0.2; baseline jedi get_names+infer)")
    # On a loaded machine the wall clock counts other processes' turns.
    _bench.report("background_scan processor time", cpu, jedi_cpu, note=" (same, on processor time)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
