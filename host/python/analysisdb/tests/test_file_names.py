"""File names that are not UTF-8 (Linux allows them; they reach the system
as surrogate escapes) are stored under their own bytes and read back as the
same locations, by every operation, next to a file with a plain name."""
import os
import sqlite3
import subprocess
import sys
import textwrap

import pytest

from dbfixtures import ChildEnv, Collapsed, Key, Loc, OpenDb, Row, ReadBack

BAD_NAME = os.fsdecode(b"/p/bad\xff\xfe.py")
BAD = Loc(BAD_NAME)
GOOD = Loc("/p/good.py")


@pytest.fixture
def stored(db):
    """The bad-named file first, each file's record seeing the other."""
    rows = {BAD: [Row(BAD, "", seen={(GOOD, ""): 2.0}), Row(BAD, "f", scanned_loc=GOOD, scanned_scope="g")],
            GOOD: [Row(GOOD, "", seen={(BAD, ""): 1.0}, classes=b":cC(object)")]}
    assert db.SaveDataForFile(BAD, rows[BAD], ":p", 1.0)
    assert db.SaveDataForFile(GOOD, rows[GOOD], ":p", 2.0)
    return rows


def test_every_read_finds_both_files(db, stored):
    assert db.GetScansDone({BAD: 1.0, GOOD: 2.0}) == {BAD: ":p", GOOD: ":p"}
    assert db.ReadScopeNames(BAD, ":p", 1.0) == ["", "f"]
    for loc, t in ((BAD, 1.0), (GOOD, 2.0)):
        got = sorted(db.ReadScopeDataRecords(loc, [":p"], ["*"], t), key=lambda row: row[1])
        assert got == [ReadBack(row) for row in stored[loc]]
    assert db.GetAllClasses([BAD, GOOD], ":p") == [(GOOD, b":cC(object)")]
    back = db.ReadScopeDataRecords(GOOD, [":p"], [""], 2.0)[0][5]
    assert back == Collapsed({(BAD, ""): 1.0}) and next(iter(back))[0] is BAD


def test_the_name_is_stored_as_its_bytes(db, db_path, stored):
    raw = sqlite3.connect(db_path)
    urls = {url for (url,) in raw.execute("SELECT url FROM files")}
    raw.close()
    assert urls == {b"file:/p/bad\xff\xfe.py", "file:/p/good.py"}


def test_removal_and_clearing_reach_the_bad_named_file(db, stored):
    assert db.RemoveDataRecords(BAD, [Key(BAD, "f", ":p", GOOD, "g")], 1.0)
    assert db.ReadScopeNames(BAD, ":p", 1.0) == [""]
    assert db.ClearInfoForFiles([BAD])
    assert db.GetScansDone({BAD: 1.0, GOOD: 2.0}) == {GOOD: ":p"}


def test_a_bad_named_file_gone_is_listed_and_forgotten(db, stored):
    assert db.SaveDataForFile(GOOD, [Row(GOOD, "m", scan=":d", scanned_loc=BAD, scanned_scope="")], ":p", 2.0)
    assert set(db.StoredLocations()) == {BAD, GOOD}
    assert db.ForgetFiles([BAD])
    assert set(db.StoredLocations()) == {GOOD}
    assert db.GetScansDone({BAD: 1.0, GOOD: 2.0}) == {GOOD: ":p"}
    assert db.ReadScopeNames(GOOD, ":p", 2.0) == [""]


def test_another_process_s_write_of_it_is_reported(db, db_path, stored):
    code = textwrap.dedent("""
        import os, sys
        from dbfixtures import Loc, OpenDb, Row
        bad = Loc(os.fsdecode(b"/p/bad\\xff\\xfe.py"))
        other = OpenDb(sys.argv[1])
        assert other.SaveDataForFile(bad, [Row(bad, "h")], ":p", 3.0)
        other.destroy()
    """)
    subprocess.run([sys.executable, "-c", code, db_path], env=ChildEnv(), check=True)
    assert db.CheckForExternalChanges() == {BAD}


@pytest.mark.parametrize("url", [
    "/p/lone\ud800.py",          # a surrogate no byte escapes to
    "/p/\udcc3\udca9.py",        # escapes whose bytes are valid UTF-8: they would read back as "é"
])
def test_text_that_is_no_file_name_is_refused_and_never_found(db, url):
    loc = Loc(url)
    with pytest.raises(ValueError, match="cannot store"):
        db.SaveDataForFile(loc, [Row(loc, "")], ":p", 1.0)
    assert db.GetScansDone({loc: 1.0}) == {} and db.ReadScopeNames(loc, ":p", 1.0) == []
    assert db.ClearInfoForFiles([loc])
    assert db.SaveDataForFile(GOOD, [Row(GOOD, "", scanned_loc=GOOD)], ":p", 2.0)


def test_a_changes_counter_that_is_not_a_number_does_not_stop_writes(db, db_path, stored):
    raw = sqlite3.connect(db_path)
    with raw:
        raw.execute("UPDATE files SET changes = 'x'")
    raw.close()
    assert db.SaveDataForFile(BAD, [Row(BAD, "z")], ":p", 4.0)
    assert db.SaveDataForFile(GOOD, [Row(GOOD, "z")], ":p", 4.0)
    assert db.ReadScopeNames(BAD, ":p", 4.0) == ["z"] == db.ReadScopeNames(GOOD, ":p", 4.0)


def test_another_connection_sees_the_bad_named_file(db_path, stored):
    again = OpenDb(db_path)
    try:
        assert again.GetScansDone({BAD: 1.0}) == {BAD: ":p"}
    finally:
        again.destroy()
