"""The node factory: which kind a report becomes, the fold of a rule that
ends in a line break, where nodes come from, and its errors."""
import os

import pytest

from conftest import ASYNC, AWAIT, ENDMARKER, NAME, NEWLINE, RULE, leaf, make_factory, rule
from vorntest import treeprobeprobe as probe
from zorezive import treeprobe as tp


def test_kinds_follow_the_class_list(factory):
    kinds, keyword_kind = probe.kinds(factory)
    assert len(kinds) == RULE + 1 and [probe.kind_type(kind) for kind in kinds[:3]] == [0, 1, 2]
    assert probe.kind_type(keyword_kind) == NAME
    node = leaf(factory, "foo")
    assert type(node) is tp.CNameLiteral and node.GetStateName() == "NAME" and node.fClsInfo is kinds[NAME]
    assert rule(factory, [leaf(factory, "a"), leaf(factory, "b")]).GetStateName() == "rule"


def test_a_keyword_name_becomes_a_keyword_leaf(factory):
    node = leaf(factory, "if")
    assert type(node) is tp.CKeywordLiteral and node.GetStateName() == "KEYWORD"
    assert probe.kind_type(node.fClsInfo) == NAME
    assert type(probe.keyword(factory, "else", 3)) is tp.CKeywordLiteral


def test_the_keyword_test_follows_changes_to_the_keyword_dict():
    keywords = {"if": None}
    factory = make_factory(keywords)

    def kinds():
        # Fresh texts too (no hash computed yet), as well as literals.
        texts = ["if", "".join(["i", "f"]), "spam", "".join(["sp", "am"]), "eggs"]
        return [type(leaf(factory, text)) is tp.CKeywordLiteral for text in texts]

    assert kinds() == [True, True, False, False, False]
    keywords["spam"] = None
    del keywords["if"]
    assert kinds() == [False, False, True, True, False]
    keywords.clear()
    assert kinds() == [False] * 5


class _Word(str):
    """A keyword key whose hash is not its text's."""
    def __hash__(self):
        return 7

    __eq__ = str.__eq__


@pytest.mark.parametrize("keys, text", [
    ([_Word("spam")], "spam"),  # the text's own hash finds no such key: no keyword, as the dict answers
    ([_Word("spam"), "if"], "if"),
    (["if", 7], "if"),
    (["if", 7], "eggs"),
    (["if", b"eggs"], "eggs"),
])
def test_keyword_dicts_with_other_keys_answer_as_the_dict_does(keys, text):
    keywords = dict.fromkeys(keys)
    factory = make_factory(keywords)
    assert (type(leaf(factory, text)) is tp.CKeywordLiteral) == (text in keywords)


@pytest.mark.parametrize("type_, text", [(AWAIT, "await"), (ASYNC, "async"), (ASYNC, "whatever")])
def test_await_and_async_are_always_keyword_leaves(factory, type_, text):
    assert type(probe.convert(factory, type_, text, 0, None)) is tp.CKeywordLiteral


def test_without_keywords_await_has_no_kind():
    factory = make_factory(keywords=None)
    assert type(leaf(factory, "if")) is tp.CNameLiteral
    for call in (lambda: probe.convert(factory, AWAIT, "await", 0, None), lambda: probe.keyword(factory, "if", 0)):
        with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'fFirstFree'"):
            call()


def test_a_rule_ending_in_newline_folds_into_its_first_child(factory):
    first, newline = leaf(factory, "x"), leaf(factory, "\n", 1, NEWLINE)
    assert rule(factory, [first, newline]) is first
    assert probe.free_head(newline.fClsInfo) is newline
    assert (newline.fText, newline.fContext, newline.fChildren) == (None, None, None)


@pytest.mark.parametrize("shape", [["\n", "x"], ["x", "y", "\n"]])
def test_other_rules_with_a_newline_stay_rules(factory, shape):
    children = [leaf(factory, text, type=NEWLINE if text == "\n" else NAME) for text in shape]
    node = rule(factory, children)
    assert node.fChildren == children and node.GetStateName() == "rule"


