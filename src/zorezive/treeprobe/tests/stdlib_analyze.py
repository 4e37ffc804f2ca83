"""Analyses every logical line of the Python files under a folder with
treeprobe's analyzer (3.8 grammar) and prints the outcome as JSON: files,
lines, records written, the lines that gave a SyntaxError (file, first line,
token texts, text, error), the string annotations that are no expression
(warned of on purpose), the internal failures, and what the walks printed
(their limits, or visits not built yet). Run as a child process by
test_stdlib_analyze.py; arguments: the folder."""
import collections
import io
import json
import sys

from library_lines import CodeLines, ReadableFiles
from zorezive import treeprobe as tp

_kLimitMessages = ("Maximum recurse count in _VisitNode exceeded", "Maximum number of calls to _VisitNode exceeded")


def _IsHintThatIsNoCode(error):
    """Whether the error is the analyzer's warning about a string annotation
    that is indeed no expression (Python itself accepts any string there)."""
    if not isinstance(error, SyntaxError) or error.msg != "invalid syntax in stringified type hint":
        return False
    try:
        compile(error.text.strip(), "<hint>", "eval")
    except SyntaxError:
        return True
    return False


def main(root):
    analyzer = tp.CPGenAnalyzerImpl((3, 8, 0))
    result = {"files": 0, "lines": 0, "records": 0, "failures": [], "internal": [], "limits": 0,
              "not_built": collections.Counter(), "hints_not_code": []}
    printed = io.StringIO()
    stdout, sys.stdout = sys.stdout, printed
    try:
        for path, text in ReadableFiles(root):
            result["files"] += 1
            for line in CodeLines(text):
                result["lines"] += 1
                error = analyzer.AnalyzeSingleLogical(line, False)
                where = [path, line.fFirstLine, list(line.fToks), line.fLineText]
                if _IsHintThatIsNoCode(error):
                    result["hints_not_code"].append(where + [repr(error)])
                elif isinstance(error, SyntaxError):
                    result["failures"].append(where + [repr(error)])
                elif error is not None:
                    result["internal"].append(where + [repr(error)])
                result["records"] += len(line.fTypeEquivs or ()) + len(line.fArgTypeEquivs or ())
                said_lines = printed.getvalue().splitlines()
                printed.seek(0)
                printed.truncate()
                for said in said_lines:
                    if any(message in said for message in _kLimitMessages):
                        result["limits"] += 1
                    elif "NotImplementedError" in said:
                        result["not_built"][said.rsplit("NotImplementedError", 1)[1].strip("()'")] += 1
                    else:
                        result["internal"].append(where + [said])
    finally:
        sys.stdout = stdout
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
