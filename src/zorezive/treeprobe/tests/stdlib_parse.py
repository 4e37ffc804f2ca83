"""Parses every logical line of the Python files under a folder through
treeprobe's parser driver and prints the outcome as JSON: files, lines,
node classes of the roots, and every line that failed (file, first line,
token texts, text, error). Run as a child process by test_stdlib_parse.py;
arguments: the folder."""
import collections
import json
import sys

from library_lines import CodeLines, ReadableFiles
from zorezive import sprout
from zorezive import treeprobe as tp


def main(root):
    parser = tp.CPGenParserImpl((3, 8, 0))
    result = {"files": 0, "lines": 0, "roots": collections.Counter(), "failures": []}
    for path, text in ReadableFiles(root):
        result["files"] += 1
        for line in CodeLines(text):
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
