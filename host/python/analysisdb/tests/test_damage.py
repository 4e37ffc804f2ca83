"""A damaged database file: each single-byte corruption of a small database
leaves every operation answering (a bad row logged and left out alone), and
a file SQLite cannot use is moved aside, kept, with a log line naming where,
and a new one made in its place."""
import glob
import logging
import os
import sqlite3

import pytest

from dbfixtures import Loc, OpenDb, ReadBack, Row

A, B, NEW = Loc("/p/a.py"), Loc("/p/b.py"), Loc("/p/new.py")
ROWS = {A: [Row(A, "", seen={(B, ""): 2.0}, classes=b":cC(object)", imports=b":pos"),
            Row(A, "xscope", blob=b"x" * 300),
            Row(A, "C", scanned_loc=B, scanned_scope="D", blob=b"c" * 40)],
        B: [Row(B, "", seen={(A, ""): 1.0}, blob=b"b" * 900)]}
TIMES = {A: 1.0, B: 2.0}
SCANS = {A: ":p,:d", B: ":p"}


@pytest.fixture(scope="module")
def healthy(tmp_path_factory):
    """The bytes of a small database, its WAL folded in, and the layout of
    its pages (the page size and each table's root page)."""
    path = str(tmp_path_factory.mktemp("healthy") / "analysis.db")
    db = OpenDb(path)
    for loc, rows in ROWS.items():
        assert db.SaveDataForFile(loc, rows, SCANS[loc], TIMES[loc])
    db.destroy()  # the last connection folds the WAL into the file
    assert not os.path.exists(path + "-wal")
    raw = sqlite3.connect(path)
    (page_size,) = raw.execute("PRAGMA page_size").fetchone()
    roots = dict(raw.execute("SELECT name, rootpage FROM sqlite_master WHERE type = 'table'"))
    raw.close()
    with open(path, "rb") as f:
        return f.read(), page_size, roots


def Damage(db_path, changes):
    """Makes changes in place, under whatever holds the file open."""
    with open(db_path, "r+b") as f:
        for offset, byte in changes:
            f.seek(offset)
            f.write(bytes([byte]))


def Damaged(db_path, data, changes):
    """Writes data with each (offset, byte) of changes made."""
    damaged = bytearray(data)
    for offset, byte in changes:
        damaged[offset] = byte
    with open(db_path, "wb") as f:
        f.write(damaged)
    return bytes(damaged)


def FindAll(data, text):
    found, i = [], data.find(text)
    while i >= 0:
        found.append(i)
        i = data.find(text, i + 1)
    assert found, text
    return found


def Everywhere(text, byte):
    """The third byte from the end of each copy of text set to byte."""
    return lambda h: [(i + len(text) - 3, byte) for i in FindAll(h[0], text)]


def RootPage(table, byte):
    """The page-type byte of a table's root page set to byte (page 1 has
    the file header before its page header)."""
    def changes(h):
        _data, page_size, roots = h
        page = roots[table]
        return [((page - 1) * page_size + (100 if page == 1 else 0), byte)]
    return changes


def Exercise(db):
    """Every operation on the stored files, none of them raising, then a
    new file's save read back: what was read, by file."""
    read = {}
    for loc, t in TIMES.items():
        read[loc] = Reading(db.GetScansDone({loc: t}), db.ReadScopeNames(loc, ":p", t),
                            sorted(row[1] for row in db.ReadScopeDataRecords(loc, [":p"], ["*"], t)),
                            db.GetAllImports([loc], ":p"), db.GetAllClasses([loc], ":p"))
    db.CheckForExternalChanges()
    assert db.SaveDataForFile(NEW, [Row(NEW, "n")], ":p", 3.0)
    assert db.ReadScopeDataRecords(NEW, [":p"], ["*"], 3.0) == [ReadBack(Row(NEW, "n"))]
    return read


def Reading(done, names, row_scopes, imports, classes):
    return {"done": done, "names": names, "rows": row_scopes, "imports": imports, "classes": classes}


def Intact(loc, lost_rows=(), lost_names=(), lost_done=False):
    """What the file reads back as, without what the damage reached."""
    scopes = sorted(row[1] for row in ROWS[loc])
    return Reading({} if lost_done else {loc: SCANS[loc]}, [s for s in scopes if s not in lost_names],
                   [s for s in scopes if s not in lost_rows],
                   [(loc, "", b":pos")] if loc is A else [], [(loc, b":cC(object)")] if loc is A else [])


