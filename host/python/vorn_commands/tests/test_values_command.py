"""The values command: the top-level names of one file with the values the
engine's value finder reads for them, __all__ first, on a small file and on
the standard library's os.py (its default)."""
import os
import sysconfig
import textwrap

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
