"""SIGTERM or SIGHUP where no exception can go on (a __del__): the command
ends at once with the signal's status rather than running on as if it
never came. (A run it ends with its clean-ups: test_index_interrupted.)"""
import os
import signal
import subprocess
import sys

import pytest

HOST = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

LOST_IN_A_FINALIZER = """
import os, signal, sys
sys.path.insert(0, %r)
from vorn_commands import termination

class Finalized:
    def __del__(self):
        os.kill(os.getpid(), int(sys.argv[1]))

with termination.termination_ends_command():
    Finalized()
    print("ran on", flush=True)
""" % HOST


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGHUP], ids=["SIGTERM", "SIGHUP"])
def test_a_signal_that_lands_in_a_finalizer_ends_the_command(signum):
    done = subprocess.run([sys.executable, "-c", LOST_IN_A_FINALIZER, str(int(signum))], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (128 + signum, "", "")
