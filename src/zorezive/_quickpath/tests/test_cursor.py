import sys

import pytest

from zorezive._quickpath import CBytesTokenizer
from vorntest import quickpath_user as user

NAME, NUMBER, LPAR, RPAR, LSQB, RSQB = 1, 2, 7, 8, 9, 10


def walk(cursor):
    seen = []
    while not cursor.fDone:
        seen.append((cursor.fTokenID, cursor.fStartPos, cursor.fEndPos, cursor.fPriorNestingCount))
        cursor.Next()
    return seen


F_A_1 = [(NAME, 0, 1, 0), (LPAR, 1, 2, 0), (NAME, 2, 3, 1), (LSQB, 3, 4, 1), (NUMBER, 4, 5, 2),
         (RSQB, 5, 6, 2), (RPAR, 6, 7, 1)]


def test_walk_tracks_nesting():
    cursor = CBytesTokenizer(b"f(a[1])")
    assert walk(cursor) == F_A_1
    assert (cursor.fDone, cursor.fTokenID, cursor.fStartPos, cursor.fEndPos, cursor.fPriorNestingCount) == \
        (True, -1, -1, -1, 0)
    cursor.Next()  # further calls change nothing
    assert (cursor.fDone, cursor.fTokenID, cursor.fPriorNestingCount) == (True, -1, 0)


@pytest.mark.parametrize("text, depths", [
    (b") x", [0, -1]),
    (b"{[(", [0, 1, 2]),
    (b"'(' x", [0, 0]),
])
def test_nesting_counts(text, depths):
    assert [t[3] for t in walk(CBytesTokenizer(text))] == depths


def test_none_and_empty():
    cursor = CBytesTokenizer(None)
    assert (cursor.fBytes, cursor.fDone, cursor.fTokenID, cursor.fStartPos, cursor.fEndPos) == (None, True, -1, 0, 0)
    cursor.Next()
    assert (cursor.fDone, cursor.fStartPos, cursor.fEndPos) == (True, -1, -1)
    assert CBytesTokenizer(b"  \t").fDone is True


def test_init_with_restarts_on_new_text():
    data = b"f(a[1])"
    cursor = CBytesTokenizer(b"((")
    cursor.Next()
    cursor.InitWith(data)
    assert cursor.fBytes is data and cursor.fPriorNestingCount == 0
    assert walk(cursor) == F_A_1
    cursor.InitWith(None)
    assert cursor.fDone and cursor.fTokenID == -1 and cursor.fBytes is None


def test_unfinished_string_is_not_carried_into_the_next_text():
    cursor = CBytesTokenizer(b"'''abc")
    assert (cursor.fTokenID, cursor.fEndPos, cursor._fTokState["complete"]) == (3, 6, 0)
    cursor.InitWith(b"x'''")
    assert cursor.fTokenID == NAME


def test_debug_views():
    cursor = CBytesTokenizer(b"ab cd")
    assert cursor._fTokState == {"id": NAME, "start_pos": 0, "end_pos": 2, "complete": 1, "quote_char": 0,
                                 "is_triple": 0}
    assert cursor._fSrcBuffer == {"start_pos": 0, "start": b"ab cd", "end": b"", "next": b" cd", "done": 0}


class BytesSub(bytes):
    pass


@pytest.mark.parametrize("call, message", [
    (lambda: CBytesTokenizer("x"), "Expected bytes, got str"),
    (lambda: CBytesTokenizer(BytesSub(b"x")), "Expected bytes, got BytesSub"),
    (lambda: CBytesTokenizer(b"x").InitWith("x"), "Argument 'b' has incorrect type (expected bytes, got str)"),
])
def test_refuses_non_bytes(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize("args", [(), (b"a", b"b")])
def test_constructor_takes_one_argument(args):
    with pytest.raises(TypeError):
        CBytesTokenizer(*args)


def test_fields_are_read_only():
    with pytest.raises(AttributeError):
        CBytesTokenizer(b"x").fTokenID = 3


class CountingCursor(CBytesTokenizer):
    def __init__(self, b):
        self.calls = 0
        super().__init__(b)

    def Next(self):
        self.calls += 1
        super().Next()


def test_script_override_of_next_is_honoured_by_init_with():
    cursor = CountingCursor(b"a b")
    assert cursor.calls == 1 and cursor.fTokenID == NAME
    cursor.InitWith(b"c")
    assert cursor.calls == 2


def test_operation_table_drives_the_cursor_natively():
    assert user.walk(CBytesTokenizer(None), b"f(a[1])") == F_A_1
    cursor = CountingCursor(None)
    assert user.walk(cursor, b"a b") == [(NAME, 0, 1, 0), (NAME, 2, 3, 0)]
    assert cursor.calls == 3
    with pytest.raises(TypeError, match="Argument 'b' has incorrect type"):
        user.walk(CBytesTokenizer(None), "text")


def test_released_cursors_are_reused_cleanly():
    for _ in range(30):
        cursors = [CBytesTokenizer(b"(x") for _ in range(12)]
        cursors[0].Next()
        del cursors
    fresh = CBytesTokenizer(None)
    assert (fresh.fStartPos, fresh.fEndPos, fresh.fPriorNestingCount, fresh.fBytes) == (0, 0, 0, None)


def test_done_reads_as_true_or_false_and_holds_no_stray_references():
    cursor = CountingCursor(b"x")
    assert cursor.fDone is False
    cursor.Next()
    assert cursor.fDone is True
    before = sys.getrefcount(True), sys.getrefcount(False)
    for _ in range(200):
        cursors = [CBytesTokenizer(text) for text in (b"a b", b"", None) * 4]  # more than the free list keeps
        for c in cursors:
            c.Next()
            c.InitWith(b"y")
        del cursors, c
    after = sys.getrefcount(True), sys.getrefcount(False)
    assert abs(after[0] - before[0]) < 20 and abs(after[1] - before[1]) < 20
