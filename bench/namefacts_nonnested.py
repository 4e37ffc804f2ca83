"""namefacts' NonNestedSplit and NonNestedFind against a pure-Python scan
with the same rules, over the argument list of every call in the standard
library: each list is split at "," inside its parentheses (stripped), and
searched for its first top-level "," and for the ")" that closes it.

Run by hand from the repository root:
  /usr/bin/python3 -O bench/namefacts_nonnested.py [folder]
The ratio is our time over the baseline's (best of five runs each).
"""
import ast
import sys

import _paths  # noqa: F401  (puts the build on sys.path)
from _bench import best_of, decoded_sources, library_root, line_starts, report
from zorezive import namefacts as nf

OPEN, CLOSE, QUOTES = "([{", ")]}", "'\""


# ---- the baseline: the same rules in Python ----

def prior_slashes(text, i):
    n = 0
    while i - n > 0 and text[i - n - 1] == "\\":
        n += 1
    return n


def split_string_end(text, i):
    """End of the literal opening at i for the str splitter: a line feed ends
    a one-quote literal, an unterminated one runs to the end."""
    q, n = text[i], len(text)
    triple = i + 2 < n and text[i + 1] == q and text[i + 2] == q
    j = i + (3 if triple else 1)
    while j < n:
        c = text[j]
        if c == q and prior_slashes(text, j) % 2 == 0:
            if not triple:
                return j + 1
            if j + 2 < n and text[j + 1] == q and text[j + 2] == q:
                return j + 3
        elif c == "\n" and not triple and prior_slashes(text, j) % 2 == 0:
            return j + 1
        j += 1
    return n


def find_string_end(text, i, end):
    """End of the literal opening at i for the finders, within [i, end):
    newlines do not end it; an unterminated one-quote literal stops before a
    newline that ends the range."""
    q = text[i]
    triple = i + 2 < end and text[i + 1] == q and text[i + 2] == q
    j = i + (3 if triple else 1)
    while j < end:
        if text[j] == q and prior_slashes(text, j) % 2 == 0:
            if not triple:
                return j + 1
            if j + 2 < end and text[j + 1] == q and text[j + 2] == q:
                return j + 3
        j += 1
    if not triple and end > i + 1 and text[end - 1] in "\r\n":
        nl = end - 2 if text[end - 2:end] == "\r\n" else end - 1
        if nl > i and prior_slashes(text, nl) % 2 == 0:
            return nl
    return end


def py_split(text, sep, start, end, strip):
    start, end, _ = slice(start, end).indices(len(text))
    if not text:
        return [""]
    pieces, piece_start, depth, i = [], start, 0, start
    while i < end:
        c = text[i]
        if c in QUOTES:
            i = max(i + 1, split_string_end(text, i))
            continue
        if c in OPEN:
            depth += 1
        elif c in CLOSE:
            depth -= 1
        elif depth == 0 and c == sep:
            piece = text[piece_start:i]
            pieces.append(piece.strip() if strip else piece)
            piece_start = i + 1
        i += 1
    if piece_start < end and depth == 0:
        piece = text[piece_start:end]
        pieces.append(piece.strip() if strip else piece)
    return pieces


def py_find(text, s, start=0):
    end, depth, i = len(text), 0, start
    while i < end:
        c = text[i]
        if depth == 0 and c == s:
            return i
        if c in QUOTES:
            i = max(find_string_end(text, i, end), i + 1)
            continue
        if c in OPEN:
            depth += 1
        elif c in CLOSE:
            depth -= 1
        i += 1
    return -1


# ---- the input ----

def argument_lists(root):
    """The "(...)" text of every call, as str."""
    for text in decoded_sources(root):
        text = text.lstrip("\ufeff")
        try:
            tree = ast.parse(text)
        except (SyntaxError, ValueError):
            continue
        data = text.encode("utf-8")
        starts = line_starts(data)
        for node in ast.walk(tree):
            if isinstance(node, ast.Call):
                begin = starts[node.func.end_lineno - 1] + node.func.end_col_offset
                tail = data[begin:starts[node.end_lineno - 1] + node.end_col_offset].decode("utf-8")
                yield tail[tail.find("("):]


def run(arglists, split, find):
    out = []
    for text in arglists:
        out.append((split(text, ",", 1, -1, True), find(text, ",", 1), find(text, ")", 1)))
    return out


def main():
    arglists = list(argument_lists(library_root(sys.argv)))
    # The collector is off while timing, as timeit has it: both sides build the same lists.
    ours_s, ours = best_of(run, arglists, nf.NonNestedSplit, nf.NonNestedFind, rounds=5, collector=False)
    base_s, base = best_of(run, arglists, py_split, py_find, rounds=5, collector=False)
    differ = [(t, a, b) for t, a, b in zip(arglists, ours, base) if a != b]
    assert not differ, differ[:3]
    report("namefacts_nonnested (%d argument lists)" % len(arglists), ours_s, base_s)


if __name__ == "__main__":
    main()