GONE = Reading({}, [], [], [], [])


def MovedAside(db_path, caplog):
    """The files the log says the damaged database went to."""
    asides = [path for path in glob.glob(db_path + ".damaged-*") if not path.endswith(("-wal", "-shm"))]
    said = [r.getMessage() for r in caplog.records if "moved it to" in r.getMessage()]
    assert len(said) == len(asides) and all(any(path in line for line in said) for path in asides), caplog.text
    return asides


# (what to damage, what reads back): "moved" moves the file aside and
# starts a new one; else each file reads back intact but for what the
# damage reached, the bad rows logged.
CASES = {
    "header magic": (lambda h: [(0, ord("X"))], "moved"),
    "page size": (lambda h: [(16, 0x00), (17, 0x03)], "moved"),
    "schema text": (lambda h: [(i, ord("X")) for i in FindAll(h[0], b"CREATE TABLE files")], "moved"),
    "records root page type": (RootPage("records", 0x00), "moved"),
    "files root page type": (RootPage("files", 0x42), "moved"),
    # b's rows go, and a's rows that name b (scanned or seen) with them.
    "url not UTF-8": (Everywhere(b"file:/p/b.py", 0xFF), {B: GONE, A: Intact(A, lost_rows={"", "C"})}),
    "scope name not UTF-8": (Everywhere(b"xscope", 0xC3), {A: Intact(A, {"xscope"}, {"xscope"}), B: Intact(B)}),
    "scans done not UTF-8": (Everywhere(b":p,:d", 0xFE), {A: Intact(A, lost_done=True), B: Intact(B)}),
}


@pytest.mark.parametrize("damage, outcome", CASES.values(), ids=CASES.keys())
def test_named_damage(db_path, healthy, caplog, damage, outcome):
    damaged = Damaged(db_path, healthy[0], damage(healthy))
    with caplog.at_level(logging.WARNING, logger="vorn.analysisdb"):
        db = OpenDb(db_path)
        try:
            read = Exercise(db)
            left = db.GetScansDone({A: 1.0, B: 2.0, NEW: 3.0})
        finally:
            db.destroy()
    asides = MovedAside(db_path, caplog)
    if outcome == "moved":
        assert len(asides) == 1
        with open(asides[0], "rb") as f:
            assert f.read() == damaged          # kept as it was
        assert left == {NEW: ":p"}              # a new file in its place
        return
    assert asides == []
    assert read == outcome
    assert any("skipped" in r.getMessage() for r in caplog.records), caplog.text


# A file of this system's (marked) whose tables are not as it makes them:
# the statements that make it so from a healthy one.
_kRecordsWithoutKey = """CREATE TABLE records (file_id INTEGER NOT NULL, for_scope TEXT NOT NULL,
    scan_name TEXT NOT NULL, scanned_file_id INTEGER NOT NULL, scanned_scope TEXT NOT NULL,
    scopes_seen BLOB NOT NULL, class_equivs BLOB NOT NULL, import_equivs BLOB NOT NULL, record_blob BLOB)"""
_kFilesUrlNotUnique = """CREATE TABLE files (file_id INTEGER PRIMARY KEY, url TEXT NOT NULL, mtime REAL,
    scans_done TEXT NOT NULL DEFAULT '', changes INTEGER NOT NULL DEFAULT 0)"""
SHAPES = {
    "records dropped": ["DROP TABLE records"],
    "files dropped": ["DROP TABLE files"],
    "a column dropped": ["ALTER TABLE records DROP COLUMN record_blob"],
    "a column more": ["ALTER TABLE files ADD COLUMN note TEXT"],
    "records without its primary key": ["DROP TABLE records", _kRecordsWithoutKey],
    "files' url not unique": ["DROP TABLE files", _kFilesUrlNotUnique],
}


