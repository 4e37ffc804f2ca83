"""text-measures counts what the interpreter reads in each file: characters
and UTF-8 bytes of the text a file decodes to (each bad sequence replaced by
U+FFFD), and lines as bytes.splitlines has them."""
import os

import vorn_demo
from zorezive import textkit

FILES = {
    "ascii.py": b"x = 1\ny = 2\n",
    "empty.py": b"",
    "crlf.py": b"a = 1\r\nb = '\xc3\xa9'\r\n",
    "lone_cr.py": b"a\rb\r\rc",
    "no_final_end.py": b"x = '\xe2\x82\xac'\ny",
    "bom.py": b"\xef\xbb\xbfx = 1\n",
    "astral.py": b"s = '\xf0\x9f\x98\x80'\n\n",
    # Line breaks of str.splitlines that do not end a line in bytes.
    "str_breaks.py": "a\x0bb\x0cc\x1cd\x85e\u2028f\u2029g\n".encode(),
    "bad_byte.py": b"x = '\xff'\ny = 1\n",
    "cut_off.py": b"x = 1\n\xe2\x82",
    "surrogate.py": b"x = '\xed\xa0\x80'\r\n",
    "overlong.py": b"x = '\xc0\x80\xe0\x80\x80'\n",
    "latin1.py": b"# -*- coding: latin-1 -*-\nx = '\xe9'\r\n",
}


def expected_summary(contents):
    chars = utf8 = lines = non_ascii = 0
    for data in contents:
        text = data.decode("utf-8", "replace")
        chars += len(text)
        utf8 += len(text.encode("utf-8"))
        lines += len(data.splitlines())
        non_ascii += len(text) != len(text.encode("utf-8"))
    return ("files %d, skipped 0, characters %d, UTF-8 bytes %d, lines %d, files with non-ASCII text %d\n"
            % (len(contents), chars, utf8, lines, non_ascii))


def test_measures_are_those_of_the_decoded_text(tmp_path, capsys):
    for name, data in FILES.items():
        (tmp_path / name).write_bytes(data)
    assert vorn_demo.main(["text-measures", str(tmp_path)]) == 0
    assert capsys.readouterr().out == expected_summary(list(FILES.values()))
    # Each file alone, so that no error in one hides behind another's.
    for name, data in FILES.items():
        assert vorn_demo.main(["text-measures", str(tmp_path / name)]) == 0
        assert capsys.readouterr().out == expected_summary([data]), name


def test_a_line_that_does_not_map_back_is_reported(tmp_path, capsys, monkeypatch):
    (tmp_path / "a.py").write_bytes(b"x = '\xc3\xa9'\ny\n")
    monkeypatch.setattr(textkit, "MeasureUtf8Lines", lambda data: (8, 2, 7))
    assert vorn_demo.main(["text-measures", str(tmp_path)]) == 1
    assert capsys.readouterr().out.splitlines()[1] == "mismatch: %s 7" % os.path.join(str(tmp_path), "a.py")


def test_each_file_that_is_not_utf8_is_named(tmp_path, capsys):
    for name, data in FILES.items():
        (tmp_path / name).write_bytes(data)
    assert vorn_demo.main(["text-measures", str(tmp_path)]) == 0
    named = sorted(line.split(": ")[0] for line in capsys.readouterr().err.splitlines())
    not_utf8 = sorted(str(tmp_path / name) for name, data in FILES.items() if not _IsUtf8(data))
    assert named == not_utf8 and len(named) == 5


def _IsUtf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False
