"""The complete command: the names offered after an expression with their
domain words, and an expression that resolves to nothing."""
import re
import sysconfig
import os

import vorn_demo


def test_complete_lists_the_names_of_a_class(tmp_path, capsys):
    (tmp_path / "m.py").write_text("class Base:\n    kind = 'b'\n\n\nclass C(Base):\n    def meth(self):\n"
                                   "        return 1\n\n    def _half(self):\n        pass\n")
    assert vorn_demo.main(["complete", str(tmp_path / "m.py"), "", "C"]) == 0
    out = capsys.readouterr().out.splitlines()
    table = dict(line.split("  ", 1) for line in out[:-1])
    assert table["meth"] == "attrib class method" and table["_half"] == "attrib class method"
    assert "inherited" in table["kind"].split() and "string" in table["kind"].split()
    assert list(table) == sorted(table)
    assert re.fullmatch(r"\d+ names for C \(1 meanings\) in [\d.]+ ms", out[-1])


def test_complete_after_path_in_os_lists_join(capsys):
    os_py = os.path.join(sysconfig.get_paths()["stdlib"], "os.py")
    assert vorn_demo.main(["complete", os_py, "", "path"]) == 0
    names = [line.split("  ")[0] for line in capsys.readouterr().out.splitlines()[:-1]]
    assert "join" in names and "split" in names


def test_an_expression_that_resolves_to_nothing(tmp_path, capsys):
    (tmp_path / "m.py").write_text("x = 1\n")
    assert vorn_demo.main(["complete", str(tmp_path / "m.py"), "", "missing"]) == 0
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "missing resolves to nothing in scope '' of %s" % (tmp_path / "m.py")
    assert out[1].startswith("0 names for missing (0 meanings)")
    assert vorn_demo.main(["complete", str(tmp_path / "absent.py"), "", "x"]) == 2


def test_complete_refuses_missing_arguments(tmp_path, capsys):
    import pytest
    with pytest.raises(SystemExit) as exited:
        vorn_demo.main(["complete", str(tmp_path)])
    assert exited.value.code == 2
    assert "the following arguments are required: SCOPE, EXPR" in capsys.readouterr().err
