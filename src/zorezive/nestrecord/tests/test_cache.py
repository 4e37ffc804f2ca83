"""CInfoCache's frame: construction and its connections, destruction, the
scan names and the reaction to a change of import resolution."""
import pytest

from conftest import DiskTimesCache
from recordfixtures import Record
from zorezive import manager
from zorezive import nestrecord as nr


def test_a_new_cache(ana_mgr, locs):
    cache = nr.CInfoCache(ana_mgr, None)
    try:
        assert cache.fScanNames == [":unset"] and cache._fPerFileDict == {}
        assert len(cache._fUsedScopesDict) == 0
        assert (cache._fMaxInfoCount, cache._fMaxForAllScopeRead) == (20000, 50)
        assert cache._CInfoCache__fIdleCallbackTag is None and cache._fTimeoutForWriteToDatabase is None
        assert cache._CInfoCache__fAnaMgr is ana_mgr and cache.fLocCache is None
        assert cache._fCrossFileData._fInfoCache is cache
        assert cache._fMergedInfoCache.fName == "_fMergedInfoCache"
        assert cache.fLog.fName == "InfoCache" and cache.fLog.fOutputFile is None
        assert cache._DbgGetPerFileDict() is cache._fPerFileDict
        assert cache._DbgGetCrossFileData() is cache._fCrossFileData
        with pytest.raises(AttributeError):
            cache.fScanNames = [":p", ":d"]
    finally:
        cache.destroy()


def test_counts_are_read_through_the_instance(ana_mgr):
    class Small(nr.CInfoCache):
        kMaxInfoCount, kMaxForAllScopeRead = 10, 4

    cache = Small(ana_mgr, None)
    assert (cache._fMaxInfoCount, cache._fMaxForAllScopeRead) == (10, 4)
    cache.destroy()

    class Wrong(nr.CInfoCache):
        kMaxInfoCount = "many"

    with pytest.raises(TypeError):
        Wrong(ana_mgr, None)


@pytest.mark.parametrize("args, kwargs", [((), {}), ((None,), {}), ((None, "cache"), {}), ((None,), {"loc": None})])
def test_constructor_arguments(ana_mgr, args, kwargs):
    with pytest.raises(TypeError):
        nr.CInfoCache(*args, **kwargs)


def test_the_location_cache_is_kept(ana_mgr):
    from zorezive import namefacts
    loc_cache = namefacts.CLocationCache(ana_mgr)
    cache = nr.CInfoCache(ana_mgr=ana_mgr, loc_cache=loc_cache)
    assert cache.fLocCache is loc_cache
    cache.destroy()


def test_scan_names_need_two(cache):
    with pytest.raises(ValueError, match="scan names sequence must have 2\\+ item"):
        cache.SetScanNames([":x"])
    assert cache.fScanNames == [":p", ":d"]


def test_scan_names_must_be_text(cache):
    with pytest.raises(AssertionError):
        cache.SetScanNames([":p", b":d"])


def test_the_same_scan_names_clear_nothing_and_new_ones_clear_all(cache, locs):
    modified = []
    cache.connect("scopes-modified", lambda c, changed: modified.append(changed))
    cache._GetPerFile(locs.a, True)
    cache.SetScanNames((":p", ":d"))
    assert locs.a in cache._fPerFileDict and modified == []
    cache.SetScanNames(scan_names=iter([":d", ":p"]))
    assert cache.fScanNames == [":d", ":p"] and cache._fPerFileDict == {}
    assert modified == [{locs.a: frozenset({"*"})}]


def test_the_record_cache_announces_to_its_receivers_in_order(ana_mgr, locs, loop):
    # Receivers of the instance first, in the order connected, with their
    # extra arguments, then those of the class; one may stop the rest.
    heard = []
    on_class = nr.CInfoCache.class_connect(
        "scopes-modified", lambda c, changed, tag: heard.append((tag, c, dict(changed))), "class")
    cache = nr.CInfoCache(ana_mgr, None)
    try:
        cache.SetScanNames([":p", ":d"])
        assert heard == [("class", cache, {})]  # new names: announced even with no file held
        del heard[:]
        cache._GetPerFile(locs.a, True)
        cache.connect("scopes-modified", lambda c, changed: heard.append(("first", c, dict(changed))))
        cache.connect("scopes-modified", lambda c, changed, tag: heard.append((tag, c, dict(changed))), "second")
        cache.SetScanNames([":d", ":p"])
        everything = {locs.a: frozenset({"*"})}
        assert heard == [("first", cache, everything), ("second", cache, everything), ("class", cache, everything)]
        del heard[:]
        cache.connect("scopes-modified", lambda c, changed: c.emit_stop_by_name("scopes-modified"))
        cache._GetPerFile(locs.b, True)
        cache.SetScanNames([":p", ":d"])
        assert [tag for tag, _, _ in heard] == ["first", "second"]
        assert heard[0][2] == {locs.b: frozenset({"*"})}
    finally:
        nr.CInfoCache.class_disconnect(on_class)
        cache.destroy()


