"""UTF-8 measures: byte lengths, character counts and offset mapping."""
import random

import pytest

from zorezive import textkit as tk


class StrSub(str):
    pass


class BytesSub(bytes):
    pass


@pytest.mark.parametrize("s, start, end, expected", [
    ("\u20acuro", 0, None, 6),
    ("\u20acuro", 1, None, 3),
    ("\u20acuro", 0, 1, 3),
    ("\u20acuro", -2, None, 2),
    ("\u20acuro", 3, 1, 0),
    (b"abc", -1, None, 1),
    (b"abc", 2, 1, 0),
    ("abc", 1, 100, 2),
    ("\u00e9\u20ac\U0001F600x", 1, 3, 7),
    ("\U0001F600\U0001F601", 1, None, 4),
    ("", 0, None, 0),
])
def test_utf8_len(s, start, end, expected):
    args = (s, start) if end is None else (s, start, end)
    assert tk.Utf8Len(*args) == expected


@pytest.mark.parametrize("s, start, end, expected", [
    ("\u20acx", 0, None, 2),
    (b"\xe2\x82\xacx", 0, None, 2),
    (b"a\xe2\x82\xacb", 1, 4, 1),
    (b"a\xe2\x82\xacb", 4, 1, 0),
    ("abc", 2, 0, 0),
    (b"\x80\x80a", 0, None, 1),   # stray continuation bytes count as none
    (b"\xe2\x82", 0, None, 1),    # a cut-off sequence is one character
    (b"\xf8\xff", 0, None, 2),
])
def test_char_len(s, start, end, expected):
    args = (s, start) if end is None else (s, start, end)
    assert tk.CharLen(*args) == expected


@pytest.mark.parametrize("fn", [tk.Utf8Len, tk.CharLen])
@pytest.mark.parametrize("value, error, message", [
    (None, TypeError, "object of type 'NoneType' has no len()"),
    (StrSub("x"), TypeError, "Expected unicode, got StrSub"),
    (BytesSub(b"x"), TypeError, "Expected bytes, got BytesSub"),
    (5, TypeError, "Expected unicode, got int"),
])
def test_measures_refuse_non_text(fn, value, error, message):
    with pytest.raises(error) as info:
        fn(value)
    assert str(info.value) == message


@pytest.mark.parametrize("s, offset, expected", [
    ("\u20ac x", 5, 3),
    ("\u20ac", 1, 1),
    ("abc", -1, 2),
    ("abc", 10, 3),
    ("abc", -10, 0),
    (b"\xe2\x82\xac x", 3, 1),
    (b"\xe2\x82\xac x", -1, 2),
    ("\U0001F600a", 4, 1),
    ("\U0001F600a", 2, 1),
    ("", 3, 0),
])
def test_char_offset_for_utf8_offset(s, offset, expected):
    assert tk.CharOffsetForUtf8Offset(s, offset) == expected


@pytest.mark.parametrize("value, error, message", [
    (None, ValueError, "s must be a bytes or unicode instance"),
    (3, ValueError, "s must be a bytes or unicode instance"),
    (StrSub("x"), TypeError, "Expected unicode, got StrSub"),
    (BytesSub(b"x"), TypeError, "Expected bytes, got BytesSub"),
])
def test_char_offset_refuses_non_text(value, error, message):
    with pytest.raises(error) as info:
        tk.CharOffsetForUtf8Offset(value, 0)
    assert str(info.value) == message


@pytest.mark.parametrize("fn, args", [
    (tk.Utf8Len, ("a\ud800",)),
    (tk.Utf8Len, ("\u20ac\ud800", 0, 1)),
    (tk.CharOffsetForUtf8Offset, ("a\udfff", 1)),
])
def test_lone_surrogates_raise(fn, args):
    with pytest.raises(UnicodeEncodeError):
        fn(*args)


@pytest.mark.parametrize("value, expected", [
    (0x41, True), (-61, True), (0, True), (127, True), (-1, True), (-64, True),
    (-128, False), (-65, False), (-100, False),
])
def test_is_utf8_lead_byte(value, expected):
    assert tk.IsUtf8LeadByte(value) is expected


@pytest.mark.parametrize("value", [128, -129, 2 ** 70])
def test_is_utf8_lead_byte_range(value):
    with pytest.raises(OverflowError, match="^value too large to convert to char$"):
        tk.IsUtf8LeadByte(value)


ALPHABET = "ab \n\t\u00e9\u00ff\u0100\u07ff\u0800\u20ac\uffff\U00010000\U0001F600\U0010FFFF"


@pytest.mark.parametrize("seed", range(20))
def test_char_offset_inverts_utf8_len(seed):
    rng = random.Random(seed)
    u = "".join(rng.choice(ALPHABET) for _ in range(rng.randrange(0, 60)))
    b = u.encode("utf-8")
    for k in range(len(u) + 1):
        n = tk.Utf8Len(u, 0, k)
        assert n == len(u[:k].encode("utf-8"))
        assert tk.CharOffsetForUtf8Offset(u, n) == k
        assert tk.CharOffsetForUtf8Offset(b, n) == k
        assert tk.CharLen(b, 0, n) == k
