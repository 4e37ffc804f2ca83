"""What `index --db` does with the path it is given: anything there that is
not an SQLite database of this system's (a source file, a pipe, a link to
a pipe, another program's database) is refused in one line and left
exactly as it is, as is a database that cannot be written; an empty file
is taken as an empty database; and a damaged database (bytes overwritten,
cut short, a table dropped) is moved aside by a run that then does the
whole analysis into a new one.
Each run is a child process with a timeout: a pipe opened by mistake would
block it."""
import glob
import os
import random
import re
import shutil
import sqlite3
import stat
import subprocess
import sys

import pytest

HOST = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAIN = os.path.join(HOST, "vorn_demo.py")

END = re.compile(r"^end: (\d+) files queued, (\d+) scans run, (\d+) records stored, ")

SOURCES = {
    "a.py": "import b\n\nclass A(b.B):\n    def f(self, n):\n        return [n] * 2\n",
    "b.py": "class B:\n    x = 1\n\n    def g(self):\n        return 'b'\n\n\ndef h(k):\n    return {k: 1}\n",
    "c.py": "from a import A\n\nitems = [A(), A()]\nfirst = items[0].f(3)\n",
}


def run_index(project, db, timeout=120):
    return subprocess.run([sys.executable, "-O", MAIN, "index", "--db", str(db), "--no-follow-imports", str(project)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, timeout=timeout)


def scans_and_records(done):
    assert done.returncode == 0, done.stderr
    assert "Traceback" not in done.stdout + done.stderr
    match = END.match(done.stdout.splitlines()[-1])
    assert match, done.stdout
    return int(match.group(2)), int(match.group(3))


@pytest.fixture
def project(tmp_path):
    root = tmp_path / "proj"
    root.mkdir()
    for name, text in SOURCES.items():
        (root / name).write_text(text)
    return root


def snapshot(path):
    """What a refused run must leave as it was: the kind, mode, size and
    bytes of what is there, and every name beside it."""
    st = os.lstat(path)
    data = None
    if stat.S_ISREG(st.st_mode):
        with open(path, "rb") as f:
            data = f.read()
    return stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), data, sorted(os.listdir(os.path.dirname(path)))


def make_source(path):
    path.write_text("x = 1\n")
    os.chmod(path, 0o644)


def make_pipe(path):
    os.mkfifo(path, 0o644)


def make_link_to_pipe(path):
    os.mkfifo(str(path) + ".fifo", 0o644)
    os.symlink(os.path.basename(str(path)) + ".fifo", path)


def make_dangling_link(path):
    os.symlink("gone.db", path)


def make_text_file(path):
    path.write_bytes(b"SQLite format 2\x00 not quite\n")
    os.chmod(path, 0o644)


def other_program_s_database(*statements):
    def make(path):
        conn = sqlite3.connect(str(path))
        for statement in statements:
            conn.execute(statement)
        conn.commit()
        conn.close()
        os.chmod(path, 0o644)
    return make


@pytest.mark.parametrize("make, said", [
    (make_source, "not an SQLite database"),
    (make_pipe, "not a regular file"),
    (make_link_to_pipe, "not a regular file"),
    (make_text_file, "not an SQLite database"),
    (make_dangling_link, "a symbolic link to nothing (gone.db)"),
    (other_program_s_database("CREATE TABLE notes (body TEXT)", "INSERT INTO notes VALUES ('keep')"),
     "not an analysis database (it holds table notes)"),
    (other_program_s_database("CREATE TABLE files (name TEXT, size INTEGER)"),
     "not an analysis database (it holds table files)"),
    (other_program_s_database("PRAGMA application_id = 1234", "CREATE TABLE files (url TEXT)"),
     "another program (application id 0x4d2)"),
], ids=["source-file", "pipe", "link-to-pipe", "other-header", "dangling-link", "notes-database", "other-files-table",
        "other-mark"])
def test_a_path_that_is_no_database_is_refused_and_left_as_it_is(project, tmp_path, make, said):
    # The project's own file, as a slip of the user's would give it.
    target = project / "given" if make is not make_source else project / "b.py"
    if make is not make_source:
        make(target)
    before = snapshot(str(target))
    done = run_index(project, target, timeout=60)
    assert done.returncode == 2, (done.stdout, done.stderr)
    assert done.stdout == ""
    assert done.stderr.count("\n") == 1 and said in done.stderr and str(target) in done.stderr, done.stderr
    assert snapshot(str(target)) == before


