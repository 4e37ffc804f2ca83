"""The analyzer looks into the code embedded in a line's tokens: f-string
fields and stringified annotations are analysed as lines of their own, what
their walks record is added to the line, and a piece that does not parse
makes the line bad at the piece's place in the source. Type comments are
left to the type-hint walker."""
import pytest

from conftest import logical
from zorezive import stanza
from zorezive import treeprobe as tp



@pytest.fixture(scope="module")
def analyzer():
    return tp.CPGenAnalyzerImpl((3, 9, 0))


def analysed(analyzer, source):
    line = logical(source)
    return analyzer.AnalyzeSingleLogical(line, False), line


@pytest.mark.parametrize("source, own, embedded", [
    ("x = f'{a + b}'", [(b"x", b":n"), (b"x", b":tstr|0|: f'{a + b}'")], [(b"a", b":g"), (b"b", b":g")]),
    # conversions and format specifications are no code; a nested field is
    ("w = f'{x!r:>{width}}'", [(b"w", b":n"), (b"w", b":tstr|0|: f'{x!r\\x3a>{width}}'")],
     [(b"x", b":g"), (b"width", b":g")]),
    # an f-string inside a field: its field is looked at once
    ("z = f'{f\"{c}\"}'", [(b"z", b":n"), (b"z", b":tstr|0|: f'{f\"{c}\"}'")], [(b"c", b":g")]),
    ("print(f'{a}', f'{b}')", [(b"print", b":C('','')"), (b"print", b":g")], [(b"a", b":g"), (b"b", b":g")]),
])
def test_names_in_f_string_fields_are_added_after_the_lines_own(analyzer, source, own, embedded):
    error, line = analysed(analyzer, source)
    assert error is None
    assert line.fTypeEquivs == own + embedded


@pytest.mark.parametrize("source, first, embedded", [
    ("\u00e9t\u00e9 = f'{a + b}'", ("\u00e9t\u00e9".encode(), b":n"), [(b"a", b":g"), (b"b", b":g")]),
    ("x = f'{a + \u00e9t\u00e9}'", (b"x", b":n"), [(b"a", b":g"), ("\u00e9t\u00e9".encode(), b":g")]),
])
def test_names_not_ascii_keep_their_place_among_the_fields_names(analyzer, source, first, embedded):
    error, line = analysed(analyzer, source)
    assert error is None
    assert line.fTypeEquivs[0] == first and line.fTypeEquivs[2:] == embedded
    assert all(type(name) is bytes and type(info) is bytes for name, info in line.fTypeEquivs)


@pytest.mark.parametrize("source, embedded, error_args", [
    ("x = rf'''{3+\n4}'''", [], None),
    ("x = f'''{a +\nb}'''", [(b"a", b":g"), (b"b", b":g")], None),
    ("x = f'''{a}\n{b}'''", [(b"a", b":g"), (b"b", b":g")], None),
    # a bad field over several rows is told once, where its text ends
    ("x = f'''{a +\n}'''", None, ("invalid syntax", ("<string>", 2, 1, "        (a +\n)"))),
])
def test_a_field_over_several_rows_is_one_expression(analyzer, source, embedded, error_args):
    error, line = analysed(analyzer, source)
    if error_args:
        assert type(error) is SyntaxError and error.args == error_args
    else:
        assert error is None and line.fTypeEquivs[2:] == embedded


def test_a_stringified_annotation_is_walked_as_code(analyzer):
    error, line = analysed(analyzer, "def f(a: 'List[int]') -> None:")
    assert error is None
    assert line.fTypeEquivs == [(b"f", b":n"), (b"List", b":g"), (b"int", b":g")]
    # only the plain equivalents move up: the def's own hints stay as they are
    assert line.fArgTypeEquivs == [(b"a", b":n"), (b"a", b":yList[int]"), (b"return", b":yNone")]


@pytest.mark.parametrize("source, error_args", [
    ("y = f'{a +}'", ("invalid syntax", ("<string>", 1, 11, "       a +"))),
    # the line number counts from the containing line, the column is the source's
    ("x = (1,\n  f'{a +}')", ("invalid syntax", ("<string>", 2, 9, "     a +"))),
    ("def f(a: 'List[int') -> None:",
     ("invalid syntax in stringified type hint", ("<string>", 1, 19, "          List[int"))),
    # only the first bad piece is told
    ("z = f'{a +}' + f'{b *}'", ("invalid syntax", ("<string>", 1, 11, "       a +"))),
    # columns in UTF-8 bytes; a nested field and a field in a format spec at their own places
    ("x = '\u00e9' + f'{a +}'", ("invalid syntax", ("<string>", 1, 18, "              a +"))),
    ("y = f'{f\"{a b}\"}'", ("invalid syntax", ("<string>", 1, 13, "          a b"))),
    ("v = f'{a!r:{b c}}'", ("invalid syntax", ("<string>", 1, 15, "            b c"))),
])
def test_a_piece_that_does_not_parse_makes_the_line_bad(analyzer, source, error_args):
    error, line = analysed(analyzer, source)
    assert type(error) is SyntaxError and error.args == error_args
    assert line.fParsed and not line.fTypeEquivs and not line.fArgTypeEquivs


def test_inspection_adds_to_the_line_or_raises(analyzer):
    line = logical("x = f'{a}' if ok else f'{b +}'")
    line.AppendTypeEquiv(b"old", b":n")
    tree = analyzer.ParseToNode(line, False)
    try:
        with pytest.raises(SyntaxError) as raised:
            analyzer._InspectEmbeddedExpressions(line, tree, False, False)
    finally:
        tp.FinishedWithNode(tree)
    assert raised.value.args == ("invalid syntax", ("<string>", 1, 29, " " * 25 + "b +"))
    assert not line.fTypeEquivs  # cleared, the good piece before it included

    line = logical("x = f'{a}'")
    line.AppendTypeEquiv(b"old", b":n")
    assert analyzer._InspectEmbeddedExpressions(line, None, False, False) is None
    assert line.fTypeEquivs == [(b"old", b":n"), (b"a", b":g")]


@pytest.mark.parametrize("source", ["x = 1  # type: List[int", "x = 1  # type: List[int]", "# type: ("])
def test_type_comments_are_not_parsed_here(analyzer, source):
    line = logical(source)
    tree = None if line.fType == stanza.kComment else analyzer.ParseToNode(line, False)
    try:
        assert analyzer._InspectEmbeddedExpressions(line, tree, False, False) is None
    finally:
        if tree is not None:
            tp.FinishedWithNode(tree)
    assert not line.fTypeEquivs


def test_bad_arguments_are_refused(analyzer):
    with pytest.raises(TypeError):
        analyzer._InspectEmbeddedExpressions(None, None, False, False)
    with pytest.raises(TypeError):
        analyzer._InspectEmbeddedExpressions("x = f'{a}'", None, False, False)
