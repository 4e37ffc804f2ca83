"""Text positions: moving over text in characters and UTF-8 bytes."""
import pytest

from zorezive import textkit as tk


def fields(pos):
    return (pos.lineno, pos.char_col, pos.utf8_col)


@pytest.mark.parametrize("start, text, returned, end", [
    ((0, 0, 0), "a\r\nb", 4, (1, 1, 1)),
    ((0, 0, 0), "a\rb", 3, (1, 1, 1)),
    ((0, 0, 0), "", 0, (0, 0, 0)),
    ((0, 0, 0), "\u00e9", 1, (0, 1, 2)),
    ((0, 0, 0), "\u20ac", 1, (0, 1, 3)),
    ((0, 0, 0), "\U0001F600", 1, (0, 1, 4)),
    ((0, 0, 0), "x", 1, (0, 1, 1)),
    ((0, 0, 0), "\ud800", 1, (0, 1, 3)),
    ((7, 5, 9), "\n", 1, (8, 0, 0)),
    ((3, 2, 2), "ab\r", 3, (4, 0, 0)),
    ((3, 2, 2), "\r\r\n", 3, (5, 0, 0)),
    ((0, 0, 0), "a\u20ac\nb\U0001F600c", 6, (1, 3, 6)),
    ((-4, -1, -1), "xy", 2, (-4, 1, 1)),
])
def test_advance(start, text, returned, end):
    pos = tk.TextPosInfo(*start)
    assert pos.Advance(text) == returned
    assert fields(pos) == end


def test_crlf_split_across_calls_counts_twice():
    pos = tk.TextPosInfo()
    pos.Advance("a\r")
    pos.Advance("\nb")
    assert fields(pos) == (2, 1, 1)


@pytest.mark.parametrize("value, error, message", [
    (b"x", TypeError, "Argument 'text' has incorrect type (expected str, got bytes)"),
    (5, TypeError, "Argument 'text' has incorrect type (expected str, got int)"),
    (type("S", (str,), {})("x"), TypeError, "Argument 'text' has incorrect type (expected str, got S)"),
    (None, ValueError, ""),
])
def test_advance_refuses(value, error, message):
    pos = tk.TextPosInfo(1, 2, 3)
    with pytest.raises(error) as info:
        pos.Advance(value)
    assert str(info.value) == message
    assert fields(pos) == (1, 2, 3)


def test_copy_is_distinct():
    pos = tk.TextPosInfo(2, 4, 6)
    copy = pos.Copy()
    assert copy is not pos and copy != pos
    assert type(copy) is type(pos)
    copy.Advance("\n")
    assert fields(pos) == (2, 4, 6)
    assert fields(copy) == (3, 0, 0)


def test_factory_and_class():
    assert repr(tk.TextPosInfo(2, 4, 6)) == "TextPosInfo(lineno=2, char_col=4, utf8_col=6)"
    assert fields(tk.TextPosInfo(utf8_col=9, lineno=1)) == (1, 0, 9)
    cls = tk._CTextPosInfo
    assert fields(cls()) == (0, 0, 0)
    assert type(tk.TextPosInfo()) is cls
    assert cls.__module__ == "zorezive.textkit"
    with pytest.raises(TypeError):
        cls(1)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        tk.TextPosInfo(1, 2, 3, 4)
    with pytest.raises(OverflowError):
        tk.TextPosInfo(2 ** 63)


@pytest.mark.parametrize("name", ["lineno", "char_col", "utf8_col"])
def test_fields_are_read_only(name):
    pos = tk.TextPosInfo()
    with pytest.raises(AttributeError):
        setattr(pos, name, 1)


def test_positions_hash_by_identity():
    a, b = tk.TextPosInfo(1, 1, 1), tk.TextPosInfo(1, 1, 1)
    assert a != b
    assert len({a, b}) == 2
