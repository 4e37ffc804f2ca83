"""Fixtures of the command tests: an analysis database that already holds
the records of the modules every analysis reads first (builtins, typing and
the modules they import, followed to their end), made once per session by
the index command itself. A new database spends most of a run on them;
tests whose point is not a cold database start from a copy.

The suite may run in several worker processes (pytest-xdist): what a
session or a module makes once is then made once for them all, by the
first worker that asks, in a folder the workers share."""
import contextlib
import fcntl
import os
import shutil
import signal
import sqlite3
import subprocess
import sys

import pytest

HOST = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAIN = os.path.join(HOST, "vorn_demo.py")


def build_dir():
    """The build: the one ctest names in VORN_BUILD_DIR, else the one whose
    modules this process imports (<build>/python/zorezive/...)."""
    build = os.environ.get("VORN_BUILD_DIR")
    if build:
        return build
    from zorezive import typesolver
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(typesolver.__file__))))


# The built launcher, which runs the main job as the user runs it.
LAUNCHER = os.path.join(build_dir(), "build-files", "launcher")


def said(err, name):
    """The lines of a command's standard error (err, None for none) without
    its progress lines ("NAME: files 3 of 9", "NAME: reading the records
    back"), which a busy machine shows."""
    return [line for line in (err or "").splitlines() if not line.startswith(name + ": ")]

# The child of CScannedBasics.run: every analysis database a command opens
# without being given one is a new copy of the scanned one (for the running
# Python and the standard stubs, as that one was made), in a folder of its
# own that closing the stack removes.
_kChild = """\
import os, shutil, sys, tempfile
sys.argv[0] = %(main)r
sys.path.insert(0, %(host)r)
import analysisstack
_Open = analysisstack.Open


def Open(root, python_version=analysisstack._kRunningVersion, stub_dir=None, db_path=None):
    if db_path is not None or python_version != analysisstack._kRunningVersion or stub_dir is not None:
        return _Open(root, python_version, stub_dir, db_path)
    folder = tempfile.mkdtemp(prefix="vorn-analysis-")
    try:
        shutil.copyfile(%(seed)r, os.path.join(folder, "analysis.db"))
        stack = _Open(root, python_version, stub_dir, os.path.join(folder, "analysis.db"))
    except BaseException:
        shutil.rmtree(folder, ignore_errors=True)
        raise
    stack._fFolder = folder
    return stack


analysisstack.Open = Open
%(prelude)s
import vorn_demo
sys.exit(vorn_demo.main(sys.argv[1:]))
"""


# The start of a child's code whose main loop skips its waits: CLOCK, the
# loop's clock once the child sets a loop on it, is a manual one that the
# loop moves on to the next time it waits for instead of sleeping when it
# has nothing to run, and time.time, on which the planner times the interval
# between two scans of a file, moves on with it. It comes first: the
# analysis modules take time.time when they are imported. With real, CLOCK
# runs with the real time too, as the loop's usual clock does.
_kSkippedWaits = """\
import time
from guiutils import vgtk


class CSkippingClock(vgtk.ManualClock):
    def __init__(self, real):
        super().__init__()
        self.fReal = real
        self.fStart = time.monotonic()

    def __call__(self):
        return self.now + (time.monotonic() - self.fStart if self.fReal else 0.0)


CLOCK = CSkippingClock(%r)
_real_time = time.time
time.time = lambda: _real_time() + CLOCK.now
"""


def skipped_waits(real):
    return _kSkippedWaits % bool(real)


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: a test of several seconds, started before the others")


def pytest_collection_modifyitems(items):
    # The long tests first: with the workers taking the next test as each
    # one ends, the short ones then fill in and the workers end together.
    # Among them, one that needs the session's database of the basic modules
    # leads, and the others that need it follow those that do not: the
    # first worker makes it while the others have work that does not wait
    # for it.
    def waits(item):
        return "scanned_basics" in item.fixturenames

    items.sort(key=lambda item: (item.get_closest_marker("slow") is None, waits(item)))
    first = next((i for i, item in enumerate(items) if waits(item)), None)
    if first is not None and items[first].get_closest_marker("slow") is not None:
        items.insert(0, items.pop(first))


@contextlib.contextmanager
def group_killed_if_left(run):
    """For a child started in a session of its own: its process group is
    killed when the block leaves it running (an assertion failed, a wait
    ran out), so that no test leaves a run behind."""
    try:
        yield run
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()


