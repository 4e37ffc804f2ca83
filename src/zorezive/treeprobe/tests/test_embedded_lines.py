"""The code of a logical line: which tokens hold code (f-strings, type
comments, strings that stand where an annotation stands), the logical lines
made from each code part at its source position, and the innermost part
that covers a position."""
import pytest

from zorezive import treeprobe as tp
from zorezive import utils
from zorezive.stanza import CStanza
from zorezive.textkit import TextPosInfo
from zorezive.utils import GetLogicalsFromText

EXPR, STRING, FORMAT, CONV, ANNOTATION, HINT = 1, 2, 3, 4, 5, 6


@pytest.fixture(scope="module")
def ops():
    return tp.CEmbeddedCodeOps()


def logical(source, first_lineno=1):
    line, = [line for line in GetLogicalsFromText(source + "\n", first_lineno=first_lineno) if line.fToks]
    return line


def taken(ops, line, top_node=None):
    found = ops._EmbeddedCodeTokenList(line, top_node)
    return None if found is None else [text for text, _ in found]


# ---- tokens that hold code ----

@pytest.mark.parametrize("source, tokens", [
    ("def f(a: 'int', b: 'str') -> 'bool': pass", ["'int'", "'str'", "'bool'"]),
    ("def f(a='int'): pass", None),
    ("def f(a: Dict['k', 'v']): pass", None),
    ("def f(a: 'X' = 'y'): pass", ["'X'"]),
    ("def f(a: 'X', *, b: 'Y' = {'k': 'v'}): pass", ["'X'", "'Y'"]),
    ("x: 'int' = 3", ["'int'"]),
    ("name: 'Optional[str]'", ["'Optional[str]'"]),
    ("x: b'x'", ["b'x'"]),
    ("d = {'a': 'b'}", None),
    ("d = {a: 'b'}", None),
    ("f = lambda a: 'x'", None),
    ("x = d[a: 'b']", None),
    ("x = f'{x}' + rf'{y}' + 'z'", ["f'{x}'", "rf'{y}'"]),
    ("x = 1  # type: int", ["# type: int"]),
    ("x = 1  # just a note", None),
    ("x = 1", None),
    # A continuation or a comment between name, colon and string changes nothing.
    ("x: \\\n  'int' = 3", ["'int'"]),
    ("def f(a  # first\n      : 'int'): pass", ["'int'"]),
    ("def f(a:  # first\n      'int'): pass", ["'int'"]),
])
def test_the_tokens_that_hold_code(ops, parser, source, tokens):
    line = logical(source)
    assert taken(ops, line) == tokens
    tree = parser.ParseToNode(line, False)
    try:
        assert taken(ops, line, tree) == tokens  # the tree gives the same answer without a parse
    finally:
        tp.FinishedWithNode(tree)


def test_a_taken_token_is_placed_at_its_first_character(ops):
    line = logical("y = ('é',\n     f'{a}')  # type: int", first_lineno=10)
    found = [(text, (pos.lineno, pos.char_col, pos.utf8_col)) for text, pos in ops._EmbeddedCodeTokenList(line, None)]
    assert found == [("f'{a}'", (11, 5, 5)), ("# type: int", (11, 14, 14))]
    line = logical("y = 'é' + f'{a}'", first_lineno=3)
    (_, pos), = ops._EmbeddedCodeTokenList(line, None)
    assert (pos.lineno, pos.char_col, pos.utf8_col) == (3, 10, 11)


def test_an_error_token_is_judged_and_kept_without_its_prefix(ops):
    line = CStanza(0, 1, 1, ("x", "=", "<errortoken> f'{x", "<errortoken> "), ((0, 0), (0, 2), (0, 4), (0, 9)),
                   0, 0, False, "x = f'{x")
    (text, pos), = ops._EmbeddedCodeTokenList(line, None)
    assert text == "f'{x" and (pos.lineno, pos.utf8_col) == (1, 4)
    assert pairs_of(ops.GetExpressionsInLogical(line)) == [(EXPR, "x")]


