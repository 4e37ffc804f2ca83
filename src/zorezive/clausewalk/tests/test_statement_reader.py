"""CStatementReader: statements read through a line-reading function."""
import gc
import io
import weakref

import pytest

from zorezive.clausewalk import CStatement, CStatementReader


def reader(source):
    return CStatementReader(io.BytesIO(source).readline)


def texts(source):
    return [stmt.fUtf8 for stmt in reader(source).ReadStatementList(0)]


def test_statements_of_a_small_file():
    source = b"f(a,\n  b)\nx = 1; y = 2\n\n# c\nclass C(B):\n  pass\n"
    statements = reader(source).ReadStatementList(0)
    assert [s.fUtf8 for s in statements] == [
        b"f(a,\n  b)\n", b"x = 1; y = 2\n", b"# c\n", b"class C(B):\n", b"  pass\n"]
    assert statements[0].fToks == [b"f", b"(", b"a", b",", b"b", b")"]
    assert statements[1].fToks == [b"x", b"=", b"1", b";", b"y", b"=", b"2"]
    assert statements[2].fToks == [b"# c"]
    assert [s.fLocalScopeDefined for s in statements] == [None, None, None, b"C", None]


@pytest.mark.parametrize("source, expected", [
    (b"\n", []),
    (b"   \t\n", []),
    (b"x = 1 + \\\n    2\n", [b"x = 1 + \\\n    2\n"]),
    (b"f(a,\n\n  b)\n", [b"f(a,\n\n  b)\n"]),
    (b"x = 1", [b"x = 1"]),
    (b"x = 1\n   ", [b"x = 1\n"]),
    (b"f(a,\n", [b"f(a,\n"]),
    (b"x = \\\n", [b"x = \\\n"]),
    (b's = """a\n(b\n"""\nz = 2\n', [b's = """a\n(b\n"""\n', b"z = 2\n"]),
    (b"s = 'a\\\nb'\nz\n", [b"s = 'a\\\nb'\n", b"z\n"]),
    (b"x = 1\r\ny = 2\r\n", [b"x = 1\r\n", b"y = 2\r\n"]),
    (b"d = {1:\n 2}\nl = [\n]\n", [b"d = {1:\n 2}\n", b"l = [\n]\n"]),
])
def test_statement_boundaries(source, expected):
    assert texts(source) == expected


@pytest.mark.parametrize("source, expected", [
    (b"x = 'abc\ny = 2\nz\n", [(b"x = 'abc\n", [b"x", b"=", b"'abc\n"]),
                                 (b"y = 2\n", [b"y", b"=", b"2"]), (b"z\n", [b"z"])]),
    (b"x = 'abc\r\ny\r\n", [(b"x = 'abc\r\n", [b"x", b"=", b"'abc\r"]), (b"y\r\n", [b"y"])]),
    # Inside brackets the statement goes on over the next line as usual.
    (b"f('abc\n  y)\nz\n", [(b"f('abc\n  y)\n", [b"f", b"(", b"'abc\n", b"y", b")"]), (b"z\n", [b"z"])]),
])
def test_string_left_open_at_a_line_break_ends_its_line(source, expected):
    # The string takes the line break into its token and no line-end token
    # follows; the next line's text must still go to the next statement.
    assert [(s.fUtf8, s.fToks) for s in reader(source).ReadStatementList(0)] == expected


def test_token_lists_keep_backslashes_and_comments():
    (stmt,) = reader(b"x = 1 + \\\n    2  # two\n").ReadStatementList(0)
    assert stmt.fToks == [b"x", b"=", b"1", b"+", b"\\", b"2", b"# two"]


def test_multi_line_string_is_one_token():
    (stmt,) = reader(b'x = """a\nb"""\n').ReadStatementList(0)
    assert stmt.fToks == [b"x", b"=", b'"""a\nb"""']


def test_stray_closing_bracket_loses_no_line():
    source = b")\nf(a,\n  b)\nx = 1\n"
    statements = reader(source).ReadStatementList(0)
    # The depth stays at -1, so the call that spans two lines comes back as
    # two statements; nothing is swallowed.
    assert [s.fUtf8 for s in statements] == [b")\n", b"f(a,\n", b"  b)\n", b"x = 1\n"]
    assert b"".join(s.fUtf8 for s in statements) == source


