"""The node walker on match statements: the names a case pattern captures
are defined, the names it reads (class names, dotted values) are loaded,
then the guard and the subject of a match line are read."""
import pytest

from zorezive import treeprobe as tp
from zorezive.utils import GetLogicalsFromText


@pytest.fixture
def walk(parser):
    """walk(source): the type equivalents the walker records for one line."""
    walker = tp.CNodeWalker((3, 9, 0))

    def run(source):
        line, = GetLogicalsFromText(source + "\n")
        tree = parser.ParseToNode(line, False)
        try:
            walker.Walk(tree, line)
        finally:
            tp.FinishedWithNode(tree)
        return [(name.decode(), info.decode()) for name, info in line.fTypeEquivs or []]

    return run


@pytest.mark.parametrize("source, defined", [
    ("case [a, b]:", ["a", "b"]),
    ("case {'k': v, **rest}:", ["v", "rest"]),
    ("case [a] | [b]:", ["a", "b"]),
    ("case [first, *rest]:", ["first", "rest"]),
    ("case first, *rest:", ["first", "rest"]),
    ("case ('a' | 'b') as s:", ["s"]),
    ("case [[a], {1: b}]:", ["a", "b"]),
    ("case n:", ["n"]),  # a lone capture binds its name too
    ("case 1 | 2:", []),
    ("case None:", []),
])
def test_captured_names_are_defined(walk, source, defined):
    assert walk(source) == [(name, ":n") for name in defined]


def test_a_visit_of_a_pattern_node_can_be_overridden(parser):
    class Walker(tp.CNodeWalker):
        def _VisitPatternNode(self, node):
            seen.append(type(node).__name__)
            return super()._VisitPatternNode(node)

    seen = []
    line, = GetLogicalsFromText("case [a, (b | c)]:\n")
    tree = parser.ParseToNode(line, False)
    Walker((3, 9, 0)).Walk(tree, line)
    tp.FinishedWithNode(tree)
    # The nested patterns are reached through the walker's attribute.
    assert seen == ["CSequencePatternNode", "CPatternNode", "CPatternNode"]
    assert [name for name, _ in line.fTypeEquivs] == [b"a", b"b", b"c"]


def test_visits_want_their_node_classes():
    walker = tp.CNodeWalker((3, 9, 0))
    with pytest.raises(TypeError, match="Argument 'node' has incorrect type"):
        walker._VisitPatternNode(tp.CNode())
    with pytest.raises(TypeError, match="Argument 'node' has incorrect type"):
        walker._VisitCaseStmt(tp.CPatternNode())


@pytest.mark.parametrize("source, equivalents", [
    # The keywords and "=" of a class pattern record nothing.
    ("case Point(x=0, y=yy):", [("yy", ":n"), ("Point", ":g")]),
    # A dotted class or value is read as a dotted name.
    ("case ast.BinOp():", [("ast", ":g"), ("ast.BinOp", ":g")]),
    ("case [Color.RED, c]:", [("c", ":n"), ("Color", ":g"), ("Color.RED", ":g")]),
    ("case Color.RED:", [("Color", ":g"), ("Color.RED", ":g")]),
    # The wildcard "_" neither binds nor reads.
    ("case [_, x]:", [("x", ":n")]),
    ("case _:", []),
    ("case (*_, _) if _:", [("_", ":g")]),
    # The pattern's names come before the guard's.
    ("case n if n > 0:", [("n", ":n"), ("n", ":g")]),
    ("case str(s) if s:", [("s", ":n"), ("str", ":g"), ("s", ":g")]),
])
def test_names_a_pattern_reads_are_loaded(walk, source, equivalents):
    assert walk(source) == equivalents


def test_a_match_line_reads_its_subject_and_not_its_keyword(walk):
    assert walk("match point:") == [("point", ":g")]
    assert walk("match x, y:") == [("x", ":g"), ("y", ":g")]
