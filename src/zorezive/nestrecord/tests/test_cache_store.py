"""Storing scan results in the record cache: what counts as a change, the key
sets and signals after a store, disk-time checks, the records of one scan,
and the removal of stored records."""
import os

import pytest

from conftest import SaveRows
from recordfixtures import Key, Record
from vornbase import location


@pytest.fixture
def heard(cache):
    """The cache's signals, in order: (name, arguments after the cache)."""
    heard = []
    cache.connect("needs-scan-added", lambda c, needs, priority: heard.append(("needs", needs, priority)))
    cache.connect("scopes-modified", lambda c, changed: heard.append(("modified", changed)))
    return heard


def At(loc, scope, mtime):
    """A primary record made for the disk time mtime."""
    from zorezive import nestrecord as nr
    return nr.CNestRecord(Key(loc, scope), b"", mtime, False, False)


def Derived(loc, scope, scanned_loc, scanned_scope="", scan=":d", equivs=None):
    return Record(loc, scope, equivs, scan=scan, scanned_loc=scanned_loc, scanned_scope=scanned_scope)


def test_a_stored_record_waits_to_be_written_and_is_announced(cache, locs, heard):
    record = Record(locs.a, "f", {"x": b":n1"})
    cache._fUsedScopesDict.Set((locs.b, "x"), True, True)
    assert cache.AddNestRecord(record) is True
    data = cache._fCrossFileData
    assert data._fAllInfoKeys == {record.key} == data._fAllToWriteInfoKeys and data._fAllInDatabaseInfoKeys == set()
    assert cache._GetPerFile(locs.a, False).primary_info_dict == {"f": record}
    assert list(cache._fUsedScopesDict) == [(locs.b, "x"), (locs.a, "f")]
    assert cache._fUsedScopesDict.get((locs.a, "f"), "missing", False) is False
    assert heard == [("modified", {locs.a: {"f"}})]
    assert cache._CInfoCache__fIdleCallbackTag is not None


def test_storing_the_same_record_again_changes_nothing(cache, locs, heard):
    cache.AddNestRecord(Record(locs.a, "f", {"x": b":n1"}))
    del heard[:]
    assert cache.AddNestRecord(Record(locs.a, "f", {"x": b":n1"})) is False
    assert heard == []


def Seen(record):
    record.scope_seen_dict = {(record.loc, "g"): 1000.0}
    return record


@pytest.mark.parametrize("again, counts", [
    (lambda loc: Record(loc, "f", {"x": b":n1"}, incomplete=True), True),
    (lambda loc: Seen(Record(loc, "f", {"x": b":n1"})), False),
    (lambda loc: Record(loc, "f", {"x": b":n1", "y": b":n2"}), True),
])
def test_what_counts_as_a_change(cache, locs, again, counts):
    cache.AddNestRecord(Record(locs.a, "f", {"x": b":n1"}))
    assert cache.AddNestRecord(again(locs.a)) is counts


def test_a_derived_record_lands_in_its_own_file_and_is_not_primary(cache, locs, heard):
    derived = Record(locs.b, "g", scanned_loc=locs.a, scanned_scope="g")
    assert cache.AddNestRecord(derived)
    assert cache._GetPerFile(locs.b, False).serialized_data_dict["g"][0][1] is locs.a
    # Only the scan name and the scope names decide.
    assert cache._GetPerFile(locs.b, False).primary_info_dict == {"g": derived}
    other_scan = Derived(locs.b, "h", locs.a, "h")
    cache.AddNestRecord(other_scan)
    assert "h" not in cache._GetPerFile(locs.b, False).primary_info_dict


@pytest.fixture
def disk_file(tmp_path, cache):
    """A file on disk with the time 5000.0, held by the cache at 1000.0."""
    path = tmp_path / "m.py"
    path.write_text("")
    os.utime(path, (5000.0, 5000.0))
    loc = location.CreateFromUrl("file:" + str(path))
    cache.mtimes[loc] = 1000.0
    return loc


def Spy(obj, name, calls):
    method = getattr(obj, name)
    setattr(obj, name, lambda *a: calls.append(name) or method(*a))


def test_a_record_of_the_entry_time_asks_nobody_about_the_file(cache, disk_file):
    calls = []
    Spy(cache.fCacheMgr, "DoesCacheBufferExist", calls)
    Spy(cache.fSavableMgr, "GetLastModTimes", calls)
    assert cache.AddNestRecord(At(disk_file, "f", 1000.0)) is True
    assert cache.AddNestRecord(At(disk_file, "g", None)) is True
    assert calls == []


def test_a_record_of_another_time_is_refused(cache, disk_file, heard):
    assert cache.AddNestRecord(At(disk_file, "f", 3000.0)) is False
    assert cache.log_lines[-1] == "  not adding info because disk_mtime differs"
    assert cache._GetPerFile(disk_file, False).disk_mtime == 1000.0
    assert cache._fCrossFileData._fAllInfoKeys == set() and heard == []


