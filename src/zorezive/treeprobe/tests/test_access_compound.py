"""Compound statement nodes: the headers of class, def, if, match, case,
for and with lines, except clauses and decorators, as the parser driver
completes them into whole statements."""
import pytest

from conftest import leaf, make_factory, nodes_of, rule
from lines import line, text_of  # noqa: F401 (fixture)
from vorntest import accessprobe
from zorezive import treeprobe as tp



def find(tree, cls):
    return next(node for node in nodes_of(tree) if type(node) is cls)


# ---- class ----

@pytest.mark.parametrize("source", ["class A:", "class A():"])
def test_a_class_without_bases(line, source):
    node = line(source)
    assert type(node) is tp.CClassdefStmt and node.GetClassName() == "A" and node.GetBaseClassList() == []


def test_base_classes(line):
    one, = line("class A(B):").GetBaseClassList()
    assert one.value.fText == "B" and one.name is None
    base, meta = line("class A(B, metaclass=M):").GetBaseClassList()
    assert base.value.fText == "B" and meta.name.fText == "metaclass" and meta.value.fText == "M"


# ---- def ----

@pytest.mark.parametrize("source, returns, suite", [
    ("def f(a) -> int:", "int", "pass"), ("def f():", None, "pass"), ("def f(): return x", None, "return x"),
    ("async def f():", None, "pass")])
def test_function_definitions(line, source, returns, suite):
    node = find(line(source), tp.CFuncdefStmt)
    assert accessprobe.call(node, "GetFunctionName") == "f" and not hasattr(node, "GetFunctionName")
    assert type(node.GetParameters()) is tp.CParametersNode
    assert text_of(node.GetReturnType()) == returns and text_of(node.GetSuite()) == suite


# ---- if, elif, else ----

@pytest.mark.parametrize("source, test", [("if a and b:", "a and b"), ("elif a and b:", "a and b"), ("else:", "0")])
def test_if_lines(line, source, test):
    node = line(source)
    assert type(node) is tp.CIfStmt and text_of(node.GetTestExpression()) == test


# ---- match and case (laid out by the match/case parser) ----

def header(cls, texts_or_nodes, factory):
    kinds = make_factory(keywords=("case", "if", "match"), rule_class=cls)
    children = [leaf(kinds, item) if isinstance(item, str) else item for item in texts_or_nodes]
    return rule(kinds, children)


def test_match_line(factory):
    node = header(tp.CMatchStmt, ["match", "point", ":"], factory)
    assert node.GetTestExpression().fText == "point"


def test_case_lines(factory):
    pattern = rule(make_factory(rule_class=tp.CSequencePatternNode), [leaf(factory, "x"), leaf(factory, "y")])
    plain = header(tp.CCaseStmt, ["case", pattern, ":"], factory)
    assert plain.GetPattern() is pattern and plain.GetGuard() is None and plain.GetBody() is None
    # With a guard: "case", pattern, "if", the guard, ":" (five children, the guard at 3).
    guard = rule(make_factory(rule_class=tp.COperatorExpression), [leaf(factory, "n"), leaf(factory, ">"),
                                                                  leaf(factory, "0", type=2)])
    guarded = header(tp.CCaseStmt, ["case", "n", "if", guard, ":"], factory)
    assert guarded.GetGuard() is guard and guarded.GetBody() is None and guarded.GetPattern().fText == "n"


def test_a_case_body_must_be_a_statement(factory):
    node = header(tp.CCaseStmt, ["case", "x", ":", "y"], factory)
    with pytest.raises(TypeError, match="^Cannot convert zorezive.treeprobe.CNameLiteral to "
                                        "zorezive.treeprobe.CStmt$"):
        node.GetBody()


# ---- for ----

@pytest.mark.parametrize("source, target, iterated, body", [
    ("for x in range(3):", "x", "range ( 3 )", "pass"), ("for a, b in items: pass", "a , b", "items", "pass"),
    ("async for x in y:", "x", "y", "pass")])
def test_for_lines(line, source, target, iterated, body):
    node = find(line(source), tp.CForStmt)
    assert text_of(node.GetTarget()) == target and text_of(node.GetInExpression()) == iterated
    assert text_of(node.GetBody()) == body and node.GetElseBody() is None
    assert accessprobe.call(node, "ForGetElseBody") is None


def test_a_for_else_node(factory):
    texts = ["for", "x", "in", "y", ":", "pass", "else", ":", "z"]
    node = header(tp.CForStmt, texts, factory)
    assert node.GetElseBody().fText == "z"


class Loop(tp.CForStmt):
    def GetElseBody(self):
        return "not a node"


def test_for_accessors_are_overridable(factory):
    node = header(Loop, ["for", "x", "in", "y", ":", "pass"], factory)
    with pytest.raises(TypeError, match="^Cannot convert str to zorezive.treeprobe.CNode$"):
        accessprobe.call(node, "ForGetElseBody")
    assert tp.CForStmt.GetElseBody(node) is None


# ---- with, except, decorators (native only) ----

def test_with_items(line):
    node = find(line("with open(p) as f, lock:"), tp.CWithStmt)
    item, = accessprobe.call(node, "GetWithItems")
    assert type(item) is tp.CWithItem
    assert text_of(accessprobe.call(item, "WithItemGetExpression")) == "open ( p )"
    assert accessprobe.call(item, "WithItemGetTarget").fText == "f"
    assert accessprobe.call(find(line("with lock:"), tp.CWithStmt), "GetWithItems") == []
    assert accessprobe.call(find(line("async with a as b:"), tp.CWithStmt), "GetWithItems")
    assert not hasattr(node, "GetWithItems")


@pytest.mark.parametrize("source, py27, exception, target", [
    ("except ValueError as e:", False, "ValueError", "e"), ("except ValueError:", False, "ValueError", None),
    ("except:", False, None, None), ("except (A, B), e:", True, "( A , B )", "e")])
def test_except_clauses(line, source, py27, exception, target):
    tree = line(source, py27)
    nodes = [node for node in nodes_of(tree) if type(node) is tp.CExceptClause]
    if not nodes:  # a bare except is a keyword leaf of its own
        assert exception is None and target is None
        return
    clause, = nodes
    assert text_of(accessprobe.call(clause, "GetExceptionType")) == exception
    assert text_of(accessprobe.call(clause, "ExceptGetTarget")) == target


def test_decorators_without_arguments(line):
    node = line("@property")
    assert accessprobe.call(node, "GetDottedName").fText == "property"
    assert accessprobe.call(node, "GetUsedArgList") == []
    assert accessprobe.call(line("@cache()"), "GetUsedArgList") == []


def test_decorator_arguments(line):
    node = line("@app.route(path, methods=m)")
    assert type(accessprobe.call(node, "GetDottedName")) is tp.CDottedName
    first, second = accessprobe.call(node, "GetUsedArgList")
    assert first.value.fText == "path" and second.name.fText == "methods"


def test_script_visible_methods(line):
    assert [name for name in ("GetClassName", "GetBaseClassList") if hasattr(tp.CClassdefStmt, name)] == [
        "GetClassName", "GetBaseClassList"]
    for cls in (tp.CWithStmt, tp.CWithItem, tp.CExceptClause, tp.CSingleDecorator):
        assert not any(hasattr(cls, name) for name in ("GetWithItems", "GetExpression", "GetTarget",
                                                        "GetExceptionType", "GetDottedName", "GetUsedArgList"))