def test_tokens_never_fold(factory):
    assert leaf(factory, "\n", type=NEWLINE).GetStateName() == "NEWLINE"
    assert probe.convert(factory, ENDMARKER, None, 4, None).fText is None


def test_nodes_come_from_the_free_lists_last_in_first_out(factory):
    a, b = leaf(factory, "a"), leaf(factory, "b")
    tp.FinishedWithNode(rule(factory, [a, b]))
    assert leaf(factory, "c") is b and leaf(factory, "d") is a


def test_operator_nodes(factory):
    plus = probe.operator(factory, "+", 2)
    assert (plus.fText, plus.fContext, probe.kind_type(plus.fClsInfo)) == ("+", 2, 14)
    assert probe.operator(factory, "foo", 0) is None
    assert factory._fOperatorStrToNumber == {"+": 14, "=": 22}


def test_recursive_convert_folds_at_every_level(factory):
    raw = (RULE, None, 0, [(NAME, "x", 0, None), (NEWLINE, "\n", 1, None)])
    node = probe.recursive(factory, raw)
    assert type(node) is tp.CNameLiteral and node.fText == "x"


@pytest.mark.parametrize("raw, error, message", [
    (None, TypeError, "'NoneType' object is not iterable"),
    ((1, "x", 0, None, 5), ValueError, r"too many values to unpack \(expected 4\)"),
    ((1, "x"), ValueError, "need more than 2 values to unpack"),
    ((RULE, None, 0, (1,)), TypeError, "Expected list, got tuple"),
    ((RULE, None, 0, [[1, "x", 0, None]]), TypeError, "Expected tuple, got list"),
])
def test_recursive_convert_errors(factory, raw, error, message):
    with pytest.raises(error, match=message):
        probe.recursive(factory, raw)


def test_a_type_past_the_class_list_is_an_index_error(factory):
    with pytest.raises(IndexError):
        probe.convert(factory, RULE + 1, None, 0, [leaf(factory, "a"), leaf(factory, "b")])


def test_a_kind_class_must_make_nodes():
    factory = make_factory(rule_class=lambda kind: "no node")
    with pytest.raises(TypeError, match="Cannot convert str to zorezive.treeprobe.CNode"):
        rule(factory, [leaf(factory, "a"), leaf(factory, "b")])


def test_construction_takes_exactly_five_arguments():
    with pytest.raises(TypeError):
        tp.CNodeFactory(None, [], None, {})
    with pytest.raises(TypeError, match="Expected dict, got list"):
        tp.CNodeFactory(type("G", (), {"number2symbol": {}}), [], ["if"], {}, {})


_kOptimized = ("import sys; sys.path.insert(0, %r)\n"
               "from conftest import make_factory, leaf, RULE, NAME\n"
               "from vorntest import treeprobeprobe as probe\n"
               "factory = make_factory()\n"
               "try:\n    print(%s)\n"
               "except Exception as exc:\n    print(type(exc).__name__, exc)\n")


@pytest.mark.parametrize("call, optimized", [
    # A rule of one child is never reported: the check runs only with assertions.
    ("probe.convert(factory, RULE, None, 0, [leaf(factory, 'a')]).GetStateName()", "rule"),
    # A text that is no str: the assertion first, else the type check.
    ("probe.convert(factory, NAME, b'x', 0, None)", "TypeError Expected unicode, got bytes"),
])
def test_assertions_run_only_without_the_optimize_flag(run_optimized, call, optimized):
    here = os.path.dirname(os.path.abspath(__file__))
    assert run_optimized(_kOptimized % (here, call)) == optimized + "\n"
    factory = make_factory()
    with pytest.raises(AssertionError):
        eval(call, {"probe": probe, "factory": factory, "leaf": leaf, "RULE": RULE, "NAME": NAME})
