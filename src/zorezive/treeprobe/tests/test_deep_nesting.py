"""Lines nested far deeper than the interpreter's recursion limit: the
analyzer's recursions over the tree (the node text, type equivalents,
binding targets, bracket counts and elements, 2.7 parameter groups) stop at
a depth limit with RecursionError, which the walk reports; the analysis
answers and the process lives. A missing limit overflows the stack here."""
import pytest

from conftest import PY27_KEYWORDS
from limited_line import run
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


@pytest.mark.parametrize("source, parsed", [
    ("x = " + " + ".join(["1"] * 5001), 2),     # one node past the walk's count
    ("x = " + "[" * 39 + "1" + "]" * 39, 2),    # one level past its depth
    ("x = " + " + ".join(["1"] * 4900), 1),
    ("x = " + "[" * 38 + "1" + "]" * 38, 1),
], ids=["nodes", "depth", "nodes-within", "depth-within"])
def test_a_line_a_walk_cuts_short_is_marked_so(analyzer, parser, source, parsed, capsys):
    # Parsed (no one walks it again), with the mark that makes its scope's
    # record incomplete: its equivalents lack what the walk did not reach.
    line, = GetLogicalsFromText(source + "\n")
    assert analyzer.AnalyzeSingleLogical(line, False) is None
    assert (line.fParsed, line.Copy().fParsed) == (parsed, parsed)
    # A walk of a line the analyzer has not taken up leaves it unparsed.
    fresh, = GetLogicalsFromText(source + "\n")
    tree = parser.ParseToNode(fresh, False)
    assert tp.CNodeWalker((3, 9, 0)).Walk(tree, fresh) is None
    parser.DiscardNode(tree)
    assert fresh.fParsed == 0


# Lines 50,000 levels deep, each analysed in a child whose recursion limit is
# far past what its stack holds: the module's own depth limits end the walk,
# reported once, in time and memory a small multiple of the line's (a
# walk that rereads the levels below each level takes minutes here).
@pytest.mark.parametrize("shape", [
    "unary", "not", "braces", "brackets", "parens", "calls", "subscripts", "power", "lambda", "conditional",
    "walrus", "type-comment", "annotation"])
def test_a_line_50000_levels_deep_is_cut_short_once(shape):
    answer = run(shape, 50000, seconds=60, megabytes=2048)
    assert answer["outcome"] in ("NoneType", "SyntaxError"), answer
    assert answer["reports"] == []
    assert answer["seconds"] < 20, answer
    cut_short = [line for line in answer["printed"] if line.startswith("RuntimeError raised in")]
    assert 1 <= len(cut_short) <= 2 and len(set(cut_short)) == len(cut_short), answer["printed"]


def test_a_tree_made_cyclic_by_a_script_is_refused_not_followed(parser):
    tree = parser.ParseToNode(GetLogicalsFromText("x = a + b\n")[0], False)
    value = tree.fChildren[-1]
    value.fChildren[2] = value  # b's place holds the expression itself
    converter = tp.CNodeToTextConverterImpl(True, True, True)
    with pytest.raises(RecursionError):
        converter.TextForNode(value)
    walker = tp.CNodeWalker((3, 9, 0))
    with pytest.raises(RecursionError):
        walker._TypeEquivForNode(value, None)
    value.fChildren[2] = tp.CNode()  # let the pools take the tree back