@pytest.mark.parametrize("statements", SHAPES.values(), ids=SHAPES.keys())
def test_tables_not_as_made_are_damage(db_path, healthy, caplog, statements):
    Damaged(db_path, healthy[0], [])
    raw = sqlite3.connect(db_path)
    for statement in statements:
        raw.execute(statement)
    raw.commit()
    raw.close()
    with open(db_path, "rb") as f:
        damaged = f.read()
    with caplog.at_level(logging.WARNING, logger="vorn.analysisdb"):
        db = OpenDb(db_path)
        try:
            # Nothing of the damaged file is trusted: every file scans again.
            assert db.GetScansDone({A: 1.0, B: 2.0}) == {}
            assert db.SaveDataForFile(A, [Row(A, "again")], ":p", 5.0)
            assert db.ReadScopeNames(A, ":p", 5.0) == ["again"]
        finally:
            db.destroy()
    (aside,) = MovedAside(db_path, caplog)
    with open(aside, "rb") as f:
        assert f.read() == damaged


def test_every_byte_of_a_small_database_flipped(tmp_path, healthy, caplog):
    """No corruption of any byte (every 23rd, each way) makes an operation
    raise, and a file moved aside is always named in the log."""
    data = healthy[0]
    for offset in range(0, len(data), 23):
        for byte in (data[offset] ^ 0xFF, 0x00):
            if byte == data[offset]:
                continue
            case = tmp_path / ("%d-%d" % (offset, byte))
            case.mkdir()
            db_path = str(case / "analysis.db")
            Damaged(db_path, data, [(offset, byte)])
            caplog.clear()
            with caplog.at_level(logging.WARNING, logger="vorn.analysisdb"):
                db = OpenDb(db_path)
                try:
                    Exercise(db)
                except Exception as exc:
                    raise AssertionError("byte %d set to %#x: %r" % (offset, byte, exc)) from exc
                finally:
                    db.destroy()
            MovedAside(db_path, caplog)


def test_damage_found_by_a_later_read_renews_the_file(db_path, healthy, caplog):
    Damaged(db_path, healthy[0], [])
    db = OpenDb(db_path)
    try:
        assert db.GetScansDone({A: 1.0}) == {A: ":p,:d"}
        # Damaged under the open connection, as another program's write would.
        Damage(db_path, RootPage("records", 0x00)(healthy))
        with caplog.at_level(logging.WARNING, logger="vorn.analysisdb"):
            assert db.ReadScopeDataRecords(A, [":p"], ["*"], 1.0) == []
            assert db.SaveDataForFile(A, [Row(A, "again")], ":p", 5.0)
        assert db.ReadScopeNames(A, ":p", 5.0) == ["again"]
        assert len(MovedAside(db_path, caplog)) == 1
        # What readers knew of the damaged file's files is gone: reported.
        assert db.CheckForExternalChanges() == {A, B}
        assert db.CheckForExternalChanges() == set()
    finally:
        db.destroy()


def test_a_file_another_process_has_replaced_is_not_moved_again(db_path, healthy, caplog):
    Damaged(db_path, healthy[0], [])
    db = OpenDb(db_path)
    other = None
    try:
        Damage(db_path, RootPage("records", 0x00)(healthy))
        # Another process found it first: its new file is in place.
        os.rename(db_path, db_path + ".damaged-elsewhere")
        other = OpenDb(db_path)
        assert other.SaveDataForFile(B, [Row(B, "theirs")], ":p", 7.0)
        with caplog.at_level(logging.WARNING, logger="vorn.analysisdb"):
            assert db.ReadScopeDataRecords(A, [":p"], ["*"], 1.0) == []
        assert db.ReadScopeNames(B, ":p", 7.0) == ["theirs"]
        assert not glob.glob(db_path + ".damaged-2*")
    finally:
        db.destroy()
        if other is not None:
            other.destroy()


def test_another_connection_takes_up_the_renewed_file_at_its_next_check(db_path, healthy, caplog):
    Damaged(db_path, healthy[0], [])
    finder, other = OpenDb(db_path), OpenDb(db_path)
    try:
        Damage(db_path, RootPage("records", 0x00)(healthy))
        with caplog.at_level(logging.WARNING, logger="vorn.analysisdb"):
            assert finder.ReadScopeNames(A, ":p", 1.0) == []        # renews the file
            assert other.CheckForExternalChanges() == {A, B}        # what it knew is gone
        assert "replaced" in caplog.text
        assert other.SaveDataForFile(B, [Row(B, "shared")], ":p", 8.0)
        assert finder.ReadScopeNames(B, ":p", 8.0) == ["shared"]
        assert finder.CheckForExternalChanges() == {A, B}
    finally:
        finder.destroy()
        other.destroy()
