"""The overloads command on a small file: the overloads each call selects
and their return hints, the classes called, and the summary lines."""
import re

import vorn_demo


def test_overloads_reports_the_defs_each_call_selects(tmp_path, capsys):
    (tmp_path / "main.py").write_text(
        "def f(x: int) -> int: ...\ndef f(x: str) -> str: ...\n\n\nclass C:\n    pass\n\n\n"
        "f(1)\nf('s')\nC()\nnot_defined(1)\nf(\n    2)\n\n\ndef g():\n    return (1, 'a')\n\n\ng()\n")
    assert vorn_demo.main(["overloads", str(tmp_path / "main.py")]) == 0
    out = capsys.readouterr().out.splitlines()
    assert out[0] == ("files 1, skipped 0: 5 calls, to a def 3, among 2+ overloads 2, to a class 1, "
                      "resolving to something 4")
    assert out[1] == "main.py: 5 calls (1 others not looked at)"   # the call over two lines is not looked at
    # What a call resolves to is told by kind and by the name a user reads,
    # reduced as the engine reduces it: the tuple literal and its typed form
    # are one instance, the specialized one.
    assert out[2] == "  line 9 f(1): 1 of 2 overloads: f|0|(x: int)->int; returns int; resolves to instance int"
    assert out[3] == "  line 10 f('s'): 1 of 2 overloads: f|1|(x: str)->str; returns str; resolves to instance str"
    assert out[4] == "  line 11 C(): class C|0|; resolves to instance C"
    assert out[5] == ("  line 21 g(): 1 of 1 overloads: g|0|(); returns (no hint); "
                      "resolves to instance tuple[int, str]")
    assert out[6].startswith("incomplete answers ")
    assert re.fullmatch(r"per call: cold [\d.]+ us, warm [\d.]+ us", out[7])


def test_a_file_that_does_not_parse_is_skipped(tmp_path, capsys):
    (tmp_path / "bad.py").write_text("def (:\n")
    (tmp_path / "good.py").write_text("def g(a):\n    return a\n\n\ng(1)\n")
    assert vorn_demo.main(["overloads", str(tmp_path)]) == 0
    captured = capsys.readouterr()
    assert "skipped" in captured.err and "bad.py" in captured.err
    assert "good.py: 1 calls (0 others not looked at)" in captured.out.splitlines()
    assert captured.out.startswith("files 1, skipped 1: 1 calls,")
