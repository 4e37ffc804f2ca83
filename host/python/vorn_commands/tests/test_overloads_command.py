"""The overloads command on a small file: the overloads each call selects
and their return hints, the classes called, and the summary lines."""
import re

import vorn_demo


def test_overloads_reports_the_defs_each_call_selects(tmp_path, capsys):
    (tmp_path / "main.py").write_text(
        "def f(x: int) -> int: ...\ndef f(x: str) -> str: ...\n\n\nclass C:\n    pass\n\n\n"
        "f(1)\nf('s')\nC()\nnot_defined(1)\nf(\n    2)\n")
    assert vorn_demo.main(["overloads", str(tmp_path / "main.py")]) == 0
    out = capsys.readouterr().out.splitlines()
    assert out[0] == ("files 1, skipped 0: 4 calls, to a def 2, among 2+ overloads 2, to a class 1, "
                      "resolving to something 3")
    assert out[1] == "main.py: 4 calls (1 others not looked at)"   # the call over two lines is not looked at
    assert out[2] == "  line 9 f(1): 1 of 2 overloads: f|0|(x: int)->int; returns int; resolves to instance of int|0|"
    assert out[3] == ("  line 10 f('s'): 1 of 2 overloads: f|1|(x: str)->str; returns str; "
                      "resolves to instance of str|0|")
    assert out[4] == "  line 11 C(): class C|0|; resolves to instance of C|0|"
    assert out[5].startswith("incomplete answers ")
    assert re.fullmatch(r"per call: cold [\d.]+ us, warm [\d.]+ us", out[6])


def test_a_file_that_does_not_parse_is_skipped(tmp_path, capsys):
    (tmp_path / "bad.py").write_text("def (:\n")
    (tmp_path / "good.py").write_text("def g(a):\n    return a\n\n\ng(1)\n")
    assert vorn_demo.main(["overloads", str(tmp_path)]) == 0
    captured = capsys.readouterr()
    assert "skipped" in captured.err and "bad.py" in captured.err
    assert "good.py: 1 calls (0 others not looked at)" in captured.out.splitlines()
    assert captured.out.startswith("files 1, skipped 1: 1 calls,")
