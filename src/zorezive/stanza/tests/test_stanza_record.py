"""CStanza: construction, fields, token access, derived information and copies."""
import copy
import os
import subprocess
import sys

import pytest

from zorezive import stanza
from zorezive.stanza import CStanza

ERR = "<errortoken> "


def make(toks=("x", "=", "1"), positions=None, **overrides):
    args = dict(indent=4, start_line=10, line_count=2, toks=list(toks),
                positions=[(10, i) for i in range(len(toks))] if positions is None else positions,
                spaces_in_indent=True, tabs_in_indent=False, incomplete=0, line_text="    x = 1\n")
    args.update(overrides)
    return CStanza(**args)


def test_fields_after_construction():
    record = make()
    assert record.fType == stanza.kAssignment
    assert record.fToks == ("x", "=", "1")
    assert record.fPositions == ((10, 0), (10, 1), (10, 2))
    assert record.fTokens == (("x", (10, 0)), ("=", (10, 1)), ("1", (10, 2)))
    assert (record.fParsed, record.fSpacesInIndent, record.fTabsInIndent, record.fIncomplete) == (0, 1, 0, 0)
    assert (record.fIndentLevel, record.fFirstLine, record.fLineCount, record.fTokenCount) == (4, 10, 2, 3)
    assert (record.fTypeEquivs, record.fArgTypeEquivs, record.fScopeName) == (None, None, None)
    assert record.fLocalScopeName is None
    assert record.fLineText == "    x = 1\n"


def test_fields_are_read_only():
    record = make()
    with pytest.raises(AttributeError):
        record.fType = stanza.kComment


def test_pairs_are_one_tuple_whoever_reads_them():
    # The pairs are made when first read and kept: every later read, and a
    # record built again, see what the fields say now.
    record = make()
    first = record.fTokens
    assert record.fTokens is first
    assert record.Copy().fTokens == first
    with pytest.raises(AttributeError):
        record.fTokens = ()
    record.__init__(0, 3, 1, ["y"], [(0, 4)], 0, 0, 0, None)
    assert record.fTokens == (("y", (0, 4)),)

    class Unbuilt(CStanza):
        def __init__(self):
            pass
    assert Unbuilt().fTokens is None


def test_positional_construction_and_empty_line():
    record = CStanza(0, 1, 1, [], [], 0, 0, 0, None)
    assert (record.fType, record.fLocalScopeName, record.fTokenCount) == (stanza.kBlankLine, None, 0)
    assert record.fToks == () and record.fTokens == ()


def test_byte_tokens_are_stored_as_text():
    record = make(toks=[b"def", b"f\xc3\xa9", b"(", b")", b":"])
    assert record.fToks == ("def", "f\u00e9", "(", ")", ":")
    assert record.fLocalScopeName == "f\u00e9"
    assert record.GetTokenString(1) == "f\u00e9"
    assert all(type(tok) is str for tok, _ in record.fTokens)


def test_fewer_positions_than_tokens():
    record = make(toks=["a", "b", "c"], positions=[(1, 0), (1, 2)])
    assert record.fTokenCount == 3
    assert record.fTokens == (("a", (1, 0)), ("b", (1, 2)))


@pytest.mark.parametrize("overrides, error, text", [
    (dict(line_text=b"x"), TypeError, "Expected unicode, got bytes"),
    (dict(indent=1.5), TypeError, None),
    (dict(start_line=2 ** 63), OverflowError, None),
    (dict(incomplete=128), OverflowError, None),
    (dict(tabs_in_indent=-129), OverflowError, None),
    (dict(toks=[3]), AssertionError, None),
])
def test_construction_errors(overrides, error, text):
    with pytest.raises(error) as info:
        make(**overrides)
    if text:
        assert text in str(info.value)


