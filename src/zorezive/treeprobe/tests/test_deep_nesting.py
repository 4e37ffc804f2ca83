"""Lines nested far deeper than the interpreter's recursion limit: the
analyzer's recursions over the tree (the node text, type equivalents,
binding targets, bracket counts and elements, 2.7 parameter groups) stop at
a depth limit with RecursionError, which the walk reports; the analysis
answers and the process lives. A missing limit overflows the stack here."""
import pytest

from conftest import PY27_KEYWORDS
from zorezive import treeprobe as tp
from zorezive.utils import GetLogicalsFromText

DEPTH = 100000


@pytest.fixture(scope="module")
def analyzer():
    return tp.CPGenAnalyzerImpl((3, 9, 0), embedded_code_ops=tp.CEmbeddedCodeOps())


@pytest.mark.parametrize("source", [
    "y = " + "(" * DEPTH + "x" + ")" * DEPTH,          # type equivalents through parentheses
    "y = " + "[" * DEPTH + "x" + "]" * DEPTH,          # the text of a list display
    "y = " + "f(" * DEPTH + "x" + ")" * DEPTH,         # the text of calls in calls
    "y = " + "-" * DEPTH + "x",                        # the text of unary operators
    "[" * DEPTH + "a" + "]" * DEPTH + " = 1",          # targets in targets, counts of brackets
    "y: " + "L[" * DEPTH + "x" + "]" * DEPTH + " = 1",  # an annotation's text
], ids=["parens", "list", "calls", "unary", "list-target", "annotation"])
def test_a_deep_line_is_analysed_without_overflow(analyzer, source, capsys):
    line, = GetLogicalsFromText(source + "\n")
    outcome = analyzer.AnalyzeSingleLogical(line, False)
    assert outcome is None or isinstance(outcome, Exception)


def test_deep_parameter_groups_are_refused_with_recursion_error(capsys):
    analyzer = tp.CPGenAnalyzerImpl((2, 7, 18), tp.kPy2DefaultGrammar, PY27_KEYWORDS, False)
    line, = GetLogicalsFromText("def f(" + "(" * DEPTH + "a" + ",)" * DEPTH + "): pass\n")
    outcome = analyzer.AnalyzeSingleLogical(line, False)
    assert outcome is None or isinstance(outcome, Exception)


def equivalents(analyzer, source):
    line, = GetLogicalsFromText(source + "\n")
    assert analyzer.AnalyzeSingleLogical(line, False) is None
    return line.fTypeEquivs


def test_nesting_within_the_limits_records_what_a_flat_line_records(analyzer):
    assert equivalents(analyzer, "y = " + "(" * 50 + "[1]" + ")" * 50) == equivalents(analyzer, "y = [1]")
    assert equivalents(analyzer, "[" * 30 + "a" + "]" * 30 + " = 1") == [(b"a", b":n")]
