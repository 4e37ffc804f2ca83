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


# A process that wrote this much and was killed before any checkpoint.
_kKilledWriter = r"""
import os, sqlite3, sys
conn = sqlite3.connect(sys.argv[1], isolation_level=None)
conn.execute("PRAGMA wal_autocheckpoint=0")
conn.execute("BEGIN")
conn.executemany("INSERT INTO records VALUES (1, ?, ':p', 1, '', x'', x'', x'', ?)",
                 (("s%d" % n, os.urandom(1000)) for n in range(int(sys.argv[2]))))
conn.execute("COMMIT")
os.kill(os.getpid(), 9)
"""


@pytest.mark.parametrize("rows, folded", [(8000, True), (200, False)], ids=["large-log", "small-log"])
def test_a_log_left_large_by_a_killed_process_is_folded_at_the_opening(db_path, rows, folded):
    import subprocess
    import sys
    from analysisdb import store
    db = OpenDb(db_path)
    db.destroy()
    done = subprocess.run([sys.executable, "-c", _kKilledWriter, db_path, str(rows)], timeout=120)
    assert done.returncode == -9
    left = os.path.getsize(db_path + "-wal")
    assert (left > store.kMaxWalAtOpen) is folded
    db = OpenDb(db_path)
    try:
        assert (os.path.getsize(db_path + "-wal") == 0) is folded
        raw = sqlite3.connect(db_path)
        assert raw.execute("SELECT count(*) FROM records").fetchone() == (rows,)  # nothing lost
        raw.close()
    finally:
        db.destroy()


def test_a_failure_while_opening_the_row_writer_closes_what_was_opened(db_path, monkeypatch):
    from analysisdb import store
    opened = []

    class Reader:
        closed = False

        def Close(self):
            self.closed = True

    def open_conn(*args):
        opened.append(real_open(*args))
        return opened[-1]

    def open_writer(*args):
        raise KeyboardInterrupt

    real_open = store.Open
    monkeypatch.setattr(store, "Open", open_conn)
    monkeypatch.setattr(store, "OpenRowReader", lambda *args: opened.append(Reader()) or opened[-1])
    monkeypatch.setattr(store, "OpenRowWriter", open_writer)
    # The error is kept, as a caller that reports it does: its traceback
    # keeps the half-made database from being collected (and closed).
    with pytest.raises(KeyboardInterrupt) as raised:
        OpenDb(db_path)
    conn, reader = opened
    # The half-made database is still alive, held by the error's traceback:
    # what closed the connection and the reader is the opening itself.
    from analysisdb import CAnalysisDb
    held = [value for entry in raised.traceback for value in entry.frame.f_locals.values()
            if isinstance(value, CAnalysisDb)]
    assert held
    assert reader.closed
    with pytest.raises(sqlite3.ProgrammingError, match="closed"):
        conn.execute("SELECT 1")


def UsersWalFile(path):
    """Another program's SQLite file in WAL mode, its log folded in: a
    table of 1,000 rows."""
    conn = sqlite3.connect(path)
    try:
        conn.execute("PRAGMA journal_mode=WAL")
        conn.execute("CREATE TABLE notes (n INTEGER)")
        conn.executemany("INSERT INTO notes VALUES (?)", [(n,) for n in range(1000)])
        conn.commit()
    finally:
        conn.close()


def Tables(path):
    conn = sqlite3.connect(path)
    try:
        return [name for (name,) in conn.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
    finally:
        conn.close()


# What takes the database's place while it is open: another program's file
# moved over it (the log of that name then another program's, the
# shared-memory file still this one's), or nothing. SQLite folds no log
# into a file no longer at its name, and leaves both files.
@pytest.mark.parametrize("disturb, left, tables", [
    ("moved over", ["analysis.db", "analysis.db-wal"], ["notes"]),
    ("removed", [], []),
])
def test_a_file_no_longer_at_its_name_leaves_no_log_to_what_is_there(tmp_path, db_path, disturb, left, tables):
    db = OpenDb(db_path)
    try:
        loc = Loc("/p/a.py")
        assert db.SaveDataForFile(loc, [Row(loc, "")], ":p", 1.0)
        assert os.path.getsize(db_path + "-wal") > 0
        if disturb == "moved over":
            other = str(tmp_path / "other.db")
            UsersWalFile(other)
            os.rename(other, db_path)
            os.unlink(db_path + "-wal")
            with open(db_path + "-wal", "wb") as f:
                f.write(b"theirs")
        else:
            os.unlink(db_path)
    finally:
        db.destroy()
    assert sorted(os.listdir(str(tmp_path))) == left
    if disturb == "moved over":
        with open(db_path + "-wal", "rb") as f:
            assert f.read() == b"theirs"
        os.unlink(db_path + "-wal")
    # What is, or comes, at the name reads as it is.
    assert Tables(db_path) == tables
