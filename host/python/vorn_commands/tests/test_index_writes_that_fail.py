"""Writes of an `index` run that fail: a file deleted between its scan and
its write, whose records no write can store, ends the run with a line that
says so; a disk without room stops the writes, not the analysis, and the
run says the disk was full; and a write refused for the file a derived scan
stored records in keeps that scan's mark out of the database, so that what
a run killed then leaves is the scan not done, not the mark without its
records. Each run is a child process with a timeout: the faults hang."""
import hashlib
import json
import os
import re
import resource
import sqlite3
import subprocess
import sys

import pytest

from conftest import skipped_waits

HOST = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAIN = os.path.join(HOST, "vorn_demo.py")

END = re.compile(r"^end: \d+ files queued, (\d+) scans run, \d+ records stored, (\d+) slices, longest slice (\d+) ms")

# The child: `index --no-follow-imports --db DB PROJECT` in this process,
# with the analysis database's saves of PROJECT/b.py going through a hook,
# and a count of the writes that found no room; what it saw goes to OUT as
# JSON. Hooks: "delete" deletes b.py at its first write (refused, so its
# records wait) and reports the deletion as the file watcher would; "gone"
# deletes b.py as its primary whole-file scan ends, before any write of its
# records, and reports nothing; "refuse" refuses every write of b.py; the
# other hooks leave the saves alone. At the planner's end, with everything
# written, "vanish" deletes b.py, renames m.py and puts a folder in the
# place of c.py; "db removed" removes the database's folder, "db replaced"
# puts a new file in the database's place, "db folder moved" renames its
# folder and "db moved over" moves another program's SQLite file (in WAL
# mode, a table of 1,000 rows) over the database, its SHA-256 in "user's
# file". With MANUAL_CLOCK, the main loop's clock moves only when it has
# nothing to run, and the planner's time with it: the record cache's
# retries and the interval between two scans of a file pass at once.
# "scanned" lists the kinds of scan run on each of PROJECT's files, as the
# run ended; "saves while refusing" counts the saves tried, until then,
# while the database said it takes no writes.
CHILD = r"""
import hashlib, json, os, shutil, sqlite3, sys, types
sys.argv[0] = %(main)r
sys.path.insert(0, %(host)r)
%(skipped_waits)s
import vorn_demo
from analysisdb import database
from guiutils import vgtk
from vorn_commands import index as index_module

project, db_path, hook, out_path, manual = sys.argv[1:6]
target = "file:" + os.path.join(project, "b.py")
saw = {"no room": 0, "saves of b": 0}
refusing = [0]

no_room = database.CAnalysisDb._NoRoom


def NoRoom(self, exc):
    saw["no room"] += 1
    return no_room(self, exc)


database.CAnalysisDb._NoRoom = NoRoom
save = database.CAnalysisDb.SaveDataForFile


def Report(loc):
    from singleton import GetSingletons
    mgr = GetSingletons().fSavableMgr
    mgr.emit("external-files-changed", mgr, {loc: (1.0, 0)})
    return False


def SaveDataForFile(self, loc, records, scans_done, mtime):
    refusing[0] += not self.TakesWrites()
    if hook in ("delete", "refuse") and loc.fUrl == target:
        saw["saves of b"] += 1
        if hook == "delete" and os.path.exists(loc.fUrl[len("file:"):]):
            os.unlink(loc.fUrl[len("file:"):])
            vgtk.timeout_add(0, Report, loc)
        return False
    return save(self, loc, records, scans_done, mtime)


database.CAnalysisDb.SaveDataForFile = SaveDataForFile
end = index_module.CIndexRun._CB_End
run = index_module.CIndexRun.Run


def DeleteAfterItsScan(run):
    # The planner's count of ended scans makes each first count with this:
    # the first one after b.py's primary scan has ended deletes b.py.
    loc, cache = run.stack.loc(target[len("file:"):]), run.stack.mgr.fInfoCache

    def Counted():
        entry = cache._GetPerFile(loc, False)
        path = target[len("file:"):]
        if entry is not None and ":p" in entry.fScansDone.split(",") and os.path.exists(path):
            os.unlink(path)
            saw["deleted after its scan"] = entry.fScansDone
        return 0

    run.planner._fScanTripleCompletedCount.default_factory = Counted


def Run(self):
    if hook == "gone":
        DeleteAfterItsScan(self)
    return run(self)


index_module.CIndexRun.Run = Run


def Disturb():
    # At the planner's end, before the run's end: project files gone, or
    # the database.
    if hook == "vanish":
        os.unlink(os.path.join(project, "b.py"))
        os.rename(os.path.join(project, "m.py"), os.path.join(project, "m2.py"))
        os.unlink(os.path.join(project, "c.py"))
        os.mkdir(os.path.join(project, "c.py"))
    elif hook == "db removed":
        shutil.rmtree(os.path.dirname(db_path))
    elif hook == "db replaced":
        os.unlink(db_path)
        open(db_path, "wb").close()
    elif hook == "db folder moved":
        os.rename(os.path.dirname(db_path), os.path.dirname(db_path) + "-moved")
    elif hook == "db moved over":
        other = os.path.join(os.path.dirname(db_path), "other.db")
        conn = sqlite3.connect(other)
        conn.execute("PRAGMA journal_mode=WAL")
        conn.execute("CREATE TABLE notes (n INTEGER)")
        conn.executemany("INSERT INTO notes VALUES (?)", [(n,) for n in range(1000)])
        conn.commit()
        conn.close()
        with open(other, "rb") as f:
            saw["user's file"] = hashlib.sha256(f.read()).hexdigest()
        os.rename(other, db_path)


def NoteScanned(run):
    if not saw.setdefault("disturbed", False):
        saw["disturbed"] = True
        Disturb()
    scanned = {}
    for loc, _scope, scan_name in run.planner._fScanTripleCompletedCount:
        if os.path.dirname(loc.fUrl) == "file:" + project:
            scanned.setdefault(os.path.basename(loc.fUrl), set()).add(scan_name)
    saw["scanned"] = {name: sorted(kinds) for name, kinds in scanned.items()}
    saw["saves while refusing"] = refusing[0]
    return end(run)


index_module.CIndexRun._CB_End = NoteScanned
vorn_demo.load_commands()
if manual == "1":
    vgtk.set_loop(vgtk.MainLoop(clock=CLOCK))
args = types.SimpleNamespace(project=project, db=db_path, no_follow_imports=True, query=[], rest=[])
try:
    status = index_module.index(args)
finally:
    sys.stdout.flush()
with open(out_path, "w") as f:
    json.dump(saw, f)
sys.exit(status)
""" % {"main": MAIN, "host": HOST, "skipped_waits": skipped_waits(real=False)}


