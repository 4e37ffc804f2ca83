"""namefacts' UnpackDefInfoStr, parameters parsed, against ast.parse of
"def f" + signature + ": pass", over every def signature of the standard
library written as the scanners write it (the def line's tokens joined
compactly by JoinTokens, comments left out).

Outside the timing, each parsed signature is checked against the parser's
tree (as the scope-names command checks it): parameter names, positions,
star prefixes, positional- and keyword-only flags, and the hints, defaults
and return hint compared as parsed expressions.

Run by hand from the repository root:
  PYTHONPATH=build/python:host/python /usr/bin/python3 -O bench/namefacts_defsig.py [folder]
The ratio is our time over the baseline's (best of five runs each).
"""
import ast
import sys

import _paths  # noqa: F401  (puts the build and the stand-ins on sys.path)
from _bench import best_of, decoded_sources, library_root, line_starts, report
from vorn_commands.namefacts import def_signature, parameters_agree
from zorezive import namefacts as nf


def signatures(root):
    """(signature bytes, the def's ast node) of every def."""
    for text in decoded_sources(root):
        text = text.lstrip("\ufeff")
        try:
            tree = ast.parse(text)
        except (SyntaxError, ValueError):
            continue
        data = text.encode("utf-8")
        starts = line_starts(data)
        for node in ast.walk(tree):
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                body = node.body[0]
                yield def_signature(nf, data, starts[node.lineno - 1] + node.col_offset,
                                    starts[body.lineno - 1] + body.col_offset), node


def ours(records):
    return [nf.UnpackDefInfoStr(record, True) for record in records]


def baseline(texts):
    return [ast.parse(text) for text in texts]


def main():
    found = list(signatures(library_root(sys.argv)))
    records = [b":df|0|" + sig for sig, _ in found]
    texts = ["def f" + sig.decode("utf-8") + ": pass" for sig, _ in found]
    # The collector is off while timing, as timeit has it.
    ours_s, infos = best_of(ours, records, rounds=5, collector=False)
    base_s, trees = best_of(baseline, texts, rounds=5, collector=False)
    differ = [sig for (sig, _), info, tree in zip(found, infos, trees) if not parameters_agree(info, tree.body[0])]
    for sig in differ[:5]:
        print("  differs:", sig)
    report("namefacts_defsig (%d signatures, %d agree with the parser)" % (len(found), len(found) - len(differ)),
           ours_s, base_s)


if __name__ == "__main__":
    main()
