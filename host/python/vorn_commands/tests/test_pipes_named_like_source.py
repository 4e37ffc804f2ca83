"""A pipe named like a source file is never opened to be read: a command
given it as its file says so in one line, and a project that holds one (a
module another file imports) is analysed without it. Each command runs in a
child process with a timeout: a read of the pipe would wait for a writer
forever."""
import os
import subprocess
import sys

import pytest

HOST = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAIN = os.path.join(HOST, "vorn_demo.py")


@pytest.fixture
def project(tmp_path):
    root = tmp_path / "proj"
    root.mkdir()
    os.mkfifo(str(root / "x.py"))
    (root / "y.py").write_text("import x\nfrom x import z\n\nclass A(x.B):\n    def f(self):\n        return z\n")
    return root


def run_main(*args):
    return subprocess.run([sys.executable, "-O", MAIN] + [str(arg) for arg in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=60)


@pytest.mark.parametrize("command, extra", [("class-details", ()), ("values", ()), ("complete", ("", "A"))])
def test_a_pipe_given_as_the_file_is_refused(project, command, extra):
    done = run_main(command, project / "x.py", *extra)
    assert done.returncode in (1, 2), (done.stdout, done.stderr)
    assert "Traceback" not in done.stderr and "not a regular file" in done.stderr, done.stderr


@pytest.mark.parametrize("args", [
    ("index", "--no-follow-imports"),
    ("lookup",),
], ids=lambda args: args[0])
def test_a_project_holding_a_pipe_is_analysed_without_it(project, args, scanned_basics):
    # The analysis starts from the basic modules already scanned.
    done = scanned_basics.run(*args, str(project), timeout=60)
    assert done.returncode == 0, (done.stdout, done.stderr)
    assert "Traceback" not in done.stdout + done.stderr


def test_the_shared_reader_refuses_what_is_not_a_regular_file(project, tmp_path):
    # Opened without waiting: safe in this process.
    from zorezive import utils
    for path in (project / "x.py", tmp_path):
        with pytest.raises(OSError, match="not a regular file"):
            utils.ReadRegularFile(str(path))
    assert utils.ReadRegularFile(str(project / "y.py")).startswith(b"import x")
