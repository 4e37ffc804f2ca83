"""The bodies command on a file and on a small project."""
import sys

import vorn_demo

SOURCE = ("import os\n"
          "\n"
          "class Box:\n"
          "    # the size\n"
          "    size = 1\n"
          "    def grow(self):\n"
          "        self.size += 1\n"
          "        return self.size\n"
          "    def shrink(self):\n"
          "        pass\n"
          "def main():\n"
          "    return Box()\n")


def test_a_file_shows_each_scope_with_its_first_lines(tmp_path, capsys):
    path = tmp_path / "box.py"
    path.write_text(SOURCE)
    assert vorn_demo.main(["bodies", str(path)]) == 0
    out = capsys.readouterr().out.splitlines()
    assert out[:4] == ["<module> (module): 3 lines", "      1  import os", "      3  class Box:",
                       "     11  def main():"]
    assert out[4:9] == ["Box|0| (line 3): 4 lines", "      4  # the size", "      5  size = 1",
                        "      6  def grow(self):", "         ... 1 more"]
    assert "Box|0|.grow|0| (line 6): 2 lines" in out and "main|0| (line 11): 1 lines" in out


def test_one_scope_and_an_unknown_one(tmp_path, capsys):
    path = tmp_path / "box.py"
    path.write_text(SOURCE)
    assert vorn_demo.main(["bodies", str(path), "Box|0|.shrink|0|"]) == 0
    assert capsys.readouterr().out.splitlines() == ["Box|0|.shrink|0| (line 9): 1 lines", "     10  pass"]
    assert vorn_demo.main(["bodies", str(path), "Crate|0|"]) == 2
    assert capsys.readouterr() == ("", "scripts/main bodies: no scope Crate|0| in %s\n" % path)


def test_a_project_agrees_with_ast_and_skips_what_it_cannot_read(tmp_path, capsys):
    (tmp_path / "box.py").write_text(SOURCE)
    (tmp_path / "nested.py").write_text(
        "@decorate\n"
        "class A(object):\n"
        "    if True:\n"
        "        def f(self, x=(1,\n"
        "                       2)):\n"
        "            def g(): return 1\n"
        "            # note\n"
        "            return g\n"
        "    async def h(self):\n"
        "        '''doc\n"
        "text'''\n"
        "x = [i for i in range(3)]\n")
    (tmp_path / "bad.py").write_bytes(b"# -*- coding: nowhere -*-\n")
    (tmp_path / "py2.py").write_text("print 'old'\n")
    assert vorn_demo.main(["bodies", str(tmp_path)]) == 0
    captured = capsys.readouterr()
    out = captured.out.splitlines()
    assert out[0].startswith("files 2, skipped 1: 10 scopes, bodies found and checked against ast in ")
    assert out[1] == "disagreeing scopes: 0"
    # The file that cannot be read is named on standard error; the one ast
    # cannot parse is counted in one line, whatever their number.
    assert "bad.py" in captured.err and "py2.py" not in captured.err
    assert out[2].startswith("ast of Python %d.%d cannot parse 1 files: their bodies, which are checked against "
                             "its trees, are left out (e.g. py2.py:1: " % sys.version_info[:2])


def test_a_file_name_that_is_not_utf8(tmp_path, capsys):
    import os
    path = os.path.join(str(tmp_path), os.fsdecode(b"caf\xe9.py"))
    with open(path, "w") as f:
        f.write("def f():\n    return 1\n")
    assert vorn_demo.main(["bodies", path, "g|0|"]) == 2
    assert capsys.readouterr() == ("", "scripts/main bodies: no scope g|0| in %s\n"
                                   % os.path.join(str(tmp_path), "caf\\udce9.py"))
    assert vorn_demo.main(["bodies", str(tmp_path)]) == 0
    assert capsys.readouterr().out.splitlines()[1] == "disagreeing scopes: 0"
