"""Cutting one token into parts: f-strings into string, expression,
conversion and format parts, type comments into their hint, other string
literals into their contents; each part placed at its first character."""
import pytest

from zorezive import treeprobe as tp
from zorezive.textkit import TextPosInfo

EXPR, STRING, FORMAT, CONV, ANNOTATION, HINT = 1, 2, 3, 4, 5, 6


@pytest.fixture(scope="module")
def ops():
    return tp.CEmbeddedCodeOps()


def pairs(parts):
    return [(part.kind, part.text) for part in parts]


def where(pos):
    return pos.lineno, pos.char_col, pos.utf8_col


@pytest.mark.parametrize("token, parts, expression_parts", [
    ("f'{x!r:>{width}}'", [(EXPR, "x"), (CONV, "r"), (FORMAT, ">"), (EXPR, "width")], ["x", "width"]),
    ("f'{x:{w}.{p}}'", [(EXPR, "x"), (EXPR, "w"), (FORMAT, "."), (EXPR, "p")], ["x", "w", "p"]),
    ("f'{x=}'", [(EXPR, "x"), (CONV, "=")], ["x"]),
    ("f'{x=!r:^5}'", [(EXPR, "x"), (CONV, "="), (CONV, "r"), (FORMAT, "^5")], ["x"]),
    ("f'{x==y}'", [(EXPR, "x==y")], ["x==y"]),
    ("f'{a != b}'", [(EXPR, "a != b")], ["a != b"]),
    ("f'{{a}} {b}'", [(STRING, "{{a}} "), (EXPR, "b")], ["b"]),
    ("f'a}}b'", [(STRING, "a}}b")], []),
    ("f\"{d['k']}\"", [(EXPR, "d['k']")], ["d['k']"]),
    ("f\"{'''a'''}\"", [(EXPR, "'''a'''")], ["'''a'''"]),
    ("f'{ {1: 2}[1] }'", [(EXPR, " {1: 2}[1] ")], [" {1: 2}[1] "]),
    ("f'{(lambda: 1)()}'", [(EXPR, "(lambda: 1)()")], ["(lambda: 1)()"]),
    # A named escape stays in the text; raw, or after an escaped backslash, "{" opens a field.
    (r"f'\N{bullet} {x}'", [(STRING, r"\N{bullet} "), (EXPR, "x")], ["x"]),
    (r"rf'\N{bullet}'", [(STRING, r"\N"), (EXPR, "bullet")], ["bullet"]),
    (r"f'\\N{x}'", [(STRING, r"\\N"), (EXPR, "x")], ["x"]),
    # Unterminated: the parts found up to the end.
    ("f'{a}{b", [(EXPR, "a"), (EXPR, "b")], ["a", "b"]),
    ("# type: int", [(HINT, " int")], [" int"]),
    ("#type:int", [(HINT, "int")], ["int"]),
    ("# a type: int", [], []),
    ("# Type: int", [], []),
    ("'List[int]'", [(ANNOTATION, "List[int]")], ["List[int]"]),
    ("u'x'", [(ANNOTATION, "x")], ["x"]),
    ("b'x'", [(ANNOTATION, "x")], ["x"]),
    ("x", [], []),
    ("123", [], []),
    ("", [], []),
])
def test_a_token_splits_into_its_parts(ops, token, parts, expression_parts):
    assert pairs(ops._RawPartList(token)) == parts
    expected_only = [(kind, text) for kind, text in parts if kind not in (STRING, FORMAT, CONV)]
    assert [text for _, text in pairs(ops._RawPartList(token, True))] == expression_parts
    assert pairs(ops._RawPartList(token, exp_only=True)) == expected_only


@pytest.mark.parametrize("token, parts", [
    # Blanks may follow the "=" of a self-documenting field: the expression stops before it.
    ("f'{x = }'", [(EXPR, "x "), (CONV, "= ")]),
    ("f'{x = :>4}'", [(EXPR, "x "), (CONV, "= "), (FORMAT, ">4")]),
    # Inside a string of the field, other quotes and brackets are the string's text.
    ("f\"{'''eric's'''}\"", [(EXPR, "'''eric's'''")]),
    ("f'{\"x\" \"\"\"eric\"s\"\"\" \"y\"}'", [(EXPR, "\"x\" \"\"\"eric\"s\"\"\" \"y\"")]),
    ("f'{\"}\"}'", [(EXPR, "\"}\"")]),
    ("f'{3:{\"}\"}>10}'", [(EXPR, "3"), (EXPR, "\"}\""), (FORMAT, ">10")]),
    ("f'''{d[\"'\"]}'''", [(EXPR, "d[\"'\"]")]),
    ("f\"{v or ','.join(t.split('}')[-1] for t in c)}\"", [(EXPR, "v or ','.join(t.split('}')[-1] for t in c)")]),
])
def test_fields_that_python_accepts_split_where_python_splits_them(ops, token, parts):
    assert pairs(ops._RawPartList(token)) == parts


