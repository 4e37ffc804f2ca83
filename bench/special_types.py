"""The special-cased types: 400 positions in generated files (enum members,
named-tuple fields by name and by index, tuple indexes and slices, TypeVar
calls) resolved by the engine, cold (a fresh analysis stack, scans
included) and warm, against jedi's Script.infer at the same positions in
the same run (its second run, caches warm).

    /usr/bin/python3 -O bench/special_types.py

Goal: warm at most 0.1 of jedi's time. The count of positions the engine
answers is printed too (it answers whole expressions once its trailer steps
ask the special-cased dispatcher)."""

import os
import tempfile
import time

import _paths  # noqa: F401
from _bench import report

import analysisstack
from guiutils import vgtk
from zorezive import namefacts as nf

COUNT = 25  # classes of each family; four positions each


def families():
    """{file name: (text, [(expression, line, column)])}: each position is a
    line `v = <expression>`, the column at the expression's last character."""
    out = {}

    def emit(name, head, body):
        lines, positions = list(head), []
        for i in range(COUNT):
            defs, uses = body(i)
            lines.extend(defs)
            for expr in uses:
                lines.append("v%d = %s" % (len(positions), expr))
                positions.append((expr, len(lines), len("v%d = " % len(positions)) + len(expr) - 1))
        out[name] = ("\n".join(lines) + "\n", positions)

    emit("bench_enums.py", ["from enum import Enum, IntEnum"],
         lambda i: (["class E%d(%s):" % (i, "IntEnum" if i % 2 else "Enum"), "    A = 1", "    B = 2",
                     "    def m(self):", "        return 0"],
                    ["E%d.A" % i, "E%d.B" % i, "E%d.A" % i, "E%d.B" % i]))
    emit("bench_points.py", ["from typing import NamedTuple"],
         lambda i: (["class P%d(NamedTuple):" % i, "    x: int", "    y: str", "p%d = P%d(1, 'a')" % (i, i)],
                    ["p%d.x" % i, "p%d.y" % i, "p%d[0]" % i, "p%d[1]" % i]))
    emit("bench_tuples.py", ["from typing import Tuple"],
         lambda i: (["t%d: Tuple[int, str, float] = (1, 'a', 2.0)" % i],
                    ["t%d[0]" % i, "t%d[-1]" % i, "t%d[1:]" % i, "t%d[:2]" % i]))
    emit("bench_typevars.py", ["from typing import TypeVar"],
         lambda i: (["T%d = TypeVar('T%d', str, bytes)" % (i, i), "U%d = TypeVar('U%d')" % (i, i)],
                    ["T%d" % i, "U%d" % i, "T%d" % i, "U%d" % i]))
    return out


def ours(stack, files):
    """(seconds, positions answered, positions that failed)."""
    answered, failed, start = 0, 0, time.perf_counter()
    for name, (_, positions) in files.items():
        loc = stack.loc(name)
        for expr, _, _ in positions:
            ctx = stack.ctx(60.0)
            try:
                if stack.engine.Resolve(nf.FullyScopedName(loc, "", expr), ctx):
                    answered += 1
            except Exception:  # counted and reported; the other positions go on
                failed += 1
            ctx.Done()
    return time.perf_counter() - start, answered, failed


def jedis(root, files):
    import jedi
    project = jedi.Project(root)
    start = time.perf_counter()
    for name, (text, positions) in files.items():
        script = jedi.Script(text, path=os.path.join(root, name), project=project)
        for _, line, column in positions:
            try:
                script.infer(line, column)
            except Exception:  # jedi's own failure on a position; its time counts all the same
                pass
    return time.perf_counter() - start


def main():
    vgtk.set_loop(vgtk.MainLoop())
    files = families()
    count = sum(len(positions) for _, positions in files.values())
    with tempfile.TemporaryDirectory() as root:
        for name, (text, _) in files.items():
            with open(os.path.join(root, name), "w") as f:
                f.write(text)
        stack = analysisstack.Open(root)
        try:
            cold, answered, failed = ours(stack, files)
            warm = min(ours(stack, files)[0] for _ in range(3))
        finally:
            stack.close()
        jedis(root, files)  # jedi's first run fills its caches
        jedi = min(jedis(root, files) for _ in range(3))
    print("%d positions, %d answered, %d failed; cold %.1f us, warm %.1f us, jedi %.1f us per position"
          % (count, answered, failed, 1e6 * cold / count, 1e6 * warm / count, 1e6 * jedi / count))
    report("special_types cold", cold, jedi)
    report("special_types warm", warm, jedi)


if __name__ == "__main__":
    main()
