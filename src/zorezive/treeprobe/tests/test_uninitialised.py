"""Objects whose __init__ never ran (made with __new__, or a subclass that
skips its base's __init__) refuse the operations that need what __init__
makes, with RuntimeError, instead of reading fields that are not there."""
import pytest

from conftest import logical
from zorezive import treeprobe as tp


class SkippingParser(tp.CPGenParserImpl):
    def __init__(self):
        pass


def bare(cls):
    return cls.__new__(cls)


@pytest.mark.parametrize("make, call", [
    (lambda: bare(tp.CPGenParserImpl), lambda p, tree: p.ParseToNode(logical("x = 1"), False)),
    (lambda: bare(tp.CPGenParserImpl), lambda p, tree: p.ParseTokenListToNode(["x"], False)),
    (SkippingParser, lambda p, tree: p.ParseTokenListToNode(["x"], False)),
    (SkippingParser, lambda p, tree: p.DiscardNode(tp.CNode())),
    (lambda: bare(tp.CPGenAnalyzerImpl), lambda a, tree: a.ParseTokenListToNode(["x"], False)),
    (lambda: bare(tp.CPGenAnalyzerImpl), lambda a, tree: a._InspectSingleLogical(logical("x = 1"), False)),
    (lambda: bare(tp.CNodeWalker), lambda w, tree: w.Walk(tree, logical("x = 1"))),
    (lambda: bare(tp.CNodeWalker), lambda w, tree: w._TypeEquivForNode(tree.GetChild(0))),
])
def test_an_operation_before_init_raises(parser, make, call):
    tree = parser.ParseToNode(logical("x = 1"), False)
    with pytest.raises(RuntimeError, match=r"\.__init__ was not called"):
        call(make(), tree)


def test_an_analyzer_before_init_answers_the_error(capsys):
    outcome = bare(tp.CPGenAnalyzerImpl).AnalyzeSingleLogical(logical("x = 1"), False)
    assert isinstance(outcome, RuntimeError) and "__init__ was not called" in str(outcome)
