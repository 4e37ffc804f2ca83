"""Every command of `--help` ends cleanly whatever becomes of its standard
streams: into a pipe whose reader has gone (`| true`) or goes after one line
(`| head -1`) it ends quietly with status 141 (0 when all of it was written
before the reader left), output still buffered at its end included; into a
full device (`> /dev/full`) it says so in one line, status 1; started
without standard error (`2>&-`) it does its work as with one sent nowhere."""
import concurrent.futures
import os
import re
import subprocess

import pytest

from conftest import LAUNCHER, said

kClosedStatus = 141
kTimeout = 600


def _help_commands():
    import vorn_demo
    vorn_demo.load_commands()
    return sorted(vorn_demo.COMMANDS)


# The arguments of each command of --help: a small project, one file of it,
# or what the command takes instead; any other command takes the project.
ARGUMENTS = {
    "modules": [],
    "qt-idle": [],
    "stub-conditions": [],
    "class-details": ["{file}"],
    "values": ["{file}"],
    "complete": ["{file}", "", "os"],
    "index": ["--db", "{db}", "--no-follow-imports", "{project}"],
    "debug": ["{program}", "{ran}"],
}
# Several seconds each: started first.
SLOW = ("index", "tour")
# The debugger's lines are on standard error and the program's output is the
# program's: its program here writes no line and leaves a file behind.
kQuietProgram = "import sys\nopen(sys.argv[1], 'w').write('ran')\n"


def _project(folder):
    folder.mkdir()
    (folder / "a.py").write_text(
        "import os\nimport b\n\n\nclass A:\n    def m(self):\n        return b.f(1)\n\n\n"
        "def f(x):\n    return A().m()\n\n\nNAMES = ['a', 'b']\n")
    (folder / "b.py").write_text("def f(x):\n    return [x]\n")
    return folder


def _masked(text):
    """Output as it is the same from run to run: figures masked, the index's
    progress lines (one a second) left out."""
    return [re.sub(r"\d+(\.\d+)?", "N", line) for line in text.splitlines() if not line.startswith("progress: ")]


def _run(argv, stdout, stderr=subprocess.PIPE, preexec_fn=None):
    done = subprocess.run(argv, stdout=stdout, stderr=stderr, preexec_fn=preexec_fn, universal_newlines=True,
                          timeout=kTimeout)
    return done.returncode, done.stdout, done.stderr


def _into_closed_pipe(argv):
    """Into a pipe whose reader has gone before the first write."""
    read, write = os.pipe()
    os.close(read)
    try:
        return _run(argv, write)
    finally:
        os.close(write)


def _into_head(argv):
    """Into `head -1`; (status, head's line, standard error)."""
    head = subprocess.Popen(["head", "-1"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            universal_newlines=True)
    try:
        status, _, err = _run(argv, head.stdin)
        head.stdin.close()
        line = head.stdout.read()
        head.wait(timeout=kTimeout)
    finally:
        if head.poll() is None:
            head.kill()
            head.wait()
    return status, line, err


def _into_full_device(argv):
    with open("/dev/full", "w") as full:
        return _run(argv, full)


def _close_standard_error():
    os.close(2)


def _without_standard_error(argv):
    return _run(argv, subprocess.PIPE, None, _close_standard_error)


@pytest.mark.parametrize("name", [pytest.param(name, marks=pytest.mark.slow) if name in SLOW else name
                                  for name in _help_commands()])
def test_command_ends_cleanly_whatever_its_standard_streams(scanned_basics, tmp_path, name):
    project = _project(tmp_path / "proj")
    (tmp_path / "quiet.py").write_text(kQuietProgram)
    dbs = iter(range(10))

    def argv(ran="ran"):
        # Each run its own copy of the database, as a second run over one
        # would scan nothing.
        values = {"project": str(project), "file": str(project / "a.py"), "program": str(tmp_path / "quiet.py"),
                  "ran": str(tmp_path / ran), "db": scanned_basics.copy(tmp_path / ("%d.db" % next(dbs)))}
        return [LAUNCHER, name] + [arg.format(**values) for arg in ARGUMENTS.get(name, ["{project}"])]

    runs = {"normal": (lambda a: _run(a, subprocess.PIPE), argv()),
            "closed": (_into_closed_pipe, argv()),
            "head": (_into_head, argv()),
            "full": (_into_full_device, argv()),
            "no-stderr": (_without_standard_error, argv("ran-without-stderr"))}
    if name == "tour":
        del runs["normal"]  # minutes under load; its work is told by its headings below
    with concurrent.futures.ThreadPoolExecutor(len(runs)) as pool:
        futures = {mode: pool.submit(run, args) for mode, (run, args) in runs.items()}
        done = {mode: future.result() for mode, future in futures.items()}

    if name == "debug":
        for mode, (status, _, err) in done.items():
            assert status == 0 and "Traceback" not in (err or ""), (mode, err)
        assert (tmp_path / "ran-without-stderr").read_text() == "ran"
        return
    status, _, err = done["closed"]
    assert (status, said(err, name)) == (kClosedStatus, []), done["closed"]
    status, line, err = done["head"]
    assert status in (0, kClosedStatus) and said(err, name) == [], done["head"]
    status, _, err = done["full"]
    assert (status, said(err, name)) == (
        1, ["scripts/main %s: cannot write to standard output: No space left on device" % name]), done["full"]
    status, out, _ = done["no-stderr"]
    assert status == 0, done["no-stderr"]
    if name == "tour":
        import vorn_demo
        assert [row for row in out.splitlines() if row.startswith("== ")] == (
            ["== %s" % step for step in vorn_demo.TOUR] + ["== debug (demo program)"]), out
        return
    status, normal, err = done["normal"]
    assert status == 0 and said(err, name) == [], done["normal"]
    # The same work: its summary and as many lines as the run with standard
    # error (whose examples may differ where an answer depends on timing).
    with_err, without = _masked(normal), _masked(out)
    assert (without[:1], len(without)) == (with_err[:1], len(with_err)), (out, normal)
    assert _masked(line) in ([], with_err[:1]), line  # [] for the index's progress line
