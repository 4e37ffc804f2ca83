"""Sequence and comprehension nodes: the elements of expression lists and
2.7 list displays, and the parts of comprehension for-clauses."""
import pytest

from conftest import leaf, make_factory, rule
from lines import line, text_of  # noqa: F401 (fixture)
from vorntest import accessprobe
from zorezive import treeprobe as tp


def expression_list(line, source):
    """The expression list of a statement "x = <source>"."""
    node = line("x = " + source).fChildren[2]
    assert type(node) is tp.CTestListStarExpr
    return node


@pytest.mark.parametrize("source, count, elements", [
    ("a, b", 2, ["a", "b"]), ("a, b,", 2, ["a", "b"]), ("a,", 1, ["a"]), ("*a, b", 2, ["* a", "b"])])
def test_expression_lists(line, source, count, elements):
    node = expression_list(line, source)
    assert node.IsTuple() is True and node.IsGenExpr() is False and accessprobe.call(node, "IsTuple") is True
    assert node.GetSubExprCount() == count == accessprobe.call(node, "GetSubExprCount")
    assert [text_of(node.GetSubExpr(i)) for i in range(count)] == elements
    with pytest.raises(ValueError, match="^Not enough expressions in list$"):
        node.GetSubExpr(count)


def test_a_starred_element_is_a_star_expression(line):
    assert type(expression_list(line, "*a, b").GetSubExpr(0)) is tp.CStarExpression


def test_a_negative_index_reads_from_the_end(line):
    node = expression_list(line, "a, b")
    with pytest.raises(ValueError, match=r"^Elenment -2 of .*CTestListStarExpr.* needs to be a CExpression; "
                                         r"fChildren = \[.*\]$"):
        node.GetSubExpr(-1)
    with pytest.raises(IndexError):
        node.GetSubExpr(-2)  # before the start


@pytest.mark.parametrize("source", ["(x for x in y)", "[x for x in y]"])
def test_comprehension_content(line, source):
    content = line(source).fChildren[1]
    assert type(content) is tp.CTestListStarExpr
    assert content.IsGenExpr() is True and content.IsTuple() is False
    assert content.GetSubExprCount() == 0 and content.GetSubExpr(0) is None


def test_2_7_list_display_content(line):
    content = line("[a, b]", py27=True).fChildren[1]
    assert type(content) is tp.CListmakerNode
    assert content.GetSubExprCount() == 2 == accessprobe.call(content, "ListmakerGetSubExprCount")
    assert [text_of(content.GetSubExpr(i)) for i in range(3)] == ["a", "b", None]
    comprehension = line("[x for x in y]", py27=True).fChildren[1]
    assert type(comprehension) is tp.CListmakerNode
    assert comprehension.GetSubExprCount() == 0 and comprehension.GetSubExpr(0) is None


def test_a_short_list_display_content_counts_nothing(factory, monkeypatch):
    reported = []
    monkeypatch.setattr("sys.unraisablehook", reported.append)
    content = tp.CListmakerNode()
    assert accessprobe.call(content, "ListmakerGetSubExprCount") == 0 and content.GetSubExprCount() == 0
    assert reported and "CListmakerNode.GetSubExprCount" in str(reported[0].err_msg) + str(reported[0].object)
    with pytest.raises(TypeError, match="not subscriptable"):
        content.GetSubExpr(0)


def clause(line, source):
    """The first for-clause of a list comprehension."""
    node = line(source).fChildren[1].fChildren[1]
    assert type(node) is tp.CCompForNode
    return node


# source: IsAsync, target, iterated expression, continuation
CLAUSES = [
    ("[x for x in y]", False, "x", "y", None),
    ("[x for x in y if c]", False, "x", "y", "if c"),
    ("[x for x in y for z in x]", False, "x", "y", "for z in x"),
    ("[x for a, b in y]", False, "a , b", "y", None),
    ("[x async for x in y]", True, "x", "y", None),
    ("[x async for x in y if c]", True, "x", "y", "if c"),
]


@pytest.mark.parametrize("source, is_async, target, iterated, continuation", CLAUSES)
def test_for_clauses(line, source, is_async, target, iterated, continuation):
    node = clause(line, source)
    assert node.IsAsync() is is_async
    assert text_of(node.GetTargetNode()) == target and text_of(node.GetInNode()) == iterated
    assert text_of(node.GetCompIterNode()) == continuation
    assert text_of(accessprobe.call(node, "GetCompIterNode")) == continuation


def test_the_flat_async_layout(factory):
    # "async" followed directly by the clause's own children.
    kinds = make_factory(rule_class=tp.CCompForNode)
    texts = ["async", "for", "x", "in", "y"]
    node = rule(kinds, [leaf(factory, text) for text in texts])
    assert node.IsAsync() and node.GetTargetNode().fText == "x" and node.GetInNode().fText == "y"
    assert node.GetCompIterNode() is None
    longer = rule(kinds, [leaf(factory, text) for text in texts + ["z"]])
    assert longer.GetCompIterNode().fText == "z"
