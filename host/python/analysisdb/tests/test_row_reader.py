"""The native reader of stored rows (a read-only connection of its own)
reads what the database's own connection reads, bad rows and all, and a
read that fails or is cut short leaves it ready for the next."""
import logging
import os
import sqlite3

import pytest

from analysisdb import store
from dbfixtures import CScopesSeenCodec, Loc, OpenDb, Row
from zorezive import nestrecord

A = Loc("/p/a.py")
B = Loc("/p/b.py")
ODD = Loc(os.fsdecode(b"/p/odd\xff.py"))

ROWS = [Row(A, "", seen={(B, ""): 2.0}, classes=b":cC(object)"), Row(A, "f", scanned_loc=B, scanned_scope="g"),
        Row(A, "f", scan=":d", seen={(A, "f"): 1.0}), Row(A, "g", scanned_loc=ODD, blob=None),
        Row(A, "h", imports=b":pos"), Row(A, "'; DROP TABLE records; --")]


def SeenOf(file_id):
    return CScopesSeenCodec().SerializeScopesSeenDict({(A, "*"): 1.0}, lambda loc: file_id)


# Each spoils the stored rows of scope "f" or "h" (or none) in its own way.
SPOILS = {
    "healthy": ("SELECT 1", ()),
    "scope not UTF-8": ("UPDATE records SET for_scope = CAST(X'66FF' AS TEXT) WHERE for_scope = 'f'", ()),
    "scope a blob": ("UPDATE records SET for_scope = CAST('f' AS BLOB) WHERE for_scope = 'f'", ()),
    "scanned scope a number": ("UPDATE records SET scanned_scope = 7 WHERE for_scope = 'h'", ()),
    "scan name not UTF-8": ("UPDATE records SET scan_name = CAST(X'3A70FF' AS TEXT) WHERE for_scope = 'h'", ()),
    "text blob": ("UPDATE records SET record_blob = 'text' WHERE for_scope = 'h'", ()),
    "real classes": ("UPDATE records SET class_equivs = 1.5 WHERE for_scope = 'h'", ()),
    "missing scanned file": ("UPDATE records SET scanned_file_id = 999 WHERE for_scope = 'f'", ()),
    "scanned URL of another scheme": ("UPDATE files SET url = 'sftp://h/p/b.py' WHERE url = 'file:/p/b.py'", ()),
    "scanned URL a number": ("UPDATE files SET url = 12 WHERE url = 'file:/p/b.py'", ()),
    "unknown seen file": ("UPDATE records SET scopes_seen = ? WHERE for_scope = 'f'", (SeenOf(999),)),
    "short seen blob": ("UPDATE records SET scopes_seen = X'81' WHERE for_scope = 'h'", ()),
    "seen a text": ("UPDATE records SET scopes_seen = 'x' WHERE for_scope = 'h'", ()),
    "scope name a number": ("UPDATE records SET for_scope = 5 WHERE for_scope = 'h'", ()),
    "scans done a blob": ("UPDATE files SET scans_done = X'3A70' WHERE url = 'file:/p/a.py'", ()),
    "scans done not UTF-8": ("UPDATE files SET scans_done = CAST(X'3AFF' AS TEXT) WHERE url = 'file:/p/a.py'", ()),
}

# (scan names, scope names) of the reads compared.
READS = [([":p"], ["*"]), ([":p", ":d"], ["*"]), ([":p\udcff", ":d"], ["*"]), ([":d"], ["f", "", "h"]),
         ([":p"], ["h", "nowhere", "f", "h"]), ([":p"], ["'; DROP TABLE records; --", "f\udcff"]), (["nowhere"], ["*"])]


def Everything(db, caplog):
    """What every read gives, and what each logs."""
    out = {}
    for i, (scans, names) in enumerate(READS):
        caplog.clear()
        try:
            out["rows %d" % i] = (db.ReadScopeDataRecords(A, scans, names, 5.0), caplog.messages)
        except ValueError as exc:  # text no file holds cannot be asked for
            out["rows %d" % i] = type(exc)
    caplog.clear()
    out["names"] = (db.ReadScopeNames(A, ":p", 5.0), db.ReadScopeNames(A, ":p", 4.0), caplog.messages)
    caplog.clear()
    out["done"] = (db.GetScansDone({A: 5.0, B: 6.0, ODD: 5.0, Loc("/p/none.py"): 1.0}), caplog.messages)
    out["another time"] = db.ReadScopeDataRecords(A, [":p"], ["*"], 4.0)
    return out


