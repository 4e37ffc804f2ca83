"""Completions and overloaded calls: the engine's completions after a dot at
up to 200 positions of a standard-library sample (the names before the dot
resolved in their scope, then the completions builder), the overloads that
200 calls into the stub collection select (open modes, re.match, dict.get,
int(...)) with their return hints, against jedi's Script.complete and
Script.infer at the same positions in the same run (its second run, caches
warm); warm p95 per query; a cold completion in a fresh generated file of
10,000 lines beside jedi's; and the single-scope name finder over every
module record of the sample against CPython's symtable of the same files.

    /usr/bin/python3 -O bench/completions.py [files] [library root]

Goals: warm completions and call types at most 0.1 of jedi's time with a
warm p95 under 20 ms; the name finder at most 0.5 of symtable's time. The
cold completion in the generated file is printed beside jedi's (its scan is
the primary-scan stand-in's)."""

import ast
import os
import sys
import symtable
import tempfile
import time

import _paths  # noqa: F401
from _bench import jedi_position_times, p95, report, source_paths

import analysisstack
from guiutils import vgtk
from zorezive import namefacts as nf
from zorezive import typesolver as ts

from vorn_commands.lookup import _Scopes

FILES = int(sys.argv[1]) if len(sys.argv) > 1 else 20
ROOT = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(os.__file__)
POSITIONS = 200
CALLS = 200

CALL_SOURCE = """\
import re

d = {'a': 1}
p = 'x.txt'
s = 'abc'
"""
CALL_LINES = ["open(p, 'rb')", "open(p)", "re.match('a', s)", "d.get('a')", "d.get('a', 0)", "int(s)",
              "int(s, 16)", "open(p, 'w')"]


class _Attrs(_Scopes):
    """The scope of every `name.attr` of a module, with the position after the dot."""

    def __init__(self):
        _Scopes.__init__(self)
        self.attrs = []

    def visit_Attribute(self, node):
        if isinstance(node.value, ast.Name) and node.end_lineno == node.lineno:
            scope = self._stack[-1][0]
            column = node.end_col_offset - len(node.attr)
            self.attrs.append((scope, node.value.id, node.lineno, column))
        self.generic_visit(node)


