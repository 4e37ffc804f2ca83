"""The analyzer of logical lines: every line ends marked analysed; a bad
line gives its SyntaxError as the result, an internal failure is reported
and given as the result, never as None ("the line is fine")."""
import gc
import json
import sys

import pytest

from conftest import logical
from vorntest import treeprobeprobe as probe
from zorezive import sprout
from zorezive import treeprobe as tp



@pytest.fixture(scope="module")
def analyzer():
    return tp.CPGenAnalyzerImpl((3, 9, 0))


class RecordingWalker:
    """Stands in for the node walker: keeps each tree it is given and does
    what `action` says with it."""
    trees = []
    action = None

    def __init__(self, version_triple):
        self.version_triple = version_triple

    def Walk(self, node, logical):
        RecordingWalker.trees.append(node)
        if RecordingWalker.action:
            RecordingWalker.action(node, logical)


@pytest.fixture
def walked(monkeypatch):
    """An analyzer whose node walker is RecordingWalker; set
    RecordingWalker.action to make the walk do something."""
    monkeypatch.setattr(tp, "CNodeWalker", RecordingWalker, raising=False)
    monkeypatch.setattr(tp, "CTypeHintWalker", None)  # it takes only a real node walker
    monkeypatch.setattr(RecordingWalker, "trees", [])
    monkeypatch.setattr(RecordingWalker, "action", None)
    return tp.CPGenAnalyzerImpl((3, 9, 0))


@pytest.fixture
def reports(monkeypatch):
    """What reflect.ReportCurrentException was asked to report."""
    seen = []
    monkeypatch.setattr(tp.reflect, "ReportCurrentException",
                        lambda suppress_gui=False: seen.append((suppress_gui, sys.exc_info()[1])))
    return seen


def with_equivs(line):
    line.AppendTypeEquiv(b"old", b":n")
    return line


# ---- construction ----

def test_construction_builds_parser_and_walker(analyzer):
    assert isinstance(analyzer, tp.CPGenAnalyzer) and isinstance(analyzer, sprout.NodeConverter)
    assert type(analyzer._fNodeWalker).__name__ == "CNodeWalker" or analyzer._fNodeWalker is None
    with pytest.raises(AttributeError):
        analyzer._fNodeWalker = None
    with pytest.raises(TypeError, match="embedded_code_ops"):
        tp.CPGenAnalyzerImpl((3, 9, 0), embedded_code_ops=object())
    with pytest.raises(TypeError):
        tp.CPGenAnalyzerImpl("3.9")


def test_forwarded_parses(analyzer):
    tree = analyzer.ParseTokenListToNode(["x", "=", "1"], False)
    assert type(tree) is tp.CExprStmt
    tp.FinishedWithNode(tree)
    tree = analyzer.ParseToNode(logical("y = 2"), False)
    assert type(tree) is tp.CExprStmt
    tp.FinishedWithNode(tree)
    with pytest.raises(TypeError):
        analyzer.ParseTokenListToNode(("x",), False)


# ---- bad lines ----

@pytest.mark.parametrize("source, offset", [("if x", 5), ("x = = 1", 5), ("def f(:", 7)])
def test_a_line_that_does_not_parse_gives_its_syntax_error(analyzer, source, offset):
    line = with_equivs(logical(source))
    error = analyzer.AnalyzeSingleLogical(line, False)
    assert type(error) is SyntaxError
    assert error.args == ("invalid syntax", ("<string>", 1, offset, source))
    assert line.fParsed and not line.fTypeEquivs


BAD_HINTS = [
    "x = 1  # type: case:",
    "for x in y:  # type: case:",
    "with a as b:  # type: case:",
    "x = 1  # type: case _:",
    "x = 1  # type: match x:",
    "def f(a, b):  # type: (*) -> None",
    "def f(a, b):  # type: (int, **) -> None",
    "x: 'case _:' = 1",
    "def f(a: 'match x:'): pass",
]


@pytest.mark.parametrize("source", BAD_HINTS)
def test_a_bad_hint_in_a_comment_or_string_is_a_syntax_error(source, reports):
    analyzer = tp.CPGenAnalyzerImpl((3, 9, 0), embedded_code_ops=tp.CEmbeddedCodeOps())
    error = analyzer.AnalyzeSingleLogical(logical(source), False)
    assert type(error) is SyntaxError, error
    assert reports == []


