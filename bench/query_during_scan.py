"""Queries answered while the background scan runs: a cold standard-library
sample (a fresh database), its files queued for the background analysis,
and names at the start of statements resolved through the engine from a
main-loop timeout, one query per call, the planner's idle slices running
in between, as a GUI's requests would come.

ours: Resolve of each name under the top-level budget (typesolver's
  kMaxInferenceTime), its scans on demand included; median and 95th
  percentile of the latency, the share of answers complete, and how many
  queries came while scan requests were still queued.
jedi: Debian's python3-jedi, Script(path=...).infer(line, column) at the
  same positions on its first run (an empty cache folder).

Run by hand from the repository root (the product runs -O):
  PYTHONPATH=build/python:host/python /usr/bin/python3 -O bench/query_during_scan.py [folder] [files] [per file]
Goals: the 95th percentile within the 0.5 s budget; the median at most 0.5
of jedi's.
"""
import ast
import statistics
import sys
import tempfile
import time

import _bench
import _paths  # noqa: F401  (puts the build on sys.path)

from background_scan import compilable, planner_for, sample


def statement_names(path, text, per_file):
    """Up to per_file (scope, name, line, column) of names loaded at the
    start of a statement, spread over the file."""
    from vorn_commands.infer import expressions
    tree = ast.parse(text, path)
    starts = {(node.lineno, node.col_offset) for node in ast.walk(tree) if isinstance(node, ast.stmt)}
    found, _ = expressions(text, tree)
    names = [(scope, expr, line, column) for scope, expr, line, column, _kind in found
             if (line, column) in starts and expr.isidentifier()]
    return sample(names, per_file)


def positions(root, files, per_file):
    """(path, text, [(scope, name, line, column)]) of files spread over the
    library that hold per_file such names each."""
    chosen = []
    for path, raw in sample(compilable(root), files * 3):
        try:
            text = raw.decode("utf-8")
            names = statement_names(path, text, per_file)
        except (UnicodeDecodeError, SyntaxError, ValueError):
            continue
        if len(names) == per_file:
            chosen.append((path, text, names))
    return sample(chosen, files)


def run_ours(root, files, interval_ms=20):
    """(latencies, their processor times, complete, asked during the scan,
    slices) of one Resolve
    per timeout call while the planner scans the files."""
    import analysisstack
    from guiutils import vgtk
    from zorezive import namefacts as nf
    from zorezive import typesolver
    loop = vgtk.MainLoop()
    previous = vgtk.set_loop(loop)
    stack = analysisstack.Open(root)
    try:
        planner = planner_for(stack)
        planner._fAnalyzeFoundImports = False
        asked = [(stack.loc(path), scope, name) for path, _text, names in files for scope, name, _l, _c in names]
        latencies, cpu, complete, during = [], [], 0, 0

        def query():
            nonlocal complete, during
            loc, scope, name = asked[len(latencies)]
            during += not planner._fScanQueue.Empty()
            ctx = stack.ctx(typesolver.kMaxInferenceTime)
            start, cpu_start = time.perf_counter(), time.thread_time()
            try:
                stack.engine.Resolve(nf.FullyScopedName(loc, scope, name), ctx)
            finally:
                latencies.append(time.perf_counter() - start)
                cpu.append(time.thread_time() - cpu_start)
                complete += not ctx.fIncomplete
                ctx.Done()
            if len(latencies) == len(asked):
                loop.quit()
                return False
            return True
        planner.AddParseablesToQueue(sorted({loc for loc, _s, _n in asked}, key=lambda loc: loc.fUrl))
        loop.timeout_add(interval_ms, query)
        loop.run(timeout=3600.0)
        slices = loop.call_durations.get(planner._CB_DoIdleAnalysis, [])
        return latencies, cpu, complete, during, len(slices)
    finally:
        stack.close()
        vgtk.set_loop(previous)


def main(argv):
    root = _bench.library_root(argv if len(argv) > 1 and argv[1] else None)
    count = int(argv[2]) if len(argv) > 2 else 40
    per_file = int(argv[3]) if len(argv) > 3 else 5
    files = positions(root, count, per_file)
    total = sum(len(names) for _p, _t, names in files)
    latencies, cpu, complete, during, slices = run_ours(root, files)
    print("%d positions in %d files; %d asked while scans were queued, %d idle slices ran between them" % (
        total, len(files), during, slices))
    print("ours: median %.1f ms, p95 %.1f ms, max %.1f ms, complete %.1f%% (goal p95 <= 500 ms)" % (
        1e3 * statistics.median(latencies), 1e3 * _bench.p95(latencies), 1e3 * max(latencies),
        100.0 * complete / max(1, total)))
    # On a loaded machine the wall clock counts other processes' turns.
    print("ours on processor time: median %.1f ms, p95 %.1f ms" % (1e3 * statistics.median(cpu), 1e3 * _bench.p95(cpu)))
    try:
        import jedi
    except ImportError:
        print("jedi: not installed")
        return 0
    jedi.settings.cache_directory = tempfile.mkdtemp(prefix="jedi-bench-")
    theirs = _bench.jedi_position_times(files, "infer")
    print("jedi: median %.1f ms, p95 %.1f ms" % (1e3 * statistics.median(theirs), 1e3 * _bench.p95(theirs)))
    _bench.report("query_during_scan median", statistics.median(latencies), statistics.median(theirs),
                  places=4, note=" (goal <= 0.5; baseline jedi infer, first run)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