def test_token_of_another_type_is_a_value_error_when_optimized():
    code = ("from zorezive.stanza import CStanza\n"
            "try:\n"
            "    CStanza(0, 1, 1, ['x', 3], [], 0, 0, 0, None)\n"
            "except ValueError as e:\n"
            "    print(e)\n")
    result = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, text=True,
                            env=dict(os.environ), check=True)
    assert result.stdout == "Not bytes or unicode: 3\n"


def test_all_nine_arguments_are_required():
    with pytest.raises(TypeError):
        CStanza(0, 1, 1, [], [], 0, 0, 0)


@pytest.mark.parametrize("i, skip, expected", [
    (0, False, "a"),
    (-1, False, "'s'"),
    (1, False, ERR + "x"),
    (1, True, "x"),
    (0, True, "a"),
])
def test_get_token_string(i, skip, expected):
    record = make(toks=["a", ERR + "x", "'s'"])
    assert record.GetTokenString(i, skip_error_prefix=skip) == expected


def test_get_token_type_uses_the_text_after_the_prefix_only_when_asked():
    record = make(toks=["name", "'s'", ERR + "x"])
    assert record.GetTokenType(0) == 1
    assert record.GetTokenType(-2) == 3
    assert record.GetTokenType(2, True) == 1
    assert record.GetTokenType(2) != 1


@pytest.mark.parametrize("method", ["GetTokenString", "GetTokenType"])
def test_token_index_out_of_range(method):
    with pytest.raises(IndexError):
        getattr(make(), method)(3)
    with pytest.raises(IndexError):
        getattr(make(), method)(-4)


@pytest.mark.parametrize("method", ["GetTokenString", "GetTokenType"])
def test_token_of_a_record_never_built_is_a_type_error(method):
    class Unbuilt(CStanza):
        def __init__(self):
            pass
    with pytest.raises(TypeError):
        getattr(Unbuilt(), method)(0)


def test_error_prefix_is_read_from_the_module_at_each_call(monkeypatch):
    monkeypatch.setattr(stanza, "kErrorTokenPrefix", "@@")
    assert make(toks=["@@y"]).GetTokenString(0, True) == "y"


def test_type_equivalents_are_made_on_first_append_and_cleared():
    record = make()
    record.AppendTypeEquiv(b"x", b":s1")
    record.AppendTypeEquiv(b"y", b":s2")
    record.AppendArgTypeEquiv(b"a", b":a0")
    assert record.fTypeEquivs == [(b"x", b":s1"), (b"y", b":s2")]
    assert record.fArgTypeEquivs == [(b"a", b":a0")]
    record.SetParsed(1)
    record.SetScopeName("C.f")
    record.SetLocalScopeName("g")
    assert record.ClearDerivedInfo() is None
    assert (record.fTypeEquivs, record.fArgTypeEquivs) == (None, None)
    assert (record.fParsed, record.fScopeName, record.fLocalScopeName) == (1, "C.f", "g")


@pytest.mark.parametrize("value, stored", [(True, 1), (0, 0), (-128, -128), (127, 127)])
def test_set_parsed(value, stored):
    record = make()
    record.SetParsed(value)
    assert record.fParsed == stored


@pytest.mark.parametrize("value", [200, -129])
def test_set_parsed_out_of_range_keeps_the_value(value):
    record = make()
    record.SetParsed(3)
    with pytest.raises(OverflowError):
        record.SetParsed(value)
    assert record.fParsed == 3


@pytest.mark.parametrize("setter, field", [("SetScopeName", "fScopeName"),
                                           ("SetLocalScopeName", "fLocalScopeName")])
def test_scope_name_setters(setter, field):
    record = make(toks=["class", "C", ":"])
    getattr(record, setter)("A.B")
    assert getattr(record, field) == "A.B"
    with pytest.raises(TypeError, match="^Expected unicode, got bytes$"):
        getattr(record, setter)(b"x")
    assert getattr(record, field) == "A.B"
    getattr(record, setter)(None)
    assert getattr(record, field) is None


