"""The bootstrap stand-in: its command line, sys.path and the hand-over to the main job."""
import json
import os
import subprocess
import sys

import pytest

from conftest import BOOTSTRAP

MAIN_JOB = """\
import json, sys
def main(argv):
    print(json.dumps({"args": argv, "path": sys.path, "executable": sys.executable}))
    return 3
"""


def run_bootstrap(*args):
    return subprocess.run([sys.executable, "-OSEs", BOOTSTRAP] + list(args), capture_output=True, text=True)


@pytest.fixture
def home(tmp_path):
    os.makedirs(tmp_path / "python")
    os.makedirs(tmp_path / "host-python")
    (tmp_path / "host-python" / "vorn_demo.py").write_text(MAIN_JOB)
    return str(tmp_path)


def test_hands_user_arguments_to_main_job(home):
    proc = run_bootstrap("--use-vornhome", home, "--verbose", "debug", "a b", "--verbose")
    assert proc.returncode == 3, proc.stderr
    seen = json.loads(proc.stdout)
    assert seen["args"] == ["--verbose", "debug", "a b", "--verbose"]
    assert seen["path"][:2] == [os.path.join(home, "python"), os.path.join(home, "host-python")]
    # Child interpreters are started with a real interpreter.
    assert os.path.basename(seen["executable"]).startswith("python")
    assert os.path.isfile(seen["executable"])


@pytest.mark.parametrize("args", [[], ["--use-vornhome"], ["debug", "--use-vornhome", "/"],
                                  ["--use-vornhome", "/no/such/home"]])
def test_refuses_a_command_line_without_home(args):
    proc = run_bootstrap(*args)
    assert proc.returncode == 2
    assert proc.stdout == ""
    assert "--use-vornhome" in proc.stderr or "/no/such/home" in proc.stderr
