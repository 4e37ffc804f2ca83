"""The parse command on a small project."""
import pytest

import vorn_demo


def test_parse_reports_classes_failures_and_speed(tmp_path, capsys):
    (tmp_path / "good.py").write_text("import os\n\ndef f(a):\n    return a + 1\n\n@deco\nclass K:\n    x = 1\n")
    (tmp_path / "bad.py").write_text("y = 2\nif x\n")
    assert vorn_demo.main(["parse", str(tmp_path)]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].startswith("files 2, skipped 0, logical lines with code 8, parsed 7, not parsed 1 with the 3.8 "
                               "grammar in ")
    assert lines[0].endswith(" lines/s)") or lines[0].endswith("too fast to measure)")
    assert lines.pop(1) == "syntax errors 1, lines of syntax newer than the 3.8 grammar 0, internal failures 0"
    assert lines[1] == ("statements by node class: CExprStmt 2, CImportNamesStmt 1, CFuncdefStmt 1, "
                        "CReturnStmt 1, CSingleDecorator 1, CClassdefStmt 1")
    assert lines[2].startswith("nodes by class (")
    assert lines[3] == "  does not parse: bad.py:2 at the end of the line: if x"


PY2 = 'print "x", 1\nexec "y = 2"\ntry:\n    pass\nexcept E, e:\n    pass\n'
NEWER = "type X = int\nclass C[T]: pass\ntry:\n    pass\nexcept* E:\n    pass\n"


@pytest.mark.parametrize("command", ["parse", "analyze"])
@pytest.mark.parametrize("version, source, summary", [
    # A Python 2 project read with the 2.7 grammar: nothing fails.
    ("2.7", PY2, "syntax errors 0, lines of syntax newer than the 2.7 grammar 0"),
    # The same lines are syntax errors for Python 3.
    ("3.9", PY2, "syntax errors 3, lines of syntax newer than the 3.8 grammar 0"),
    # Newer syntax is counted apart, each kind with an example; a real error stays one.
    ("3.13", NEWER + "x = = 1\n", "syntax errors 1, lines of syntax newer than the 3.8 grammar 3"),
])
def test_the_grammar_follows_the_project_version(command, version, source, summary, tmp_path, capsys):
    (tmp_path / "m.py").write_text(source)
    vorn_demo.main([command, "--python", version, str(tmp_path)])
    out = capsys.readouterr().out
    assert summary in out
    if source.startswith("type"):
        for kind, example in [("type statement (3.12)", "m.py:1: type X = int"),
                              ("type parameters (3.12)", "m.py:2: class C[T]: pass"),
                              ("except* (3.11)", "m.py:5: except* E:")]:
            assert "  newer syntax, %s: 1, e.g. %s\n" % (kind, example) in out


@pytest.mark.parametrize("value", ["2", "three", "4.0"])
def test_python_option_takes_a_version(value, tmp_path, capsys):
    (tmp_path / "m.py").write_text("x = 1\n")
    with pytest.raises(SystemExit) as exit_info:
        vorn_demo.main(["parse", "--python", value, str(tmp_path)])
    assert exit_info.value.code == 2
    assert "invalid Python version (X.Y) value: '%s'" % value in capsys.readouterr().err


def test_parse_and_analyze_agree_on_the_lines_that_do_not_parse(tmp_path, capsys):
    # A 3.12 f-string is newer syntax, a line that Python never read an
    # error; lines whose code inside tokens fails the analyzer are told apart.
    (tmp_path / "m.py").write_text('x = f"{a+}"\ndef f(a: "List[") -> None: pass\nz = 1  # type: List[\n'
                                   'w = f"{b}"\nv = f"{d["k"]}"\nif x\n'
                                   # A field of comments alone (3.12) gives the parser no tokens.
                                   "u = f'''{\n2  # two\n}'''\n")
    summaries = []
    for command in ("parse", "analyze"):
        vorn_demo.main([command, "--python", "3.12", str(tmp_path)])
        out = capsys.readouterr().out
        summaries.append([line for line in out.splitlines() if line.startswith("syntax errors")][0])
    assert summaries[0] == summaries[1][:len(summaries[0])] == (
        "syntax errors 1, lines of syntax newer than the 3.8 grammar 1, internal failures 0")
    assert ("lines that parse but whose code inside tokens (f-string fields, annotation strings, type comments) "
            "does not 3") in out


# Python 2 files with and without print_function from __future__: with it
# "print" is a name (calls, keyword arguments, star arguments, assignments),
# without it the print statement stands.
FUTURE = "from __future__ import print_function\n"
PRINT_AS_NAME = 'print("a", file=f)\nprint(*args, sep="")\nx = print\nprint()\n'
PRINT_STATEMENTS = 'print "a"\nprint >>f, "a"\nprint\n'


@pytest.mark.parametrize("command", ["parse", "analyze"])
@pytest.mark.parametrize("source, errors", [
    (FUTURE + PRINT_AS_NAME, 0),
    ('"""Doc."""\n# a comment\nfrom __future__ import (absolute_import,\n    print_function)\n' + PRINT_AS_NAME, 0),
    ("from __future__ import division; from __future__ import print_function as p\n" + PRINT_AS_NAME, 0),
    (PRINT_STATEMENTS, 0),
    # Without the import the calls with keywords, star arguments and the
    # assignment are errors, as they are for Python 2.7.
    (PRINT_AS_NAME, 3),
    # With it, a print statement is an error; "print >>f, x" is a tuple
    # expression and a bare print a name, as Python 2.7 reads them.
    (FUTURE + PRINT_STATEMENTS, 1),
    # Only the statements that open the file count: after another statement
    # the import changes nothing (Python refuses the file).
    ("import os\n" + FUTURE + PRINT_AS_NAME, 3),
    ("from __future__ import division\n" + PRINT_AS_NAME, 3),
])
def test_print_function_makes_print_a_name_in_python_2_files(command, source, errors, tmp_path, capsys):
    (tmp_path / "m.py").write_text(source)
    (tmp_path / "plain.py").write_text(PRINT_STATEMENTS)
    assert vorn_demo.main([command, "--python", "2.7", str(tmp_path)]) == 0
    assert "syntax errors %d, lines of syntax newer than the 2.7 grammar 0" % errors in capsys.readouterr().out


@pytest.mark.parametrize("source, imports", [
    (FUTURE, True),
    ("# -*- coding: utf-8 -*-\n\n" + FUTURE, True),
    ("'''Doc.'''\n" + FUTURE, True),
    ("from __future__ import (print_function)\n", True),
    ("from __future__ import absolute_import\nfrom __future__ import division, \\\n    print_function\n", True),
    ("from __future__ import print_function as pf\n", True),
    ("from __future__ import absolute_import\n" + FUTURE.replace("print_function", "print_functions"), False),
    ("from future import print_function\n", False),
    # One docstring may open the file, a second string is a statement.
    ("'a'\n'b'\n" + FUTURE, False),
    ("x = 1; " + FUTURE, False),
    ("if True:\n    " + FUTURE, False),
    ("def f():\n    " + FUTURE, False),
    ("", False),
])
def test_print_function_is_read_from_the_statements_that_open_the_file(source, imports):
    from vorn_commands.grammar import imports_print_function
    from zorezive.utils import GetLogicalsFromText

    assert imports_print_function(GetLogicalsFromText(source)) is imports
