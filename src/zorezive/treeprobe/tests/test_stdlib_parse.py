"""Every logical line of the Python 3.8 standard library parses through the
driver with the 3.8 grammar; the 2.7 grammar parses a Python 2 file. A 3.8
line may fail only where its source is no valid 3.8 code or where our
tokenizer reads it otherwise than Python's own; the test lists those."""
import json
import os
import subprocess
import sys

import pytest

from conftest import nodes_of
from zorezive import treeprobe as tp
from zorezive.utils import GetLogicalsFromText

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.environ.get("VORN_SOURCE_DIR", os.path.join(HERE, "..", "..", "..", "..")),
                                "host", "native", "sprout", "tests"))

import test_stdlib_lines as sprout_stdlib  # noqa: E402  (the sprout test's classification of failures)


def test_every_logical_line_of_the_standard_library_parses():
    python38, stdlib = sprout_stdlib.pyenv_python38()
    if not os.path.isdir(stdlib) or not os.path.isfile(python38):
        pytest.skip("no Python 3.8 standard library at %s" % stdlib)
    child = subprocess.run([sys.executable, "-O", os.path.join(HERE, "stdlib_parse.py"), stdlib],
                           capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr
    result = json.loads(child.stdout)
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
