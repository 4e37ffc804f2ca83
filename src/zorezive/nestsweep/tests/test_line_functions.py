"""The questions about one logical line, the lines above a definition, and
a scope name."""
import pytest

from zorezive import nestsweep as ns
from zorezive.stanza import CStanza


def line(toks, first=1, count=1):
    return CStanza(indent=0, start_line=first, line_count=count, toks=list(toks),
                   positions=[(0, i) for i in range(len(toks))], spaces_in_indent=0, tabs_in_indent=0,
                   incomplete=False, line_text=" ".join(toks))


DECO = line(["@", "staticmethod"])
COMMENT = line(["# note"])
EMPTY = line([])
DEF = line(["def", "f", "(", ")", ":", "pass"])
ASSIGN = line(["x", "=", "1"])


@pytest.mark.parametrize("lines, scope_i, expected", [
    # Comments and lines without tokens between decorators end nothing.
    ([DECO, COMMENT, EMPTY, line(["@", "cache"]), DEF], 4, [0, 3]),
    ([ASSIGN, DECO, DEF], 2, [1]),
    ([ASSIGN, DEF], 1, []),
    ([DECO, ASSIGN, COMMENT, DEF], 3, []),
    ([DECO, DEF], 0, []),
    ([DECO, DEF], -3, []),
])
def test_find_decorator_logicals(lines, scope_i, expected):
    found = ns.FindDecoratorLogicals(scope_i, lines)
    assert found == [lines[i] for i in expected]
    assert found is not lines


def test_find_decorator_logicals_bad_input():
    assert ns.FindDecoratorLogicals(0, None) == [] and ns.FindDecoratorLogicals(-1, None) == []
    with pytest.raises(TypeError, match="'NoneType' object is not subscriptable"):
        ns.FindDecoratorLogicals(1, None)
    with pytest.raises(IndexError):
        ns.FindDecoratorLogicals(5, [DEF])
    with pytest.raises(AttributeError):
        ns.FindDecoratorLogicals(1, [object(), DEF])
    with pytest.raises(TypeError, match="logical_list"):
        ns.FindDecoratorLogicals(1, (DECO, DEF))
    with pytest.raises(TypeError):
        ns.FindDecoratorLogicals(1)


@pytest.mark.parametrize("toks, expected", [
    (["async", "def", "f", "(", ")", ":"], True),
    (["def", "f", "(", ")", ":"], False),
    (["class", "async", ":"], False),
])
def test_is_async_def(toks, expected):
    assert ns.IsAsyncDef(line(toks)) is expected


def test_is_async_def_of_odd_lines():
    assert ns.IsAsyncDef(None) is False

    class Odd:
        fType = DEF.fType
        fTokenCount = 2

        def GetTokenString(self, i):
            return ["f", "g"][i]

    assert ns.IsAsyncDef(Odd()) is False  # neither word
    Odd.GetTokenString = lambda self, i: ["x", "async"][i]
    assert ns.IsAsyncDef(Odd()) is True  # read by attribute from any object


def test_logical_contains_lineno_is_half_open():
    logical = line(["x", "=", "(", "1", ")"], first=10, count=3)
    assert [n for n in range(8, 15) if ns.LogicalContainsLineno(logical, n)] == [10, 11, 12]
    with pytest.raises(AttributeError, match="fFirstLine"):
        ns.LogicalContainsLineno(None, 1)
    with pytest.raises(TypeError, match="logical"):
        ns.LogicalContainsLineno("x = 1", 1)


def test_is_scope_def():
    assert ns.IsScopeDef(DEF) is True and ns.IsScopeDef(line(["class", "A", ":", "pass"])) is True
    assert ns.IsScopeDef(ASSIGN) is False and ns.IsScopeDef(COMMENT) is False
    with pytest.raises(AttributeError):
        ns.IsScopeDef(None)


@pytest.mark.parametrize("name, parent", [
    ("", None),
    ("f|0|", ""),
    ("A|0|.B|0|.f|0|", "A|0|.B|0|"),
    ("A[b.c]", "A[b"),  # a plain text split: the dot in brackets splits too
])
def test_parent_scope(name, parent):
    assert ns.ParentScope(name) == parent


def test_parent_scope_of_no_text():
    with pytest.raises(AttributeError):
        ns.ParentScope(5)
