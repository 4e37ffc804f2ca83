"""Tokenizes every .py file of the standard library line by line with
_quickpath's Tokenize and CBytesTokenizer, and the same sources with
tokenize.generate_tokens, in one run. Each figure is the best of three
rounds taken in turn, so that a busy machine disturbs the ratio less.

Run by hand from the repository root after a build:
    /usr/bin/python3 -O bench/quickpath_tokenize.py [folder]
"""
import io
import sys
import tokenize

import _paths  # noqa: F401
from _bench import best_in_turn, library_root, read_sources, report
from zorezive import _quickpath


def run_tokenize(lines):
    count = 0
    for line in lines:
        count += len(_quickpath.Tokenize(line))
    return count


def run_cursor(lines):
    count = 0
    cursor = _quickpath.CBytesTokenizer(None)
    for line in lines:
        cursor.InitWith(line)
        while not cursor.fDone:
            count += 1
            cursor.Next()
    return count


def run_baseline(texts):
    count = 0
    for text in texts:
        try:
            for _ in tokenize.generate_tokens(io.StringIO(text).readline):
                count += 1
        except (tokenize.TokenError, SyntaxError):
            pass  # a few test data files are not valid Python
    return count


def main(argv):
    sources = read_sources(library_root(argv))
    lines = [line for source in sources for line in source.splitlines(keepends=True)]
    texts = [source.decode("utf-8", "replace") for source in sources]
    best, counts = best_in_turn([("baseline", run_baseline, texts), ("Tokenize", run_tokenize, lines),
                                 ("CBytesTokenizer", run_cursor, lines)])
    baseline = best["baseline"]
    print("%d files, %d lines; tokens: baseline %d" % (len(sources), len(lines), counts["baseline"]))
    for name in ("Tokenize", "CBytesTokenizer"):
        report("quickpath_tokenize." + name, best[name], baseline, note=" (%d tokens)" % counts[name])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