def test_another_program_s_database_with_its_writes_in_its_log_is_refused(project, tmp_path):
    # Its program holds it open: the table is in the log alone, and the
    # file itself reads as an empty database.
    db = tmp_path / "notes.db"
    holder = sqlite3.connect(str(db), isolation_level=None)
    try:
        holder.execute("PRAGMA journal_mode=WAL")
        holder.execute("PRAGMA wal_autocheckpoint=0")
        holder.execute("CREATE TABLE notes (body TEXT)")
        holder.execute("INSERT INTO notes VALUES ('keep')")
        os.chmod(db, 0o644)
        before = [snapshot(str(db) + suffix) for suffix in ("", "-wal", "-shm")]
        done = run_index(project, db, timeout=60)
        assert done.returncode == 2, (done.stdout, done.stderr)
        assert done.stdout == ""
        assert done.stderr == ("scripts/main index: --db %s: an SQLite database that is not an analysis database"
                               " (it holds table notes); left as it is\n" % db)
        assert [snapshot(str(db) + suffix) for suffix in ("", "-wal", "-shm")] == before
        assert holder.execute("SELECT body FROM notes").fetchall() == [("keep",)]
    finally:
        holder.close()


@pytest.fixture
def immutable():
    """Makes a file immutable (root too cannot write it) for the test."""
    made = []

    def make(path):
        done = subprocess.run(["chattr", "+i", str(path)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True)
        if done.returncode != 0:
            pytest.skip("this file system cannot make a file immutable (chattr: %s)" % done.stderr.strip())
        made.append(path)
    yield make
    for path in made:
        subprocess.run(["chattr", "-i", str(path)], check=True)


@pytest.mark.parametrize("made_immutable", ["the database", "its folder", "read-only mode"])
def test_a_database_that_cannot_be_written_is_refused_at_once(project, tmp_path, immutable, made_immutable,
                                                              scanned_basics):
    folder = tmp_path / "dbs"
    folder.mkdir()
    db = folder / "index.db"
    if made_immutable == "the database":
        scans_and_records(run_index(project, scanned_basics.copy(db)))
        # A changed file: the run would have records to write.
        with open(project / "b.py", "a") as f:
            f.write("\ny = h(2)\n")
        immutable(db)
        why = "the file cannot be written (Operation not permitted)"
    elif made_immutable == "its folder":
        immutable(folder)
        why = "its folder %s cannot be written" % folder
    else:
        # The user made it read-only; root, who may write it, leaves it so too.
        scanned_basics.copy(db)
        os.chmod(db, 0o444)
        why = "the file is read-only (mode 0444)"
    before = snapshot(str(db)) if db.exists() else sorted(os.listdir(folder))
    done = run_index(project, db, timeout=60)
    assert done.returncode == 2, (done.stdout, done.stderr)
    assert done.stdout == ""
    assert done.stderr == "scripts/main index: --db %s: %s; left as it is\n" % (db, why)
    assert (snapshot(str(db)) if db.exists() else sorted(os.listdir(folder))) == before


@pytest.mark.slow
def test_an_empty_file_is_an_empty_database(project, tmp_path):
    db = tmp_path / "empty.db"
    db.write_bytes(b"")
    scans, records = scans_and_records(run_index(project, db))
    assert scans > 0 and records > 0
    assert stat.S_IMODE(os.stat(db).st_mode) == 0o600
    assert run_index(project, db).stdout.splitlines()[-1].startswith("end: 3 files queued, 0 scans run")


def stored(db):
    conn = sqlite3.connect(str(db))
    try:
        files = dict(conn.execute("SELECT url, scans_done FROM files WHERE url LIKE '%/proj/%'"))
        rows = conn.execute("""SELECT f.url, r.for_scope, r.scan_name, r.scanned_scope, r.record_blob
            FROM records r JOIN files f USING (file_id) WHERE f.url LIKE '%/proj/%'""").fetchall()
        return files, sorted(rows)
    finally:
        conn.close()


def random_bytes_in_the_middle(db):
    size = os.path.getsize(db)
    with open(db, "r+b") as f:
        f.seek(size // 3)
        f.write(random.Random(71).randbytes(size // 8))


def cut_to(size):
    def cut(db):
        os.truncate(db, size(os.path.getsize(db)) if callable(size) else size)
    return cut


def records_dropped(db):
    conn = sqlite3.connect(str(db))
    conn.execute("DROP TABLE records")
    conn.commit()
    conn.close()


# How a finished database is damaged: each is moved aside, and the run
# makes a whole analysis in a new one.
DAMAGE = {
    "random bytes in the middle": random_bytes_in_the_middle,
    "cut to half": cut_to(lambda size: size // 2),
    "cut to its header": cut_to(100),
    "cut to its first page": cut_to(4096),
    "records table dropped": records_dropped,
}


def _index_the_damage_project(folder, scanned_basics):
    # Enough files for pages past the first ones: the files table at the
    # start of the file still reads after damage in the middle.
    project = folder / "proj"
    project.mkdir()
    for name, text in SOURCES.items():
        (project / name).write_text(text)
    for n in range(40):
        (project / ("m%d.py" % n)).write_text("".join("class C%d:\n    def f(self):\n        return %d\n" % (i, i)
                                                      for i in range(30)))
    # The clean run starts from the basic modules already scanned.
    scans_and_records(run_index(project, scanned_basics.copy(folder / "clean.db")))


@pytest.fixture(scope="module")
def damage_project(made_once, scanned_basics):
    """The project the damage tests index and a clean run's database of it,
    made once: (project, database); neither is changed by a test."""
    folder = made_once("damage-project", lambda folder: _index_the_damage_project(folder, scanned_basics))
    return folder / "proj", folder / "clean.db"


@pytest.mark.slow
@pytest.mark.parametrize("damage", DAMAGE.values(), ids=DAMAGE.keys())
def test_a_damaged_database_is_replaced_by_a_whole_run(damage_project, tmp_path, damage):
    # The run after the damage starts from nothing.
    project, clean = damage_project
    # The database to damage is a copy of the clean one: a run leaves it
    # whole, its log folded in.
    assert not os.path.exists(str(clean) + "-wal")
    db = tmp_path / "index.db"
    shutil.copyfile(clean, db)
    assert os.path.getsize(db) > 256 * 1024
    damage(db)
    done = run_index(project, db)
    scans, records = scans_and_records(done)
    # One line says where the damaged file went.
    (line,) = done.stderr.splitlines()
    assert "is damaged" in line and "moved it to" in line, done.stderr
    assert len(glob.glob(str(db) + ".damaged-*")) == 1
    # The new database holds what a clean run stores.
    assert scans > 0 and records > 0
    assert stored(db) == stored(clean)


def our_tables(conn):
    from analysisdb import store
    for statement in store._kTables:
        conn.execute(statement)


# Databases another program holds with a write transaction open, and what
# is there before the hold: (how it is made, its mode, what the run's one
# line says). Each is refused before anything is scanned, with exit status
# 2: one that must be written before it can be used (its tables or its
# mark made), and one of this system's, whose mode the run would make
# private and whose records it could not write.
def our_marked_tables_and_a_row_in_the_log(conn):
    from analysisdb import store
    our_tables(conn)
    conn.execute("PRAGMA application_id = %d" % store.kApplicationId)
    conn.execute("PRAGMA wal_autocheckpoint = 0")
    conn.execute("INSERT INTO files (url) VALUES ('file:///elsewhere/x.py')")


HELD = {
    "foreign": (lambda conn: conn.execute("CREATE TABLE notes (body TEXT)"), 0o644,
                "not an analysis database (it holds table notes)"),
    "empty": (lambda conn: None, 0o644, "another program holds it (database is locked)"),
    "unmarked with our tables": (our_tables, 0o644, "another program holds it (database is locked)"),
    "marked, no records, a row in its log": (our_marked_tables_and_a_row_in_the_log, 0o644,
                                             "another program holds it (database is locked)"),
    "marked, with records": (None, 0o644, "another program holds it (database is locked)"),
}


# The bytes are read in a child: closing a file of the database in the
# holder's process would let go of the holder's locks on it.
_kHashes = """
import hashlib, sys
for name in sys.argv[1:]:
    with open(name, "rb") as f:
        print(hashlib.sha256(f.read()).hexdigest())
"""


def held_files(db):
    """The mode of the database file and of its companions, and the bytes'
    hash of the file and its log (the shared-memory file is SQLite's index
    of the log, which every reader updates)."""
    names = [name for name in (str(db), str(db) + "-wal", str(db) + "-shm") if os.path.exists(name)]
    hashed = [name for name in names if not name.endswith("-shm")]
    hashes = subprocess.run([sys.executable, "-c", _kHashes] + hashed, stdout=subprocess.PIPE, check=True,
                            universal_newlines=True).stdout.split()
    return {name: stat.S_IMODE(os.stat(name).st_mode) for name in names}, dict(zip(hashed, hashes))


@pytest.mark.slow
@pytest.mark.parametrize("kind", list(HELD))
def test_a_database_another_program_holds_is_refused_as_it_is(project, tmp_path, kind, scanned_basics):
    from test_index_writes_that_fail import run_index as run_on_manual_clock
    make, mode, said = HELD[kind]
    db = tmp_path / "held.db"
    if make is None:
        scanned_basics.copy(db)
        make = lambda conn: None
    holder = sqlite3.connect(str(db), isolation_level=None)
    try:
        holder.execute("PRAGMA journal_mode=WAL")
        make(holder)
        holder.execute("BEGIN IMMEDIATE")
        holder.execute("CREATE TABLE t (x)")
        for name in (str(db), str(db) + "-wal", str(db) + "-shm"):
            if os.path.exists(name):
                os.chmod(name, mode)
        before = held_files(db)
        done, _saw = run_on_manual_clock(tmp_path, project, db, "none", timeout=120)
        assert done.returncode == 2, (done.stdout, done.stderr)
        lines = done.stderr.splitlines()
        assert len(lines) == 1 and said in lines[0] and str(db) in lines[0], done.stderr
        assert done.stdout == ""
        assert held_files(db) == before
        holder.execute("ROLLBACK")
    finally:
        holder.close()
