"""Other processes' writes: CheckForExternalChanges names exactly the files
another connection changed, never this one's own writes, and emits
"external-db-contents-changed" only when there is something to report."""
import sqlite3
import subprocess
import sys
import textwrap

import pytest

from dbfixtures import ChildEnv, Loc, OpenDb, Row, kWrites

kChild = textwrap.dedent("""
    import sys
    from dbfixtures import Loc, OpenDb, kWrites
    db = OpenDb(sys.argv[1])
    done = kWrites[sys.argv[3]](db, Loc(sys.argv[2]))
    db.destroy()
    sys.exit(0 if done is True else "the write was refused")
""")


def WriteInChild(db_path, path, write):
    """Runs the write of kWrites named `write` in another process."""
    subprocess.run([sys.executable, "-O", "-c", kChild, db_path, path, write], env=ChildEnv(), check=True, timeout=60)


class Reports:
    """What a database emitted, as (database, set of locations) pairs."""

    def __init__(self, db):
        self.emitted = []
        db.connect("external-db-contents-changed", lambda sender, locs: self.emitted.append((sender, set(locs))))


@pytest.fixture
def stored(db):
    """a.py and b.py stored at 5.0 with records x and y, before the check
    starts counting."""
    locs = Loc("/p/a.py"), Loc("/p/b.py")
    for loc in locs:
        assert db.SaveDataForFile(loc, [Row(loc, "x"), Row(loc, "y")], ":p", 5.0)
    assert db.CheckForExternalChanges() == set()
    return locs


@pytest.mark.parametrize("write", kWrites)
def test_another_process_s_write_names_exactly_its_file(db, stored, write):
    a, _b = stored
    reports = Reports(db)
    WriteInChild(db.fPath, "/p/a.py", write)
    assert db.CheckForExternalChanges() == {a}
    assert reports.emitted == [(db, {a})]
    # Reported once: the next check finds nothing new.
    assert db.CheckForExternalChanges() == set()
    assert len(reports.emitted) == 1


def test_a_file_the_other_process_writes_first_is_reported(db):
    new = Loc("/p/new.py")
    WriteInChild(db.fPath, "/p/new.py", "save")
    assert db.CheckForExternalChanges() == {new}


@pytest.mark.parametrize("write", kWrites)
def test_own_writes_and_an_unchanged_database_report_nothing(db, stored, write):
    loc, _b = stored
    reports = Reports(db)
    assert kWrites[write](db, loc) is True
    assert db.CheckForExternalChanges() == set()
    assert db.CheckForExternalChanges() == set()
    assert reports.emitted == []


def test_writes_that_change_nothing_are_not_reported(db, stored):
    a, _b = stored
    assert db.ClearInfoForFiles([a])
    reports = Reports(db)
    WriteInChild(db.fPath, "/p/a.py", "clear")                 # nothing left to clear
    WriteInChild(db.fPath, "/p/never.py", "clear")             # never stored
    assert db.CheckForExternalChanges() == set()
    assert reports.emitted == []


def test_another_process_s_write_overwritten_here_before_the_check_is_still_reported(db, stored):
    a, b = stored
    WriteInChild(db.fPath, "/p/a.py", "save")
    # This process writes a.py again before it checks: the counter moved on
    # past the other process's count.
    assert db.SaveDataForFile(a, [Row(a, "mine")], "mine", 7.0)
    assert db.SaveDataForFile(b, [Row(b, "mine")], "mine", 7.0)
    assert db.CheckForExternalChanges() == {a}
    assert db.CheckForExternalChanges() == set()


def test_a_refused_write_leaves_the_counts_as_they_were(db_path):
    db = OpenDb(db_path, busy_timeout=0.05)
    try:
        a = Loc("/p/a.py")
        assert db.SaveDataForFile(a, [Row(a, "x")], ":p", 5.0)
        holder = sqlite3.connect(db_path, isolation_level=None)
        holder.execute("BEGIN IMMEDIATE")
        assert db.SaveDataForFile(a, [Row(a, "y")], ":p", 6.0) is False
        holder.execute("ROLLBACK")
        holder.close()
        WriteInChild(db_path, "/p/a.py", "save")
        assert db.CheckForExternalChanges() == {a}
    finally:
        db.destroy()


# A database file as it was made before files had a change counter.
kOldTables = (
    """CREATE TABLE files (file_id INTEGER PRIMARY KEY, url TEXT NOT NULL UNIQUE, mtime REAL,
        scans_done TEXT NOT NULL DEFAULT '')""",
    """CREATE TABLE records (file_id INTEGER NOT NULL, for_scope TEXT NOT NULL, scan_name TEXT NOT NULL,
        scanned_file_id INTEGER NOT NULL, scanned_scope TEXT NOT NULL, scopes_seen BLOB NOT NULL,
        class_equivs BLOB NOT NULL, import_equivs BLOB NOT NULL, record_blob BLOB,
        PRIMARY KEY (file_id, for_scope, scan_name, scanned_file_id, scanned_scope)) WITHOUT ROWID""",
    "INSERT INTO files (file_id, url, mtime, scans_done) VALUES (1, 'file:/p/a.py', 5.0, ':p')",
    "INSERT INTO records VALUES (1, 'x', ':p', 1, 'x', X'', X'', X'', X'626c6f62')",
)


def test_a_database_made_without_counters_opens_and_keeps_its_data(db_path):
    raw = sqlite3.connect(db_path)
    for statement in kOldTables:
        raw.execute(statement)
    raw.commit()
    raw.close()
    a = Loc("/p/a.py")
    db = OpenDb(db_path)
    try:
        assert db.ReadScopeNames(a, ":p", 5.0) == ["x"]
        assert db.GetScansDone({a: 5.0}) == {a: ":p"}
        assert db.CheckForExternalChanges() == set()
        WriteInChild(db_path, "/p/a.py", "clear")
        assert db.CheckForExternalChanges() == {a}
    finally:
        db.destroy()
    db = OpenDb(db_path)  # the counter is there now: opening again changes nothing
    db.destroy()
