"""Random edits of standard-library files: after each edit the names the
change finder gives equal those of a whole-list pass over the edited text,
and its change sets cover every scope whose lines changed.

The suite runs a short fixed-seed round; a longer one runs by hand:

    PYTHONPATH=build/python:host/python /usr/bin/python3 \\
        src/zorezive/nestblockstore/tests/test_random_edits.py [--files N] [--edits N] [--seed N]
"""
import argparse
import os
import random
import sys

from zorezive import stanza
from zorezive.logicalcache import CLogicalLineCache, SplitLogicals
from zorezive.nestblockstore import CChangeFinder

# Rows put in at random places: defs, classes, methods, statements and
# comments at several depths.
SNIPPETS = [
    ["def f(x):\n", "    return x\n"],
    ["def f(): pass\n"],
    ["class C:\n", "    a = 1\n"],
    ["    def m(self):\n", "        pass\n"],
    ["class C(B):\n", "    def f(self):\n", "        return 1\n"],
    ["x = 1\n"],
    ["    y = 2\n"],
    ["        z = 3\n"],
    ["# note\n"],
    ["  # deep\n"],
    ["\n"],
    ["@decorate\n", "def g(): pass\n"],
    ["async def g():\n", "    await x\n"],
    ["    class D:\n", "        pass\n"],
    ["if x:\n", "    def f(): pass\n"],
    ["y = (1,\n", "     2)\n"],
]


def library_files(max_size):
    folder = os.path.dirname(os.__file__)
    paths = sorted(os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(".py"))
    return [path for path in paths if os.path.getsize(path) <= max_size]


def whole_list(text):
    lines = SplitLogicals(text)
    CChangeFinder(lines).FindChanges(list(lines), [])
    return lines


def scope_contents(lines):
    """Scope name -> the lines directly in it, by content."""
    contents = {}
    for line in lines:
        contents.setdefault(line.fScopeName, []).append((line.fToks, line.fIndentLevel))
    return contents


def full_names(lines, line_type):
    return {(line.fScopeName + "." if line.fScopeName else "") + line.fLocalScopeName
            for line in lines if line.fType == line_type}


def random_edit(rng, rows):
    """Rows taken out, a snippet put in, or rows of the file pasted elsewhere."""
    first = rng.randrange(len(rows) + 1)
    kind = rng.random()
    if rows and kind < 0.4:
        return first, min(len(rows), first + rng.randrange(1, 8)), []
    if rows and kind < 0.6:
        start = rng.randrange(len(rows))
        return first, first, [row if row.endswith(("\n", "\r")) else row + "\n"
                              for row in rows[start:start + rng.randrange(1, 10)]]
    return first, first, list(rng.choice(SNIPPETS))


def check_edits(path, rng, edits):
    """Edits the file at random; a description of the first fault, or None."""
    with open(path, encoding="utf-8") as f:
        cache = CLogicalLineCache(f.read())
    before = whole_list(cache.GetText())
    for _ in range(edits):
        first, end, rows = random_edit(rng, cache.fRows)
        _, _, (content, classes, functions) = cache.Edit(first, end, rows)
        after = whole_list(cache.GetText())
        where = "%s: rows %d-%d replaced by %r" % (os.path.basename(path), first, end, rows)
        got = [(line.fScopeName, line.fLocalScopeName) for line in cache.fLogicals]
        expected = [(line.fScopeName, line.fLocalScopeName) for line in after]
        if got != expected:
            i = next(i for i, pair in enumerate(got) if i >= len(expected) or pair != expected[i])
            return "%s: line %d named %r, a whole pass names it %r" % (where, i, got[i], expected[i:i + 1])
        old, new = scope_contents(before), scope_contents(after)
        missed = {name for name in set(old) | set(new) if old.get(name) != new.get(name)} - content
        for line_type, reported in ((stanza.kClassDef, classes), (stanza.kFunctionDef, functions)):
            missed |= (full_names(before, line_type) ^ full_names(after, line_type)) - reported
        if missed:
            return "%s: changes not reported: %s" % (where, sorted(missed)[:5])
        before = after
    return None


def run(files, edits, seed, max_size=1 << 30):
    rng = random.Random(seed)
    paths = library_files(max_size)
    return [fault for fault in (check_edits(path, rng, edits) for path in rng.sample(paths, min(files, len(paths))))
            if fault]


def test_random_edits_of_library_files():
    assert run(files=30, edits=16, seed=20, max_size=30000) == []


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=100)
    parser.add_argument("--edits", type=int, default=40)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    faults = run(args.files, args.edits, args.seed)
    for fault in faults:
        print(fault)
    print("%d files, %d edits each, seed %d: %d faults" % (args.files, args.edits, args.seed, len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
