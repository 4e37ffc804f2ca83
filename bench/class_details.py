"""Class records: the record of every class defined in the stub collection's
builtins.pyi, typing.pyi and collections/__init__.pyi, cold (a fresh
analysis stack, scans included) and warm, against jedi completing
`ClassName.` for the same classes in the same run (which walks each class's
bases too); then `Box[int]().get()`-style uses of generic fixture classes
resolved, against jedi's Script.infer at the same positions.

    /usr/bin/python3 -O bench/class_details.py [generic classes]

Goal: warm at most 0.1 of jedi's time for both."""

import ast
import os
import sys
import tempfile
import time

import _paths  # noqa: F401
from _bench import report

import analysisstack
from guiutils import vgtk
from zorezive import analysismgr
from zorezive import namefacts as nf

STUBS = ["builtins.pyi", "typing.pyi", os.path.join("collections", "__init__.pyi")]
GENERICS = int(sys.argv[1]) if len(sys.argv) > 1 else 200


def stub_classes():
    """(path, [class name]) of the top-level classes of each stub."""
    out = []
    for name in STUBS:
        path = os.path.join(analysismgr.kStubDir, name)
        with open(path, encoding="utf-8") as f:
            tree = ast.parse(f.read())
        out.append((path, [node.name for node in tree.body if isinstance(node, ast.ClassDef)]))
    return out


def records(stack, classes):
    """Seconds of building (or fetching) every record once; the records."""
    support = stack.engine._fTypingGenericSupport
    found = []
    start = time.perf_counter()
    for path, names in classes:
        loc = stack.loc(path)
        for name in names:
            ctx = stack.ctx(60.0)
            try:
                found.append(support.GetClassDetailsByName(loc, name + "|0|", ctx))
            finally:
                ctx.Done()
    return time.perf_counter() - start, found


def jedi_completions(classes):
    import jedi
    start = time.perf_counter()
    for path, names in classes:
        module = os.path.splitext(os.path.basename(path))[0]
        if module == "__init__":
            module = "collections"
        for name in names:
            source = "from %s import %s\n%s." % (module, name, name)
            try:
                jedi.Script(source).complete(2, len(name) + 1)
            except Exception:  # jedi fails on some classes; the time it took counts all the same
                pass
    return time.perf_counter() - start


def generic_project(root):
    """A module of generic classes and a module that uses each one; the
    (line, column) of each use's `get`."""
    lines = ["from typing import Generic, TypeVar", "T = TypeVar('T')"]
    for i in range(GENERICS):
        lines += ["class Box%d(Generic[T]):" % i, "    def get(self) -> T:", "        ..."]
    with open(os.path.join(root, "boxes.py"), "w") as f:
        f.write("\n".join(lines) + "\n")
    uses = ["from boxes import *"]
    positions = []
    for i in range(GENERICS):
        text = "v%d = Box%d[int]().get()" % (i, i)
        uses.append(text)
        positions.append((len(uses), text.index("get")))
    with open(os.path.join(root, "uses.py"), "w") as f:
        f.write("\n".join(uses) + "\n")
    return positions


def generic_uses(stack):
    start = time.perf_counter()
    answered = 0
    for i in range(GENERICS):
        ctx = stack.ctx(60.0)
        try:
            answered += bool(stack.engine.Resolve(
                nf.FullyScopedName(stack.loc("uses.py"), "", "Box%d[int]().get()" % i), ctx))
        finally:
            ctx.Done()
    return time.perf_counter() - start, answered


def jedi_infers(root, positions):
    import jedi
    path = os.path.join(root, "uses.py")
    with open(path, encoding="utf-8") as f:
        source = f.read()
    project = jedi.Project(root)
    start = time.perf_counter()
    for line, column in positions:
        try:
            jedi.Script(source, path=path, project=project).infer(line, column)
        except Exception:
            pass
    return time.perf_counter() - start


def main():
    vgtk.set_loop(vgtk.MainLoop())
    classes = stub_classes()
    count = sum(len(names) for _, names in classes)
    with tempfile.TemporaryDirectory() as root:
        positions = generic_project(root)
        stack = analysisstack.Open(root)
        try:
            stack.mgr.fInfoCache._fMaxInfoCount = 10 ** 7
            cold, found = records(stack, classes)
            warm = min(records(stack, classes)[0] for _ in range(3))
            generic_uses(stack)
            uses, answered = min((generic_uses(stack) for _ in range(3)), key=lambda pair: pair[0])
        finally:
            stack.close()
        jedi_completions(classes)  # jedi's first run fills its caches
        jedi_complete = jedi_completions(classes)
        jedi_infers(root, positions)
        jedi_infer = jedi_infers(root, positions)
    built = sum(1 for d in found if d is not None)
    resolved = sum(1 for d in found if d is not None and d.fAllBasesResolved)
    print("%d stub classes, %d records, %d with all bases resolved; cold %.1f us, warm %.1f us per record"
          % (count, built, resolved, 1e6 * cold / max(count, 1), 1e6 * warm / max(count, 1)))
    report("class_details warm records", warm, jedi_complete, places=5, ratio_places=5)
    print("%d generic uses, %d answered" % (GENERICS, answered))
    report("class_details generic uses", uses, jedi_infer, places=5, ratio_places=5)


if __name__ == "__main__":
    main()
