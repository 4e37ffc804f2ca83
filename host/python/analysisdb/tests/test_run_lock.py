"""A run holds the database for itself: a second run is refused at once
while the first holds it, by whatever name of the file it is given; the
lock goes with the run, also with a run that is killed, and a run never
holds a lock file that the run before it has removed."""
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


def _LinkTo(db_path, other):
    link = os.path.join(other, "link.db")
    os.symlink(db_path, link)
    return link


def _LinkToFolder(db_path, other):
    os.symlink(os.path.dirname(db_path), os.path.join(other, "folder"))
    return os.path.join(other, "folder", os.path.basename(db_path))


def _HardLink(db_path, other):
    link = os.path.join(other, "hard.db")
    os.link(db_path, link)
    return link


# Other names that lead to the database file, made in another folder.
NAMES = {"a link to it": _LinkTo, "a link to its folder": _LinkToFolder, "a hard link": _HardLink}


@pytest.mark.parametrize("name", NAMES.values(), ids=NAMES.keys())
def test_a_run_by_another_name_of_the_file_is_refused(db_path, tmp_path, name):
    open(db_path, "wb").close()
    other = tmp_path / "other"
    other.mkdir()
    alias = name(db_path, str(other))
    for first, second in ((db_path, alias), (alias, db_path)):
        with store.HeldForOneRun(first):
            with pytest.raises(store.InUseError, match="in use by another run"):
                with store.HeldForOneRun(second):
                    pass
    # No lock file stays, beside either name.
    assert not [name for name in os.listdir(tmp_path) + os.listdir(other) if name.endswith(store.kRunLockSuffix)]