def test_set_line_range():
    record = make()
    record.SetLineRange(20, 3)
    assert (record.fFirstLine, record.fLineCount) == (20, 3)
    with pytest.raises(TypeError):
        record.SetLineRange(30, "x")
    assert (record.fFirstLine, record.fLineCount) == (30, 3)


@pytest.mark.parametrize("how", [lambda r: r.Copy(), copy.deepcopy, lambda r: r.__deepcopy__({})])
def test_copy_keeps_set_values_and_owns_its_lists(how):
    record = make(toks=["def", "f", "(", ")", ":"])
    record.SetLocalScopeName("renamed")
    record.SetScopeName("C")
    record.SetParsed(1)
    record.AppendTypeEquiv(b"n", b":s")
    duplicate = how(record)
    assert type(duplicate) is CStanza and duplicate is not record
    assert (duplicate.fLocalScopeName, duplicate.fScopeName, duplicate.fParsed) == ("renamed", "C", 1)
    assert duplicate.fToks == record.fToks and duplicate.fTokens == record.fTokens
    assert duplicate.fType == stanza.kFunctionDef
    assert duplicate.fTypeEquivs == record.fTypeEquivs
    assert duplicate.fTypeEquivs[0] is record.fTypeEquivs[0]
    duplicate.AppendTypeEquiv(b"m", b":s")
    assert record.fTypeEquivs == [(b"n", b":s")]
    assert duplicate.fArgTypeEquivs is None


def test_copy_of_a_subclass_instance_is_a_cstanza():
    class Line(CStanza):
        pass
    assert type(Line(0, 1, 1, ["x"], [(1, 0)], 0, 0, 0, None).Copy()) is CStanza


def test_import_registers_the_class_with_the_parser():
    assert stanza._stanza.GetLogicalCreateFunction() is CStanza
    for name in ("COMMENT_TOKEN", "CreateStanzaParser", "kFunctionAttribKind", "kClassAttribKind",
                 "kGenericAttribKind", "kImportedAttribKind", "GetIdForTokenStart"):
        assert getattr(stanza, name) is getattr(stanza._stanza, name)
    assert stanza._quickpath.__name__ == "zorezive._quickpath"
    assert stanza.textkit.__name__ == "zorezive.textkit"


def test_parser_makes_classified_cstanza_records():
    source = "class C(B):\n    x = f(1,\n          2)  # c\n\n    def g(self): pass\n"
    lines = stanza.CreateStanzaParser().Parse(source)
    assert all(type(line) is CStanza for line in lines)
    assert [(line.fType, line.fLocalScopeName, line.fFirstLine, line.fLineCount) for line in lines] == [
        (stanza.kClassDef, "C", 1, 1), (stanza.kAssignment, None, 2, 2), (stanza.kBlankLine, None, 4, 1),
        (stanza.kFunctionDef, "g", 5, 1)]


def parsed_with(create, text, **options):
    """The lines of text parsed while create makes each record."""
    parser = stanza._stanza
    previous = parser.GetLogicalCreateFunction()
    parser.SetLogicalCreateFunction(create)
    try:
        return parser.CreateStanzaParser().Parse(text, **options)
    finally:
        parser.SetLogicalCreateFunction(previous)


@pytest.fixture
def no_collections():
    """The collector held off: a collection leaves out of its walks every
    tuple it finds inert, so what the walks hold depends on when it ran."""
    import gc
    gc.disable()
    yield
    gc.enable()


def described(lines):
    """Everything a script can read of the lines: each field with its type,
    what the collector walks, and which objects are shared (every object
    named by the order in which it was first met)."""
    import gc
    seen = {}

    def ident(obj):
        return seen.setdefault(id(obj), len(seen))

    rows = []
    for line in lines:
        fields = [(name, type(getattr(line, name)), getattr(line, name)) for name in (
            "fType", "fToks", "fPositions", "fParsed", "fTabsInIndent", "fSpacesInIndent", "fIncomplete",
            "fIndentLevel", "fFirstLine", "fLineCount", "fTokenCount", "fLocalScopeName", "fLineText",
            "fScopeName")]
        shared = ([ident(line.fType), ident(line.fToks), ident(line.fPositions), ident(line.fLineText)]
                  + [ident(t) for t in line.fToks] + [ident(p) for p in line.fPositions])
        walked = [gc.is_tracked(o) for o in (line, line.fToks, line.fPositions, *line.fPositions)]
        rows.append((type(line), fields, shared, walked))
    return rows


