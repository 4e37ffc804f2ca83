"""`index` runs that are disturbed, then run again: the second run leaves
the database as a clean run of the files as they are leaves it. A file
appended to while it is scanned (right after the scan read its text, the
child process pausing there through a hook), and a run killed after a
number of slices."""
import os
import re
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
# right after the scan first read its text.
APPEND_AFTER_READ = textwrap.dedent("""
    import os, sys
    target, added = os.path.abspath(sys.argv[1]), sys.argv[2]
    from vornbase import location
    from zorezive import llinecache
    read_text = llinecache.ReadText
    appended = []

    def ReadThenAppend(loc):
        text = read_text(loc)
        if not appended and location.PathForLocation(loc) == target:
            appended.append(loc)
            with open(target, "a") as f:
                f.write(added)
            st = os.stat(target)
            os.utime(target, ns=(st.st_atime_ns, st.st_mtime_ns + 5 * 10 ** 9))
        return text

    llinecache.ReadText = ReadThenAppend
    import vorn_demo
    code = vorn_demo.main(sys.argv[3:])
    assert appended, "the file was never read"
    sys.exit(code)
""")

# The child: index, killed with SIGKILL at the start of slice N of the scan.
KILLED_AT_SLICE = textwrap.dedent("""
    import os, signal, sys
    slices = int(sys.argv[1])
    from zorezive import passplanner
    import vorn_commands.index as index_command
    run = index_command.CIndexRun.Run
    count = [0]

    def Run(self):
        slice_ = self.planner._CB_DoIdleAnalysis
        def Counted(*args):
            count[0] += 1
            if count[0] == slices:
                os.kill(os.getpid(), signal.SIGKILL)
            return slice_(*args)
        self.planner._CB_DoIdleAnalysis = Counted
        return run(self)

    index_command.CIndexRun.Run = Run
    import vorn_demo
    sys.exit(vorn_demo.main(sys.argv[2:]))
""")


def child(script, *args, timeout=300):
    return subprocess.run([sys.executable, "-O", "-c", script] + [str(arg) for arg in args],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, timeout=timeout)


def index(project, db):
    done = child("import sys, vorn_demo; sys.exit(vorn_demo.main(sys.argv[1:]))", "index", "--db", db,
                 "--no-follow-imports", project)
    assert done.returncode == 0 and "Traceback" not in done.stdout + done.stderr, (done.stdout, done.stderr)
    match = END.match(done.stdout.splitlines()[-1])
    assert match, done.stdout
    return int(match.group(2))


def stored(db, root):
    """The project files' stored times, scans done and rows, by file name."""
    conn = sqlite3.connect(str(db))
    try:
        prefix = "file:%s/" % root
        files = {url[len(prefix):]: (mtime, done) for url, mtime, done in
                 conn.execute("SELECT url, mtime, scans_done FROM files WHERE url LIKE ?", (prefix + "%",))}
        rows = conn.execute("""SELECT f.url, r.for_scope, r.scan_name, s.url, r.scanned_scope, r.class_equivs,
                r.import_equivs, r.record_blob
            FROM records r JOIN files f USING (file_id) JOIN files s ON s.file_id = r.scanned_file_id
            WHERE f.url LIKE ? ORDER BY 1, 2, 3, 4, 5""", (prefix + "%",)).fetchall()
        return files, rows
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
    assert any(row[1] == "Added|0|" for row in stored(db, project)[1])


@pytest.mark.parametrize("slices", [3, 12, 40])
def test_a_run_killed_then_run_again(project, tmp_path, slices):
    db = tmp_path / "index.db"
    killed = child(KILLED_AT_SLICE, slices, "index", "--db", db, "--no-follow-imports", project)
    assert killed.returncode == -9, (killed.stdout, killed.stderr)
    index(project, db)
    clean = tmp_path / "clean.db"
    index(project, clean)
    assert stored(db, project) == stored(clean, project)
