"""A run holds the database for itself: a second run is refused at once
while the first holds it; the lock goes with the run, also with a run
that is killed, and a run never holds a lock file that the run before it
has removed."""
import os
import signal
import subprocess
import sys

import pytest

from analysisdb import store
from dbfixtures import ChildEnv

HOLD = """
import sys
from analysisdb import store
with store.HeldForOneRun(sys.argv[1]):
    print("held", flush=True)
    sys.stdin.readline()
"""


def test_a_second_run_is_refused_while_the_first_holds_it(db_path):
    lock_path = db_path + store.kRunLockSuffix
    with store.HeldForOneRun(db_path):
        assert os.path.isfile(lock_path)
        with pytest.raises(store.InUseError, match="in use by another run"):
            with store.HeldForOneRun(db_path):
                pass
        assert os.path.isfile(lock_path)
    assert not os.path.exists(lock_path)
    with store.HeldForOneRun(db_path):
        pass


def test_a_killed_run_leaves_no_lock(db_path):
    child = subprocess.Popen([sys.executable, "-c", HOLD, db_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True, env=ChildEnv())
    try:
        assert child.stdout.readline() == "held\n"
        with pytest.raises(store.InUseError):
            with store.HeldForOneRun(db_path):
                pass
    finally:
        child.send_signal(signal.SIGKILL)
        child.wait()
    assert os.path.isfile(db_path + store.kRunLockSuffix)  # left behind, and no longer locked
    with store.HeldForOneRun(db_path):
        pass


def test_the_lock_of_a_file_removed_meanwhile_does_not_count(db_path, monkeypatch):
    """A run that opened the lock file just before the run holding it ended
    (and removed it) gets the lock on the removed file: it takes a new one."""
    first = store.HeldForOneRun(db_path)
    first.__enter__()
    flock = store.fcntl.flock
    calls = []

    def FirstEndsMeanwhile(fd, how):
        calls.append(fd)
        if len(calls) == 1:
            first.__exit__(None, None, None)
        return flock(fd, how)

    monkeypatch.setattr(store.fcntl, "flock", FirstEndsMeanwhile)
    with store.HeldForOneRun(db_path):
        assert len(calls) == 2
        monkeypatch.setattr(store.fcntl, "flock", flock)
        with pytest.raises(store.InUseError):
            with store.HeldForOneRun(db_path):
                pass


@pytest.mark.parametrize("make", [os.mkdir, lambda path: os.symlink("elsewhere", path)], ids=["folder", "link"])
def test_a_lock_file_that_is_no_regular_file_is_refused_and_kept(db_path, make):
    lock_path = db_path + store.kRunLockSuffix
    make(lock_path)
    with pytest.raises(OSError):
        with store.HeldForOneRun(db_path):
            pass
    assert os.path.lexists(lock_path)
