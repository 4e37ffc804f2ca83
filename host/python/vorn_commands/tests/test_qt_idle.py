"""The qt-idle command, in a child process of its own (one application per
process)."""
import importlib.util
import os
import subprocess
import sys

import pytest

EXPECTED = """\
idle callbacks [1, 2, 3]: analyse at priority 1, status and flush at priority 5
analyse 1
analyse 2
analyse 2: opens a nested event loop
status 1 (in the nested loop)
flush (in the nested loop)
removed idle 3
status 2 (in the nested loop)
analyse 2: nested event loop done
analyse 3
removed idle 1
status 3
removed idle 2
target sees key press 'x': swallowed
target sees key press 'y': passed on
line edit text: 'y' (the mouse press went straight to it)
"""


def in_a_deleted_folder(folder):
    def enter_and_delete():
        os.chdir(folder)
        os.rmdir(folder)
    return enter_and_delete


@pytest.mark.parametrize("how", ["interpreter", "launcher-in-a-deleted-folder"])
def test_qt_idle_prints_the_calls_in_order(tmp_path, how):
    if importlib.util.find_spec("qtbridge") is None:
        reason = "qtbridge is not built for this interpreter"
        print(reason)
        pytest.skip(reason)
    env = dict(os.environ, XDG_RUNTIME_DIR=str(tmp_path))
    if how == "interpreter":
        command, preexec = [sys.executable, "-c", "import sys, vorn_demo; sys.exit(vorn_demo.main(['qt-idle']))"], None
    else:
        # Started without site folders, it looks for PyQt5 through a child
        # interpreter, which must not trip over the folder that is gone.
        from conftest import LAUNCHER
        (tmp_path / "gone").mkdir()
        command, preexec = [LAUNCHER, "qt-idle"], in_a_deleted_folder(str(tmp_path / "gone"))
    proc = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                          timeout=120, preexec_fn=preexec)
    assert (proc.returncode, proc.stderr) == (0, "")
    assert proc.stdout == EXPECTED
