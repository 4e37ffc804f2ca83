"""textkit as another module binds it: native entries, inline functions and
the operation table of _CTextPosInfo, through the public header."""
import pytest

from vorntest import textprobe as probe
from zorezive import textkit as tk


@pytest.mark.parametrize("data, n, expected", [
    (b"\xe2\x82\xacA", 4, 2), (b"\xe2\x82\xacA", -1, 0), (b"\xe2\x82\xacA", 0, 0), (b"\xe2\x82", 2, 1),
])
def test_count_chars(data, n, expected):
    assert probe.count_chars(data, n) == expected


@pytest.mark.parametrize("b, i, expected", [(b"abc", -1, 0x63), (b"abc", 0, 0x61), (b"\xff", 0, 0xFF)])
def test_native_get_one_byte(b, i, expected):
    assert probe.get_one_byte(b, i) == expected


@pytest.mark.parametrize("b, i, error, message", [
    (b"abc", 3, IndexError, "string index out of range"),
    (b"abc", -4, IndexError, "string index out of range"),
    (None, 0, TypeError, "'NoneType' object is not subscriptable"),
    ("abc", 0, TypeError, "Expected bytes, got str"),
])
def test_native_get_one_byte_reports_unraisable(monkeypatch, b, i, error, message):
    seen = []
    monkeypatch.setattr("sys.unraisablehook", seen.append)
    assert probe.get_one_byte(b, i) == 0
    assert len(seen) == 1
    assert type(seen[0].exc_value) is error and str(seen[0].exc_value) == message
    assert seen[0].object == "zorezive.textkit.GetOneByte"


@pytest.mark.parametrize("c, expected", [(0x41, 1), (-61, 1), (-128, 0), (-65, 0)])
def test_native_is_lead_byte(c, expected):
    assert probe.is_lead_byte(c) == expected


def test_inline_functions():
    assert probe.ord_at(b"=x", 0) == 0x3D
    assert probe.ord_at("\u20ac", -1) == 0x20AC
    with pytest.raises(IndexError, match="^string index out of range$"):
        probe.ord_at("a", 1)
    assert probe.utf8_ptr("a\x00b") == b"a"
    assert probe.utf8_ptr(type("B", (bytes,), {})(b"sub")) == b"sub"
    with pytest.raises(UnicodeEncodeError):
        probe.utf8_ptr("\ud800")
    with pytest.raises(TypeError):
        probe.utf8_ptr(None)


def test_inline_get_utf8_ptr_reports_other_values(monkeypatch):
    seen = []
    monkeypatch.setattr("sys.unraisablehook", seen.append)
    assert probe.utf8_ptr(5) is None
    assert len(seen) == 1 and str(seen[0].exc_value) == "Expected unicode, got int"


@pytest.mark.parametrize("call, expected", [
    (lambda: probe.utf8_len("\u20acuro"), 6),
    (lambda: probe.utf8_len("\u20acuro", 1), 3),
    (lambda: probe.char_len(b"a\xe2\x82\xacb", 1, 4), 1),
    (lambda: probe.char_offset("\u20ac x", 5), 3),
    (lambda: probe.as_utf8("h\u00e9llo", 1, 3), b"\xc3\xa9l"),
    (lambda: probe.as_str(b"\xff"), "\ufffd"),
    (lambda: probe.bytes_for_integer(-12), b"-12"),
])
def test_native_entries(call, expected):
    assert call() == expected


@pytest.mark.parametrize("call, error", [
    (lambda: probe.utf8_len(None), TypeError),
    (lambda: probe.char_offset(None, 0), ValueError),
    (lambda: probe.as_utf8(5), ValueError),
])
def test_native_entries_fail_with_exception_set(call, error):
    with pytest.raises(error):
        call()


def test_positions_through_the_operation_table():
    pos = probe.new_pos(7, 5, 9)
    assert type(pos) is tk._CTextPosInfo
    assert probe.fields(pos) == (7, 5, 9, True)
    assert probe.advance(pos, "a\r\n\u20ac") == 4
    assert probe.fields(pos) == (8, 1, 3, True)
    copy = probe.copy(pos)
    assert copy is not pos and probe.fields(copy) == (8, 1, 3, True)
    assert probe.fields(tk._CTextPosInfo())[3] is True


@pytest.mark.parametrize("pos_is_none, text, error", [
    (True, "x", ValueError), (False, None, ValueError), (False, b"x", TypeError),
])
def test_advance_errors_through_the_table(pos_is_none, text, error):
    pos = probe.new_pos(1, 1, 1)
    with pytest.raises(error):
        probe.advance(None if pos_is_none else pos, text)
    assert probe.fields(pos)[:3] == (1, 1, 1)


def test_copy_of_none_fails():
    with pytest.raises(ValueError):
        probe.copy(None)


def test_exported_entries_in_publishing_order():
    assert list(tk.__vorn_exports__) == [
        "AsUtf8", "AsUnicode", "AsStr", "BytesForInteger", "GetOneByte", "Utf8Len", "CharLen",
        "IsUtf8LeadByte", "_CountCharsInUtf8Ptr", "CharOffsetForUtf8Offset", "TextPosInfo"]