def StoreSpoilt(db, spoil):
    """Files A, B and ODD stored, then the database spoilt under the open
    connections."""
    assert db.SaveDataForFile(A, ROWS, ":p,:d", 5.0)
    assert db.SaveDataForFile(B, [Row(B, "")], ":p", 6.0)
    assert db.SaveDataForFile(ODD, [Row(ODD, "", seen={(A, ""): 5.0})], ":p", 5.0)
    raw = sqlite3.connect(db.fPath)
    with raw:
        raw.execute(*spoil)
    raw.close()


@pytest.mark.parametrize("spoil", SPOILS.values(), ids=SPOILS.keys())
def test_the_native_reader_reads_what_the_connection_reads(db, caplog, spoil):
    StoreSpoilt(db, spoil)
    assert db._fReader is not None
    with caplog.at_level(logging.WARNING, logger="vorn.analysisdb"):
        native = Everything(db, caplog)
        db._fReader.Close()
        db._fReader = None
        assert native == Everything(db, caplog)
    assert native["rows 0"][0], "the healthy rows are read"


def test_a_read_cut_short_leaves_no_snapshot_behind(db):
    # A callback that raises ends the read: its transaction must end too, or
    # later reads would see the file as it was then.
    assert db.SaveDataForFile(A, [Row(A, "x", seen={(B, ""): 1.0})], ":p", 5.0)
    reader = db._fReader

    def failing(blob):
        raise KeyError("stop")

    with pytest.raises(KeyError):
        reader.ReadRows(A, "file:/p/a.py", 5.0, [":p"], None, lambda url: A, failing, print)
    assert db.SaveDataForFile(A, [Row(A, "y")], ":p", 6.0)
    assert [row[1] for row in db.ReadScopeDataRecords(A, [":p"], ["*"], 6.0)] == ["y"]
    assert db.ReadScopeNames(A, ":p", 6.0) == ["y"]


def test_a_reader_refuses_a_read_inside_its_own_read(db):
    assert db.SaveDataForFile(A, [Row(A, "x", seen={(B, ""): 1.0})], ":p", 5.0)
    reader = db._fReader
    for again in (lambda: reader.ReadScansDone([]), lambda: reader.__init__("file:x?mode=ro", 1.0, ("",) * 5),
                  reader.Close):
        with pytest.raises(RuntimeError, match="already reading"):
            reader.ReadRows(A, "file:/p/a.py", 5.0, [":p"], None, lambda url: A, lambda blob: again(), print)
    assert reader.ReadScansDone([("file:/p/a.py", 5.0)]) == [":p"]


def test_a_reader_not_open_raises(db):
    made = nestrecord.CStoredRowReader.__new__(nestrecord.CStoredRowReader)
    closed = db._fReader
    closed.Close()
    for reader in (made, closed):
        with pytest.raises(RuntimeError):
            reader.ReadScansDone([])
        with pytest.raises(RuntimeError):
            reader.ReadScopeNames("file:/p/a.py", 1.0, print)


def test_errors_are_the_sqlite3_modules_and_tell_damage(tmp_path):
    path = tmp_path / "not.db"
    path.write_bytes(b"this is not a database file" * 200)
    with pytest.raises(sqlite3.DatabaseError) as caught:
        nestrecord.CStoredRowReader("file:%s?mode=ro" % path, 0.1, ("SELECT url FROM files",) * 5)
    assert store.IsDamage(caught.value) and caught.value.sqlite_errorcode == 26


def test_only_a_writable_file_gets_a_native_reader(tmp_path, db):
    assert db._fReader is not None
    memory = OpenDb(str(tmp_path / "missing" / "analysis.db"))
    try:
        assert memory.fOpenedAs == store.kInMemory and memory._fReader is None
        assert memory.SaveDataForFile(A, [Row(A, "x")], ":p", 5.0)
        assert [row[1] for row in memory.ReadScopeDataRecords(A, [":p"], ["*"], 5.0)] == ["x"]
    finally:
        memory.destroy()


