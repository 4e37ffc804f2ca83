"""Parses every logical line of the standard library with zorezive.sprout
(3.8 grammar) and, in the same run, on the same completed token streams,
with the standard library's lib2to3.pgen2.driver and with ast.parse.

    /usr/bin/python3 -O bench/sprout_parse.py [source-folder]

Run from the repository root after a build. Each logical line is first
completed as the parser driver does it ("elif x:" becomes "if x: pass", a
decorator line gets the definition it decorates, and so on); the timings
cover the parses only. Our parser runs with its own raw-tuple converter fed
from a script loop ("native"), the same fed through its operation table from
native code as the analysis modules feed it ("table", when the build's test
probe is there), and with a converter written in Python that builds tuples
("script"); lib2to3 runs with its standard tree converter; ast.parse gets
the completed line's tokens joined as source text. Each of the fast ones
takes its best of three rounds, lib2to3 runs once. Prints lines per second
and the ratios, and how many lines each one refused.
"""
import ast
import gc
import os
import sys
import warnings

import _paths  # noqa: F401  (puts the build on sys.path)
from _bench import best_in_turn, library_root, source_paths

sys.path.insert(0, os.path.join(_paths.ROOT, "host", "native", "sprout", "tests"))

import config  # noqa: E402
import linefeed  # noqa: E402
from zorezive import sprout  # noqa: E402
from zorezive._sproutgen import _std_grammar  # noqa: E402
from zorezive.utils import GetLogicalsFromText  # noqa: E402

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    from lib2to3 import pygram, pytree
    from lib2to3.pgen2 import driver as std_driver
    from lib2to3.pgen2 import parse as std_parse
    from lib2to3.pgen2 import token as std_token


def sources(root):
    for path in source_paths(root):
        try:
            with open(path, encoding="utf-8-sig") as f:
                yield f.read()
        except (UnicodeDecodeError, SyntaxError):
            continue


def completed_lines(root):
    """The fed (type, text, context) triples of every logical line with code."""
    lines = []
    for text in sources(root):
        for line in GetLogicalsFromText(text):
            if any(not (tok.startswith("#") or tok == "\\") for tok in line.fToks):
                lines.append(linefeed.FeedLine(line.fToks, line.fPositions))
    return lines


# ---- the three parsers, each given one completed line ----

class ScriptConverter(sprout.NodeConverter):
    def convert(self, grammar, type, value, context, children):
        return (type, value, context, children)


def ours(parser, start):
    def parse(fed):
        parser.setup(start)
        for kind, text, context in fed:
            parser.addtoken(kind, text, context)
        return parser.finish()
    return parse, sprout.ParseError


_kLib2to3Types = {linefeed.NAME: std_token.NAME, linefeed.NUMBER: std_token.NUMBER, 3: std_token.STRING,
                  linefeed.NEWLINE: std_token.NEWLINE, linefeed.ENDMARKER: std_token.ENDMARKER,
                  linefeed.ASYNC: std_token.ASYNC, linefeed.AWAIT: std_token.AWAIT}


def ours_through_table(parser, start):
    """The feed loop in native code, through the Parser's operation table."""
    try:
        from vorntest import sproutprobe
    except ImportError:
        return None
    return (lambda fed: sproutprobe.parse(parser, start, fed)), sprout.ParseError


def lib2to3_tokens(fed):
    """The line as lib2to3's driver reads tokens: (type, text, start, end, line);
    operators as OP, "..." as three dots."""
    quintuples = []
    row, col = 1, 0
    for kind, text, _ in fed:
        for piece in (["."] * 3 if kind == linefeed.ELLIPSIS else [text if text is not None else ""]):
            quintuples.append((_kLib2to3Types.get(kind, std_token.OP), piece, (row, col), (row, col + 1), ""))
            row, col = (row + 1, 0) if piece.endswith("\n") else (row, col + 1)
    return quintuples


def lib2to3():
    grammar = pygram.python_grammar_no_print_and_exec_statement
    driver = std_driver.Driver(grammar, convert=pytree.convert)
    # A token its operator table lacks (an error token) is a KeyError there.
    return driver.parse_tokens, (std_parse.ParseError, KeyError)


def ast_source(fed):
    return "".join(text if text == "\n" else text + " " for _, text, _ in fed if text is not None)


def ast_parse():
    return ast.parse, SyntaxError


def run(parse, error, inputs):
    """How many of the inputs `parse` refused."""
    refused = 0
    for item in inputs:
        try:
            parse(item)
        except error:
            refused += 1
    return refused


def best_of(runs, rounds):
    """Each run's best time over the rounds and its refusals, by name."""
    best, refused = best_in_turn([(name, run, parse, error, inputs) for name, parse, error, inputs in runs], rounds)
    return {name: (best[name], refused[name]) for name in best}


def main():
    root = library_root(sys.argv)
    grammar = sprout.ParserGenerator(config.GetVornFilename("resources/pgen-grammars/Python-Grammar-3.8"),
                                     tok_number2name=linefeed.TokenNames(),
                                     op_text2number=dict(_std_grammar.opmap, **{"...": 52})).make_grammar()
    start = grammar.symbol2number["file_input"]
    lines = completed_lines(root)
    table = ours_through_table(sprout.CreateParser(grammar, sprout.NodeConverter(), True), start)
    fast = [
        ("sprout native", *ours(sprout.CreateParser(grammar, sprout.NodeConverter(), True), start), lines),
        ("sprout script", *ours(sprout.CreateParser(grammar, ScriptConverter(), True), start), lines),
        ("ast.parse", *ast_parse(), [ast_source(fed) for fed in lines]),
    ] + ([("sprout table", *table, lines)] if table else [])
    slow = [("lib2to3 driver", *lib2to3(), [lib2to3_tokens(fed) for fed in lines])]
    # The prepared inputs are millions of objects: keep the collector from
    # walking them again and again while the parses make their trees.
    gc.collect()
    gc.freeze()
    print("sprout_parse: %d logical lines from %s" % (len(lines), root))
    if not table:
        print("  (sprout table skipped: the build has no vorntest.sproutprobe)")
    times = dict(best_of(fast, 3), **best_of(slow, 1))
    for name, (seconds, refused) in times.items():
        print("  %-15s %7.2f s  %9.0f lines/s  refused %d" % (name, seconds, len(lines) / seconds, refused))
    for name in [name for name in ("sprout native", "sprout table", "sprout script") if name in times]:
        print("sprout_parse: %s vs lib2to3 driver ratio %.3f, vs ast.parse ratio %.3f"
              % (name, times[name][0] / times["lib2to3 driver"][0], times[name][0] / times["ast.parse"][0]))


if __name__ == "__main__":
    main()
