"""Analyses every logical line of the standard library with treeprobe's
analyzer (3.8 grammar) and, in the same run, the same lines with ast.parse
followed by an ast.NodeVisitor that collects the names, imports and calls of
each tree.

    /usr/bin/python3 -O bench/treeprobe_analyze.py [source-folder]

Run from the repository root after a build. Ours takes each logical line (a
CStanza, marked not analysed again before each call) through
CPGenAnalyzerImpl.AnalyzeSingleLogical: the driver parses it into typed
nodes, the walkers record its type equivalents on the line and the tree
returns to the free lists. The baseline gets each line completed as the
driver completes it ("elif x:" as "if x: pass", and so on) and joined as
source text, parses it with ast.parse and walks the tree with a visitor
that keeps every name with its context, every imported name and the dotted
name of every callee. Both take their best of three rounds, in turn. Prints
lines per second, the ratio, the lines each refused, and how many records
ours wrote.
"""
import ast
import gc
import io
import os
import sys

import _paths  # noqa: F401  (puts the build on sys.path)
from _bench import best_in_turn, library_root, report

sys.path.insert(0, os.path.join(_paths.ROOT, "host", "native", "sprout", "tests"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import linefeed  # noqa: E402
import sprout_parse  # noqa: E402  (the library's sources and the completed-line text)
from vorn_commands import has_code  # noqa: E402
from zorezive import treeprobe as tp  # noqa: E402
from zorezive.utils import GetLogicalsFromText  # noqa: E402


def logical_lines(root):
    """Every logical line with code, as CStanza records."""
    return [line for text in sprout_parse.sources(root) for line in GetLogicalsFromText(text)
            if has_code(line)]


class Collector(ast.NodeVisitor):
    """The names (with their context), imports and callees of a tree."""

    def __init__(self):
        self.names, self.imports, self.calls = [], [], []

    def visit_Name(self, node):
        self.names.append((node.id, type(node.ctx).__name__))

    def visit_Import(self, node):
        self.imports.extend((alias.name, alias.asname) for alias in node.names)

    def visit_ImportFrom(self, node):
        self.imports.extend((node.module, alias.name, alias.asname) for alias in node.names)

    def visit_Call(self, node):
        self.calls.append(dotted_name(node.func))
        self.generic_visit(node)


def dotted_name(node):
    if isinstance(node, ast.Name):
        return node.id
    if isinstance(node, ast.Attribute):
        head = dotted_name(node.value)
        return head and head + "." + node.attr
    return None


def baseline(sources):
    """How many lines ast.parse refused."""
    refused = 0
    for source in sources:
        try:
            tree = ast.parse(source)
        except SyntaxError:
            refused += 1
            continue
        Collector().visit(tree)
    return refused


def ours(analyzer, lines):
    """(lines refused, records written, lines the walks printed). What the
    walks print (a line cut short at a limit, or a visit not built yet) is
    kept out of the output."""
    refused = records = 0
    said, sys.stdout = sys.stdout, io.StringIO()
    try:
        for line in lines:
            line.SetParsed(False)
            if analyzer.AnalyzeSingleLogical(line, False) is not None:
                refused += 1
            records += len(line.fTypeEquivs or ()) + len(line.fArgTypeEquivs or ())
    finally:
        printed, sys.stdout = sys.stdout.getvalue(), said
    return refused, records, printed.count("\n")


def main():
    root = library_root(sys.argv)
    lines = logical_lines(root)
    sources = [sprout_parse.ast_source(linefeed.FeedLine(line.fToks, line.fPositions)) for line in lines]
    analyzer = tp.CPGenAnalyzerImpl((3, 8, 0))
    gc.collect()
    gc.freeze()
    print("treeprobe_analyze: %d logical lines from %s" % (len(lines), root))
    best, results = best_in_turn([("treeprobe", ours, analyzer, lines), ("ast", baseline, sources)])
    refused, records, printed = results["treeprobe"]
    print("  %-10s %7.2f s  %9.0f lines/s  refused %d, %d records (%.1f a line), %d walks printed an error"
          % ("treeprobe", best["treeprobe"], len(lines) / best["treeprobe"], refused, records,
             records / len(lines), printed))
    print("  %-10s %7.2f s  %9.0f lines/s  refused %d" % ("ast", best["ast"], len(lines) / best["ast"], results["ast"]))
    report("treeprobe_analyze vs ast.parse + NodeVisitor", best["treeprobe"], best["ast"], places=2)


if __name__ == "__main__":
    main()
