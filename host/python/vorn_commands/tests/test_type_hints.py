"""The type-hints command on a small project."""
import vorn_demo

SOURCE = '''\
def f(a: int, b) -> str:
    return str(a)

def g(a, b):
    # type: (int, List[str]) -> None
    pass

x = []  # type: List[int]
y: Dict[str, int] = {}
z = f()  # type: List[int
'''


def test_type_hints_counts_hints_by_source_and_lists_invalid_comments(tmp_path, capsys):
    (tmp_path / "mod.py").write_text(SOURCE)
    assert vorn_demo.main(["type-hints", str(tmp_path)]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].startswith("files 1, skipped 0, logical lines walked (with code or a comment) 8, hints 7, "
                               "syntax errors 1 (walking ")
    assert lines[1:5] == ["  parameter and return hints on def lines: 2",
                          "  signature comment hints below a def: 3",
                          "  variable annotations: 1",
                          "  variable hints on lines with a type comment: 1"]
    assert lines[5].startswith("commonest hints: int 2, ") and "List[int] 1" in lines[5]
    assert lines[6] == "  invalid hint: mod.py:10:23: z = f()  # type: List[int"


def test_a_project_without_hints_has_no_line_of_commonest_ones(tmp_path, capsys):
    (tmp_path / "mod.py").write_text("def f(a, b=1):\n    return a\n")
    assert vorn_demo.main(["type-hints", str(tmp_path)]) == 0
    out = capsys.readouterr().out
    assert ", hints 0, " in out and "commonest hints" not in out, out