def test_read_statement_one_at_a_time():
    r = reader(b"a\n\nb\n")
    assert r.ReadStatement().fUtf8 == b"a\n"
    assert r.ReadStatement() is None  # the blank line
    assert r.ReadStatement().fUtf8 == b"b\n"
    assert r.ReadStatement() is None
    assert r.ReadStatement() is None


def test_one_line_statement_keeps_the_line_object():
    line = b"x = 1\n"
    lines = iter([line, b""])
    (stmt,) = CStatementReader(lambda: next(lines, b"")).ReadStatementList(0)
    assert stmt.fUtf8 is line


@pytest.mark.parametrize("line_count", [0, 1, 1000, True])
def test_line_count_does_not_change_the_result(line_count):
    assert [s.fUtf8 for s in reader(b"a\nb(\n)\n").ReadStatementList(line_count)] == [b"a\n", b"b(\n)\n"]


def test_line_count_must_be_an_integer():
    with pytest.raises(TypeError):
        reader(b"a\n").ReadStatementList("1")


def test_empty_text_also_ends_the_input():
    lines = iter([b"a\n"])
    assert [s.fUtf8 for s in CStatementReader(lambda: next(lines, "")).ReadStatementList(0)] == [b"a\n"]


def test_lines_after_the_end_are_not_joined():
    lines = iter([b"a\n", b"", b"f(\n", b")\n", b""])
    r = CStatementReader(lambda: next(lines, b""))
    assert [s.fUtf8 for s in r.ReadStatementList(0)] == [b"a\n"]
    assert r.ReadStatement().fUtf8 == b"f(\n"
    assert r.ReadStatement().fUtf8 == b")\n"


@pytest.mark.parametrize("tokens, name", [
    ([b"class", b"C", b"(", b"B", b")", b":"], b"C"),
    ([b"def", b"f", b"(", b")", b":"], b"f"),
    ([b"class", b"\\", b"C", b":"], b"C"),
    ([b"\\", b"def", b"\\", b"\\", b"g"], b"g"),
    ([b"async", b"def", b"f", b"(", b")", b":"], None),
    ([b"x", b"=", b"1"], None),
    ([b"class"], None),
    (["class", "C"], None),
    ([], None),
])
def test_find_local_scope_name_defined(tokens, name):
    assert reader(b"")._FindLocalScopeNameDefined(tokens) == name


def test_class_name_after_a_backslash_continuation():
    (stmt,) = reader(b"class \\\n  C(B):\n").ReadStatementList(0)
    assert stmt.fLocalScopeDefined == b"C"


@pytest.mark.parametrize("tokens, start, expected", [
    ([b"\\", b"\\", b"x"], 0, 2),
    ([b"\\", b"\\", b"x"], 5, 5),
    ([], 0, 0),
    (["\\", "x"], 0, 1),
    ([b"x", b"\\"], 1, 2),
])
def test_skip_backslash(tokens, start, expected):
    assert reader(b"")._SkipBackslash(tokens, start) == expected


def reader_at_depth_one():
    r = reader(b"f(\n")
    r.ReadStatementList(0)
    return r


@pytest.mark.parametrize("depth_one, tokens, complete", [
    (True, [], True),
    (True, [b"x"], False),
    (False, [], True),
    (False, [b"x", b"\\"], False),
    (False, [b"\n"], True),
    (False, [b"x", b"\\", b"\n"], False),
    (False, [b"x", b"y", b"\n"], True),
    (False, [b"x", b"abc"], True),
])
def test_is_token_list_complete(depth_one, tokens, complete):
    r = reader_at_depth_one() if depth_one else reader(b"")
    assert r._IsTokenListComplete(tokens) is complete


@pytest.mark.parametrize("argument", [None, (b"x",), [b"x", "\\"], ["\n"]])
def test_is_token_list_complete_type_errors(argument):
    with pytest.raises(TypeError):
        reader(b"")._IsTokenListComplete(argument)


def test_get_more_utf8_loads_lines_until_the_end():
    r = reader(b"a\n")
    assert r._GetMoreUtf8() is True
    assert r._GetMoreUtf8() is False


@pytest.mark.parametrize("bad_line, error, text", [
    ("x = 1\n", TypeError, "Expected bytes, got str"),
    (None, ValueError, "Fragment must be non-NULL"),
    (7, TypeError, None),
])
def test_bad_lines(bad_line, error, text):
    r = CStatementReader(lambda: bad_line)
    with pytest.raises(error) as info:
        r.ReadStatement()
    if text:
        assert text in str(info.value)


