"""Every scenario runs in a child process of the build's interpreter (Debian's,
the one that sees PyQt5) on the offscreen platform, with at most one
application per child. A child prints what it saw; the test compares."""
import os
import subprocess
import sys
import textwrap

import pytest

PRELUDE = '''
import gc, sys, weakref
import qtbridge
import qtbridge_testhooks as hooks
from PyQt5 import QtCore, QtGui, QtWidgets, sip

def out(*values):
    print(*values, flush=True)

def spin(until=lambda: False, timeout_ms=3000):
    """Runs the event loop until until() holds (looked at every 5 ms) or the
    time is up; answers whether it holds."""
    loop = QtCore.QEventLoop()
    poll = QtCore.QTimer()
    poll.setInterval(5)
    poll.timeout.connect(lambda: until() and loop.quit())
    QtCore.QTimer.singleShot(timeout_ms, loop.quit)
    poll.start()
    loop.exec_()
    poll.stop()
    return bool(until())
'''

APP = "app = qtbridge.VGuiApplication.CreateInstance(['test'])\n"


class Child:
    def __init__(self, proc):
        self.returncode = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.lines = proc.stdout.splitlines()

    def __repr__(self):
        return "exit %d\nstdout:\n%s\nstderr:\n%s" % (self.returncode, self.stdout, self.stderr)


@pytest.fixture
def qt_child(tmp_path):
    """run(body, prelude=True, app=True, setup="", path=()) -> Child. With
    prelude the body finds qtbridge, the test hooks, PyQt5, out() and spin();
    with app also `app`, made by VGuiApplication.CreateInstance; `setup` runs
    before the body. `path` folders come first on the child's module path."""
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)

    def run(body, prelude=True, app=True, setup="", path=()):
        env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
        modules = os.path.join(os.environ["VORN_BUILD_DIR"], "python")
        env.update(PYTHONPATH=os.pathsep.join([str(p) for p in path] + [modules]), PYTHONDONTWRITEBYTECODE="1",
                   QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=str(runtime))
        code = (PRELUDE if prelude else "") + (APP if prelude and app else "") + textwrap.dedent(setup) + textwrap.dedent(body)
        proc = subprocess.run([sys.executable, "-c", code], env=env, cwd=str(tmp_path), timeout=120,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        return Child(proc)

    return run


@pytest.fixture
def clean_child(qt_child):
    """As qt_child, and the child must exit cleanly with nothing on stderr."""
    def run(body, **kwargs):
        child = qt_child(body, **kwargs)
        assert child.returncode == 0 and child.stderr == "", child
        return child

    return run
