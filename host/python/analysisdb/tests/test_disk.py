"""Disk trouble: a write that finds no room (a full file system, the
process's file-size limit) answers false as a busy database does, says so
once, gives back its log and leaves the file intact; no write is tried
again until there is room; a folder that cannot be
written opens the database read-only, or in memory when there is none, and
says so once, as does an immutable file, found when it is opened rather
than by each write. The scenarios that mount run in a child process
(diskchild.py)."""
import json
import logging
import os
import shutil
import sqlite3
import subprocess
import sys

import pytest

from dbfixtures import ChildEnv, HERE, Loc, OpenDb, Row

CHILD = os.path.join(HERE, "diskchild.py")
A, B = Loc("/p/a.py"), Loc("/p/b.py")


def NamespaceWorks():
    """Whether this process may mount in a mount namespace of its own."""
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("mount"):
        return False
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "mount", "-t", "tmpfs", "-o",
                            "size=64k", "tmpfs", "/mnt"], capture_output=True)
    return probe.returncode == 0


def RunChild(scenario, folder, in_namespace):
    command = [sys.executable, CHILD, scenario, str(folder)]
    if in_namespace:
        command = ["unshare", "--mount", "--propagation", "private"] + command
    done = subprocess.run(command, capture_output=True, text=True, env=ChildEnv(), timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.fixture(scope="module")
def namespace():
    return NamespaceWorks()


def Saying(lines, text):
    return [line for line in lines if text in line]


@pytest.mark.parametrize("scenario", ["full-fsize", "full-tmpfs"])
def test_no_room_refuses_the_write_and_the_next_one_stores(tmp_path, namespace, scenario):
    if scenario == "full-tmpfs" and not namespace:
        pytest.skip("mounting a tmpfs needs root and a mount namespace")
    out = RunChild(scenario, tmp_path, scenario == "full-tmpfs")
    assert out["small"] is True
    assert out["big while full"] == [False, False]
    # No write is tried until there is room, and the log is given back
    # (on a full file system, only once its pages have room in the
    # database file).
    if scenario == "full-fsize":
        assert out["log while full"] == 0
    assert out["takes writes while full"] is False and out["takes writes after"] is True
    assert out["small read while full"] == ["a"]
    assert out["big after"] is True and out["big read after"] == [100000]
    assert len(Saying(out["log"], "no room to write")) == 1, out["log"]
    assert len(Saying(out["log"], "takes writes again")) == 1, out["log"]


class _CheckpointFails:
    """A connection whose checkpoint raises `error`; the rest goes through."""

    def __init__(self, conn, error):
        self._fConn, self._fError = conn, error

    def execute(self, sql, *args):
        if sql.startswith("PRAGMA wal_checkpoint"):
            raise self._fError
        return self._fConn.execute(sql, *args)

    def __getattr__(self, name):
        return getattr(self._fConn, name)


def _SqliteError(message, code):
    exc = sqlite3.OperationalError(message)
    exc.sqlite_errorcode = code
    return exc


@pytest.mark.parametrize("error, reaches_the_caller", [
    (_SqliteError("database or disk is full", sqlite3.SQLITE_FULL), False),
    (_SqliteError("disk I/O error", sqlite3.SQLITE_IOERR), False),
    (_SqliteError("database is locked", sqlite3.SQLITE_BUSY), False),
    (_SqliteError("unable to open database file", sqlite3.SQLITE_CANTOPEN), True),
    (sqlite3.ProgrammingError("Cannot operate on a closed database."), True),
])
def test_a_checkpoint_after_no_room_passes_on_what_it_does_not_expect(db, error, reaches_the_caller):
    # The log stays for a later checkpoint when there is no room to fold it
    # in or a reader holds it; any other error is not the disk's and is not
    # hidden.
    conn = db._fConn
    db._fConn = _CheckpointFails(conn, error)
    try:
        no_room = _SqliteError("database or disk is full", sqlite3.SQLITE_FULL)
        if reaches_the_caller:
            with pytest.raises(type(error)) as raised:
                db._NoRoom(no_room)
            assert raised.value is error
        else:
            db._NoRoom(no_room)
            assert db.TakesWrites() is False
    finally:
        db._fConn = conn


@pytest.mark.parametrize("existing", [True, False], ids=["a database there", "none there"])
def test_a_folder_that_cannot_be_written(tmp_path, namespace, existing):
    if not namespace and os.geteuid() == 0:
        pytest.skip("root writes a chmod'ed folder; a read-only bind needs a mount namespace")
    folder = tmp_path / os.fsdecode(b"ro\xff")  # a path that is not UTF-8 on the way too
    folder.mkdir()
    out = RunChild("ro-existing" if existing else "ro-none", folder, namespace)
    said = Saying(out["log"], "cannot be written")
    assert len(said) == 1 and str(tmp_path) in said[0], out["log"]
    assert out["changes"] == []
    if existing:
        assert out["opened as"] == "read-only" and "opened it read-only" in said[0]
        assert out["read"] == ["a"]
        assert out["saves"] == [False, False] and out["read new"] == []
        assert out["folder"] == ["analysis.db"]
    else:
        assert out["opened as"] == "in memory" and "in memory" in said[0]
        assert out["read"] == []
        assert out["saves"] == [True, True] and out["read new"] == ["b"]
        assert out["folder"] == []


@pytest.fixture
def immutable():
    """Makes a file immutable (root too cannot write it) for the test."""
    made = []

    def make(path):
        done = subprocess.run(["chattr", "+i", path], capture_output=True, text=True)
        if done.returncode != 0:
            pytest.skip("this file system cannot make a file immutable (chattr: %s)" % done.stderr.strip())
        made.append(path)
    yield make
    for path in made:
        subprocess.run(["chattr", "-i", path], check=True)


def test_an_immutable_file_is_found_at_the_opening(db_path, immutable, caplog):
    db = OpenDb(db_path)
    assert db.SaveDataForFile(A, [Row(A, "a")], ":p", 1.0)
    db.destroy()
    immutable(db_path)
    with caplog.at_level(logging.WARNING, logger="vorn.analysisdb"):
        db = OpenDb(db_path)
        try:
            assert db.fOpenedAs == "read-only"
            assert db.ReadScopeNames(A, ":p", 1.0) == ["a"]
            # Refused as a busy database's writes are, not raising.
            assert [db.SaveDataForFile(B, [Row(B, "b")], ":p", 2.0) for _ in range(2)] == [False, False]
            assert db.ClearInfoForFiles([A]) is False
            assert db.ReadScopeNames(A, ":p", 1.0) == ["a"]
        finally:
            db.destroy()
    said = [r.getMessage() for r in caplog.records]
    assert len(said) == 1 and "cannot be written; opened it read-only" in said[0], said


@pytest.mark.parametrize("scenario", ["log-reuse", "log-reuse-lifted"])
def test_a_save_the_limit_stopped_leaves_no_bytes_to_reach_the_log_later(tmp_path, scenario):
    # A save stopped by the file-size limit, then a commit of the other
    # connection into the log where that save's frames would have gone, then
    # another save: nothing of the stopped save may reach the log over the
    # frames committed since.
    out = RunChild(scenario, tmp_path, False)
    assert out["big save"] is False
    assert out["remove"] is True
    if scenario == "log-reuse-lifted":
        assert out["one-row save"] is True
    assert out["integrity"] == ["ok"]
    assert not Saying(out["log"], "is damaged"), out["log"]
    kept = sorted("s%d" % i for i in range(20))
    expected = {"file:/p/f%d.py" % i: kept for i in range(1, 10)}
    expected["file:/p/f0.py"] = [name for name in kept if name != "s0"]
    expected["file:/p/big.py"] = []
    expected["file:/p/one.py"] = ["o"] if out["one-row save"] else []
    assert out["rows"] == expected
