"""Simple statements, assignments, yield and lambda, read from real parses."""
import pytest

from lines import parse, text_of  # noqa: F401 (fixture)
from vorntest import treeprobeprobe as probe
from zorezive import treeprobe as tp


@pytest.mark.parametrize("source, expected", [
    ("del x", ["x"]), ("del a, b", ["a", "b"]), ("del a,", ["a"]), ("del (a, b)", ["( a , b )"]),
    ("del [a, b]", ["[ a , b ]"]), ("del a.b[0]", ["a . b [ 0 ]"])])
def test_del_expressions(parse, source, expected):
    tree = parse(source)
    assert type(tree) is tp.CDelStmt
    assert [text_of(node) for node in tree.GetExpressions()] == expected


@pytest.mark.parametrize("source, cls, names", [
    ("global x", tp.CGlobalStmt, ["x"]), ("global a, b, c", tp.CGlobalStmt, ["a", "b", "c"]),
    ("nonlocal n", tp.CNonlocalStmt, ["n"])])
def test_declared_names(parse, source, cls, names):
    tree = parse(source)
    assert type(tree) is cls and tree.GetUtf8NameList() == names


@pytest.mark.parametrize("source, value", [("return x", "x"), ("return a, b", "a , b")])
def test_return_value(parse, source, value):
    tree = parse(source)
    assert type(tree) is tp.CReturnStmt and text_of(tree.GetValue()) == value


def test_a_bare_return_is_the_keyword_and_a_return_in_a_def_body_is_the_body(parse):
    assert type(parse("return")) is tp.CKeywordLiteral
    body = parse("def f(): return 1").GetChild(-1)
    assert type(body) is tp.CReturnStmt and body.GetValue().fText == "1"


# ---- assignments ----

@pytest.mark.parametrize("source, equals, initial, values, aug", [
    ("a = 1", 1, "a", ["1"], None),
    ("a = b = c", 2, "a", ["b", "c"], None),
    ("a, b = c, d = f()", 2, "a , b", ["c , d", "f ( )"], None),
    ("x += 1", 0, "x", ["1"], "+="),
    ("x |= 1", 0, "x", ["1"], "|="),
    ("x //= 1", 0, "x", ["1"], "//="),
    ("d = dict(a=1)", 1, "d", ["dict ( a = 1 )"], None),
    ("x = yield y", 1, "x", ["yield y"], None)])
def test_assignment_parts(parse, source, equals, initial, values, aug):
    tree = parse(source)
    assert type(tree) is tp.CExprStmt
    assert tree.GetEqualCount() == equals and text_of(tree.GetInitialTestExpr()) == initial
    assert [text_of(tree.GetPostEqualsTestExpr(i)) for i in range(len(values))] == values
    with pytest.raises(ValueError, match="^Not enough ='s$"):
        tree.GetPostEqualsTestExpr(len(values))
    assert tree.GetAugAssignOp() == aug and tree.GetAnnotatedAssignNode() is None


def test_the_value_of_a_yield_assignment_is_the_yield_node(parse):
    assert type(parse("x = yield y").GetPostEqualsTestExpr(0)) is tp.CYieldExpr


@pytest.mark.parametrize("source, hint, value", [("x: int = 5", "int", "5"), ("x: int", "int", None),
                                                 ("x: List[int] = []", "List [ int ]", "[ ]")])
def test_annotated_assignment(parse, source, hint, value):
    tree = parse(source)
    annotation = tree.GetAnnotatedAssignNode()
    assert type(annotation) is tp.CAnnotatedAssignNode
    assert tree.GetEqualCount() == 0 and tree.GetInitialTestExpr().fText == "x"
    assert text_of(annotation.GetTypeHintNode()) == hint and text_of(annotation.GetPostEqualsTestExpr()) == value
    with pytest.raises(ValueError, match="Not enough ='s"):
        tree.GetPostEqualsTestExpr(0)


# ---- yield and lambda ----

@pytest.mark.parametrize("source, value, from_", [
    ("x = yield x", "x", False), ("x = yield from g", "g", True), ("x = yield a, b", "a , b", False)])
def test_yield(parse, source, value, from_):
    node = parse(source).GetPostEqualsTestExpr(0)
    assert type(node) is tp.CYieldExpr
    assert text_of(node.GetValue()) == value and node.IsYieldFrom() is from_
    arg = node.GetChild(1)
    if from_:
        assert type(arg) is tp.CYieldArg and arg.GetValue().fText == "g" and arg.IsYieldFrom() is True


def test_yield_in_the_python2_grammar(parse):
    node = parse("x = yield y", py27=True).GetPostEqualsTestExpr(0)
    assert type(node) is tp.CYieldExpr and node.GetValue().fText == "y" and node.IsYieldFrom() is False


def test_a_yield_without_children_has_no_value():
    assert tp.CYieldExpr().GetValue() is None and tp.CYieldExpr().IsYieldFrom() is False
    assert tp.CYieldArg().IsYieldFrom() is False


@pytest.mark.parametrize("source, arguments, body", [
    ("f = lambda: 0", None, "0"), ("f = lambda x: x + 1", "x", "x + 1"),
    ("f = lambda x, y=2: x", "x , y = 2", "x"), ("f = lambda: lambda: 0", None, "lambda : 0")])
def test_lambda_parts_through_the_table(parse, source, arguments, body):
    node = parse(source).GetPostEqualsTestExpr(0)
    assert type(node) is tp.CLambdaExpr
    found_arguments, found_body = probe.lambda_parts(node)
    assert text_of(found_arguments) == arguments and text_of(found_body) == body
