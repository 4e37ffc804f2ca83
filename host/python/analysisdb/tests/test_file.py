"""The database file and its WAL and shared-memory files are the user's
alone, and the journal is a write-ahead log."""
import os
import sqlite3
import stat

import pytest

from dbfixtures import Loc, OpenDb, Row

COMPANIONS = ("", "-wal", "-shm")


def Modes(db_path):
    return {suffix: stat.S_IMODE(os.stat(db_path + suffix).st_mode) for suffix in COMPANIONS}


@pytest.fixture
def umask():
    saved = os.umask(0o022)
    yield os.umask
    os.umask(saved)


@pytest.mark.parametrize("mask", [0o000, 0o022, 0o077])
def test_new_files_are_private_and_in_wal_mode(db_path, umask, mask):
    umask(mask)
    db = OpenDb(db_path)
    try:
        loc = Loc("/p/a.py")
        assert db.SaveDataForFile(loc, [Row(loc, "")], ":p", 2.0)
        assert Modes(db_path) == {suffix: 0o600 for suffix in COMPANIONS}
        raw = sqlite3.connect(db_path)
        assert raw.execute("PRAGMA journal_mode").fetchone() == ("wal",)
        raw.close()
    finally:
        db.destroy()


def test_existing_files_are_tightened(db_path):
    loc = Loc("/p/a.py")
    db = OpenDb(db_path)
    db.SaveDataForFile(loc, [Row(loc, "")], ":p", 2.0)
    # Another process keeps the database open, so its companions stay.
    other = sqlite3.connect(db_path)
    other.execute("SELECT count(*) FROM records").fetchone()
    db.destroy()
    for suffix, mode in zip(COMPANIONS, (0o644, 0o666, 0o604)):
        os.chmod(db_path + suffix, mode)
    db = OpenDb(db_path)
    try:
        assert Modes(db_path) == {suffix: 0o600 for suffix in COMPANIONS}
        assert db.ReadScopeNames(loc, ":p", 2.0) == [""]
    finally:
        db.destroy()
        other.close()
