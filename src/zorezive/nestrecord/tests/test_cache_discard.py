"""Discarding a file's records from memory: when the per-file entry goes
(and its file is no longer watched), when it stays empty, when only the
named scopes go; the used-scope map losing the scopes discarded."""
import pytest

from recordfixtures import Key, Record, TableOps


def Discard(cache, entry, names, invalidate=False, may_drop=True):
    cache._CInfoCache__DiscardNestRecord(entry, names, invalidate, may_drop)


def Used(cache, loc):
    return {scope for (where, scope) in cache._fUsedScopesDict if where is loc}


def Waiting(cache):
    return cache._fCrossFileData._fAllToWriteInfoKeys


def WrittenFile(cache, loc, scopes=("", "f", "g")):
    """The file's entry with primary records of the scopes, all written."""
    for scope in scopes:
        cache.AddNestRecord(Record(loc, scope))
    cache.WriteToDatabase()
    entry = cache._fPerFileDict[loc]
    assert not Waiting(cache) and not entry.fScansDoneNeedsToBeWritten
    return entry


# Each state changes the written file a little; the table below discards it.
def _Written(cache, entry):
    pass


def _RecordWaits(cache, entry):
    cache.AddNestRecord(Record(entry.loc, "h"))


def _ScansDoneWaits(cache, entry):
    entry.SetScansDone(":p")


def _MarkedClearDb(cache, entry):
    Discard(cache, entry, ["*"], may_drop=False)
    TableOps(entry).ClearAllInfo(True)                 # marked as ClearFiles marks it
    cache.AddNestRecord(Record(entry.loc, "f"))


def _FileGone(cache, entry):
    TableOps(entry).set_disk_mtime(0.0)
    entry.SetScansDone(":p")


def _RowsToRemove(cache, entry):
    cache.AddNestRecordListForSingleScan(entry.loc, "g", ":p", [])   # g's scan no longer produces g


kEveryPrimary = ["", "f", "g"]

@pytest.mark.parametrize("state, names, may_drop, dropped", [
    (_Written, ["*"], False, False),          # kept, emptied
    (_Written, ["*"], True, True),
    (_RecordWaits, ["*"], True, True),        # all scopes: waiting records do not hold the entry
    (_ScansDoneWaits, ["*"], True, False),
    (_MarkedClearDb, ["*"], True, False),     # clear_db is never dropped
    (_FileGone, ["f"], True, True),           # a missing file goes whole on one scope
    (_Written, kEveryPrimary, True, True),
    (_RowsToRemove, ["*"], True, False),      # rows of removed records still to delete: kept
], ids=lambda v: getattr(v, "__name__", None))
def test_whole_file_discards(cache, locs, state, names, may_drop, dropped):
    entry = WrittenFile(cache, locs.a)
    state(cache, entry)
    clear_db = entry.clear_db
    Discard(cache, entry, names, may_drop=may_drop)
    assert (locs.a not in cache._fPerFileDict) is dropped
    assert cache.fSavableMgr.IsWatched(locs.a) is not dropped
    assert entry.serialized_data_dict == {} and entry.primary_info_dict == {} and Used(cache, locs.a) == set()
    assert entry.clear_db is clear_db
    assert not any(key.for_loc is locs.a for key in cache._fCrossFileData._fAllInfoKeys)
    if state is _FileGone:
        assert not entry.fScansDoneNeedsToBeWritten


def test_an_empty_name_list_drops_an_entry_holding_nothing(cache, locs):
    entry = cache._GetPerFile(locs.b, True)
    Discard(cache, entry, [])
    assert locs.b not in cache._fPerFileDict and not cache.fSavableMgr.IsWatched(locs.b)


def test_a_dropped_file_is_no_longer_reported_when_it_changes(cache, locs, tmp_path):
    import os
    from vornbase import location
    path = tmp_path / "d.py"
    path.write_text("x = 1\n")
    os.utime(path, (1000.0, 1000.0))
    loc = location.CreateFromUrl("file:" + str(path))
    cache.mtimes[loc] = 1000.0
    entry = cache._GetPerFile(loc, True)
    Discard(cache, entry, ["*"])
    os.utime(path, (2000.0, 2000.0))
    assert cache.fSavableMgr.CheckForExternalChanges() == {}


@pytest.mark.parametrize("state, names", [
    (_RecordWaits, kEveryPrimary),            # every primary named, but h waits to be written
    (_ScansDoneWaits, kEveryPrimary),
    (_Written, ["*", "f"]),                   # two names, not all scopes
    (_Written, ["f", "g"]),
])
def test_partial_discards_keep_the_entry_and_the_other_scopes(cache, locs, state, names):
    entry = WrittenFile(cache, locs.a)
    state(cache, entry)
    Discard(cache, entry, names)
    assert cache._fPerFileDict[locs.a] is entry and cache.fSavableMgr.IsWatched(locs.a)
    named = {name for name in names if name != "*"}
    assert not named & set(entry.primary_info_dict) and not named & Used(cache, locs.a)
    assert set(entry.primary_info_dict) == set(kEveryPrimary) - named
    # The discarded scopes' pending writes went with them; the stored records stay.
    assert not {key for key in Waiting(cache) if key.for_scope in named}
    assert named <= set(entry.serialized_data_dict)


def test_a_partial_discard_takes_the_instance_scopes_along(cache, locs):
    entry = WrittenFile(cache, locs.a, ["", "C", "C.m"])
    cache.AddNestRecord(Record(locs.a, "C:"))
    cache.AddNestRecord(Record(locs.a, "C.m:"))
    Discard(cache, entry, ["C.m"])
    assert Used(cache, locs.a) == {""}
    assert set(entry.primary_info_dict) == {""}


@pytest.mark.parametrize("names, marked", [(["*"], False), (["f"], True)])
def test_only_a_partial_discard_invalidates_the_dependent_scans(cache, locs, names, marked):
    entry = WrittenFile(cache, locs.a)
    derived = Record(locs.b, "x", scan=":d", scanned_loc=locs.a, scanned_scope="f")
    derived.scope_seen_dict = {(locs.a, "f"): 1000.0}
    cache.AddNestRecord(derived)
    Discard(cache, entry, names, invalidate=True, may_drop=False)
    assert (derived.key in cache._fCrossFileData._fAllNeedsScanInfoKeys) is marked
    assert derived.key in cache._fCrossFileData._fAllInfoKeys


def test_written_and_waiting_records_of_the_same_scopes_are_reported(cache, locs, capsys):
    entry = WrittenFile(cache, locs.a)
    cache.AddNestRecord(Record(locs.a, "h"))
    capsys.readouterr()
    Discard(cache, entry, ["g"], may_drop=False)     # only the written g: nothing to say
    Discard(cache, entry, ["*"], may_drop=False)
    lines = capsys.readouterr().out.splitlines()
    assert lines[:2] == ["len(to_write) = 1", "len(in_db) = 2"]
    assert lines[2] == "to_write = %r" % {Key(locs.a, "h")}
    assert lines[3].startswith("in_db = {") and len(lines) == 4


def test_bad_entries(cache, locs):
    with pytest.raises(TypeError):
        Discard(cache, "not an entry", ["*"])
    with pytest.raises(AttributeError):
        Discard(cache, None, ["*"])
    other = WrittenFile(cache, locs.a)
    del cache._fPerFileDict[locs.a]          # an entry the cache no longer knows
    with pytest.raises(KeyError):
        Discard(cache, other, ["*"])
    assert other.serialized_data_dict == {}
