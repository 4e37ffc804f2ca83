"""Shapes of expression trees: parentheses, tuple, set and generator
displays, tuple expansion and where a node's tokens end."""
import subprocess
import sys

import pytest

from lines import parse, text_of  # noqa: F401 (fixture)
from vorntest import treeprobeprobe as probe
from zorezive import treeprobe as tp


def value(parse, source):
    return parse("x = " + source).GetPostEqualsTestExpr(0)


@pytest.mark.parametrize("source, expected", [
    ("((x))", "x"), ("(x)", "x"), ("(a, b)", "( a , b )"), ("(x for x in y)", "( x for x in y )"),
    ("()", "( )"), ("[x]", "[ x ]"), ("x", "x"), ("((a, b))", "( a , b )")])
def test_drop_simple_parens(parse, source, expected):
    assert text_of(tp.DropSimpleParens(value(parse, source))) == expected


@pytest.mark.parametrize("source, expected", [
    ("()", True), ("(1,)", True), ("(1, 2)", True), ("((1, 2))", True), ("(1)", False), ("1, 2", True),
    ("[1, 2]", False), ("(x for x in y)", False), ("x", False)])
def test_is_tuple_literal(parse, source, expected):
    node = value(parse, source)
    assert tp.IsTupleLiteralNode(node) is expected
    assert probe.is_tuple_literal(node) == int(expected)  # the exported entry


@pytest.mark.parametrize("source, expected", [
    ("{1, 2}", True), ("{1}", True), ("{x for x in y}", True), ("{}", False), ("{1: 2}", False),
    ("{k: v for k, v in z}", False), ("[1, 2]", False)])
def test_is_set_literal(parse, source, expected):
    assert tp.IsSetLiteral(value(parse, source)) is expected


@pytest.mark.parametrize("source, expected", [
    ("(x for x in y)", True), ("(x)", False), ("()", False), ("[x for x in y]", False), ("(a, b)", False),
    ("((x for x in y) for z in w)", True)])
def test_is_gen_expression(parse, source, expected):
    # The for-clause of a generator is a rule node of its own in both grammars.
    assert tp.IsGenExpression(value(parse, source)) is expected


def test_a_generator_in_the_python2_grammar(parse):
    atom = parse("x = (i for i in y)", py27=True).GetPostEqualsTestExpr(0)
    assert tp.IsGenExpression(atom) is True


@pytest.mark.parametrize("source, expected", [("x", 3), ("f(x)", 6), ("a[1] + (b, (c))", 14)])
def test_token_end_index(parse, source, expected):
    # "x = " takes tokens 0 and 1
    assert tp.GetTokenEndIndex(value(parse, source)) == expected


@pytest.mark.parametrize("call, message", [
    (lambda: tp.IsSetLiteral(tp.CNode()), "Argument 'atom_node' has incorrect type "
                                          "(expected zorezive.treeprobe.CAtom, got zorezive.treeprobe.CNode)"),
    (lambda: tp.IsTupleLiteralNode(1), "Argument 'node' has incorrect type "
                                       "(expected zorezive.treeprobe.CNode, got int)"),
    (lambda: tp.DropSimpleParens("x"), "Argument 'node' has incorrect type "
                                       "(expected zorezive.treeprobe.CNode, got str)")])
def test_argument_types(call, message):
    with pytest.raises(TypeError) as error:
        call()
    assert str(error.value) == message


def test_none_arguments():
    assert tp.DropSimpleParens(None) is None and tp.IsTupleLiteralNode(None) is False
    for function, attribute in [(tp.IsSetLiteral, "GetInitialBracket"), (tp.IsGenExpression, "fChildren"),
                                (tp.GetTokenEndIndex, "GetChildCount")]:
        with pytest.raises(AttributeError, match=attribute):
            function(None)


BAD_ATOM = """
import sys
sys.path.insert(0, "src/zorezive/treeprobe/tests")
from conftest import leaf, make_factory, rule
from vorntest import treeprobeprobe as probe
from zorezive import treeprobe as tp
factory = make_factory(rule_class=tp.CAtom)
LPAR, RPAR = 7, 8
atom = rule(factory, [leaf(factory, "(", 0, LPAR), leaf(factory, "a", 1), leaf(factory, "b", 2),
                      leaf(factory, ")", 3, RPAR)])
try:
    print(tp.IsTupleLiteralNode(atom), probe.is_tuple_literal(atom))
except AssertionError as failure:
    print("AssertionError", failure.args)
"""


def test_a_parenthesised_atom_of_four_children_fails_an_assertion(run_optimized):
    done = subprocess.run([sys.executable, "-c", BAD_ATOM], capture_output=True, text=True, check=True)
    assert done.stdout == "AssertionError ()\n"
    assert run_optimized(BAD_ATOM) == "True 1\n"  # assertions off: a tuple
