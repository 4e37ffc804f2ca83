"""The logical-line cache (CStanzaCache), the source analysis object's
editor-facing operations, the cache manager's analyses and
GetAnalysisForLoc."""
import os

import pytest

from singleton import GetSingletons
from vornutils import cachemgr, savable
from zorezive import llinecache, logicalcache, utils
from zorezive.analysis import CZoReziveAnalysis
from zorezive.analysismgr import LocationForPath
from zorezive.llinecache import CStanzaCache, SplitCodeLogicals

TEXT = "import os\n\nclass A:\n    # note\n    x = 'é'; y = (1,\n         2)\n\n    def f(self):\n        return 1\n"


@pytest.fixture
def registry():
    singletons = GetSingletons()
    saved = (singletons.fCacheMgr, singletons.fSavableMgr)
    singletons.fCacheMgr, singletons.fSavableMgr = cachemgr.CCacheMgr(), savable.CSavableMgr()
    yield singletons
    singletons.fCacheMgr, singletons.fSavableMgr = saved


@pytest.fixture
def write(tmp_path):
    def write(name, data):
        path = tmp_path / name
        (path.write_bytes if isinstance(data, bytes) else path.write_text)(data)
        return LocationForPath(str(path))
    return write


def shape(lines):
    return [(line.fFirstLine, line.fLineCount, line.fTokens, line.fScopeName, line.fLocalScopeName) for line in lines]


def fresh_shape(text):
    cache = CStanzaCache(None, LocationForPath("/nowhere/x.py"), 300)
    cache.SetText(text)
    try:
        return shape(cache._fLogicalList)
    finally:
        cache.destroy()


def test_lines_are_the_analyzers_form_named_without_blank_lines(registry, write):
    loc = write("a.py", TEXT)
    cache = CStanzaCache(registry.fCacheMgr, loc, 300)
    lines = cache._fLogicalList
    assert [line.fFirstLine for line in lines] == [1, 3, 4, 5, 8, 9]
    assert [line.fTokens for line in lines] == [
        line.fTokens for line in utils.GetLogicalsFromText(TEXT) if line.fTokenCount]
    # Rows within the line, UTF-8 columns.
    assert lines[3].fTokens[2:4] == (("'é'", (0, 8)), (";", (0, 12))) and lines[3].fTokens[-2] == ("2", (1, 9))
    assert [line.fScopeName for line in lines] == ["", "", "A|0|", "A|0|", "A|0|", "A|0|.f|0|"]
    assert lines[4].fLocalScopeName == "f|0|"
    assert cache.fMatchedDiskMTime == os.stat(loc.fUrl[5:]).st_mtime
    assert [cache._IndexForLineno(n) for n in (1, 3, 5, 6, 9)] == [0, 1, 3, 3, 5]
    cache.SaveWordsToDb()
    assert cache.fWordsSavedCount == 1
    cache.destroy()


@pytest.mark.parametrize("name, data", [("missing.py", None), ("bad.py", b"x = '\xff'\n"),
                                        ("latin.py", b"# -*- coding: nowhere -*-\nx = 1\n")])
def test_an_unreadable_file_has_no_lines(registry, write, tmp_path, name, data):
    loc = write(name, data) if data is not None else LocationForPath(str(tmp_path / name))
    cache = CStanzaCache(registry.fCacheMgr, loc, 300)
    assert cache._fLogicalList == [] and cache.Update() is True
    assert cache.fMatchedDiskMTime == (0 if data is None else os.stat(str(tmp_path / name)).st_mtime)
    assert utils.GetAnalysisForLoc(loc) is None


def test_a_declared_encoding_is_read(registry, write):
    loc = write("latin1.py", "# -*- coding: latin-1 -*-\nname = 'é'\n".encode("latin-1"))
    ana = utils.GetAnalysisForLoc(loc)
    assert ana.fLogicalCache._fLogicalList[1].fToks == ("name", "=", "'é'")


