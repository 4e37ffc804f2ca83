"""The main job's commands on the projects and programs a user names."""
import os

import pytest

import vorn_demo

PROJECT_COMMANDS = ["text-measures", "tokenize-files", "lexfeed-tokens", "statements", "file-cache"]


@pytest.fixture
def project_with_dangling_link(tmp_path):
    (tmp_path / "good.py").write_text("x = 1\n")
    os.symlink(tmp_path / "gone.py", tmp_path / "link.py")
    return str(tmp_path)


@pytest.mark.parametrize("name", PROJECT_COMMANDS)
def test_dangling_link_in_project_is_skipped(name, project_with_dangling_link, capsys):
    assert vorn_demo.main([name, project_with_dangling_link]) == 0
    assert capsys.readouterr().out.startswith("files 1,")


@pytest.mark.parametrize("name", PROJECT_COMMANDS + ["debug", "poll"])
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