def test_a_scan_that_lost_a_refused_record_is_not_marked_done(cache, disk_file):
    # The file changed while it was scanned: the scan made its records from
    # the old text, and the one refused is missing from it.
    assert cache.AddNestRecord(At(disk_file, "f", 3000.0)) is False
    assert cache.ChangeScansDone(disk_file, ":p", True) is False
    assert cache._GetPerFile(disk_file, False).fScansDone == ""
    # The scan run again is marked done.
    assert cache.ChangeScansDone(disk_file, ":p", True) is True
    assert cache._GetPerFile(disk_file, False).fScansDone == ":p"


def test_a_record_of_the_time_on_disk_moves_the_file_and_asks_for_its_scans(cache, disk_file, locs, heard):
    cache.AddNestRecord(Record(disk_file, "g"))
    other = Derived(locs.b, "k", disk_file, "g")
    cache.AddNestRecord(other)
    cache.ChangeScansDone(disk_file, ":p", True)
    del heard[:]
    assert cache.AddNestRecord(At(disk_file, "f", 5000.0)) is True
    entry = cache._GetPerFile(disk_file, False)
    assert entry.disk_mtime == 5000.0 and entry.fScansDone == ""
    data = cache._fCrossFileData
    assert data._fAllNeedsScanInfoKeys == {Key(disk_file, "g"), other.key}
    assert heard[0] == ("needs", {(disk_file, "*", ":p"), (disk_file, "*", ":d")}, 2)
    assert heard[-1] == ("modified", {disk_file: {"f"}})


@pytest.mark.parametrize("mtime, stored", [(-1.0, True), (5000.0, False)])
def test_a_modified_buffer_takes_only_records_made_from_memory(cache, disk_file, mtime, stored):
    cache.fCacheMgr.OpenBuffer(disk_file, modified=True)
    assert cache.AddNestRecord(At(disk_file, "f", mtime)) is stored


def Unfile(cache, key):
    """Takes key out of the waiting keys' index by file; their set keeps it."""
    cache._fCrossFileData._fToWriteInfoKeysByForLoc[key.for_loc][key.for_scope].discard(key)


def Written(cache, key):
    """Writes what waits: key is then held by the database, waiting no more."""
    cache.WriteToDatabase(None)
    assert cache._fCrossFileData._fAllToWriteInfoKeys == set()


@pytest.mark.parametrize("modified, between", [
    (False, lambda cache, key: None),
    (True, lambda cache, key: None),
    (True, Unfile),
    (False, Written),
])
def test_a_changed_record_waits_in_the_set_and_its_index_and_leaves_the_database(cache, disk_file, modified,
                                                                                    between):
    # A buffer modified in memory: the entry leaves the key alone and the
    # store itself files it as waiting, whatever the earlier store left.
    mtime = -1.0 if modified else 1000.0
    if modified:
        cache.fCacheMgr.OpenBuffer(disk_file, modified=True)
    first = At(disk_file, "f", mtime)
    assert cache.AddNestRecord(first) is True
    between(cache, first.key)
    again = At(disk_file, "f", mtime)
    again.type_equivs = {"x": b":n1"}
    assert cache.AddNestRecord(again) is True
    data = cache._fCrossFileData
    assert data._fAllToWriteInfoKeys == {first.key}
    assert data._fToWriteInfoKeysByForLoc == {disk_file: {"f": {first.key}}}
    assert data._fAllInDatabaseInfoKeys == set() and data._fInDatabaseInfoKeysByForLoc == {}


def test_storing_does_not_read_the_database_first(cache, locs, db):
    record = Record(locs.a, "f")
    SaveRows(db, locs.a, 1000.0, [("", ":p", locs.a, "", Record(locs.a, "").GetSerializedData(), None),
                                  ("f", ":p", locs.a, "f", record.GetSerializedData(), None)])
    assert cache.AddNestRecord(Record(locs.a, "f")) is True


def test_other_modules_store_through_the_table(cache, locs):
    from vorntest import nestrecordprobe as probe
    assert probe.cache_call(cache, "AddNestRecord", (Record(locs.a, "f"), False)) is True
    assert probe.cache_call(cache, "AddNestRecord", (Record(locs.a, "f"), False)) is False


def test_a_wrong_record_is_refused(cache):
    with pytest.raises(TypeError, match="Argument 'nest_record' has incorrect type"):
        cache.AddNestRecord("record")
    with pytest.raises(AttributeError):
        cache.AddNestRecord(None)


# ---- the records of one scan ----

def Scan(cache, records, loc, scope="f", scan=":d", allow_write=False):
    return cache.AddNestRecordListForSingleScan(loc, scope, scan, records, allow_write)