def test_the_reader_opens_a_file_whatever_its_folder_is_called(tmp_path):
    folder = os.path.join(os.fsencode(tmp_path), b"odd\xff ?#%41 name")
    os.mkdir(folder)
    db = OpenDb(os.fsdecode(os.path.join(folder, b"analysis.db")))
    try:
        assert db._fReader is not None
        assert db.SaveDataForFile(A, [Row(A, "x")], ":p", 5.0)
        assert [row[1] for row in db.ReadScopeDataRecords(A, [":p"], ["*"], 5.0)] == ["x"]
        assert db.ReadScopeNames(A, ":p", 5.0) == ["x"]
    finally:
        db.destroy()


def test_a_file_read_in_parts_or_by_names_is_read_again_once_written(db_path, db):
    # The reader keeps a file it read whole (its names, or its rows asked for
    # in parts); a write by another connection, of this process or another,
    # must show in every read after it.
    def blobs(names):
        return [(row[1], row[8]) for row in db.ReadScopeDataRecords(A, [":p"], names, 5.0)]

    other = OpenDb(db_path)
    try:
        for writer in (db, other):
            assert db.SaveDataForFile(A, [Row(A, s, blob=b"old") for s in "abc"], ":p", 5.0)
            db.ReadScopeNames(A, ":p", 5.0)  # reads follow reads: the file is read whole
            assert db.ReadScopeNames(A, ":p", 5.0) == ["a", "b", "c"]
            assert blobs(["a"]) == [("a", b"old")] and blobs(["b"]) == [("b", b"old")]
            assert writer.SaveDataForFile(A, [Row(A, s, blob=b"new") for s in "bcd"], ":p", 5.0)
            assert blobs(["c", "d", "b"]) == [("c", b"new"), ("d", b"new"), ("b", b"new")]
            assert blobs(["*"]) == [("a", b"old")] + [(s, b"new") for s in "bcd"]
            assert db.ReadScopeNames(A, ":p", 5.0) == ["a", "b", "c", "d"]
            assert db.ClearInfoForFiles([A])
            assert blobs(["a", "b"]) == [] and db.ReadScopeNames(A, ":p", 5.0) == []
    finally:
        other.destroy()


# Files of many, few and some rows (long blobs and short, a scope of two
# scans, scope names shared between files), and reads that go from one file
# to another: scope names (which read a file whole while reads follow
# reads), rows by name and every row, a file asked for in parts.
BIG, SMALL, MID = Loc("/p/big.py"), Loc("/p/small.py"), Loc("/p/mid.py")
FILE_ROWS = {
    BIG: [Row(BIG, "s%03d" % i, blob=b"%d" % i * 400) for i in range(60)] + [Row(BIG, "f", blob=b"big f"),
                                                                                Row(BIG, "f", scan=":d")],
    SMALL: [Row(SMALL, "f", blob=b"small f"), Row(SMALL, "", blob=b"small")],
    MID: [Row(MID, name, blob=name.encode() * 50) for name in ("z", "h", "f", "a", "")],
}
SEQUENCE = [("names", BIG), ("rows", BIG, ["f", "s007"]), ("names", SMALL), ("rows", SMALL, ["f", "s007", ""]),
            ("rows", SMALL, ["*"]), ("names", MID), ("rows", MID, ["h", "f", "s001"]), ("rows", BIG, ["f"]),
            ("rows", BIG, ["s059", "f"]), ("rows", BIG, ["*"]), ("names", SMALL), ("rows", SMALL, ["", "f"]),
            ("names", BIG), ("rows", BIG, ["s000", "s030"])]


def ReadInTurn(db):
    out = []
    for step in SEQUENCE:
        if step[0] == "names":
            out.append(db.ReadScopeNames(step[1], ":p", 5.0))
        else:
            out.append(db.ReadScopeDataRecords(step[1], [":p", ":d"], step[2], 5.0))
    return out


def test_files_read_one_after_another_read_as_the_connection_reads_them(db):
    for loc, file_rows in FILE_ROWS.items():
        assert db.SaveDataForFile(loc, file_rows, ":p,:d", 5.0)
    assert db._fReader is not None
    native = ReadInTurn(db)
    db._fReader.Close()
    db._fReader = None
    assert native == ReadInTurn(db)
    assert [row[8] for row in native[-1]] == [b"0" * 400, b"30" * 400]