@pytest.mark.parametrize("source, tok_i, answer", [
    ("def f(a: 'int'): pass", 5, True),
    ("def f(a, b: 'int'): pass", 7, True),
    ("def f(x=g(a: 'int')): pass", 9, False),   # a ":" inside a call, not in the parameter list
    ("x = g(a: 'int')", 6, False),              # does not parse: no annotation
    ("x: 'int'", 2, True),
    ("x: 'int'", 1, False),
    ("x: 'int'", 9, False),
])
def test_a_string_after_a_named_colon_is_an_annotation_where_the_line_says_so(ops, source, tok_i, answer):
    assert ops._IsStringifiedTypeHintToken(logical(source), tok_i, None) is answer


def test_the_annotation_colon_is_found_in_the_tree(ops, parser):
    line = logical("def f(a: 'int', b=1) -> None: pass")
    tree = parser.ParseToNode(line, False)
    try:
        assert [i for i in range(line.fTokenCount) if ops._IsTypeHintColon(tree, i)] == [4]
    finally:
        tp.FinishedWithNode(tree)
    assert ops._IsTypeHintColon(None, 0) is False


# ---- code parts with their logical lines ----

def pairs_of(parts):
    return [(part.kind, part.text) for part in parts]


def test_each_code_part_gets_a_logical_line_at_its_source_position(ops):
    line = logical("x = f'{a}' + f'{b!r}'", first_lineno=5)
    parts = ops.GetExpressionsInLogical(line)
    assert pairs_of(parts) == [(EXPR, "a"), (EXPR, "b")]
    assert [(part.exp_logical.fFirstLine, part.exp_logical.fTokens) for part in parts] == [
        (5, (("a", (0, 7)),)), (5, (("b", (0, 16)),))]
    hint, = ops.GetExpressionsInLogical(logical("x = []  # type: List[int]", first_lineno=2))
    assert hint.kind == HINT and hint.exp_logical.fTokens[0] == ("List", (0, 16))
    assert ops.GetExpressionsInLogical(logical("x = 1")) == []


def test_nested_fstrings_follow_the_part_that_holds_them(ops):
    line = logical("x = f\"{f'{y}' + z}\"")
    outer, inner = ops.GetExpressionsInLogical(line)
    assert pairs_of([outer, inner]) == [(EXPR, "f'{y}' + z"), (EXPR, "y")]
    assert inner.exp_logical.fTokens == (("y", (0, 10)),)

    def text_at(lineno, utf8_col):
        part = ops.GetExpPartForLogicalAndPos(line, lineno, utf8_col)
        return part and part.text

    assert text_at(1, 10) == "y"
    assert text_at(1, 7) == "f'{y}' + z"   # the inner f-string's prefix
    assert text_at(1, 11) == "y"           # just behind y, before its "}"
    assert text_at(1, 17) == "f'{y}' + z"  # just behind z
    assert text_at(1, 6) is None           # the "{" of the outer field
    assert text_at(2, 7) is None
    parts = ops.GetExpressionsInLogical(line)
    assert ops.FindExpPartInPartList(parts, TextPosInfo(1, -1, 10)) is parts[1]


def test_all_parts_of_a_token_keep_their_order_with_lines_only_for_code(ops):
    parts = ops.GetPartList("f'a{x!r}b{y:>4}'", False, None, TextPosInfo(4, 0, 0))
    assert pairs_of(parts) == [(STRING, "a"), (EXPR, "x"), (CONV, "r"), (STRING, "b"), (EXPR, "y"), (FORMAT, ">4")]
    assert [part.exp_logical is not None for part in parts] == [False, True, False, False, True, False]
    assert parts[4].exp_logical.fFirstLine == 4 and parts[4].exp_logical.fTokens == (("y", (0, 10)),)
    assert pairs_of(ops.GetExpressionPartList(b"f'{x}{y}'")) == [(EXPR, "x"), (EXPR, "y")]


def test_scope_names_reach_every_line_made(ops):
    parts = ops.GetPartList("f\"{f'{y}'}\"", True, "C|0|.f|0|")
    assert [part.exp_logical.fScopeName for part in parts] == ["C|0|.f|0|"] * 2
    line = logical("x = f\"{f'{y}'}\"")
    line.SetScopeName("g|0|")
    assert [part.exp_logical.fScopeName for part in ops.GetExpressionsInLogical(line)] == ["g|0|"] * 2


