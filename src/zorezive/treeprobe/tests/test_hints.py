"""The type-hint walker: which hints of a logical line it records, under
which names and in which of the line's two lists, from annotations, type
comments and def signature comments; the syntax errors of comment hints
that do not parse; its construction and its state between walks."""
import pytest

from hinting import hint_walker, hints  # noqa: F401 (fixtures)
from zorezive import treeprobe as tp
from zorezive.utils import GetLogicalsFromText


def y(name, hint):
    return (name.encode(), b":y" + hint.encode())


@pytest.mark.parametrize("source, args", [
    ("def f(a, b):  # type: (int, str) -> bool", [y("a", "int"), y("b", "str"), y("return", "bool")]),
    ("def f(x: int, y=0) -> List[int]:", [y("x", "int"), y("return", "List[int]")]),
    ("def f(x: 'Dict[str, int]'):", [y("x", "Dict[str, int]")]),
    # A method's comment leaves self out: its hints name the later parameters.
    ("def m(self, x):  # type: (int) -> None", [y("x", "int"), y("return", "None")]),
    ("def m(cls, a, b):  # type: (int, str) -> None", [y("a", "int"), y("b", "str"), y("return", "None")]),
    # ... unless the comment names self's type too.
    ("def m(self, x):  # type: (C, int) -> None", [y("self", "C"), y("x", "int"), y("return", "None")]),
    ("def f():  # type: (int) -> str", [y(":a0", "int"), y("return", "str")]),
    ("def f(a, b, c):  # type: (int, str, float, bytes) -> None",
     [y("a", "int"), y("b", "str"), y("c", "float"), y(":a3", "bytes"), y("return", "None")]),
    ("def f(a):  # type: (...) -> int", [y("return", "int")]),
    ("def f():  # type: () -> None", [y("return", "None")]),
    ("def f(a, b):  # type: (Dict[str, int], List[str]) -> None",
     [y("a", "Dict[str,int]"), y("b", "List[str]"), y("return", "None")]),
    # Starred parameters are hinted *T and **T.
    ("def f(a, *b, **c):  # type: (int, *str, **bool) -> None",
     [y("a", "int"), y("b", "str"), y("c", "bool"), y("return", "None")]),
    ("def f(a,  # type: int\n      b):", [y("a", "int")]),
    ("def f(a=0,  # type: int\n      b=1):", [y("a", "int")]),
    ("def f(a: str,  # type: int\n      b):", [y("a", "str")]),
    ("def f(a, b  # type: int\n      ):", [y("b", "int")]),
    # A comment after a body on the def line is the body's, and the body is
    # not examined.
    ("def f(x): y = 1  # type: int", []),
    ("def f(x) -> int: ...  # type: ignore[misc]", [y("return", "int")]),
    ("def f(x): return g(x)  # type: (int) -> int", []),
])
def test_def_line_hints_are_argument_pairs(hints, source, args):
    walked = hints(source)
    assert walked.args == args
    assert walked.equivs == []


@pytest.mark.parametrize("source, equivs", [
    ("x = []  # type: List[int]", [y("x", "List[int]")]),
    ("x: 'List[int]' = []", [y("x", "List[int]")]),
    ("self.count: int = 0", [y("self.count", "int")]),
    ("items[0]: int = 0", []),
    ("x: int = 0  # type: str", [y("x", "int")]),
    ("a, b = f()  # type: int, str", [y("a", "int"), y("b", "str")]),
    ("a, b = f()  # type: Tuple[int, str]", []),
    ("x = f()  # type: int, str", [y("x", "int,str")]),
    ("a, b, c = f()  # type: int, str", [y("a", "int"), y("b", "str")]),
    ("a = b = []  # type: List[int]", [y("a", "List[int]")]),
    ("x += 1  # type: int", []),
    ("f(x)  # type: int", []),
    ("x = 1  # just a note", []),
    ("x = 1  # type: ignore", []),
    # A silenced check names no type.
    ("x = 1  # type: ignore[assignment]", []),
    ("with open(p) as f, lock:  # type: IO", [y("f", "IO")]),
    ("with a as x, b as y:  # type: int", [y("x", "int"), y("y", "int")]),
    ("for i, (k, v) in items:  # type: int, (str, float)", [y("i", "int"), y("k", "str"), y("v", "float")]),
    # Only the comment on the statement's last row is its type comment.
    ("x = [  # type: List[int]\n    1]", []),
    ("x = [\n    1]  # type: List[int]", [y("x", "List[int]")]),
    ("if c: x = []  # type: List[int]", [y("x", "List[int]")]),
])
def test_statement_hints_are_ordinary_pairs(hints, source, equivs):
    walked = hints(source)
    assert walked.equivs == equivs
    assert walked.args == []


def test_the_names_a_comment_hint_uses_are_recorded_on_the_line(hints):
    walked = hints("x = f()  # type: Dict[str, int]")
    assert walked.equivs == [y("x", "Dict[str,int]")]
    assert {b"Dict", b"str", b"int"} <= set(walked.loads)
    # An annotation's names are the node walker's business, not a second time here.
    assert hints("x: Dict[str, int] = {}").loads == []


@pytest.mark.parametrize("first_in_def, equivs", [
    (True, [y(":a0", "int"), y(":a1", "str"), y("return", "None")]),
    (False, []),
])
def test_a_lone_signature_comment_is_the_enclosing_defs(hints, first_in_def, equivs):
    walked = hints("# type: (int, str) -> None", first_in_def)
    assert walked.equivs == equivs
    assert walked.args == []


