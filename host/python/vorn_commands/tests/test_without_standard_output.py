"""A command started with its standard output closed (`>&-`) runs as with
one sent nowhere: its results go nowhere, its work and its status are those
of a run with one."""
import os

import pytest


def close_standard_output():
    # Runs in the child after its standard output was set up: it starts without one.
    os.close(1)


@pytest.mark.parametrize("command", [["text-measures"], ["index", "--no-follow-imports"]])
def test_command_without_standard_output_runs_as_with_one_sent_nowhere(scanned_basics, tmp_path, command):
    project = tmp_path / "p"
    project.mkdir()
    (project / "a.py").write_text("import b\nr = b.f(1)\n")
    (project / "b.py").write_text("def f(x):\n    return x\n")
    done = scanned_basics.run(*command, str(project), preexec_fn=close_standard_output)
    assert done.returncode == 0, done.stderr
    assert "Traceback" not in done.stderr and "Error" not in done.stderr, done.stderr
