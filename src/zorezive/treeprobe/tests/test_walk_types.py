"""Type equivalents of value expressions: typed literals, string instances,
plain and expression equivalents, element trailers and the size bound."""
import pytest

from lines import line  # noqa: F401 (fixture)
from walking import walkers  # noqa: F401 (fixture)
from zorezive import treeprobe as tp

# source, py27, trailer, equivalent
EQUIVALENTS = [
    ("42", False, None, b":tint|0|: 42"),
    ("1.5", False, None, b":tfloat|0|: 1.5"),
    ("0x1F", True, None, b":tint|0|: 0x1F"),
    ("-5", False, None, b":tint|0|: -5"),
    ("+1.5", False, None, b":tfloat|0|: +1.5"),
    ("None", False, None, b":tNone|0|: None"),
    ("True", False, None, b":tbool: True"),
    ("False", True, None, b":tbool: False"),
    ("'ab'", False, None, b":tstr|0|: 'ab'"),
    ("'a:b;c'", False, None, b":tstr|0|: 'a\\x3ab\\x3bc'"),
    ("b'x'", False, None, b":tbytes|0|: b'x'"),
    ("u'x'", False, None, b":tstr|0|: u'x'"),
    ("u'x'", True, None, b":tunicode|0|: u'x'"),
    ("'a' 'b'", False, None, b":tstr|0|:"),
    ("[1, 'x']", False, None, b":tlist|0|: [1,'x']"),
    ("[1, 'x']", True, None, b":tlist|0|: [1,'x']"),
    ("[]", False, None, b":tlist|0|: []"),
    ("[a]", False, None, b":tlist|0|:"),
    ("[x for x in y]", False, None, b":tlist|0|:"),
    ("{}", False, None, b":tdict|0|: {}"),
    ("{1, 2}", False, None, b":tset|0|: {1,2}"),
    ("{'k': 1}", False, None, b":tdict|0|: {'k': 1}"),
    ("()", False, None, b":ttuple|0|: ( )"),
    ("(a, 1)", False, None, b":ttuple|0|: (a,1)"),
    ("1, 2", False, None, b":ttuple|0|: (1,2)"),
    ("((x))", False, None, b"x"),
    ("(a + b)", False, None, b":Oa+b"),
    ("foo.bar(1)", False, None, b"foo.bar(1)"),
    ("foo.bar(1)", True, None, b"foo.bar(1)"),
    ("x[0].y", False, None, b"x[0].y"),
    ("await f(x)", False, None, b"f(x)"),
    ("~x", False, None, b":O~x"),
    ("not x", False, None, b":Onot x"),
    ("x ** 2", False, None, None),
    ("lambda: 0", False, None, None),
    ("x if c else y", False, None, None),
    ("(x for x in y)", False, None, None),
    # element trailers
    ("a + b", False, b"[]", b":O(a+b)[]"),
    ("f()", False, b"[0]", b"f()[0]"),
    ("(x)", False, b"[]", b"x[]"),
    ("x", False, b"[1][0]", b"x[1][0]"),
    ("x", False, b"", b"x"),
    ("[1, 2]", False, b"[0]", None),
    ("-5", False, b"[0]", None),
    ("'s'", False, b"[]", None),
    ("None", False, b"[]", None),
    ("1, 2", False, b"[0]", None),
    ("'a' 'b'", False, b"[0]", None),
]


@pytest.mark.parametrize("source, py27, trailer, equivalent", EQUIVALENTS)
def test_type_equivalent(line, walkers, source, py27, trailer, equivalent):
    assert walkers[py27]._TypeEquivForNode(line(source, py27), trailer) == equivalent


def test_literals_without_their_text(line):
    walker = tp.CNodeWalker((3, 9, 0))
    walker._fIncludeExprText = False
    assert [walker._TypeEquivForNode(line(source)) for source in ["42", "-5", "'s'", "None"]] == [
        b":tint|0|:", b":tint|0|:", b":tstr|0|:", b":tNone|0|: None"]
    assert walker._TypeEquivForOperatorExpression(line("n + 1")) is None


def test_operator_expressions_are_bounded_at_120_bytes(line, walkers):
    at_bound = "+".join(["a"] * 59) + "+bb"
    assert len(at_bound) == 120 and walkers[False]._TypeEquivForNode(line(at_bound)) == b":O" + at_bound.encode()
    past_bound = at_bound + "c"
    assert walkers[False]._TypeEquivForNode(line(past_bound)) is None
    # The bound applies before the trailer is added.
    assert walkers[False]._TypeEquivForNode(line(at_bound[2:]), b"[0]") == b":O(" + at_bound[2:].encode() + b")[0]"


@pytest.mark.parametrize("source, equivalent", [
    ("a < 3", b"a < 3"), ("not flag", b"not flag"), ("a.b + 1", b"a.b + 1"), ("x is None", b"x is None"),
    ("a < [b]", None), ("a + (lambda: 0)", None), ("x is not True", b"x is not True")])
def test_operator_expression_from_term_equivalents(line, walkers, source, equivalent):
    assert walkers[False]._TypeEquivForOperatorExpression(line(source)) == equivalent


def test_operator_expressions_can_be_turned_off(line):
    walker = tp.CNodeWalker((3, 9, 0))
    walker._fIncludeOperatorExpressions = False
    assert walker._TypeEquivForOperatorExpression(line("a < 3")) is None
    assert walker._TypeEquivForNode(line("a < 3")) == b":Oa<3"


def test_face_arguments(line, walkers):
    with pytest.raises(TypeError):
        walkers[False]._TypeEquivForNode(line("x"), "[0]")
    with pytest.raises(TypeError):
        walkers[False]._TypeEquivForOperatorExpression(line("x"))
    assert walkers[False]._TypeEquivForOperatorExpression(None) is None
