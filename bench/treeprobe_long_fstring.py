"""Analyses one line holding a long f-string against CPython's ast.parse of
a line naming the same names as plain code (a list display), at growing
numbers of fields:

    /usr/bin/python3 -O bench/treeprobe_long_fstring.py [FIELDS ...]

Prints, per size, both times and their ratio. Both take time linear in the
line's length, so the ratio stays about the same as the line grows
(ast.parse of the f-string itself is not linear on 3.11, hence the plain
line); a ratio that grows with the size means the analysis of embedded code
has turned worse than linear (each field parsed behind blanks up to its
column did: 16,000 fields took 15 s and 419 MB).
"""
import ast
import sys

import _paths  # noqa: F401
from _bench import best_in_turn, report

from zorezive import treeprobe as tp  # noqa: E402
from zorezive.utils import GetLogicalsFromText  # noqa: E402


def fstring(fields):
    return "x = f'" + "{a:>{b}}" * fields + "'\n"  # a field in each format spec


def plain(fields):
    return "x = [" + "a, b, " * fields + "]\n"


def analyse(text):
    line, = GetLogicalsFromText(text)
    analyzer = tp.CPGenAnalyzerImpl((3, 9, 0), embedded_code_ops=tp.CEmbeddedCodeOps())
    outcome = analyzer.AnalyzeSingleLogical(line, False)
    assert outcome is None, outcome
    return len(line.fTypeEquivs)


def main(sizes):
    for fields in sizes:
        best, _ = best_in_turn([("ours", analyse, fstring(fields)), ("plain", ast.parse, plain(fields))])
        report(f"treeprobe_long_fstring {fields} fields", best["ours"], best["plain"],
               note=" (baseline: ast.parse of the same names in a list display)")


if __name__ == "__main__":
    main([int(arg) for arg in sys.argv[1:]] or [4000, 16000, 64000])
