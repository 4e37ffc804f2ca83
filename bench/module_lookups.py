"""The analysis factory's module look-ups (GetAllLocsForName) as an index of
a library asks them: every module name that each .py file's imports name
(a from-import's module, its imported names as submodules, and their
parents; relative names from the file's folder), asked in file order,
repeats included, each round from a fresh factory. The baseline is the
plain walk the factory made before it kept what it found: each name looked
for with os.path.isfile, as a source, an extension module, a stub and a
package, in every folder of the path. Each line also gives the stat calls
made.

Run by hand from the repository root:
  /usr/bin/python3 -O bench/module_lookups.py [folder]
"""
import ast
import importlib.machinery
import os
import sys

import _paths  # noqa: F401  (puts the build on sys.path)
from _bench import best_in_turn, library_root, ratio_line, source_paths
from zorezive import analysismgr


def imported_names(tree):
    """The module names an import statement makes the planner look up."""
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                yield alias.name
        elif isinstance(node, ast.ImportFrom):
            module = "." * node.level + (node.module or "")
            for alias in node.names:
                if alias.name != "*":
                    yield module + ("" if module.endswith(".") or not module else ".") + alias.name
            while module and module.strip("."):
                yield module
                head, _, _ = module.lstrip(".").rpartition(".")
                module = "." * (len(module) - len(module.lstrip("."))) + head
            if module:
                yield module


def lookups(root):
    """(name, importing location) of every look-up, in file order."""
    asked = []
    for path in source_paths(root):
        try:
            with open(path, "rb") as f:
                tree = ast.parse(f.read())
        except (SyntaxError, ValueError):
            continue
        loc = analysismgr.LocationForPath(os.path.dirname(path))
        asked.extend((name, loc) for name in imported_names(tree))
    return asked


class CStatCounter:
    """Counts os.stat calls (os.path.isfile and isdir make them) while on."""

    def __init__(self):
        self.calls = 0
        self._fStat = os.stat

    def __enter__(self):
        def counted(*args, **kwargs):
            self.calls += 1
            return self._fStat(*args, **kwargs)
        os.stat = counted
        return self

    def __exit__(self, *exc):
        os.stat = self._fStat


def plain_walk(name, loc, roots, stub_dir):
    """Where name is, by os.path.isfile in every folder of the path."""
    from vornbase import location
    dots = len(name) - len(name.lstrip("."))
    if dots:
        folder = location.PathForLocation(loc)
        for _ in range(dots - 1):
            folder = os.path.dirname(folder)
        roots, name = [folder], name[dots:] or "__init__"
    parts = name.split(".")
    suffixes = [".py"] + importlib.machinery.EXTENSION_SUFFIXES
    found = []
    for root in roots + [stub_dir]:
        folder = os.path.join(root, *parts[:-1])
        for names in ([parts[-1] + suffix for suffix in suffixes], [parts[-1] + ".pyi"],
                      [os.path.join(parts[-1], "__init__.py")], [os.path.join(parts[-1], "__init__.pyi")]):
            found.extend(path for path in (os.path.join(folder, n) for n in names) if os.path.isfile(path))
    return [analysismgr.LocationForPath(path) for path in found]


def ask_all(config, asked):
    factory = analysismgr.CStdlibAnalysisFactory(config)
    with CStatCounter() as counter:
        for name, loc in asked:
            factory.GetAllLocsForName(name, loc, False)
    return counter.calls


def walk_all(config, asked):
    with CStatCounter() as counter:
        for name, loc in asked:
            plain_walk(name, loc, config.sys_path, analysismgr.kStubDir)
    return counter.calls


def main(argv):
    root = library_root(argv)
    asked = lookups(root)
    config = analysismgr.CPyConfig()
    config.sys_path = [root] + [path for path in config.sys_path if path != root]
    best, stats = best_in_turn([("ours", ask_all, config, asked), ("baseline", walk_all, config, asked)])
    print("%d look-ups of %d names from %s; stat calls: ours %d, baseline %d" % (
        len(asked), len({name for name, _ in asked}), root, stats["ours"], stats["baseline"]))
    print(ratio_line("module look-ups", best["ours"], best["baseline"]))


if __name__ == "__main__":
    main(sys.argv)
