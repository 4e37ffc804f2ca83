"""The node walker's driver: one walk at a time, the visit and nesting
limits, the order of the recorded pairs, the recording operations, and the
walker's construction and settings."""
import pytest

from conftest import AWAIT, NUMBER, leaf, logical as logical_of, make_factory, rule
from lines import line  # noqa: F401 (fixture)
from walking import during_walk, walk, walkers  # noqa: F401 (fixtures)
from zorezive import treeprobe as tp

VISITS_LINE = "RuntimeError raised in CNodeWalker.Walk: RuntimeError('Maximum number of calls to _VisitNode exceeded')\n"
DEPTH_LINE = "RuntimeError raised in CNodeWalker.Walk: RuntimeError('Maximum recurse count in _VisitNode exceeded')\n"



def flat_tree(count):
    """A root with count - 1 number leaves: count visits in all."""
    factory = make_factory()
    return rule(factory, [leaf(factory, "1", i, NUMBER) for i in range(count - 1)])


def chain_tree(depth):
    """Rule nodes nested depth deep, a name leaf x at the bottom (depth
    counts the leaf), and a second name y beside the top child."""
    factory = make_factory()
    node = leaf(factory, "x", 0)
    for _ in range(depth - 2):
        node = rule(factory, [node, leaf(factory, "1", 0, NUMBER)])
    return rule(factory, [node, leaf(factory, "y", 1)])


def test_construction_and_settings():
    walker = tp.CNodeWalker((3, 9, 0))
    assert isinstance(walker._fToText, tp.CNodeToTextConverterImpl)
    assert (walker._fPy3, walker._fIncludeExprText, walker._fIncludeOperatorExpressions) == (True, True, True)
    assert walker._fMaxOperatorExpressionLength == 120
    assert tp.CNodeWalker((2, 7, 18))._fPy3 is False
    walker._fPy3 = 0
    walker._fMaxOperatorExpressionLength = 80
    assert (walker._fPy3, walker._fMaxOperatorExpressionLength) == (False, 80)
    with pytest.raises(AttributeError):
        walker._fToText = None
    with pytest.raises(TypeError):
        tp.CNodeWalker()
    with pytest.raises(TypeError):
        tp.CNodeWalker((3, 9), 1)


def test_walk_of_no_node_records_nothing_and_walker_stays_usable(walk):
    walker, logical = tp.CNodeWalker((3, 9, 0)), logical_of()
    walker.Walk(None, logical)
    assert logical.fTypeEquivs is None
    assert walk("x").loads == [b"x"]


def test_loads_come_once_each_in_order_of_first_load_after_direct_pairs(walk):
    walked = walk("f(x, y, x, x)")
    assert walked.equivs == [(b"f", b":C(x,y,x,x)"), (b"f", b":g"), (b"x", b":g"), (b"y", b":g")]


@pytest.mark.parametrize("source, records", [("import a.b", False), ("from m import x", False), ("f(x)", True)])
def test_names_found_under_an_import_root_are_dropped(line, source, records):
    walker = tp.CNodeWalker((3, 9, 0))
    walker._ProcessLoadName("a")
    if records:  # outside a walk there is no line to record on
        with pytest.raises(AttributeError):
            walker._ProcessNamesFound(line(source))
    else:
        assert walker._ProcessNamesFound(line(source)) is None


def test_a_nested_walk_is_refused_and_the_running_walk_finishes():
    walker, outer, inner = tp.CNodeWalker((3, 9, 0)), logical_of("f"), logical_of("g")
    refusals = []

    class Chain(tp.CAtomExpr):
        def GetAtom(self):
            # Code handed the walker during a visit walks again.
            try:
                walker.Walk(self, inner)
            except ValueError as error:
                refusals.append(str(error))
            return tp.CAtomExpr.GetAtom(self)

    factory = make_factory(rule_class=Chain)
    tree = rule(factory, [leaf(factory, "await", 0, AWAIT), leaf(factory, "f", 1)])
    walker.Walk(tree, outer)
    assert refusals == ["Only one logical may be walked at a time"]
    assert outer.fTypeEquivs == [(b"f", b":g")] and inner.fTypeEquivs is None