def test_import_resolution_changes_forget_secondary_files(cache, locs):
    cache._CInfoCache__fSecondaryFiles[locs.a] = (locs.b,)
    cache._fReverseSecondaryFiles[locs.b].add(locs.a)
    manager.CAnalysisFactory().ImportResolutionChanged()
    assert cache._CInfoCache__fSecondaryFiles == {} and cache._fReverseSecondaryFiles == {}


def test_destruction_ends_the_connections(ana_mgr, locs, loop):
    cache = DiskTimesCache(ana_mgr, {locs.a: 1000.0})
    cache.SetScanNames([":p", ":d"])
    cross = cache._fCrossFileData
    cache._CInfoCache__fSecondaryFiles[locs.a] = (locs.b,)
    cache.destroy()
    assert cross.destroyed
    manager.CAnalysisFactory().ImportResolutionChanged()
    assert cache._CInfoCache__fSecondaryFiles == {locs.a: (locs.b,)}


def test_the_merged_record_cache_goes_with_the_record_cache(ana_mgr, locs, loop):
    # Its class connections would otherwise keep reacting to other caches.
    cache, other = DiskTimesCache(ana_mgr), DiskTimesCache(ana_mgr)
    merged = cache._fMergedInfoCache
    cache.destroy()
    merged.AddToCache("key", "value", frozenset({(locs.a, "f")}))
    other.emit("scopes-modified", other, {locs.a: {"f"}})
    assert merged.LookupInCache("key") == ("value", frozenset({(locs.a, "f")}))
    other.destroy()


def test_other_modules_reach_the_table(cache, locs):
    from vorntest import nestrecordprobe as probe
    assert probe.cache_call(cache, "GetNestRecord", (locs.a, "", False, None)) is None
    with pytest.raises(AttributeError):
        probe.cache_call(cache, "Missing", ())


def test_destruction_removes_the_pending_main_loop_calls(ana_mgr, locs, loop):
    cache = DiskTimesCache(ana_mgr, {locs.a: 1000.0})
    ana_mgr.fInfoCache = cache
    cache.SetScanNames([":p", ":d"])
    cache.AddNestRecord(Record(locs.a, "f"))
    assert cache._CInfoCache__fIdleCallbackTag is not None and loop.pending() == 1
    cache.destroy()
    assert cache._CInfoCache__fIdleCallbackTag is None and cache._fTimeoutForWriteToDatabase is None
    assert loop.pending() == 0


WITHOUT_ASSERTIONS = """
import sys
sys.path[:0] = {paths!r}
import conftest
from guiutils import vgtk
from recordfixtures import Record
from vornbase import location
vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
a, b = location.CreateFromUrl("file:///p/a.py"), location.CreateFromUrl("file:///p/b.py")
cache = conftest.StandInCache({{a: 1000.0, b: 1000.0}})
cache.SetScanNames([":p", b":d"])
print(cache.fScanNames)
cache.SetScanNames([":p", ":d"])
needs = {{(b, "g"): {{":p"}}}}
print(cache.GetNestRecord(a, "f", False, needs), len(needs))
# A record of another scan than the one named is stored all the same.
print(cache.AddNestRecordListForSingleScan(a, "f", ":d", [Record(b, "g", scan=":d", scanned_loc=b)]))
"""


def test_what_assertions_check_passes_without_them():
    import os
    import subprocess
    import sys
    script = WITHOUT_ASSERTIONS.format(paths=[os.path.dirname(__file__)] + sys.path)
    out = subprocess.run([sys.executable, "-O", "-c", script], capture_output=True, text=True, check=True).stdout
    assert out.splitlines() == ["[':p', b':d']", "None 1", "True"]