@pytest.mark.parametrize("source, lineno, offset", [
    # The failing token's column inside the comment; the closing tokens the
    # parser adds fail at the hint's last token.
    ("x = f()  # type: List[int", 1, 23),
    ("x = f()  # type: List[int]]", 1, 27),
    ("x = [\n  1]  # type: List[", 2, 19),
    ("def f(a,  # type: List[int\n      b):", 1, 24),
    # A signature that is none; a missing return hint fails at the end.
    ("def f(x):  # type: int", 1, 20),
    ("def f(a):  # type: (int) ->", 1, 28),
    # The def's signature comment follows the body on its own line.
    ("# type: (int, ) str", 1, 17),
])
def test_a_broken_comment_hint_is_a_syntax_error_inside_the_comment(hints, hint_walker, source, lineno, offset):
    with pytest.raises(SyntaxError) as raised:
        hints(source, first_in_def=True)
    assert raised.value.msg == "invalid syntax"
    assert (raised.value.lineno, raised.value.offset) == (lineno, offset)
    assert raised.value.text == source
    assert hint_walker._fCommentHintCount == 0
    assert hints("x = []  # type: List[int]").equivs == [y("x", "List[int]")]


def test_the_analyzer_records_hints_and_returns_a_comment_hints_syntax_error():
    analyzer = tp.CPGenAnalyzerImpl((3, 9, 0))
    good, bad = GetLogicalsFromText("x = []  # type: List[int]\ny = []  # type: List[int\n")
    assert analyzer.AnalyzeSingleLogical(good, False) is None
    assert y("x", "List[int]") in good.fTypeEquivs
    error = analyzer.AnalyzeSingleLogical(bad, False)
    assert isinstance(error, SyntaxError) and (error.lineno, error.offset) == (1, 22)
    assert bad.fTypeEquivs is None

    # On a def line the hints follow the parameter names the node walker records.
    method, body = GetLogicalsFromText("def m(self, a, b):  # type: (int, str) -> bool\n    # type: (int) -> None\n")
    assert analyzer.AnalyzeSingleLogical(method, False) is None
    assert method.fArgTypeEquivs == [(b"self", b":n"), (b"a", b":n"), (b"b", b":n"), y("a", "int"), y("b", "str"),
                                     y("return", "bool")]
    assert analyzer.AnalyzeSingleLogical(body, False, True) is None
    assert body.fTypeEquivs == [(b"int", b":g"), y(":a0", "int"), y("return", "None")]


def test_construction():
    node_walker = tp.CNodeWalker((3, 9, 0))
    walker = tp.CTypeHintWalker(version_triple=(3, 9, 0), grammar_file=tp.kPy3DefaultGrammar,
                                general_node_walker=node_walker)
    assert walker._fGeneralNodeWalker is node_walker and walker._fCommentHintCount == 0
    assert isinstance(walker, tp.CDispatchWalker)
    with pytest.raises(AttributeError):
        walker._fGeneralNodeWalker = None
    with pytest.raises(TypeError):
        tp.CTypeHintWalker((3, 9, 0), tp.kPy3DefaultGrammar, object())
    with pytest.raises(TypeError):
        tp.CTypeHintWalker((3, 9, 0), tp.kPy3DefaultGrammar)
    with pytest.raises(OSError):
        tp.CTypeHintWalker((3, 9, 0), "/no/such/grammar", node_walker)


def test_without_a_general_walker_annotations_record_and_comment_hints_fail(parser):
    walker = tp.CTypeHintWalker((3, 9, 0), tp.kPy3DefaultGrammar, None)
    annotated, commented = GetLogicalsFromText("x: int = 0\nx = 0  # type: int\n")
    for logical, fails in ((annotated, False), (commented, True)):
        tree = parser.ParseToNode(logical, False)
        try:
            if fails:
                with pytest.raises(AttributeError):
                    walker.Walk(tree, logical, False)
            else:
                walker.Walk(tree, logical, False)
        finally:
            tp.FinishedWithNode(tree)
    assert annotated.fTypeEquivs == [y("x", "int")] and commented.fTypeEquivs is None


_DEPTH_LINE = "RuntimeError raised in CNodeWalker.Walk: RuntimeError('Maximum recurse count in _VisitNode exceeded')\n"
_VISITS_LINE = ("RuntimeError raised in CNodeWalker.Walk: "
                "RuntimeError('Maximum number of calls to _VisitNode exceeded')\n")


@pytest.mark.parametrize("condition, out", [
    ("[" * 38 + "x" + "]" * 38, ""),
    ("[" * 39 + "x" + "]" * 39, _DEPTH_LINE),
    ("f(" + ",".join(["a.b"] * 1665) + ")", ""),
    ("f(" + ",".join(["a.b"] * 1666) + ")", _VISITS_LINE),
])
def test_the_walk_limits_hold_inside_an_expression_before_a_later_hint(hints, capsys, condition, out):
    # Every node of the condition counts against the limits, and a walk that
    # exceeds them stops before the statement that carries the hint.
    walked = hints("if %s: y = 1  # type: int" % condition)
    assert capsys.readouterr().out == out
    assert walked.equivs == ([] if out else [y("y", "int")])
