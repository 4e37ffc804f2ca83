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


def decoded_measures(b):
    """What MeasureUtf8Lines must find, from the interpreter's own strict
    decoder and its bytes.splitlines (None when b does not decode)."""
    try:
        return (len(b.decode("utf-8")), len(b.splitlines()), None)
    except UnicodeDecodeError:
        return None


@pytest.mark.parametrize("b, expected", [
    (b"", (0, 0, None)),
    (b"x", (1, 1, None)),
    (b"a\r\nb\rc\n", (7, 3, None)),
    (b"a\r", (2, 1, None)),
    (b"\n\n\r\r\n", (5, 4, None)),
    (b"caf\xc3\xa9\r\n\xe2\x82\xac", (7, 2, None)),
    (b"\xef\xbb\xbfx", (2, 1, None)),               # a byte-order mark is a character
    # Breaks str.splitlines knows but bytes do not end a line.
    ("a\x0bb\x0c\x1c\x85\u2028\u2029c\n".encode(), (10, 1, None)),
    (b"\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\xed\x9f\xbf\xee\x80\x80\xdf\xbf\xc2\x80", (6, 1, None)),
    (b"a\x00b", (3, 1, None)),
    (b"\xff", None),
    (b"\x80abc", None),                              # a stray continuation byte
    (b"\xc0\x80", None),                             # overlong forms
    (b"\xc1\xbf", None),
    (b"\xe0\x9f\xbf", None),
    (b"\xf0\x8f\xbf\xbf", None),
    (b"\xed\xa0\x80", None),                         # a surrogate
    (b"\xf4\x90\x80\x80", None),                     # past U+10FFFF
    (b"\xf5\x80\x80\x80", None),
    (b"x\n\xe2\x82", None),                          # cut off at the end
    (b"\xe2\x82\n", None),                           # cut off by a line end
    (b"\xe2\x82\xac\xac", None),
])
def test_measure_utf8_lines(b, expected):
    assert tk.MeasureUtf8Lines(b) == expected == decoded_measures(b)


def test_measure_utf8_lines_agrees_with_the_strict_decoder():
    # Every pair of bytes, and every lead of a longer sequence with the edges
    # of its second byte's range, in the middle of a line and at its end.
    edges = [0x00, 0x0A, 0x0D, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF]
    samples = [bytes([a, b]) for a in range(256) for b in range(256)]
    samples += [bytes([lead, second, 0x80, 0x80])[:length]
                for lead in range(0xE0, 0x100) for second in edges for length in (2, 3, 4)]
    for core in samples:
        for b in (core, b"a" + core + b"\r\n", core + b"\xc3\xa9"):
            assert tk.MeasureUtf8Lines(b) == decoded_measures(b), b


@pytest.mark.parametrize("seed", range(10))
def test_measure_utf8_lines_on_mixed_text(seed):
    rng = random.Random(seed)
    pieces = list(ALPHABET) + ["\r", "\r\n", "\x85", "\u2028"]
    b = "".join(rng.choice(pieces) for _ in range(rng.randrange(0, 400))).encode()
    assert tk.MeasureUtf8Lines(b) == decoded_measures(b)
    cut = rng.randrange(0, len(b) + 1)
    assert tk.MeasureUtf8Lines(b[:cut]) == decoded_measures(b[:cut])


@pytest.mark.parametrize("value, name", [
    ("x", "str"), (None, "NoneType"), (bytearray(b"x"), "bytearray"), (BytesSub(b"x"), "BytesSub"),
])
def test_measure_utf8_lines_takes_exactly_bytes(value, name):
    with pytest.raises(TypeError, match="^Expected bytes, got %s$" % name):
        tk.MeasureUtf8Lines(value)