def test_positions_are_looked_up_in_one_token(ops):
    start = TextPosInfo(3, 4, 4)
    part = ops.GetExpressionPartForPosInfo("f'{abc}'", TextPosInfo(3, -1, 8), None, start)
    assert part.text == "abc"
    assert ops.GetExpressionPartForPosInfo("f'{abc}'", TextPosInfo(3, -1, 6), None, start) is None
    assert ops.GetExpressionPartForPosInfo("f'x'", "anything") is None  # no expression: nothing is looked at
    with pytest.raises(TypeError):
        ops.GetExpressionPartForPosInfo("f'{x}'", "anything")
    assert ops.FindExpPartInPartList([], TextPosInfo()) is None


def test_a_part_without_logical_lines_stays_and_is_never_found(ops, monkeypatch):
    monkeypatch.setattr(utils, "GetLogicalsFromText", lambda text, first_lineno, copy_strings, start_col: [])
    part, = ops.GetPartList("f'{x}'")
    assert (part.kind, part.text, part.exp_logical) == (EXPR, "x", None)
    assert ops.FindExpPartInPartList([part], TextPosInfo(0, -1, 3)) is None
    monkeypatch.setattr(utils, "GetLogicalsFromText", lambda text, first_lineno, copy_strings, start_col: None)
    with pytest.raises(TypeError, match="has no len"):
        ops.GetPartList("f'{x}'")
    monkeypatch.setattr(utils, "GetLogicalsFromText", lambda text, first_lineno, copy_strings, start_col: "x")
    with pytest.raises(TypeError, match="Expected list, got str"):
        ops._GetExpLogicals("x")


def test_code_text_is_indented_to_its_column(ops):
    first, = ops._GetExpLogicals("a + b", TextPosInfo(9, 2, 3))
    assert first.fFirstLine == 9 and first.fTokens == (("a", (0, 3)), ("+", (0, 5)), ("b", (0, 7)))
    assert ops._GetExpLogicals("") == []
    assert ops._GetExpLogicals("a")[0].fFirstLine == 0


@pytest.mark.parametrize("source", [
    "y = '\u00e9\u20ac' + f'{ a }' + f'{x:{w}}'",
    "w = f'{f\"{a + \u00e9}\"}' + f'{\"\u00fc\" + f\"{b}\"}'",
    "z = ('\u00e9',\n     f'{a}' f'''{\n b + f\"{c}\"}''')",
    "v = f'{\ta}' + f'{  \tb}'",
    "def f(a: 'List[\u00e9]', b: 'X[\"\u00fc\"]') -> 'int': pass",
    "x = 1  # type:   Dict[\u00e9, int]",
])
def test_code_is_parsed_where_it_stands_with_the_text_of_its_own(ops, source):
    # Each piece of code is a line placed as if blanks filled its row up to
    # it, while its text is the piece alone: blanks put in front of every
    # field of a long f-string would cost the square of the line.
    for part in ops.GetExpressionsInLogical(logical(source, first_lineno=4)):
        pos, got = part.pos_info, part.exp_logical
        padded = GetLogicalsFromText(" " * pos.utf8_col + part.text, first_lineno=pos.lineno)
        want, = [line for line in padded if line.fFirstLine == got.fFirstLine]
        fields = ("fIndentLevel", "fFirstLine", "fLineCount", "fTokens", "fSpacesInIndent", "fTabsInIndent",
                  "fIncomplete", "fType")
        assert [getattr(got, f) for f in fields] == [getattr(want, f) for f in fields], part.text
        starts_row = got.fFirstLine == pos.lineno
        assert got.fLineText == (want.fLineText[pos.utf8_col:] if starts_row else want.fLineText)


