"""A Ctrl-C ends every command with one line and status 130, also where the
interpreter would lose it: in a weakref callback (printed as "Exception
ignored" and swallowed), and during the interpreter's exit (where SIGINT is
back at its default and ends the process without a word). The main job is a
stand-in that sends itself SIGINT at such a place; the real bootstrap runs
it, under the real launcher for the exit."""
import os
import shutil
import signal
import subprocess
import sys

import pytest

BOOTSTRAP = os.path.join(os.environ["VORN_SOURCE_DIR"], "host", "bootstrap", "vorn.py")
LAUNCHER = os.path.join(os.environ["VORN_BUILD_DIR"], "build-files", "launcher")

# The signal is sent in a weakref callback, which then runs until the
# interpreter's handler has raised KeyboardInterrupt inside it.
IN_WEAKREF_CALLBACK = """\
import os, signal, time, weakref

class Target:
    pass

def callback(ref):
    os.kill(os.getpid(), signal.SIGINT)
    while True:
        pass

def main(argv):
    target = Target()
    ref = weakref.ref(target, callback)
    del target
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        time.sleep(0.01)
    print("ran on to the end")
    return 0
"""

# The signal is sent while the interpreter tears the module down, once the
# command has ended with status 0.
AT_EXIT = """\
import os, signal

class SendsAtTeardown:
    def __del__(self, kill=os.kill, pid=os.getpid(), sigint=signal.SIGINT):
        kill(pid, sigint)

keeper = SendsAtTeardown()

def main(argv):
    print("done")
    return 0
"""


def make_home(folder, main_job):
    os.makedirs(os.path.join(folder, "bootstrap"))
    os.makedirs(os.path.join(folder, "python"))
    os.makedirs(os.path.join(folder, "host-python"))
    os.makedirs(os.path.join(folder, "build-files"))
    with open(os.path.join(folder, "LICENSE.txt"), "w") as f:
        f.write("license\n")
    shutil.copy2(BOOTSTRAP, os.path.join(folder, "bootstrap", "vorn.py"))
    shutil.copy2(LAUNCHER, os.path.join(folder, "build-files", "launcher"))
    with open(os.path.join(folder, "host-python", "vorn_demo.py"), "w") as f:
        f.write(main_job)
    return str(folder)


def at_default_sigint():
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def run(command):
    env = dict(os.environ, VORN_MAIN_NAME="scripts/main")
    return subprocess.run(command, env=env, capture_output=True, text=True, timeout=120,
                          preexec_fn=at_default_sigint)


def test_interrupt_swallowed_by_a_weakref_callback_still_ends_the_command(tmp_path):
    home = make_home(tmp_path / "home", IN_WEAKREF_CALLBACK)
    done = run([sys.executable, "-OSEs", os.path.join(home, "bootstrap", "vorn.py"), "--use-vornhome", home])
    assert (done.returncode, done.stdout, done.stderr) == (130, "", "scripts/main: interrupted\n")


def test_interrupt_during_the_interpreters_exit_ends_the_command_so(tmp_path):
    if not os.path.isfile(LAUNCHER):
        pytest.skip("the launcher is not built")
    home = make_home(tmp_path / "home", AT_EXIT)
    done = run([os.path.join(home, "build-files", "launcher")])
    assert (done.returncode, done.stdout, done.stderr) == (130, "done\n", "scripts/main: interrupted\n")
