"""Trailer, power and unary nodes: chains of attribute access, calls and
subscripts under both grammars, unary operators, assignment expressions."""
import pytest

from conftest import leaf, make_factory, rule
from lines import line, text_of  # noqa: F401 (fixture)
from vorntest import accessprobe
from zorezive import treeprobe as tp

# source, 2.7 grammar: node class, prefix, atom, trailers, exponent
CHAINS = [
    ("a.b(c)[d]", False, tp.CAtomExpr, None, "a", [". b", "( c )", "[ d ]"], "-"),
    ("await f(x)", False, tp.CAtomExpr, "await", "f", ["( x )"], "-"),
    ("await x", False, tp.CAtomExpr, "await", "x", [], "-"),
    ("a.b ** 2", False, tp.CPower, "-", "a", [". b"], "2"),
    ("2 ** 3", False, tp.CPower, "-", "2", [], "3"),
    ("await f() ** 2", False, tp.CPower, "-", "f", ["( )"], "2"),
    ("a.b(c) ** 2", True, tp.CPower, "-", "a", [". b", "( c )"], "2"),
    ("a.b", True, tp.CPower, "-", "a", [". b"], None),
]


@pytest.mark.parametrize("source, py27, cls, prefix, atom, trailers, exponent", CHAINS)
def test_chains(line, source, py27, cls, prefix, atom, trailers, exponent):
    node = line(source, py27)
    assert type(node) is cls
    assert text_of(node.GetAtom()) == atom
    assert [text_of(t) for t in node.GetTrailers()] == trailers
    assert all(type(t) is tp.CTrailer for t in node.GetTrailers())
    if cls is tp.CAtomExpr:
        assert text_of(node.GetPrefix()) == prefix
        assert [text_of(t) for t in accessprobe.call(node, "AtomExprGetTrailers")] == trailers
    else:
        assert text_of(node.GetExponentNode()) == exponent
        assert [text_of(t) for t in accessprobe.call(node, "PowerGetTrailers")] == trailers


def test_trailer_lists_are_new(line):
    node = line("a.b(c)")
    node.GetTrailers().clear()
    assert len(node.GetTrailers()) == 2 and len(node.fChildren) == 3


@pytest.mark.parametrize("source, dot_name, nested, initial", [
    ("a.b", "b", None, "."), ("a()", None, None, "("), ("a(x)", None, "x", "("), ("a[i]", None, "i", "["),
    ("a(x, y)", None, "x , y", "(")])
def test_trailers(line, source, dot_name, nested, initial):
    trailer = line(source).GetTrailers()[0]
    assert trailer.GetDotName() == dot_name and text_of(trailer.GetNestedNode()) == nested
    assert trailer.GetInitialToken() == initial


def test_trailer_edge_shapes(factory):
    kinds = make_factory(keywords=("if",), rule_class=tp.CTrailer)
    assert rule(kinds, [leaf(factory, ".", type=23), leaf(factory, "if")]).GetDotName() is None
    three = rule(kinds, [leaf(factory, ".", type=23), leaf(factory, "x"), leaf(factory, "y")])
    assert three.GetDotName() is None and three.GetNestedNode() is None
    with pytest.raises(ValueError, match="^Trailer node with no children$"):
        tp.CTrailer().GetInitialToken()


def test_await_before_a_trailer_is_no_prefix(factory):
    kinds = make_factory(keywords=("await",), rule_class=tp.CAtomExpr)
    trailer = rule(make_factory(rule_class=tp.CTrailer), [leaf(factory, "(", type=7), leaf(factory, ")", type=8)])
    node = rule(kinds, [leaf(kinds, "await"), trailer])
    assert node.GetPrefix() is None and node.GetAtom().fText == "await" and node.GetTrailers() == [trailer]
    named = rule(kinds, [leaf(make_factory(keywords=None), "await"), leaf(kinds, "x")])
    assert named.GetPrefix() is None  # a name, not the keyword
    assert tp.CAtomExpr().GetAtom() is None and tp.CAtomExpr().GetTrailers() == []


@pytest.mark.parametrize("source, operator", [("-x", "-"), ("+x", "+"), ("~x", "~")])
def test_unary_operators(line, source, operator):
    node = line(source)
    assert type(node) is tp.CFactorExpr and node.GetUnaryOperator() == operator
    assert accessprobe.call(node, "GetUnaryOperator") == operator


def test_factor_without_an_operator(factory):
    node = rule(make_factory(rule_class=tp.CFactorExpr), [leaf(factory, "x"), leaf(factory, "y")])
    assert node.GetUnaryOperator() is None


def test_named_expression(line):
    node = line("(y := f(x))").fChildren[1]
    assert type(node) is tp.CNamedExpr
    assert node.GetAssignedName().fText == "y" and text_of(node.GetRightHandExpression()) == "f ( x )"


class Unary(tp.CFactorExpr):
    def GetUnaryOperator(self):
        return 5


class NoPrefix(tp.CAtomExpr):
    def GetTrailers(self):
        return ("not", "a list")


def test_overrides_of_the_wrong_type(factory):
    unary = rule(make_factory(rule_class=Unary), [leaf(factory, "-", type=15), leaf(factory, "x")])
    with pytest.raises(TypeError, match="^Expected unicode, got int$"):
        accessprobe.call(unary, "GetUnaryOperator")
    chain = rule(make_factory(rule_class=NoPrefix), [leaf(factory, "a"), leaf(factory, "b")])
    with pytest.raises(TypeError, match="^Expected list, got tuple$"):
        accessprobe.call(chain, "AtomExprGetTrailers")
    assert tp.CAtomExpr.GetTrailers(chain)[0].fText == "b"