@pytest.mark.parametrize("options", [{}, {"line_positions": True}, {"line_positions": True, "code_only": True},
                                     {"line_positions": True, "first_lineno": 7, "start_col": 3},
                                     # columns past 32 bits: the positions are pair objects again
                                     {"line_positions": True, "start_col": 2 ** 31}])
@pytest.mark.parametrize("text", [
    "class C(B):\n    x = f(1,\n          2)  # c\n\n    def g(self): pass\n",
    "if a:\n\tb = '''x\ny'''\n\t\\\n    c\n  # only a comment\n's' \\\n 't'\n",
    "x = '\u00e9t\u00e9' + \u00e9\r\ny = [\r\n  1]\r\nasync def f(): await g\n",
    "s = 'unterminated\nt = '''open at the end",
    b"x = b'\xff' # bad \xfe bytes\nclass \xe9:\n  pass",
    "",
])
def test_records_made_natively_equal_those_of_the_class_call(text, options, no_collections):
    # The class itself is made through its native maker; a function that
    # calls the class takes the generic call with the argument objects.
    native = parsed_with(CStanza, text, **options)
    called = parsed_with(lambda *args: CStanza(*args), text, **options)
    assert described(native) == described(called)
    assert all(type(line) is CStanza for line in native)


def test_a_long_bracketed_line_keeps_its_positions_without_an_object_per_token(no_collections):
    # Rows past the shared small pairs: a pair and an integer per token when
    # the positions are objects; the class's own lines keep them as numbers
    # until a script reads them.
    rows = 20000
    text = "x = (a +\n" + "     a +\n" * rows + "     a)\n"
    before = sys.getallocatedblocks()
    line, = parsed_with(CStanza, text, line_positions=True, code_only=True)
    grown = sys.getallocatedblocks() - before
    assert line.fTokenCount == 2 * rows + 7
    assert grown < line.fTokenCount // 4
    called, = parsed_with(lambda *args: CStanza(*args), text, line_positions=True, code_only=True)
    assert line.fPositions == called.fPositions
    assert line.fPositions[-1] == (rows + 1, 6)
    assert line.fTokens[-2] == ("a", (rows + 1, 5))


def test_only_the_class_that_publishes_the_maker_is_made_natively(no_collections):
    class Line(CStanza):
        pass

    class Copied(CStanza):
        pass

    class Foreign:
        def __init__(self, *args):
            self.args = args

    # A copy of the class's maker makes no records of another class, nor
    # serves a class that is no record class at all.
    maker = CStanza.__dict__["__vorn_linemaker__"]
    Copied.__vorn_linemaker__ = maker
    Foreign.__vorn_linemaker__ = maker
    text = "x = 1\ndef f(): pass\n"
    expected = described(parsed_with(CStanza, text, line_positions=True))
    for cls in (Line, Copied):
        lines = parsed_with(cls, text, line_positions=True)
        # A subclass's records are always walked by the collector.
        assert [row[:3] for row in described(lines)] == [(cls,) + row[1:3] for row in expected]
    lines = parsed_with(Foreign, text, line_positions=True)
    assert [line.args[:3] + line.args[5:] for line in lines] == [
        (0, 1, 1, 0, 0, 0, "x = 1\n"), (0, 2, 1, 0, 0, 0, "def f(): pass\n")]


