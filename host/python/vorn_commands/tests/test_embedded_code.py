"""The embedded-code command on a small project."""
import vorn_demo


def test_embedded_code_reports_parts_by_kind_and_agreement_with_ast(tmp_path, capsys):
    (tmp_path / "a.py").write_text("def f(a: 'List[int]') -> 'str':\n"
                                   "    x = []  # type: List[int]\n"
                                   "    return f'{a!r:>{width}}' + f\"{f'{x}'}\"\n")
    (tmp_path / "b.py").write_text("y = 1\n")
    assert vorn_demo.main(["embedded-code", str(tmp_path)]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].startswith("files 2, skipped 0, logical lines 4 (comment-only and blank ones included), "
                               "code parts 7 in ")
    assert lines[1] == "code parts by kind: f-string expression 4, annotation string 2, type comment hint 1"
    assert "  annotation string at a.py:1:11: List[int]" in lines
    assert "  type comment hint at a.py:2:20: List[int]" in lines  # at the blank after "type:"
    assert lines[-1] == "f-strings whose expression names agree with ast: 2 of 2 (0 not read as one f-string here)"