def ReadOneByOne(db, caplog, loc, mtime):
    """A file's scope names, scans done (asked only when it has names) and
    the rows of each of READS, read one read at a time, with what each logs."""
    caplog.clear()
    names = db.ReadScopeNames(loc, ":p", mtime)
    done = db.GetScansDone({loc: mtime}).get(loc) if names else None
    out = {"head": (names, done, caplog.messages)}
    for i, (scans, scope_names) in enumerate(READS):
        caplog.clear()
        try:
            out["rows %d" % i] = (db.ReadScopeDataRecords(loc, scans, scope_names, mtime), caplog.messages)
        except ValueError as exc:
            out["rows %d" % i] = type(exc)
    return out


def ReadAtOnce(db, caplog, loc, mtime):
    """The same through ReadStoredFile and the rows it gives."""
    caplog.clear()
    names, done, file_rows = db.ReadStoredFile(loc, ":p", mtime)
    out = {"head": (names, done if names else None, caplog.messages)}
    for i, (scans, scope_names) in enumerate(READS):
        caplog.clear()
        asked = None if "*" in scope_names else list(dict.fromkeys(scope_names))
        try:
            out["rows %d" % i] = (file_rows.Rows(list(scans), asked) if file_rows else [], caplog.messages)
        except ValueError as exc:
            out["rows %d" % i] = type(exc)
    return out


@pytest.mark.parametrize("spoil", SPOILS.values(), ids=SPOILS.keys())
def test_a_file_read_at_once_reads_what_its_reads_one_by_one_read(db, caplog, spoil):
    StoreSpoilt(db, spoil)
    with caplog.at_level(logging.WARNING, logger="vorn.analysisdb"):
        for loc, mtime in ((A, 5.0), (A, 4.0), (B, 6.0), (ODD, 5.0), (Loc("/p/none.py"), 1.0)):
            # Reads following reads (the file read whole with its names) and not.
            for settled in (True, False):
                if not settled:
                    assert db.SaveDataForFile(Loc("/p/other.py"), [Row(Loc("/p/other.py"), "")], ":p", 1.0)
                at_once = ReadAtOnce(db, caplog, loc, mtime)
                if not settled:
                    assert db.SaveDataForFile(Loc("/p/other.py"), [Row(Loc("/p/other.py"), "")], ":p", 1.0)
                assert at_once == ReadOneByOne(db, caplog, loc, mtime)
    assert ReadAtOnce(db, caplog, A, 5.0)["rows 0"][0], "the healthy rows are read"


def test_a_file_read_at_once_then_written_gives_the_rows_written(db_path, db):
    other = OpenDb(db_path)
    try:
        for writer in (db, other):
            assert db.ClearInfoForFiles([A])
            assert db.SaveDataForFile(A, [Row(A, s, blob=b"old") for s in "abc"], ":p,:d", 5.0)
            # Reads follow reads from here: the first read keeps the file's rows.
            assert db.ReadScopeNames(A, ":p", 5.0) == ["a", "b", "c"]
            names, done, file_rows = db.ReadStoredFile(A, ":p", 5.0)
            assert (names, done) == (["a", "b", "c"], ":p,:d")
            assert [row[8] for row in file_rows.Rows([":p"], ["b"])] == [b"old"]
            assert writer.SaveDataForFile(A, [Row(A, s, blob=b"new") for s in "bcd"], ":p", 5.0)
            assert [(row[1], row[8]) for row in file_rows.Rows([":p"], None)] == (
                [("a", b"old")] + [(s, b"new") for s in "bcd"])
            assert file_rows.Rows([":p"], ["d", "a"]) == db.ReadScopeDataRecords(A, [":p"], ["d", "a"], 5.0)
    finally:
        other.destroy()


def test_a_file_read_at_once_needs_the_native_reader_and_an_open_one(tmp_path, db):
    assert db.SaveDataForFile(A, [Row(A, "x")], ":p", 5.0)
    _names, _done, file_rows = db.ReadStoredFile(A, ":p", 5.0)
    with pytest.raises(TypeError):
        type(file_rows)()
    memory = OpenDb(str(tmp_path / "missing" / "analysis.db"))
    try:
        assert memory._fReader is None and memory.ReadStoredFile(A, ":p", 5.0) is None
    finally:
        memory.destroy()
    db._fReader.Close()
    with pytest.raises(RuntimeError):
        file_rows.Rows([":p"], None)
