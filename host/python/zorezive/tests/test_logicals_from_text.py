"""GetLogicalsFromText: logical lines with positions relative to each line,
columns in UTF-8 bytes."""
import pytest

from zorezive.stanza import CStanza
from zorezive.utils import GetLogicalsFromText


def test_a_later_line_counts_rows_from_its_own_first_row():
    lines = GetLogicalsFromText("x = 1\ny = (2,\n     3)\nz = '''a\nb''' + c\n", first_lineno=10)
    assert [(line.fFirstLine, line.fLineCount) for line in lines] == [(10, 1), (11, 2), (13, 2)]
    assert all(type(line) is CStanza for line in lines)
    assert lines[1].fToks == ("y", "=", "(", "2", ",", "3", ")")
    assert lines[1].fPositions == ((0, 0), (0, 2), (0, 4), (0, 5), (0, 6), (1, 5), (1, 6))
    # A string over two rows stands at its first row; what follows it on the next.
    assert lines[2].fPositions == ((0, 0), (0, 2), (0, 4), (1, 5), (1, 7))
    assert lines[2].fTokens[3] == ("+", (1, 5))


@pytest.mark.parametrize("text, positions", [
    # é is two bytes, € three, ü two.
    ("\u00e9 = '\u20ac'  # \u00fc\n", ((0, 0), (0, 3), (0, 5), (0, 12))),
    ("s = ('\u00e9',\n     '\u00fc' + x)\n", ((0, 0), (0, 2), (0, 4), (0, 5), (0, 9), (1, 5), (1, 10), (1, 12), (1, 13))),
    ("\tif \u00e9:\r\n", ((0, 1), (0, 4), (0, 6))),
])
def test_columns_count_utf8_bytes(text, positions):
    (line,) = GetLogicalsFromText(text)
    assert line.fPositions == positions
    row_texts = line.fLineText.encode("utf-8").splitlines()
    for tok, (row, col) in line.fTokens:
        assert row_texts[row][col:].startswith(tok.encode("utf-8").split(b"\n")[0])


def test_bytes_and_keywords_are_taken():
    (line,) = GetLogicalsFromText("\u00e9 = 1\n".encode("utf-8"), first_lineno=3, copy_strings=True)
    assert (line.fFirstLine, line.fPositions) == (3, ((0, 0), (0, 3), (0, 5)))
    assert GetLogicalsFromText("") == []


def _converted(text, first_lineno):
    """The lines the parser gives in its default form (absolute line numbers,
    character columns), converted in Python: what GetLogicalsFromText must
    equal, whatever road it takes."""
    import re
    from parsetools import stanza as parser
    row_end = re.compile(r"\r\n|\r|\n")
    out = []
    for line in parser.CreateStanzaParser().Parse(text, first_lineno=first_lineno):
        rows = row_end.split(line.fLineText)
        positions = []
        for row, col in line.fPositions:
            row -= line.fFirstLine
            positions.append((row, len(rows[row][:col].encode("utf-8", "surrogatepass"))))
        out.append((line.fIndentLevel, line.fFirstLine, line.fLineCount, line.fToks, tuple(positions),
                    line.fSpacesInIndent, line.fTabsInIndent, line.fIncomplete, line.fLineText, line.fType,
                    line.fLocalScopeName))
    return out


@pytest.mark.parametrize("text", [
    "x = 1\n\n# c\n",
    "def f(a,\n      \u00e9):\n\treturn '''\u20ac\nmore''' + \\\n  \u00fc\n",
    "a = 1\rb = (2,\r\n 3)\r",
    "x = '''open\n\u00e9 still",
    "y = $ + \u00e9\n",
    "class C:  # \U0001f600 x\n    pass",
    # Invalid UTF-8: the columns are those of the text decoded with "replace".
    b"s = '\xff\xfe' + x\n\x80 = (1,\n  \xe2\x82 y)\n",
    b"z = 1 # \xc3\n\xf0\x9f\x98 w = 2\n",
    "",
])
@pytest.mark.parametrize("first_lineno", [1, 7])
def test_lines_equal_the_default_form_converted(text, first_lineno):
    lines = GetLogicalsFromText(text, first_lineno=first_lineno)
    got = [(l.fIndentLevel, l.fFirstLine, l.fLineCount, l.fToks, l.fPositions, l.fSpacesInIndent, l.fTabsInIndent,
            l.fIncomplete, l.fLineText, l.fType, l.fLocalScopeName) for l in lines]
    assert got == _converted(text, first_lineno)
    for line in lines:
        assert line.fTokens == tuple(zip(line.fToks, line.fPositions))


def test_token_texts_stay_right_when_many_distinct_names_come_and_go():
    # More distinct names than the parser keeps texts for, each met again
    # later, with names that differ in one byte or in length only.
    names = ["n%d" % i for i in range(3000)] + ["ab", "ba", "abc", "a" * 24, "a" * 25, "\u00e9t\u00e9"]
    text = "".join("%s = %s\n" % (name, names[(i * 7919) % len(names)]) for i, name in enumerate(names))
    lines = GetLogicalsFromText(text)
    assert [line.fToks for line in lines] == [
        (name, "=", names[(i * 7919) % len(names)]) for i, name in enumerate(names)]
