"""The statements command reads a file one statement and one chunk of logical
lines at a time, with the same results as reading it whole."""
import io

import pytest

import parsetools.stanza as parser
from vorn_commands import statements
from zorezive import clausewalk, stanza  # noqa: F401  (stanza registers the record class)

SOURCES = {
    "plain": b"import os\n\nx = 1\n",
    "open bracket and string": b"def f(a,\n      b):\n    s = '''doc\n\n\xc3\xa9t\xc3\xa9'''\n    return a\n",
    "backslash and blanks": b"x = 1 + \\\n    2\n   \n\t\ny = (\n\n)\n# end",
    "line breaks": b"a = 1\r\nb = (2,\r\n 3)\rc = 4\n",
    "unmatched closer": b")\nf(a,\n  b)\nz = 0\n",
    "open at the end": b"x = 1\ncall(1,\n  2,\n",
    "string open at the end": b"x = 1\ny = '''abc\n\n",
    "one long line": b"v = [" + b"\xc3\xa9l\xc3\xa9ment, " * 200 + b"]\n",
    "open from the start": b"w = {\n" + b"  'k': 1,\n" * 300,
}


def counting_readline(source):
    lines = io.BytesIO(source).readline
    read = []

    def readline():
        line = lines()
        read.append(line)
        return line
    return readline, read


@pytest.mark.parametrize("source", SOURCES.values(), ids=SOURCES.keys())
def test_statements_one_at_a_time_are_the_whole_list(source):
    whole = clausewalk.CStatementReader(io.BytesIO(source).readline).ReadStatementList(0)
    streamed = list(statements._statements(io.BytesIO(source).readline))
    assert [(s.fUtf8, s.fToks) for s in streamed] == [(s.fUtf8, s.fToks) for s in whole]


def test_statements_are_read_as_they_are_taken():
    readline, read = counting_readline(b"x = 1\n" * 1000)
    stream = statements._statements(readline)
    assert next(stream).fUtf8 == b"x = 1\n"
    assert len(read) == 1
    assert sum(1 for _ in stream) == 999


def record(line):
    return (line.fFirstLine, line.fLineCount, line.fToks, line.fPositions, line.fIncomplete, line.fLineText,
            line.fType)


@pytest.mark.parametrize("chunk_bytes", [1, 2, 7, 64, 1 << 18])
@pytest.mark.parametrize("source", SOURCES.values(), ids=SOURCES.keys())
def test_logical_lines_in_chunks_are_one_parse(source, chunk_bytes):
    whole = parser.CreateStanzaParser().Parse(source.decode("utf-8"))
    streamed = list(statements._logical_lines(source, chunk_bytes))
    assert [record(line) for line in streamed] == [record(line) for line in whole]


class ParseLog:
    """Stands in for CreateStanzaParser: records the length of each text parsed."""

    def __init__(self, monkeypatch):
        self.sizes = []
        real = parser.CreateStanzaParser
        monkeypatch.setattr(parser, "CreateStanzaParser", lambda: self)
        self.parse = real().Parse

    def Parse(self, text, first_lineno=1):
        self.sizes.append(len(text))
        return self.parse(text, first_lineno)


def test_logical_lines_are_parsed_as_they_are_taken(monkeypatch):
    log = ParseLog(monkeypatch)
    stream = statements._logical_lines(b"x = 1\n" * 1000, 60)
    assert next(stream).fToks == ("x", "=", "1")
    assert log.sizes == [60]
    assert sum(1 for _ in stream) == 999


@pytest.mark.parametrize("name", ["open from the start", "one long line", "plain"])
def test_a_line_open_over_many_chunks_is_parsed_a_bounded_number_of_times(name, monkeypatch):
    source = SOURCES[name] * 20
    log = ParseLog(monkeypatch)
    list(statements._logical_lines(source, 16))
    assert sum(log.sizes) <= 4 * len(source.decode("utf-8"))


def test_utf8_source_is_checked_in_chunks(monkeypatch):
    monkeypatch.setattr(statements, "CHUNK_BYTES", 3)
    text = "\ufeffs = '\u00e9\u20ac\U0001f600'\n"
    for shift in range(4):  # every way a chunk boundary can cut a character
        source = (" " * shift + text.lstrip("\ufeff")).encode("utf-8")
        assert statements._utf8_source(source) is source
    assert statements._utf8_source(text.encode("utf-8")) == text[1:].encode("utf-8")
    with pytest.raises(UnicodeDecodeError):
        statements._utf8_source(b"x = 1\n" * 4 + b"y = '\xe9'\n")
    latin = b"# -*- coding: latin-1 -*-\nx = '\xe9'\n"
    assert statements._utf8_source(latin) == latin.decode("latin-1").encode("utf-8")
