"""The analyze command on a small project."""
import vorn_demo

GOOD = "import os\n\ndef f(a):\n    return os.path.join(a, 'x')\n\n@deco\nclass K(Base):\n    x = [1, 2]\n"


def test_analyze_reports_lines_errors_records_and_speed(tmp_path, capsys):
    (tmp_path / "good.py").write_text(GOOD)
    (tmp_path / "bad.py").write_text("y = 2\nif x\n")
    assert vorn_demo.main(["analyze", str(tmp_path)]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].startswith("files 2, skipped 0, logical lines with code 8, analysed with the 3.8 grammar in ")
    assert lines[1] == ("syntax errors 1, lines of syntax newer than the 3.8 grammar 0, internal failures 0, "
                        "walks cut short at their limits 0")
    assert lines.pop(2).endswith("type comments) does not 0")
    assert lines[2].startswith("records 18 (2.25 a line): ")
    assert {"call 2", "imported module 1", "defined 6"} <= set(lines[2].split(": ", 1)[1].split(", "))
    assert "  syntax error: bad.py:2: invalid syntax at column 5: if x" in lines
    assert any(line.startswith("sample records (name, then its kind code and value; kind codes: :n defined, ")
               for line in lines)
    sample = lines.index("  good.py:4: return os.path.join(a, 'x')")
    assert lines[sample + 1].startswith("    os.path.join :C(a,'x'), return os.path.join(a,'x'), os :g")


def test_a_walk_cut_short_is_counted_not_failed(tmp_path, capsys):
    (tmp_path / "deep.py").write_text("x = " + "(" * 45 + "1" + ")" * 45 + "\n")
    assert vorn_demo.main(["analyze", str(tmp_path)]) == 0
    out = capsys.readouterr().out
    assert "internal failures 0, walks cut short at their limits 1" in out and "RuntimeError raised" not in out
