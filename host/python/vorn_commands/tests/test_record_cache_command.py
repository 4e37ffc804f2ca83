"""The record-cache command on a small project."""
import re
import sys

import vorn_demo


def test_record_cache_stores_writes_and_reads_back_every_record(tmp_path, capsys):
    (tmp_path / "a.py").write_text("import os\n\nclass C:\n    def f(self):\n        self.x = 1\n\ndef g():\n    pass\n")
    (tmp_path / "b.py").write_text("from a import C\n")
    (tmp_path / "broken.py").write_text("def (:\n")
    assert vorn_demo.main(["record-cache", str(tmp_path)]) == 0
    out = capsys.readouterr().out.splitlines()
    assert re.fullmatch(r"stored 5 records of 2 files in [\d.]+ s; written in [\d.]+ s, 0 left waiting; "
                        r"database \d+ KB", out[0])
    assert re.fullmatch(r"read back through a fresh cache: 5 of 5 equal, [\d.]+ s \(again from memory [\d.]+ s\)",
                        out[1])
    assert out[2:5] == [
        "a.py changed on disk: 4 records need their scans again; asked for * :d, * :p at priority 2",
        "its scans finished producing nothing: 4 of its 4 records removed, 4 scopes announced modified",
        "ClearFiles with the database: 4 scope names stored before, 0 after; nothing in memory"]
    # b.py's module scope is all that is left; the trim past 0 scopes drops it and its entry.
    assert re.fullmatch(r"idle trim past 0 scopes: 0 of 1 kept in memory, of 0 files of 1, in [\d.]+ s; "
                        r"0 records waiting", out[5])
    assert out[6] == ("ast of Python %d.%d cannot parse 1 files: their records, which are made from its trees, "
                      "are left out (e.g. broken.py:1: invalid syntax)" % sys.version_info[:2])
