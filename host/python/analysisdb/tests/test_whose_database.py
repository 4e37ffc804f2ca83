"""Only a database this system made is written, tightened or moved aside:
another program's SQLite file (its own tables, or another program's mark)
is left byte for byte as it was, nothing made beside it, and the records
are kept in memory with one warning. A database of this system's made
before the mark (exactly its tables, no mark) is still its own."""
import hashlib
import logging
import os
import sqlite3
import stat

import pytest

from analysisdb import store
from dbfixtures import Loc, OpenDb, Row

A = Loc("/p/a.py")


def Made(path, *statements):
    conn = sqlite3.connect(path)
    for statement in statements:
        conn.execute(statement)
    conn.commit()
    conn.close()
    os.chmod(path, 0o644)


def Snapshot(path):
    """What must not change: the bytes, the mode and every name beside it."""
    with open(path, "rb") as f:
        data = hashlib.sha256(f.read()).hexdigest()
    return data, stat.S_IMODE(os.stat(path).st_mode), sorted(os.listdir(os.path.dirname(path)))


FOREIGN = {
    "a notes table": (["CREATE TABLE notes (body TEXT)", "INSERT INTO notes VALUES ('keep me')"],
                      "it holds table notes"),
    "a files table of its own": (["CREATE TABLE files (name TEXT, size INTEGER)"], "it holds table files"),
    "this system's tables and one more": (
        list(store._kTables) + ["CREATE TABLE extra (x)"], "table extra, table files, table records"),
    "this system's tables and a view": (
        list(store._kTables) + ["CREATE VIEW v AS SELECT 1"], "view v"),
    "another program's mark": (["PRAGMA application_id = 7", "CREATE TABLE files (url TEXT)"],
                               "another program (application id 0x7)"),
    "another program's mark, no tables": (["PRAGMA application_id = 7", "CREATE TABLE t (x)", "DROP TABLE t"],
                                          "application id 0x7"),
    "records with a column of its own": (
        [store._kTables[0], "CREATE TABLE records (file_id INTEGER, body TEXT)"], "table records"),
}


@pytest.mark.parametrize("statements, said", FOREIGN.values(), ids=FOREIGN.keys())
def test_another_program_s_database_is_left_as_it_is(db_path, caplog, statements, said):
    Made(db_path, *statements)
    before = Snapshot(db_path)
    assert said in store.WhyNotOurs(db_path)
    with caplog.at_level(logging.WARNING, logger="vorn.analysisdb"):
        db = OpenDb(db_path)
        try:
            assert db.fOpenedAs == store.kInMemory
            # Records still go somewhere for the session: memory.
            assert db.SaveDataForFile(A, [Row(A, "a")], ":p", 1.0)
            assert db.ReadScopeNames(A, ":p", 1.0) == ["a"]
            assert db.CheckForExternalChanges() == set()
        finally:
            db.destroy()
    warned = [r.getMessage() for r in caplog.records]
    assert len(warned) == 1 and said in warned[0] and db_path in warned[0] and "left it as it is" in warned[0]
    assert Snapshot(db_path) == before


def Unmarked(path, with_counter):
    """A database of this system's as one made before the mark was: its
    tables (the change counter only when asked for), a record, no mark."""
    tables = list(store._kTables)
    if not with_counter:
        tables[0] = tables[0].replace(",\n        changes    INTEGER NOT NULL DEFAULT 0", "")
        assert "changes" not in tables[0]
    Made(path, *tables,
         "INSERT INTO files (file_id, url, mtime, scans_done) VALUES (1, 'file:/p/a.py', 1.0, ':p')",
         "INSERT INTO records VALUES (1, 'a', ':p', 1, 'a', x'', x'', x'', x'62')")


# How each of this system's files is made, and whether it holds a's record.
OWN = {
    "nothing there": (lambda path: None, False),
    "an empty file": (lambda path: open(path, "wb").close(), False),
    "an empty database": (lambda path: Made(path, "PRAGMA user_version = 3"), False),
    "made before the mark": (lambda path: Unmarked(path, True), True),
    "made before the mark and the counter": (lambda path: Unmarked(path, False), True),
}


@pytest.mark.parametrize("make, holds_record", OWN.values(), ids=OWN.keys())
def test_this_system_s_databases_are_taken_and_marked(db_path, caplog, make, holds_record):
    make(db_path)
    assert store.WhyNotOurs(db_path) is None
    with caplog.at_level(logging.WARNING, logger="vorn.analysisdb"):
        db = OpenDb(db_path)
        try:
            assert db.fOpenedAs == store.kWritable
            assert db.ReadScopeNames(A, ":p", 1.0) == (["a"] if holds_record else [])
            assert db.SaveDataForFile(A, [Row(A, "b")], ":p", 2.0)
        finally:
            db.destroy()
    assert caplog.records == []
    conn = sqlite3.connect(db_path)
    try:
        assert conn.execute("PRAGMA application_id").fetchone() == (store.kApplicationId,)
    finally:
        conn.close()
    assert stat.S_IMODE(os.stat(db_path).st_mode) == 0o600
    # Marked now: what the mark alone decides.
    assert store.WhyNotOurs(db_path) is None


def HeldInWal(path, *statements):
    """A WAL database whose writes are all still in its log: its program
    holds it open (no checkpoint on close), as while it runs or after a
    crash. Returns the holding connection."""
    conn = sqlite3.connect(path, isolation_level=None)
    conn.execute("PRAGMA journal_mode=WAL")
    conn.execute("PRAGMA wal_autocheckpoint=0")
    for statement in statements:
        conn.execute(statement)
    os.chmod(path, 0o644)
    return conn


def SnapshotWithLog(path):
    """Snapshot, and the bytes and mode of the log and shared-memory files."""
    def digest(name):
        with open(name, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest(), stat.S_IMODE(os.stat(name).st_mode)
    return Snapshot(path), digest(path + "-wal"), digest(path + "-shm")


@pytest.mark.parametrize("statements, said", [
    (["CREATE TABLE notes (body TEXT)", "INSERT INTO notes VALUES ('keep me')"], "it holds table notes"),
    (["PRAGMA application_id = 7", "CREATE TABLE t (x)"], "application id 0x7"),
], ids=["notes-table", "mark"])
def test_another_program_s_database_with_its_writes_in_its_log_is_left_as_it_is(db_path, statements, said):
    holder = HeldInWal(db_path, *statements)
    try:
        # The file itself still reads as an empty database.
        with open(db_path, "rb") as f:
            assert f.read(100)[68:72] == b"\0\0\0\0"
        assert os.path.getsize(db_path + "-wal") > 0
        before = SnapshotWithLog(db_path)
        assert said in store.WhyNotOurs(db_path)
        db = OpenDb(db_path)
        try:
            assert db.fOpenedAs == store.kInMemory
        finally:
            db.destroy()
        assert SnapshotWithLog(db_path) == before
        assert holder.execute("SELECT count(*) FROM sqlite_master").fetchone()[0] >= 1
    finally:
        holder.close()


def test_this_system_s_database_with_its_mark_in_its_log_is_its_own(db_path):
    holder = HeldInWal(db_path, *store._kTables, "PRAGMA application_id = %d" % store.kApplicationId)
    try:
        assert store.WhyNotOurs(db_path) is None
    finally:
        holder.close()
