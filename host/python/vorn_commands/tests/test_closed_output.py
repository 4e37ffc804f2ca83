"""A command whose standard output is closed by its reader (`| head -1`)
ends at once and quietly: no traceback, the status a shell gives a program
SIGPIPE ended, and the database as a Ctrl-C leaves it, which the next run
goes on from."""
import subprocess

import pytest

from conftest import LAUNCHER
from test_index_interrupted import generated_project, index

kClosedStatus = 141


def first_line_then_close(*args):
    """Runs the main job through the launcher, reads its first line, closes
    its standard output; (first line, status, standard error)."""
    run = subprocess.Popen([LAUNCHER] + [str(arg) for arg in args],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    try:
        first = run.stdout.readline()
        run.stdout.close()
        err = run.stderr.read()
        run.wait(timeout=120)
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    return first, run.returncode, err


@pytest.mark.slow
def test_index_ends_at_once_when_its_output_is_closed(tmp_path):
    root, db = generated_project(tmp_path / "proj", 80), tmp_path / "a.db"
    first, status, err = first_line_then_close("index", "--db", db, "--no-follow-imports", root)
    assert first.startswith("progress: "), (first, err)
    assert status == kClosedStatus and err == "", (status, err)
    # Ended at the next progress line, not at the scan's end: the next run
    # over the same database has scans left, and ends as a clean run does.
    assert index(root, db) > 0


def test_scan_ends_quietly_when_its_output_is_closed(tmp_path):
    big = tmp_path / "big.py"
    big.write_text("".join("class K%d:\n    def f(self, a):\n        return [a]\n\n" % n for n in range(400)))
    first, status, err = first_line_then_close("scan", big)
    assert first.startswith("scope "), (first, err)
    assert status == kClosedStatus and err == "", (status, err)
