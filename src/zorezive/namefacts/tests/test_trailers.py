"""Expression trailers and token lists."""
import pytest

from vorntest import namefactsprobe as probe
from zorezive import namefacts as nf


@pytest.mark.parametrize("text, pieces", [
    ("a.b(c)[d]", ["a", ".b", "(c)", "[d]"]),
    ("f(x).y", ["f", "(x)", ".y"]),
    ("a(b(c)).d", ["a", "(b(c))", ".d"]),
    ("(a + b).c", ["(a + b)", ".c"]),
    ("'a.b'.c", ["'a.b'", ".c"]),
    ("a", ["a"]),
    ("a . b", ["a ", ". b"]),
    ("a.b.", ["a", ".b", "."]),
    ("a)b.c", ["a)b.c"]),
    ("a(b.c", ["a", "(b.c"]),
    ("d{1: 2}", ["d", "{1: 2}"]),
    ("", []),
    (b"x.\xc3\xa4", ["x", ".\u00e4"]),
])
def test_split_trailers(text, pieces):
    assert nf.SplitTrailers(text) == pieces
    assert nf.SplitTrailers(text=text) == pieces
    assert probe.call("SplitTrailers", text) == pieces


def test_split_trailers_reuses_one_tokenizer():
    nf.SplitTrailers("a.b")
    saved = nf._gSavedTokenizer
    assert type(saved).__name__ == "CBytesTokenizer" and saved.fBytes is None
    nf.SplitTrailers("c(d)")
    assert nf._gSavedTokenizer is saved


def test_split_trailers_with_the_slot_taken_or_spoilt():
    nf._gSavedTokenizer = "not a tokenizer"
    try:
        assert nf.SplitTrailers("a.b") == ["a", ".b"]
        assert nf._gSavedTokenizer == "not a tokenizer"  # someone else's: left alone
    finally:
        nf._gSavedTokenizer = None
    assert nf.SplitTrailers("a.b") == ["a", ".b"]
    assert nf._gSavedTokenizer is not None


@pytest.mark.parametrize("text, error", [(None, TypeError), (5, ValueError)])
def test_split_trailers_errors(text, error):
    with pytest.raises(error):
        nf.SplitTrailers(text)


@pytest.mark.parametrize("text, expected", [
    ("a.b", True), ("f(x)[0].y", True), ("(a + b)", True), ("[1, 2]", True), ("-1", True),
    ("'x'.join(y)", True), (".a", True), ("1 2", True), ("a 'b'", True), ("", True), (None, True),
    ("a b", False), ("- 1", False), ("-x", False), ("a + b", False), ("f() x", False), ("a[0] = 1", False),
    ("x if y else z", False), ("a)", False), ("a, b", False),
])
def test_is_atom_expr(text, expected):
    assert nf.IsAtomExpr(text) is expected


@pytest.mark.parametrize("text, single_name, name_token", [
    ("abc", True, True), ("abc ", True, False), ("a.b", False, False), ("1", False, False), ("", False, False),
    (b"abc", True, True), ("\u00e4x", True, True),
])
def test_single_name_and_name_token(text, single_name, name_token):
    assert nf.IsSingleName(text) is single_name
    assert nf.IsNameToken(text) is name_token
    assert nf.IsNameToken(s=text) is name_token


def test_token_byte_part_of_alnum_is_ascii_only():
    # Only ASCII letters, digits and "_" count: the test asks no locale, so
    # a byte of 0x80 or above (a negative value) is never part of a name.
    expected = {c for c in range(-128, 128) if 0 <= c < 128 and (chr(c).isalnum() or chr(c) == "_")}
    assert {c for c in range(-128, 128) if nf._TokenBytePartOfAlnum(c)} == expected
    with pytest.raises(OverflowError):
        nf._TokenBytePartOfAlnum(200)


@pytest.mark.parametrize("tokens, joined", [
    ([], b""), (["#c"], b""), (["<errortoken> $"], b"<errortoken> $"), ([":"], b":"), ([":", "x"], b":x"),
    (["a", "#c", "b"], b"a b"), (["(", "#c", "b"], b"( b"), (["a", ":", "", "b"], b"a: b"),
    (["lambda", "x", ":", "x"], b"lambda x: x"), (["a", "=", "1"], b"a=1"),
    (["print", "(", "a", ",", "b", ")"], b"print(a,b)"), ([b"x", "<errortoken> $", "y"], b"xy"),
    (["#c", "a", ":"], b"a: "), (["1", "2"], b"1 2"), (["", ""], b""),
])
def test_join_tokens(tokens, joined):
    assert nf.JoinTokens(tokens) == joined
    assert nf.JoinTokens(tok_list=tokens) == joined


@pytest.mark.parametrize("tokens, error, message", [
    (None, TypeError, "object of type 'NoneType' has no len()"),
    (("a",), TypeError, "tok_list"),
    (["a", None], TypeError, "object of type 'NoneType' has no len()"),
    ([None], TypeError, "object of type 'NoneType' has no len()"),
])
def test_join_tokens_errors(tokens, error, message):
    with pytest.raises(error, match=message):
        nf.JoinTokens(tokens)


TOKENS = ["f", "(", "a", ")", "+"]


@pytest.mark.parametrize("tokens, pos, expected", [
    (TOKENS, 1, 3), (TOKENS, 0, 0), (["(", "a"], 0, 2), (["(", "", ")"], 0, 2), (["", "x"], 0, 1), (TOKENS, 9, 5),
])
def test_find_nesting_end(tokens, pos, expected):
    assert nf.FindNestingEnd(tokens, pos) == expected


@pytest.mark.parametrize("tokens, pos, error, message", [
    (None, 0, TypeError, "has no len"), (["(", b")"], 0, TypeError, "Expected unicode, got bytes"),
    (["(", None], 0, TypeError, "has no len"), (TOKENS, -1, ValueError, "pos must not be negative"),
])
def test_find_nesting_end_errors(tokens, pos, error, message):
    with pytest.raises(error, match=message):
        nf.FindNestingEnd(tokens, pos)


LINE = ["a", "(", ",", ")", ",", "b"]


@pytest.mark.parametrize("tok, start, expected", [
    (",", 0, 4), ("x", 0, 6), ("(", 0, 6), (")", 1, 3), (")", 2, 6), (b"b", 0, 5),
])
def test_find_non_nested_token_in_list(tok, start, expected):
    assert nf.FindNonNestedTokenInList(LINE, tok, start) == expected


@pytest.mark.parametrize("tokens, start, error, message", [
    (["a", ""], 0, IndexError, "string index out of range"),
    (["a", None], 0, TypeError, "'NoneType' object is not subscriptable"),
    (None, 0, TypeError, "has no len"),
    (LINE, -1, ValueError, "start must not be negative"),
    (LINE, 2 ** 40, OverflowError, ""),
])
def test_find_non_nested_token_in_list_errors(tokens, start, error, message):
    with pytest.raises(error, match=message):
        nf.FindNonNestedTokenInList(tokens, "x", start)
