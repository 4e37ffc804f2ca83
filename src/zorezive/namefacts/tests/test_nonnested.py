"""Finding and splitting outside brackets and string literals."""
import pytest

from vorntest import namefactsprobe as probe
from zorezive import namefacts as nf


def find_all_ways(text, s, *args):
    """NonNestedFind through the module, the native entry, and as bytes."""
    answer = nf.NonNestedFind(text, s, *args)
    start, end, reverse = (list(args) + [0, -1, False][len(args):])
    assert probe.call("NonNestedFind", text, s, start, end, reverse) == answer
    assert nf.NonNestedFindStr(text, s, *args) == answer
    return answer


@pytest.mark.parametrize("text, s, args, expected", [
    ("f(a, b), c", ",", (), 7),
    ("x = 'a,b', c", ",", (), 9),
    ("(a, (b), c) + d", ")", (1,), 10),
    ("(a, b)", "(", (), 0),
    ("a, b", "", (), -1),
    ("a, b", ",", (4,), -1),
    ("a, b", ",", (9,), -1),
    ("ab==cd", "==", (), 2),
    ("ab==cd", "==", (0, 3), -1),  # must lie wholly before end
    (")x", "x", (), -1),
    (")(x", "x", (), 2),
    ("a 'b, c", ",", (), -1),
    ('a "b\\", c', ",", (), -1),  # the escaped quote does not close
    ("a '''x' ,''' , b", ",", (), 13),
    ("\u00e4.b.c", ".", (2,), 3),
    ("\u00e4\u00e4,x", ",", (), 2),
    (b"\xc3\xa4,x", b",", (), 2),
    ("a.b.c", ".", (0, -1, True), 3),
    ("a.b.", ".", (0, -1, True), 3),
    ("abc", ".", (0, -1, True), -1),
    ("(a.b).c", ".", (0, -1, True), 5),
])
def test_non_nested_find(text, s, args, expected):
    assert find_all_ways(text, s, *args) == expected


def test_none_text_finds_nothing_forwards():
    assert nf.NonNestedFind(None, ",") == -1
    assert nf.NonNestedFindBytes(None, b",") == -1
    with pytest.raises(TypeError, match="has no len"):
        nf.NonNestedFindBytes(None, b",", reverse=True)


@pytest.mark.parametrize("call, error, message", [
    (lambda: nf.NonNestedFind("a", None), TypeError, "expected bytes, NoneType found"),
    (lambda: nf.NonNestedFindBytes(b"a", None), TypeError, "expected bytes, NoneType found"),
    (lambda: nf.NonNestedFindBytes("a", b","), TypeError, "expected bytes, str found"),
    (lambda: nf.NonNestedFind(5, ","), ValueError, "Not bytes or unicode: 5"),
    # A start before the text is refused rather than read.
    (lambda: nf.NonNestedFind("a,b", ",", -1), ValueError, "start must not be negative"),
    (lambda: nf.NonNestedFindBytes(b"a,b", b",", -3, -1, True), ValueError, "start must not be negative"),
])
def test_find_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_native_find_reports_errors_with_minus_two():
    with pytest.raises(ValueError):
        probe.call("NonNestedFindBytes", b"a,b", b",", -1, -1, False)  # the probe checks -2 came with it


@pytest.mark.parametrize("text, args, pieces", [
    ("a, (b, c), 'd,e'", (), ["a", " (b, c)", " 'd,e'"]),
    ("a, (b, c), 'd,e'", (0, 2 ** 62, True), ["a", "(b, c)", "'d,e'"]),
    ("a,,b", (), ["a", "", "b"]),
    (",a", (), ["", "a"]),
    ("a,", (), ["a"]),
    ("", (), [""]),
    ("a,b", (2, 1), []),
    ("(a, b)", (1, -1), ["a", " b"]),
    ("a,(b", (), ["a"]),
    ("f(a, 'x)', b)", (), ["f(a, 'x)', b)"]),
    ("a, b", (-1,), ["b"]),
])
def test_split_str_and_bytes_alike(text, args, pieces):
    assert nf.NonNestedSplit(text, ",", *args) == pieces
    assert nf.NonNestedSplit(text.encode(), b",", *args) == [p.encode() for p in pieces]
    start, end, strip = (list(args) + [0, 2 ** 62, False][len(args):])
    assert probe.call("NonNestedSplit", text, ",", start, end, strip) == pieces


