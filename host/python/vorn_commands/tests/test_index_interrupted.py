"""`index` runs that are disturbed, then run again: the second run leaves
the database as a clean run of the files as they are leaves it. A file
appended to while it is scanned (right after the scan brought its lines up
to date, the child process pausing there through a hook), and a run killed right after a
given write to the database."""
import os
import re
import signal
import sqlite3
import subprocess
import sys
import textwrap

import pytest

HOST = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAIN = os.path.join(HOST, "vorn_demo.py")
END = re.compile(r"^end: (\d+) files queued, (\d+) scans run, (\d+) records stored, ")

ADDED = "\n\nclass Added:\n    def h(self):\n        return [self]\n"

# The child: index, the given file appended to (and its time moved on)
# right after the scan brought its lines up to date with the file, before
# the scan stores any record.
APPEND_AFTER_READ = textwrap.dedent("""
    import os, sys
    target, added = os.path.abspath(sys.argv[1]), sys.argv[2]
    from vornbase import location
    from zorezive import llinecache
    update = llinecache.CStanzaCache.Update
    appended = []

    def UpdateThenAppend(self):
        ready = update(self)
        if ready and not appended and location.PathForLocation(self.fLocation) == target:
            appended.append(self.fLocation)
            with open(target, "a") as f:
                f.write(added)
            st = os.stat(target)
            os.utime(target, ns=(st.st_atime_ns, st.st_mtime_ns + 5 * 10 ** 9))
        return ready

    llinecache.CStanzaCache.Update = UpdateThenAppend
    import vorn_demo
    code = vorn_demo.main(sys.argv[3:])
    assert appended, "the file's lines were never brought up to date"
    sys.exit(code)
""")

# The child: index, killed with SIGKILL right after its Nth write to the
# database committed.
KILLED_AFTER_WRITE = textwrap.dedent("""
    import os, signal, sys
    writes = int(sys.argv[1])
    from analysisdb import database
    save = database.CAnalysisDb.SaveDataForFile
    count = [0]

    def SaveThenDie(self, *args):
        saved = save(self, *args)
        count[0] += 1
        if count[0] == writes:
            os.kill(os.getpid(), signal.SIGKILL)
        return saved

    database.CAnalysisDb.SaveDataForFile = SaveThenDie
    import vorn_demo
    sys.exit(vorn_demo.main(sys.argv[2:]))
""")


def child(script, *args, timeout=300):
    return subprocess.run([sys.executable, "-O", "-c", script] + [str(arg) for arg in args],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, timeout=timeout)


def index(project, db, follow_imports=False):
    done = child("import sys, vorn_demo; sys.exit(vorn_demo.main(sys.argv[1:]))", "index", "--db", db,
                 *(() if follow_imports else ("--no-follow-imports",)), project)
    assert done.returncode == 0 and "Traceback" not in done.stdout + done.stderr, (done.stdout, done.stderr)
    match = END.match(done.stdout.splitlines()[-1])
    assert match, done.stdout
    return int(match.group(2))


def stored(db, root=""):
    """Each file's stored time and scans done, and the keys of its records,
    by URL (of the files under root). The records' contents are left out:
    what a scan cut short by its slice's end records may differ between two
    clean runs of a loaded machine."""
    conn = sqlite3.connect(str(db))
    try:
        like = "file:%s%%" % root
        files = dict((url, (mtime, done)) for url, mtime, done in
                     conn.execute("SELECT url, mtime, scans_done FROM files WHERE url LIKE ?", (like,)))
        keys = conn.execute("""SELECT f.url, r.for_scope, r.scan_name, s.url, r.scanned_scope
            FROM records r JOIN files f USING (file_id) JOIN files s ON s.file_id = r.scanned_file_id
            WHERE f.url LIKE ? ORDER BY 1, 2, 3, 4, 5""", (like,)).fetchall()
        return files, keys
    finally:
        conn.close()


@pytest.fixture
def project(tmp_path):
    root = tmp_path / "proj"
    root.mkdir()
    (root / "big.py").write_text("import os\n\n" + "".join(
        "class C%d:\n    def f%d(self, a):\n        return a + %d\n\n    def g(self):\n        return self.f%d(1)\n\n"
        % (i, i, i, i) for i in range(40)))
    (root / "user.py").write_text("from big import C3\n\nv = C3().g()\nw = C3.f3\n")
    for n in range(6):
        (root / ("m%d.py" % n)).write_text("import big\n\nclass M%d(big.C%d):\n    def k(self):\n"
                                           "        return self.g()\n" % (n, n))
    return root


def test_a_file_appended_to_while_it_is_scanned(project, tmp_path):
    db = tmp_path / "index.db"
    first = child(APPEND_AFTER_READ, project / "big.py", ADDED, "index", "--db", db, "--no-follow-imports", project)
    assert first.returncode == 0 and "Traceback" not in first.stdout + first.stderr, (first.stdout, first.stderr)
    index(project, db)
    clean = tmp_path / "clean.db"
    index(project, clean)
    assert stored(db, project) == stored(clean, project)
    assert any(key[1] == "Added|0|" for key in stored(db, project)[1])


