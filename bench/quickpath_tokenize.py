"""Tokenizes every .py file of the standard library line by line with
_quickpath's Tokenize and CBytesTokenizer, and the same sources with
tokenize.generate_tokens, in one run. Each figure is the best of three
rounds taken in turn, so that a busy machine disturbs the ratio less.

Run by hand from the repository root after a build:
    PYTHONPATH=build/python:host/python /usr/bin/python3 -O bench/quickpath_tokenize.py [folder]
"""
import io
import os
import sys
import sysconfig
import time
import tokenize

from zorezive import _quickpath


def read_sources(root):
    sources = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ("site-packages", "dist-packages", "__pycache__"))
        for name in sorted(files):
            if name.endswith(".py"):
                with open(os.path.join(folder, name), "rb") as f:
                    sources.append(f.read())
    return sources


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


def best_times(runs, rounds=3):
    """The best time and the token count of each (name, fn, arg) in runs.
    The rounds take turns, so that a change in the machine's load between
    one measurement and the next touches every figure alike."""
    best, counts = {}, {}
    for _ in range(rounds):
        for name, fn, arg in runs:
            start = time.perf_counter()
            counts[name] = fn(arg)
            elapsed = time.perf_counter() - start
            best[name] = min(best.get(name, elapsed), elapsed)
    return best, counts


def main(argv):
    root = argv[1] if len(argv) > 1 else sysconfig.get_paths()["stdlib"]
    sources = read_sources(root)
    lines = [line for source in sources for line in source.splitlines(keepends=True)]
    texts = [source.decode("utf-8", "replace") for source in sources]
    best, counts = best_times([("baseline", run_baseline, texts), ("Tokenize", run_tokenize, lines),
                               ("CBytesTokenizer", run_cursor, lines)])
    baseline = best["baseline"]
    print("%d files, %d lines; tokens: baseline %d" % (len(sources), len(lines), counts["baseline"]))
    for name in ("Tokenize", "CBytesTokenizer"):
        print("quickpath_tokenize.%s: ours %.3f s, baseline %.3f s, ratio %.3f (%d tokens)"
              % (name, best[name], baseline, best[name] / baseline, counts[name]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
