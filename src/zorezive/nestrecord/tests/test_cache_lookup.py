"""The record cache's lookups: merging a scope's records, the merged-record
cache, what a lookup asks to be scanned, reads on demand, and the scope
names of a file."""
import subprocess
import sys
import textwrap

import pytest

from conftest import SaveRows
from recordfixtures import Key, Record, TableOps
from vornbase import location


@pytest.fixture
def files(tmp_path):
    """Three files that exist on disk (d, e, f) and one that does not (gone)."""
    import types
    made = {}
    for name in ("d", "e", "f"):
        (tmp_path / (name + ".py")).write_text("")
        made[name] = location.CreateFromUrl("file:" + str(tmp_path / (name + ".py")))
    made["gone"] = location.CreateFromUrl("file:" + str(tmp_path / "gone.py"))
    return types.SimpleNamespace(**made)


def Derived(loc, scope, scanned_loc, scanned_scope="", scan=":d", equivs=None):
    return Record(loc, scope, equivs, scan=scan, scanned_loc=scanned_loc, scanned_scope=scanned_scope)


def Hold(cache, *records):
    """Stores records in their files' entries, as scans and reads leave them."""
    for record in records:
        cache._GetPerFile(record.loc, True).StoreNestRecord(record)


def test_a_lookup_merges_the_primary_record_with_the_derived_ones(cache, locs):
    primary = Record(locs.a, "f", {"x": b":n1"})
    derived = Derived(locs.a, "f", locs.b, equivs={"x": b":n2", "y": b":n3"})
    Hold(cache, primary, derived)
    needs = {}
    merged = cache.GetNestRecord(locs.a, "f", False, needs)
    assert needs == {}
    assert merged.type_equivs == {"x": b":n1;:n2", "y": b":n3"}
    assert merged.key == nr_key(locs.a, "f") and merged.merged_keys == {merged.key, derived.key}
    assert cache._fUsedScopesDict.get((locs.a, "f"), "missing", False) is True
    assert list(cache._fUsedScopesDict)[0] == (locs.a, "f")
    stored = cache._GetPerFile(locs.a, False).primary_info_dict["f"]
    assert stored.type_equivs == {"x": b":n1"} and stored is not merged


def nr_key(loc, scope):
    from zorezive import nestrecord as nr
    return nr.CNestRecordKey(loc, scope, None, None, None)


def test_a_hit_returns_the_same_record_with_the_missing_scans_and_the_current_time(cache, locs):
    Hold(cache, Record(locs.a, "f"), Derived(locs.a, "f", locs.b, "g"))
    stale = Key(locs.a, "f", scan=":d", scanned_loc=locs.b, scanned_scope="g")
    TableOps(cache._fCrossFileData).AddNeedsScanInfoKey(stale)
    first_needs, again_needs = {}, {}
    first = cache.GetNestRecord(locs.a, "f", False, first_needs)
    assert first_needs == {(locs.b, "g"): {":d"}}
    cache._fUsedScopesDict.Set((locs.c, "z"), True, True)          # now the most recently used
    TableOps(cache._GetPerFile(locs.a, False)).set_disk_mtime(1500.0)
    assert cache.GetNestRecord(locs.a, "f", False, again_needs) is first
    assert again_needs == first_needs and first.disk_mtime == 1500.0
    assert list(cache._fUsedScopesDict)[0] == (locs.a, "f")


def test_what_a_caller_adds_to_its_map_does_not_change_later_answers(cache, locs):
    Hold(cache, Record(locs.a, "f"), Derived(locs.a, "f", locs.b, "g"))
    TableOps(cache._fCrossFileData).AddNeedsScanInfoKey(Key(locs.a, "f", scan=":d", scanned_loc=locs.b,
                                                            scanned_scope="g"))
    first, second = {}, {}
    cache.GetNestRecord(locs.a, "f", False, first)
    first[(locs.b, "g")].add(":y")                     # the caller's own business, e.g. a later lookup
    cache.GetNestRecord(locs.a, "f", False, second)
    assert second == {(locs.b, "g"): {":d"}}
    second[(locs.b, "g")].add(":z")
    third = {}
    cache.GetNestRecord(locs.a, "f", False, third)
    assert third == {(locs.b, "g"): {":d"}}


