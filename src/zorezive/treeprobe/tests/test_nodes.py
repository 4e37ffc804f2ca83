"""Nodes, node kinds and free lists: CNode's operations natively and from
scripts, the kind record, and the return of a tree to the pools."""
import gc
import os

import pytest

from conftest import NAME, NEWLINE, leaf, make_factory, nodes_of, rule
from vorntest import treeprobeprobe as probe
from zorezive import treeprobe as tp


@pytest.fixture
def tree(factory):
    """A rule node of three children: x, the rule (y z), "+"."""
    inner = rule(factory, [leaf(factory, "y", 1), leaf(factory, "z", 2)])
    return rule(factory, [leaf(factory, "x", 0), inner, probe.operator(factory, "+", 3)])


def test_a_leaf_has_no_children(factory):
    node = leaf(factory, "x")
    assert node.GetChildCount() == 0 and probe.count(node) == 0
    assert node.GetChild(0) is None and node.GetChildText(7) is None and probe.child(node, 0) is None
    assert not node._DoesChildTextMatch("x") and not node._DoesChildTextMatch(None)


@pytest.mark.parametrize("i, text", [(0, "x"), (1, None), (2, "+"), (3, None), (-1, "+"), (-3, "x")])
def test_child_text_counts_negative_indexes_from_the_end(tree, i, text):
    assert tree.GetChildText(i) == text and probe.text(tree, i) == text


def test_child_text_below_the_start_is_an_index_error(tree):
    for call in (lambda: tree.GetChildText(-4), lambda: probe.text(tree, -4), lambda: tree.GetChild(-4)):
        with pytest.raises(IndexError, match="list index out of range"):
            call()


def test_get_child(tree):
    assert tree.GetChild(2) is tree.fChildren[2] and tree.GetChild(-2) is tree.fChildren[1]
    assert tree.GetChild(3) is None and probe.child(tree, 1) is tree.fChildren[1]


@pytest.mark.parametrize("text, expected", [("x", True), ("+", True), ("y", False), (None, True)])
def test_does_child_text_match(tree, text, expected):
    # None matches a child without text: the rule child.
    assert tree._DoesChildTextMatch(text) is expected and probe.matches(tree, text) is expected


def test_does_child_text_match_wants_text(tree):
    with pytest.raises(TypeError, match="Argument 'text' has incorrect type"):
        tree._DoesChildTextMatch(1)


def test_state_names(factory):
    assert leaf(factory, "if").GetStateName() == "KEYWORD"
    assert leaf(factory, "\n", type=NEWLINE).GetStateName() == "NEWLINE"
    assert tp.CNode().GetStateName() == "CNode" and probe.state_name(tp.CExprStmt()) == "CExprStmt"
    assert tp.CNode(tp.CNodeClassInfo(tp.CNode, 999, None)).GetStateName() is None


def test_text_form_shows_class_and_state_name(factory):
    assert repr(tp.CNode()) == "<class 'zorezive.treeprobe.CNode'>: CNode"
    assert repr(leaf(factory, "x")) == "<class 'zorezive.treeprobe.CNameLiteral'>: NAME"


def test_fields_are_read_only(factory):
    node = leaf(factory, "x", 5)
    assert (node.fText, node.fContext, node.fChildren) == ("x", 5, None)
    with pytest.raises(AttributeError):
        node.fText = "y"


@pytest.mark.parametrize("args, error", [
    ((tp.CNode, 1), TypeError), ((tp.CNode, 1, b"NAME"), TypeError), ((tp.CNode, "1", None), TypeError)])
def test_class_info_construction(args, error):
    with pytest.raises(error):
        tp.CNodeClassInfo(*args)


def test_cnode_construction_checks_the_kind():
    with pytest.raises(TypeError, match="Argument 'cls_info' has incorrect type"):
        tp.CNode(1)


class Counted(tp.CTrailer):
    def GetChildCount(self):
        return 42

    def GetChildText(self, i):
        return "text %d" % i

    def GetStateName(self):
        return "renamed"

    def _DoesChildTextMatch(self, text):
        return text == "yes"


class BadOverrides(tp.CTrailer):
    def GetChildCount(self):
        raise KeyError("broken")

    def GetChildText(self, i):
        return b"bytes"

    def GetChild(self, i):
        return "no node"