def make_project(root):
    """b.f called from the other files: their derived scans store records
    in b.py's scope f. c.py calls nothing."""
    root.mkdir()
    (root / "b.py").write_text("def f(x):\n    return x\nC = 1\n")
    (root / "a.py").write_text("import b\nr = b.f(1)\n")
    (root / "m.py").write_text("import b\nv = b.f('v')\n")
    (root / "c.py").write_text("x = 1\n")
    return root


def run_index(tmp_path, project, db, hook, manual=True, limit=None, timeout=120):
    out = tmp_path / ("saw-%s-%s.json" % (hook, limit))

    def limited():
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))

    done = subprocess.run([sys.executable, "-O", "-c", CHILD, str(project), str(db), hook, str(out),
                           "1" if manual else "0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=timeout, preexec_fn=limited)
    assert "Traceback" not in done.stderr, done.stderr
    with open(str(out)) as f:
        return done, json.load(f)


def scans_done(db):
    conn = sqlite3.connect(str(db))
    try:
        return {url.rsplit("/", 1)[-1]: done for url, done in conn.execute("SELECT url, scans_done FROM files")}
    finally:
        conn.close()


def test_a_file_deleted_between_its_scan_and_its_write_ends_the_run(tmp_path, scanned_basics):
    project = make_project(tmp_path / "proj")
    done, saw = run_index(tmp_path, project, scanned_basics.copy(tmp_path / "index.db"), "delete", timeout=90)
    assert done.returncode == 0, done.stderr
    assert saw["saves of b"] >= 1 and not (project / "b.py").exists()
    lines = done.stdout.splitlines()
    assert END.match(lines[-2]), lines[-2:]
    assert lines[-1] == "files gone during the run: 1 (their records are not kept)"


def test_a_file_gone_when_its_records_are_written_is_dropped_and_counted(tmp_path, scanned_basics):
    # Deleted as its scan ends, and no watcher says so before the write.
    project = make_project(tmp_path / "proj")
    db = scanned_basics.copy(tmp_path / "index.db")
    done, saw = run_index(tmp_path, project, db, "gone", timeout=90)
    assert done.returncode == 0, done.stderr
    assert "deleted after its scan" in saw and not (project / "b.py").exists()
    lines = done.stdout.splitlines()
    assert END.match(lines[-2]), lines[-2:]
    assert lines[-1] == "files gone during the run: 1 (their records are not kept)"
    stored = scans_done(db)
    assert "b.py" not in stored or stored["b.py"] == "", stored
    assert stored["c.py"] == ":d,:p", stored


def test_a_refused_write_leaves_its_scan_not_done(tmp_path, scanned_basics):
    project = make_project(tmp_path / "proj")
    db = scanned_basics.copy(tmp_path / "index.db")
    done, saw = run_index(tmp_path, project, db, "refuse")
    assert done.returncode == 1 and "stayed busy" in done.stderr, done.stderr
    assert saw["saves of b"] >= 1
    stored = scans_done(db)
    assert "b.py" not in stored or stored["b.py"] == ""
    # The derived scans that stored records in b.f are not done as far as
    # the database knows (their files' own records are there); c.py's is.
    assert stored["a.py"] == stored["m.py"] == ":p", stored
    assert stored["c.py"] == ":d,:p", stored


@pytest.mark.slow
def test_a_full_disk_costs_the_writes_not_the_analysis(tmp_path, scanned_basics):
    # Two runs of the same small project: a clean one, which gives the scans
    # each of its files has (from the basic modules already scanned), and
    # one from an empty database whose file-size limit its writes reach
    # early on.
    project = make_project(tmp_path / "proj")
    for i in range(12):
        (project / ("n%d.py" % i)).write_text("import b\nclass K%d:\n    def g(self, y):\n        return b.f(y)\n"
                                              "w = K%d().g(%d)\n" % (i, i, i))
    clean, clean_saw = run_index(tmp_path, project, scanned_basics.copy(tmp_path / "clean.db"), "none", manual=False)
    assert clean.returncode == 0, clean.stderr
    db = tmp_path / "full.db"
    full, saw = run_index(tmp_path, project, db, "none", manual=False, limit=512 * 1024)
    assert full.returncode == 1, full.stderr
    said = re.search(r"^scripts/main index: the disk of the analysis database .*full\.db was full \(or the file-size limit "
                     r"reached\): ([1-9]\d*) records were not written$", full.stderr, re.M)
    assert said and "busy" not in full.stderr, full.stderr
    # Writes stop at the first that finds no room: one more pass is tried at
    # the end, none in between. That pass may store the files whose records
    # still fit before it finds no room again.
    assert 1 <= saw["no room"] <= 2, saw
    told = (full.stderr.count("no room to write"), full.stderr.count("takes writes again"))
    assert told in ((1, 0), (2, 1)), full.stderr
    # Every file of the project had both its scans, as in the clean run.
    assert saw["scanned"] == clean_saw["scanned"] and len(saw["scanned"]) == 16, (saw, clean_saw)
    assert all(len(kinds) == 2 for kinds in saw["scanned"].values()), saw
    # No file is tried during the run while the database takes no writes
    # (the last pass at the end tries what waits): trying them one by one at
    # every store is what once cost a run without room ten times its time
    # (its pace is bench/'s to measure, not a test's).
    assert saw["saves while refusing"] == 0 and clean_saw["saves while refusing"] == 0, (saw, clean_saw)
    # Both runs end as a run does.
    assert all(END.match(run.stdout.splitlines()[-1]) for run in (clean, full)), (clean.stdout, full.stdout)
    # SQLite's own file layer writes a refused commit's frames as far as the
    # limit lets them go: the log stops there, past the last commit, and the
    # database is whole.
    wal = str(db) + "-wal"
    assert not os.path.exists(wal) or os.path.getsize(wal) <= 512 * 1024
    conn = sqlite3.connect(str(db))
    try:
        assert conn.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
    finally:
        conn.close()


def rows_naming(db, project, names):
    """The rows that name one of the project's files by name: files with a
    stored time or scans done, and records of their scopes or made by their
    scans."""
    urls = {"file:%s" % os.path.join(str(project), name) for name in names}
    conn = sqlite3.connect(str(db))
    try:
        files = [url for url, mtime, done in conn.execute("SELECT url, mtime, scans_done FROM files")
                 if url in urls and (mtime is not None or done)]
        records = [(f, s) for f, s in conn.execute("""SELECT f.url, s.url FROM records r
            JOIN files f USING (file_id) JOIN files s ON s.file_id = r.scanned_file_id""") if {f, s} & urls]
        return files, records
    finally:
        conn.close()


def test_files_gone_during_a_run_keep_no_rows_once_it_ends(tmp_path, scanned_basics):
    # Deleted, renamed and replaced by a folder after their records were
    # written: the run that sees them gone deletes their rows, and counts
    # all three among the files gone during it.
    project = make_project(tmp_path / "proj")
    db = scanned_basics.copy(tmp_path / "index.db")
    done, saw = run_index(tmp_path, project, db, "vanish", manual=False)
    assert done.returncode == 0 and saw["disturbed"], done.stderr
    assert done.stdout.splitlines()[-1] == "files gone during the run: 3 (their records are not kept)", done.stdout
    assert rows_naming(db, project, ("b.py", "m.py", "c.py")) == ([], [])
    # Still none after the next run, which scans the renamed file.
    again, _saw = run_index(tmp_path, project, db, "none", manual=False)
    assert again.returncode == 0, again.stderr
    assert rows_naming(db, project, ("b.py", "m.py", "c.py")) == ([], [])
    assert rows_naming(db, project, ("m2.py",))[0]


# The database's file removed with its folder, replaced by a new file, or
# moved away with its folder during the run.
DB_GONE = ("db removed", "db replaced", "db folder moved")


@pytest.mark.parametrize("hook", DB_GONE)
def test_a_database_gone_from_its_path_during_a_run_is_said_at_its_end(tmp_path, scanned_basics, hook):
    project = make_project(tmp_path / "proj")
    (tmp_path / "dbf").mkdir()
    db = scanned_basics.copy(tmp_path / "dbf" / "index.db")
    done, saw = run_index(tmp_path, project, db, hook, manual=False)
    assert done.returncode == 1 and saw["disturbed"], (done.stdout, done.stderr)
    last = done.stderr.splitlines()[-1]
    assert last == ("scripts/main index: the analysis database %s was removed, replaced or moved during the run: "
                    "what the run stored is not there" % db), done.stderr
    if hook == "db folder moved":
        # The file went with its folder, whole.
        conn = sqlite3.connect(str(tmp_path / "dbf-moved" / "index.db"))
        try:
            assert conn.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
            assert conn.execute("SELECT COUNT(*) FROM records").fetchone()[0] > 0
        finally:
            conn.close()


def test_a_file_moved_over_the_database_keeps_none_of_the_run_beside_it(tmp_path, scanned_basics):
    # The run's log and shared-memory files stayed beside the user's file:
    # every reader saw the run's tables in it, and the next run took it for
    # a damaged database and moved it aside.
    project = make_project(tmp_path / "proj")
    folder = tmp_path / "dbf"
    folder.mkdir()
    db = scanned_basics.copy(folder / "index.db")
    done, saw = run_index(tmp_path, project, db, "db moved over", manual=False)
    assert done.returncode == 1 and "was removed, replaced or moved during the run" in done.stderr, done.stderr
    assert sorted(os.listdir(str(folder))) == ["index.db"]
    with open(str(db), "rb") as f:
        assert hashlib.sha256(f.read()).hexdigest() == saw["user's file"]
    conn = sqlite3.connect(str(db))
    try:
        assert conn.execute("SELECT COUNT(*) FROM notes").fetchone() == (1000,)
        assert conn.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
    finally:
        conn.close()
    # The next run refuses it as another program's, and leaves it there.
    again = scanned_basics.run("index", "--db", db, "--no-follow-imports", str(project))
    assert again.returncode == 2 and "not an analysis database" in again.stderr, again.stderr
    assert sorted(os.listdir(str(folder))) == ["index.db"]
