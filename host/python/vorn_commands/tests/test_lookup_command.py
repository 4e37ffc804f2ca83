"""The lookup command on a small project: where the loaded names are found,
the names not found, and the same answers warm as cold."""
import re

import vorn_demo


def test_lookup_reports_where_names_are_found(tmp_path, capsys):
    (tmp_path / "pkg").mkdir()
    (tmp_path / "pkg" / "__init__.py").write_text("from .base import *\n")
    (tmp_path / "pkg" / "base.py").write_text("class Base:\n    pass\n")
    (tmp_path / "main.py").write_text("from pkg import *\nx = 1\n\ndef f(a):\n    def g():\n        return a, x, Base, len\n"
                                      "    return g, missing_name\n")
    assert vorn_demo.main(["lookup", str(tmp_path)]) == 0
    out = capsys.readouterr().out.splitlines()
    assert re.fullmatch(r"\d+ names looked up in 1 modules \(skipped 0 files\); "
                        r"comprehension variables, not looked up: 0", out[0])
    found = dict(item.rsplit(" ", 1) for item in out[1].split(": ", 1)[1].split(", "))
    # a from the enclosing def, x from the module, Base through the package's
    # star import, len from the builtins, g in the same scope.
    assert found["an enclosing scope"] == "1" and found["the module"] == "1" and found["the builtins"] == "1"
    assert found["a star-import source or package"] == "1" and found["the same scope"] == "1"
    assert found["not found"] == "1" and out[2] == "  not found: missing_name in main.py scope 'f|0|'"
    assert out[3].startswith("incomplete answers ")
    assert re.fullmatch(r"per lookup: cold [\d.]+ us, warm [\d.]+ us", out[4])


def test_module_names_are_found_and_comprehension_variables_counted_apart(tmp_path, capsys):
    # The names Python binds in every module, read from the module, a def
    # and a method; a comprehension's and a generator's variables (the
    # first iterable is read in the enclosing scope, where `pairs` is
    # found), a dict comprehension nested in a list comprehension.
    (tmp_path / "m.py").write_text(
        "print(__name__, __file__, __doc__, __package__, __builtins__)\n"
        "def f(pairs):\n"
        "    first = [(k, v) for k, v in pairs if k]\n"
        "    return first, list(x for x in pairs), [{a: b for a in r} for b, r in pairs], __name__\n"
        "class C:\n"
        "    def m(self):\n"
        "        return __name__, __doc__\n")
    assert vorn_demo.main(["lookup", str(tmp_path)]) == 0
    out = capsys.readouterr().out.splitlines()
    assert re.fullmatch(r"\d+ names looked up in 1 modules \(skipped 0 files\); "
                        r"comprehension variables, not looked up: 7", out[0]), out[0]
    found = dict(item.rsplit(" ", 1) for item in out[1].split(": ", 1)[1].split(", "))
    assert "not found" not in found, out
    # k, v, k; x; r, a and b in the nested ones: 7 not looked up. The
    # dunders: five in the module's own scope, three from f and m.
    assert found["the module"] == "3" and found["the same scope"] == "9", out
