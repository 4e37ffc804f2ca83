"""Parses every logical line of the standard library with treeprobe's
parser driver (3.8 grammar) and, in the same run, the same lines with the
standard library's lib2to3.pgen2.driver on the same completed token streams
and with ast.parse per line.

    /usr/bin/python3 -O bench/treeprobe_parse.py [source-folder]

Run from the repository root after a build. Ours takes each logical line
(a CStanza) through CPGenParserImpl.ParseToNode, which completes clause
fragments, feeds the grammar parser, builds the typed nodes (reused from the
free lists) and cuts the tree back to the line's statement; the tree is then
returned with FinishedWithNode. lib2to3's driver gets each line completed
the same way ("elif x:" as "if x: pass", and so on) with its standard tree
converter; ast.parse gets the completed tokens joined as source text. Ours
and ast.parse take their best of three rounds, lib2to3 runs once. Prints
lines per second, the ratios, and how many lines each one refused.
"""
import gc
import os
import sys

import _paths  # noqa: F401  (puts the build on sys.path)
from _bench import library_root, report

sys.path.insert(0, os.path.join(_paths.ROOT, "host", "native", "sprout", "tests"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import linefeed  # noqa: E402
import sprout_parse  # noqa: E402  (the lib2to3 and ast baselines, and the timing rounds)
from zorezive import sprout  # noqa: E402
from zorezive import treeprobe as tp  # noqa: E402
from zorezive.utils import GetLogicalsFromText  # noqa: E402


def logical_lines(root):
    """Every logical line with code, as CStanza records."""
    return [line for text in sprout_parse.sources(root) for line in GetLogicalsFromText(text)
            if any(not (tok.startswith("#") or tok == "\\") for tok in line.fToks)]


def ours(parser):
    def parse(line):
        tree = parser.ParseToNode(line, False)
        if tree is not None:
            tp.FinishedWithNode(tree)
    return parse, sprout.ParseError


def main():
    root = library_root(sys.argv)
    lines = logical_lines(root)
    fed = [linefeed.FeedLine(line.fToks, line.fPositions) for line in lines]
    parser = tp.CPGenParserImpl((3, 8, 0))
    fast = [("treeprobe", *ours(parser), lines),
            ("ast.parse", *sprout_parse.ast_parse(), [sprout_parse.ast_source(f) for f in fed])]
    slow = [("lib2to3 driver", *sprout_parse.lib2to3(), [sprout_parse.lib2to3_tokens(f) for f in fed])]
    gc.collect()
    gc.freeze()
    print("treeprobe_parse: %d logical lines from %s" % (len(lines), root))
    times = dict(sprout_parse.best_of(fast, 3), **sprout_parse.best_of(slow, 1))
    for name, (seconds, refused) in times.items():
        print("  %-15s %7.2f s  %9.0f lines/s  refused %d" % (name, seconds, len(lines) / seconds, refused))
    report("treeprobe_parse vs lib2to3 driver", times["treeprobe"][0], times["lib2to3 driver"][0], places=2)
    report("treeprobe_parse vs ast.parse", times["treeprobe"][0], times["ast.parse"][0], places=2)


if __name__ == "__main__":
    main()