def test_a_changed_scope_drops_the_merged_record(cache, locs):
    Hold(cache, Record(locs.a, "f"))
    first = cache.GetNestRecord(locs.a, "f", False)
    cache.emit("scopes-modified", cache, {locs.a: {"f"}})
    assert cache.GetNestRecord(locs.a, "f", False) is not first


@pytest.mark.parametrize("mtime, exists, scans_done, asked", [
    (1000.0, True, "", True),
    (1000.0, False, "", False),     # a file that is not there is not scanned
    (-1.0, False, "", True),        # modified in memory: no need to look on disk
    (1000.0, True, ":p", False),    # the primary scan has run and found no such scope
    (1000.0, True, ":d,:pX", True),  # another scan's name holds the primary one
])
def test_a_scope_without_records_asks_for_the_primary_scan(cache, files, mtime, exists, scans_done, asked):
    loc = files.d if exists else files.gone
    cache.mtimes[loc] = mtime
    cache._GetPerFile(loc, True).SetScansDone(scans_done)
    needs = {}
    assert cache.GetNestRecord(loc, "f", False, needs) is None
    assert needs == ({(loc, "f"): {":p"}} if asked else {})
    assert len(cache._fUsedScopesDict) == 0 and cache._fMergedInfoCache.LookupInCache((loc, "f", ()))[0] is None


def test_a_missing_module_scope_after_the_primary_scan_is_reported(cache, files, capsys):
    cache._GetPerFile(files.d, True).SetScansDone(":p")
    needs = {}
    assert cache.GetNestRecord(files.d, "", False, needs) is None
    assert needs == {(files.d, ""): {":p"}}
    assert capsys.readouterr().out.splitlines() == [
        "GetNestRecord(%r, ''): top level module scope not read when primary scan is done" % files.d,
        "  scans_done = ':p'",
        "  all_db_scope_names = set()"]


def test_derived_records_alone_give_nothing_and_ask_for_the_primary_scan(cache, files):
    Hold(cache, Derived(files.d, "f", files.e))
    needs = {}
    assert cache.GetNestRecord(files.d, "f", False, needs) is None
    assert needs == {(files.d, "f"): {":p"}}
    assert cache.log_lines[-1] == "GetNestRecord(%r, 'f'): info_list is None\n  needs_scan_dict = %r" % (
        files.d, needs)


def test_a_stored_scope_is_read_on_demand(cache, locs, db):
    SaveRows(db, locs.a, 1000.0, [("", ":p", locs.a, "", Record(locs.a, "").GetSerializedData(), None),
                                  ("f", ":p", locs.a, "f", Record(locs.a, "f", {"x": b":n1"}).GetSerializedData(),
                                   None)])
    record = cache.GetNestRecord(locs.a, "f", False)
    assert record.type_equivs == {"x": b":n1"} and record.disk_mtime == 1000.0
    assert cache._GetPerFile(locs.a, False).db_scope_names_not_loaded == frozenset()


def test_a_merged_record_depends_on_the_scope_pair_the_cache_already_holds(cache, locs, db):
    SaveRows(db, locs.a, 1000.0, [("", ":p", locs.a, "", Record(locs.a, "").GetSerializedData(), None),
                                  ("f", ":p", locs.a, "f", Record(locs.a, "f").GetSerializedData(), None)])
    merged = cache.GetNestRecord(locs.a, "f", False)
    (value, deps), = [entry for key, entry in cache._fMergedInfoCache._fCache.items() if key == (locs.a, "f", ())]
    assert value[0] is merged and deps == frozenset({(locs.a, "f")})
    used = {pair: pair for pair in cache._fUsedScopesDict}
    assert next(iter(deps)) is used[locs.a, "f"]
    cache.emit("scopes-modified", cache, {locs.a: {"f"}})
    assert cache._fMergedInfoCache.LookupInCache((locs.a, "f", ()))[0] is None


