import json
import os
import subprocess
import sys
import types

import pytest

from vorntest import treeprobeprobe as probe
from zorezive import _quickpath
from zorezive import treeprobe as tp
from zorezive.utils import GetLogicalsFromText

# Token types of our numbering.
NAME, NUMBER, STRING, NEWLINE, ENDMARKER = 1, 2, 3, 4, 0
EQUAL, AWAIT, ASYNC = 22, 55, 56
RULE = 256  # the one rule of the small factories below

PY27_KEYWORDS = ["and", "as", "assert", "break", "class", "continue", "def", "del", "elif", "else", "except",
                 "exec", "finally", "for", "from", "global", "if", "import", "in", "is", "lambda", "not", "or",
                 "pass", "print", "raise", "return", "try", "while", "with", "yield"]


HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.environ.get("VORN_SOURCE_DIR", os.path.join(HERE, "..", "..", "..", "..")),
                                "host", "native", "sprout", "tests"))

import test_stdlib_lines as sprout_stdlib  # noqa: E402  (the sprout test's pyenv lookup and failure classes)


def python38_library():
    """(Python 3.8, its standard library); skips the test when pyenv has none."""
    python38, stdlib = sprout_stdlib.pyenv_python38()
    if not os.path.isdir(stdlib) or not os.path.isfile(python38):
        pytest.skip("no Python 3.8 standard library at %s" % stdlib)
    return python38, stdlib


def run_library_child(script, root, timeout):
    """The JSON result of one of this folder's child scripts run over a
    library with assertions off, as the product runs; fails on its exit."""
    child = subprocess.run([sys.executable, "-O", os.path.join(HERE, script), root],
                           capture_output=True, text=True, timeout=timeout)
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout.splitlines()[-1])


def logical(source="x"):
    """The one logical line of source."""
    line, = GetLogicalsFromText(source + "\n")
    return line


def token_names():
    return {value: name[len("kTokenId_"):] for name, value in vars(_quickpath).items()
            if name.startswith("kTokenId_") and isinstance(value, int)}


@pytest.fixture(scope="session")
def parser():
    """A driver on the 3.8 grammar for Python 3.9."""
    return tp.CPGenParserImpl((3, 9, 0))


@pytest.fixture(scope="session")
def py27_parser():
    return tp.CPGenParserImpl((2, 7, 18), tp.kPy2DefaultGrammar, PY27_KEYWORDS, False)


def make_factory(keywords=("if",), rule_class=None):
    """A factory over a grammar of one rule (number 256, "rule"): token types
    get CNode, NAME/NUMBER/STRING their literal classes, the rule rule_class.
    keywords: texts, or the keyword dict itself."""
    classes = [tp.CNode] * (RULE + 1)
    classes[NAME], classes[NUMBER], classes[STRING] = tp.CNameLiteral, tp.CNumberLiteral, tp.CStringLiteral
    classes[RULE] = rule_class or tp.CNode
    grammar = types.SimpleNamespace(number2symbol={RULE: "rule"})
    if not isinstance(keywords, dict):  # a dict is taken as it is: the caller may change it later
        keywords = dict.fromkeys(keywords) if keywords else None
    return tp.CNodeFactory(grammar, classes, keywords, token_names(),
                           {"+": 14, "=": EQUAL})


@pytest.fixture
def factory():
    return make_factory()


def leaf(factory, text, context=0, type=NAME):
    return probe.convert(factory, type, text, context, None)


def rule(factory, children, rule_type=RULE):
    return probe.convert(factory, rule_type, None, 0, children)


def nodes_of(tree):
    """Every node of a tree, parents before children."""
    found = [tree]
    for child in tree.fChildren or []:
        found += nodes_of(child)
    return found
