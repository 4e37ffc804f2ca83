"""What global, nonlocal, return, yield and except lines record."""
import pytest

from walking import walk, walkers  # noqa: F401 (fixtures)
from zorezive import treeprobe as tp
from zorezive.utils import GetLogicalsFromText


def as_bytes(pairs):
    return [(name.encode(), info.encode()) for name, info in pairs]


FLOW_LINES = [
    ("global a, b", [("a", ":G"), ("b", ":G")]),
    ("nonlocal x", [("x", ":o")]),
    ("return", []),
    ("return x", [("return", "x"), ("x", ":g")]),
    ("return f(a)", [("f", ":C(a)"), ("return", "f(a)"), ("f", ":g"), ("a", ":g")]),
    ("return a, 1", [("return", ":ttuple|0|: (a,1)"), ("a", ":g")]),
    ("return x if c else y", [("x", ":g"), ("c", ":g"), ("y", ":g")]),
    ("yield", []),
    ("yield x", [("yield", "x"), ("x", ":g")]),
    ("yield x if c else y", [("yield", ""), ("x", ":g"), ("c", ":g"), ("y", ":g")]),
    ("yield from g()", [("yield", "from g()"), ("g", ":g")]),
    ("yield from (x if c else y)", [("yield", "from "), ("x", ":g"), ("c", ":g"), ("y", ":g")]),
    ("x = yield", [("x", ":n")]),
    ("x = yield 1", [("x", ":n"), ("yield", ":tint|0|: 1")]),
]


@pytest.mark.parametrize("source, expected", FLOW_LINES)
def test_declaration_return_and_yield_lines(walk, source, expected):
    assert walk(source).equivs == as_bytes(expected)


EXCEPT_LINES = [
    ("except:", []),
    ("except ValueError:", [("ValueError", ":g")]),
    ("except ValueError as e:", [("e", ":n"), ("e", "ValueError:"), ("ValueError", ":g")]),
    ("except socket.error as e:", [("e", ":n"), ("e", "socket.error:"), ("socket", ":g"), ("socket.error", ":g")]),
    ("except (KeyError, IndexError) as e:", [("e", ":n"), ("e", "KeyError:"), ("e", "IndexError:"),
                                             ("KeyError", ":g"), ("IndexError", ":g")]),
    ("except (KeyError, get_error()) as e:", [("e", ":n"), ("e", "KeyError:"), ("KeyError", ":g"),
                                              ("get_error", ":g")]),
    ("except (OSError) as e:", [("e", ":n"), ("e", "OSError:"), ("OSError", ":g")]),
    ("except errors[0] as e:", [("e", ":n"), ("errors", ":g")]),
]


@pytest.mark.parametrize("source, expected", EXCEPT_LINES)
def test_except_lines(walk, source, expected):
    assert walk(source).equivs == as_bytes(expected)


@pytest.mark.parametrize("source, expected", [
    ("except E, e:", [("e", ":n"), ("e", "E:"), ("E", ":g")]),
    ("except E as e:", [("e", ":n"), ("e", "E:"), ("E", ":g")]),
    ("except (A, B), e:", [("e", ":n"), ("e", "A:"), ("e", "B:"), ("A", ":g"), ("B", ":g")]),
    # Python 2 binds any target: these are valid there and are no syntax error
    ("except E, self.err:", [("self.err", ":n"), ("self.err", "E:"), ("E", ":g")]),
    ("except E, (code, msg):", [("code", ":n"), ("msg", ":n"), ("E", ":g")]),
])
def test_python2_except_lines(walk, source, expected):
    assert walk(source, py27=True).equivs == as_bytes(expected)


def test_python3_code_may_bind_only_a_plain_name_in_an_except_clause(py27_parser):
    # The 3.x grammar admits no other target, so a Python 2 tree stands in.
    logical, = GetLogicalsFromText("except f(x), self.err:\n")
    tree = py27_parser.ParseToNode(logical, False)
    try:
        with pytest.raises(SyntaxError) as raised:
            tp.CNodeWalker((3, 9, 0)).Walk(tree, logical)
    finally:
        tp.FinishedWithNode(tree)
    assert raised.value.msg == "Name in except clause must be a simple name"
    assert (raised.value.lineno, raised.value.offset) == (1, 14)  # at self
    # what visiting the exception type appended stays
    assert logical.fTypeEquivs == [(b"f", b":C(x)")]
