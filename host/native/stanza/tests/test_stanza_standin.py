import collections
import ctypes
import subprocess
import sys

import pytest

from parsetools import stanza

Logical = collections.namedtuple(
    "Logical", "indent start_line line_count toks positions spaces tabs incomplete line_text")


def table_entry(index):
    capsule = stanza.GetDirectStanzaFunctionTable()
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype = ctypes.c_void_p
    get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    table = ctypes.cast(get_pointer(capsule, b"kStanzaFunctionTable"), ctypes.POINTER(ctypes.c_void_p))
    return ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.c_int)(table[index])


@pytest.mark.parametrize("index", [0, 13])
@pytest.mark.parametrize("tok, skip, expected", [
    (b"name", 0, 1),
    (b"_x", 0, 1),
    (b"'s'", 0, 3),
    (b"rb'x'", 0, 3),
    (b"12", 0, 2),
    (b"(", 0, 7),
    (b"# c", 0, 202),
    (b"", 0, 0),
    (b"<errortoken> x", 1, 1),
    (b"<errortoken> x", 0, 20),
])
def test_token_type_entry(index, tok, skip, expected):
    assert table_entry(index)(tok, skip) == expected


def test_token_type_entry_refuses_str():
    with pytest.raises(TypeError, match="Expected bytes, got str"):
        table_entry(13)("x", 0)


def test_capsule_has_the_table_name():
    with pytest.raises(ValueError):
        ctypes.pythonapi.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
        ctypes.pythonapi.PyCapsule_GetPointer(stanza.GetDirectStanzaFunctionTable(), b"other")


@pytest.mark.parametrize("text, start, expected", [("a = 1", 2, 22), (b"x//=y", 1, 49), ("\u00e9t\u00e9", 0, 1)])
def test_get_id_for_token_start(text, start, expected):
    assert stanza.GetIdForTokenStart(text, start) == expected


def test_reexported_names_exist():
    for name in ("COMMENT_TOKEN", "CreateStanzaParser", "kFunctionAttribKind", "kClassAttribKind",
                 "kGenericAttribKind", "kImportedAttribKind", "GetIdForTokenStart"):
        assert hasattr(stanza, name), name
    assert stanza.COMMENT_TOKEN == 202


@pytest.fixture
def parse():
    previous = stanza.GetLogicalCreateFunction()
    stanza.SetLogicalCreateFunction(Logical)
    yield lambda text, **kw: stanza.CreateStanzaParser().Parse(text, **kw)
    if previous is not None:
        stanza.SetLogicalCreateFunction(previous)


def test_parse_splits_logical_lines(parse):
    text = ("import os\n"
            "\n"
            "# note\n"
            "def f(a,\n"
            "      b):\n"
            "\tx = '''doc\n"
            "more''' + \\\n"
            "  1\n")
    lines = parse(text)
    assert [(l.start_line, l.line_count) for l in lines] == [(1, 1), (2, 1), (3, 1), (4, 2), (6, 3)]
    assert lines[0].toks == ["import", "os"]
    assert lines[1].toks == []
    assert lines[2].toks == ["# note"]
    assert lines[3].toks == ["def", "f", "(", "a", ",", "b", ")", ":"]
    assert lines[3].positions[5] == (5, 6)
    assert lines[4].toks == ["x", "=", "'''doc\nmore'''", "+", "\\", "1"]
    assert lines[4].positions[2] == (6, 5)
    assert (lines[4].indent, lines[4].tabs, lines[4].spaces) == (8, 1, 0)
    assert lines[4].line_text == "\tx = '''doc\nmore''' + \\\n  1\n"
    assert not any(l.incomplete for l in lines)


def test_parse_marks_incomplete_tail_and_error_tokens(parse):
    lines = parse(b"a = $\nf(1,\n", first_lineno=10)
    assert lines[0].toks == ["a", "=", "<errortoken> $"]
    assert (lines[1].start_line, lines[1].toks, lines[1].incomplete) == (11, ["f", "(", "1", ","], 1)


@pytest.mark.parametrize("text, toks", [
    ("x = '''abc\ndef", ["x", "=", "'''abc\ndef"]),
    ("y = 'ab\\\ncd", ["y", "=", "'ab\\\ncd"]),
])
def test_parse_keeps_a_string_left_open_at_the_end(parse, text, toks):
    (line,) = parse(text)
    assert (line.toks, line.positions[-1], line.incomplete) == (toks, (1, 4), 1)


@pytest.mark.parametrize("text, positions", [
    ("\u00e9 = '\u20ac' # x", [(1, 0), (1, 2), (1, 4), (1, 8)]),
    # Columns start again on each line, also after a string ending there.
    ("s = '''a\nb\u00e9''' + \u00e9\n", [(1, 0), (1, 2), (1, 4), (2, 6), (2, 8)]),
    ("f(\u00e9,\n  \u00e9\u00e9, z)\n", [(1, 0), (1, 1), (1, 2), (1, 3), (2, 2), (2, 4), (2, 6), (2, 7)]),
])
def test_parse_columns_count_characters(parse, text, positions):
    (line,) = parse(text)
    assert line.positions == positions


