"""zorezive.stanza as another module binds it: constants by address, layout and table."""
import gc
import sys

import pytest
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


class Text(bytes):
    pass


MANY = [("n%d" % i, b":n") for i in range(11)]


@pytest.mark.parametrize("pairs", [
    [("x", b":n"), (b"y", b":g5"), ("", b""), (b"", b":a0")],
    MANY,
    [("a", b":n")] + [("\u00e9t\u00e9", b":n")] + MANY[:6],        # a name not ASCII comes between
    MANY[:5] + [(b"z", Text(b":n")), ("w", b":g")],                # an info of a bytes subclass
    MANY[:2] + [(Text(b"q"), b":n")] + MANY[2:4],
    [("t", b":n"), ("u", (1, [2]))] + MANY[:3],                    # a pair that may hold a cycle
])
@pytest.mark.parametrize("is_arg", [False, True])
def test_pairs_the_analysis_keeps_natively_read_back_as_appended(pairs, is_arg):
    field = "fArgTypeEquivs" if is_arg else "fTypeEquivs"
    append = "AppendArgTypeEquiv" if is_arg else "AppendTypeEquiv"

    def utf8(text):
        return text.encode() if isinstance(text, str) else text

    native = CStanza(0, 1, 1, ["x"], [], 0, 0, 0, None)
    plain = CStanza(0, 1, 1, ["x"], [], 0, 0, 0, None)
    for name, info in pairs:
        if type(info) is bytes and (type(name) is bytes or (type(name) is str and name.isascii())):
            stanzaprobe.append_plain(native, is_arg, name, info)
        else:
            getattr(native, append)(utf8(name), info)
        getattr(plain, append)(utf8(name), info)
    assert gc.is_tracked(native) == gc.is_tracked(plain)
    # What the line keeps natively is out of scripts' reach.
    assert not any(type(o).__name__ == "PairBuffer" for o in gc.get_referents(native))

    got, want = getattr(native, field), getattr(plain, field)
    assert got == want
    assert [[type(x) for x in pair] for pair in got] == [[type(x) for x in pair] for pair in want]
    assert [gc.is_tracked(pair) for pair in got] == [gc.is_tracked(pair) for pair in want]
    assert sys.getsizeof(got) == sys.getsizeof(want)
    assert gc.is_tracked(got) and gc.is_tracked(native) == gc.is_tracked(plain)
    assert getattr(native, field) is got


def test_a_copy_of_natively_kept_pairs_shares_them_in_its_own_list():
    line = CStanza(0, 1, 1, ["x"], [], 0, 0, 0, None)
    for name, info in MANY:
        stanzaprobe.append_plain(line, False, name, info)
    stanzaprobe.append_plain(line, True, b"a", b":n")
    copy = line.Copy()
    assert copy.fTypeEquivs == line.fTypeEquivs == [(name.encode(), info) for name, info in MANY]
    assert copy.fTypeEquivs is not line.fTypeEquivs
    assert all(a is b for a, b in zip(copy.fTypeEquivs, line.fTypeEquivs))
    assert copy.fArgTypeEquivs == [(b"a", b":n")]
    line.ClearDerivedInfo()
    assert (line.fTypeEquivs, line.fArgTypeEquivs) == (None, None)


def test_a_native_reader_follows_the_list_its_pairs_became():
    line = CStanza(0, 1, 1, ["x"], [], 0, 0, 0, None)
    stanzaprobe.append_plain(line, False, "x", b":n")
    stanzaprobe.append_plain(line, False, b"y", b":g")

    def read_and_append():
        line.fTypeEquivs.append((b"s", b":n"))
        line.AppendTypeEquiv(b"z", b":n")
        stanzaprobe.append_plain(line, False, "w", b":n")

    before, after = stanzaprobe.read_around(line, False, read_and_append)
    assert before == [("x", b":n"), (b"y", b":g")]
    assert after == [(b"x", b":n"), (b"y", b":g"), (b"s", b":n"), (b"z", b":n"), (b"w", b":n")]
    assert after == line.fTypeEquivs

    # Pairs that outgrow the buffer's first room while a reader holds it.
    grown = CStanza(0, 1, 1, ["x"], [], 0, 0, 0, None)
    for name, info in MANY[:3]:
        stanzaprobe.append_plain(grown, False, name, info)
    before, after = stanzaprobe.read_around(
        grown, False, lambda: [stanzaprobe.append_plain(grown, False, name, info) for name, info in MANY[3:9]])
    assert before == MANY[:3] and after == MANY[:9]
    assert grown.fTypeEquivs == [(name.encode(), info) for name, info in MANY[:9]]

    # Pairs dropped while a reader holds them stay what it reads, as a dropped list would.
    cleared = CStanza(0, 1, 1, ["x"], [], 0, 0, 0, None)
    stanzaprobe.append_plain(cleared, False, "x", b":n")
    before, after = stanzaprobe.read_around(cleared, False, cleared.ClearDerivedInfo)
    assert before == after == [("x", b":n")]
    assert cleared.fTypeEquivs is None
