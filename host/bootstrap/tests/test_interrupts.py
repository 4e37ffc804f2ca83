"""A Ctrl-C ends every command at once with one line and status 130, also
where the interpreter would lose it or be slow to act on it: before the
command begins, in a weakref callback or a __del__ (printed as "Exception
ignored" and swallowed), while many finalizers run, when a second one
lands in what the first one's way out runs, and during the interpreter's
exit (where SIGINT is back at its default and would end the
process without a word). The main job is a stand-in that sends itself
SIGINT at such a place; the real bootstrap runs it under the real launcher."""
import os
import shutil
import signal
import subprocess

import pytest

LINE = "scripts/main: interrupted\n"

# The signal is sent in the command itself.
IN_THE_COMMAND = """\
import os, signal, time

def main(argv):
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(30)
    print("ran on to the end")
    return 0
"""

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

# Many finalizers with some work each; the first to run sends the signal and
# runs until it lands. Each one that starts says so on the descriptor: none
# starts after the interrupt.
FINALIZERS = """\
import os, signal

class Finalized:
    sent = False
    def __del__(self, write=os.write, kill=os.kill, pid=os.getpid(), sigint=signal.SIGINT):
        write(1, b"del\\n")
        if not Finalized.sent:
            Finalized.sent = True
            kill(pid, sigint)
            while True:
                pass
        sum(range(20000))
"""

FINALIZERS_IN_THE_COMMAND = FINALIZERS + """
def main(argv):
    held = [Finalized() for _ in range(500)]
    del held
    print("ran on to the end")
    return 0
"""

FINALIZERS_AT_EXIT = FINALIZERS + """
held = [Finalized() for _ in range(500)]

def main(argv):
    print("done")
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

# A second Ctrl-C lands in the clean-up that the first one's way out runs,
# a clean-up that catches whatever it meets and logs it (as a destroyed
# object's clean-up step once did), then goes on.
SECOND_IN_A_CLEAN_UP = """\
import logging, os, signal, time

def main(argv):
    try:
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(30)
    finally:
        try:
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(30)
        except BaseException:
            logging.exception("the clean-up failed")
        print("the clean-up ran on")
    return 0
"""

QUIET_JOB = """\
def main(argv):
    print("ran")
    return 0
"""

# Put before the bootstrap's own code: a Ctrl-C while the interpreter starts
# and the bootstrap imports, before the command begins.
SENT_BEFORE_THE_COMMAND = "import os, signal\nos.kill(os.getpid(), signal.SIGINT)\n"


def make_home(folder, main_job, launcher, bootstrap, bootstrap_prefix=""):
    for sub in ("bootstrap", "python", "host-python", "build-files"):
        os.makedirs(os.path.join(folder, sub))
    with open(os.path.join(folder, "LICENSE.txt"), "w") as f:
        f.write("license\n")
    with open(bootstrap) as f:
        script = f.read()
    with open(os.path.join(folder, "bootstrap", "vorn.py"), "w") as f:
        f.write(bootstrap_prefix + script)
    shutil.copy2(launcher, os.path.join(folder, "build-files", "launcher"))
    with open(os.path.join(folder, "host-python", "vorn_demo.py"), "w") as f:
        f.write(main_job)
    return str(folder)


def run(command, sigint, main_name="scripts/main"):
    """The command, with VORN_MAIN_NAME set to main_name (None: unset)."""
    def set_sigint():
        signal.signal(signal.SIGINT, sigint)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})

    env = {key: value for key, value in os.environ.items() if key != "VORN_MAIN_NAME"}
    if main_name is not None:
        env["VORN_MAIN_NAME"] = main_name
    return subprocess.run(command, env=env, capture_output=True, text=True, timeout=120, preexec_fn=set_sigint)


@pytest.mark.parametrize("main_job, prefix, sigint, expected", [
    (IN_THE_COMMAND, "", signal.SIG_DFL, (130, "", LINE)),
    (IN_WEAKREF_CALLBACK, "", signal.SIG_DFL, (130, "", LINE)),
    (FINALIZERS_IN_THE_COMMAND, "", signal.SIG_DFL, (130, "del\n", LINE)),
    (SECOND_IN_A_CLEAN_UP, "", signal.SIG_DFL, (130, "", LINE)),
    (FINALIZERS_AT_EXIT, "", signal.SIG_DFL, (130, "done\ndel\n", LINE)),
    (AT_EXIT, "", signal.SIG_DFL, (130, "done\n", LINE)),
    (QUIET_JOB, SENT_BEFORE_THE_COMMAND, signal.SIG_DFL, (130, "", LINE)),
    # Ignored where the launcher started (a job started in the background):
    # it stays ignored throughout.
    (QUIET_JOB, SENT_BEFORE_THE_COMMAND, signal.SIG_IGN, (0, "ran\n", "")),
    (AT_EXIT, "", signal.SIG_IGN, (0, "done\n", "")),
], ids=["in-the-command", "weakref-callback", "finalizers", "second-in-a-clean-up", "finalizers-at-exit", "at-exit", "before-the-command",
        "ignored-before-the-command", "ignored-at-exit"])
def test_ctrl_c_ends_the_command_at_once_with_one_line(tmp_path, launcher, bootstrap, main_job, prefix, sigint,
                                                       expected):
    home = make_home(tmp_path / "home", main_job, launcher, bootstrap, prefix)
    done = run([os.path.join(home, "build-files", "launcher")], sigint)
    assert (done.returncode, done.stdout, done.stderr) == expected


# Without a name from the launcher script, the interrupt line names the
# program as the commands' own lines (usage, errors) do.
@pytest.mark.parametrize("main_name", [None, ""], ids=["unset", "empty"])
def test_the_interrupt_line_names_the_program_as_the_commands_do(tmp_path, launcher, bootstrap, monkeypatch,
                                                                 main_name):
    from vorn_commands import program_name
    if main_name is None:
        monkeypatch.delenv("VORN_MAIN_NAME", raising=False)
    else:
        monkeypatch.setenv("VORN_MAIN_NAME", main_name)
    home = make_home(tmp_path / "home", IN_THE_COMMAND, launcher, bootstrap)
    done = run([os.path.join(home, "build-files", "launcher")], signal.SIG_DFL, main_name)
    assert (done.returncode, done.stderr) == (130, "%s: interrupted\n" % program_name())