def test_a_scan_replaces_the_records_it_made_before(cache, locs, heard):
    first = [Derived(locs.b, "g", locs.a, "f"), Derived(locs.c, "h", locs.a, "f")]
    assert Scan(cache, first, locs.a) is True
    assert heard == [("modified", {locs.b: {"g"}, locs.c: {"h"}})]
    del heard[:]
    assert Scan(cache, [Derived(locs.b, "g", locs.a, "f")], locs.a) is True
    assert heard == [("modified", {locs.c: {"h"}})]
    assert not cache._GetPerFile(locs.c, False).serialized_data_dict.get("h")
    assert cache._fCrossFileData._fAllInfoKeys == {first[0].key}


def test_an_empty_scan_removes_its_records(cache, locs, heard):
    Scan(cache, [Derived(locs.b, "g", locs.a, "f")], locs.a)
    Scan(cache, [Derived(locs.b, "g", locs.a, "f", scan=":e")], locs.a, scan=":e")
    del heard[:]
    assert Scan(cache, [], locs.a) is True
    assert heard == [("modified", {locs.b: {"g"}})]
    assert [r[0] for r in cache._GetPerFile(locs.b, False).serialized_data_dict["g"]] == [":e"]


def test_an_unchanged_scan_is_written_again_but_not_announced(cache, locs, heard):
    record = Derived(locs.b, "g", locs.a, "f")
    Scan(cache, [record], locs.a)
    data = cache._fCrossFileData
    data_keys = {record.key}
    from recordfixtures import TableOps
    TableOps(data).RemoveToWriteInfoKey(record.key)
    del heard[:]
    Scan(cache, [Derived(locs.b, "g", locs.a, "f")], locs.a)
    assert heard == [] and data._fAllToWriteInfoKeys == data_keys


def test_a_scan_compares_with_the_stored_records(cache, locs, db, heard):
    record = Derived(locs.a, "g", locs.a, "f", scan=":d")
    SaveRows(db, locs.a, 1000.0, [("", ":p", locs.a, "", Record(locs.a, "").GetSerializedData(), None),
                                  ("g", ":d", locs.a, "f", record.GetSerializedData(), None)])
    Scan(cache, [Derived(locs.a, "g", locs.a, "f", scan=":d")], locs.a)
    assert heard == []


def test_only_the_primary_scan_of_the_same_file_and_scope_is_primary(cache, locs):
    Scan(cache, [Record(locs.a, "f")], locs.a, "f", ":p")
    Scan(cache, [Record(locs.b, "f", scanned_loc=locs.a)], locs.a, "f", ":p")
    assert list(cache._GetPerFile(locs.a, False).primary_info_dict) == ["f"]
    assert cache._GetPerFile(locs.b, False).primary_info_dict == {}


def test_a_scan_list_must_be_a_list(cache, locs):
    with pytest.raises(TypeError, match="Argument 'nest_record_list' has incorrect type"):
        Scan(cache, (), locs.a)
    with pytest.raises(TypeError, match="not iterable"):
        Scan(cache, None, locs.a)


# ---- removing records and instance scopes ----

def test_removing_records_takes_the_first_match_of_any_scan(cache, locs):
    entry = cache._GetPerFile(locs.a, True)
    entry.StoreNestRecord(Derived(locs.a, "g", locs.b, "k", scan=":d"))
    entry.StoreNestRecord(Derived(locs.a, "g", locs.b, "k", scan=":e"))
    entry.StoreNestRecord(Record(locs.a, "h"))
    removed = Derived(locs.a, "h", locs.a, "h", scan=":zzz")
    cache.RemoveNestRecordSeq([(locs.a, "g", locs.b, "k"), removed])
    assert [r[0] for r in entry.serialized_data_dict["g"]] == [":e"]
    assert "h" not in entry.serialized_data_dict or entry.serialized_data_dict["h"] == []


@pytest.mark.parametrize("item, message", [((1, 2, 3), "need more than 3 values"), ((1, 2, 3, 4, 5), "too many")])
def test_removing_needs_four_fields(cache, item, message):
    with pytest.raises(ValueError, match=message):
        cache.RemoveNestRecordSeq([item])


@pytest.mark.parametrize("names, added", [
    (["C.m"], {"C.m:", "C:"}),
    (["C"], {"C:"}),
    ([""], set()),
    (["C.m.n", "D"], {"C.m.n:", "C.m:", "D:"}),
])
def test_instance_scopes_that_go_with_discarded_scopes(cache, names, added):
    extended = list(names)
    cache._AddInstanceScopesToDiscard(extended)
    assert extended[:len(names)] == names and set(extended[len(names):]) == added
    assert len(extended) == len(names) + len(added)
