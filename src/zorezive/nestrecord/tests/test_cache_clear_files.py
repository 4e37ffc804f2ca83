"""Clearing the record cache: Clear forgets everything in memory, ClearFiles
the records of chosen files, with their data in the database on request.
Both announce the change with "scopes-modified" while the records are still
held; a database deletion the database refuses holds the file's writes back
until a deletion succeeds."""
import pytest

from conftest import SaveRows
from recordfixtures import Key, Record


@pytest.fixture
def modified(cache):
    changes = []
    cache.connect("scopes-modified", lambda c, changed: changes.append(
        {loc: set(names) for loc, names in changed.items()}))
    return changes


def StoredNames(db, loc):
    return sorted(db.ReadScopeNames(loc, ":p", 1000.0))


def WrittenFile(cache, loc, scopes=("", "f")):
    for scope in scopes:
        cache.AddNestRecord(Record(loc, scope))
    cache._GetPerFile(loc, True).SetScansDone(":p")
    cache.WriteToDatabase()
    return cache._fPerFileDict[loc]


def test_clear_on_an_empty_cache_announces_an_empty_change(cache, modified):
    cache.Clear()
    assert modified == [{}] and cache._fPerFileDict == {} and len(cache._fUsedScopesDict) == 0
    assert "CInfoCache.Clear() called" in cache.log_lines


def test_clear_forgets_memory_and_keeps_the_database(cache, locs, db, modified):
    WrittenFile(cache, locs.a)
    cache.AddNestRecord(Record(locs.a, "g"))        # waits to be written: lost
    modified.clear()
    cache.Clear()
    assert modified == [{locs.a: {"*"}}]
    assert cache._fPerFileDict == {} and len(cache._fUsedScopesDict) == 0
    assert not cache._fCrossFileData._fAllInfoKeys and StoredNames(db, locs.a) == ["", "f"]
    assert cache.GetNestRecord(locs.a, "f") is not None       # read back


@pytest.mark.parametrize("clear_db", [False, True])
def test_clear_files_of_a_file_not_held(cache, locs, db, modified, clear_db):
    SaveRows(db, locs.a, 1000.0, [("", ":p", locs.a, "", Record(locs.a, "").GetSerializedData(), None)])
    cache.ClearFiles([locs.a, locs.a], clear_db)
    assert modified == [{}]
    assert "CInfoCache.ClearFiles called (clear_db=%r): %r" % (clear_db, {locs.a}) in cache.log_lines
    assert StoredNames(db, locs.a) == ([] if clear_db else [""])
    if not clear_db:
        assert cache._fPerFileDict == {}
        return
    # Made to delete the database copy; it stays only for its emptied scans
    # done, which the next write stores.
    entry = cache._fPerFileDict[locs.a]
    assert entry.serialized_data_dict == {} and not entry.clear_db and entry.fScansDone == ""
    assert db.GetScansDone({locs.a: 1000.0}) == {}


@pytest.mark.parametrize("clear_db", [False, True])
def test_clear_files_announces_the_files_that_have_it_as_secondary_file(cache, locs, db, secondary, modified,
                                                                         clear_db):
    secondary[locs.b] = (locs.a,)
    WrittenFile(cache, locs.a)
    WrittenFile(cache, locs.b)
    cache._GetSecondaryFiles(locs.b)
    modified.clear()
    cache.ClearFiles(iter([locs.a]), clear_db=clear_db)
    assert modified == [{locs.a: {"*"}, locs.b: {"*"}}]
    assert set(cache._fPerFileDict[locs.b].serialized_data_dict) == {"", "f"}
    assert {scope for loc, scope in cache._fUsedScopesDict if loc is locs.a} == set()
    assert StoredNames(db, locs.a) == ([] if clear_db else ["", "f"]) and StoredNames(db, locs.b) == ["", "f"]


def test_clear_files_in_memory_reads_the_records_back(cache, locs, db):
    WrittenFile(cache, locs.a)
    cache.ClearFiles([locs.a], False)
    assert locs.a not in cache._fPerFileDict and not cache.fSavableMgr.IsWatched(locs.a)
    assert cache.GetNestRecord(locs.a, "f") is not None and cache._fPerFileDict[locs.a].fScansDone == ":p"


@pytest.mark.parametrize("clear_db", [False, True])
@pytest.mark.parametrize("buffer_open, mtime", [(False, 0.0), (True, -1.0)])
def test_a_file_modified_in_memory_whose_buffer_is_gone_ends_at_0(cache, locs, clear_db, buffer_open, mtime):
    cache.mtimes[locs.c] = -1.0
    if buffer_open:
        cache.fCacheMgr.OpenBuffer(locs.c, modified=True)
    entry = cache._GetPerFile(locs.c, True)
    assert entry.fScansDoneNeedsToBeWritten                   # so the entry stays
    cache.ClearFiles([locs.c], clear_db)
    assert cache._fPerFileDict[locs.c] is entry and entry.disk_mtime == mtime