@pytest.mark.parametrize("text, expected", [
    ("f(a", []), (b"f(a", [b"f(a"]),            # bytes without a separator: one piece, no scan
    ("ab", ["ab"]), (b"ab", [b"ab"]),
    (b"xy", [b"xy"]),
])
def test_split_without_a_separator(text, expected):
    assert nf.NonNestedSplit(text, ",") == expected


def test_split_of_bytes_without_separator_and_an_empty_range_gives_one_empty_piece():
    assert nf.NonNestedSplit(b"abc", b",", 2, 1) == [b""]
    assert nf.NonNestedSplit("abc", ",", 2, 1) == []


def test_split_strings_end_differently_by_text_type():
    # A str literal ends at an unescaped line feed; a bytes literal runs on.
    assert nf.NonNestedSplit("'a\n,b", ",") == ["'a\n", "b"]
    assert nf.NonNestedSplit(b"'a\n,b", b",") == [b"'a\n,b"]


def test_split_accepts_any_single_byte_and_any_single_char():
    assert nf.NonNestedSplit(b"a\xffb", b"\xff") == [b"a", b"b"]
    assert nf.NonNestedSplit("a\u00e9b", "\u00e9") == ["a", "b"]
    assert nf.NonNestedSplit("a b", b" ") == ["a", "b"]  # the separator follows the text's type


@pytest.mark.parametrize("call, error, message", [
    (lambda: nf.NonNestedSplit(None, ","), TypeError, "object of type 'NoneType' has no len()"),
    (lambda: nf.NonNestedSplit("a", None), TypeError, "object of type 'NoneType' has no len()"),
    (lambda: nf.NonNestedSplit(b"a", b",,"), ValueError, "^sep must be a single ascii char with ord\\(\\) < 128$"),
    (lambda: nf.NonNestedSplit("a", ",,"), ValueError, "^sep must be a single char$"),
    (lambda: nf.NonNestedSplit(5, ","), TypeError, "^Expected unicode, got int$"),
    (lambda: nf.NonNestedSplit(type("B", (bytes,), {})(b"a"), b","), TypeError, "^Expected bytes, got B$"),
    (lambda: nf.NonNestedSplitBytes("a", b",", 0, 9, False), TypeError, "expected bytes, got str"),
    (lambda: nf.NonNestedSplitUnicode("a", ",", 0, 9), TypeError, "takes exactly 5"),
])
def test_split_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


@pytest.mark.parametrize("text, i, expected", [
    ("'ab'c", 0, 4), ("'abc", 0, 4), ("'a\\'b'", 0, 6), ("'ab\ncd'", 0, 4), ("'''a\n'''", 0, 8),
    ("x'a'", -3, 4), ("'a\\\\'b", 0, 5),
])
def test_get_string_token_end_unicode(text, i, expected):
    assert nf._GetStringTokenEndUnicode(text, i) == expected


@pytest.mark.parametrize("call, error, message", [
    (lambda: nf._GetStringTokenEndUnicode(None, 0), ValueError, "text cannot be None"),
    (lambda: nf._GetStringTokenEndUnicode("ab", 2), IndexError, "string index out of range"),
    (lambda: nf._CountPriorSlashesUnicode(None, 0), ValueError, "text cannot be None"),
    (lambda: nf._CountPriorSlashesUnicode("ab", 3), IndexError, "string index out of range"),
])
def test_string_helpers_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_count_prior_slashes_unicode():
    assert nf._CountPriorSlashesUnicode("ab\\\\'", 4) == 2
    assert nf._CountPriorSlashesUnicode("\\\\", 2) == 2
    assert nf._CountPriorSlashesUnicode("ab", 0) == 0 and nf._CountPriorSlashesUnicode("ab", -5) == 0


def test_find_string_end(unraisable):
    with unraisable() as seen:
        assert nf.FindStringEnd("x = 'ab' + c", 4) == 8
        assert nf.FindStringEnd("\u00e4 'ab'", 2) == 6  # characters for a str
        assert nf.FindStringEnd("x = 'ab'", 0) == 0
        assert nf.FindStringEnd(b"'ab'", 0) == 0  # a byte string's element is a number
        assert nf.FindStringEnd("'ab' 'c'", -3) == 8
        assert seen == []
        assert nf.FindStringEnd("ab", 5) == 0
        assert nf.FindStringEnd(None, 0) == 0
    assert [(where, type(e), str(e)) for where, e in seen] == [
        ("zorezive.namefacts.FindStringEnd", IndexError, "string index out of range"),
        ("zorezive.namefacts.FindStringEnd", TypeError, "'NoneType' object is not subscriptable")]
