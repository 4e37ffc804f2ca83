import pytest

from zorezive import _quickpath as qp
from vorntest import quickpath_user as user


@pytest.mark.parametrize("text, tokens, starts", [
    (b"a//=b", [b"a", b"//=", b"b"], [0, 1, 4]),
    (b"x = 1\n", [b"x", b"=", b"1", b"\n"], [0, 2, 4, 5]),
    (b"f(a, 'b c')  # note\n", [b"f", b"(", b"a", b",", b"'b c'", b")", b"# note\n"], [0, 1, 2, 3, 5, 10, 13]),
    (b"'abc\n", [b"'abc", b"\n"], [0, 4]),
    (b"x = '''open", [b"x", b"=", b"'''open"], [0, 2, 4]),
    (b"$ \t\x0b\x0c", [b"$"], [0]),
    (b"$$y a?b !x", [b"$", b"$", b"y", b"a", b"?", b"b", b"!", b"x"], [0, 1, 2, 4, 5, 6, 8, 9]),
    (b"ur'a' Ru'b'", [b"ur'a'", b"Ru'b'"], [0, 6]),
    (b"x # a\ny = 1\n", [b"x", b"# a\ny = 1\n"], [0, 2]),  # a comment runs to the text's end
    ("e\u0301 a\u00b7b".encode(), [b"e", "\u0301".encode(), b"a", "\u00b7".encode(), b"b"], [0, 1, 4, 5, 7]),
    ("caf\u00e9 = '\u20ac'", ["caf\u00e9".encode(), b"=", "'\u20ac'".encode()], [0, 6, 8]),
    (b"", [], []),
])
def test_tokenize(text, tokens, starts):
    start_list = []
    assert qp.Tokenize(text, start_list) == tokens
    assert start_list == starts
    assert qp.Tokenize(text) == tokens


def test_tokenize_one_token_text_is_the_input_itself():
    text = b"name"
    (token,) = qp.Tokenize(text)
    assert token is text


class BytesSub(bytes):
    pass


class StrSub(str):
    pass


@pytest.mark.parametrize("s, start_list, message", [
    (BytesSub(b"x"), None, "Expected bytes, got BytesSub"),
    (None, None, "expected bytes, NoneType found"),
    (b"x", (), "Argument 'start_list' has incorrect type (expected list, got tuple)"),
])
def test_tokenize_refuses(s, start_list, message):
    with pytest.raises(TypeError) as info:
        qp.Tokenize(s, start_list)
    assert str(info.value) == message


def test_tokenize_takes_anything_that_encodes_to_bytes():
    assert qp.Tokenize(StrSub("a b")) == [b"a", b"b"]
    with pytest.raises(AttributeError):
        qp.Tokenize(5)


@pytest.mark.parametrize("s, start, skip, expected", [
    ("name", 0, False, 1),
    (b"x 'str'", 2, False, 3),
    ("\u00e9t\u00e9 'x'", 6, False, 3),  # a byte offset into the UTF-8 form
    ("", 0, False, 0),
    ("abc", 99, False, 0),     # start held to the length: empty text
    ("abc", -5, False, 1),     # and to 0
    (b"ab\x00'c'", 2, False, 0),  # the text stops at a zero byte
    ("<errortoken> x", 0, True, 1),
    ("<errortoken> x", 0, False, 20),
])
def test_get_token_type(s, start, skip, expected):
    assert qp.GetTokenType(s, start, skip) == expected
    assert user.token_type(s, start, int(skip)) == expected


@pytest.mark.parametrize("s, exc", [(None, TypeError), (bytearray(b"x"), TypeError), (StrSub("x"), TypeError)])
def test_get_token_type_refuses_non_text(s, exc):
    with pytest.raises(exc):
        qp.GetTokenType(s)
    with pytest.raises(exc):
        user.token_type(s, 0, 0)


@pytest.mark.parametrize("s, start, expected", [
    (b"abc de", 4, 6),
    (b"x = 'abc", 4, 8),       # an unfinished string runs to the end
    (b"x    ", 1, 5),          # only blanks follow
    (b"abc", 3, 3),            # empty remainder
    (b"abc", 10, 3),           # past the end: the end, not a negative window
    (b"x 'a;b' y", 2, 7),
    ("\u20ac\u20ac ab", 3, 5),  # character offsets for a str
    ("\u20ac = '\u00e9\u00e9'", 4, 8),
    ("ab cd", 3, 5),
    ("\u20acb", 10, 2),
])
def test_get_token_end(s, start, expected):
    assert qp.GetTokenEnd(s, start) == expected


@pytest.mark.parametrize("text, start, expected", [(b"abc de", 4, 6), (b"abc", 10, 3), (b"'x", 0, 2), (b"ab", -1, 1)])
def test_get_token_end_on_pointer(text, start, expected):
    assert user.token_end_ptr(text, start) == expected


@pytest.mark.parametrize("s, message", [
    (None, "object of type 'NoneType' has no len()"),
    (BytesSub(b"x"), "Expected bytes, got BytesSub"),
    (StrSub("x"), "Expected unicode, got StrSub"),
    (5, "Expected unicode, got int"),
])
def test_get_token_end_reports_and_returns_zero(unraisable, s, message):
    with unraisable() as seen:
        assert qp.GetTokenEnd(s, 0) == 0
    ((where, exc),) = seen
    assert where == "zorezive._quickpath.GetTokenEnd"
    assert isinstance(exc, TypeError) and str(exc) == message


def test_token_id_constants():
    assert (qp.kTokenId_ENDMARKER, qp.kTokenId_NAME, qp.kTokenId_ELLIPSIS, qp.kTokenId_COLONEQUAL, qp.kTokenId_OP,
            qp.kTokenId_TYPE_COMMENT, qp.kTokenId_ERRORTOKEN, qp.kTokenId_BACKSLASH) == (0, 1, 52, 53, 54, 58, 201, 203)
    names = sorted(n for n in dir(qp) if n.startswith("kTokenId_"))
    assert len(names) == 62
    assert not hasattr(qp, "kTokenId_NL") and not hasattr(qp, "kTokenId_ATEQUAL")
