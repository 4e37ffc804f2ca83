"""Whole-file derived scans of a standard-library sample.

ours: nestsweep's CWholeFileSecondaryScanner over each file, its primary
  records made before timing, per call site of the files (calls as ast
  finds them).
jedi: Debian's python3-jedi, Script.infer at every call argument of the same
  files (positions from ast), in the same run.

Run by hand from the repository root:
  PYTHONPATH=build/python:host/python /usr/bin/python3 -O bench/secondary_scan.py [folder] [files]
Goal: ours at most 0.25 of jedi's time per call site.
"""
import ast
import os
import sys
import time

import _bench
import _paths  # noqa: F401  (puts the build on sys.path)


def sources(root, count):
    """(path, text, argument positions) of up to count files that ast
    parses; positions are (line, column) of every call argument."""
    found = []
    for path in _bench.source_paths(root):
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
            tree = ast.parse(text, path)
        except (SyntaxError, UnicodeDecodeError, ValueError, OSError):
            continue
        positions = [(arg.lineno, arg.col_offset) for node in ast.walk(tree) if isinstance(node, ast.Call)
                     for arg in node.args]
        found.append((path, text, positions))
        if len(found) >= count:
            break
    return found


class GivenUp:
    def __init__(self):
        self.count = 0

    def __call__(self, text, *args):
        if text.startswith("Gave up"):
            self.count += 1


def run_ours(root, items):
    """(seconds of the derived scans, pairs given up, pairs scanned)."""
    import analysisstack
    from singleton import GetSingletons
    from zorezive import nestsweep
    from zorezive.analysismgr import LocationForPath
    stack = analysisstack.Open(root)
    log = GivenUp()
    try:
        cache_mgr = GetSingletons().fCacheMgr
        locs = []
        for path, _text, _positions in items:
            loc = LocationForPath(path)
            scanner = nestsweep.CWholeFilePrimaryScanner(loc)
            scanner.Scan(time.time() + 3600.0)
            scanner.destroy()
            cache_mgr.DropAnalysis(loc)
            locs.append(loc)
        pairs = sum(len(stack.mgr.fInfoCache.GetNestRecord(loc, "").type_equivs) for loc in locs
                    if stack.mgr.fInfoCache.GetNestRecord(loc, "") is not None)
        start = time.perf_counter()
        for loc in locs:
            scanner = nestsweep.CWholeFileSecondaryScanner(loc, log)
            while scanner.Scan(time.time() + 0.05) is nestsweep.kTimedOut:
                pass
            scanner.destroy()
        return time.perf_counter() - start, log.count, pairs
    finally:
        stack.close()


def run_jedi(items):
    import jedi
    start = time.perf_counter()
    refused = 0
    for path, text, positions in items:
        script = jedi.Script(text, path=path)
        for line, column in positions:
            try:
                script.infer(line, column)
            except Exception:  # jedi's own faults on a few positions: counted, the others go on
                refused += 1
    return time.perf_counter() - start, refused


def main(argv):
    root = _bench.library_root(argv if len(argv) > 1 and argv[1] else None)
    count = int(argv[2]) if len(argv) > 2 else 100
    items = sources(root, count)
    sites = sum(len(positions) for _path, _text, positions in items)
    ours, given_up, pairs = run_ours(root, items)
    print("%d files, %d call arguments; ours %.2f s (%.1f us per call site), pairs given up %d of %d module "
          "pairs (%.2f%%)" % (len(items), sites, ours, 1e6 * ours / max(1, sites), given_up, pairs,
                              100.0 * given_up / max(1, pairs)))
    try:
        import jedi  # noqa: F401
    except ImportError:
        print("jedi: not installed")
        return 0
    jedi_time, refused = run_jedi(items)
    if refused:
        print("jedi failed at %d of %d positions (its own errors)" % (refused, sites))
    print("jedi %.2f s (%.1f us per call site)" % (jedi_time, 1e6 * jedi_time / max(1, sites)))
    _bench.report("secondary_scan per call site", ours, jedi_time, note=" (goal <= 0.25; baseline jedi infer)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
