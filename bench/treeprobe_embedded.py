"""Finds the code embedded in every logical line of the standard library
with treeprobe's CEmbeddedCodeOps and, in the same run, the baselines:

    /usr/bin/python3 -O bench/treeprobe_embedded.py [source-folder]

Run from the repository root after a build. Two comparisons, each the best
of three rounds taken in turn:
- every logical line through GetExpressionsInLogical without a parse tree
  (the code tokens chosen, split, and their code made into logical lines)
  against parsing the same lines with the parser driver (ParseToNode, the
  tree returned): what looking for embedded code adds to analysing a line;
- every f-string token split into expression parts with their logical lines
  (GetExpressionPartList) against ast.parse of the token.
"""
import ast
import os
import sys

import _paths  # noqa: F401  (puts the build on sys.path)
from _bench import best_in_turn, decoded_sources, library_root, report
from vorn_commands import has_code
from zorezive import sprout
from zorezive import treeprobe as tp
from zorezive.utils import GetLogicalsFromText


def find_in_lines(ops, lines):
    return sum(len(ops.GetExpressionsInLogical(line)) for line in lines)


def parse_lines(parser, lines):
    refused = 0
    for line in lines:
        try:
            tree = parser.ParseToNode(line, False)
        except sprout.ParseError:
            refused += 1
            continue
        if tree is not None:
            tp.FinishedWithNode(tree)
    return refused


def split_fstrings(ops, tokens):
    return sum(len(ops.GetExpressionPartList(token)) for token in tokens)


def ast_fstrings(tokens):
    return sum(len(ast.parse(token, mode="eval").body.values) for token in tokens)


def main():
    root = library_root(sys.argv)
    lines = [line for text in decoded_sources(root) for line in GetLogicalsFromText(text)]
    code_lines = [line for line in lines if has_code(line)]
    ops = tp.CEmbeddedCodeOps()
    tokens = []
    for line in lines:
        for token in line.fToks:
            if ops.IsFString(token):
                try:
                    ast.parse(token, mode="eval")
                except SyntaxError:
                    continue  # not read whole by this interpreter
                tokens.append(token)
    parser = tp.CPGenParserImpl((3, 8, 0))
    print("treeprobe_embedded: %d logical lines (%d with code), %d f-strings from %s"
          % (len(lines), len(code_lines), len(tokens), os.path.abspath(root)))
    best, results = best_in_turn([("find", find_in_lines, ops, lines), ("parse", parse_lines, parser, code_lines),
                                  ("split", split_fstrings, ops, tokens), ("ast", ast_fstrings, tokens)])
    print("  code parts found %d, lines refused by the parser %d" % (results["find"], results["parse"]))
    report("embedded code of every line vs parsing the lines", best["find"], best["parse"], places=2)
    report("f-string split with logical lines vs ast.parse", best["split"], best["ast"])


if __name__ == "__main__":
    main()
