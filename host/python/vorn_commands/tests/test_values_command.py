"""The values command: the top-level names of one file with the values the
engine's value finder reads for them, __all__ first, on a small file and on
the standard library's os.py (its default)."""
import os
import subprocess
import sys
import sysconfig
import textwrap

import pytest

import vorn_demo

SAMPLE = textwrap.dedent("""\
    import os
    __all__ = ['a', 'b'] + ['c']
    b = 'x'
    a = 1
    a = 2
    c = os.getcwd()
    d = a
    if False:
        pass
""")


def test_a_file_s_names_with_values_all_first(tmp_path, capsys):
    path = tmp_path / "sample.py"
    path.write_text(SAMPLE)
    assert vorn_demo.main(["values", str(path)]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].startswith("%s: 4 top-level names with values" % path)
    rows = [line.split(None, 1) for line in lines[1:] if not line.lstrip().startswith("(")]
    assert rows == [["__all__", "['a', 'b', 'c']"], ["a", "1  |  2"], ["b", "'x'"], ["d", "1  |  2"]]


def test_os_by_default(capsys):
    assert vorn_demo.main(["values"]) == 0
    out = capsys.readouterr().out
    first = out.splitlines()[0]
    assert first.startswith(os.path.join(sysconfig.get_paths()["stdlib"], "os.py") + ":")
    assert "\n  __all__ " in out and "'sep'" in out


def test_a_file_that_is_not_there(tmp_path, capsys):
    assert vorn_demo.main(["values", str(tmp_path / "missing.py")]) == 2
    assert "no such file" in capsys.readouterr().err


MAIN = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "vorn_demo.py")


@pytest.mark.parametrize("make, status, message", [
    (lambda root: root, 2, "is a folder"),
    (lambda root: root / "missing.py", 2, "no such file"),
    (lambda root: (root / "nul.py").write_bytes(b"x = 1\n\0\x1b[31my = 2\n") and root / "nul.py", 2,
     "not Python source (it holds NUL bytes)"),
    (lambda root: (root / os.fsdecode(b"caf\xe9.py")).write_text("a = 'b'\n") and root / os.fsdecode(b"caf\xe9.py"),
     {0, 1}, None),
])
def test_bad_files_give_a_message_and_a_status(tmp_path, make, status, message):
    path = make(tmp_path)
    done = subprocess.run([sys.executable, "-O", MAIN, "values", os.fsencode(str(path))], capture_output=True,
                          check=False)
    out, err = done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")
    assert "Traceback" not in out + err
    assert not [c for c in out + err if ord(c) < 32 and c not in "\n\t"]
    assert done.returncode in (status if isinstance(status, set) else {status}), (done.returncode, out, err)
    if message:
        assert message in err
