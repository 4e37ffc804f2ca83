"""Whole files of the standard library parsed as the analysis parses them:
the file's logical lines (GetLogicalsFromText), then treeprobe's
CPGenParserImpl.ParseToNode of every line with code, each tree handed back
with FinishedWithNode; against ast.parse of the same file text.

    /usr/bin/python3 -O bench/treeprobe_file_parse.py [source-folder]
    /usr/bin/python3 -O bench/treeprobe_file_parse.py --only NAME [source-folder]
    /usr/bin/python3 -O bench/treeprobe_file_parse.py --linearity [source-folder]

Prints, each in one run against its peer:
  - the whole-file parse against ast.parse (best of three rounds, in turn);
  - the logical-line stage alone against CStatementReader reading the same
    files (the statement reader makes a statement list of the same tokens);
  - the logical-line stage on sixteen copies of one text of the first files
    joined, as sixteen texts one by one against one text of all sixteen
    ("linearity at 16x": 1.00 is linear; the lines of both are kept), each
    in a fresh interpreter with the collector off, nine rounds in turn, the
    best of each (--linearity prints this alone).
--only runs one of "ours", "ast", "lines", "reader" or "none" once over the
library, for an instruction count under callgrind (subtract "none", which
only reads the sources).
"""
import ast
import gc
import io
import subprocess
import sys
import tempfile

import _paths  # noqa: F401  (puts the build on sys.path)
from _bench import best_in_turn, library_root, report, source_paths, timed

from vorn_commands import has_code  # noqa: E402
from zorezive import sprout  # noqa: E402
from zorezive import treeprobe as tp  # noqa: E402
from zorezive.clausewalk import CStatementReader  # noqa: E402
from zorezive.utils import GetLogicalsFromText  # noqa: E402

# The text joined for the linearity figure: about this many bytes, times 16.
kLinearityBytes = 600_000


def sources(root):
    """The text of each file that decodes as UTF-8."""
    texts = []
    for path in source_paths(root):
        try:
            with open(path, encoding="utf-8-sig") as f:
                texts.append(f.read())
        except (UnicodeDecodeError, SyntaxError):
            continue
    return texts


def ours(parser, texts):
    """Lines the parser refused."""
    refused = 0
    for text in texts:
        for line in GetLogicalsFromText(text):
            if not has_code(line):
                continue
            try:
                tree = parser.ParseToNode(line, False)
            except sprout.ParseError:
                refused += 1
                continue
            if tree is not None:
                tp.FinishedWithNode(tree)
    return refused


def with_ast(texts):
    """Files ast.parse refused."""
    refused = 0
    for text in texts:
        try:
            ast.parse(text)
        except SyntaxError:
            refused += 1
    return refused


def lines_only(texts):
    return sum(len(GetLogicalsFromText(text)) for text in texts)


def reader(datas):
    return sum(len(CStatementReader(io.BytesIO(data).readline).ReadStatementList(0)) for data in datas)


# Run in a fresh interpreter for each measurement: the memory a run takes
# is then new to the process at both sizes, as the allocator's reuse of what
# an earlier run freed would otherwise favour whichever size fits in it. Both
# sides parse the same bytes into the same lines and keep them: sixteen
# texts one by one, or their sixteen copies as one text. A single short text
# against sixteen copies (tens of milliseconds against about a second, most
# of either the first touch of fresh memory, which costs far more on some
# machines than the parse) swung from 0.8 to 1.35 between runs on a quiet
# machine. The time is the process's own (processor time, the system's
# share with it): the other work of a shared machine is then not counted.
_kChild = """
import gc, sys, time
sys.path[:0] = %r
from zorezive.utils import GetLogicalsFromText
with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
copies = int(sys.argv[2])
# Each its own str, as the joined text is one: none shares another's UTF-8 form.
texts = [text * copies] if sys.argv[3] == "joined" else [text.encode().decode() for _ in range(copies)]
gc.disable()
start = time.process_time()
kept = [GetLogicalsFromText(t) for t in texts]
print(time.process_time() - start)
"""


def linearity(texts, copies=16, rounds=9):
    joined, size = [], 0
    for text in texts:
        joined.append(text if text.endswith("\n") else text + "\n")
        size += len(joined[-1])
        if size >= kLinearityBytes:
            break
    once_text = "".join(joined)
    child = _kChild % (sys.path[:3],)
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", suffix=".py") as f:
        f.write(once_text)
        f.flush()

        def seconds(form):
            run = subprocess.run([sys.executable, "-O", "-c", child, f.name, str(copies), form],
                                 capture_output=True, text=True, check=True)
            return float(run.stdout)

        pairs = [(seconds("apart"), seconds("joined")) for _ in range(rounds)]  # in turn
    # The best of each side, as the other figures: this machine has slow
    # spells of a second or so that land on either side of a round, so a
    # round's own ratio swings by a third either way.
    once, many = min(pair[0] for pair in pairs), min(pair[1] for pair in pairs)
    return len(once_text.encode("utf-8")), once, many, many / once


def report_linearity(texts):
    size, once, many, ratio = linearity(texts)
    print("treeprobe_file_parse: logical lines of %.1f MB, 16 texts one by one %.3f s, as one text %.3f s,"
          " linearity at 16x %.2f" % (size / 1e6, once, many, ratio))


def main(argv):
    only = None
    if len(argv) > 2 and argv[1] == "--only":
        only = argv[2]
        argv = argv[:1] + argv[3:]
    linear_only = len(argv) > 1 and argv[1] == "--linearity"
    if linear_only:
        argv = argv[:1] + argv[2:]
    texts = sources(library_root(argv))
    if linear_only:
        report_linearity(texts)
        return
    datas = [text.encode("utf-8") for text in texts]
    parser = tp.CPGenParserImpl((3, 8, 0))
    runs = {"ours": (ours, parser, texts), "ast": (with_ast, texts), "lines": (lines_only, texts),
            "reader": (reader, datas), "none": (len, texts)}
    if only:
        fn, *args = runs[only]
        fn(*args)
        return
    gc.collect()
    gc.freeze()
    best, results = best_in_turn([("ours",) + runs["ours"], ("ast",) + runs["ast"]])
    report("treeprobe_file_parse: logical lines + ParseToNode vs ast.parse", best["ours"], best["ast"],
           note=" (%d files, refused: ours %d lines, ast %d files)" % (len(texts), results["ours"], results["ast"]))
    best, _ = best_in_turn([("lines",) + runs["lines"], ("reader",) + runs["reader"]])
    report("treeprobe_file_parse: logical lines vs CStatementReader", best["lines"], best["reader"])
    report_linearity(texts)


if __name__ == "__main__":
    main(sys.argv)