def test_native_calls_run_script_overrides():
    node = Counted()
    assert probe.count(node) == 42 and probe.text(node, 3) == "text 3"
    assert probe.state_name(node) == "renamed" and repr(node).endswith(": renamed")
    assert probe.matches(node, "yes") is True and probe.matches(node, "no") is False
    # The script-visible methods run the native bodies.
    assert tp.CNode.GetChildCount(node) == 0 and tp.CNode.GetStateName(node) == "Counted"


def test_override_results_are_checked(unraisable):
    node = BadOverrides()
    with unraisable() as seen:
        assert probe.count(node) == 0
    assert len(seen) == 1 and isinstance(seen[0][1], KeyError)
    with pytest.raises(TypeError, match="Expected unicode, got bytes"):
        probe.text(node, 0)
    with pytest.raises(TypeError, match="Cannot convert str to zorezive.treeprobe.CNode"):
        probe.child(node, 0)


def test_returning_a_tree_clears_and_pools_every_node(factory):
    first, second = leaf(factory, "a", 0), leaf(factory, "b", 1)
    root = rule(factory, [first, second])
    name_kind, rule_kind = first.fClsInfo, root.fClsInfo
    assert tp.FinishedWithNode(root) is None
    for node in (root, first, second):
        assert (node.fChildren, node.fText, node.fContext) == (None, None, None)
    assert probe.free_head(rule_kind) is root
    # Last in, first out: the second leaf heads the list, the first follows.
    assert probe.free_head(name_kind) is second and second.fNextFree is first
    assert leaf(factory, "c") is second and leaf(factory, "d") is first


@pytest.mark.parametrize("finish", [tp.FinishedWithNode, tp.NotCompiledFinishedWithNode,
                                    lambda node: probe.finished(node, 0)])
def test_returning_none_is_an_attribute_error(finish):
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'fClsInfo'"):
        finish(None)


def test_returning_a_non_node_is_a_type_error():
    with pytest.raises(TypeError, match="Argument 'node' has incorrect type"):
        tp.FinishedWithNode(1)
    with pytest.raises(TypeError, match="Cannot convert int to zorezive.treeprobe.CNode"):
        tp.NotCompiledFinishedWithNode(1)


def test_a_node_without_kind_is_cleared_but_not_pooled(factory):
    orphan = tp.CNode()
    tp.FinishedWithNode(orphan)
    assert orphan.fNextFree is None


def test_nodes_deeper_than_one_hundred_are_not_pooled(factory, capsys):
    # A chain 150 levels deep; each level is [deeper, leaf], so the node at
    # depth 100 has two children at depth 101.
    node = leaf(factory, "bottom")
    for level in range(150):
        node = rule(factory, [node, leaf(factory, "l%d" % level)])
    root = node
    by_depth = [root]
    while by_depth[-1].fChildren:
        by_depth.append(by_depth[-1].fChildren[0])
    kept_leaf = by_depth[100].fChildren[1]
    tp.FinishedWithNode(root)
    assert capsys.readouterr().out == "depth too great\n" * 2
    assert all(node.fText is None and node.fChildren is None for node in by_depth[:101])
    # The cut subtrees are left as they were, to be released with their parent's list.
    assert kept_leaf.fText == "l49" and by_depth[101].fChildren is not None


def test_long_free_lists_are_released_without_recursion(run_optimized):
    # 200000 leaves of one kind on one free list, released with their factory:
    # a release that recursed down the list would overflow the stack.
    out = run_optimized(
        "import gc, sys\n"
        "sys.path.insert(0, %r)\n"
        "from conftest import make_factory, leaf, rule\n"
        "from zorezive import treeprobe as tp\n"
        "factory = make_factory()\n"
        "tp.FinishedWithNode(rule(factory, [leaf(factory, str(i)) for i in range(200000)]))\n"
        "del factory\n"
        "print(gc.collect() > 0)\n" % os.path.dirname(os.path.abspath(__file__)))
    assert out == "True\n"


def test_a_kind_outlives_its_factory_while_its_nodes_live():
    factory = make_factory()
    tree = rule(factory, [leaf(factory, "a"), leaf(factory, "b")])
    tp.FinishedWithNode(tree)
    del factory
    gc.collect()
    assert probe.free_head(tree.fClsInfo) is tree and probe.kind_type(tree.fClsInfo) == 256