def test_parse_of_a_long_line_takes_linear_time():
    # One logical line of a megabyte: about half a second when the column of
    # each token is counted on from the one before, minutes when every column
    # is counted from the line start. The limit only tells the two apart.
    code = ("from parsetools import stanza\n"
            "stanza.SetLogicalCreateFunction(lambda *args: args[3][-2:])\n"
            "text = 'x = [' + '\\u00e9, ' * 330000 + ']\\n'\n"
            "print(stanza.CreateStanzaParser().Parse(text))\n")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stdout) == (0, "[[',', ']']]\n"), run.stderr


def test_parse_without_create_function_fails():
    code = ("from parsetools import stanza\n"
            "try:\n    stanza.CreateStanzaParser().Parse('x')\n"
            "except RuntimeError as exc:\n    print(exc)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out == "no logical-line create function has been set\n"


def test_parse_survives_create_function_replaced_while_parsing():
    # The running parse keeps the function it started with; the replaced one
    # must stay alive until the parse ends.
    code = ("from parsetools import stanza\n"
            "class Swap:\n"
            "    def __init__(self, tag): self.tag = tag\n"
            "    def __call__(self, *args):\n"
            "        stanza.SetLogicalCreateFunction(Swap(self.tag + 1))\n"
            "        return self.tag\n"
            "stanza.SetLogicalCreateFunction(Swap(0))\n"
            "print(stanza.CreateStanzaParser().Parse('a\\nb\\nc\\n'))\n"
            "print(stanza.CreateStanzaParser().Parse('d\\n'))\n")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert (run.returncode, run.stdout) == (0, "[0, 0, 0]\n[1]\n"), run.stderr


@pytest.mark.parametrize("text, first_lineno, toks, positions", [
    ("x = 1\n", 1, ("x", "=", "1"), ((0, 0), (0, 2), (0, 4))),
    # Rows count from the logical line's first row; columns in UTF-8 bytes.
    ("f(\u00e9,\n  \u00e9\u00e9, z)\n", 5, ("f", "(", "\u00e9", ",", "\u00e9\u00e9", ",", "z", ")"),
     ((0, 0), (0, 1), (0, 2), (0, 4), (1, 2), (1, 6), (1, 8), (1, 9))),
    # A string over two rows stands where it starts.
    (b"s = '''\xc3\xa9\nb''' + c\n", 3, ("s", "=", "'''\u00e9\nb'''", "+", "c"),
     ((0, 0), (0, 2), (0, 4), (1, 5), (1, 7))),
])
def test_parse_in_line_positions(parse, text, first_lineno, toks, positions):
    (line,) = parse(text, first_lineno=first_lineno, line_positions=True)
    assert (line.toks, line.positions, line.start_line) == (toks, positions, first_lineno)


@pytest.mark.parametrize("text", [
    "a + b",
    "  a + \u00e9\n",
    "\tx(1,\n  2) + y\nz",
    "'''s\n\u20ac''' + w",
    b"s = '\xff' + x\n\x80 = 1\n",
])
@pytest.mark.parametrize("start_col", [0, 1, 7, 40])
def test_parse_from_a_start_column_is_the_text_behind_blanks(parse, text, start_col):
    # Code cut out of a longer row is parsed where it stands: positions and
    # indentation as if blanks filled the row up to the code, while the line
    # text is the code's own.
    blanks = (b" " if isinstance(text, bytes) else " ") * start_col
    padded = parse(blanks + text, first_lineno=3, line_positions=True)
    got = parse(text, first_lineno=3, line_positions=True, start_col=start_col)
    assert [line._replace(line_text=None) for line in got] == [line._replace(line_text=None) for line in padded]
    own = text.decode("utf-8", "replace") if isinstance(text, bytes) else text
    assert "".join(line.line_text for line in got) == own


def test_parse_refuses_a_start_column_it_cannot_place(parse):
    with pytest.raises(ValueError, match="negative"):
        parse("x", line_positions=True, start_col=-1)
    with pytest.raises(ValueError, match="line_positions"):
        parse("x", start_col=3)
    with pytest.raises(TypeError):
        parse("x", line_positions=True, start_col="3")


@pytest.mark.parametrize("text", [
    "",
    "\n\n   \n\t\n",
    "# a\n\nx = 1  # b\n\\\n\n",
    "def f():\n\n    pass\n   ",
    "x = (1,\n\n 2)\n\n\ny = '''a\n\nb'''\n\r\n \r",
    b"a = 1\n\n\xff\n",
    "s = 'open\n",
    "z = '''never closed\n\n",
])
@pytest.mark.parametrize("line_positions", [False, True])
def test_parse_of_code_only_leaves_out_the_lines_without_tokens(parse, text, line_positions):
    everything = parse(text, first_lineno=4, line_positions=line_positions)
    code = parse(text, first_lineno=4, line_positions=line_positions, code_only=True)
    assert code == [line for line in everything if line.toks]