def test_a_secondary_file_supplies_the_head_of_the_merge(cache, files, secondary):
    secondary[files.d] = (files.e, files.f)
    Hold(cache, Derived(files.d, "f", files.d, "g", equivs={"x": b":n1"}),
         Record(files.e, "f", {"x": b":n2"}), Record(files.f, "f", {"y": b":n3"}))
    needs = {}
    merged = cache.GetNestRecord(files.d, "f", True, needs)
    # The file's derived record waits for its primary record; e's is the head.
    assert merged.type_equivs["x"] == b":n2" and set(merged.type_equivs) == {"x", "y"}
    assert merged.merged_keys == {merged.key, Key(files.f, "f")}
    assert needs == {(files.d, "f"): {":p"}}   # the file's own primary scan is still asked for
    assert cache.GetNestRecord(files.d, "f", False) is None


def test_a_scope_only_in_a_secondary_file_is_found_there(cache, files, secondary):
    secondary[files.d] = (files.e,)
    Hold(cache, Record(files.e, "f", {"x": b":n2"}))
    needs = {}
    assert cache.GetNestRecord(files.d, "f", True, needs).type_equivs == {"x": b":n2"}
    assert needs == {(files.d, "f"): {":p"}}


def test_a_scope_reported_missing_drops_the_merge_when_its_record_arrives(cache, files, secondary):
    # The merge of a scope found in a secondary file reports the file's own
    # scope missing; once its record arrives (here: the scan found no such
    # scope), a hit must not report it missing again.
    secondary[files.d] = (files.e,)
    cache.mtimes[files.d] = 1000.0  # the time of the test records
    Hold(cache, Record(files.e, "f", {"x": b":n2"}))
    first, needs = cache.GetNestRecord(files.d, "f", True, {}), {}
    cache.AddNestRecord(Record(files.d, "f", does_not_exist=True))
    assert cache.GetNestRecord(files.d, "f", True, needs) is not first
    assert needs == {}


def test_a_scope_nowhere_asks_every_existing_unscanned_file(cache, files, secondary):
    secondary[files.d] = (files.e, files.gone)
    needs = {}
    assert cache.GetNestRecord(files.d, "f", True, needs) is None
    assert needs == {(files.d, "f"): {":p"}, (files.e, "f"): {":p"}}


def test_lookups_with_and_without_secondary_files_are_cached_apart(cache, files, secondary):
    Hold(cache, Record(files.d, "f"))
    assert cache.GetNestRecord(files.d, "f", True) is cache.GetNestRecord(files.d, "f", False)
    secondary[files.e] = (files.f,)
    Hold(cache, Record(files.e, "f"), Record(files.f, "f", {"y": b":n3"}))
    assert cache.GetNestRecord(files.e, "f", False).type_equivs == {}
    assert set(cache.GetNestRecord(files.e, "f", True).type_equivs) == {"y"}


def test_an_instance_scope_is_looked_up_like_any_other(cache, locs):
    Hold(cache, Record(locs.a, "C:", {"x": b":n1"}))
    assert cache.GetNestRecord(locs.a, "C:", False).type_equivs == {"x": b":n1"}


@pytest.mark.parametrize("needs", [[], "map"])
def test_the_needs_scan_map_must_be_a_dict(cache, locs, needs):
    with pytest.raises(TypeError, match="Argument 'needs_scan_dict' has incorrect type"):
        cache.GetNestRecord(locs.a, "f", False, needs)


def test_preconditions_are_assertions(cache, locs):
    with pytest.raises(AssertionError):
        cache.GetNestRecord(None, "f")
    with pytest.raises(AssertionError):
        cache.GetNestRecord(locs.a, "f", False, {(locs.a, "g"): {":p"}})