def test_statement_list_is_in_the_collector_when_handed_out():
    # The records and token lists of a list read are kept out of the
    # collector while the read runs, and put back before it returns.
    statements = reader(b"x = (1,\n 2)\ndef f(): pass\n").ReadStatementList(0)
    assert len(statements) == 2
    assert all(gc.is_tracked(stmt) and gc.is_tracked(stmt.fToks) for stmt in statements)
    class Marker:
        pass
    marker = Marker()
    stmt = statements[0]
    stmt.fToks.append((stmt, marker))  # a cycle through the record and its tokens
    gone = weakref.ref(marker)
    del statements, stmt, marker
    gc.collect()
    assert gone() is None


def test_line_reader_errors_pass_out_unchanged():
    def fail():
        raise KeyError("gone")
    with pytest.raises(KeyError, match="gone"):
        CStatementReader(fail).ReadStatementList(0)


def test_constructor_takes_exactly_the_line_function():
    assert CStatementReader(readline_func=io.BytesIO(b"a\n").readline).ReadStatement().fUtf8 == b"a\n"
    with pytest.raises(TypeError):
        CStatementReader()
    with pytest.raises(TypeError):
        CStatementReader(len, len)


class Unbuilt(CStatementReader):
    def __init__(self):
        pass


@pytest.mark.parametrize("call", [
    lambda r: r.ReadStatement(),
    lambda r: r.ReadStatementList(0),
    lambda r: r._GetMoreUtf8(),
])
def test_reader_whose_init_never_ran_raises_a_clear_error(call):
    with pytest.raises(ValueError, match="not initialised"):
        call(Unbuilt())


class Recording(CStatementReader):
    """Script overrides: each records its calls and defers to the base."""

    def __init__(self, source):
        super().__init__(io.BytesIO(source).readline)
        self.calls = []

    def _GetMoreUtf8(self):
        self.calls.append("more")
        return super()._GetMoreUtf8()

    def _IsTokenListComplete(self, tok_list):
        self.calls.append("complete")
        return super()._IsTokenListComplete(tok_list)

    def _FindLocalScopeNameDefined(self, tok_list):
        return b"<" + tok_list[0] + b">"

    def _SkipBackslash(self, tok_list, i):
        self.calls.append("skip")
        return super()._SkipBackslash(tok_list, i)


def test_script_overrides_are_called_by_the_reader():
    r = Recording(b"f(a,\n b)\n")
    (stmt,) = r.ReadStatementList(0)
    assert stmt.fLocalScopeDefined == b"<f>"
    assert r.calls.count("more") == 3 and r.calls.count("complete") == 3
    assert "skip" not in r.calls  # the override of the name finder replaced the base's


def test_override_of_read_statement_drives_read_statement_list():
    class Two(CStatementReader):
        def ReadStatement(self):
            stmt = super().ReadStatement()
            if stmt is not None:
                stmt.fScopeName = b"seen"
            return stmt
    statements = Two(io.BytesIO(b"a\nb\n").readline).ReadStatementList(0)
    assert [(s.fUtf8, s.fScopeName) for s in statements] == [(b"a\n", b"seen"), (b"b\n", b"seen")]


@pytest.mark.parametrize("name, result", [("ReadStatement", "nope"), ("_FindLocalScopeNameDefined", "C")])
def test_overrides_must_return_the_right_type(name, result):
    bad = type("Bad", (CStatementReader,), {name: lambda self, *args: result})
    with pytest.raises(TypeError):
        bad(io.BytesIO(b"class C:\n").readline).ReadStatementList(0)


def test_skip_backslash_override_guides_the_name_finder():
    class SkipAll(CStatementReader):
        def _SkipBackslash(self, tok_list, i):
            return len(tok_list)
    (stmt,) = SkipAll(io.BytesIO(b"class C:\n").readline).ReadStatementList(0)
    assert stmt.fLocalScopeDefined is None


def test_complete_override_taken_by_truth():
    class Joiner(CStatementReader):
        def _IsTokenListComplete(self, tok_list):
            return [] if len(tok_list) < 3 else [1]
    assert [s.fUtf8 for s in Joiner(io.BytesIO(b"a\nb\nc\nd\n").readline).ReadStatementList(0)] == [
        b"a\nb\nc\n", b"d\n"]
