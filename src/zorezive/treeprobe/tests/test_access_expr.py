"""Expression, atom and operator nodes: sub-expressions of displays, the
shape of an atom, the terms and operators of an operator chain."""
import pytest

from conftest import NAME, leaf, make_factory, rule
from lines import line, text_of  # noqa: F401 (fixture)
from vorntest import accessprobe
from zorezive import treeprobe as tp

# source: bracket, IsLiteral, IsComprehension, sub-expression count, the texts of GetSubExpr(0) and (1)
ATOMS = [
    ("(a, b)", "(", True, False, 2, "a", "b"),
    ("(a)", "(", True, False, 0, None, None),
    ("[a]", "[", True, False, 1, "a", None),
    ("[a, b,]", "[", True, False, 2, "a", "b"),
    ("[(a, b)]", "[", True, False, 2, "a", "b"),
    ("()", "(", True, False, 0, None, None),
    ("[]", "[", True, False, 0, None, None),
    ("{a, b}", "{", True, False, 0, None, None),
    ("{a: b}", "{", True, False, 0, None, None),
    ("[x for x in y]", "[", False, True, 0, None, None),
    ("(x for x in y)", "(", False, True, 0, None, None),
    ("{k: v for k in y}", "{", False, True, 0, None, None),
    ("'a' 'b'", None, True, False, 0, None, None),
]


@pytest.mark.parametrize("source, bracket, literal, comprehension, count, first, second", ATOMS)
def test_atoms(line, source, bracket, literal, comprehension, count, first, second):
    atom = line(source)
    assert type(atom) is tp.CAtom
    assert atom.GetInitialBracket() == bracket
    assert atom.IsLiteral() is literal and atom.IsComprehension() is comprehension
    assert atom.GetSubExprCount() == count
    assert text_of(atom.GetSubExpr(0)) == first and text_of(atom.GetSubExpr(1)) == second
    assert atom.IsTwoPlusStringLiterals() is (bracket is None)
    # Native callers get the same answers through the table.
    assert accessprobe.call(atom, "GetSubExprCount") == count
    assert accessprobe.call(atom, "IsLiteral") is literal
    assert accessprobe.call(atom, "IsComprehension") is comprehension
    assert accessprobe.call(atom, "GetInitialBracket") == bracket


def test_past_the_last_element_of_a_tuple(line):
    atom = line("(a, b)")
    for call in (lambda: atom.GetSubExpr(2), lambda: accessprobe.call(atom, "GetSubExpr", 2)):
        with pytest.raises(ValueError, match="^Not enough expressions in list$"):
            call()


def test_a_one_element_list_gives_its_element_itself(line):
    atom = line("[f(x)]")
    assert atom.GetSubExpr(0) is atom.fChildren[1]


@pytest.mark.parametrize("source", ["a", "f(x)", "1", "'s'"])
def test_plain_expressions_have_no_sub_expressions(line, source):
    node = line(source)
    assert isinstance(node, tp.CExpression)
    assert node.GetSubExprCount() == 0 and node.GetSubExpr(0) is None
    assert accessprobe.call(node, "GetSubExprCount") == 0 and accessprobe.call(node, "GetSubExpr", 0) is None


def test_2_7_list_displays(line):
    atom = line("[a, b]", py27=True)
    assert atom.GetSubExprCount() == 2 and [text_of(atom.GetSubExpr(i)) for i in range(3)] == ["a", "b", None]
    comprehension = line("[x for x in y]", py27=True)
    assert comprehension.IsComprehension() and comprehension.GetSubExprCount() == 0


def test_an_atom_without_children(factory):
    atom = tp.CAtom()
    with pytest.raises(ValueError, match="^Atom node with no children$"):
        atom.GetInitialBracket()
    assert atom.IsTwoPlusStringLiterals() is False