OPTIMIZED = textwrap.dedent("""
    import sys
    sys.path[:0] = {paths!r}
    import conftest, io, tempfile
    from analysisdb import CAnalysisDb
    from guiutils import vgtk
    vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
    folder = tempfile.mkdtemp()
    ana_mgr = conftest.SetStandIns(CAnalysisDb(folder + "/analysis.db"))
    cache = conftest.DiskTimesCache(ana_mgr)
    cache.SetScanNames([":p", ":d"])
    lines = conftest.LogLines(cache.fLog).lines
    print(cache.GetNestRecord(None, "f"), lines)
""")


def test_without_assertions_a_missing_location_is_logged(tmp_path):
    import os
    script = OPTIMIZED.format(paths=[os.path.dirname(__file__)] + sys.path)
    out = subprocess.run([sys.executable, "-O", "-c", script], capture_output=True, text=True, check=True).stdout
    assert out.splitlines()[-1] == "None ['None loc passed to GetNestRecord()']"


def test_many_scopes_of_a_file_with_one_read(cache, locs, db, monkeypatch):
    names = ["", "f", "g"]
    SaveRows(db, locs.a, 1000.0, [(n, ":p", locs.a, n, Record(locs.a, n).GetSerializedData(), None)
                                  for n in names])
    reads = []
    original = type(db).ReadScopeDataRecords
    monkeypatch.setattr(type(db), "ReadScopeDataRecords", lambda self, *a: reads.append(a[2]) or original(self, *a))
    assert cache.GetMultipleNestRecords(locs.a, []) == []
    assert reads == []
    found = cache.GetMultipleNestRecords(locs.a, ["f", "g", "missing"], False)
    assert [r is not None for r in found] == [True, True, False] and len(reads) == 1
    cache.GetMultipleNestRecords(locs.a, ["f", "g"], False)
    assert len(reads) == 1


def test_the_scope_names_of_a_file(cache, locs, secondary, db):
    SaveRows(db, locs.a, 1000.0, [("stored", ":p", locs.a, "stored", Record(locs.a, "stored").GetSerializedData(),
                                   None)])
    Hold(cache, Record(locs.a, "f"), Record(locs.a, "C:"), Record(locs.b, "g"))
    secondary[locs.a] = (locs.b,)
    assert cache.GetAllScopeNames(locs.a) == {"f", "stored"}
    assert cache.GetAllScopeNames(locs.a, True) == {"f", "C:", "stored"}
    assert cache.GetAllScopeNames(locs.a, include_secondary_files=True) == {"f", "stored", "g"}


@pytest.mark.parametrize("held, watched", [
    (False, False),   # a new key, stored with its one lookup
    (True, False),    # a key held without a record: the new record replaces it
    (False, True),    # a watched key: logged before it is stored
    (True, True),
], ids=["new", "held", "new, watched", "held, watched"])
def test_a_merged_record_is_stored_once_under_its_key(cache, locs, capsys, held, watched):
    Hold(cache, Record(locs.a, "f", {"x": b":n1"}))
    merged_cache = cache._fMergedInfoCache
    key = (locs.a, "f", ())
    if held:
        merged_cache.AddToCache(key, None, [(locs.b, "g")])
    if watched:
        merged_cache.fLogIfInKeyRepr = "'f'"
    assert merged_cache.fModified == held
    capsys.readouterr()
    merged = cache.GetNestRecord(locs.a, "f", False)
    assert merged_cache.fModified
    assert merged.type_equivs == {"x": b":n1"}
    assert list(merged_cache._fCache) == [key]
    (_, (value, deps)), = merged_cache._fCache.items()
    assert value == (merged, {}) and value[0] is merged and deps == frozenset({(locs.a, "f")})
    # The index follows the entry: the held entry's pair is gone with it.
    assert {loc: {scope: set(keys) for scope, keys in scopes.items()}
            for loc, scopes in merged_cache._fCacheKeysForLoc.items()} == {locs.a: {"f": {key}}}
    logged = [line for line in capsys.readouterr().out.splitlines() if line.startswith("Setting key")]
    assert len(logged) == (1 if watched else 0)
    assert cache.GetNestRecord(locs.a, "f", False) is merged
