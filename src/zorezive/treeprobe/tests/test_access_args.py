"""Parameters and call arguments as CArgInfo records."""
import pytest

from lines import parse, text_of  # noqa: F401 (fixture)
from zorezive import treeprobe as tp


def record(info):
    if isinstance(info, list):
        return [record(item) for item in info]
    return (text_of(info.name), text_of(info.value), info.prefix, text_of(info.type_expr))


def def_params(parse, source, py27=False):
    return tp.GetDefiningArgInfoList(parse(source, py27).GetChild(2))


@pytest.mark.parametrize("source, records", [
    ("def f(): pass", []),
    ("def f(a): pass", [("a", None, None, None)]),
    ("def f(a: int): pass", [("a", None, None, "int")]),
    ("def f(a, b=1, *, c: int, **kw): pass",
     [("a", None, None, None), ("b", "1", None, None), (None, None, "*", None), ("c", None, None, "int"),
      ("kw", None, "**", None)]),
    ("def f(a, /, b): pass", [("a", None, None, None), ("b", None, None, None)]),
    ("def f(a, /): pass", [("a", None, None, None)]),
    ("def f(a, b,): pass", [("a", None, None, None), ("b", None, None, None)]),
    ("def f(a: int = 3, *args: str): pass", [("a", "3", None, "int"), ("args", None, "*", "str")]),
    # a star alone, which the grammar lets pass: a bare-star record (the walkers refuse the line)
    ("def f(*): pass", [(None, None, "*", None)])])
def test_defining_lists(parse, source, records):
    assert record(def_params(parse, source)) == records


@pytest.mark.parametrize("source, records", [
    ("def f(a, (b, c)): pass", [("a", None, None, None), [("b", None, None, None), ("c", None, None, None)]]),
    ("def f((b, c)): pass", [[("b", None, None, None), ("c", None, None, None)]])])
def test_python2_parameter_groups_nest(parse, source, records):
    assert record(def_params(parse, source, py27=True)) == records


@pytest.mark.parametrize("source, records", [
    ("f = lambda *args, **kw: 0", [("args", None, "*", None), ("kw", None, "**", None)]),
    ("f = lambda x: 0", [("x", None, None, None)]),
    ("f = lambda *: 0", [(None, None, "*", None)])])
def test_lambda_parameters(parse, source, records):
    params = parse(source).GetPostEqualsTestExpr(0).GetChild(1)
    assert record(tp.GetDefiningArgInfoList(params)) == records


def call_args(parse, source, py27=False):
    trailer = parse(source, py27).GetChild(1)
    return tp.GetUsedArgInfoList(trailer.GetChild(1))


@pytest.mark.parametrize("source, records", [
    ("f(x, key=1, *rest, **opts)",
     [(None, "x", None, None), ("key", "1", None, None), (None, "* rest", "*", None),
      (None, "** opts", "**", None)]),
    ("f(*rest)", [(None, "* rest", None, None)]),
    ("f(key=1)", [("key", "1", None, None)]),
    ("f(x)", [(None, "x", None, None)]),
    ("f(a, b,)", [(None, "a", None, None), (None, "b", None, None)]),
    ("f(y := 3)", [(None, "y := 3", None, None)])])
def test_used_lists(parse, source, records):
    assert record(call_args(parse, source)) == records


def test_python2_star_arguments_stand_in_the_list(parse):
    assert record(call_args(parse, "f(*args, **kw)", py27=True)) == [(None, "args", "*", None),
                                                                     (None, "kw", "**", None)]


@pytest.mark.parametrize("source, py27, records", [
    ("class C(A, metaclass=M): pass", False, [(None, "A", None, None), ("metaclass", "M", None, None)]),
    ("class C(A, B): pass", True, [(None, "A", None, None), (None, "B", None, None)])])
def test_class_bases(parse, source, py27, records):
    bases = parse(source, py27).GetChild(3)
    assert record(tp.GetUsedArgInfoList(bases)) == records


def test_argument_node_accessors(parse):
    args = parse("f(y := 3, key=1, *rest)").GetChild(1).GetChild(1)
    named, keyword, star = args.GetChild(0), args.GetChild(2), args.GetChild(4)
    assert type(named) is tp.CSingleUsedArgumentNode
    assert (named.GetNameAssigned().fText, named.GetNamedRightHandExpression().fText) == ("y", "3")
    assert named.GetName() is None and keyword.GetNameAssigned() is None
    assert star.GetPrefix() == "*" and star.GetValue() is star and keyword.GetPrefix() is None
    assert not keyword.IsUnparenthesizedGenExpr()


def test_an_unparenthesized_generator_argument(parse):
    arg = parse("f(a, i for i in range(9))").GetChild(1).GetChild(1).GetChild(2)
    assert arg.IsUnparenthesizedGenExpr() is True


def test_parameter_node_accessors(parse):
    param = parse("def f(c: int): pass").GetChild(2).GetChild(1)
    assert type(param) is tp.CFunctionParameterDef
    assert (param.GetName().fText, param.GetTypeExpr().fText, param.GetNestedListNode()) == ("c", "int", None)


@pytest.mark.parametrize("function", [tp.GetDefiningArgInfoList, tp.GetUsedArgInfoList])
def test_a_non_node_argument_is_a_type_error(function):
    with pytest.raises(TypeError, match=r"^Argument 'node' has incorrect type "
                                        r"\(expected zorezive.treeprobe.CNode, got int\)$"):
        function(3)


def test_an_unexpected_node_is_an_assertion_failure(parse):
    number = parse("x = 1").GetChild(2)
    with pytest.raises(AssertionError) as failure:
        tp.GetDefiningArgInfoList(number)
    assert failure.value.args == (number, "1")


def test_with_assertions_off_an_unexpected_node_gives_a_record(run_optimized):
    script = ("from zorezive import treeprobe as tp\n"
              "from zorezive.utils import GetLogicalsFromText\n"
              "line, = GetLogicalsFromText('x = 1\\n')\n"
              "tree = tp.CPGenParserImpl((3, 9, 0)).ParseToNode(line, False)\n"
              "print(tp.GetDefiningArgInfoList(tree.GetChild(2))[0].name.fText)\n")
    assert run_optimized(script) == "1\n"


def test_arg_info_fields():
    info = tp.CArgInfo()
    assert (info.name, info.value, info.prefix, info.type_expr) == (None, None, None, None)
    node = tp.CNode()
    info.name, info.prefix = node, "*"
    assert info.name is node and info.prefix == "*"
    del info.name
    assert info.name is None
    with pytest.raises(TypeError, match="^Cannot convert int to zorezive.treeprobe.CNode$"):
        info.value = 1
    with pytest.raises(TypeError, match="^Expected unicode, got bytes$"):
        info.prefix = b"*"
    with pytest.raises(TypeError):
        tp.CArgInfo(1)