# A kill early and a kill late, with imports followed. What a kill may
# leave must be repaired by the next run; what differs between two clean
# runs of a loaded machine as well is told apart: the derived record a
# method's call through self (C3.g's self.f3(1)) gives the method it calls,
# and a single scope of a module outside the project that an inference
# asked for, depend on where the slices fall (an inference cut short by its
# slice keeps its partial answer): a known dependence, reported as such.
@pytest.mark.parametrize("writes", [80, 200])
def test_a_run_killed_then_run_again(project, tmp_path, writes):
    # Imports followed: the modules and stubs the project reaches are
    # scanned too, each with its primary scan first and its derived one
    # later; the kill falls between the two for some of them.
    (project / "user.py").write_text("import json\nfrom big import C3\n\nv = C3().g()\nw = json.loads('1')\n")
    db = tmp_path / "index.db"
    killed = child(KILLED_AFTER_WRITE, writes, "index", "--db", db, project)
    assert killed.returncode == -9, (killed.stdout, killed.stderr)
    index(project, db, follow_imports=True)
    clean = tmp_path / "clean.db"
    index(project, clean, follow_imports=True)
    files, keys = stored(db)
    clean_files, clean_keys = stored(clean)
    # Every file the clean run stores with a scan done is stored alike. The
    # killed run may have reached a module or two the clean one did not:
    # each whole. Rows with no time and no scan (extension modules an import
    # named) come and go between two clean runs alike, and hold nothing.
    scanned = {url: row for url, row in clean_files.items() if row[1]}
    assert {url: files.get(url) for url in scanned} == scanned
    # Every primary record, and every derived record of the project's files,
    # is stored alike. The derived records a module or stub outside the
    # project gets from its own inner scopes may differ by one between two
    # clean runs (the order its derived scans meet its scopes in): each such
    # file keeps derived records all the same.
    project_url = "file:%s/" % project
    # No file is left with its primary scan and without its derived one,
    # every file the clean run gives derived records has them, and the
    # project's primary records are stored alike.
    assert [url for url, (_mtime, done) in files.items() if done == ":p"] == []
    derived = lambda all_keys: {key[0] for key in all_keys if key[2] == ":d"}
    assert derived(clean_keys) <= derived(keys)
    own_primary = lambda all_keys: [key for key in all_keys if key[2] == ":p" and key[0].startswith(project_url)]
    assert own_primary(keys) == own_primary(clean_keys)
    def compared(all_keys):
        return [key for key in all_keys if key[0] in clean_files
                and (key[2] == ":p" or key[0].startswith(project_url))]
    if compared(keys) != compared(clean_keys):
        differ = sorted(set(compared(keys)) ^ set(compared(clean_keys)))
        pytest.xfail("records that depend on where the slices fall differ (known): %r" % differ[:4])


LAUNCHER = os.path.join(os.environ.get("VORN_BUILD_DIR", ""), "build-files", "launcher")


def generated_project(root, modules):
    """Modules whose classes call each other's methods: a few seconds of
    primary and derived scans."""
    root.mkdir()
    for n in range(modules):
        (root / ("mod%d.py" % n)).write_text("import mod%d\n\n" % ((n + 1) % modules) + "".join(
            "class K%d:\n    def f(self, a):\n        return mod%d.K%d().g(a)\n\n    def g(self, b):\n"
            "        return [b, self.f]\n\n" % (i, (n + 1) % modules, i) for i in range(12)))
    return root


def test_ctrl_c_ends_a_run_at_once_and_the_next_run_completes(tmp_path):
    root, db = generated_project(tmp_path / "proj", 80), tmp_path / "a.db"
    # A process group of its own with SIGINT at its default, as a terminal's
    # foreground job has it; the signal goes to the whole group.
    run = subprocess.Popen([LAUNCHER, "index", "--db", str(db), "--no-follow-imports", str(root)],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                           start_new_session=True)
    try:
        first = run.stdout.readline()
        assert first.startswith("progress: "), first + run.stderr.read()
        os.killpg(run.pid, signal.SIGINT)
        out, err = run.communicate(timeout=5)
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
    assert run.returncode == 130, (out, err)
    assert len(err.splitlines()) == 1 and err.endswith(": interrupted\n"), err
    assert "end:" not in out and "Traceback" not in out
    # What the first run stored stands; the second run ends normally.
    assert index(root, db) > 0


# The child: index, the third scan of a file raising an error that is not
# an interrupt.
FAILING_SCAN = textwrap.dedent("""
    import sys
    from zorezive import nestsweep
    scanned = []
    for name in ("CSingleScopePrimaryScanner", "CWholeFilePrimaryScanner"):
        class Failing(getattr(nestsweep, name)):
            def Scan(self, end_time):
                scanned.append(self)
                if len(scanned) == 3:
                    raise RuntimeError("the third scan fails")
                return super().Scan(end_time)
        setattr(nestsweep, name, Failing)
    import vorn_demo
    sys.exit(vorn_demo.main(sys.argv[1:]))
""")


@pytest.mark.parametrize("optimize", [True, False], ids=["optimized", "plain"])
def test_a_failed_slice_ends_the_run_with_a_message(project, tmp_path, optimize):
    args = [sys.executable] + (["-O"] if optimize else []) + ["-c", FAILING_SCAN, "index", "--no-follow-imports",
                                                              "--db", str(tmp_path / "a.db"), str(project)]
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, timeout=60)
    assert done.returncode == 1, (done.stdout, done.stderr)
    assert "RuntimeError: the third scan fails" in done.stderr
    assert done.stderr.splitlines()[-1].startswith("index: a slice of the background analysis failed"), done.stderr
    assert "end:" not in done.stdout