@pytest.mark.parametrize("source, parts", [
    ("y = '\u00e9\u20ac' + f'{ a }' + f'{x:{w}}'",
     [(EXPR, " a ", (4, 14, 17)), (EXPR, "x", (4, 25, 28)), (EXPR, "w", (4, 28, 31))]),
    # nested f-strings: the inner field's place counts from the outer field's row
    ("w = f'{f\"{a + \u00e9}\"}' + f'{\"\u00fc\" + f\"{b}\"}'",
     [(EXPR, 'f"{a + \u00e9}"', (4, 7, 7)), (EXPR, "a + \u00e9", (4, 10, 10)),
      (EXPR, '"\u00fc" + f"{b}"', (4, 25, 26)), (EXPR, "b", (4, 35, 36))]),
    ("z = ('\u00e9',\n     f'{a}' f'''{\n b + f\"{c}\"}''')",
     [(EXPR, "a", (5, 8, 8)), (EXPR, '\n b + f"{c}"', (5, 17, 17)), (EXPR, '\n b + f"{c}"', (5, 17, 17)),
      (EXPR, "c", (6, 8, 8))]),
    ("def f(a: 'List[\u00e9]', b: 'X[\"\u00fc\"]') -> 'int': pass",
     [(ANNOTATION, "List[\u00e9]", (4, 10, 10)), (ANNOTATION, 'X["\u00fc"]', (4, 24, 25)),
      (ANNOTATION, "int", (4, 37, 39))]),
])
def test_nested_code_keeps_its_place(ops, source, parts):
    found = ops.GetExpressionsInLogical(logical(source, first_lineno=4))
    assert [(p.kind, p.text, (p.pos_info.lineno, p.pos_info.char_col, p.pos_info.utf8_col)) for p in found] == parts


def test_many_code_tokens_in_one_line_are_placed_in_order(ops):
    # Each token's place is counted on from the one before; one asked for
    # again (a line walked twice) is counted from the start.
    line = logical("x = '\u00e9' + " + " + ".join("f'{a%d}'" % i for i in range(300)))
    first = [(text, pos.char_col, pos.utf8_col) for text, pos in ops._EmbeddedCodeTokenList(line, None)]
    assert first[:2] == [("f'{a0}'", 10, 11), ("f'{a1}'", 20, 21)] and first[-1] == ("f'{a299}'", 3488, 3489)
    assert [(text, pos.char_col, pos.utf8_col) for text, pos in ops._EmbeddedCodeTokenList(line, None)] == first


# ---- the classes ----

def test_a_new_ops_object_has_the_part_kinds_and_its_own_parser(ops):
    fields = ["kFStringExpressionPart", "kStringifiedAnnotationPart", "kCommentedTypeHintPart", "kStringPart",
              "kFormatPart", "kConversionPart"]
    assert [getattr(ops, name) for name in fields] == [1, 5, 6, 2, 3, 4]
    assert [ops._IsEmbeddedCodeKind(kind) for kind in range(1, 7)] == [True, False, False, False, True, True]
    assert ops._IsEmbeddedCodeKind("1") is False
    assert isinstance(ops._fPGenParser, tp.CPGenParserImpl) and ops._fPGenParser._fVersionTriple == (3, 9, 0)
    with pytest.raises(AttributeError):
        ops.kStringPart = 7
    with pytest.raises(TypeError):
        tp.CEmbeddedCodeOps(1)


def test_a_part_record_holds_what_it_is_given(ops):
    pos = TextPosInfo(1, 2, 3)
    part = tp.CEmbeddedCodePart(EXPR, "x", pos)
    assert (part.kind, part.text, part.pos_info, part.exp_logical) == (EXPR, "x", pos, None)
    line = logical("x")
    assert tp.CEmbeddedCodePart(9, "y", None, line).exp_logical is line
    with pytest.raises(TypeError, match="Cannot convert int to zorezive.stanza.CStanza"):
        tp.CEmbeddedCodePart(EXPR, "x", pos, 5)
    with pytest.raises(AttributeError):
        part.text = "y"


def test_wrong_argument_types_are_refused_by_name(ops):
    with pytest.raises(TypeError, match="Argument 'logical' has incorrect type"):
        ops.GetExpressionsInLogical("x = 1")
    with pytest.raises(TypeError, match="Argument 'node' has incorrect type"):
        ops._IsTypeHintColon("x", 0)
    with pytest.raises(TypeError, match="Argument 'pos_info' has incorrect type"):
        ops.FindExpPartInPartList([], (1, 2))
    with pytest.raises(AttributeError, match="fTokens"):
        ops._EmbeddedCodeTokenList(None, None)
    with pytest.raises(AttributeError):
        ops.FindExpPartInPartList(ops.GetPartList("f'{x}'"), None)
    with pytest.raises(AttributeError):
        ops.GetPartList(None)