class RefusingDeletion:
    """The analysis database, refusing ClearInfoForFiles while `refuse` holds."""

    def __init__(self, db):
        self.refuse = True
        self.deletions = 0
        self._db = db

    def ClearInfoForFiles(self, locs):
        self.deletions += 1
        return False if self.refuse else self._db.ClearInfoForFiles(locs)

    def __getattr__(self, name):
        return getattr(self._db, name)


def test_a_refused_deletion_holds_the_files_writes_back(cache, locs, db, ana_mgr):
    entry = WrittenFile(cache, locs.a)
    refusing = ana_mgr.fAnalysisDb = RefusingDeletion(db)
    cache.ClearFiles([locs.a], True)
    cache.ClearFiles([locs.a], True)
    assert cache._fPerFileDict[locs.a] is entry and entry.clear_db and refusing.deletions == 2
    assert cache.GetNestRecord(locs.a, "f") is None      # its rows are as good as deleted
    for scope in ("", "g"):                       # new records, stored while the deletion waits
        cache.AddNestRecord(Record(locs.a, scope))
    cache.WriteToDatabase()
    # Nothing of the file was written: the deletion still to come would wipe it.
    assert refusing.deletions == 3 and entry.clear_db
    assert StoredNames(db, locs.a) == ["", "f"] and db.GetScansDone({locs.a: 1000.0}) == {locs.a: ":p"}
    assert len(cache._fCrossFileData._fAllToWriteInfoKeys) == 2
    refusing.refuse = False
    cache.WriteToDatabase()
    # Deleted, then written after it: every record the cache counts as stored is in the database.
    assert not entry.clear_db and StoredNames(db, locs.a) == ["", "g"]
    assert {key for key in cache._fCrossFileData._fAllInDatabaseInfoKeys if key.for_loc is locs.a} == {
        Key(locs.a, ""), Key(locs.a, "g")}
    assert not cache._fCrossFileData._fAllToWriteInfoKeys


def test_a_refused_deletion_is_tried_again_by_the_write_timeout_only(cache, locs, db, ana_mgr, loop):
    WrittenFile(cache, locs.a)
    refusing = ana_mgr.fAnalysisDb = RefusingDeletion(db)
    cache.ClearFiles([locs.a], True)
    for i in range(51):                           # more than the idle step writes at once
        cache.AddNestRecord(Record(locs.a, "s%02d" % i))
    cache._DoIdle()
    cache._DoIdle()                               # a busy database is not asked at every idle step
    assert refusing.deletions == 2
    refusing.refuse = False
    loop.clock.advance(cache._fWriteTimeoutMs / 1000.0)
    loop.pump()
    assert refusing.deletions == 3 and len(StoredNames(db, locs.a)) == 51
    assert not cache._fCrossFileData._fAllToWriteInfoKeys and not cache._fCrossFileData._fAllCouldNotWriteInfoKeys


@pytest.mark.parametrize("pending", ["deletion", "removal"])
def test_clear_keeps_what_the_database_must_still_lose(cache, locs, db, ana_mgr, pending):
    entry = WrittenFile(cache, locs.a)
    refusing = ana_mgr.fAnalysisDb = RefusingDeletion(db)
    if pending == "deletion":
        cache.ClearFiles([locs.a], True)                 # refused: the file stays marked
    else:
        cache.AddNestRecordListForSingleScan(locs.a, "f", ":p", [])   # f's row waits to leave
    cache.Clear()
    assert cache._fPerFileDict == {locs.a: entry} and entry.serialized_data_dict == {}
    assert cache.GetNestRecord(locs.a, "f") is None
    refusing.refuse = False
    cache.WriteToDatabase()
    assert "f" not in StoredNames(db, locs.a) and not entry.clear_db and entry.fRemovedKeys == set()


def test_clear_files_needs_both_arguments(cache, locs):
    with pytest.raises(TypeError, match=r"ClearFiles\(\) takes exactly 2 positional arguments \(1 given\)"):
        cache.ClearFiles([locs.a])


@pytest.mark.parametrize("forget", ["clear files", "trim"])
def test_records_that_leave_memory_are_no_longer_noted_as_set_aside_by_an_edit(cache, locs, forget):
    WrittenFile(cache, locs.a)
    WrittenFile(cache, locs.b)
    keys = {loc: Key(loc, "f", ":d", locs.c, "") for loc in (locs.a, locs.b)}
    cache._fSetAsideByEdit.update(keys.values())
    if forget == "clear files":
        cache.ClearFiles([locs.a], False)
    else:
        cache._CInfoCache__TrimTotalInfoCount(2)
    held = set(cache._fUsedScopesDict)
    assert 0 < len(held) < 4 and (locs.a, "f") not in held  # some scopes left, a.py's f among them
    assert cache._fSetAsideByEdit == {key for loc, key in keys.items() if (loc, "f") in held}
