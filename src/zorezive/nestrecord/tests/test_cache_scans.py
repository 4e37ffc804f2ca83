"""The scans-done texts of the record cache's files."""
import pytest

from conftest import SaveRows
from recordfixtures import Record


@pytest.mark.parametrize("text, scan, done, expected", [
    ("", "a", True, "a"),
    ("a,c", "b", True, "a,b,c"),
    ("a,b", "a", False, "b"),
    ("a", "a", False, ""),
])
def test_marking_a_scan_keeps_the_names_sorted(cache, locs, text, scan, done, expected):
    entry = cache._GetPerFile(locs.a, True)
    entry.SetScansDone(text)
    cache.ChangeScansDone(locs.a, scan, done)
    assert entry.fScansDone == expected and entry.fScansDoneNeedsToBeWritten


@pytest.mark.parametrize("scan, done", [("a", True), ("x", False)])
def test_marking_what_is_already_so_changes_nothing(cache, locs, db, scan, done):
    SaveRows(db, locs.a, 1000.0, [("", ":p", locs.a, "", Record(locs.a, "").GetSerializedData(), None)],
             scans_done="a")
    entry = cache._GetPerFile(locs.a, True)
    assert (entry.fScansDone, entry.fScansDoneNeedsToBeWritten) == ("a", False)
    cache.ChangeScansDone(loc=locs.a, scan_name=scan, done=done)
    assert (entry.fScansDone, entry.fScansDoneNeedsToBeWritten) == ("a", False)


def test_a_scan_is_marked_for_a_file_without_an_entry(cache, locs):
    cache.ChangeScansDone(locs.b, ":p", 1)
    assert cache._GetPerFile(locs.b, False).fScansDone == ":p"


def test_scans_done_of_many_files_asks_the_database_once_for_the_others(cache, locs, db, monkeypatch):
    SaveRows(db, locs.b, 2000.0, [("", ":p", locs.b, "", Record(locs.b, "").GetSerializedData(), None)],
             scans_done=":d,:p")
    cache.ChangeScansDone(locs.a, ":p", True)
    cache.ChangeScansDone(locs.c, ":d", True)
    asked = []
    original = type(db).GetScansDone
    monkeypatch.setattr(type(db), "GetScansDone",
                        lambda self, query: asked.append(dict(query)) or original(self, query))
    done = cache.GetScansDoneForMultipleFiles({locs.a: 1000.0, locs.b: 2000.0, locs.c: 1500.0})
    assert done == {locs.a: ":p", locs.b: ":d,:p"}    # c is held at another time and not stored at 1500.0
    assert asked == [{locs.b: 2000.0, locs.c: 1500.0}]
    assert locs.b not in cache._fPerFileDict
    assert cache.GetScansDoneForMultipleFiles({}) == {} and len(asked) == 1


def test_scans_done_of_many_files_checks_its_argument(cache, ana_mgr):
    with pytest.raises(AttributeError):
        cache.GetScansDoneForMultipleFiles(None)
    with pytest.raises(TypeError):
        cache.GetScansDoneForMultipleFiles([])

    class Odd:
        def GetScansDone(self, query):
            return None
    ana_mgr.fAnalysisDb = Odd()
    with pytest.raises(TypeError):
        cache.GetScansDoneForMultipleFiles({object(): 1.0})
