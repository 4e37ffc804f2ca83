"""Bad rows never reach the file, and stored rows that cannot be read back
are logged and left out, never handed to the cache."""
import logging
import sqlite3

import pytest

from analysisdb import kStoredUrlSchemes
from dbfixtures import CScopesSeenCodec, EncodeInt, Loc, ReadBack, Row
from vornbase import location

A = Loc("/p/a.py")
B = Loc("/p/b.py")
REMOTE = location.CreateFromUrl("sftp://host/p/c.py")
GOOD = [Row(A, "x", seen={(B, "y"): 3.0}), Row(A, "y")]


class NotALocation:
    fUrl = None


def Saved(db):
    return db.ReadScopeDataRecords(A, [":p"], ["*"], 5.0), db.GetScansDone({A: 5.0})


BAD_ROWS = {
    "list": [list(Row(A, "z"))],
    "nine items": [Row(A, "z")[:9]],
    "another file's": [Row(B, "z")],
    "bytes scope": [Row(A, b"z")],
    "None scan name": [Row(A, "z", scan=None)],
    "remote scanned file": [Row(A, "z", scanned_loc=REMOTE)],
    "not a location": [Row(A, "z", scanned_loc=NotALocation())],
    "seen as a list": [Row(A, "z", seen=[(B, "y")])],
    "str classes": [Row(A, "z", classes=":cC")],
    "str blob": [Row(A, "z", blob="blob")],
    # Refused inside the transaction, after the time change deleted the old
    # rows: the rollback brings them back.
    "remote file seen": [Row(A, "w"), Row(A, "z", seen={(REMOTE, "q"): 1.0})],
}


@pytest.mark.parametrize("bad", BAD_ROWS.values(), ids=BAD_ROWS.keys())
def test_bad_rows_raise_and_leave_the_file_as_it_was(db, bad):
    assert db.SaveDataForFile(A, GOOD, "old", 5.0)
    before = Saved(db)
    with pytest.raises((TypeError, ValueError)):
        db.SaveDataForFile(A, bad, "new", 6.0)
    assert Saved(db) == before
    assert db.GetScansDone({A: 6.0}) == {}


BAD_CALLS = {
    "remote file saved": lambda db: db.SaveDataForFile(REMOTE, [], "", 1.0),
    "NaN time": lambda db: db.SaveDataForFile(A, [], "", float("nan")),
    "None scans done": lambda db: db.SaveDataForFile(A, [], None, 1.0),
    "bytes scope name": lambda db: db.ReadScopeDataRecords(A, [":p"], [b"x"], 5.0),
    "not a location": lambda db: db.ReadScopeNames(NotALocation(), ":p", 5.0),
}


@pytest.mark.parametrize("call", BAD_CALLS.values(), ids=BAD_CALLS.keys())
def test_bad_arguments_raise(db, call):
    with pytest.raises((TypeError, ValueError)):
        call(db)


def test_locations_of_other_schemes_have_nothing_stored(db):
    assert kStoredUrlSchemes == {"file"}
    assert db.ReadScopeNames(REMOTE, ":p", 1.0) == []
    assert db.ReadScopeDataRecords(REMOTE, [":p"], ["*"], 1.0) == []
    assert db.GetScansDone({REMOTE: 1.0}) == {}
    assert db.GetAllImports([REMOTE], ":p") == []
    assert db.ClearInfoForFiles([REMOTE]) is True


def SeenOf(file_id):
    return CScopesSeenCodec().SerializeScopesSeenDict({(A, "*"): 1.0}, lambda loc: file_id)


# Each turns the stored row of scope "x" into one that must not be read back.
DAMAGE = {
    "remote scanned file": ("UPDATE files SET url = 'sftp://host/p/b.py' WHERE url = 'file:/p/b.py'", ()),
    "odd url": ("UPDATE files SET url = 'file' WHERE url = 'file:/p/b.py'", ()),
    "missing scanned file": ("UPDATE records SET scanned_file_id = 999 WHERE for_scope = 'x'", ()),
    "blob scope": ("UPDATE records SET for_scope = CAST('x' AS BLOB) WHERE for_scope = 'x'", ()),
    "text blob": ("UPDATE records SET record_blob = 'text' WHERE for_scope = 'x'", ()),
    "text classes": ("UPDATE records SET class_equivs = 'text' WHERE for_scope = 'x'", ()),
    "unknown seen file": ("UPDATE records SET scopes_seen = ? WHERE for_scope = 'x'", (SeenOf(999),)),
    "huge seen file id": ("UPDATE records SET scopes_seen = ? WHERE for_scope = 'x'", (SeenOf(2 ** 64 - 1),)),
    "short seen blob": ("UPDATE records SET scopes_seen = ? WHERE for_scope = 'x'", (EncodeInt(1),)),
}


@pytest.mark.parametrize("damage", DAMAGE.values(), ids=DAMAGE.keys())
def test_unreadable_stored_rows_are_logged_and_skipped(db, caplog, damage):
    rows = [Row(A, "x", scan=":p", scanned_loc=B, scanned_scope="x"), Row(A, "y", seen={(A, "y"): 2.0})]
    assert db.SaveDataForFile(A, rows, ":p", 5.0)
    raw = sqlite3.connect(db.fPath)
    with raw:
        raw.execute(*damage)
    raw.close()
    with caplog.at_level(logging.WARNING, logger="vorn.analysisdb"):
        got = db.ReadScopeDataRecords(A, [":p"], ["*"], 5.0)
    assert got == [ReadBack(rows[1])]
    assert [r.getMessage() for r in caplog.records if "file:/p/a.py" in r.getMessage()], caplog.text


def test_one_read_skips_each_bad_row_alone_among_good_ones_of_the_same_files(db, caplog):
    # The reader remembers scanned files and seen files across the rows of
    # one read: a bad one spoils only the rows that name it, before and after.
    C = Loc("/p/c.py")
    rows = [Row(A, "a", seen={(A, "a"): 1.0}), Row(A, "b", scanned_loc=C, seen={(C, "*"): 2.0}),
            Row(A, "c", seen={(C, "*"): 3.0}), Row(A, "d", scanned_loc=B), Row(A, "e", scanned_loc=C),
            Row(A, "f", seen={(A, "f"): 4.0}), Row(A, "g", scanned_loc=B, seen={(B, "*"): 5.0})]
    assert db.SaveDataForFile(A, rows, ":p", 5.0)
    raw = sqlite3.connect(db.fPath)
    with raw:
        raw.execute("UPDATE files SET url = 'sftp://host/p/c.py' WHERE url = 'file:/p/c.py'")
    raw.close()
    with caplog.at_level(logging.WARNING, logger="vorn.analysisdb"):
        got = db.ReadScopeDataRecords(A, [":p"], ["*"], 5.0)
    assert sorted(got, key=lambda r: r[1]) == [ReadBack(rows[i]) for i in (0, 3, 5, 6)]
    assert len([r for r in caplog.records if "skipped" in r.getMessage()]) == 3
