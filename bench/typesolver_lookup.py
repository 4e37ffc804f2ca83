"""Name lookup on a standard-library sample: LookupName of every name loaded
in the sample (positions from ast), cold (a fresh analysis stack, scans
included) and warm, against jedi's Script.goto at the same positions in the
same run (its second run, caches warm); ratio and p95 of one lookup.

    /usr/bin/python3 -O bench/typesolver_lookup.py [files] [library root]

Goal: warm lookups at most 0.05 of jedi's time, with a p95 under 1 ms. The
cold figure is printed (its scans are the primary-scan stand-in's)."""

import ast
import os
import sys
import tempfile
import time

import _paths  # noqa: F401
from _bench import jedi_position_times, p95, report, source_paths

import analysisstack
from guiutils import vgtk
from zorezive import namefacts as nf

from vorn_commands.lookup import _Scopes

FILES = int(sys.argv[1]) if len(sys.argv) > 1 else 10
ROOT = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(os.__file__)


def sample():
    """(path, text, [(scope, name, line, column)]) of the first FILES sources."""
    out = []
    for path in source_paths(ROOT):
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
            tree = ast.parse(text)
        except (OSError, UnicodeDecodeError, SyntaxError, ValueError):
            continue
        scopes = _Scopes()
        positions = {}
        for node in ast.walk(tree):
            if isinstance(node, ast.Name) and isinstance(node.ctx, ast.Load):
                positions.setdefault(node.id, []).append((node.lineno, node.col_offset))
        scopes.visit(tree)
        seen = {}
        names = []
        for scope, name, _ in scopes.names:
            index = seen.get(name, 0)
            seen[name] = index + 1
            where = positions.get(name, [])
            line, column = where[index] if index < len(where) else (1, 0)
            names.append((scope, name, line, column))
        out.append((path, text, names))
        if len(out) == FILES:
            break
    return out


def lookups(stack, files):
    """Seconds of each LookupName."""
    times = []
    for path, _, names in files:
        loc = stack.loc(path)
        for scope, name, _, _ in names:
            ctx = stack.ctx(60.0)
            start = time.perf_counter()
            stack.engine.LookupName(nf.FullyScopedName(loc, scope, name), ctx)
            times.append(time.perf_counter() - start)
            ctx.Done()
    return times


def main():
    vgtk.set_loop(vgtk.MainLoop())
    files = sample()
    count = sum(len(names) for _, _, names in files)
    with tempfile.TemporaryDirectory() as root:
        stack = analysisstack.Open(root)
        try:
            stack.mgr.fInfoCache._fMaxInfoCount = 10 ** 7  # the sample stays in memory
            cold = lookups(stack, files)
            warm = min((lookups(stack, files) for _ in range(3)), key=sum)
        finally:
            stack.close()
    jedi_position_times(files, "goto")  # jedi's first run fills its caches
    jedi = jedi_position_times(files, "goto")
    print("%d files, %d names; cold %.1f us per lookup; warm p95 %.1f us; jedi p95 %.1f us"
          % (len(files), count, 1e6 * sum(cold) / max(count, 1), 1e6 * p95(warm), 1e6 * p95(jedi)))
    report("typesolver_lookup warm", sum(warm), sum(jedi))


if __name__ == "__main__":
    main()