# A declaration counts on the first two lines only, and on the second only
# below a comment or blank line; a byte-order mark means UTF-8 and is dropped.
@pytest.mark.parametrize("data, text", [
    (b"\xef\xbb\xbfx = 1\n", "x = 1\n"),
    (b"#!/usr/bin/env python\n# -*- coding: latin-1 -*-\nx = '\xe9'\n",
     "#!/usr/bin/env python\n# -*- coding: latin-1 -*-\nx = '\xe9'\n"),
    (b"# coding: utf-8\nx = '\xc3\xa9'\n", "# coding: utf-8\nx = '\xe9'\n"),
    (b"x = 1\n# coding: latin-1\ny = '\xe9'\n", None),
    (b"\n\n# coding: latin-1\nx = '\xe9'\n", None),
    (b"\xef\xbb\xbf# coding: latin-1\nx = 1\n", None),
    (b"#\nx = '\xff'\n", None),
])
def test_read_text_takes_the_declared_encoding_from_the_first_two_lines(write, data, text):
    assert llinecache.ReadText(write("f.py", data)) == text


# Read whole by the first read (empty, small, past one read's usual size), and
# a file whose reported size (0 for /proc files) is short of its contents,
# which takes several reads.
@pytest.mark.parametrize("data", [b"", b"x = 1\n", b"# \xe9\n" * 40000, None])
def test_read_bytes_answers_the_whole_file(tmp_path, data):
    if data is None:
        path = "/proc/self/cmdline"
        with open(path, "rb") as f:
            data = f.read()
        assert data and os.stat(path).st_size == 0
    else:
        path = str(tmp_path / "f.py")
        with open(path, "wb") as f:
            f.write(data)
    assert llinecache._ReadBytes(path) == data


@pytest.mark.parametrize("new_text", [
    "# new first line\n" + TEXT,                            # every kept line renumbered
    TEXT.replace("        return 1\n", "        z = 'ü'\n        return z\n"),
    TEXT.replace("class A:\n", "class A(object):\n    pass\n"),
    "",
])
def test_an_edit_keeps_lines_that_match_a_fresh_split(registry, write, new_text):
    loc = write("a.py", TEXT)
    ana = CZoReziveAnalysis(loc)
    events = []
    ana.connect("scope-logicals-modified", lambda a, names: events.append(("scopes", set(names))))
    ana.fLogicalCache.connect("modified", lambda cache, change: events.append(
        ("modified", len(change.added), len(change.removed))))
    kept = list(ana.fLogicalCache._fLogicalList)
    ana.SetText(new_text)
    lines = ana.fLogicalCache._fLogicalList
    assert shape(lines) == fresh_shape(new_text)
    assert [kind for kind, *_ in events] == ["scopes", "modified"]
    _, added, removed = events[1]
    assert len(lines) == len(kept) + added - removed
    assert sum(line in kept for line in lines) == len(lines) - added


@pytest.mark.parametrize("text, rows", [
    ("", []),
    ("a = 1", ["a = 1"]),
    ("a\nb\r\nc\rd", ["a\n", "b\r\n", "c\r", "d"]),
    ("\r\r\n\n", ["\r", "\r\n", "\n"]),
    # Only CR and LF end a row, as the line parser counts rows: the other
    # characters str.splitlines breaks at stay inside their row.
    ("a\fb\n\x0cc\n", ["a\fb\n", "\x0cc\n"]),
    ("a\vb\x1cc\x1dd\x1ee\n", ["a\vb\x1cc\x1dd\x1ee\n"]),
    ("s = '\x85\u2028\u2029'\nt = 1\n", ["s = '\x85\u2028\u2029'\n", "t = 1\n"]),
])
def test_rows_end_at_cr_and_lf_only(text, rows):
    assert logicalcache.SplitRows(text) == rows


def test_a_file_changed_on_disk_is_read_again_as_an_edit(registry, write, tmp_path):
    loc = write("a.py", "x = 1\n")
    ana = utils.GetAnalysisForLoc(loc)
    events = []
    ana.connect("scope-logicals-modified", lambda a, names: events.append("scopes"))
    ana.fLogicalCache.connect("modified", lambda cache, change: events.append("modified"))
    assert ana.UpdateFromCache() is True and events == []
    (tmp_path / "a.py").write_text("x = 1\ndef f():\n    pass\n")
    os.utime(str(tmp_path / "a.py"), (1, 12345))
    assert ana.UpdateFromCache() is True and events == ["scopes", "modified"]
    assert [line.fFirstLine for line in ana.fLogicalCache._fLogicalList] == [1, 2, 3]
    assert ana.fLogicalCache.fMatchedDiskMTime == 12345


