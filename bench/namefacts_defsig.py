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
import gc
import io
import os
import sys
import sysconfig
import time
import tokenize

import _paths  # noqa: F401  (puts the build and the stand-ins on sys.path)
from vorn_commands.namefacts import def_signature, parameters_agree
from zorezive import namefacts as nf


def signatures(root):
    """(signature bytes, the def's ast node) of every def."""
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ("__pycache__", "site-packages"))
        for name in sorted(files):
            if not name.endswith(".py"):
                continue
            with open(os.path.join(folder, name), "rb") as f:
                raw = f.read()
            try:
                encoding, _ = tokenize.detect_encoding(io.BytesIO(raw).readline)
                text = raw.decode(encoding).lstrip("\ufeff")
                tree = ast.parse(text)
            except (SyntaxError, UnicodeDecodeError, ValueError):
                continue
            data = text.encode("utf-8")
            starts = [0]
            for line in io.BytesIO(data):
                starts.append(starts[-1] + len(line))
            for node in ast.walk(tree):
                if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                    body = node.body[0]
                    yield def_signature(nf, data, starts[node.lineno - 1] + node.col_offset,
                                        starts[body.lineno - 1] + body.col_offset), node


def ours(records):
    return [nf.UnpackDefInfoStr(record, True) for record in records]


def baseline(texts):
    return [ast.parse(text) for text in texts]


def timed(fn, arg, repeat=5):
    """The best of `repeat` runs, and the result, with the collector off as
    timeit has it."""
    best = None
    for _ in range(repeat):
        gc.disable()
        try:
            start = time.perf_counter()
            result = fn(arg)
            elapsed = time.perf_counter() - start
        finally:
            gc.enable()
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else sysconfig.get_paths()["stdlib"]
    found = list(signatures(root))
    records = [b":df|0|" + sig for sig, _ in found]
    texts = ["def f" + sig.decode("utf-8") + ": pass" for sig, _ in found]
    ours_s, infos = timed(ours, records)
    base_s, trees = timed(baseline, texts)
    differ = [sig for (sig, _), info, tree in zip(found, infos, trees) if not parameters_agree(info, tree.body[0])]
    for sig in differ[:5]:
        print("  differs:", sig)
    print("namefacts_defsig (%d signatures, %d agree with the parser): ours %.3f s, baseline %.3f s, ratio %.3f"
          % (len(found), len(found) - len(differ), ours_s, base_s, ours_s / base_s))


if __name__ == "__main__":
    main()
