"""`index` runs that are disturbed, then run again: the second run leaves
the database as a clean run of the files as they are leaves it. A file
appended to while it is scanned (right after the scan brought its lines up
to date, the child process pausing there through a hook), and a run killed right after a
given write to the database."""
import concurrent.futures
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import textwrap
import time

import pytest
from conftest import LAUNCHER, group_killed_if_left, skipped_waits

HOST = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAIN = os.path.join(HOST, "vorn_demo.py")
END = re.compile(r"^end: (\d+) files queued, (\d+) scans run, (\d+) records stored, ")

ADDED = "\n\nclass Added:\n    def h(self):\n        return [self]\n"

# The start of a child whose waits pass at once: a file changed during its
# scans is scanned again once the interval between two scans of a file has
# passed, and the run skips ahead to it instead of sleeping.
SKIPPING_WAITS = skipped_waits(real=True) + "vgtk.set_loop(vgtk.MainLoop(clock=CLOCK))\n"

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

# The child: index, the given file appended to (and its time moved on) at a
# known point of its scans: right before its whole-file primary scan starts
# (the freshness check found it to scan under its old time), right before
# its whole-file derived scan starts (its primary records made from the old
# text), after the first slice of either of those scans, which the scan is
# made to end after one step, or right before its derived scan with a scope
# of it asked for then.
CHANGED_AT_POINT = textwrap.dedent("""
    import os, sys
    point, target, added = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    from vornbase import location
    from zorezive import nestsweep
    changed = []

    def Change():
        changed.append(point)
        with open(target, "a") as f:
            f.write(added)
        st = os.stat(target)
        os.utime(target, ns=(st.st_atime_ns, st.st_mtime_ns + 5 * 10 ** 9))

    def IsTarget(loc):
        return not changed and location.PathForLocation(loc) == target

    def ChangedBefore(cls):
        def Make(loc, *args):
            if IsTarget(loc):
                Change()
            return cls(loc, *args)
        return Make

    def ChangedAfterFirstSlice(cls):
        class CSliced:
            def __init__(self, loc, *args):
                self._fScanner = cls(loc, *args)
                self._fTarget = IsTarget(loc)

            def Scan(self, end_time):
                if not self._fTarget or changed:
                    return self._fScanner.Scan(end_time)
                state = self._fScanner.Scan(0.0)
                if state is nestsweep.kTimedOut:
                    Change()
                return state

            def __getattr__(self, name):
                return getattr(self._fScanner, name)
        return CSliced

    def ChangedBeforeThenScopeAsked(cls):
        # Changed right before the scan, the file's records let go by the
        # record cache (as trimming does), and a scope of the file asked of
        # the planner then, as a query that could not finish it asks.
        def Make(loc, *args):
            if IsTarget(loc):
                Change()
                import singleton
                mgr = singleton.GetSingletons().fAnalysisMgr
                mgr.fInfoCache.ClearFiles([loc], False)
                mgr.fPassPlanner.AddPairsToPrimaryQueue([(loc, "")], True, 1)
            return cls(loc, *args)
        return Make

    kind, when = point.split("-", 1)
    name = "CWholeFilePrimaryScanner" if kind == "primary" else "CWholeFileSecondaryScanner"
    wrap = {"before": ChangedBefore, "after-first-slice": ChangedAfterFirstSlice,
            "before-then-scope-asked": ChangedBeforeThenScopeAsked}[when]
    setattr(nestsweep, name, wrap(getattr(nestsweep, name)))
    import vorn_demo
    code = vorn_demo.main(sys.argv[4:])
    assert changed, "the point was never reached"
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


# The child: index, killed with SIGKILL right after the first write that
# stores the named file with the named scan done (with any, when the name
# is empty).
KILLED_AFTER_MARK = textwrap.dedent("""
    import os, signal, sys
    target, scan_name = os.path.abspath(sys.argv[1]), sys.argv[2]
    from analysisdb import database
    from vornbase import location
    save = database.CAnalysisDb.SaveDataForFile

    def SaveThenDie(self, loc, records, scans_done, mtime):
        saved = save(self, loc, records, scans_done, mtime)
        if (saved and location.PathForLocation(loc) == target
                and (not scan_name or scan_name in scans_done.split(","))):
            os.kill(os.getpid(), signal.SIGKILL)
        return saved

    database.CAnalysisDb.SaveDataForFile = SaveThenDie
    import vorn_demo
    sys.exit(vorn_demo.main(sys.argv[3:]))
""")


# The child: the main job, as the user runs it.
RUN = "import sys, vorn_demo; sys.exit(vorn_demo.main(sys.argv[1:]))"


def child(script, *args, timeout=300):
    return subprocess.run([sys.executable, "-O", "-c", script] + [str(arg) for arg in args],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, timeout=timeout)


def index(project, db, follow_imports=False):
    done = child(RUN, "index", "--db", db, *(() if follow_imports else ("--no-follow-imports",)), project)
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


def differences(disturbed, clean):
    """What two results of stored() differ in: the files' rows, then the
    record keys that only one of them holds."""
    files, keys = disturbed
    clean_files, clean_keys = clean
    return ([(url, files.get(url), clean_files.get(url)) for url in sorted(set(files) | set(clean_files))
             if files.get(url) != clean_files.get(url)],
            sorted(set(keys) - set(clean_keys)), sorted(set(clean_keys) - set(keys)))


def write_project(root):
    (root / "big.py").write_text("import os\n\n" + "".join(
        "class C%d:\n    def f%d(self, a):\n        return a + %d\n\n    def g(self):\n        return self.f%d(1)\n\n"
        % (i, i, i, i) for i in range(40)))
    (root / "user.py").write_text("from big import C3\n\nv = C3().g()\nw = C3.f3\n")
    for n in range(6):
        (root / ("m%d.py" % n)).write_text("import big\n\nclass M%d(big.C%d):\n    def k(self):\n"
                                           "        return self.g()\n" % (n, n))


@pytest.fixture
def project(tmp_path):
    root = tmp_path / "proj"
    root.mkdir()
    write_project(root)
    return root


# Records whose presence depends on where the slices fall (an inference cut
# short by its slice keeps its partial answer), in two clean runs of a
# loaded machine as after a change or a kill:
# - the derived record that a method's call through self (C3.g's
#   self.f3(1)) gives the method it calls;
SELF_CALL_DERIVED = re.compile(r"^C(\d+)\|0\|\.f\1\|0\|$")


def self_call_derived(key, project_url):
    url, for_scope, scan_name, scanned_url, scanned_scope = key
    return (url.startswith(project_url) and scan_name == ":d" and url == scanned_url
            and SELF_CALL_DERIVED.match(for_scope) is not None
            and scanned_scope == for_scope.split(".")[0] + ".g|0|")


def depends_on_slices(key, files, project_url):
    url = key[0]
    if self_call_derived(key, project_url):
        return True
    # - a single scope of a module outside the project that an inference
    #   asked for: the file holds it without its whole-file primary scan.
    return not url.startswith(project_url) and ":p" not in files.get(url, (None, ""))[1].split(",")


def ends_as_a_clean_run_of_the_changed_file(first, project, db, tmp_path, scanned_basics):
    """The disturbed run ended normally, and one more run leaves the records
    of a clean run of the changed files, the added class among them. Both
    runs start from the basic modules already scanned: what is disturbed is
    the project's file. The records that depend on where the slices fall
    are left out of the comparison."""
    assert first.returncode == 0 and "Traceback" not in first.stdout + first.stderr, (first.stdout, first.stderr)
    index(project, db)
    clean = scanned_basics.copy(tmp_path / "clean.db")
    index(project, clean)
    project_url = "file:%s/" % project

    def compared(db):
        files, keys = stored(db, project)
        return files, [key for key in keys if not depends_on_slices(key, files, project_url)]
    disturbed, clean_run = compared(db), compared(clean)
    assert disturbed == clean_run, differences(disturbed, clean_run)
    assert any(key[1] == "Added|0|" for key in stored(db, project)[1])


@pytest.mark.slow
def test_a_file_appended_to_while_it_is_scanned(project, tmp_path, scanned_basics):
    db = scanned_basics.copy(tmp_path / "index.db")
    first = child(SKIPPING_WAITS + APPEND_AFTER_READ, project / "big.py", ADDED, "index", "--db", db,
                  "--no-follow-imports", project)
    ends_as_a_clean_run_of_the_changed_file(first, project, db, tmp_path, scanned_basics)


# Wherever a change lands during a run, the file ends rescanned or not
# current, and the next run leaves it as a clean run of the changed files.
@pytest.mark.slow
@pytest.mark.parametrize("point", ["primary-before", "primary-after-first-slice", "derived-before",
                                   "derived-before-then-scope-asked", "derived-after-first-slice"])
def test_a_file_changed_at_a_known_point_of_its_scans(project, tmp_path, point, scanned_basics):
    db = scanned_basics.copy(tmp_path / "index.db")
    first = child(SKIPPING_WAITS + CHANGED_AT_POINT, point, project / "big.py", ADDED, "index", "--db", db,
                  "--no-follow-imports", project)
    ends_as_a_clean_run_of_the_changed_file(first, project, db, tmp_path, scanned_basics)


# The project the kill tests index with imports followed: the modules and
# stubs it reaches are scanned too, each with its primary scan first and its
# derived one later, so that a kill falls between the two for some of them.
def write_followed_project(folder):
    root = folder / "proj"
    root.mkdir()
    write_project(root)
    # user.py's call of big.h gives h a derived record of another file's scan.
    with open(root / "big.py", "a") as f:
        f.write("\ndef h(a):\n    return a\n")
    (root / "user.py").write_text("import json\nimport big\nfrom big import C3\n\nv = C3().g()\nw = json.loads('1')\n"
                                  "x = big.h(2)\n")
    # Two clean runs' databases of it, from nothing, side by side: what they
    # agree on is what every run of it stores.
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        runs = [pool.submit(index, root, folder / name, True) for name in ("clean.db", "clean-again.db")]
        for run in runs:
            run.result()


@pytest.fixture(scope="module")
def followed(made_once):
    """The followed project, and a clean run's database of it, made once."""
    return made_once("followed", write_followed_project)


@pytest.fixture(scope="module")
def followed_project(followed):
    return followed / "proj"


@pytest.fixture(scope="module")
def clean_db(followed):
    return followed / "clean.db"


@pytest.fixture(scope="module")
def clean_reference(clean_db):
    """What a clean run of the followed project stores."""
    return stored(clean_db)


@pytest.fixture(scope="module")
def clean_agreement(followed, clean_reference):
    """The record keys two clean runs of the followed project both store,
    and those either of them stores."""
    _files, keys = clean_reference
    _files, other_keys = stored(followed / "clean-again.db")
    return set(keys) & set(other_keys), set(keys) | set(other_keys)


# The tests of the followed project run in one worker: the others would
# only wait while it is made.
@pytest.mark.slow
@pytest.mark.xdist_group("followed")
def test_files_left_with_their_primary_scan_alone_get_the_derived_one(followed_project, clean_db, tmp_path):
    """What a run cut short between the primary and the derived scan of
    every file leaves: the next run gives each its derived scan, also the
    modules and stubs reached only through other files found current."""
    db = tmp_path / "index.db"
    shutil.copyfile(clean_db, db)
    conn = sqlite3.connect(str(db))
    with conn:
        assert conn.execute("UPDATE files SET scans_done = ':p' WHERE scans_done = ':d,:p'").rowcount > 100
    conn.close()
    index(followed_project, db, follow_imports=True)
    files, _keys = stored(db)
    assert [url for url, (_mtime, done) in files.items() if done == ":p"] == []


# A kill early and a kill late, with imports followed: the run after it
# leaves the database as a clean run leaves it, but for the records that
# depend on where the slices fall.
@pytest.mark.slow
@pytest.mark.xdist_group("followed")
@pytest.mark.parametrize("writes", [80, 200])
def test_a_run_killed_then_run_again(followed_project, clean_reference, clean_agreement, tmp_path, writes):
    project = followed_project
    db = tmp_path / "index.db"
    killed = child(KILLED_AFTER_WRITE, writes, "index", "--db", db, project)
    assert killed.returncode == -9, (killed.stdout, killed.stderr)
    index(project, db, follow_imports=True)
    files, keys = stored(db)
    clean_files, _clean_keys = clean_reference
    # Every file the clean run stores with a scan done is stored alike. The
    # killed run may have reached a module or two the clean one did not:
    # each whole. Rows with no time and no scan (extension modules an import
    # named) come and go between two clean runs alike, and hold nothing.
    scanned = {url: row for url, row in clean_files.items() if row[1]}
    assert {url: files.get(url) for url in scanned} == scanned
    # No file is left with its primary scan and without its derived one.
    assert [url for url, (_mtime, done) in files.items() if done == ":p"] == []
    # Record by record, of every file the clean run stores (the project's
    # and those outside it, primary and derived): each record both clean
    # runs store is stored, and nothing neither of them stores. A record
    # only one of them stores depends on where the slices fell (the order a
    # module's derived scans meet its scopes in, an inference cut short by
    # its slice).
    both, either = clean_agreement
    kept = {key for key in keys if key[0] in clean_files}
    # Two clean runs agree on the records a method's call through self
    # gives the method it calls as often as not, and so may a run after a
    # kill: they are left out, as in the changed-file runs.
    project_url = "file:%s/" % project
    both = {key for key in both if not self_call_derived(key, project_url)}
    assert sorted(both - kept) == []
    assert sorted(kept - either) == []


# The child: index, the derived scan of the named file asked for before its
# primary whole-file scan (when the first other file's primary whole-file
# scan starts, at the best priority), and killed with SIGKILL right after
# the first write that stores the named file with its primary scan done.
DERIVED_FIRST_THEN_KILLED = textwrap.dedent("""
    import os, signal, sys
    target = os.path.abspath(sys.argv[1])
    from analysisdb import database
    from vornbase import location
    from zorezive import nestsweep
    asked = []
    scanner = nestsweep.CWholeFilePrimaryScanner

    def AskDerivedFirst(loc, *args):
        if not asked and location.PathForLocation(loc) != target:
            import singleton
            asked.append(loc)
            planner = singleton.GetSingletons().fAnalysisMgr.fPassPlanner
            planner.AddPairsToSecondaryQueue([(location.CreateFromUrl("file:" + target), "*")], True, 0)
            print("derived scan asked first", file=sys.stderr, flush=True)
        return scanner(loc, *args)

    save = database.CAnalysisDb.SaveDataForFile

    def SaveThenDie(self, loc, records, scans_done, mtime):
        saved = save(self, loc, records, scans_done, mtime)
        if saved and location.PathForLocation(loc) == target and ":p" in scans_done.split(","):
            os.kill(os.getpid(), signal.SIGKILL)
        return saved

    nestsweep.CWholeFilePrimaryScanner = AskDerivedFirst
    database.CAnalysisDb.SaveDataForFile = SaveThenDie
    import vorn_demo
    sys.exit(vorn_demo.main(sys.argv[2:]))
""")


@pytest.mark.slow
def test_a_run_killed_after_a_primary_scan_that_its_derived_scan_ran_before(tmp_path, scanned_basics):
    """A file's derived scan asked for before its primary whole-file scan
    finds no primary records and derives nothing; the primary scan then
    owes the file its derived scan again. Killed right after the primary
    scan's write, the file is stored as not derived, and the next run
    makes its derived records as a clean run does."""
    project = tmp_path / "proj"
    project.mkdir()
    # use.py's primary scan comes first: the files are taken in name order.
    (project / "w.py").write_text("def h(a):\n    return a\n\n\ndef k(b):\n    return h(b)\n\n\n"
                                  "x = h(2)\ny = k('s')\n")
    (project / "use.py").write_text("import w\n\nz = w.k(1.5)\n")
    db = scanned_basics.copy(tmp_path / "index.db")
    killed = child(DERIVED_FIRST_THEN_KILLED, project / "w.py", "index", "--db", db, "--no-follow-imports", project)
    assert killed.returncode == -9 and "derived scan asked first" in killed.stderr, (killed.stdout, killed.stderr)
    url = "file:%s" % (project / "w.py")
    assert stored(db, project)[0][url][1] == ":p"
    index(project, db)
    clean = scanned_basics.copy(tmp_path / "clean.db")
    index(project, clean)
    derived = [key for key in stored(clean, project)[1] if key[2] == ":d" and key[0] == url]
    assert len(derived) >= 3, derived
    assert stored(db, project) == stored(clean, project)


def generated_project(root, modules):
    """Modules whose classes call each other's methods: a few seconds of
    primary and derived scans."""
    root.mkdir()
    for n in range(modules):
        (root / ("mod%d.py" % n)).write_text("import mod%d\n\n" % ((n + 1) % modules) + "".join(
            "class K%d:\n    def f(self, a):\n        return mod%d.K%d().g(a)\n\n    def g(self, b):\n"
            "        return [b, self.f]\n\n" % (i, (n + 1) % modules, i) for i in range(12)))
    return root


@pytest.mark.slow
def test_ctrl_c_ends_a_run_at_once_and_the_next_run_completes(tmp_path, sigint_at_default):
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


def catches_sigint(pid, timeout=60.0):
    """Waits until the process catches SIGINT (its handler is in place, as
    the launcher's first step puts it) or has ended."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/status" % pid) as status:
                caught = next(line for line in status if line.startswith("SigCgt:"))
        except (OSError, StopIteration):
            return
        if int(caught.split()[1], 16) & (1 << (signal.SIGINT - 1)):
            return
        time.sleep(0.001)


@pytest.mark.slow
def test_ctrl_c_twice_ends_a_run_with_the_one_line(tmp_path, sigint_at_default):
    """Users press Ctrl-C twice: the second lands anywhere in what the
    first one's way out runs (a scanner destroyed, the database closed), and
    the run still ends with the one line and status 130. Many runs, each
    with its own moments, within a time bound."""
    root = generated_project(tmp_path / "proj", 80)
    env = dict(os.environ, VORN_MAIN_NAME="scripts/main")
    moments = random.Random(106)
    cases = [(n, moments.uniform(0.1, 1.5), moments.uniform(0.0005, 0.005)) for n in range(40)]
    deadline = time.monotonic() + 180

    def interrupted_twice(case):
        n, first, second = case
        if time.monotonic() >= deadline:
            return None
        # A process group of its own with SIGINT at its default, as a
        # terminal's foreground job has it; each signal goes to the group.
        run = subprocess.Popen([LAUNCHER, "index", "--db", str(tmp_path / ("run%d.db" % n)),
                                "--no-follow-imports", str(root)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               universal_newlines=True, start_new_session=True, env=env)
        try:
            # The moments count from the launcher's first step: before it, a
            # busy machine's loader still maps the program, and a Ctrl-C ends
            # it as it ends any program that has not started.
            catches_sigint(run.pid)
            time.sleep(first)
            os.killpg(run.pid, signal.SIGINT)
            time.sleep(second)
            os.killpg(run.pid, signal.SIGINT)
            out, err = run.communicate(timeout=60)
        finally:
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGKILL)
                run.wait()
        return (run.returncode, err), (n, first, second, out[-300:])

    # Two runs at a time: each mostly waits for its moments.
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        ended = [result for result in pool.map(interrupted_twice, cases) if result is not None]
    for outcome, what in ended:
        assert outcome == (130, "scripts/main: interrupted\n"), what
    assert ended
    print("%d runs" % len(ended))


@pytest.mark.slow
@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGHUP], ids=["SIGTERM", "SIGHUP"])
def test_sigterm_or_sighup_ends_a_run_as_ctrl_c_does(tmp_path, signum):
    """Its temporary database removed on the way out, quietly, with the
    status a shell gives a program the signal ended."""
    root, temp = generated_project(tmp_path / "proj", 80), tmp_path / "tmp"
    temp.mkdir()
    run = subprocess.Popen([LAUNCHER, "index", "--no-follow-imports", str(root)], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, universal_newlines=True, start_new_session=True,
                           env=dict(os.environ, TMPDIR=str(temp)))
    with group_killed_if_left(run):
        first = run.stdout.readline()
        assert first.startswith("progress: "), first + run.stderr.read()
        assert [name for name in os.listdir(temp) if name.startswith("vorn-analysis-")]
        run.send_signal(signum)
        out, err = run.communicate(timeout=60)
    assert (run.returncode, err) == (128 + signum, ""), (out[-300:], err)
    assert "end:" not in out
    assert os.listdir(temp) == []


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
def test_a_failed_scan_costs_its_file_not_the_run(project, tmp_path, optimize, scanned_basics):
    # From the basic modules already scanned: the scans are the project's.
    db = scanned_basics.copy(tmp_path / "a.db")
    args = [sys.executable] + (["-O"] if optimize else []) + ["-c", FAILING_SCAN, "index", "--no-follow-imports",
                                                              "--db", db, str(project)]
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, timeout=120)
    assert done.returncode == 1, (done.stdout, done.stderr)
    assert "RuntimeError: the third scan fails" in done.stderr
    assert re.search(r"Unexpected exception: the scan of file:\S+ failed; the other files go on", done.stderr), done.stderr
    assert done.stderr.splitlines()[-1] == ("scripts/main index: the scan of 1 file failed (each error is reported "
                                            "above with its file); the others were analysed"), done.stderr
    assert "end:" in done.stdout and "background analysis failed" not in done.stderr
