"""The change finder on a one-line edit of a 10,000-line file against the
whole-list pass that names every line of the same file.

The file is standard-library modules joined until it holds 10,000 lines.
Three edits in the middle of a def body are timed (each the FindChanges
call alone; splitting the text and putting the lines in the list are the
logical-line cache's work and are left out):
  - change: one line replaced by another at the same indentation;
  - insert: one line put in (the lines after it move down one row);
  - insert def: a one-line def put in at the margin before a def of the
    same name, which renumbers that def and renames its body.
The baseline is FindChanges over a freshly split list, every line new.

Run by hand from the repository root:
  PYTHONPATH=build/python:host/python /usr/bin/python3 -O bench/nestblockstore_edit.py [folder] [--lines N]
Ratios are the edit's time over the baseline's (best of many runs each).
"""
import argparse
import gc
import os
import sysconfig
import time

import _paths  # noqa: F401  (puts the build on sys.path)
from zorezive import stanza
from zorezive.logicalcache import SplitLogicals
from zorezive.nestblockstore import CChangeFinder


def joined_library(folder, wanted):
    rows = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".py"):
            continue
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
            rows.extend(f.read().splitlines(keepends=True))
        if len(rows) >= wanted:
            break
    return "".join(rows[:wanted])


def best(fn, rounds):
    times = []
    for _ in range(rounds):
        gc.collect()
        times.append(fn())
    return min(times)


def whole_pass_time(text):
    lines = SplitLogicals(text)
    finder = CChangeFinder(lines)
    added = list(lines)
    start = time.perf_counter()
    finder.FindChanges(added, [])
    return time.perf_counter() - start


class EditedFile:
    """A named file and a line in the middle of a def body."""

    def __init__(self, text):
        self.lines = SplitLogicals(text)
        self.finder = CChangeFinder(self.lines)
        self.finder.FindChanges(list(self.lines), [])
        middle = len(self.lines) // 2
        self.at = next(i for i in range(middle, len(self.lines))
                       if self.lines[i].fType == stanza.kAssignment and "." in self.lines[i].fScopeName)
        self.def_at = next(i for i in range(middle, len(self.lines))
                           if self.lines[i].fType == stanza.kFunctionDef and self.lines[i].fIndentLevel == 0)

    def new_line(self, source, first_line):
        (line,) = SplitLogicals(source)
        line.SetLineRange(first_line, 1)
        return line

    def shift(self, start, rows):
        for line in self.lines[start:]:
            line.SetLineRange(line.fFirstLine + rows, line.fLineCount)

    def timed(self, added, removed):
        start = time.perf_counter()
        self.finder.FindChanges(added, removed)
        return time.perf_counter() - start

    def change(self):
        old = self.lines[self.at]
        new = self.new_line(" " * old.fIndentLevel + "changed = 1\n", old.fFirstLine)
        new.SetLineRange(old.fFirstLine, old.fLineCount)
        self.lines[self.at] = new
        took = self.timed([new], [old])
        self.lines[self.at] = old
        self.timed([old], [new])
        return took

    def insert(self, at, source):
        """Puts one line in before the line at `at`, times it, takes it out again."""
        first = self.lines[at].fFirstLine
        new = self.new_line(source, first)
        self.shift(at, 1)
        self.lines.insert(at, new)
        took = self.timed([new], [])
        del self.lines[at]
        self.shift(at, -1)
        self.timed([], [new])
        return took

    def insert_line(self):
        return self.insert(self.at, " " * self.lines[self.at].fIndentLevel + "added = 1\n")

    def insert_def(self):
        name = self.lines[self.def_at].fLocalScopeName.split("|")[0]
        return self.insert(self.def_at, "def %s(): pass\n" % name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", nargs="?", default=sysconfig.get_paths()["stdlib"])
    parser.add_argument("--lines", type=int, default=10000)
    args = parser.parse_args()
    text = joined_library(args.folder, args.lines)
    n_lines = text.count("\n")
    baseline = best(lambda: whole_pass_time(text), 7)
    edited = EditedFile(text)
    print("%d rows, %d logical lines; whole-list pass %.2f ms (best of 7)" % (
        n_lines, len(edited.lines), baseline * 1e3))
    for label, fn in (("change one line", edited.change), ("insert one line", edited.insert_line),
                      ("insert a same-named def", edited.insert_def)):
        took = best(fn, 200)
        print("%-24s %8.1f us   ratio %.5f of the whole-list pass (%.0fx faster)" % (
            label, took * 1e6, took / baseline, baseline / took))


if __name__ == "__main__":
    main()
