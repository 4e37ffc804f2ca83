"""Inference on a standard-library sample and on the harness's fixture
project: Resolve at every name and attribute expression (positions from
ast), cold (a fresh analysis stack, scans included) and warm, against jedi's
Script.infer at the same positions in the same run (its second run, caches
warm); ratio, p95 of one warm resolve and the share of answers marked
incomplete.

    /usr/bin/python3 -O bench/typesolver_infer.py [files] [library root]

Goal: a warm p95 under 5 ms and warm answers at most 0.1 of jedi's time. The
cold figure is printed (its scans are the primary-scan stand-in's)."""

import ast
import collections
import os
import sys
import tempfile
import time

import _paths  # noqa: F401
from _bench import jedi_position_times, p95, report, source_paths

import analysisstack
from guiutils import vgtk
from zorezive import namefacts as nf

from vorn_commands.infer import expressions

FILES = int(sys.argv[1]) if len(sys.argv) > 1 else 10
ROOT = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(os.__file__)
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(analysisstack.__file__)), "zorezive", "tests",
                       "fixture_project")


def sample(paths, limit):
    """(path, text, [(scope, expression, line, column)]) of the first `limit`
    sources that ast parses."""
    out = []
    for path in paths:
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
            tree = ast.parse(text)
        except (OSError, UnicodeDecodeError, SyntaxError, ValueError):
            continue
        found, _ = expressions(text, tree)
        out.append((path, text, [(scope, expr, line, column) for scope, expr, line, column, _ in found]))
        if len(out) == limit:
            break
    return out


def resolves(stack, files, reasons=None):
    """Seconds of each Resolve; the reasons of incomplete answers counted."""
    times = []
    for path, _, exprs in files:
        loc = stack.loc(path)
        for scope, expr, _, _ in exprs:
            ctx = stack.ctx(60.0)
            start = time.perf_counter()
            stack.engine.Resolve(nf.FullyScopedName(loc, scope, expr), ctx)
            times.append(time.perf_counter() - start)
            if reasons is not None and ctx.fIncomplete:
                reasons[ctx.fReasonIncomplete] += 1
            ctx.Done()
    return times


def measure(name, root, files):
    """Cold and warm resolves of the files on a stack opened at root, then
    jedi at the same positions; prints the figures and the ratio line."""
    import jedi
    count = sum(len(exprs) for _, _, exprs in files)
    reasons = collections.Counter()
    stack = analysisstack.Open(root)
    try:
        stack.mgr.fInfoCache._fMaxInfoCount = 10 ** 7  # the sample stays in memory
        cold = resolves(stack, files, reasons)
        warm = min((resolves(stack, files) for _ in range(3)), key=sum)
    finally:
        stack.close()
    project = jedi.Project(root)
    jedi_position_times(files, "infer", project=project)  # jedi's first run fills its caches
    theirs = jedi_position_times(files, "infer", project=project)
    incomplete = sum(reasons.values())
    print("%s: %d files, %d expressions; cold %.1f us per resolve; warm p95 %.1f us; jedi p95 %.1f us; "
          "incomplete %.1f%%%s" % (name, len(files), count, 1e6 * sum(cold) / max(count, 1), 1e6 * p95(warm),
                                   1e6 * p95(theirs), 100.0 * incomplete / max(count, 1),
                                   "".join(" (%s %d)" % item for item in sorted(reasons.items()))))
    report("typesolver_infer %s warm" % name, sum(warm), sum(theirs))


def main():
    vgtk.set_loop(vgtk.MainLoop())
    library = sample(source_paths(ROOT), FILES)
    fixture = sample(sorted(os.path.join(folder, f) for folder, _, names in os.walk(FIXTURE)
                            for f in names if f.endswith(".py")), 1000)
    with tempfile.TemporaryDirectory() as root:
        measure("library", root, library)
    measure("fixture", FIXTURE, fixture)


if __name__ == "__main__":
    main()
