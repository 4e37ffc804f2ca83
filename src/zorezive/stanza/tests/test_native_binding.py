"""zorezive.stanza as another module binds it: constants by address, layout and table."""
from vorntest import stanzaprobe

from zorezive import stanza
from zorezive.stanza import CStanza
from test_line_types import LINE_TYPES


def test_constants_bound_by_address():
    assert stanzaprobe.line_types() == [getattr(stanza, name) for name, _ in LINE_TYPES]


def test_layout_and_operation_table():
    line = CStanza(0, 3, 1, ["<errortoken> x", "=", "1"], [], 0, 0, 0, None)
    assert stanzaprobe.fields(line) == (stanza.kAssignment, 3, 3, 1, 0)
    copy, token_type, classified = stanzaprobe.through_table(line)
    assert stanzaprobe.fields(line) == (stanza.kAssignment, 3, 7, 2, 5)
    assert stanzaprobe.fields(copy) == (stanza.kAssignment, 3, 7, 2, 5)
    assert token_type == 1
    assert classified == (stanza.kFunctionDef, "f")


def test_the_line_maker_is_found_for_the_record_class_alone():
    class Line(CStanza):
        pass

    class Copied(CStanza):
        pass

    Copied.__vorn_linemaker__ = CStanza.__dict__["__vorn_linemaker__"]
    assert [stanzaprobe.has_line_maker(cls) for cls in (CStanza, Line, Copied, int)] == [True, False, False, False]
