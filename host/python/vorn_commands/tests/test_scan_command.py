"""The scan command on a file, on a small project, and on what is not Python
source."""
import re

import vorn_demo

SOURCE = ("import os\n"
          "class Box:\n"
          "    size = 1\n"
          "    def grow(self):\n"
          "        self.count = 0\n"
          "def main():\n"
          "    return Box()\n")


def test_a_file_shows_each_scopes_record_and_the_instance_record(tmp_path, capsys):
    path = tmp_path / "box.py"
    path.write_text(SOURCE)
    assert vorn_demo.main(["scan", str(path)]) == 0
    out = capsys.readouterr().out.splitlines()
    heads = [line for line in out if not line.startswith(" ")]
    assert heads == ["scope  key <module>  scope bytes ",
                     "scope  key Box|0|  scope bytes :cBox|0|()",
                     "instance  key Box|0|:  scope bytes :iBox|0|()",
                     "scope  key Box|0|.grow|0|  scope bytes :UBox|0|.grow|0|(self)",
                     "scope  key main|0|  scope bytes :dmain|0|()"]
    assert "    names     Box                      :cBox|0|();:n1" in out
    assert "    domains   os                       imported" in out
    assert "    instance  count                    :sBox|0|.grow|0| :n0;:tint|0|: 0" in out


def test_what_is_not_python_source_exits_2(tmp_path, capsys):
    for name, data, said in (("notes.txt", b"x = 1\n", "scripts/main scan: {}: not Python source (a .py or .pyi file)\n"),
                             ("bad.py", b"x = '\xff'\n",
                              "scripts/main scan: {}: not Python source (a .py or .pyi file that can be read and decoded)\n")):
        path = tmp_path / name
        path.write_bytes(data)
        assert vorn_demo.main(["scan", str(path)]) == 2
        assert capsys.readouterr().err == said.format(path)


def test_a_project_scans_every_file(tmp_path, capsys):
    (tmp_path / "box.py").write_text(SOURCE)
    (tmp_path / "pkg").mkdir()
    (tmp_path / "pkg" / "__init__.py").write_text("def f(): pass\nx = = 1\n")   # a bad line is no failure
    assert vorn_demo.main(["scan", str(tmp_path)]) == 0
    out = capsys.readouterr().out.splitlines()
    assert re.fullmatch(r"files 2: 6 scopes scanned in \d+ slices of 0\.05 s, in [\d.]+ s", out[0])
    assert out[1] == "failures: 0"