def test_held_contents_wait_then_arrive_with_nothing_added(registry, write):
    loc = write("remote.py", TEXT)
    llinecache.HoldContents(loc)
    try:
        ana = utils.GetAnalysisForLoc(loc)
        assert ana.UpdateFromCache() is False and ana.fLogicalCache.Update() is False
        assert ana.fLogicalCache._fLogicalList == []
        changes = []
        ana.fLogicalCache.connect("modified", lambda cache, change: changes.append(change))
    finally:
        llinecache.ReleaseContents(loc)
    assert [(len(c.added), len(c.removed)) for c in changes] == [(0, 0)]
    assert ana.UpdateFromCache() is True and len(ana.fLogicalCache._fLogicalList) == 6


def test_the_analysis_for_the_scanners(registry, write):
    loc = write("a.py", TEXT)
    ana = utils.GetAnalysisForLoc(loc)
    assert ana.fActiveEditLineno == -1 and ana.fEthereal is False
    seen = []
    ana.connect("active-edit-lineno-changed", lambda a, n: seen.append((a, n)))
    ana.connect("etherealized", lambda: seen.append("gone"))
    ana.SetActiveEditLineno(7)
    ana.Etherealize()
    assert seen == [(ana, 7), "gone"] and ana.fActiveEditLineno == 7 and ana.fEthereal is True
    lines = ana.fLogicalCache._fLogicalList
    assert ana._GetScopeDefForFullName("A|0|") is lines[1]
    assert ana._GetScopeDefForFullName("A|0|.f|0|") is lines[4]
    assert ana._GetScopeDefForFullName("B|0|") is None and ana._GetScopeDefForFullName("A|0|.x") is None
    ana.SetText(TEXT.replace("def f", "def g"))
    assert ana._GetScopeDefForFullName("A|0|.f|0|") is None
    assert ana._GetScopeDefForFullName("A|0|.g|0|") is ana.fLogicalCache._fLogicalList[4]
    ana.SaveParseErrors([(lines[0], SyntaxError("x"))])
    assert ana.fParseErrors[0][0] is lines[0]


def test_the_cache_manager_keeps_one_analysis_per_file(registry, write, tmp_path):
    loc = write("a.py", TEXT)
    mgr = registry.fCacheMgr
    assert mgr.GetAnalysis(loc, False) is None and mgr.GetAnalysis(loc, False) is None
    ana = mgr.GetAnalysis(loc, True)
    assert mgr.GetAnalysis(loc, False) is ana and mgr.GetAnalysis(loc, True) is ana
    assert utils.GetAnalysisForLoc(loc) is ana
    assert utils.GetAnalysisForLoc(write("notes.txt", "x = 1\n")) is None
    # Asked to make one, the manager makes none for a file that is not
    # Python source, by its name or its first line.
    assert mgr.GetAnalysis(write("notes.txt", "x = 1\n"), True) is None
    assert mgr.GetAnalysis(write("tool", "#!/usr/bin/python3\nx = 1\n"), True) is not None
    assert utils.GetAnalysisForLoc(LocationForPath(str(tmp_path / "gone.py"))) is None
    mgr.DropAnalysis(loc)
    assert mgr.GetAnalysis(loc, False) is None


def test_a_non_utf8_file_name_is_read(registry, tmp_path):
    name = os.fsdecode(b"caf\xe9.py")
    path = os.path.join(str(tmp_path), name)
    with open(path, "w") as f:
        f.write("def f():\n    pass\n")
    loc = LocationForPath(path)
    ana = utils.GetAnalysisForLoc(loc)
    assert [line.fFirstLine for line in ana.fLogicalCache._fLogicalList] == [1, 2]


def test_split_code_logicals_keeps_comment_lines():
    lines = SplitCodeLogicals("# a\n\nx = 1  # b\n\\\n\n")
    assert [line.fToks for line in lines][:2] == [("# a",), ("x", "=", "1", "# b")]
