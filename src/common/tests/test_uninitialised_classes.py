"""Every class of every module, made without its __init__ (by __new__
alone, or as a subclass whose __init__ skips the base's), answers every
method, attribute and common slot with a result or an exception: never a
crash, a hang or a SystemError. Each module is probed in a child process
(uninitialised_probe.py) under a time and memory limit, so that a crash
fails its own case and names the last use it reached."""
import os
import pathlib
import resource
import subprocess
import sys

import pytest

from test_every_module import CHECKED_ELSEWHERE, MODULES

PROBE = pathlib.Path(__file__).with_name("uninitialised_probe.py")
SECONDS = 300
MEMORY = 4 << 30


def limited():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY, MEMORY))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def last_use(stdout):
    uses = [line for line in stdout.splitlines() if line.startswith("USE ")]
    return uses[-1][4:] if uses else "(before the first use)"


@pytest.mark.parametrize("module_name", [m for m in MODULES if m not in CHECKED_ELSEWHERE])
def test_no_class_crashes_before_init(module_name, tmp_path):
    env = dict(os.environ, HOME=str(tmp_path), PYTHONFAULTHANDLER="")
    try:
        done = subprocess.run([sys.executable, str(PROBE), module_name, str(tmp_path)], capture_output=True,
                              text=True, timeout=SECONDS, preexec_fn=limited, env=env, cwd=tmp_path)
    except subprocess.TimeoutExpired as timeout:
        out = timeout.stdout.decode() if isinstance(timeout.stdout, bytes) else (timeout.stdout or "")
        pytest.fail(f"{module_name}: no answer in {SECONDS} s; last use: {last_use(out)}")
    if "No module named" in done.stderr and done.returncode == 1 and "USE " not in done.stdout:
        pytest.skip(f"{module_name}: {done.stderr.strip().splitlines()[-1]}")
    assert done.returncode == 0 and done.stdout.rstrip().endswith("DONE"), (
        f"{module_name}: exit {done.returncode}; last use: {last_use(done.stdout)}\n{done.stderr[-3000:]}")
    bad = [line[4:] for line in done.stdout.splitlines() if line.startswith("BAD ")]
    assert bad == [], "SystemError, a failure without its error:\n" + "\n".join(bad)


def test_a_row_of_a_class_with_an_init_state_refuses_before_init_after_its_unpacker():
    from vornbase import location
    from zorezive import nestrecord
    data = nestrecord._CCrossFileData.__new__(nestrecord._CCrossFileData)
    loc = location.CreateFromUrl("file:///p/a.py")
    with pytest.raises(RuntimeError, match=r"^_CCrossFileData\.__init__ was not called$"):
        data.GetInDatabaseInfoKeys(loc)
    with pytest.raises(TypeError, match="no_such"):  # the unpacker's complaint still comes first
        data.GetInDatabaseInfoKeys(loc, no_such=1)
    with pytest.raises(TypeError, match="positional argument"):
        data.GetInDatabaseInfoKeys(loc, None, None, None)
    with pytest.raises(TypeError, match="positional argument"):
        data.GetInDatabaseInfoKeys()
    with pytest.raises(TypeError, match="multiple values for keyword argument .loc."):
        data.GetInDatabaseInfoKeys(loc, loc=loc)
    ready = nestrecord._CCrossFileData(None)
    assert ready.GetInDatabaseInfoKeys(loc) == set()
