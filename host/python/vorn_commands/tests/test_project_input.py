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


@pytest.mark.parametrize("name", PROJECT_COMMANDS + ["debug"])
def test_missing_project_is_an_error(name, tmp_path, capsys):
    missing = str(tmp_path / "missing.py")
    with pytest.raises(SystemExit) as exit_info:
        vorn_demo.main([name, missing])
    assert exit_info.value.code == 2
    assert missing in capsys.readouterr().err
