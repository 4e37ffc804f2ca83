"""The dispatch walker: a handler per exact node class decides whether a
node's children are walked, within the visit and depth limits."""
import pytest

from conftest import NUMBER, leaf, logical as logical_of, make_factory, nodes_of, rule
from lines import line  # noqa: F401 (fixture)
from zorezive import treeprobe as tp

VISITS_LINE = "RuntimeError raised in CNodeWalker.Walk: RuntimeError('Maximum number of calls to _VisitNode exceeded')\n"
DEPTH_LINE = "RuntimeError raised in CNodeWalker.Walk: RuntimeError('Maximum recurse count in _VisitNode exceeded')\n"



def recorder(seen, answer):
    def handler(walker, node):
        seen.append(node)
        return answer
    return handler


def test_an_empty_table_walks_every_node_once_in_pre_order(line):
    tree = line("a.b(c, [d, 1])")
    seen = []
    walker = tp.CDispatchWalker({cls: recorder(seen, True) for cls in {type(n) for n in nodes_of(tree)}})
    walker.Walk(tree, logical_of(), False)
    assert seen == nodes_of(tree)
    assert tp.CDispatchWalker({}).Walk(tree, logical_of(), True) is None


@pytest.mark.parametrize("answer, walks_children", [(None, False), (False, False), (0, False), (True, True),
                                                    ([1], True)])
def test_a_handler_answer_decides_whether_children_are_walked(line, answer, walks_children):
    tree = line("f(x)")
    names = []
    table = {type(tree): lambda walker, node: answer, tp.CNameLiteral: recorder(names, True)}
    tp.CDispatchWalker(table).Walk(tree, logical_of(), False)
    assert [n.fText for n in names] == (["f", "x"] if walks_children else [])


def test_the_skip_marker_counts_a_node_but_walks_none_of_its_children(line, capsys):
    factory, inner_factory = make_factory(), make_factory(rule_class=tp.CTestExpr)
    inner = rule(inner_factory, [leaf(inner_factory, "1", i, NUMBER) for i in range(20000)])
    tree = rule(factory, [inner, leaf(factory, "x")])
    names = []
    tp.CDispatchWalker({type(inner): False, tp.CNameLiteral: recorder(names, True)}).Walk(tree, logical_of(), False)
    # 20000 leaves under the skipped node would pass the visit limit.
    assert capsys.readouterr().out == "" and [n.fText for n in names] == ["x"]


def test_an_entry_for_a_base_class_does_not_apply_to_subclasses(line):
    seen = []
    tp.CDispatchWalker({tp.CExpression: recorder(seen, True)}).Walk(
        line("a + b"), logical_of(), False)
    assert seen == []


def chain(depth):
    factory = make_factory()
    node = leaf(factory, "x", 0)
    for _ in range(depth - 1):
        node = rule(factory, [node, leaf(factory, "1", 0, NUMBER)])
    return node


def test_depth_40_is_walked_and_41_is_reported(capsys):
    names = []
    walker = tp.CDispatchWalker({tp.CNameLiteral: recorder(names, True)})
    walker.Walk(chain(40), logical_of(), False)
    assert capsys.readouterr().out == "" and len(names) == 1
    walker.Walk(chain(41), logical_of(), False)
    assert capsys.readouterr().out == DEPTH_LINE and len(names) == 1
    walker.Walk(chain(3), logical_of(), False)  # idle again at once
    assert len(names) == 2


def test_the_10000th_node_is_walked_and_the_10001st_is_reported(capsys):
    factory = make_factory()
    walker = tp.CDispatchWalker({})
    for count, out in [(10000, ""), (10001, VISITS_LINE)]:
        walker.Walk(rule(factory, [leaf(factory, "1", 0, NUMBER) for _ in range(count - 1)]), logical_of(), False)
        assert capsys.readouterr().out == out


def test_a_walk_from_a_handler_is_refused_and_the_walker_recovers(line):
    tree = line("f(x)")

    def handler(walker, node):
        walker.Walk(node, logical_of(), False)

    walker = tp.CDispatchWalker({tp.CNameLiteral: handler})
    with pytest.raises(ValueError, match="^Only one logical may be walked at a time$"):
        walker.Walk(tree, logical_of(), False)
    seen = []
    tp.CDispatchWalker.__init__(walker, {tp.CNameLiteral: recorder(seen, True)})
    walker.Walk(tree, logical_of(), False)
    assert len(seen) == 2


def test_a_handler_runtime_error_is_reported_and_others_pass(line, capsys):
    def fails(error):
        def handler(walker, node):
            raise error
        return handler

    walker = tp.CDispatchWalker({tp.CNameLiteral: fails(RuntimeError("boom"))})
    walker.Walk(line("x"), logical_of(), False)
    assert capsys.readouterr().out == "RuntimeError raised in CNodeWalker.Walk: RuntimeError('boom')\n"
    walker = tp.CDispatchWalker({tp.CNameLiteral: fails(KeyError("k"))})
    with pytest.raises(KeyError):
        walker.Walk(line("f(x)"), logical_of(), False)
    with pytest.raises(KeyError):  # idle again: the same walker walks and fails the same way
        walker.Walk(line("x"), logical_of(), False)


def test_construction_and_walk_arguments(line):
    with pytest.raises(TypeError):
        tp.CDispatchWalker([])
    with pytest.raises(TypeError):
        tp.CDispatchWalker()
    walker = tp.CDispatchWalker(None)
    with pytest.raises(TypeError):  # no table: the first visit fails
        walker.Walk(line("x"), logical_of(), False)
    walker = tp.CDispatchWalker({})
    with pytest.raises(TypeError):
        walker.Walk("x", logical_of(), False)
    with pytest.raises(TypeError):
        walker.Walk(line("x"), "logical", False)
    with pytest.raises(TypeError):
        walker.Walk(line("x"), logical_of())
    with pytest.raises(AttributeError):  # no root node
        walker.Walk(None, logical_of(), False)
    assert walker.Walk(node=line("x"), logical=None, first_in_def=True) is None
