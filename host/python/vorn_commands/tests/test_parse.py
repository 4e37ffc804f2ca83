"""The parse command on a small project."""
import vorn_demo


def test_parse_reports_classes_failures_and_speed(tmp_path, capsys):
    (tmp_path / "good.py").write_text("import os\n\ndef f(a):\n    return a + 1\n\n@deco\nclass K:\n    x = 1\n")
    (tmp_path / "bad.py").write_text("y = 2\nif x\n")
    assert vorn_demo.main(["parse", str(tmp_path)]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].startswith("files 2, skipped 0, logical lines 8, parsed 7, failed 1 in ")
    assert lines[0].endswith(" lines/s)")
    assert lines[1] == ("statements by node class: CExprStmt 2, CImportNamesStmt 1, CFuncdefStmt 1, "
                        "CReturnStmt 1, CSingleDecorator 1, CClassdefStmt 1")
    assert lines[2].startswith("nodes by class (")
    assert lines[3] == "  does not parse: %s:2 at 'end of line': if x" % (tmp_path / "bad.py")
