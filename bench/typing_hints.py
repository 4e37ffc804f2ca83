"""Typing hints: a generated module of annotated names (TypeVar calls,
Optional, Union, Any, AnyStr, and methods of the generic builtins through
their stub) and a use of each. Every use is resolved by the engine, cold (a
fresh analysis stack, scans included) and warm (a second pass), against
jedi's Script.infer at the same positions in the same run (its second run,
caches warm).

    /usr/bin/python3 -O bench/typing_hints.py [names]

Goal: warm at most 0.1 of jedi's time. The cold figure is printed (its scans
are the primary-scan stand-in's)."""

import os
import sys
import tempfile
import time

import _paths  # noqa: F401
from _bench import report

import analysisstack
from guiutils import vgtk
from zorezive import namefacts as nf

NAMES = int(sys.argv[1]) if len(sys.argv) > 1 else 300

HEADER = ("from typing import Any, AnyStr, Dict, List, Optional, TypeVar, Union\n"
          "\n"
          "\n"
          "class Item:\n"
          "    def size(self) -> int: ...\n"
          "\n"
          "\n")

# (declaration, use) of the i-th name, by kind in turn.
KINDS = [
    ("T%d = TypeVar('T%d', int, str)", "T%d"),
    ("o%d: Optional[Item] = None", "o%d"),
    ("u%d: Union[int, Item]", "u%d"),
    ("a%d: Any", "a%d"),
    ("s%d: AnyStr", "s%d"),
    ("l%d: List[int] = []", "l%d.pop()"),
    ("d%d: Dict[str, Item] = {}", "d%d.get('k')"),
]


def module_text():
    """The module's text and [(line, column, expression)] of each use."""
    lines = HEADER.splitlines()
    uses = []
    for i in range(NAMES):
        declaration, use = KINDS[i % len(KINDS)]
        lines.append(declaration.replace("%d", str(i)))
        uses.append(use.replace("%d", str(i)))
    lines.append("")
    positions = []
    for i, use in enumerate(uses):
        text = "use%d = %s" % (i, use)
        lines.append(text)
        positions.append((len(lines), len(text), use))
    return "\n".join(lines) + "\n", positions


def engine_pass(stack, path, positions):
    loc = stack.loc(path)
    start = time.perf_counter()
    found = 0
    for _, _, expr in positions:
        ctx = stack.ctx(60.0)
        found += bool(stack.engine.Resolve(nf.FullyScopedName(loc, "", expr), ctx))
        ctx.Done()
    return time.perf_counter() - start, found


def jedi_pass(text, path, positions):
    import jedi
    script = jedi.Script(text, path=path)
    start = time.perf_counter()
    found = 0
    for line, column, _ in positions:
        try:
            found += bool(script.infer(line, column))
        except Exception:  # jedi fails on some positions; the time it took counts all the same
            pass
    return time.perf_counter() - start, found


def main():
    vgtk.set_loop(vgtk.MainLoop())
    text, positions = module_text()
    with tempfile.TemporaryDirectory() as root:
        path = os.path.join(root, "hints.py")
        with open(path, "w") as f:
            f.write(text)
        stack = analysisstack.Open(root)
        try:
            cold, _ = engine_pass(stack, path, positions)
            warm, found = min(engine_pass(stack, path, positions) for _ in range(3))
        finally:
            stack.close()
        jedi_pass(text, path, positions)  # jedi's first run fills its caches
        jedi, jedi_found = min(jedi_pass(text, path, positions) for _ in range(3))
    count = len(positions)
    print("%d uses; engine found %d, jedi %d; cold %.1f us per use, warm %.1f us, jedi %.1f us"
          % (count, found, jedi_found, 1e6 * cold / count, 1e6 * warm / count, 1e6 * jedi / count))
    report("typing_hints warm", warm, jedi)
    report("typing_hints cold", cold, jedi)


if __name__ == "__main__":
    main()