def test_the_10000th_visit_succeeds_and_the_10001st_fails(capsys):
    walker = tp.CNodeWalker((3, 9, 0))
    walker.Walk(flat_tree(10000), logical_of())
    assert capsys.readouterr().out == ""
    walker.Walk(flat_tree(10001), logical_of())
    assert capsys.readouterr().out == VISITS_LINE


def test_nesting_past_40_is_reported_keeps_direct_pairs_and_drops_names(capsys):
    walker = tp.CNodeWalker((3, 9, 0))
    logical = logical_of()
    walker.Walk(chain_tree(40), logical)
    assert capsys.readouterr().out == "" and logical.fTypeEquivs == [(b"x", b":g"), (b"y", b":g")]
    logical = logical_of()
    logical.AppendTypeEquiv(b"before", b":n")
    walker.Walk(chain_tree(41), logical)
    assert capsys.readouterr().out == DEPTH_LINE
    assert logical.fTypeEquivs == [(b"before", b":n")]
    # Counters and collections were reset: the next walk starts clean.
    logical = logical_of()
    walker.Walk(chain_tree(3), logical)
    assert logical.fTypeEquivs == [(b"x", b":g"), (b"y", b":g")]


def test_a_45_deep_parenthesised_expression_hits_the_bound(walk, capsys):
    walked = walk("f(a, " + "(" * 45 + "x" + ")" * 45 + ")")
    assert capsys.readouterr().out == DEPTH_LINE and walked.equivs == []
    assert walk("(" * 30 + "x" + ")" * 30).loads == [b"x"]
    assert capsys.readouterr().out == ""


def test_other_errors_pass_out_after_the_walker_is_idle(walk, walkers):
    with pytest.raises(SyntaxError):
        walk("f(x for x in y, 1)")
    assert walk("g(a)").equivs == [(b"g", b":C(a)"), (b"g", b":g"), (b"a", b":g")]


def test_recording_outside_a_walk_and_names_that_are_not_text(line):
    walker = tp.CNodeWalker((3, 9, 0))
    with pytest.raises(AttributeError):
        walker._AddTypeEquiv("x", b":n")  # no line outside a walk
    with pytest.raises(AttributeError):
        walker.Walk(line("f(x)"), None)  # nor in a walk given no line
    for name, info in [(5, b":n"), ("x", None), (None, b":n")]:
        with pytest.raises(ValueError, match="^Not bytes or unicode: "):
            during_walk(walker, lambda: walker._AddTypeEquiv(name, info))
    assert during_walk(walker, lambda: walker._AddArgInfoBytes("p", ":n"), args=True) == [(b"p", b":n")]
    assert during_walk(walker, lambda: walker._AddArgNameDefined(b"q"), args=True) == [(b"q", b":n")]
    assert during_walk(walker, lambda: walker._AddNameDefined("r")) == [(b"r", b":n")]


def test_raise_if_not_instance(line):
    walker, node = tp.CNodeWalker((3, 9, 0)), line("x")
    assert walker._RaiseIfNotInstance(node, tp.CNameLiteral) is None
    with pytest.raises(ValueError) as raised:
        walker._RaiseIfNotInstance(node, tp.CAtom)
    assert str(raised.value) == "Node is not a {!r}: {!r}".format(tp.CAtom, node)


def test_visit_children_of_no_node_names_fchildren():
    with pytest.raises(AttributeError, match="fChildren"):
        tp.CNodeWalker((3, 9, 0))._VisitChildren(None)


def test_faces_check_their_arguments(line):
    walker = tp.CNodeWalker((3, 9, 0))
    with pytest.raises(TypeError):
        walker._VisitPower(line("x"))
    with pytest.raises(TypeError):
        walker._TypeEquivForNode(line("x"), "[0]")
    with pytest.raises(TypeError):
        walker._VisitAtomPlusTrailers(line("x"), (1, 2))
    with pytest.raises(TypeError):
        walker._ProcessFunctionCall(b"f", [1])


def test_parameter_list_faces_refuse_a_list_that_holds_itself():
    walker = tp.CNodeWalker((3, 9, 0))
    looped = []
    looped.append(looped)
    with pytest.raises(TypeError, match="nested too deeply"):
        walker._ProcessDefiningArgList(looped)
    with pytest.raises(TypeError, match="nested too deeply"):
        walker._ProcessLambdaDefiningArgList(looped)
