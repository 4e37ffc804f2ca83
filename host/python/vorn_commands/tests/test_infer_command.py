"""The infer command on a small project: the expressions it asks about (names
and attribute expressions, each in its scope, positions from ast), what they
were found to mean by kind, the expressions that gave nothing, and one
expression that fails counted without stopping the others."""
import ast
import re

import vorn_demo
from vorn_commands import infer

SOURCE = '''import os

class Base:
    size: int = 3

    def grow(self, by):
        return self.size + by


limit: int = 10
pair = (1, "a")


def use(value):
    return Base, os.path, limit, missing_name, value, "café".upper
'''


def test_the_expressions_asked_about():
    found, spanning = infer.expressions(SOURCE, ast.parse(SOURCE))
    asked = {(scope, text, kind) for scope, text, _, _, kind in found}
    assert ("Base|0|.grow|0|", "self.size", "attribute") in asked
    assert ("Base|0|.grow|0|", "self", "name") in asked and ("Base|0|.grow|0|", "by", "name") in asked
    assert ("use|0|", "os.path", "attribute") in asked and ("use|0|", "os", "name") in asked
    assert ("use|0|", '"café".upper', "attribute") in asked
    assert ("Base|0|", "int", "name") in asked and ("", "int", "name") in asked  # annotations, in their scopes
    # Each position is that of the expression's last name, in characters.
    line, column = [(line, column) for _, text, line, column, _ in found if text == '"café".upper'][0]
    assert SOURCE.splitlines()[line - 1][column:].startswith("upper")
    assert spanning == 0
    _, spanning = infer.expressions("x = (a\n     .b)\n", ast.parse("x = (a\n     .b)\n"))
    assert spanning == 1


def test_infer_reports_meanings_by_kind(tmp_path, capsys):
    (tmp_path / "main.py").write_text(SOURCE)
    (tmp_path / "broken.py").write_text("def f(:\n")
    assert vorn_demo.main(["infer", str(tmp_path)]) == 0
    out = capsys.readouterr().out.splitlines()
    assert re.fullmatch(r"\d+ expressions \(\d+ names, \d+ attributes\) resolved in 1 modules \(skipped 1 files, "
                        r"0 attribute expressions spanning lines left out\)", out[0])
    meanings = dict(item.rsplit(" ", 1) for item in out[1].split(": ", 1)[1].split(", "))
    assert set(meanings) == {"instance", "class", "def", "module", "hint", "other"}
    # Base is a class, os a module, limit a hint, value a parameter.
    assert int(meanings["class"]) >= 1 and int(meanings["module"]) >= 1 and int(meanings["hint"]) >= 1
    nothing = [line for line in out if line.startswith("nothing: ")]
    assert nothing and any("nothing for: missing_name in main.py scope 'use|0|'" in line for line in out)
    assert any(line.startswith("incomplete answers ") for line in out)
    assert re.fullmatch(r"per expression: cold [\d.]+ us, warm [\d.]+ us", out[-1])


def test_an_expression_that_fails_is_counted_and_the_others_go_on(tmp_path, capsys, monkeypatch):
    (tmp_path / "main.py").write_text("a = 1\nb = a\nc = b\n")
    real = infer._Pass

    def failing(stack, asked):
        engine = stack.engine

        class Failing:
            def __getattr__(self, name):
                return getattr(engine, name)

            def Resolve(self, term, ctx):
                if term.name == "a":
                    raise RuntimeError("resolution broke")
                return engine.Resolve(term, ctx)

        stack.engine = Failing()
        try:
            return real(stack, asked)
        finally:
            stack.engine = engine

    monkeypatch.setattr(infer, "_Pass", failing)
    assert vorn_demo.main(["infer", str(tmp_path)]) == 0
    out = capsys.readouterr().out
    assert "expressions that failed: 2 (e.g. RuntimeError: resolution broke)" in out
    assert "2 expressions (2 names, 0 attributes)" in out


def test_examples_of_nothing_are_distinct_and_the_walkers_reports_stay_off_the_results(tmp_path, capsys):
    # missing is asked three times in f, each gives nothing: one example.
    # The nested line stops the analyzer's walk at its depth limit; the
    # engine's report of it goes to standard error.
    (tmp_path / "m.py").write_text("def f():\n    return missing, missing, missing, other\n\n"
                                   "x = [" + "[" * 45 + "1" + "]" * 45 + "]\ny = x\n")
    assert vorn_demo.main(["infer", str(tmp_path)]) == 0
    out, err = capsys.readouterr()
    examples = [line for line in out.splitlines() if line.startswith("  nothing for: ")]
    assert len(examples) == len(set(examples)) == 2, out
    assert "RuntimeError raised in CNodeWalker.Walk: " in err
    assert "RuntimeError" not in out and "depth too great" not in out, out
