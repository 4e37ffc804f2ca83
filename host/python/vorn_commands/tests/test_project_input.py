"""The main job's commands on the projects and programs a user names."""
import os

import pytest

import vorn_demo

PROJECT_COMMANDS = ["text-measures", "tokenize-files", "lexfeed-tokens", "statements", "file-cache", "scope-names"]


@pytest.fixture
def project_with_dangling_link(tmp_path):
    (tmp_path / "good.py").write_text("x = 1\n")
    os.symlink(tmp_path / "gone.py", tmp_path / "link.py")
    return str(tmp_path)


@pytest.mark.parametrize("name", PROJECT_COMMANDS)
def test_dangling_link_in_project_is_skipped(name, project_with_dangling_link, capsys):
    assert vorn_demo.main([name, project_with_dangling_link]) == 0
    assert capsys.readouterr().out.startswith("files 1,")


@pytest.mark.parametrize("name", PROJECT_COMMANDS + ["debug"])
def test_missing_project_is_an_error(name, tmp_path, capsys):
    missing = str(tmp_path / "missing.py")
    with pytest.raises(SystemExit) as exit_info:
        vorn_demo.main([name, missing])
    assert exit_info.value.code == 2
    assert missing in capsys.readouterr().err


def test_debug_under_missing_interpreter_path(tmp_path, capsys):
    program = tmp_path / "prog.py"
    program.write_text("pass\n")
    assert vorn_demo.main(["debug", str(program), "--python", str(tmp_path / "no-python")]) == 2
    assert capsys.readouterr().out == "debug: no interpreter matches %r\n" % str(tmp_path / "no-python")


def test_scope_names_reads_back_a_small_project(tmp_path, capsys):
    (tmp_path / "m.py").write_text(
        "class A:\n"
        "    def f(self): pass\n"
        "    def f(self, x): return g(x, (1, 2), 'a,b', lambda p, q: p)\n"
        "def g(*a): return 1.5\n")
    assert vorn_demo.main(["scope-names", str(tmp_path)]) == 0
    out = capsys.readouterr().out.splitlines()
    assert out[0].startswith("files 1, scopes named 4 (classes 1, defs 3)")
    assert out[1] == "every scope name reads back: parent, leaf, suffixes, indexes, removal, instance names"
    assert out[2] == "deepest scope: A|0|.f|0| (2 parts)"
    assert out[3].startswith("most definitions of one name in one scope: 2 (f|1| in ")
    assert out[4] == "call argument lists 1: 0 (0.00%) split into the parser's argument count"
    assert out[5].startswith("  1 differ (lambdas)") and out[5].endswith("-> 5 pieces, 4 arguments")
    assert out[6] == "string literals 1 read back by value (1 without the parser), numbers 3; 0 differ"