# source: term count, terms, operator strings for 0, 1, 2 and -1
OPERATORS = [
    ("a < b < c", 3, ["a", "b", "c"], ["<", "<", None, None]),
    ("a + b - c", 3, ["a", "b", "c"], ["+", "-", None, None]),
    ("a not in b", 2, ["a", "b"], ["not in", None, None, None]),
    ("a is not b", 2, ["a", "b"], ["is not", None, None, None]),
    ("x and y", 2, ["x", "y"], ["and", None, None, None]),
    ("not a", 1, ["a"], ["not", None, None, None]),
]


@pytest.mark.parametrize("source, count, terms, operators", OPERATORS)
def test_operator_chains(line, source, count, terms, operators):
    node = line(source)
    assert type(node) is tp.COperatorExpression
    assert node.GetTermCount() == count == accessprobe.call(node, "GetTermCount")
    assert [node.GetTerm(i).fText for i in range(count)] == terms
    assert [node.GetOperatorStr(i) for i in (0, 1, 2, -1)] == operators
    assert [accessprobe.call(node, "GetOperatorStr", i) for i in (0, 1, 2, -1)] == operators


def test_not_has_one_term_whatever_the_index(line):
    node = line("not a")
    assert node.GetTerm(0) is node.GetTerm(5) is node.fChildren[1]
    assert line("a < b").GetTerm(2) is None


def test_starred_expression(line):
    stmt = line("*a, b = c")
    starred = stmt.fChildren[0].GetSubExpr(0)
    assert type(starred) is tp.CStarExpression and starred.GetStarredExpression().fText == "a"


def test_a_starred_child_that_is_no_expression(factory):
    star = tp.CStarExpression
    node = rule(make_factory(rule_class=star), [leaf(factory, "*", type=16), leaf(factory, ",", type=12)])
    with pytest.raises(TypeError, match="^Cannot convert zorezive.treeprobe.CNode to zorezive.treeprobe.CExpression$"):
        node.GetStarredExpression()


# ---- script subclasses ----

class CountingAtom(tp.CAtom):
    def GetSubExprCount(self):
        return 7

    def GetInitialBracket(self):
        return "<"


class BadAtom(tp.CAtom):
    def GetSubExpr(self, i):
        return "not a node"

    def GetSubExprCount(self):
        raise RuntimeError("boom")

    def GetInitialBracket(self):
        return 3


def subclass_atom(cls):
    factory = make_factory(rule_class=cls)
    return rule(factory, [leaf(factory, "(", type=7), leaf(factory, "a"), leaf(factory, ")", type=8)])


def test_native_callers_get_a_script_override(factory):
    atom = subclass_atom(CountingAtom)
    assert accessprobe.call(atom, "GetSubExprCount") == 7 and accessprobe.call(atom, "GetInitialBracket") == "<"
    # The script-visible method runs the class's own body.
    assert tp.CAtom.GetSubExprCount(atom) == 0 and tp.CAtom.GetInitialBracket(atom) == "("


def test_overrides_of_the_wrong_type(factory, monkeypatch):
    atom = subclass_atom(BadAtom)
    with pytest.raises(TypeError, match="^Cannot convert str to zorezive.treeprobe.CExpression$"):
        accessprobe.call(atom, "GetSubExpr", 0)
    with pytest.raises(TypeError, match="^Expected unicode, got int$"):
        accessprobe.call(atom, "GetInitialBracket")
    # A count never raises: its error goes to the unraisable hook, naming the operation.
    reported = []
    monkeypatch.setattr("sys.unraisablehook", reported.append)
    assert accessprobe.call(atom, "GetSubExprCount") == 0
    assert isinstance(reported[0].exc_value, RuntimeError)
    assert "CAtom.GetSubExprCount" in str(reported[0].err_msg) + str(reported[0].object)


def test_index_arguments(line):
    atom = line("(a, b)")
    with pytest.raises(TypeError):
        atom.GetSubExpr("0")
    with pytest.raises(OverflowError):
        atom.GetSubExpr(2 ** 40)
    assert atom.GetSubExpr(i=1).fText == "b"


def test_an_overriding_count_on_an_atom_without_children():
    # The element is read only where the atom has one, whatever the count says.
    with pytest.raises(TypeError, match="not subscriptable"):
        CountingAtom().GetSubExpr(0)