# A star that names nothing must be followed by a named parameter; the
# grammar lets "def f(*)" pass, the language does not.
BARE_STARS = [
    ("def f(*): pass", "*"),
    ("def f(a, *): pass", "*"),
    ("def f(*, **k): pass", "*"),
    ("def f(a, *,): pass", "*"),
    ("x = lambda *: 0", "*"),
    ("x = lambda a, *, **k: 0", "*"),
    ("def f(*):  # type: () -> None", "*"),
    ("def f(*, **k):  # type: (**int) -> None", "*"),
    ("x = f'{(lambda *: 0)}'", "*"),
    ("def f(*, a): pass", None),
    ("def f(*a, b=1, **k): pass", None),
    ("x = lambda *a, b: 0", None),
    ("def f(a, *, b: int):  # type: (...) -> None", None),
]


@pytest.mark.parametrize("source, star", BARE_STARS)
def test_a_bare_star_without_named_parameters_is_a_syntax_error(source, star, reports):
    analyzer = tp.CPGenAnalyzerImpl((3, 9, 0), embedded_code_ops=tp.CEmbeddedCodeOps())
    error = analyzer.AnalyzeSingleLogical(logical(source), False)
    if star is None:
        assert error is None
    else:
        assert type(error) is SyntaxError and error.msg == "named arguments must follow bare *", error
        assert error.text[error.offset - 1] == star  # placed at the star
    assert reports == []


def test_bad_hints_and_bare_stars_are_syntax_errors_with_assertions_off(run_optimized):
    # One child over both tables, each line through an analyzer with the
    # embedded code's operations and one without: per line, the kind of the
    # result and its message.
    sources = BAD_HINTS + [source for source, _ in BARE_STARS]
    out = run_optimized(
        "import json\n"
        "from zorezive import treeprobe as tp\n"
        "from zorezive.utils import GetLogicalsFromText\n"
        "for a in (tp.CPGenAnalyzerImpl((3, 9, 0)),\n"
        "          tp.CPGenAnalyzerImpl((3, 9, 0), embedded_code_ops=tp.CEmbeddedCodeOps())):\n"
        "    for s in %r:\n"
        "        error = a.AnalyzeSingleLogical(GetLogicalsFromText(s + '\\n')[0], False)\n"
        "        print(json.dumps([type(error).__name__, getattr(error, 'msg', None)]))\n"
        % (sources,))
    given = [json.loads(line) for line in out.splitlines()]
    assert len(given) == 2 * len(sources)
    stars = [["NoneType", None] if star is None else ["SyntaxError", "named arguments must follow bare *"]
             for _, star in BARE_STARS]
    for half in (given[:len(sources)], given[len(sources):]):
        assert [kind for kind, _ in half[:len(BAD_HINTS)]] == ["SyntaxError"] * len(BAD_HINTS)
        assert half[len(BAD_HINTS):] == stars


def test_a_line_with_fewer_positions_than_tokens_gives_its_failure(analyzer, reports):
    for source in ["x = 1", "x = = 1", "case [1,,2]:"]:
        full = logical(source)
        short = type(full)(full.fIndentLevel, full.fFirstLine, full.fLineCount, full.fToks,
                           list(full.fPositions)[:1], full.fSpacesInIndent, full.fTabsInIndent, full.fIncomplete,
                           full.fLineText)
        error = analyzer.AnalyzeSingleLogical(short, False)
        assert type(error) is ValueError and "one entry per token" in str(error)
    assert len(reports) == 3


def test_a_walker_syntax_error_is_the_result(walked, reports):
    rejected = SyntaxError("Generator expression must be parenthesized")

    def reject(node, line):
        line.AppendTypeEquiv(b"x", b":g")
        raise rejected
    RecordingWalker.action = reject
    line = logical("f(x for x in y, 1)")
    assert walked.AnalyzeSingleLogical(line, False) is rejected
    assert line.fParsed and not line.fTypeEquivs and not reports


def test_an_internal_failure_is_reported_and_given_as_the_result(walked, reports):
    def fail(node, line):
        line.AppendTypeEquiv(b"x", b":n")
        raise KeyError("x")
    RecordingWalker.action = fail
    line = logical("x = 1")
    error = walked.AnalyzeSingleLogical(line, False)
    assert type(error) is ValueError
    assert str(error) == "Could not analyze logical -- inner exception is KeyError('x')\n  logical tokens: x = 1"
    assert type(error.__context__) is KeyError
    assert reports == [(True, error)]
    assert line.fParsed and not line.fTypeEquivs


def test_interrupts_are_not_swallowed(walked, reports):
    def interrupt(node, line):
        raise KeyboardInterrupt
    RecordingWalker.action = interrupt
    line = logical("x = 1")
    with pytest.raises(KeyboardInterrupt):
        walked.AnalyzeSingleLogical(line, False)
    assert line.fParsed and not line.fTypeEquivs and not reports


