"""Every logical line of the Python 3.8 standard library parses through the
driver with the 3.8 grammar; the 2.7 grammar parses a Python 2 file. A 3.8
line may fail only where its source is no valid 3.8 code or where our
tokenizer reads it otherwise than Python's own; the test lists those."""
import os
import sys

import pytest

from conftest import nodes_of, python38_library, run_library_child, sprout_stdlib
from zorezive import treeprobe as tp
from zorezive.utils import GetLogicalsFromText


def test_every_logical_line_of_the_standard_library_parses():
    python38, stdlib = python38_library()
    result = run_library_child("stdlib_parse.py", stdlib, timeout=300)
    report = sprout_stdlib.explain_failures(result, python38, stdlib)
    assert result["lines"] > 100000
    assert report["unexplained"] == []
    # Every accepted line gives a tree: the driver never refuses a root.
    assert "NoneType" not in result["roots"] and result["roots"]["CExprStmt"] > 10000


PY27_FILE = r'''
import sys
print "total:", `count`, 0777L
print >>sys.stderr, "warning", x,
print
exec code in globals(), local_names
exec "x = 1"
def pair(a, (b, c), *rest, **kw): return `a`, b
squares = [n * n for n in 1, 2, 3 if n]
f = lambda (x, y): x <> y
try: raise ValueError, "bad", tb
except (IOError, OSError), err:
else:
finally:
@memoize(1)
class Old: pass
if x: print x
elif y: print `y`
x = data[1:2, ...]
'''


def test_the_python2_grammar_parses_print_backquotes_and_exec(py27_parser):
    lines = [line for line in GetLogicalsFromText(PY27_FILE) if line.fToks]
    states = set()
    for line in lines:
        tree = py27_parser.ParseToNode(line, False)
        states |= {node.GetStateName() for node in nodes_of(tree)}
        tp.FinishedWithNode(tree)
    assert len(lines) == 18
    assert {"print_stmt", "exec_stmt", "fplist", "listmaker", "list_for", "except_clause", "decorator",
            "if_stmt"} <= states
    tree = py27_parser.ParseTokenListToNode(["x", "=", "`", "y", "`"], False)
    assert type(tree.fChildren[2]) is tp.CAtom and tree.fChildren[2].GetChildText(0) == "`"


STDLIB_311 = "/usr/lib/python3.11"


def _match_and_case_lines(path, source):
    """The first rows (1-based) of the match statements and case clauses
    Python finds in a file."""
    import ast
    tree = ast.parse(source, path)
    matches = [node for node in ast.walk(tree) if isinstance(node, ast.Match)]
    return {node.lineno for node in matches}, {case.pattern.lineno for node in matches for case in node.cases}


def test_every_match_statement_of_the_3_11_library_parses(parser):
    if not os.path.isdir(STDLIB_311):
        pytest.skip("no Python 3.11 standard library at %s" % STDLIB_311)
    if sys.version_info < (3, 10):
        pytest.skip("this interpreter's ast cannot read match statements")
    import re
    opens = re.compile(r"^[ \t]*(match|case)\b", re.M)
    found = {tp.CMatchStmt: 0, tp.CCaseStmt: 0}
    for folder, _, files in os.walk(STDLIB_311):
        for name in files:
            path = os.path.join(folder, name)
            if not name.endswith(".py") or "lib2to3/tests/data" in path or "test/" in path:
                continue
            with open(path, "rb") as f:
                source = f.read().decode("utf-8", "replace")
            if not opens.search(source):
                continue
            match_rows, case_rows = _match_and_case_lines(path, source)
            for line in GetLogicalsFromText(source, first_lineno=1):
                real = [tok for tok in line.fToks if not tok.startswith(("#", "\\"))]
                if not real or real[0] not in ("match", "case"):
                    continue
                tree = parser.ParseToNode(line, False)
                expected = (tp.CMatchStmt if line.fFirstLine in match_rows else
                            tp.CCaseStmt if line.fFirstLine in case_rows else None)
                assert expected is None or type(tree) is expected, (path, line.fFirstLine, line.fToks)
                assert expected is not None or type(tree) not in found, (path, line.fFirstLine, line.fToks)
                if expected:
                    found[expected] += 1
                tp.FinishedWithNode(tree)
    assert found[tp.CMatchStmt] >= 3 and found[tp.CCaseStmt] >= 7