@pytest.fixture
def sigint_at_default():
    """Child processes start with SIGINT at its default, also when the tests
    run as a background job, which ignores it: an ignored signal stays
    ignored in a child, a handler of this process's is reset at exec."""
    if signal.getsignal(signal.SIGINT) is not signal.SIG_IGN:
        yield
        return
    signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)


class CScannedBasics:
    """The session's database of the basic modules."""

    def __init__(self, path):
        self.path = path

    def copy(self, path):
        """A copy of the database at path (a new file); path, as a str."""
        shutil.copyfile(self.path, str(path))
        return str(path)

    def run(self, *args, timeout=600, prelude="", **kwargs):
        """Runs the main job with args in a child `python -O`, as the user
        runs it, except that each analysis database it makes for itself
        starts as a copy of this one, and that the code of prelude runs
        first; the finished process."""
        code = _kChild % {"main": MAIN, "host": HOST, "seed": self.path, "prelude": prelude}
        return subprocess.run([sys.executable, "-O", "-c", code] + list(args), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, timeout=timeout, **kwargs)


@pytest.fixture(scope="session")
def made_once(tmp_path_factory):
    """made_once(name, make): a folder of that name that make(folder) fills,
    made once for the whole run; the folder, as a pathlib path. Under
    several workers the first to ask makes it while the others wait; a make
    that fails leaves nothing, and the next to ask tries again."""
    if os.environ.get("PYTEST_XDIST_WORKER") is None:
        def made(name, make):
            folder = tmp_path_factory.mktemp(name, numbered=False)
            make(folder)
            return folder
        return made
    # Each worker's base folder is one of the run's; their parent is shared.
    shared = tmp_path_factory.getbasetemp().parent

    def made_by_one_worker(name, make):
        folder, done = shared / name, shared / (name + ".done")
        with open(str(shared / (name + ".lock")), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not done.exists():
                shutil.rmtree(str(folder), ignore_errors=True)
                folder.mkdir()
                make(folder)
                done.write_text("")
        return folder
    return made_by_one_worker


def _scan_basics(folder):
    # Named unlike the tests' own projects, which they find by their folder.
    (folder / "seed").mkdir()
    (folder / "seed" / "m.py").write_text("x = 1\n")
    db = folder / "basics.db"
    done = subprocess.run([sys.executable, "-O", MAIN, "index", "--db", str(db), str(folder / "seed")],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, timeout=600)
    assert done.returncode == 0 and "Traceback" not in done.stdout + done.stderr, done.stderr
    # Closed, the database is one file: its log was folded in.
    assert not os.path.exists(str(db) + "-wal")


@pytest.fixture(scope="session")
def scanned_basics(made_once):
    return CScannedBasics(str(made_once("basics", _scan_basics) / "basics.db"))


def derived_rows(db, project):
    """The derived records a database holds of the files of the project
    folder, by key and content, sorted: (file, scope, scanned file, scanned
    scope, record blob), each file of the project by its path in it."""
    inside = "/%s/" % os.path.basename(str(project))

    def name(url):
        return url.split(inside, 1)[1] if inside in url else url

    conn = sqlite3.connect(str(db))
    try:
        rows = conn.execute("""SELECT f.url, r.for_scope, s.url, r.scanned_scope, r.record_blob
            FROM records r JOIN files f USING (file_id) JOIN files s ON s.file_id = r.scanned_file_id
            WHERE r.scan_name = ':d'""").fetchall()
    finally:
        conn.close()
    return sorted((name(f), scope, name(s), scanned, blob) for f, scope, s, scanned, blob in rows if inside in f)


def indexed_answers(tmp_path, scanned_basics, files, queries):
    """The files ({name: source}) indexed alone with imports not followed,
    then each query asked on its own run (which scans nothing): {query:
    answer line}, and the database."""
    root = tmp_path / "proj"
    root.mkdir()
    for name, source in files.items():
        (root / name).write_text(source)
    db = scanned_basics.copy(tmp_path / "index.db")
    done = scanned_basics.run("index", "--db", db, "--no-follow-imports", str(root))
    assert done.returncode == 0, done.stderr
    asked = [arg for query in queries for arg in ("--query", query)]
    done = scanned_basics.run("index", "--db", db, "--no-follow-imports", *asked, str(root))
    assert done.returncode == 0, done.stderr
    assert ", 0 scans run," in done.stdout, done.stdout
    return {line.split(": ", 1)[1].split(" -> ")[0]: line for line in done.stdout.splitlines()
            if line.startswith("query")}, db
