"""A file whose name is not UTF-8 goes through the engine like any other:
lookup, infer and class-details on a folder holding one, each in a child
process as the user runs it."""
import os
import subprocess
import sys

import pytest

HOST = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAIN = os.path.join(HOST, "vorn_demo.py")
NAME = b"\xe9t\xe9.py"  # Latin-1 bytes: not UTF-8

SOURCE = b"class Box:\n    def get(self):\n        return 1\n\nb = Box()\nx = b.get()\n"


@pytest.fixture
def project(tmp_path):
    folder = os.fsencode(str(tmp_path / "project"))
    os.mkdir(folder)
    with open(os.path.join(folder, NAME), "wb") as f:
        f.write(SOURCE)
    return folder


@pytest.mark.parametrize("command, target, expected", [
    ("lookup", "folder", "found in: the same scope 2"),
    ("infer", "folder", "instances by class: Box 1"),
    ("class-details", "file", "1 classes in \\udce9t\\udce9.py, 1 with a record, 1 with all bases resolved"),
])
def test_a_file_name_that_is_not_utf8(project, command, target, expected):
    path = project if target == "folder" else os.path.join(project, NAME)
    done = subprocess.run([os.fsencode(sys.executable), b"-O", os.fsencode(MAIN), command.encode(), path],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, timeout=300,
                          env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    assert done.returncode == 0 and "Traceback" not in done.stderr, done.stderr[-4000:]
    assert expected in done.stdout.splitlines(), done.stdout
    assert "failed" not in done.stdout
