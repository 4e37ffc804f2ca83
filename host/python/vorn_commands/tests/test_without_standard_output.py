"""A command started with its standard output closed (`>&-`) runs as with
one sent nowhere: its results go nowhere, its work and its status are those
of a run with one (for index, the records it stores)."""
import os

import pytest

from conftest import said
from test_index_interrupted import stored


def close_standard_output():
    # Runs in the child after its standard output was set up: it starts without one.
    os.close(1)


@pytest.mark.parametrize("command", [["text-measures"], ["index", "--no-follow-imports"]])
def test_command_without_standard_output_runs_as_with_one_sent_nowhere(scanned_basics, tmp_path, command):
    project = tmp_path / "p"
    project.mkdir()
    (project / "a.py").write_text("import b\nr = b.f(1)\n")
    (project / "b.py").write_text("def f(x):\n    return x\n")
    runs = {}
    for how, preexec_fn in (("with", None), ("without", close_standard_output)):
        db = scanned_basics.copy(tmp_path / ("%s.db" % how))
        args = command + (["--db", db] if command[0] == "index" else []) + [str(project)]
        done = scanned_basics.run(*args, preexec_fn=preexec_fn)
        runs[how] = done.returncode, said(done.stderr, command[0]), stored(db, str(project))
    assert runs["with"][0] == 0, runs["with"]
    assert runs["without"] == runs["with"]
    if command[0] == "index":
        files, keys = runs["with"][2]
        assert len(files) == 2 and keys, runs["with"]
