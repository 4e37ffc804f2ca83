"""Whole-file primary scans of every standard-library file.

ours: nestsweep's CWholeFilePrimaryScanner over each file, cold: a private
  logical-line cache read and split afresh, every line analysed by the
  treeprobe analyzer, every record stored in a record cache over a new
  temporary database (one per round).
ast: ast.parse plus symtable.symtable of the same files.
jedi: Debian's python3-jedi, Script.get_names(all_scopes=True,
  definitions=True, references=True) of the same files, run once, for scale.

Run by hand from the repository root:
  PYTHONPATH=build/python:host/python /usr/bin/python3 -O bench/primary_scan.py [folder] [jedi files]
Goal: ours at most the time of ast.parse plus symtable (ratio 1.0).
"""
import ast
import io
import os
import symtable
import sys
import time
import tokenize

import _bench
import _paths  # noqa: F401  (puts the build on sys.path)


def sources(root):
    """(path, text) of every file that decodes and that ast parses."""
    found = []
    for path in _bench.source_paths(root):
        with open(path, "rb") as f:
            raw = f.read()
        try:
            encoding, _ = tokenize.detect_encoding(io.BytesIO(raw).readline)
            text = raw.decode(encoding)
            compile(text, path, "exec", ast.PyCF_ONLY_AST)
        except (SyntaxError, UnicodeDecodeError, ValueError, LookupError):
            continue
        found.append((path, text))
    return found


def run_ours(root, paths):
    import analysisstack
    from guiutils import vgtk
    from singleton import GetSingletons
    from zorezive import nestsweep
    from zorezive.analysismgr import LocationForPath
    stack = analysisstack.Open(root)
    finished = 0
    try:
        cache_mgr = GetSingletons().fCacheMgr
        for path in paths:
            loc = LocationForPath(path)
            scanner = nestsweep.CWholeFilePrimaryScanner(loc)
            state = scanner.Scan(time.time() + 3600.0)
            scanner.destroy()
            finished += state is nestsweep.kFinishedScanning
            cache_mgr.DropAnalysis(loc)
        vgtk.get_loop().pump()
    finally:
        stack.close()
    return finished


def run_ast(items):
    tables = 0
    for path, text in items:
        ast.parse(text, path)
        tables += len(symtable.symtable(text, path, "exec").get_children())
    return tables


def run_jedi(items):
    import jedi
    names = refused = 0
    for path, text in items:
        try:
            names += len(jedi.Script(text, path=path).get_names(all_scopes=True, definitions=True, references=True))
        except Exception:  # jedi's own faults on a few library files: counted, the others go on
            refused += 1
    return names, refused


def main(argv):
    root = _bench.library_root(argv)
    items = sources(root)
    paths = [path for path, _ in items]
    best, results = _bench.best_in_turn([("ours", run_ours, root, paths), ("ast", run_ast, items)])
    print("%d files; %d scans finished" % (len(items), results["ours"]))
    _bench.report("primary_scan whole files", best["ours"], best["ast"],
                  note=" (goal <= 1.0; baseline ast.parse + symtable)")
    jedi_count = int(argv[2]) if len(argv) > 2 else len(items)
    try:
        import jedi  # noqa: F401
    except ImportError:
        print("jedi: not installed")
        return 0
    subset = items[:jedi_count]
    jedi_time, (_, refused) = _bench.timed(run_jedi, subset)
    if refused:
        print("jedi failed on %d of %d files (its own errors)" % (refused, len(subset)))
    ours_part = best["ours"] * len(subset) / max(1, len(items))
    _bench.report("primary_scan against jedi (%d files, ours pro rata)" % len(subset), ours_part, jedi_time,
                  note=" (for scale)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
