"""Disk trouble: a write that finds no room (a full file system, the
process's file-size limit) answers false as a busy database does, says so
once, and leaves the file intact for the next write; a folder that cannot be
written opens the database read-only, or in memory when there is none, and
says so once. Each scenario runs in a child process (diskchild.py)."""
import json
import os
import shutil
import subprocess
import sys

import pytest

from dbfixtures import ChildEnv, HERE

CHILD = os.path.join(HERE, "diskchild.py")


def NamespaceWorks():
    """Whether this process may mount in a mount namespace of its own."""
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("mount"):
        return False
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "mount", "-t", "tmpfs", "-o",
                            "size=64k", "tmpfs", "/mnt"], capture_output=True)
    return probe.returncode == 0


def RunChild(scenario, folder, in_namespace):
    command = [sys.executable, CHILD, scenario, str(folder)]
    if in_namespace:
        command = ["unshare", "--mount", "--propagation", "private"] + command
    done = subprocess.run(command, capture_output=True, text=True, env=ChildEnv(), timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.fixture(scope="module")
def namespace():
    return NamespaceWorks()


def Saying(lines, text):
    return [line for line in lines if text in line]


@pytest.mark.parametrize("scenario", ["full-fsize", "full-tmpfs"])
def test_no_room_refuses_the_write_and_the_next_one_stores(tmp_path, namespace, scenario):
    if scenario == "full-tmpfs" and not namespace:
        pytest.skip("mounting a tmpfs needs root and a mount namespace")
    out = RunChild(scenario, tmp_path, scenario == "full-tmpfs")
    assert out["small"] is True
    assert out["big while full"] == [False, False]
    assert out["small read while full"] == ["a"]
    assert out["big after"] is True and out["big read after"] == [100000]
    assert len(Saying(out["log"], "no room to write")) == 1, out["log"]
    assert len(Saying(out["log"], "takes writes again")) == 1, out["log"]


@pytest.mark.parametrize("existing", [True, False], ids=["a database there", "none there"])
def test_a_folder_that_cannot_be_written(tmp_path, namespace, existing):
    if not namespace and os.geteuid() == 0:
        pytest.skip("root writes a chmod'ed folder; a read-only bind needs a mount namespace")
    folder = tmp_path / os.fsdecode(b"ro\xff")  # a path that is not UTF-8 on the way too
    folder.mkdir()
    out = RunChild("ro-existing" if existing else "ro-none", folder, namespace)
    said = Saying(out["log"], "cannot be written")
    assert len(said) == 1 and str(tmp_path) in said[0], out["log"]
    assert out["changes"] == []
    if existing:
        assert out["opened as"] == "read-only" and "opened it read-only" in said[0]
        assert out["read"] == ["a"]
        assert out["saves"] == [False, False] and out["read new"] == []
        assert out["folder"] == ["analysis.db"]
    else:
        assert out["opened as"] == "in memory" and "in memory" in said[0]
        assert out["read"] == []
        assert out["saves"] == [True, True] and out["read new"] == ["b"]
        assert out["folder"] == []
