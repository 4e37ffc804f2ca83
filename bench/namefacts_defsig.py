"""namefacts' UnpackDefInfoStr, parameters parsed, against ast.parse of
"def f" + signature + ": pass", over every def signature of the standard
library written as the scanners write it (the def line's tokens joined
compactly by JoinTokens, comments left out).

Outside the timing, each parsed signature is checked against the tree:
parameter names, positions, star prefixes, positional- and keyword-only
flags, and the hints, defaults and return hint compared as parsed
expressions.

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

import _paths  # noqa: F401  (puts the build on sys.path)
from zorezive import namefacts as nf

SKIPPED = (tokenize.COMMENT, tokenize.NL, tokenize.NEWLINE, tokenize.INDENT, tokenize.DEDENT)


# ---- the input ----

def header_tokens(data, starts, node):
    """The tokens of a def's signature: from the "(" after its name up to the
    ":" that ends the def line. data is the file's UTF-8, starts the offsets
    of its lines (ast's columns count UTF-8 bytes)."""
    start = starts[node.lineno - 1] + node.col_offset
    tokens = tokenize.generate_tokens(io.StringIO(data[start:].decode("utf-8")).readline)
    out, depth, opened = [], 0, False
    for tok in tokens:
        if tok.type in SKIPPED:
            continue
        if not opened:
            opened = tok.string == "("
            if not opened:
                continue
        if tok.string in "([{":
            depth += 1
        elif tok.string in ")]}":
            depth -= 1
        elif tok.string == ":" and depth == 0:
            return out
        out.append(tok.string.encode("utf-8"))
    return out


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
                    try:
                        yield nf.JoinTokens(header_tokens(data, starts, node)), node
                    except (tokenize.TokenError, IndentationError):
                        continue


# ---- the two runs ----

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


# ---- agreement ----

def same_expr(text, node):
    if (text is None) != (node is None):
        return False
    if text is None:
        return True
    try:
        parsed = ast.parse(text.strip(), mode="eval").body
    except SyntaxError:
        return False
    return ast.dump(parsed) == ast.dump(node)


def expected_params(args):
    """(name, pos_index, prefix, pos_only, kw_only, hint node, default node)
    of each parameter in order, markers left out."""
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + args.defaults
    out = []
    for i, (arg, default) in enumerate(zip(positional, defaults)):
        out.append((arg.arg, i, None, i < len(args.posonlyargs), False, arg.annotation, default))
    if args.vararg:
        out.append((args.vararg.arg, -1, "*", False, True, args.vararg.annotation, None))
    for arg, default in zip(args.kwonlyargs, args.kw_defaults):
        out.append((arg.arg, -1, None, False, True, arg.annotation, default))
    if args.kwarg:
        out.append((args.kwarg.arg, -1, "**", False, True, args.kwarg.annotation, None))
    return out


def agrees(info, func):
    params = [a for a in info.arg_info_list if a.name is not None]
    want = expected_params(func.args)
    if len(params) != len(want):
        return False
    for arg, (name, pos_index, prefix, pos_only, kw_only, hint, default) in zip(params, want):
        if (arg.name, arg.pos_index, arg.prefix, arg.pos_only, arg.kw_only) != (
                name, pos_index, prefix, pos_only, kw_only):
            return False
        if not same_expr(arg.type_hint, hint) or not same_expr(arg.value, default):
            return False
    return same_expr(info.return_hint, func.returns)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else sysconfig.get_paths()["stdlib"]
    found = list(signatures(root))
    records = [b":df|0|" + sig for sig, _ in found]
    texts = ["def f" + sig.decode("utf-8") + ": pass" for sig, _ in found]
    ours_s, infos = timed(ours, records)
    base_s, trees = timed(baseline, texts)
    differ = [(sig, info) for (sig, _), info, tree in zip(found, infos, trees) if not agrees(info, tree.body[0])]
    for sig, info in differ[:5]:
        print("  differs:", sig, [vars_of(a) for a in info.arg_info_list], info.return_hint)
    print("namefacts_defsig (%d signatures, %d agree with the tree): ours %.3f s, baseline %.3f s, ratio %.3f"
          % (len(found), len(found) - len(differ), ours_s, base_s, ours_s / base_s))


def vars_of(arg):
    return (arg.name, arg.pos_index, arg.prefix, arg.type_hint, arg.value, arg.pos_only, arg.kw_only)


if __name__ == "__main__":
    main()
