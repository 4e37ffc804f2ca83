"""The scope-changes command on a small project."""
import vorn_demo


def test_scope_changes_names_edits_and_agrees(tmp_path, capsys):
    (tmp_path / "a.py").write_text("class Box:\n    def size(self):\n        n = 1\n        return n\n"
                                   "def size():\n    return 2\n")
    (tmp_path / "b.py").write_text("x = 1\n")
    (tmp_path / "bad.py").write_bytes(b"# -*- coding: nowhere -*-\n")

    assert vorn_demo.main(["scope-changes", str(tmp_path)]) == 0
    out = capsys.readouterr().out.splitlines()
    assert out[0].startswith("files 2, skipped 1: 7 logical lines named, 1 classes and 2 defs found in ")
    assert out[1] == "largest body: Box|0|.size|0| in a.py (2 lines); deepest scope: Box|0|.size|0| in a.py (2 parts)"
    assert out[2].startswith("a line changed in a body: 1 edits, 1.0 scopes reported on average, ")
    assert out[3] == "  e.g. a.py:4 'changed = 1': content ['Box|0|.size|0|']"
    assert out[4].startswith("a same-named def put in before a def: 1 edits, 5.0 scopes reported on average, ")
    assert out[5] == ("  e.g. a.py:5 'def size(): pass': content ['', 'size|0|', 'size|1|']; "
                      "defs ['size|0|', 'size|1|']")
    assert out[6].startswith("in the largest file, a.py (6 logical lines): a line changed in ")
    assert out[7] == "names after every edit (2) agree with naming the whole edited file"
