"""Line types: the constants, the classification of token sequences and the predicates."""
import pytest

from zorezive import stanza
from zorezive.stanza import CStanza

BS = "\\"

LINE_TYPES = [
    ("kUnknown", "unknown"), ("kClassDef", "class definition"), ("kFunctionDef", "function definition"),
    ("kStringExpression", "string expression"), ("kAssignment", "assignment"),
    ("kIfBeginning", "if statement start"), ("kElseBeginning", "else statement start"),
    ("kWhileBeginning", "while statement start"), ("kForBeginning", "for statement start"),
    ("kPass", "pass"), ("kRaise", "raise"), ("kTry", "try block start"), ("kExcept", "except block start"),
    ("kFinally", "finally block start"), ("kAssert", "assert"), ("kReturn", "return"), ("kImport", "import"),
    ("kFromImport", "from import"), ("kPrint", "print"), ("kDelete", "delete"),
    ("kElifBeginning", "elif block start"), ("kComment", "comment"), ("kBlankLine", "blank line"),
    ("kBreak", "break"), ("kContinue", "continue"), ("kWith", "with block start"),
]


def line(toks):
    return CStanza(0, 1, 1, toks, [(1, i) for i in range(len(toks))], False, False, False, None)


def test_constants_have_their_texts():
    assert [(name, getattr(stanza, name)) for name, _ in LINE_TYPES] == LINE_TYPES
    assert stanza.kErrorTokenPrefix == "<errortoken> "


@pytest.mark.parametrize("toks, expected, name", [
    ([], "kBlankLine", None),
    ([BS, BS], "kBlankLine", None),
    (["async"], "kBlankLine", None),
    (["async", "def", "f", "(", ")", ":"], "kFunctionDef", "f"),
    (["class", BS, "C", ":"], "kClassDef", "C"),
    (["class", "C", "(", "B", ")", ":"], "kClassDef", "C"),
    (["def", "(", ")"], "kUnknown", None),
    (["def"], "kUnknown", None),
    (["def", "async", "("], "kUnknown", None),
    (["async", "with", "x", ":"], "kWith", None),
    (["async", "for", "x", "in", "y", ":"], "kForBeginning", None),
    (["else", ":"], "kElseBeginning", None),
    (["elif", "x", ":"], "kElifBeginning", None),
    (["print", "(", "'s'", ")"], "kPrint", None),
    (["from", "a", "import", "b"], "kFromImport", None),
    (["import", "os"], "kImport", None),
    (["x", "=", "1"], "kAssignment", None),
    (["x", "[", "i", "]", "=", "y"], "kAssignment", None),
    (["f", "(", "a", "=", "1", ")"], "kUnknown", None),
    (["x", "==", "1"], "kUnknown", None),
    (["x", "+=", "1"], "kUnknown", None),
    (["x", ":", "int", "=", "1"], "kAssignment", None),
    ([")", "x", "=", "1"], "kUnknown", None),
    (["'doc'"], "kStringExpression", None),
    (["'a'", BS, '"b"'], "kStringExpression", None),
    (["'a'", "+", "'b'"], "kUnknown", None),
    (["(", "'a'", ")"], "kUnknown", None),
    (["'a'", "# note"], "kUnknown", None),
    (["# note"], "kComment", None),
    ([BS, "# note"], "kComment", None),
    (["global", "x"], "kUnknown", None),
    (["Class", "x"], "kUnknown", None),
])
def test_classification(toks, expected, name):
    record = line(toks)
    assert (record.fType, record.fLocalScopeName) == (getattr(stanza, expected), name)
    assert record._FindStanzaType(toks) == (getattr(stanza, expected), name)


@pytest.mark.parametrize("keyword, expected", [
    ("if", "kIfBeginning"), ("while", "kWhileBeginning"), ("for", "kForBeginning"), ("pass", "kPass"),
    ("raise", "kRaise"), ("break", "kBreak"), ("try", "kTry"), ("except", "kExcept"),
    ("finally", "kFinally"), ("return", "kReturn"), ("assert", "kAssert"), ("del", "kDelete"),
    ("continue", "kContinue"),
])
def test_keyword_decides_whatever_follows(keyword, expected):
    assert line([keyword, "x", "=", "1"]).fType == getattr(stanza, expected)


def test_classification_leaves_the_record_alone():
    record = line(["x", "=", "1"])
    assert record._FindStanzaType(("class", "D", ":")) == (stanza.kClassDef, "D")
    assert (record.fType, record.fLocalScopeName) == (stanza.kAssignment, None)


def test_classification_needs_a_sequence():
    with pytest.raises(TypeError):
        line([])._FindStanzaType(5)


@pytest.mark.parametrize("toks, whitespace, scope_start", [
    (["# c"], True, False),
    ([], True, False),
    (["class", "C", ":"], False, True),
    (["def", "f", "(", ")", ":"], False, True),
    (["def", "(", ")"], False, False),
    (["x", "=", "1"], False, False),
])
def test_predicates(toks, whitespace, scope_start):
    record = line(toks)
    assert stanza.IsWhitespaceLogical(record) is whitespace
    assert stanza.IsScopeStartLogical(record) is scope_start


def test_predicates_take_any_object_with_a_type_compared_by_text():
    class Logical:
        fType = "".join(["com", "ment"])  # equal text, not the same object
    assert stanza.IsWhitespaceLogical(Logical()) is True
    with pytest.raises(AttributeError):
        stanza.IsScopeStartLogical(object())


@pytest.mark.parametrize("text", [
    "'s'", "'s\x00'", "\x00'x'", "", "x", "x\x00y", "\u00e9t\u00e9", "'\u00e9'", "b'x'", "rb'''x'''",
    "<errortoken> 's'", "'open", "1", "f'x'", "# c", "\\",
])
def test_token_types_read_from_the_texts_agree_with_get_token_type(text):
    # An ASCII text is typed where it lies; every text answers as the entry does.
    kind = stanza._quickpath.GetTokenType(text)
    assert (line([text]).fType == stanza.kStringExpression) == (kind == 3)
    assert (line(["class", text, ":"]).fLocalScopeName == text) == (kind == 1)


class Text(str):
    pass


@pytest.mark.parametrize("text", [Text("X"), Text("\u00e9"), Text("")], ids=["ascii", "non-ascii", "empty"])
@pytest.mark.parametrize("toks", [lambda t: [t], lambda t: ["class", t, ":"]], ids=["expression", "class"])
def test_a_str_subclass_is_refused_as_the_entry_refuses_it(text, toks):
    with pytest.raises(TypeError):
        stanza._quickpath.GetTokenType(text)
    with pytest.raises(TypeError):
        CStanza.__new__(CStanza)._FindStanzaType(toks(text))
