"""Parses every logical line of the Python files under a folder through
treeprobe's parser driver and prints the outcome as JSON: files, lines,
node classes of the roots, and every line that failed (file, first line,
token texts, text, error). Run as a child process by test_stdlib_parse.py;
arguments: the folder."""
import collections
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.environ.get("VORN_SOURCE_DIR", os.path.join(HERE, "..", "..", "..", "..")),
                                "host", "native", "sprout", "tests"))

from stdlib_lines import IsCode, ReadSource, SourceFiles  # noqa: E402
from zorezive import sprout  # noqa: E402
from zorezive import treeprobe as tp  # noqa: E402
from zorezive.utils import GetLogicalsFromText  # noqa: E402


def main(root):
    parser = tp.CPGenParserImpl((3, 8, 0))
    result = {"files": 0, "lines": 0, "roots": collections.Counter(), "failures": []}
    for path in SourceFiles(root):
        text = ReadSource(path)
        if text is None:
            continue
        result["files"] += 1
        for line in GetLogicalsFromText(text):
            if not IsCode(line.fToks):
                continue
            result["lines"] += 1
            try:
                tree = parser.ParseToNode(line, False)
            except sprout.ParseError as error:
                result["failures"].append([path, line.fFirstLine, list(line.fToks), line.fLineText, str(error)])
                continue
            result["roots"][type(tree).__name__] += 1
            if tree is not None:
                tp.FinishedWithNode(tree)
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
