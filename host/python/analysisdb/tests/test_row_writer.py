"""The native writer (nestrecord.CStoredRowWriter) stores exactly what the
database's own connection stores, answers and fails as it does, and leaves
the file as it was when a save fails."""
import os
import sqlite3

import pytest

from analysisdb import CAnalysisDb, store
from dbfixtures import Loc, OpenDb, Row
from vornbase import location
from zorezive import nestrecord

A, B, C = Loc("/p/a.py"), Loc("/p/b.py"), Loc("/p/c.py")
ODD = location.CreateFromUrl("file:" + os.fsdecode(b"/p/odd\xff.py"))


def Raw(db, sql, args=()):
    conn = sqlite3.connect(db.fPath)
    try:
        with conn:
            conn.execute(sql, args)
    finally:
        conn.close()


def Everything(db):
    """Every row of both tables, as SQLite holds them (types included)."""
    conn = sqlite3.connect(db.fPath)
    try:
        return [conn.execute("SELECT *, typeof(mtime), typeof(changes) FROM files ORDER BY file_id").fetchall(),
                conn.execute("SELECT * FROM records ORDER BY file_id, for_scope, scan_name, scanned_file_id, "
                             "scanned_scope").fetchall()]
    finally:
        conn.close()


def OnConnection(db):
    """The database with its saves on its own connection, as without a native writer."""
    db._fWriter.Close()
    db._fWriter = None
    return db


# Each a list of steps: a save (loc, rows, scans done, time), or an SQL
# statement run by another connection in between.
SCENARIOS = {
    "new files given ids as the rows need them": [
        (A, [Row(A, "x", seen={(C, "q"): 1.0, (B, "r"): 2.0}), Row(A, "y", scanned_loc=B),
             Row(A, "z", scanned_loc=C, seen={(A, ""): 3.0}, blob=None)], ":p", 5.0),
        (B, [Row(B, "", seen={(ODD, ""): 4.0}, classes=b":cC", imports=b":p os")], ":p,:d", 6.0)],
    "a save at the same time replaces rows of the same key, keeps the others": [
        (A, [Row(A, s, blob=b"old") for s in "abc"], ":p", 5.0),
        (A, [Row(A, s, blob=b"new", seen={(B, s): 1.0}) for s in "bcd"], ":p,:d", 5.0)],
    "a save under another time replaces every row": [
        (A, [Row(A, s) for s in "abc"], ":p", 5.0),
        (A, [Row(A, "d")], ":p", 6.0)],
    "scans done alone": [(A, [], ":p", 5.0), (A, [], "", 7.0)],
    "a file name that is not UTF-8": [
        (ODD, [Row(ODD, "", seen={(ODD, ""): 1.0, (A, ""): 2.0}), Row(ODD, "f", scanned_loc=A)], ":p", 1.0),
        (A, [Row(A, "", scanned_loc=ODD, seen={(ODD, "f"): 1.0})], ":p", 2.0)],
    "a counter that is not a number starts again": [
        (A, [Row(A, "x")], ":p", 5.0),
        "UPDATE files SET changes = 'many' WHERE url = 'file:/p/a.py'",
        (A, [Row(A, "y")], ":p", 5.0)],
    "a time stored as the integer it equals": [
        (A, [Row(A, "x")], ":p", 5.0),
        "UPDATE files SET mtime = 5 WHERE url = 'file:/p/a.py'",
        (A, [Row(A, "y")], ":p", 5.0)],
    "a time stored as text is another time": [
        (A, [Row(A, "x")], ":p", 5.0),
        "UPDATE files SET mtime = '5.0' WHERE url = 'file:/p/a.py'",
        (A, [Row(A, "y")], ":p", 5.0)],
    # Each save's log is larger than one gathered write, and the saves
    # together pass the log size at which the writer folds it into the file.
    "rows larger than the log's gathered writes": [
        (A, [Row(A, s, blob=bytes([n]) * 350000) for n, s in enumerate("abc")], ":p", float(t))
        for t in range(1, 6)],
    "text of every kind": [
        (A, [Row(A, name, scan=":p%", scanned_scope=name + "'") for name in
             ["", "\u00e9\u00fc", "a\0b", "x'; DROP TABLE records; --", "\U0001f600"]], "\u00e9", 5.0)],
}


@pytest.mark.parametrize("serializer", ["test codec", "native"])
@pytest.mark.parametrize("steps", SCENARIOS.values(), ids=SCENARIOS.keys())
def test_the_native_writer_stores_what_the_connection_stores(tmp_path, steps, serializer):
    if serializer == "test codec":
        native, plain = (OpenDb(str(tmp_path / name)) for name in ("native.db", "plain.db"))
    else:
        native, plain = (CAnalysisDb(str(tmp_path / name)) for name in ("native.db", "plain.db"))
    try:
        assert native._fWriter is not None
        OnConnection(plain)
        for db in (native, plain):
            for step in steps:
                if isinstance(step, str):
                    Raw(db, step)
                else:
                    assert db.SaveDataForFile(*step) is True
        assert Everything(native) == Everything(plain)
        assert native._fKnownChanges == plain._fKnownChanges
        assert native.CheckForExternalChanges() == plain.CheckForExternalChanges()
        last = steps[-1]
        assert native.ReadScopeDataRecords(last[0], [":p", ":p%"], ["*"], last[3]) == \
            plain.ReadScopeDataRecords(last[0], [":p", ":p%"], ["*"], last[3])
    finally:
        native.destroy()
        plain.destroy()


