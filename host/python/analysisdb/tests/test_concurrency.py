"""Processes sharing the file: an acknowledged save survives the writer's
death, readers do not wait for writers, and a write that cannot get the
database answers false and changes nothing."""
import collections
import json
import signal
import sqlite3
import subprocess
import sys
import textwrap

import pytest

from dbfixtures import ChildEnv, Loc, OpenDb, ReadBack, Row

ROWS_PER_FILE = 20

WRITER = textwrap.dedent("""
    import itertools, sys
    from dbfixtures import Loc, OpenDb, Row
    db = OpenDb(sys.argv[1])
    for i in itertools.count():
        loc = Loc("/p/f%d.py" % i)
        rows = [Row(loc, "s%d" % j, blob=b"%d" % i * 300) for j in range({rows})]
        while not db.SaveDataForFile(loc, rows, ":p", 1000.0 + i):
            pass
        print(i, flush=True)
""").replace("{rows}", str(ROWS_PER_FILE))


def Child(code, *args, **kwargs):
    return subprocess.Popen([sys.executable, "-O", "-c", code] + list(args), env=ChildEnv(), text=True, **kwargs)


def test_writer_killed_mid_run_loses_no_acknowledged_save(db_path):
    writer = Child(WRITER, db_path, stdout=subprocess.PIPE)
    acked = []
    try:
        while len(acked) < 40:
            line = writer.stdout.readline()
            assert line, "the writer stopped early"
            acked.append(int(line))
    finally:
        writer.send_signal(signal.SIGKILL)
        rest = writer.communicate()[0]
    acked += [int(line) for line in rest.split()]
    assert writer.returncode == -signal.SIGKILL

    raw = sqlite3.connect(db_path)
    assert raw.execute("PRAGMA integrity_check").fetchone() == ("ok",)
    raw.close()
    db = OpenDb(db_path)
    try:
        for i in acked:
            loc = Loc("/p/f%d.py" % i)
            assert len(db.ReadScopeDataRecords(loc, [":p"], ["*"], 1000.0 + i)) == ROWS_PER_FILE, i
            assert db.GetScansDone({loc: 1000.0 + i}) == {loc: ":p"}
        # The save in flight when the writer died is there whole or not at all.
        in_flight = Loc("/p/f%d.py" % (acked[-1] + 1))
        assert len(db.ReadScopeDataRecords(in_flight, [":p"], ["*"], 1001.0 + acked[-1])) in (0, ROWS_PER_FILE)
    finally:
        db.destroy()


HOLDER = textwrap.dedent("""
    import sqlite3, sys
    conn = sqlite3.connect(sys.argv[1], isolation_level=None)
    conn.execute("PRAGMA cache_size = 1")  # so that the changes spill to the file
    conn.execute("BEGIN IMMEDIATE")
    conn.execute("DELETE FROM records")
    conn.executemany("INSERT INTO files (url) VALUES (?)", [("file:/q/%d.py" % i,) for i in range(5000)])
    conn.execute("UPDATE files SET scans_done = 'uncommitted'")
    print("holding", flush=True)
    sys.stdin.read()
    conn.execute("ROLLBACK")
""")

READER = textwrap.dedent("""
    import json, sys
    from dbfixtures import Loc, OpenDb
    db = OpenDb(sys.argv[1], busy_timeout=600)
    loc = Loc("/p/a.py")
    print(json.dumps([db.ReadScopeNames(loc, ":p", 5.0), db.GetScansDone({loc: 5.0})[loc],
                      len(db.ReadScopeDataRecords(loc, [":p"], ["*"], 5.0))]))
""")


def test_reader_in_another_process_is_not_blocked_by_a_write_transaction(db):
    loc = Loc("/p/a.py")
    assert db.SaveDataForFile(loc, [Row(loc, "x"), Row(loc, "y")], ":p", 5.0)
    holder = Child(HOLDER, db.fPath, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert holder.stdout.readline() == "holding\n"
        # A blocked reader would wait out its busy timeout, far beyond this one.
        reader = subprocess.run([sys.executable, "-O", "-c", READER, db.fPath], env=ChildEnv(), text=True,
                                capture_output=True, timeout=60)
        assert reader.returncode == 0, reader.stderr
        assert json.loads(reader.stdout) == [["x", "y"], ":p", 2]
    finally:
        holder.communicate("", timeout=60)
    assert holder.returncode == 0


Key = collections.namedtuple("Key", "for_loc for_scope scan_name scanned_loc scanned_scope")
WRITES = {
    "save": lambda db, loc: db.SaveDataForFile(loc, [Row(loc, "z")], "new", 6.0),
    "clear": lambda db, loc: db.ClearInfoForFiles([loc]),
    "remove": lambda db, loc: db.RemoveDataRecords(loc, [Key(loc, "x", ":p", loc, "x")], 5.0),
}


@pytest.mark.parametrize("write", WRITES.values(), ids=WRITES.keys())
def test_busy_database_answers_false_and_keeps_the_file(db_path, write):
    loc = Loc("/p/a.py")
    rows = [Row(loc, "x"), Row(loc, "y")]
    db = OpenDb(db_path, busy_timeout=0.05)
    try:
        assert db.SaveDataForFile(loc, rows, "old", 5.0)
        other = sqlite3.connect(db_path, isolation_level=None)
        other.execute("BEGIN IMMEDIATE")
        assert write(db, loc) is False
        other.execute("ROLLBACK")
        assert db.ReadScopeDataRecords(loc, [":p"], ["*"], 5.0) == [ReadBack(row) for row in rows]
        assert db.GetScansDone({loc: 5.0}) == {loc: "old"}
        assert write(db, loc) is True
        other.close()
    finally:
        db.destroy()


class CountingWriter:
    """The native row writer, its saves counted in `tried`."""

    def __init__(self, writer, tried):
        self._fWriter, self._fTried = writer, tried

    def Save(self, *args):
        self._fTried.append("save")
        return self._fWriter.Save(*args)

    def Close(self):
        self._fWriter.Close()


@pytest.mark.parametrize("write", WRITES.values(), ids=WRITES.keys())
def test_a_held_database_is_tried_once_until_it_lets_go(db_path, monkeypatch, write):
    # Each write waited for the held database in turn: a main-loop slice
    # that wrote several files waited for each of them.
    from analysisdb import store
    tried = []
    transaction = store.WriteTransaction

    def Counted(conn):
        tried.append("transaction")
        return transaction(conn)

    monkeypatch.setattr(store, "WriteTransaction", Counted)
    loc = Loc("/p/a.py")
    db = OpenDb(db_path)
    try:
        assert db.SaveDataForFile(loc, [Row(loc, "x")], "old", 5.0)
        db._fWriter = CountingWriter(db._fWriter, tried)
        del tried[:]
        other = sqlite3.connect(db_path, isolation_level=None)
        other.execute("BEGIN IMMEDIATE")
        assert write(db, loc) is False and len(tried) == 1
        for _ in range(3):
            assert db.TakesWrites() is False
            assert write(db, loc) is False
        assert len(tried) == 1, tried
        other.execute("ROLLBACK")
        other.close()
        assert db.TakesWrites() is True
        assert write(db, loc) is True and len(tried) == 2
    finally:
        db.destroy()
