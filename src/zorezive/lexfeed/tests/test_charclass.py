"""UTF-8 character classes: name characters, newlines, whitespace and steps."""
import pytest

import vorntest.lexprobe as probe
import zorezive.lexfeed as lexfeed
from zorezive.lexfeed import Utf8IsNameChar


def tokens(fragment):
    tok = lexfeed.CPythonTokenizer(fragment, lexfeed.kDefaultOperators)
    out = []
    while tok.NextToken():
        out.append((tok.fTokType, tok.fTokStart, tok.fTokEnd))
    return out


@pytest.mark.parametrize("text, first, expected", [
    (b"_", True, True),
    (b"a", True, True),
    (b"Z", False, True),
    (b"7", False, True),
    (b"7", True, False),
    (b"$", False, False),
    (b" ", False, False),
    (b"", False, False),
    ("é".encode(), True, True),
    ("\u0663".encode(), False, True),   # ARABIC-INDIC DIGIT THREE
    ("\u0663".encode(), True, False),
    ("\u00b2".encode(), False, True),   # superscript two: a digit, not alphabetic
    ("\u200b".encode(), False, False),
    (b"\xe2a", False, False),           # lead byte cut short decodes as 0
    (b"\x80", False, False),
    (bytearray("é".encode()), True, True),
])
def test_name_characters(text, first, expected):
    assert Utf8IsNameChar(text, first) is expected


def test_name_char_arguments():
    assert Utf8IsNameChar(first=None, utf8_ptr=b"7") is True  # None is false
    with pytest.raises(TypeError, match=r"^Utf8IsNameChar\(\) takes exactly 2 positional arguments \(1 given\)$"):
        Utf8IsNameChar(b"a")
    with pytest.raises(TypeError):
        Utf8IsNameChar("a", True)


@pytest.mark.parametrize("text, expected", [
    (b"\n", True), (b"\r", True), (b"\x0b", False), (b"\x0c", False), (b" ", False),
    ("\u0085".encode(), False), ("\u2028".encode(), False), ("\u2029".encode(), False),
    (b"", False),
])
def test_exported_newline_test(text, expected):
    assert probe.is_newline(text) is expected


@pytest.mark.parametrize("separator, splits", [
    ("\u00a0", True),   # no-break space
    ("\u3000", True),   # ideographic space
    ("\u0085", True),   # next line: white space, not a line break
    ("\u2028", True),
    ("\x0b", True),
    ("\x0c", True),
    ("\t", True),
    ("\u200b", False),  # zero width space is no white space
])
def test_unicode_white_space_separates_names(separator, splits):
    fragment = ("a" + separator + "b").encode()
    found = tokens(fragment)
    if splits:
        width = len(separator.encode())
        assert found == [(1, 0, 1), (1, 1 + width, 2 + width)]
    else:
        assert found[0] == (1, 0, 1) and found[1][0] == lexfeed.ERRORTOKEN


@pytest.mark.parametrize("fragment, expected", [
    ("é = 1".encode(), [(1, 0, 2), (22, 3, 4), (2, 5, 6)]),
    ("€ x".encode(), [(201, 0, 3), (1, 4, 5)]),
    ("\U0001F600 x".encode(), [(201, 0, 4), (1, 5, 6)]),
    (b"\x80 x", [(201, 0, 3)]),            # a stray continuation byte steps two bytes
    (b"\xf8\x80\x80 x", [(201, 0, 3), (1, 4, 5)]),
    (b"\xe2a  b", [(201, 0, 3), (1, 4, 5)]),  # malformed: stepped as three bytes, not white space
])
def test_characters_are_stepped_by_lead_byte(fragment, expected):
    assert tokens(fragment) == expected


@pytest.mark.parametrize("fragment", [b"a\xc3", b"\xf0\x9f", b"'\xe2\x82", b"x\xe2"])
def test_character_cut_off_at_fragment_end_stays_inside(fragment):
    found = tokens(fragment)
    assert found and all(end <= len(fragment) for _, _, end in found)
    assert found[-1][2] == len(fragment)
