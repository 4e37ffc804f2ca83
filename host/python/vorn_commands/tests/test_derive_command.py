"""The derive command on a file, on a small project, and on what is not
Python source."""
import vorn_demo

SHAPES = "def make_circle(r):\n    return r\n"
MAIN = "from shapes import make_circle\n\ndef run():\n    make_circle(2)\n"


def test_a_file_shows_the_records_it_derives(tmp_path, capsys):
    (tmp_path / "shapes.py").write_text(SHAPES)
    (tmp_path / "main.py").write_text(MAIN)
    assert vorn_demo.main(["derive", str(tmp_path / "main.py")]) == 0
    out = capsys.readouterr().out.splitlines()
    assert "shapes.py  make_circle|0|  from run|0|" in out
    assert any(line.split()[:3] == ["names", ":a0", ":tint|0|:"] for line in out)
    assert out[-1] == "pairs given up after their final try: 0"


def test_what_is_not_python_source_exits_2(tmp_path, capsys):
    path = tmp_path / "notes.txt"
    path.write_bytes(b"x = 1\n")
    assert vorn_demo.main(["derive", str(path)]) == 2
    assert capsys.readouterr().err == "scripts/main derive: %s: not Python source (a .py or .pyi file)\n" % path


def test_a_project_derives_every_file(tmp_path, capsys):
    (tmp_path / "shapes.py").write_text(SHAPES)
    (tmp_path / "main.py").write_text(MAIN)
    assert vorn_demo.main(["derive", str(tmp_path)]) == 0
    out = capsys.readouterr().out.splitlines()
    # With assertions on (not -O) the engine's own diagnostics may come first.
    assert any(line.startswith("files 2: ") for line in out)
    assert "pairs given up after their final try: 0" in out
    assert out[-1] == "failures: 0"
