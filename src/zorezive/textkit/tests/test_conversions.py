"""Conversions between str and UTF-8 bytes, and the byte helpers."""
import subprocess
import sys

import pytest

from zorezive import textkit as tk


class StrSub(str):
    pass


class BytesSub(bytes):
    pass


@pytest.mark.parametrize("fn, args, expected", [
    (tk.AsUtf8, (None,), None),
    (tk.AsUnicode, (None,), None),
    (tk.AsStr, (None,), None),
    (tk.AsUnicode, (5,), None),
    (tk.AsUtf8, ("h\u00e9llo", 1, 3), b"\xc3\xa9l"),
    (tk.AsUtf8, (b"hello", -3), b"llo"),
    (tk.AsUtf8, ("a\U0001F600b", 1), b"\xf0\x9f\x98\x80b"),
    (tk.AsUtf8, ("abcdef", 2, 4), b"cd"),
    (tk.AsUtf8, ("abc", 2, 1), b""),
    (tk.AsUtf8, (b"abc", 2, 1), b""),
    (tk.AsUnicode, (b"\xff",), "\ufffd"),
    (tk.AsUnicode, (b"a\xe2\x82\xacb\xff", 1, 4), "\u20ac"),
    (tk.AsUnicode, (b"a\xe2\x82\xacb", 1, 3), "\ufffd"),
    (tk.AsUnicode, ("h\u00e9llo", -4, -2), "\u00e9l"),
    (tk.AsStr, (b"abc", 5, 9), ""),
    (tk.AsStr, (b"\xc3\xa9t\xc3\xa9",), "\u00e9t\u00e9"),
    (tk.AsStr, ("\u20acuro", 1), "uro"),
])
def test_conversion_results(fn, args, expected):
    result = fn(*args)
    assert type(result) is type(expected)
    assert result == expected


def test_identity_shortcuts():
    b = b"exactly bytes"
    s = "exactly str \u20ac"
    assert tk.AsUtf8(b) is b
    assert tk.AsUtf8(b, 0, 100) is b
    assert tk.AsUnicode(s) is s
    assert tk.AsStr(s) is s
    assert tk.AsStr(s, 0, len(s)) is s
    # A str always gives new bytes.
    assert tk.AsUtf8("abc") == b"abc"


@pytest.mark.parametrize("fn", [tk.AsUtf8, tk.AsUnicode, tk.AsStr])
@pytest.mark.parametrize("value, kind", [(StrSub("x"), "unicode"), (BytesSub(b"x"), "bytes")])
def test_subclasses_are_refused(fn, value, kind):
    with pytest.raises(TypeError, match=f"^Expected {kind}, got {type(value).__name__}$"):
        fn(value)


def test_non_text_in_as_utf8():
    with pytest.raises(ValueError, match=r"^Not bytes or unicode: 5$"):
        tk.AsUtf8(5)
    with pytest.raises(ValueError, match=r"^Not bytes or unicode: \[1, 2\]$"):
        tk.AsUtf8([1, 2])


def test_lone_surrogate_does_not_encode():
    with pytest.raises(UnicodeEncodeError):
        tk.AsUtf8("a\ud800b")


@pytest.mark.parametrize("flag, expected", [
    ("-O", "ValueError Not bytes or unicode: 5"),
    ("-c", "AssertionError "),
])
def test_as_str_of_non_text_depends_on_assertions(flag, expected):
    code = ("from zorezive import textkit\n"
            "try:\n    textkit.AsStr(5)\n"
            "except Exception as e:\n    print(type(e).__name__, e)\n")
    args = [sys.executable, "-O", "-c", code] if flag == "-O" else [sys.executable, "-c", code]
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    assert out.rstrip("\n") == expected


@pytest.mark.parametrize("call, error, message", [
    (lambda: tk.AsUtf8("x", 2 ** 63), OverflowError, None),
    (lambda: tk.AsUtf8("x", 1.5), TypeError, None),
    (lambda: tk.AsUtf8("x", 0, 1, 2), TypeError, None),
    (lambda: tk.AsUtf8(s="x", stop=1), TypeError, None),
    (lambda: tk.AsUtf8(), TypeError, None),
])
def test_argument_errors(call, error, message):
    with pytest.raises(error):
        call()


def test_keyword_arguments_and_index_objects():
    class Index:
        def __index__(self):
            return 1
    assert tk.AsUtf8(s="h\u00e9llo", start=Index(), end=3) == b"\xc3\xa9l"
    assert tk.Utf8Len(s="\u20acuro", end=1) == 3


@pytest.mark.parametrize("value, expected", [
    (0, b"0"), (-12, b"-12"), (9223372036854775807, b"9223372036854775807"),
    (-9223372036854775808, b"-9223372036854775808"),
])
def test_bytes_for_integer(value, expected):
    assert tk.BytesForInteger(value) == expected


@pytest.mark.parametrize("s, i, expected", [
    (b"abc", 1, b"b"), (b"abc", 7, b""), (b"abc", -1, b"c"), (b"abc", -5, b"b"),
    ("xyz", 0, "x"), ([1, 2, 3], -2, [2]), (b"abc", 2 ** 63 - 1, b""),
])
def test_get_one_byte_slices(s, i, expected):
    assert tk.GetOneByte(s, i) == expected


def test_get_one_byte_is_the_same_function():
    assert tk.GetOneByte is tk._GetOneByteForPythonCode


@pytest.mark.parametrize("s, i, message", [
    (5, 0, "'int' object is unsliceable"),
    (None, 0, "'NoneType' object is unsliceable"),
])
def test_get_one_byte_unsliceable(s, i, message):
    with pytest.raises(TypeError, match=f"^{message}$"):
        tk.GetOneByte(s, i)


@pytest.mark.parametrize("s, i, expected", [
    (b"=x", 0, 0x3D), ("\u20ac", -1, 0x20AC), ("a\U0001F600", 1, 0x1F600), (b"\xff", 0, 255),
])
def test_ord_at(s, i, expected):
    assert tk.OrdAt(s, i) == expected


@pytest.mark.parametrize("s, i, error, message", [
    ("a", 1, IndexError, "string index out of range"),
    ("a", -2, IndexError, "string index out of range"),
    (b"a", 1, IndexError, "index out of range"),
    (BytesSub(b"a"), 0, TypeError, "Expected bytes, got BytesSub"),
    (StrSub("a"), 0, TypeError, "Expected unicode, got StrSub"),
    (None, 0, TypeError, "Expected unicode, got NoneType"),
    ([1], 0, TypeError, "Expected unicode, got list"),
])
def test_ord_at_errors(s, i, error, message):
    with pytest.raises(error, match=f"^{message}$"):
        tk.OrdAt(s, i)


@pytest.mark.parametrize("s, expected", [
    ("a\x00b", b"a"), ("\u20ac", b"\xe2\x82\xac"), (b"xy\x00z", b"xy"), (BytesSub(b"sub"), b"sub"),
])
def test_get_utf8_ptr(s, expected):
    assert tk.GetUtf8Ptr(s) == expected


@pytest.mark.parametrize("value", [None, 5, bytearray(b"x")])
def test_get_utf8_ptr_refuses_non_text(value):
    with pytest.raises(TypeError, match="^Expected unicode, got "):
        tk.GetUtf8Ptr(value)