class IdKeeper:
    """A serializer that keeps the file id function it was given."""

    def __init__(self):
        self.given = []

    def SerializeScopesSeenDict(self, seen, get_file_id):
        self.given.append(get_file_id)
        return b"" if seen is None else bytes([get_file_id(loc) for loc, _scope in seen])

    def DeserializeScopesSeenDict(self, blob, get_location):
        return None


# Saves that fail inside the transaction, after the new time deleted the
# stored rows, as (rows, scans done, the file's counter, the error): each
# raises as the connection's save does and leaves the file as it was.
REMOTE = location.CreateFromUrl("sftp://h/q.py")
FAILURES = {
    "scope text that is no UTF-8": ([Row(A, "w"), Row(A, "\udcff")], ":p", 1, UnicodeEncodeError),
    "scans done that is no UTF-8": ([Row(A, "w")], "\udcff", 1, UnicodeEncodeError),
    "a counter past SQLite's integers": ([Row(A, "w")], ":p", 2 ** 63 - 1, OverflowError),
    "a remote file seen": ([Row(A, "w"), Row(A, "v", seen={(REMOTE, ""): 1.0})], ":p", 1, ValueError),
}


@pytest.mark.parametrize("road", ["native", "connection"])
@pytest.mark.parametrize("rows, scans_done, counter, error", FAILURES.values(), ids=FAILURES.keys())
def test_a_failing_save_raises_and_leaves_the_file_as_it_was(db, road, rows, scans_done, counter, error):
    assert db.SaveDataForFile(A, [Row(A, "x", seen={(B, ""): 1.0})], ":p", 5.0)
    Raw(db, "UPDATE files SET changes = ? WHERE url = 'file:/p/a.py'", (counter,))
    before = Everything(db)
    if road == "connection":
        OnConnection(db)
    with pytest.raises(error):
        db.SaveDataForFile(A, rows, scans_done, 6.0)
    assert Everything(db) == before
    Raw(db, "UPDATE files SET changes = 1 WHERE url = 'file:/p/a.py'")
    assert db.SaveDataForFile(A, [Row(A, "y")], ":p", 7.0)  # nothing was left open


def test_the_writer_refuses_use_outside_its_own_save(tmp_path):
    keeper = IdKeeper()
    db = OpenDb(str(tmp_path / "a.db"))
    db._fSerializer = keeper
    try:
        writer = db._fWriter
        assert db.SaveDataForFile(A, [Row(A, "x", seen={(B, ""): 1.0})], ":p", 5.0)
        before = Everything(db)
        with pytest.raises(RuntimeError, match="only within"):
            keeper.given[-1](B)

        def again(seen, get_file_id):
            return writer.Save(A, "file:/p/a.py", [], "", 6.0, None, None, True, store.DamagedError)

        keeper.SerializeScopesSeenDict = again
        with pytest.raises(RuntimeError, match="already saving"):
            db.SaveDataForFile(A, [Row(A, "y", seen={(C, ""): 1.0})], ":p", 6.0)
        assert Everything(db) == before
        writer.Close()
        with pytest.raises(RuntimeError, match="closed"):
            writer.Save(A, "file:/p/a.py", [], "", 6.0, None, None, True, store.DamagedError)
        made = nestrecord.CStoredRowWriter.__new__(nestrecord.CStoredRowWriter)
        with pytest.raises(RuntimeError, match="closed"):
            made.Save(A, "file:/p/a.py", [], "", 6.0, None, None, True, store.DamagedError)
    finally:
        db.destroy()


def WriterStatements():
    from analysisdb import database
    return database._kWriterStatements


def test_only_a_writable_file_gets_a_native_writer(tmp_path, db):
    assert db._fWriter is not None
    folder = os.path.join(os.fsencode(tmp_path), b"odd\xff ?#%41 name")
    os.mkdir(folder)
    odd = OpenDb(os.fsdecode(os.path.join(folder, b"analysis.db")))
    try:
        assert odd._fWriter is not None
        assert odd.SaveDataForFile(A, [Row(A, "x")], ":p", 5.0)
        assert odd.ReadScopeNames(A, ":p", 5.0) == ["x"]
    finally:
        odd.destroy()
    memory = OpenDb(str(tmp_path / "missing" / "analysis.db"))
    try:
        assert memory.fOpenedAs == store.kInMemory and memory._fWriter is None
        assert memory.SaveDataForFile(A, [Row(A, "x")], ":p", 5.0)
    finally:
        memory.destroy()
    with pytest.raises(sqlite3.OperationalError, match="WAL"):
        path = tmp_path / "rollback.db"
        sqlite3.connect(path).close()
        nestrecord.CStoredRowWriter("file:%s" % path, 0.1, (), WriterStatements())
