"""The engine-records command on a small project: what the engine reads,
scans and walks, and the same answers on a second pass from memory."""
import re

import vorn_demo


def test_engine_records_reads_scans_and_walks_every_scope(tmp_path, capsys):
    (tmp_path / "a.py").write_text("import os\n\nclass C:\n    class D:\n        pass\n\n    def f(self):\n"
                                   "        self.x = 1\n\ndef g():\n    pass\n")
    (tmp_path / "b.py").write_text("from a import C\nprint(C)\n")
    (tmp_path / "b.pyi").write_text("from a import C\ndef only_in_stub() -> int: ...\n_hidden: int\n")
    assert vorn_demo.main(["engine-records", str(tmp_path)]) == 0
    out = capsys.readouterr().out.splitlines()
    # a.py, b.py and its stub b.pyi scanned once each; classes C and C.D walked.
    assert out[0] == ("files 2, skipped 0, 2 modules and 2 classes read, 3 files scanned (stubs included), "
                      "0 contexts left incomplete")
    assert re.fullmatch(r"first pass \(scanning\) [\d.]+ s, second pass \(records in memory\) [\d.]+ s", out[1])
    kinds = dict(item.rsplit(" ", 1) for item in out[2].split(": ", 1)[1].split(", "))
    assert kinds["classes"] == "2" and kinds["methods"] == "1" and kinds["functions"] == "2"
    # print is only used: not defined; only_in_stub, in the stub alone, is
    # defined in the file the stub speaks for; the semi-private _hidden stays
    # the stub's.
    assert out[3].startswith("names ") and "in a stub 1" in out[3] and "not defined" in out[3]
    assert out[4] == "  e.g. a.py: C in scope '' is :cC|0|()"
