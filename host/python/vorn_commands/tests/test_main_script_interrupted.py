"""A Ctrl-C while scripts/main checks its packages, configures or builds
ends it as one during a command does: `scripts/main: interrupted` and
status 130. The step is held by a stand-in of its program, first on PATH,
until the signal comes."""
import os
import signal
import subprocess
import time

import pytest
from conftest import group_killed_if_left

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))))

# A stand-in that says it has started, then waits for the signal, when its
# arguments match the step held; else it does nothing.
STAND_IN = """#!/bin/sh
case " $* " in
  *"%s"*) : > "%s"; exec sleep 120 ;;
esac
exit 0
"""

# The step: (the program held, a word of its arguments then).
STEPS = {"package check": ("dpkg-query", "-W"), "configure": ("cmake", " -S "), "build": ("cmake", "--build")}


@pytest.mark.parametrize("step", STEPS.values(), ids=STEPS.keys())
def test_a_ctrl_c_before_the_command_runs_gives_the_line(tmp_path, sigint_at_default, step):
    program, word = step
    bin_dir, started = tmp_path / "bin", tmp_path / "started"
    bin_dir.mkdir()
    stand_in = bin_dir / program
    stand_in.write_text(STAND_IN % (word, started))
    stand_in.chmod(0o755)
    env = dict(os.environ, PATH="%s:%s" % (bin_dir, os.environ["PATH"]), VORN_BUILD=str(tmp_path / "build"))
    # A process group of its own with SIGINT at its default, as a
    # terminal's foreground job has it; the signal goes to the whole group.
    run = subprocess.Popen(["scripts/main", "--help"], cwd=ROOT, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, universal_newlines=True, start_new_session=True)
    with group_killed_if_left(run):
        # Bounded only for a step that never comes: the test then fails.
        deadline = time.monotonic() + 300
        while not started.exists():
            assert run.poll() is None, run.communicate()
            assert time.monotonic() < deadline, "the step held never started"
            time.sleep(0.05)
        os.killpg(run.pid, signal.SIGINT)
        out, err = run.communicate(timeout=60)
    assert run.returncode == 130, (out, err)
    assert err.endswith("scripts/main: interrupted\n") and err.count("interrupted") == 1, err
