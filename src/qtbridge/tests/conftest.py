"""Every scenario runs in a child process of the build's interpreter (Debian's,
the one that sees PyQt5) on the offscreen platform, with at most one
application per child. A child prints what it saw; the test compares."""
import importlib.util
import os
import shutil
import signal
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


@pytest.fixture(scope="session")
def built_modules():
    """The folder of the built modules: the build's that ctest names in
    VORN_BUILD_DIR, else the one this process imports qtbridge from."""
    build = os.environ.get("VORN_BUILD_DIR")
    if build:
        return os.path.join(build, "python")
    spec = importlib.util.find_spec("qtbridge")
    if spec is None or not spec.origin:
        pytest.fail("qtbridge is not on the module path and VORN_BUILD_DIR is not set")
    return os.path.dirname(spec.origin)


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


@pytest.fixture
def qt_child(tmp_path, built_modules, sigint_at_default):
    """run(body, prelude=True, app=True, setup="", path=(), valgrind=False,
    env_extra=None, leaks=False) -> Child. With prelude the body finds qtbridge, the test
    hooks, PyQt5, out() and spin(); with app also `app`, made by
    VGuiApplication.CreateInstance; `setup` runs before the body. `path` folders come first on the child's module path.
    `env_extra` adds to the child's environment. `leaks` (under valgrind)
    lists on standard error the blocks lost at exit. The child starts with SIGINT
    at its default, as from a terminal."""
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)

    def run(body, prelude=True, app=True, setup="", path=(), valgrind=False, env_extra=None, leaks=False):
        env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
        env.update(PYTHONPATH=os.pathsep.join([str(p) for p in path] + [built_modules]), PYTHONDONTWRITEBYTECODE="1",
                   QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=str(runtime), **(env_extra or {}))
        code = (PRELUDE if prelude else "") + (APP if prelude and app else "") + textwrap.dedent(setup) + textwrap.dedent(body)
        command = [sys.executable, "-c", code]
        if valgrind:
            # The interpreter's own allocator hides freed memory from valgrind.
            env["PYTHONMALLOC"] = "malloc"
            # Freed and out-of-bounds memory is what is looked for: without the
            # tracking of undefined values the run takes half the time.
            # With `leaks`, the blocks lost for good at exit are listed with
            # where each was allocated; they count as no error, as the
            # interpreter and Qt leave some of their own.
            leak_check = (["--leak-check=full", "--show-leak-kinds=definite", "--errors-for-leak-kinds=none"]
                          if leaks else ["--leak-check=no"])
            command = ["valgrind", "-q", "--error-exitcode=99", "--undef-value-errors=no"] + leak_check + command
        proc = subprocess.run(command, env=env, cwd=str(tmp_path), timeout=600 if valgrind else 120,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        return Child(proc)

    return run


@pytest.fixture
def valgrind_child(qt_child):
    """As qt_child, under valgrind (skipped where it is missing), which sees a
    use of freed memory that a plain run may survive: the child must exit 0
    with no invalid access reported. The blocks lost for good at exit are
    listed on standard error, for a test to look for its own among them."""
    if not shutil.which("valgrind"):
        pytest.skip("valgrind is not installed: a use of freed memory would go unseen")

    def run(body, **kwargs):
        child = qt_child(body, valgrind=True, leaks=True, **kwargs)
        assert child.returncode == 0 and "Invalid" not in child.stderr, child
        return child

    return run


@pytest.fixture
def clean_child(qt_child):
    """As qt_child, and the child must exit cleanly with nothing on stderr."""
    def run(body, **kwargs):
        child = qt_child(body, **kwargs)
        assert child.returncode == 0 and child.stderr == "", child
        return child

    return run