def test_pairs_are_left_to_the_collector_only_when_they_could_hold_a_cycle():
    import gc
    # Integer positions: the pairs and the tuples of them can hold no cycle.
    plain = CStanza(0, 1, 1, ("x", "=", "[", "]"), [(0, 0), (0, 2), (0, 4), (0, 5)], 0, 0, 0, "x = []\n")
    assert not gc.is_tracked(plain.fTokens) and not any(gc.is_tracked(pair) for pair in plain.fTokens)
    # A position the collector walks (a list can be changed to hold the record
    # itself) keeps its pair, and the tuple of pairs, walked.
    position = [0, 0]
    line = CStanza(0, 1, 1, ("x", "y"), [position, (0, 2)], 0, 0, 0, "x y\n")
    assert gc.is_tracked(line.fTokens[0]) and gc.is_tracked(line.fTokens)
    position.append(line)
    del line, position
    gc.collect()
    assert not [o for o in gc.get_objects() if type(o) is CStanza and o.fToks == ("x", "y")]


def test_an_expression_line_is_classified_as_before():
    # Once a token that is no string was seen, the type of the later tokens
    # is not asked: an "=" at depth 0 still decides.
    cases = [(("a", "(", "b", "=", "1", ")"), stanza.kUnknown),
             (("a", "(", "b", ")", "=", "1"), stanza.kAssignment),
             (("'s'", "\\", "'t'"), stanza.kStringExpression),
             (("'s'", "x", "'t'"), stanza.kUnknown)]
    for toks, expected in cases:
        assert CStanza(0, 1, 1, toks, [(0, i) for i in range(len(toks))], 0, 0, 0, None).fType == expected, toks


def test_parsed_lines_are_walked_by_the_collector_only_once_a_cycle_could_pass_through_them():
    import gc

    def alive(toks):
        return [o for o in gc.get_objects() if type(o) is CStanza and o.fToks == toks]

    first, second, third = stanza.CreateStanzaParser().Parse("x = 1\ny = 2\nz = 3\n", line_positions=True)
    assert not any(gc.is_tracked(line) for line in (first, second, third))
    # Pairs of texts kept by the record alone change nothing, and neither does a copy.
    first.AppendTypeEquiv(b"x", b":n")
    first.AppendArgTypeEquiv(b"a", b":n")
    assert not gc.is_tracked(first) and not gc.is_tracked(first.Copy())
    # A list handed out may be changed to hold anything: a cycle through it is collected.
    equivs = first.fTypeEquivs
    assert gc.is_tracked(first) and gc.is_tracked(equivs) and equivs == [(b"x", b":n")]
    equivs.append(first)
    # So is a cycle through a pair holding the record itself.
    second.AppendTypeEquiv(second, b":n")
    assert gc.is_tracked(second)
    del first, second, equivs
    gc.collect()
    assert not alive(("x", "=", "1")) and not alive(("y", "=", "2"))
    assert third.fTypeEquivs is None and not gc.is_tracked(third)


def test_clearing_the_derived_info_leaves_the_record_walked_only_while_a_field_may_lead_back_to_it():
    import gc

    def hand_out(line):
        line.AppendTypeEquiv(b"x", b":n")
        assert line.fTypeEquivs == [(b"x", b":n")]  # handed out: walked from now on

    # Before the clear: nothing (a fresh line), a list handed out, a pair
    # holding the line itself. Each is left out of the collector after it.
    for step in (None, hand_out, lambda line: line.AppendArgTypeEquiv(line, b":n")):
        (line,) = stanza.CreateStanzaParser().Parse("x = 1\n", line_positions=True)
        if step is not None:
            step(line)
            assert gc.is_tracked(line)
        line.ClearDerivedInfo()
        assert (line.fTypeEquivs, line.fArgTypeEquivs) == (None, None)
        assert not gc.is_tracked(line), step
    # A position the collector walks keeps the record walked through every clear.
    line = CStanza(0, 1, 1, ("x",), [[0, 0]], 0, 0, 0, "x\n")
    for _ in range(2):
        line.ClearDerivedInfo()
        assert gc.is_tracked(line)