def sample():
    """[(path, text, [(scope, name, line, column after the dot)])]."""
    out, total = [], 0
    for path in source_paths(ROOT):
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
            tree = ast.parse(text)
        except (OSError, UnicodeDecodeError, SyntaxError, ValueError):
            continue
        attrs = _Attrs()
        attrs.visit(tree)
        picked = attrs.attrs[:max(0, POSITIONS - total) // max(1, FILES - len(out))] if total < POSITIONS else []
        total += len(picked)
        out.append((path, text, picked))
        if len(out) == FILES:
            break
    return out


def completions(stack, files):
    times = []
    for path, _, attrs in files:
        loc = stack.loc(path)
        for scope, name, _, _ in attrs:
            ctx = stack.ctx(60.0)
            start = time.perf_counter()
            resolved = stack.engine.Resolve(nf.FullyScopedName(loc, scope, name), ctx)
            builder = ts._CCompletionsBuilder(stack.engine, nf.FullyScopedName(loc, scope, ""))
            builder.Build(resolved, ctx)
            times.append(time.perf_counter() - start)
            builder.destroy()
            ctx.Done()
    return times


def calls(stack, path):
    """Seconds of each call's match: the callee resolved, its overloads matched."""
    loc = stack.loc(path)
    support = stack.engine._fCallableSupport
    times = []
    for i in range(CALLS):
        text = CALL_LINES[i % len(CALL_LINES)]
        callee, _, rest = text.partition("(")
        top = stack.ctx(60.0)
        ctx = top.SubContext(nf.FullyScopedName(loc, "", text), False)
        start = time.perf_counter()
        callables = stack.engine.Resolve(nf.FullyScopedName(loc, "", callee), ctx)
        support.FindMatchingCallables(callables, "(" + rest, True, ctx)
        times.append(time.perf_counter() - start)
        ctx.Done()
        top.Done()
    return times


def jedi_calls(path, text):
    import jedi
    script = jedi.Script(text, path=path)
    first = len(CALL_SOURCE.splitlines()) + 1
    times = []
    for i in range(CALLS):
        line = CALL_LINES[i % len(CALL_LINES)]
        start = time.perf_counter()
        script.infer(first + i % len(CALL_LINES), len(line) - 1)
        times.append(time.perf_counter() - start)
    return times


def finder(stack, files):
    start = time.perf_counter()
    for path, _, _ in files:
        ctx = stack.ctx(60.0)
        record = stack.engine.GetNestRecord(stack.loc(path), "", ctx, False)
        if record is not None:
            found = ts.CSingleScopeNameFinder(stack.engine)
            found.Find(record, False, ctx)
        ctx.Done()
    return time.perf_counter() - start


def symtables(files):
    start = time.perf_counter()
    for path, text, _ in files:
        table = symtable.symtable(text, path, "exec")
        for name in table.get_identifiers():
            table.lookup(name)
    return time.perf_counter() - start


def generated(folder, lines=10000):
    """A fresh file of `lines` lines of classes and functions, and the last line's expression."""
    body = []
    for i in range(lines // 10):
        body.append("class K%d:\n    a%d = %d\n\n    def m%d(self, x):\n        return x\n\n\n"
                    "def f%d(y):\n    return K%d()\n\n" % (i, i, i, i, i, i))
    body.append("k = K0\n")
    path = os.path.join(folder, "big.py")
    with open(path, "w") as f:
        f.write("".join(body))
    return path


def main():
    vgtk.set_loop(vgtk.MainLoop())
    files = sample()
    count = sum(len(attrs) for _, _, attrs in files)
    with tempfile.TemporaryDirectory() as root:
        call_path = os.path.join(root, "calls.py")
        call_text = CALL_SOURCE + "\n".join(CALL_LINES) + "\n"
        with open(call_path, "w") as f:
            f.write(call_text)
        big = generated(root)
        stack = analysisstack.Open(root)
        try:
            stack.mgr.fInfoCache._fMaxInfoCount = 10 ** 7  # the sample stays in memory
            cold = completions(stack, files)
            warm = min((completions(stack, files) for _ in range(3)), key=sum)
            cold_calls = calls(stack, call_path)
            warm_calls = min((calls(stack, call_path) for _ in range(3)), key=sum)
            finder(stack, files)  # scans
            ours_finder = min(finder(stack, files) for _ in range(3))
            start = time.perf_counter()
            ctx = stack.ctx(60.0)
            big_loc = stack.loc(big)
            builder = ts._CCompletionsBuilder(stack.engine)
            builder.Build(stack.engine.Resolve(nf.FullyScopedName(big_loc, "", "k"), ctx), ctx)
            big_cold = time.perf_counter() - start
            big_count = len(builder.GetCompletionsDict())
            ctx.Done()
        finally:
            stack.close()
        import jedi
        with open(big) as f:
            big_text = f.read()
        start = time.perf_counter()
        jedi.Script(big_text, path=big).complete(len(big_text.splitlines()), 5)
        jedi_big = time.perf_counter() - start
        jedi_position_times(files, "complete")  # jedi's first run fills its caches
        theirs = jedi_position_times(files, "complete")
        jedi_calls(call_path, call_text)
        theirs_calls = jedi_calls(call_path, call_text)
    theirs_finder = min(symtables(files) for _ in range(3))
    print("%d files, %d positions; cold %.1f ms per completion; warm p95 %.2f ms; jedi p95 %.2f ms"
          % (len(files), count, 1e3 * sum(cold) / max(count, 1), 1e3 * p95(warm), 1e3 * p95(theirs)))
    report("completions warm", sum(warm), sum(theirs))
    print("%d calls; cold %.1f ms per call; warm p95 %.3f ms; jedi p95 %.2f ms"
          % (CALLS, 1e3 * sum(cold_calls) / CALLS, 1e3 * p95(warm_calls), 1e3 * p95(theirs_calls)))
    report("call types warm", sum(warm_calls), sum(theirs_calls))
    print("cold completion in a fresh 10,000-line file: ours %.3f s (%d names), jedi %.3f s"
          % (big_cold, big_count, jedi_big))
    report("name finder", ours_finder, theirs_finder)


if __name__ == "__main__":
    main()