def test_inspect_raises_what_analyze_turns_into_results(walked):
    with pytest.raises(sprout.ParseError):
        walked._InspectSingleLogical(logical("if x"), False)
    assert walked._InspectSingleLogical(logical("x = 1"), False) is True

    def fail(node, line):
        raise IndexError("i")
    RecordingWalker.action = fail
    with pytest.raises(ValueError, match=r"inner exception is IndexError\('i'\)\n  logical tokens: a \. b"):
        walked._InspectSingleLogical(logical("a.b"), False)


# ---- lines that are fine or seen before ----

def test_a_line_analysed_before_is_left_alone(walked):
    line = logical("x = 1")
    line.SetParsed(True)
    with_equivs(line)
    assert walked.AnalyzeSingleLogical(line, False) is None
    assert line.fTypeEquivs == [(b"old", b":n")] and RecordingWalker.trees == []


def test_a_fine_line_is_walked_and_its_tree_returned(walked):
    RecordingWalker.action = lambda node, line: line.AppendTypeEquiv(b"x", b":n")
    line = with_equivs(logical("x = y"))
    assert walked.AnalyzeSingleLogical(line, False, True) is None
    assert line.fParsed and line.fTypeEquivs == [(b"x", b":n")]
    tree, = RecordingWalker.trees
    assert tree.fContext is None and tree.fChildren is None  # back in the pools


def test_the_tree_is_returned_when_the_walk_fails(walked, reports):
    def fail(node, line):
        raise KeyError("x")
    RecordingWalker.action = fail
    walked.AnalyzeSingleLogical(logical("x = y"), False)
    tree, = RecordingWalker.trees
    assert tree.fContext is None and tree.fChildren is None


@pytest.fixture
def collections():
    """The collector's passes that start while the test runs, and whether it
    was on during each walk of RecordingWalker; the collector as it was
    after the test."""
    started = []

    def callback(phase, info):
        if phase == "start":
            started.append(info["generation"])
    gc.callbacks.append(callback)  # the list the collector reads: added to, not replaced
    was_enabled = gc.isenabled()
    yield started
    gc.callbacks.remove(callback)
    if was_enabled:
        gc.enable()


def fail_walk(node, line):
    raise KeyError("x")


@pytest.mark.parametrize("action", [None, fail_walk])
def test_no_collection_runs_inside_one_line_and_the_collector_is_on_after(walked, reports, collections, action):
    # A line of many thousand nodes makes several collections' worth of
    # allocations; each pass would walk the tree built so far.
    RecordingWalker.action = action
    gc.enable()
    line = logical("x = a" + ".b" * 20000)
    collections.clear()
    walked.AnalyzeSingleLogical(line, False)
    assert collections == [] and gc.isenabled()
    assert line.fParsed and RecordingWalker.trees
    [[] for _ in range(1000)]  # what the line allocated is collected soon after
    assert collections


def test_a_collector_turned_off_stays_off(walked, collections):
    gc.disable()
    walked.AnalyzeSingleLogical(logical("x = a" + ".b" * 20000), False)
    assert not gc.isenabled()


def test_a_comment_line_is_walked_without_a_tree(walked):
    line = logical("# just a note")
    assert walked.AnalyzeSingleLogical(line, False) is None
    assert line.fParsed and RecordingWalker.trees == [None]


def test_other_modules_analyse_through_the_table(analyzer, walked):
    line = logical("if x")
    error = probe.analyze(analyzer, line, False, False)
    assert type(error) is SyntaxError and error.offset == 5
    assert probe.analyze(analyzer, line, False, False) is None
    with pytest.raises(NotImplementedError):
        probe.analyze(tp.CPGenParserImpl((3, 9, 0)), logical("x = 1"), False, False)


def test_the_interface_runs_a_script_subclass_or_refuses():
    class Mine(tp.CPGenAnalyzer):
        def AnalyzeSingleLogical(self, logical, in_async_def, first_in_def=False):
            return ("mine", logical.fToks, in_async_def, first_in_def)

    line = logical("x = 1")
    assert probe.analyze(Mine(), line, True, False) == ("mine", ("x", "=", "1"), True, False)
    with pytest.raises(NotImplementedError):
        probe.analyze(tp.CPGenAnalyzer(), line, False, False)
    with pytest.raises(NotImplementedError):
        tp.CPGenAnalyzer().AnalyzeSingleLogical(line, False)
