"""Walks every logical line of the Python sources and stubs under some
folders with a type-hint walker and prints the outcome as JSON (its last line): files,
lines walked, hint pairs recorded, the comment hints rejected with a
SyntaxError and every other failure of a walk (file, line, text, error).
Lines the 3.8 grammar does not parse are counted and left out: their hints
never reach the walker. Run as a child process by test_hints_corpus.py;
arguments: the folders."""
import collections
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.environ.get("VORN_SOURCE_DIR", os.path.join(HERE, "..", "..", "..", "..")),
                                "host", "native", "sprout", "tests"))

from stdlib_lines import IsCode, ReadSource  # noqa: E402
from zorezive import sprout  # noqa: E402
from zorezive import stanza  # noqa: E402
from zorezive import treeprobe as tp  # noqa: E402
from zorezive.utils import GetLogicalsFromText  # noqa: E402


def SourceFiles(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ("site-packages", "__pycache__"))
        for name in sorted(files):
            if name.endswith((".py", ".pyi")):
                yield os.path.join(folder, name)


def main(roots):
    parser = tp.CPGenParserImpl((3, 8, 0))
    node_walker = tp.CNodeWalker((3, 8, 0))
    walker = tp.CTypeHintWalker((3, 8, 0), tp.kPy3DefaultGrammar, node_walker)
    result = {"files": 0, "lines": 0, "unparsed": 0, "pairs": collections.Counter(), "syntax_errors": [],
              "failures": []}
    for root in roots:
        for path in SourceFiles(root):
            text = ReadSource(path)
            if text is None:
                continue
            result["files"] += 1
            after_def = False
            for line in GetLogicalsFromText(text):
                first_in_def, after_def = after_def, line.fType == stanza.kFunctionDef
                if line.fType == stanza.kComment:
                    tree = None
                elif not IsCode(line.fToks):
                    continue
                else:
                    try:
                        tree = parser.ParseToNode(line, False)
                    except sprout.ParseError:
                        result["unparsed"] += 1
                        continue
                result["lines"] += 1
                where = [path, line.fFirstLine, line.fLineText]
                try:
                    walker.Walk(tree, line, first_in_def)
                except SyntaxError as error:
                    result["syntax_errors"].append(where + [repr(error), error.offset])
                except Exception as error:  # noqa: BLE001 (every other failure is what the test looks for)
                    result["failures"].append(where + [repr(error)])
                finally:
                    if tree is not None:
                        tp.FinishedWithNode(tree)
                for name, info in (line.fTypeEquivs or []) + (line.fArgTypeEquivs or []):
                    if info.startswith(b":y"):
                        result["pairs"]["comment" if line.fType == stanza.kComment else "line"] += 1
    # The last line: a node walk's own report may have printed before it.
    print()
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1:])
