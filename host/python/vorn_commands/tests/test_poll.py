"""The poll command on a small project."""
import os

import vorn_demo


def test_poll_finds_the_touched_file_of_the_copy(tmp_path, capsys):
    project = tmp_path / "project"
    (project / "pkg" / ".hidden").mkdir(parents=True)
    (project / "pkg" / "b.py").write_text("b = 2\n")
    (project / "pkg" / ".hidden" / "c.txt").write_text("c\n")
    (project / "README").write_text("read me\n")
    os.symlink(project / "gone", project / "dangling")
    os.symlink(project / "pkg", project / "pkg-link")

    assert vorn_demo.main(["poll", str(project)]) == 0
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "files 4, folders 3"
    assert out[1] == "  poll: 3 readable, 0 changed"
    assert "copy: files 4, touched pkg/b.py" in out
    [changed] = [line for line in out if line.startswith("  changed: ")]
    assert changed.startswith("  changed: pkg/b.py, mtime ")
    assert out[-1].startswith("open descriptors: [0, 1, 2")
    assert not [line for line in out if line.startswith("problem")]
