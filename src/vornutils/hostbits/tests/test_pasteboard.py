"""The general pasteboard, each case in a fresh process."""
import pytest

TEXT = "public.utf8-plain-text"
SETUP = "from vornutils.hostbits import *\n"


@pytest.mark.parametrize("code, expected", [
    # An empty pasteboard: no text, no types, the dict left alone.
    ("d = {TEXT: 1, 'x': 2}\n(ReadGeneralPasteboard(d), GetGeneralPasteboardTypes(), d)",
     (None, [], {TEXT: 1, "x": 2})),
    ("(WriteGeneralPasteboard('hello', {}), ReadGeneralPasteboard(None), GetGeneralPasteboardTypes())",
     (True, "hello", [TEXT])),
    # Only bytes payloads are declared and written.
    ("WriteGeneralPasteboard(b'text', {'a': 'str', 'b': b'\\x00\\xff'})\n"
     "d = {'a': 1, 'b': 2, 'c': 3}\n"
     "(ReadGeneralPasteboard(d), d, GetGeneralPasteboardTypes())",
     ("text", {"a": 1, "b": b"\x00\xff", "c": 3}, [TEXT, "b"])),
    # Payloads keep their declaration order; keys may be bytes.
    ("WriteGeneralPasteboard('t', {'z': b'1', b'y': b'2', 'x': b'3'})\nGetGeneralPasteboardTypes()",
     [TEXT, "z", "y", "x"]),
    ("WriteGeneralPasteboard('t', {'k': b'v'})\nd = {b'k': None}\nReadGeneralPasteboard(d), d",
     ("t", {b"k": b"v"})),
    # A new declaration empties the pasteboard.
    ("WriteGeneralPasteboard('one', {'x': b'1'})\nWriteGeneralPasteboard('two', [('x', b'2')])\n"
     "d = {'x': 'kept'}\n(ReadGeneralPasteboard(d), d, GetGeneralPasteboardTypes())",
     ("two", {"x": "kept"}, [TEXT])),
    # Text with a NUL character is stored and read whole.
    ("WriteGeneralPasteboard('a\\x00b', {})\nReadGeneralPasteboard({})", "a\x00b"),
    ("WriteGeneralPasteboard('caf\\xe9 \\u2603', {})\nReadGeneralPasteboard({})", "caf\xe9 \u2603"),
])
def test_cases(in_child, code, expected):
    assert in_child(SETUP + "TEXT = %r\n" % TEXT + code) == expected


@pytest.mark.parametrize("call, error", [
    ("WriteGeneralPasteboard(3, {})", "TypeError"),
    ("WriteGeneralPasteboard(b'\\xff', {})", "UnicodeDecodeError"),
    ("WriteGeneralPasteboard('\\ud800', {})", "UnicodeEncodeError"),
    ("WriteGeneralPasteboard('new', {'k': b'1', 5: b'2'})", "TypeError"),
    ("WriteGeneralPasteboard('new', {b'\\xff': b'2'})", "UnicodeDecodeError"),
    ("ReadGeneralPasteboard({3: None})", "TypeError"),
    ("WriteGeneralPasteboard(text='new', typed_data={})", "TypeError"),
    ("ReadGeneralPasteboard(typed_data={})", "TypeError"),
])
def test_bad_text_or_key_leaves_the_pasteboard_as_it_was(in_child, call, error):
    code = (SETUP + "WriteGeneralPasteboard('old', {'k': b'0'})\n"
            "try:\n    " + call + "\nexcept Exception as exc:\n    raised = type(exc).__name__\n"
            "d = {'k': None}\n(raised, ReadGeneralPasteboard(d), d)")
    assert in_child(code) == (error, "old", {"k": b"0"})


def test_read_stops_at_a_bad_key_keeping_what_it_updated(in_child):
    code = (SETUP + "WriteGeneralPasteboard('t', {'a': b'1', 'c': b'3'})\n"
            "d = {'a': 0, 4: 0, 'c': 0}\n"
            "try:\n    ReadGeneralPasteboard(d)\nexcept TypeError:\n    pass\n"
            "d")
    assert in_child(code) == {"a": b"1", 4: 0, "c": 0}