def test_each_part_is_placed_at_its_first_character(ops):
    start = TextPosInfo(3, 4, 6)
    parts = ops._RawPartList("f'é{x!r:>{w}}'", False, start)
    assert [(part.text, where(part.pos_info)) for part in parts] == [
        ("é", (3, 6, 8)), ("x", (3, 8, 11)), ("r", (3, 10, 13)), (">", (3, 12, 15)), ("w", (3, 14, 17))]
    assert where(start) == (3, 4, 6)  # the caller's position is not moved
    multi_line = ops._RawPartList("f'''a\n{b}'''", True, TextPosInfo(7, 0, 0))
    assert [(part.text, where(part.pos_info)) for part in multi_line] == [("b", (8, 1, 1))]
    equal = ops._RawPartList("f'{ab=}'")
    assert [where(part.pos_info) for part in equal] == [(0, 3, 3), (0, 5, 5)]
    hint, = ops._RawPartList("# type: int")
    assert where(hint.pos_info) == (0, 7, 7)  # measured from line 0, column 0 without a start
    assert where(ops._RawPartList("'List[int]'", False, TextPosInfo(2, 0, 0))[0].pos_info) == (2, 1, 1)
    assert all(part.exp_logical is None for part in parts)


def test_fragments_are_cut_at_delimiters_with_not_equal_and_triple_quotes_whole(ops):
    def texts(contents, raw=False):
        return [text for _, text in ops._GetFStringFragmentList(contents, raw, TextPosInfo())]

    assert texts("{a != b}") == ["{", "a ", "!=", " b", "}"]
    assert texts("{'''a'''}x") == ["{", "'''", "a", "'''", "}", "x"]
    assert texts("{d[k]:x}") == ["{", "d", "[", "k", "]", ":", "x", "}"]
    assert texts(r"\N{DASH}{y}") == [r"\N{DASH}", "{", "y", "}"]
    assert texts(r"\N{DASH}", raw=True) == [r"\N", "{", "DASH", "}"]
    positions = [where(pos) for pos, _ in ops._GetFStringFragmentList("é{y}", False, TextPosInfo(1, 1, 1))]
    assert positions == [(1, 1, 1), (1, 2, 3), (1, 3, 4), (1, 4, 5)]


@pytest.mark.parametrize("token, answer", [
    ("f'{x}'", True), ("rf'{x}'", True), ("F\"x\"", True), ("Rb'x'", False), ("rb'x'", False),
    ("'f'", False), ("fx", False), ("x", False), ("", False)])
def test_is_fstring(ops, token, answer):
    assert ops.IsFString(token) is answer


@pytest.mark.parametrize("comment, offset", [
    ("# type: int", 7), ("#type:int", 6), ("#\t type: x", 8), ("#\u00a0type: x", 7),
    ("# a type: int", -1), ("# Type: int", -1), ("x # type: int", -1), ("", -1), ("#", -1)])
def test_the_hint_of_a_type_comment_starts_behind_type_colon(ops, comment, offset):
    assert ops._FindCommentedTypeHintOffset(comment) == offset
    assert ops.IsCommentedTypeHint(comment) is (offset != -1)


def test_none_in_place_of_text_is_refused_by_name(ops):
    with pytest.raises(TypeError, match="'NoneType' is not iterable"):
        ops.IsFString(None)
    with pytest.raises(TypeError, match="has no len"):
        ops._FindCommentedTypeHintOffset(None)
    with pytest.raises(TypeError, match="'NoneType' is not iterable"):
        ops._GetFStringFragmentList(None, False, TextPosInfo())
    with pytest.raises(AttributeError):
        ops._GetFStringFragmentList("x", False, None)
    with pytest.raises(AttributeError):
        ops._RawPartList(None)
    with pytest.raises(TypeError, match="Argument 's' has incorrect type"):
        ops.IsFString(b"f'x'")
    with pytest.raises(TypeError, match="Argument 'start_pos_info' has incorrect type"):
        ops._RawPartList("x", False, (0, 0))


@pytest.mark.parametrize("token, at", [("f'{a}\ud800'", 5), ("'\udcff'", 1), ("f'x{y}\udc80{z}'", 6)])
def test_a_lone_surrogate_is_refused_with_its_position(ops, token, at):
    for split in (ops.GetPartList, ops._RawPartList):
        with pytest.raises(ValueError, match=f"lone surrogate .* at position {at}:") as caught:
            split(token)
        assert type(caught.value) is ValueError  # not the encoder's own error
