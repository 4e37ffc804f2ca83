"""StatFileSeq: one value per file for a value selector."""
import os

import pytest

from vornbase import inodeview
from vornbase.inodeview import HIDDEN, StatFileSeq


def test_module_attributes():
    assert HIDDEN == -2
    assert inodeview.stat is os.stat and inodeview.lstat is os.lstat


@pytest.mark.parametrize("spec, expected", [
    (6, lambda st: st.st_size),
    (8, lambda st: st.st_mtime),
    (0, lambda st: st[0]),
    (9, lambda st: st[9]),
    ((6, 8), lambda st: (st.st_size, st.st_mtime)),
    ((6, (8, (1,)), ()), lambda st: (st.st_size, (st.st_mtime, (st.st_ino,)), ())),
])
def test_selector_values(files, spec, expected):
    path = str(files / "a.py")
    assert StatFileSeq([path], spec, None) == [expected(os.stat(path))]


def test_every_item_as_os_stat_gives_it(files, monkeypatch):
    """While `stat` is os.stat the system's answer is read directly; every
    item must equal what os.stat itself, or a replacement that calls it, gives."""
    os.utime(files / "a.py", ns=(1_000_000_123, 1_600_000_000_123_456_789))
    paths = [str(files / "a.py"), str(files), os.fsencode(files / "b.txt")]
    spec = tuple(range(10)) + (HIDDEN,)
    direct = StatFileSeq(paths, spec, None)
    monkeypatch.setattr(inodeview, "stat", lambda path: os.stat(path))
    assert StatFileSeq(paths, spec, None) == direct
    for path, values in zip(paths, direct):
        st = os.stat(path)
        assert values == tuple(st[:8]) + (st.st_mtime, st[9], False)
        assert [type(value) for value in values] == [int] * 8 + [float, int, bool]


def test_mtime_is_the_float_time(files):
    os.utime(files / "a.py", ns=(0, 1_500_000_000_250_000_000))
    [(size, mtime)] = StatFileSeq([str(files / "a.py")], (6, 8), None)
    assert (size, mtime) == (5, 1_500_000_000.25)


@pytest.mark.parametrize("name, hidden", [
    (".a", True), ("x/.a", True), ("x/.", True), ("x/..", False), ("x/..a", False),
    ("x/a.b", False), ("x/a", False),
])
def test_hidden_rule(tmp_path, name, hidden):
    (tmp_path / "x").mkdir()
    path = "%s/%s" % (tmp_path, name)  # as written: pathlib would drop a trailing "."
    if not os.path.exists(path):
        open(path, "wb").close()
    assert StatFileSeq([path], HIDDEN, None) == [hidden]


def test_path_without_slash_is_never_hidden(files, monkeypatch):
    monkeypatch.chdir(files)
    assert StatFileSeq([".hidden", "a.py"], HIDDEN, None) == [False, False]


def test_missing_files_take_the_default(files):
    default = object()
    got = StatFileSeq([str(files / "gone"), str(files / "a.py"), ""], 8, default)
    assert got[0] is default and got[2] is default and isinstance(got[1], float)
    assert StatFileSeq([str(files / "gone")], 8, None) == [None]


def test_str_bytes_and_other_sequences(files):
    paths = [str(files / "a.py"), os.fsencode(files / "b.txt")]
    assert StatFileSeq(paths, 6, None) == [5, 0]
    assert StatFileSeq(tuple(paths), 6, None) == [5, 0]
    assert StatFileSeq([], "not a selector", None) == []
    assert StatFileSeq((), "not a selector", None) == []


@pytest.mark.parametrize("spec", [10, 100, -1, -3, 2 ** 70, "6", 6.0, None, [6], (6, "x")])
def test_invalid_selector_only_for_a_file_that_was_read(files, spec):
    assert StatFileSeq([str(files / "gone")], spec, 0) == [0]
    with pytest.raises(TypeError, match="^Invalid return value specification$"):
        StatFileSeq([str(files / "gone"), str(files / "a.py")], spec, 0)


@pytest.mark.parametrize("bad", [("a",), 1, None])
def test_every_element_must_be_a_string(files, bad):
    with pytest.raises(TypeError, match="^every element of seq must be a string$"):
        StatFileSeq([str(files / "a.py"), bad], 6, None)


@pytest.mark.parametrize("seq", [None, 3, {"a": 1}, {"a"}, iter(["a"])])
def test_file_seq_must_be_a_sequence(seq):
    with pytest.raises(TypeError, match="^file_seq must be a sequence$"):
        StatFileSeq(seq, 6, None)


def test_positional_arguments_only(files):
    with pytest.raises(TypeError):
        StatFileSeq([str(files / "a.py")], 6, default=None)
    with pytest.raises(TypeError):
        StatFileSeq([str(files / "a.py")], 6)


class TestReplaceableStat:
    def test_called_with_the_encoded_path_as_bytes(self, files, monkeypatch):
        calls = []

        def fake_stat(path):
            calls.append(path)
            return os.stat(path)

        monkeypatch.setattr(inodeview, "stat", fake_stat)
        assert StatFileSeq([str(files / "a.py"), str(files / "gone")], 6, None) == [5, None]
        # A file the system cannot stat never reaches it.
        assert calls == [os.fsencode(files / "a.py")]

    def test_os_error_gives_the_default(self, files, monkeypatch):
        def fake_stat(path):
            raise PermissionError(13, "denied", path)

        monkeypatch.setattr(inodeview, "stat", fake_stat)
        assert StatFileSeq([str(files / "a.py")], 6, "default") == ["default"]

    def test_other_errors_end_the_call(self, files, monkeypatch):
        def fake_stat(path):
            raise KeyError(path)

        monkeypatch.setattr(inodeview, "stat", fake_stat)
        with pytest.raises(KeyError):
            StatFileSeq([str(files / "a.py")], 6, None)

    def test_its_result_is_indexed_as_given(self, files, monkeypatch):
        monkeypatch.setattr(inodeview, "stat", lambda path: ("zero", "one"))
        assert StatFileSeq([str(files / "a.py")], (1, 0, HIDDEN), None) == [("one", "zero", False)]
        with pytest.raises(TypeError, match="^Invalid return value specification$"):
            StatFileSeq([str(files / "a.py")], 2, None)


class TestPathsThatAreNotUtf8:
    """A name the file system holds as any bytes is reached, whether given as
    the str that os.fsdecode makes or as the bytes themselves."""

    @pytest.fixture
    def bad_file(self, tmp_path):
        path = os.path.join(os.fsencode(tmp_path), b"bad\xff.py")
        with open(path, "wb") as f:
            f.write(b"123")
        return path

    def test_str_with_surrogate_escapes(self, bad_file):
        assert StatFileSeq([os.fsdecode(bad_file)], 6, None) == [3]

    def test_bytes_keep_their_bytes_after_the_message(self, bad_file, capsys):
        assert StatFileSeq([bad_file], 6, None) == [3]
        err = capsys.readouterr().err
        assert err.startswith("UnicodeDecodeError: ")
        assert "\nInput string is: %r\n" % bad_file in err


def test_path_with_a_nul_names_no_file(files):
    # The system would see only the text before the NUL, an existing file.
    assert StatFileSeq([str(files / "a.py") + "\x00.bak"], 6, "none") == ["none"]


def test_nested_selector_depth_is_bounded(files):
    spec = 6
    for _ in range(100_000):
        spec = (spec,)
    with pytest.raises(RecursionError):
        StatFileSeq([str(files / "a.py")], spec, None)
