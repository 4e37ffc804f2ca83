"""The record cache's per-file entries and its reads of stored records: what
an entry learns from the database, which names one read asks for, and how
the rows read enter the cache."""
import contextlib
import gc

import pytest

from conftest import SaveRows
from recordfixtures import Key, Record
from zorezive import nestrecord as nr


class CountingDb:
    """The analysis database, counting the calls the cache makes."""

    def __init__(self, db):
        self._db = db
        self.calls = []

    def __getattr__(self, name):
        method = getattr(self._db, name)

        def call(*args):
            self.calls.append((name,) + args)
            return method(*args)
        return call


@pytest.fixture
def counting(cache, ana_mgr, db):
    ana_mgr.fAnalysisDb = CountingDb(db)
    return ana_mgr.fAnalysisDb


def Row(loc, scope, scan=":p", seen=None):
    return (scope, scan, loc, scope, Record(loc, scope).GetSerializedData(), seen)


def test_an_entry_is_made_only_when_asked(cache, locs, db):
    SaveRows(db, locs.a, 1000.0, [Row(locs.a, ""), Row(locs.a, "f")], scans_done=":d,:p")
    assert cache._GetPerFile(locs.a, False) is None
    assert cache._fPerFileDict == {} and not cache.fSavableMgr.IsWatched(locs.a)
    entry = cache._GetPerFile(locs.a, True)
    assert cache._fPerFileDict == {locs.a: entry} and cache.fSavableMgr.IsWatched(locs.a)
    # Made, it knows what the database stores of the file at its time.
    assert entry.all_db_scope_names == {"", "f"} and entry.fScansDone == ":d,:p"
    assert cache._GetPerFile(locs.a, False) is entry and cache._GetPerFile(locs.a, True) is entry


@pytest.mark.parametrize("mtime", [-1.0, 1.0], ids=["edited in memory", "waiting for its time"])
def test_a_file_without_a_valid_time_asks_the_database_once_its_time_is_valid(cache, locs, db, mtime):
    SaveRows(db, locs.a, 1000.0, [Row(locs.a, ""), Row(locs.a, "f")], scans_done=":d,:p")
    cache.mtimes[locs.a] = mtime
    entry = cache._GetPerFile(locs.a, True)
    # Nothing stored is the file's at no time.
    assert entry.all_db_scope_names == set() and entry.fScansDone == "" and entry.fScansDoneNeedsToBeWritten
    assert entry.fDatabaseChanged is (mtime == 1.0)
    from recordfixtures import TableOps
    TableOps(entry).set_disk_mtime(1000.0)
    cache._GetPerFile(locs.a, True)
    # Given its time, a file that waited for it knows what is stored at it;
    # the text edited in memory is not the one stored.
    if mtime == 1.0:
        assert entry.all_db_scope_names == {"", "f"} and entry.fScansDone == ":d,:p"
    else:
        assert entry.all_db_scope_names == set() and entry.fScansDone == ""


def test_a_file_with_nothing_stored(cache, locs):
    heard = []
    cache.connect("needs-scan-added", lambda c, needs, priority: heard.append(needs))
    entry = cache._GetPerFile(locs.a, True)
    assert type(entry.all_db_scope_names) is set and entry.all_db_scope_names == set()
    assert entry.fScansDone == "" and not entry.fScansDoneNeedsToBeWritten and not entry.fDatabaseChanged
    # Nothing at its time, nor under another: no other file's scan is asked
    # for again and no row is set aside (the two tests below store some).
    data = cache._fCrossFileData
    assert heard == [] and data._fAllInfoKeys == set() == data._fAllNeedsScanInfoKeys


def test_scans_of_other_files_into_rows_under_an_old_time_are_asked_for_again(cache, locs, db):
    # a.py holds, under its old time, its own primary rows and the rows that
    # b.py's and c.py's derived scans gave two of its scopes; b.py and c.py
    # are stored with both scans done.
    SaveRows(db, locs.a, 900.0, [Row(locs.a, ""), Row(locs.a, "f"),
                                 ("f", ":d", locs.b, "", Record(locs.a, "f").GetSerializedData(), None),
                                 ("g", ":d", locs.c, "h", Record(locs.a, "g").GetSerializedData(), None)])
    for other in (locs.b, locs.c):
        SaveRows(db, other, 1000.0, [Row(other, "")], scans_done=":d,:p")
    heard = []
    cache.connect("needs-scan-added", lambda c, needs, priority: heard.append((set(needs), priority)))
    entry = cache._GetPerFile(locs.a, True)
    assert entry.all_db_scope_names == set()
    assert heard == [({(locs.b, "", ":d"), (locs.c, "h", ":d")}, 2)]
    assert [cache._GetPerFile(other, False).fScansDone for other in (locs.b, locs.c)] == [":p", ":p"]
    # A file stored at its own time asks for nothing.
    heard.clear()
    cache._GetPerFile(locs.b, True)
    assert heard == []


def met_at_the_new_time(cache, locs):
    cache._GetPerFile(locs.a, True)


def met_while_held(cache, locs):
    """The cache holds a.py at its old time when a record of its new text
    is stored (which asks the savable manager for the file's time)."""
    cache.fSavableMgr.GetLastModTimes = lambda files, stat_now=True: [cache.mtimes.get(f, 0.0) for f in files]
    cache.mtimes[locs.a] = 900.0
    cache._GetPerFile(locs.a, True)
    cache.mtimes[locs.a] = 1000.0
    assert cache.AddNestRecord(Record(locs.a, "", scan=":p"))


@pytest.mark.parametrize("meet", [met_at_the_new_time, met_while_held])
def test_rows_an_old_time_derived_into_other_files_are_set_aside_until_its_scans_make_them_again(cache, locs, db,
                                                                                                  meet):
    # a.py is stored under its old time; its derived scans gave b.py's f
    # and g rows, stored at b.py's time, which is current. a.py's scope h
    # is gone from its new text.
    SaveRows(db, locs.a, 900.0, [Row(locs.a, "")])
    SaveRows(db, locs.b, 1000.0, [Row(locs.b, ""), Row(locs.b, "f"), Row(locs.b, "g"),
                                  ("f", ":d", locs.a, "", Record(locs.b, "f").GetSerializedData(), None),
                                  ("g", ":d", locs.a, "h", Record(locs.b, "g").GetSerializedData(), None)],
             scans_done=":d,:p")
    derived = {Key(locs.b, "f", ":d", locs.a, ""), Key(locs.b, "g", ":d", locs.a, "h")}
    data = cache._fCrossFileData
    meet(cache, locs)
    # Read, and left out of every answer until a.py's scans make them again.
    assert derived <= data._fAllInfoKeys and derived <= data._fAllNeedsScanInfoKeys
    # They make none: the module scope's scan removes its row, the end of
    # the whole file's scan the one of the scope that is gone.
    cache.AddNestRecordListForSingleScan(locs.a, "", ":d", [])
    assert data._fAllInfoKeys & derived == {Key(locs.b, "g", ":d", locs.a, "h")}
    cache.FinishedWithScans(locs.a, "*", ":d")
    assert not data._fAllInfoKeys & derived
    cache.WriteToDatabase()
    assert db.ReadScopeDataRecords(locs.b, [":d"], ["f", "g"], 1000.0) == []
    assert db.ScopesDerivedFrom(locs.a, 1000.0) == []


def test_stored_names_and_scans_done_are_read(cache, locs, db):
    SaveRows(db, locs.a, 1000.0, [Row(locs.a, ""), Row(locs.a, "f")], scans_done=":d,:p")
    entry = cache._GetPerFile(locs.a, True)
    assert entry.all_db_scope_names == {"", "f"} == entry.db_scope_names_not_loaded
    assert entry.fScansDone == ":d,:p" and not entry.fScansDoneNeedsToBeWritten


def test_a_primary_scan_done_without_a_module_scope_is_reported_and_forgotten(cache, locs, db, capsys, caplog):
    SaveRows(db, locs.a, 1000.0, [Row(locs.a, "f")], scans_done=":p")
    entry = cache._GetPerFile(locs.a, True)
    # Said in the log, not on standard output.
    assert capsys.readouterr().out == ""
    assert [r.getMessage() for r in caplog.records if r.name == "vorn.nestrecord"] == [
        "record cache: %s is stored with its primary scan done and no record of its module scope; its scans are "
        "done again" % locs.a.fUrl]
    assert entry.fScansDone == "" and not entry.fScansDoneNeedsToBeWritten


def test_a_scans_done_text_naming_another_scan_is_kept(cache, locs, db, capsys):
    SaveRows(db, locs.a, 1000.0, [Row(locs.a, "f")], scans_done=":pX")
    assert cache._GetPerFile(locs.a, True).fScansDone == ":pX"
    assert capsys.readouterr().out == ""


# ---- which names one read asks for ----

def Names(count, module=True):
    return ([""] if module else []) + ["s%02d" % i for i in range(count - (1 if module else 0))]


@pytest.fixture
def stored_file(cache, locs, db):
    """Stores the names of a file and answers its refreshed entry, with
    `primaries` primary records in memory and `room` for more scopes."""
    def make(names, primaries=0, room=1000, loaded=()):
        SaveRows(db, locs.a, 1000.0, [Row(locs.a, name) for name in names])
        entry = cache._GetPerFile(locs.a, True)
        for i in range(primaries):
            entry.primary_info_dict["p%d" % i] = Record(locs.a, "p%d" % i)
        for name in loaded:
            entry.StoreNestRecord(Record(locs.a, name))
        cache._fMaxInfoCount = len(cache._fUsedScopesDict) + room
        return entry
    return make


def Ask(cache, entry, name):
    return cache._CInfoCache__GetScopeNamesToReadFromDb(entry, name)


def test_nothing_to_read_for_a_file_never_asked_or_a_name_not_stored(cache, locs, stored_file):
    cache.mtimes[locs.b] = -1.0
    assert Ask(cache, cache._GetPerFile(locs.b, True), "f") == []
    assert Ask(cache, stored_file(Names(10)), "nowhere") == []


@pytest.mark.parametrize("stored, primaries, whole", [
    (10, 3, True),
    (10, 24, True),
    (10, 25, False),   # half of 50 primary records in memory already
    (49, 0, True),
    (50, 0, False),    # a file of 50 names is not read whole
])
def test_a_small_file_is_read_whole(cache, stored_file, stored, primaries, whole):
    entry = stored_file(Names(stored), primaries)
    names = Ask(cache, entry, "s01")
    if whole:
        assert names == ["*"]
    else:
        assert names[:2] == ["s01", ""] and len(names) == min(stored, 50)
        assert len(set(names)) == len(names) and set(names) <= set(Names(stored))


def test_a_large_file_is_read_in_pieces_of_fifty(cache, stored_file):
    entry = stored_file(Names(120))
    names = Ask(cache, entry, "s07")
    assert len(names) == 50 and names[:2] == ["s07", ""] and set(names) <= entry.db_scope_names_not_loaded


def test_the_module_scope_of_a_large_file_is_read_alone(cache, stored_file):
    assert Ask(cache, stored_file(Names(60)), "") == [""]


@pytest.mark.parametrize("room, module_loaded, expected", [
    (0, False, ["s01"]),
    (-5, False, ["s01"]),
    (1, False, ["s01", ""]),
    (1, True, ["s01"]),
])
def test_the_room_left_bounds_a_read(cache, stored_file, room, module_loaded, expected):
    entry = stored_file(Names(60), room=room, loaded=[""] if module_loaded else [])
    assert Ask(cache, entry, "s01") == expected


def test_nothing_is_read_when_the_rest_of_the_file_is_loaded(cache, stored_file):
    names = Names(60)
    entry = stored_file(names, loaded=names)
    assert entry.db_scope_names_not_loaded == frozenset()
    assert Ask(cache, entry, "s01") == []


# ---- reading rows ----

def Read(cache, entry, names):
    return cache._CInfoCache__ReadNestRecordListFromDb(entry, names)


def test_a_read_stores_the_rows_encoded(cache, locs, db, loop):
    SaveRows(db, locs.a, 1000.0, [Row(locs.a, ""), Row(locs.a, "f"), Row(locs.a, "g", scan=":d")])
    entry = cache._GetPerFile(locs.a, True)
    data = cache._fCrossFileData
    cache._fUsedScopesDict.Set((locs.b, "x"), True, True)
    # Asked for one scope of a small file, it reads the whole file.
    Read(cache, entry, ["f"])
    keys = {Key(locs.a, ""), Key(locs.a, "f"), Key(locs.a, "g", scan=":d")}
    assert data._fAllInfoKeys == keys == data._fAllInDatabaseInfoKeys
    assert data._fAllToWriteInfoKeys == set() and data._fAllNeedsScanInfoKeys == set()
    assert entry.db_scope_names_not_loaded == frozenset() and entry.primary_info_dict == {}
    assert [r[3].split(b"\0")[-1] for r in entry.serialized_data_dict["f"]] == [b"0"]
    # The read scopes are the least recently used ones.
    assert list(cache._fUsedScopesDict)[0] == (locs.b, "x") and len(cache._fUsedScopesDict) == 4
    assert all(cache._fUsedScopesDict.get((locs.a, s), "missing", False) is False for s in ("", "f", "g"))
    assert cache._CInfoCache__fIdleCallbackTag is not None


def test_a_scopes_stored_rows_are_left_to_the_collector_only_once_one_holds_a_map(cache, locs, db):
    # A cold read keeps a list per scope: rows of text and bytes cannot lead
    # back to it, a row's scopes-seen map can.
    SaveRows(db, locs.a, 1000.0, [Row(locs.a, ""), Row(locs.a, "f", seen={(locs.b, "x"): 2000.0})])
    entry = cache._GetPerFile(locs.a, True)
    Read(cache, entry, ["f"])
    stored = entry.serialized_data_dict
    assert not gc.is_tracked(stored[""]) and gc.is_tracked(stored["f"])
    record = Record(locs.a, "")
    record.scope_seen_dict = {(locs.b, "x"): 2000.0}
    entry.StoreNestRecord(record)
    assert gc.is_tracked(stored[""])


def test_a_loaded_or_missing_name_reads_nothing(cache, locs, db, counting):
    SaveRows(db, locs.a, 1000.0, [Row(locs.a, ""), Row(locs.a, "f")])
    entry = cache._GetPerFile(locs.a, True)
    entry.StoreNestRecord(Record(locs.a, "f"))
    before = list(counting.calls)
    Read(cache, entry, ["f"])
    Read(cache, entry, [])
    assert counting.calls == before and cache._CInfoCache__fIdleCallbackTag is None


def test_a_known_key_is_kept_and_reported_only_for_a_read_by_names(cache, locs, db, capsys, stored_file):
    entry = stored_file(Names(10), loaded=["s01"])
    mine = entry.serialized_data_dict["s01"][0]
    Read(cache, entry, ["s01", "s02"])
    assert capsys.readouterr().out == "Read key already in memory: %r\n" % Key(locs.a, "s01")
    assert entry.serialized_data_dict["s01"][0] is mine
    Read(cache, entry, ["s03"])    # the whole file
    assert capsys.readouterr().out == "" and "s04" in entry.serialized_data_dict


def test_a_row_that_saw_an_unsaved_file_is_kept_and_asks_for_its_scan(cache, locs, db):
    SaveRows(db, locs.a, 1000.0, [Row(locs.a, ""), Row(locs.a, "f", seen={(locs.b, "k"): -1.0})])
    entry = cache._GetPerFile(locs.a, True)
    Read(cache, entry, ["f"])
    assert cache._fCrossFileData._fAllNeedsScanInfoKeys == {Key(locs.a, "f")}
    assert len(entry.serialized_data_dict["f"]) == 1


def test_a_read_trims_first_when_the_cache_is_full(cache, locs, db, stored_file):
    SaveRows(db, locs.b, 1000.0, [Row(locs.b, name) for name in Names(200)])
    Read(cache, cache._GetPerFile(locs.b, True), Names(200))
    entry = stored_file(Names(60), room=1)          # one more scope reaches the bound
    assert len(cache._fUsedScopesDict) == 200
    Read(cache, entry, [""])
    # 149 of b's scopes were to go to make room (down to 201 - 150); as none of b's
    # records was decoded or waits to be written, b's entry went whole: the
    # database still holds its records.
    assert locs.b not in cache._fPerFileDict and list(cache._fUsedScopesDict) == [(locs.a, "")]
    Read(cache, entry, ["s01", "s02"])               # room again: nothing trimmed
    assert len(cache._fUsedScopesDict) == 3


def test_malformed_rows_raise(cache, locs, ana_mgr, db):
    class Bad:
        def __init__(self, rows):
            self.rows = rows

        def ReadScopeDataRecords(self, *args):
            return self.rows

    entry = cache._GetPerFile(locs.a, True)
    for rows, error in [(None, TypeError), ([[locs.a, "f", ":p", locs.a, "f", None, b"", b"", None]], TypeError),
                        ([(locs.a, "f", ":p")], ValueError), ([(locs.a, "f", ":p", locs.a, "f")], IndexError),
                        ([(locs.a, "g", ":p", locs.a, "g", None, b"", b"", "text")], TypeError)]:
        ana_mgr.fAnalysisDb = Bad(rows)
        with pytest.raises(error):
            Read(cache, entry, ["f", "g"])


def test_a_record_read_back_depends_on_the_scopes_it_saw(cache, locs, db):
    SaveRows(db, locs.a, 1000.0, [Row(locs.a, ""), Row(locs.a, "f", seen={(locs.b, "k"): 1000.0})])
    Read(cache, cache._GetPerFile(locs.a, True), ["f"])
    from recordfixtures import TableOps
    assert TableOps(cache._fCrossFileData).GetDependentScanKeys(locs.b, {"k"}) == {Key(locs.a, "f")}


def test_records_read_back_share_the_keys_the_cache_holds(cache, locs, db):
    SaveRows(db, locs.a, 1000.0, [Row(locs.a, ""), Row(locs.a, "f"), Row(locs.a, "f", scan=":d")])
    assert cache.GetNestRecord(locs.a, "f") is not None
    data = cache._fCrossFileData
    held = {(key.for_scope, key.scan_name): key for key in data._fAllInfoKeys}
    decoded = data._fExistingNestRecord
    assert {(k.for_scope, k.scan_name) for k in decoded} == {("f", ":p"), ("f", ":d")}
    for key, record in decoded.items():
        assert key is held[key.for_scope, key.scan_name] and record.key is key
        assert key == Key(locs.a, key.for_scope, scan=key.scan_name) and hash(key) == hash(record.key)
    assert cache.GetNestRecord(locs.a, "f").key == nr.CNestRecordKey(locs.a, "f", None, None, None)


def StoredState(cache, locs, records):
    """What the cache holds of files a and b after a read, in the order
    scripts see it: each entry's stored records (with whether the collector
    tracks them), names not loaded and primary records, the key sets, and
    the fields of the records looked up."""
    data = cache._fCrossFileData
    state = [sorted(map(repr, getattr(data, name))) for name in ("_fAllInfoKeys", "_fAllInDatabaseInfoKeys",
                                                                  "_fAllNeedsScanInfoKeys", "_fAllToWriteInfoKeys")]
    for loc in (locs.a, locs.b):
        entry = cache._GetPerFile(loc, False)
        counts = [entry._DbgGetSerializedDataCount(scope) for scope in (None, "", "g", "k", "nothing")]
        state.append((sorted(entry.db_scope_names_not_loaded), list(entry.primary_info_dict), counts,
                      sorted(entry.GetScopeNamesInMemory())))
        state.append([(scope, [(record, gc.is_tracked(record)) for record in held], gc.is_tracked(held))
                      for scope, held in entry.serialized_data_dict.items()])
    state.append([r if r is None else (r.key, r.scope_ibytes, r.type_equivs, r.does_not_exist) for r in records])
    state.append(list(cache._fUsedScopesDict))
    return state


def test_the_stored_records_read_back_are_the_same_whenever_first_read(cache, ana_mgr, locs, tmp_path):
    """However late the stored records of a file read back are first read,
    they are the ones they would have been had they been read at once, and
    the lookups and key sets around them are the same."""
    from analysisdb import CAnalysisDb
    from conftest import DiskTimesCache
    first_db = ana_mgr.fAnalysisDb
    rows_a = [Row(locs.a, ""), Row(locs.a, "f"), Row(locs.a, "g"), Row(locs.a, "g", scan=":d"),
              ("h", ":p", locs.a, "h", b"\x05not a record", None)] + [Row(locs.a, "s%d" % i) for i in range(12)]
    rows_b = [Row(locs.b, ""), Row(locs.b, "x", seen={(locs.a, "f"): 1000.0})]
    steps = [lambda cache: cache._GetPerFile(locs.a, True),
             lambda cache: cache.GetNestRecord(locs.a, "f"),
             lambda cache: cache.GetNestRecord(locs.a, "h"),
             lambda cache: cache.GetNestRecord(locs.a, "g"),
             lambda cache: cache.GetNestRecord(locs.b, "x"),
             lambda cache: cache.GetNestRecord(locs.a, "s3"),
             lambda cache: cache._GetPerFile(locs.a, False).StoreNestRecord(Record(locs.a, "k")),
             lambda cache: cache.GetNestRecord(locs.a, "k")]
    states = []
    for first_read in range(1, len(steps) + 1):
        db = ana_mgr.fAnalysisDb = CAnalysisDb(str(tmp_path / ("%d.db" % first_read)))   # a run writes its record
        SaveRows(db, locs.a, 1000.0, rows_a)
        SaveRows(db, locs.b, 1000.0, rows_b)
        reading = DiskTimesCache(ana_mgr, {locs.a: 1000.0, locs.b: 1000.0, locs.c: 1000.0})
        ana_mgr.fInfoCache = reading
        reading.SetScanNames([":p", ":d"])
        records = []
        for i, step in enumerate(steps):
            if i == first_read:
                reading._GetPerFile(locs.a, False).serialized_data_dict
            records.append(step(reading))
        states.append(StoredState(reading, locs, records[1:6] + records[7:]))
        reading.destroy()
        db.destroy()
    ana_mgr.fInfoCache, ana_mgr.fAnalysisDb = cache, first_db
    for state in states[1:]:
        for part, first in zip(state, states[0]):
            assert part == first
    stored_a = {scope: held for scope, held, _ in states[0][5]}
    assert [len(stored_a[scope]) for scope in ("", "f", "g", "h", "k")] == [1, 1, 2, 1, 1]
    assert states[0][-2][1] is None and states[0][-2][0] is not None   # the damaged row asks for a scan


def KeySetsInOrder(cache):
    """The known and the in-database keys of a cache, each as the list its set
    iterates (keys of separate runs are separate objects: their reprs)."""
    data = cache._fCrossFileData
    return [list(map(repr, getattr(data, name))) for name in ("_fAllInfoKeys", "_fAllInDatabaseInfoKeys")]


def test_the_key_sets_of_a_cache_read_the_same_whenever_first_read(cache, ana_mgr, locs, tmp_path):
    """Through reads of stored records, stores, a write, a trim, a file cleared
    and the whole cache cleared, the known and the in-database key sets read at
    any point are the sets, in the same order, that a script reading them after
    every step finds."""
    from analysisdb import CAnalysisDb
    from conftest import DiskTimesCache
    first_db = ana_mgr.fAnalysisDb
    rows = {loc: [Row(loc, "")] + [Row(loc, "s%d" % i, scan=scan) for i in range(30) for scan in (":p", ":d")]
            for loc in (locs.a, locs.b)}
    steps = [lambda c: c.GetNestRecord(locs.a, "s3"),
             lambda c: c.AddNestRecord(Record(locs.c, "k")),
             lambda c: c.GetNestRecord(locs.b, "s1"),
             lambda c: c.WriteToDatabase(),
             lambda c: c.GetNestRecord(locs.c, "k"),
             lambda c: c._CInfoCache__TrimTotalInfoCount(40),
             lambda c: c.GetNestRecord(locs.a, "s5"),
             lambda c: c.ClearFiles([locs.b], False),
             lambda c: c.GetNestRecord(locs.b, "s2"),
             lambda c: c.AddNestRecord(Record(locs.a, "s7")),
             lambda c: c.Clear(),
             lambda c: c.GetNestRecord(locs.a, "s1")]
    runs = []
    for first_read in [None] + list(range(len(steps))):    # None: read after every step
        db = ana_mgr.fAnalysisDb = CAnalysisDb(str(tmp_path / ("%s.db" % first_read)))
        for loc, held in rows.items():
            SaveRows(db, loc, 1000.0, held)
        reading = DiskTimesCache(ana_mgr, {locs.a: 1000.0, locs.b: 1000.0, locs.c: 1000.0})
        ana_mgr.fInfoCache = reading
        reading.SetScanNames([":p", ":d"])
        if first_read is None:
            KeySetsInOrder(reading)    # plain from the start: the reference run takes the plain road throughout
        answers, seen = [], []
        for i, step in enumerate(steps):
            answer = step(reading)
            answers.append(repr(answer.key) if isinstance(answer, nr.CNestRecord) else answer)
            if first_read is None or i == first_read:
                seen.append(KeySetsInOrder(reading))
        runs.append((answers, seen, KeySetsInOrder(reading)))
        reading.destroy()
        db.destroy()
    ana_mgr.fInfoCache, ana_mgr.fAnalysisDb = cache, first_db
    plain_answers, plain_seen, plain_end = runs[0]
    assert max(len(known) for known, _ in plain_seen) > 100 and plain_seen[7] != plain_seen[6]
    for first_read, (answers, seen, end) in enumerate(runs[1:]):
        assert (answers, seen, end) == (plain_answers, [plain_seen[first_read]], plain_end), first_read


def RecordFields(record):
    return None if record is None else (record.key, record.scope_ibytes, record.type_equivs)


@contextlib.contextmanager
def PartlyReadFile(cache, ana_mgr, locs, db_path, prefix="s"):
    """A record cache over a database of its own that has read six of the
    thirteen stored scopes of file a, the rows as read; the test's cache is
    the registry's again afterwards."""
    from analysisdb import CAnalysisDb
    from conftest import DiskTimesCache
    first_db = ana_mgr.fAnalysisDb
    rows = [Row(locs.a, ""), Row(locs.a, "f"), Row(locs.a, "g"), Row(locs.a, "g", scan=":d")] + \
        [Row(locs.a, "%s%d" % (prefix, i)) for i in range(10)]
    db = ana_mgr.fAnalysisDb = CAnalysisDb(str(db_path))
    SaveRows(db, locs.a, 1000.0, rows)
    reading = ana_mgr.fInfoCache = DiskTimesCache(ana_mgr, {locs.a: 1000.0})
    try:
        reading.SetScanNames([":p", ":d"])
        reading._fMaxForAllScopeRead = 6
        assert reading.GetNestRecord(locs.a, "f") is not None
        assert len(reading._GetPerFile(locs.a, False).db_scope_names_not_loaded) == 7
        yield reading
    finally:
        reading.destroy()
        db.destroy()
        ana_mgr.fInfoCache, ana_mgr.fAnalysisDb = cache, first_db


# What reads the names of a file's stored scopes (file a, read in part), each
# giving what a script sees of it.
kStoredScopeReads = [
    ("names in memory", lambda cache, entry: list(entry.GetScopeNamesInMemory())),
    ("all names", lambda cache, entry: list(entry.GetAllScopeNames())),
    ("several records", lambda cache, entry: [RecordFields(r) for r in cache.GetMultipleNestRecords(
        entry.loc, ["s3", "f", "g", "s8", "nothing", "s9"])]),
    ("whole file discarded", lambda cache, entry: cache._CInfoCache__DiscardNestRecord(entry, ["*"], False, True)),
    ("file kept, emptied", lambda cache, entry: cache._CInfoCache__DiscardNestRecord(entry, ["*"], False, False)),
]


@pytest.mark.parametrize("read", [read for _, read in kStoredScopeReads], ids=[name for name, _ in kStoredScopeReads])
def test_the_stored_scopes_read_the_same_before_and_after_their_records_are_first_read(cache, ana_mgr, locs,
                                                                                      tmp_path, read):
    """The names of the scopes a file's stored records were read back for
    answer the same, in the same order, whether or not the stored records
    have been read before; so do the records and the used scopes after."""
    seen = []
    for records_read_first in (False, True):
        with PartlyReadFile(cache, ana_mgr, locs, tmp_path / ("%d.db" % records_read_first)) as reading:
            entry = reading._GetPerFile(locs.a, False)
            if records_read_first:
                entry.serialized_data_dict
            answer = read(reading, entry)
            after = reading._GetPerFile(locs.a, False)
            seen.append((answer, list(reading._fUsedScopesDict),
                         sorted(after.db_scope_names_not_loaded) if after else None,
                         list(after.serialized_data_dict.items()) if after else None))
    assert seen[0] == seen[1]


@pytest.mark.parametrize("prefix", ["s", "scope_", "t", "u"])   # four sets of names: four layouts
def test_the_names_in_memory_are_the_set_the_stored_records_dict_makes(cache, ana_mgr, locs, tmp_path, prefix):
    """Listed in the order of a set made from the stored records' dict
    (sized for them at once), before that dict is first read too."""
    with PartlyReadFile(cache, ana_mgr, locs, tmp_path / "a.db", prefix) as reading:
        entry = reading._GetPerFile(locs.a, False)
        names = list(entry.GetScopeNamesInMemory())
        assert len(names) == 6 and names == list(set(entry.serialized_data_dict))


class ReadingName(str):
    """A scope name whose == reads the entry's stored records: code of a
    script running in the middle of a lookup."""
    entry = None
    __hash__ = str.__hash__

    def __eq__(self, other):
        if ReadingName.entry is not None:
            ReadingName.entry.serialized_data_dict
        return str.__eq__(self, other)


# Lookups of one scope in a file whose stored rows are still as read.
kLookupsByName = [
    ("count", lambda cache, entry, name: entry._DbgGetSerializedDataCount(name)),
    ("record", lambda cache, entry, name: RecordFields(cache.GetNestRecord(entry.loc, name))),
    ("several records", lambda cache, entry, name: [RecordFields(r) for r in cache.GetMultipleNestRecords(
        entry.loc, [name, "s1"])]),
]


@pytest.mark.parametrize("lookup", [lookup for _, lookup in kLookupsByName], ids=[name for name, _ in kLookupsByName])
def test_a_name_whose_compare_reads_the_stored_records_is_looked_up_as_a_plain_one(cache, ana_mgr, locs, tmp_path,
                                                                                     lookup):
    """The compare may make the stored records plain: the answer is the one a
    plain name gets, and nothing is read of rows the entry no longer holds."""
    answers = []
    for i, make in enumerate((str, ReadingName)):
        with PartlyReadFile(cache, ana_mgr, locs, tmp_path / ("%d.db" % i)) as reading:
            entry = reading._GetPerFile(locs.a, False)
            ReadingName.entry = entry
            try:
                answers.append(lookup(reading, entry, make("".join(["g"]))))
            finally:
                ReadingName.entry = None
    assert answers[0] == answers[1]


# ---- a file's first read at once, against its reads one by one ----

def ReadsOneByOne():
    """A subclass of the analysis database noting the reads the record cache
    makes through it: the cache answers a subclass's overrides one read at a
    time."""
    from analysisdb import CAnalysisDb

    class OneByOneDb(CAnalysisDb):
        def __init__(self, path, **options):
            CAnalysisDb.__init__(self, path, **options)
            self.reads = []

        def ReadScopeNames(self, *args):
            self.reads.append("ReadScopeNames")
            return CAnalysisDb.ReadScopeNames(self, *args)

        def GetScansDone(self, *args):
            self.reads.append("GetScansDone")
            return CAnalysisDb.GetScansDone(self, *args)

        def ReadScopeDataRecords(self, *args):
            self.reads.append("ReadScopeDataRecords")
            return CAnalysisDb.ReadScopeDataRecords(self, *args)

    return OneByOneDb


def StoredFiles(db_path, locs):
    """A database of file a at 1000.0 (rows of two scans, a record that does
    not decode, and rows that cannot be read back: a scope name of the wrong
    type, unreadable scopes seen) and file b at 900.0 (another time than
    the cache's); c is not stored. Closed, its log folded into it."""
    import sqlite3
    from analysisdb import CAnalysisDb
    db = CAnalysisDb(db_path)
    rows_a = [Row(locs.a, ""), Row(locs.a, "f"), Row(locs.a, "g"), Row(locs.a, "g", scan=":d"),
              Row(locs.a, "x", seen={(locs.b, "*"): 900.0}),
              ("h", ":p", locs.a, "h", b"\x05not a record", None),
              Row(locs.a, "blob-scope"), Row(locs.a, "bad-seen", seen={(locs.b, "*"): 900.0})]
    rows_a += [Row(locs.a, "s%d" % i) for i in range(12)]
    SaveRows(db, locs.a, 1000.0, rows_a, scans_done=":p,:d")
    SaveRows(db, locs.b, 900.0, [Row(locs.b, "")])
    db.destroy()
    raw = sqlite3.connect(db_path)
    with raw:
        raw.execute("UPDATE records SET for_scope = CAST(for_scope AS BLOB) WHERE for_scope = 'blob-scope'")
        raw.execute("UPDATE records SET scopes_seen = X'FFFFFFFF' WHERE for_scope = 'bad-seen'")
    raw.close()


def EntryState(cache, locs, records):
    """Everything a file's reads leave in the cache, as scripts see it."""
    data = cache._fCrossFileData
    state = [sorted(map(repr, getattr(data, name))) for name in ("_fAllInfoKeys", "_fAllInDatabaseInfoKeys",
                                                                  "_fAllNeedsScanInfoKeys", "_fAllToWriteInfoKeys")]
    for loc in (locs.a, locs.b, locs.c):
        entry = cache._GetPerFile(loc, False)
        if entry is None:
            state.append(None)
            continue
        state.append((sorted(entry.all_db_scope_names), sorted(entry.db_scope_names_not_loaded), entry.fScansDone,
                      entry.fScansDoneNeedsToBeWritten, entry.fDatabaseChanged, list(entry.primary_info_dict),
                      [(scope, list(held)) for scope, held in entry.serialized_data_dict.items()]))
    state.append([r if r is None else (r.key, r.scope_ibytes, r.type_equivs, r.does_not_exist) for r in records])
    state.append(list(cache._fUsedScopesDict))
    return state


ONE_BY_ONE = ("ReadScopeNames", "GetScansDone", "ReadScopeDataRecords")
FIRST_READS = {
    "whole files": lambda cache, locs: [cache.GetNestRecord(locs.a, "f"), cache.GetNestRecord(locs.a, "h"),
                                        cache.GetNestRecord(locs.a, "x"), cache.GetNestRecord(locs.b, ""),
                                        cache.GetNestRecord(locs.c, "")],
    "in parts": lambda cache, locs: [cache.GetNestRecord(locs.a, name) for name in ("s1", "g", "s7", "x", "h")],
    "names only": lambda cache, locs: [cache._GetPerFile(loc, True) and None for loc in (locs.a, locs.b, locs.c)],
}


@contextlib.contextmanager
def DatabaseCalls():
    """The analysis database's methods called meanwhile, by name (seen by a
    profile hook: a spy on the class would be an override)."""
    import sys
    from analysisdb import database
    calls = []

    def hook(frame, event, _arg):
        if event == "call" and frame.f_code.co_filename == database.__file__ and "self" in frame.f_locals:
            calls.append(frame.f_code.co_name)
    sys.setprofile(hook)
    try:
        yield calls
    finally:
        sys.setprofile(None)


def DamageRecordsTable(db_path):
    """Breaks the records table's root page under the open connections."""
    import sqlite3
    raw = sqlite3.connect(db_path)
    (page_size,) = raw.execute("PRAGMA page_size").fetchone()
    (root,) = raw.execute("SELECT rootpage FROM sqlite_master WHERE name = 'records'").fetchone()
    raw.close()
    with open(db_path, "r+b") as f:
        f.seek((root - 1) * page_size)
        f.write(b"\x00")


@pytest.mark.parametrize("damaged", [False, True], ids=["sound", "damaged"])
@pytest.mark.parametrize("reads", sorted(FIRST_READS))
def test_a_files_reads_at_once_leave_what_its_reads_one_by_one_leave(cache, ana_mgr, locs, tmp_path, caplog,
                                                                      reads, damaged):
    """The stand-in itself answers a file's first read at once; a subclass
    of it answers through its overrides, one read at a time. Both leave the
    same entries, key sets, records and log, whether the file is stored at
    another time or not at all, rows cannot be read back, or the database
    turns out damaged (renewed, read as empty)."""
    import logging
    import shutil
    from analysisdb import CAnalysisDb
    from conftest import DiskTimesCache, LogLines
    StoredFiles(str(tmp_path / "stored.db"), locs)
    first_db, outcomes = ana_mgr.fAnalysisDb, {}
    for road, db_class in (("at-once", CAnalysisDb), ("one-by-one", ReadsOneByOne())):
        (tmp_path / road).mkdir()
        db_path = str(tmp_path / road / "analysis.db")
        shutil.copyfile(str(tmp_path / "stored.db"), db_path)
        db = ana_mgr.fAnalysisDb = db_class(db_path)
        if damaged:
            DamageRecordsTable(db_path)
        reading = DiskTimesCache(ana_mgr, {locs.a: 1000.0, locs.b: 1000.0, locs.c: 1000.0})
        ana_mgr.fInfoCache = reading
        reading.SetScanNames([":p", ":d"])
        if reads == "in parts":
            reading._fMaxForAllScopeRead = 5
        log_lines = LogLines(reading.fLog).lines
        caplog.clear()
        with caplog.at_level(logging.WARNING, logger="vorn.analysisdb"), DatabaseCalls() as calls:
            records = FIRST_READS[reads](reading, locs)
        logged = [record.getMessage().replace(db_path, "DB").split("; moved it to")[0] for record in caplog.records]
        reads_made = getattr(db, "reads", [name for name in calls if name in ONE_BY_ONE + ("ReadStoredFile",)])
        outcomes[road] = (EntryState(reading, locs, records), log_lines, logged, reads_made)
        reading.destroy()
        db.destroy()
    ana_mgr.fInfoCache, ana_mgr.fAnalysisDb = cache, first_db
    (*at_once, stand_in_reads), (*one_by_one, subclass_reads) = outcomes["at-once"], outcomes["one-by-one"]
    state, log_lines, logged = at_once
    assert at_once == one_by_one
    entries = [entry for entry in state[4:7] if entry is not None]
    if damaged:
        # Each road met the damage in its first read of file a and renewed the file.
        assert stand_in_reads == ["ReadStoredFile", "ReadScopeNames"] + ["ReadStoredFile"] * (len(entries) - 1)
        assert subclass_reads == ["ReadScopeNames"] * len(entries)
        assert [line for line in logged if "is damaged" in line] == ["analysis database: DB is damaged "
                                                                     "(database disk image is malformed)"]
        assert [entry[0] for entry in entries] == [[]] * len(entries)
        return
    assert stand_in_reads == ["ReadStoredFile"] * len(entries)
    assert subclass_reads[:2] == ["ReadScopeNames", "GetScansDone"]
    assert ("ReadScopeDataRecords" in subclass_reads) is (reads != "names only")
    names_a, _, done_a = state[4][:3]
    assert done_a == ":p,:d" and "blob-scope" not in names_a and "bad-seen" in names_a
    assert all(entry is None or entry[:3] == ([], [], "") for entry in state[5:7])   # b at another time; c
    assert any("a scope name of the wrong type" in line for line in logged)
    if reads == "whole files":
        assert any("unreadable scopes seen" in line for line in logged)
        assert any("an item of the wrong type" in line for line in logged)


@pytest.mark.parametrize("replaced_on", ["class", "object"])
@pytest.mark.parametrize("read", ONE_BY_ONE)
def test_a_read_replaced_on_the_stand_in_is_called(cache, locs, db, monkeypatch, replaced_on, read):
    from analysisdb import CAnalysisDb
    SaveRows(db, locs.a, 1000.0, [Row(locs.a, ""), Row(locs.a, "f")], scans_done=":p,:d")
    original, called = getattr(CAnalysisDb, read), []
    if replaced_on == "class":
        monkeypatch.setattr(CAnalysisDb, read, lambda self, *args: called.append(args) or original(self, *args))
    else:
        monkeypatch.setattr(db, read, lambda *args: called.append(args) or original(db, *args))
    assert cache.GetNestRecord(locs.a, "f") is not None
    assert len(called) == 1 and called[0][0] in (locs.a, {locs.a: 1000.0})
    entry = cache._GetPerFile(locs.a, False)
    assert entry.fScansDone == ":p,:d" and entry.all_db_scope_names == {"", "f"}
    assert entry._DbgGetSerializedDataCount("f") == 1


def test_rows_kept_by_a_first_read_are_read_again_through_a_database_opened_since(cache, ana_mgr, locs, db):
    """A first read kept the file's rows through the database's reader; once
    another database takes its place (the first one closed), its rows come
    through the new database's own read."""
    from analysisdb import CAnalysisDb
    SaveRows(db, locs.a, 1000.0, [Row(locs.a, ""), Row(locs.a, "f")], scans_done=":p,:d")
    assert db.ReadScopeNames(locs.a, ":p", 1000.0) == ["", "f"]   # reads follow reads: the rows are kept
    assert cache._GetPerFile(locs.a, True).all_db_scope_names == {"", "f"}
    replacement = ana_mgr.fAnalysisDb = CAnalysisDb(db.fPath)
    db.destroy()
    try:
        with DatabaseCalls() as calls:
            record = cache.GetNestRecord(locs.a, "f")
        assert record is not None and record.key == nr.CNestRecordKey(locs.a, "f", None, None, None)
        assert "ReadScopeDataRecords" in calls
    finally:
        ana_mgr.fAnalysisDb = db
        replacement.destroy()


# ---- a read at once that fails ----

def LastLeaf(db_path, table):
    """The number of the last leaf page of a table, and the page size."""
    import sqlite3
    raw = sqlite3.connect(db_path)
    (page,) = raw.execute("SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf' ORDER BY path DESC",
                          (table,)).fetchone()
    (page_size,) = raw.execute("PRAGMA page_size").fetchone()
    raw.close()
    return page, page_size


def BreakPage(db_path, page, page_size):
    """Writes over the type of a page under the open connections."""
    with open(db_path, "r+b") as f:
        f.seek((page - 1) * page_size)
        f.write(b"\xff")


def RowsLeftOutEarly(db_path, locs):
    """A database of file a at 1000.0 whose rows are left out early in its
    key order (a scope name that is not UTF-8, "a\\udcff"; scopes seen that
    cannot be read, "bad-seen") and whose later rows fill several pages, the
    last one, "zz", scanned in a file listed after many others. Closed."""
    import sqlite3
    from analysisdb import CAnalysisDb
    from vornbase import location
    db = CAnalysisDb(db_path)
    last_listed = location.CreateFromUrl("file:///p/z.py")
    rows = [Row(locs.a, ""), Row(locs.a, "a1"), Row(locs.a, "bad-seen", seen={(locs.b, "*"): 900.0})]
    rows += [(name, ":p", locs.a, name, b"r" * 600, None) for name in ("s%02d" % i for i in range(30))]
    rows.append(("zz", ":p", last_listed, "zz", Record(locs.a, "zz").GetSerializedData(), None))
    SaveRows(db, locs.a, 1000.0, rows, scans_done=":p,:d")
    db.destroy()
    raw = sqlite3.connect(db_path)
    with raw:
        raw.execute("UPDATE records SET for_scope = CAST(X'61FF' AS TEXT) WHERE for_scope = 'a1'")
        raw.execute("UPDATE records SET scopes_seen = X'FFFFFFFF' WHERE for_scope = 'bad-seen'")
        raw.executemany("INSERT INTO files (url) VALUES (?)", [("file:///p/%s.py" % ("f" * 100 + str(i)),)
                                                                for i in range(300)])
        (z_id,) = raw.execute("SELECT file_id FROM files WHERE url = ?", (last_listed.fUrl,)).fetchone()
        raw.execute("UPDATE files SET file_id = 10000 WHERE file_id = ?", (z_id,))
        raw.execute("UPDATE records SET scanned_file_id = 10000 WHERE scanned_file_id = ?", (z_id,))
    raw.close()


class CommitOnFirstLine:
    """A log handler through which another connection commits a write to the
    database when the first line is logged: the reads after it no longer
    follow the read that logged it."""

    def __init__(self, db_path):
        import logging
        self.handler = logging.Handler()
        self.handler.emit = self._Emit
        self.db_path = db_path
        self.committed = False

    def _Emit(self, _record):
        import sqlite3
        if self.committed:
            return
        self.committed = True
        raw = sqlite3.connect(self.db_path, isolation_level=None)
        raw.execute("UPDATE files SET changes = changes + 1")
        raw.close()


# How a read at once is made to fail after it has logged rows left out:
# (the table whose last leaf breaks, the read, whether another connection
# commits at the first line logged, what the lines of the rows left out
# say). The rows of file a, read whole, meet the page that lists their last
# row's scanned file broken; its scope names, read while another connection
# commits between that read and the next, meet the last page of rows broken.
FAILING_READS = {
    "rows": ("files", lambda cache, locs: cache.GetNestRecord(locs.a, ""), False,
             ["a scope name of the wrong type", "an item of the wrong type", "unreadable scopes seen"]),
    "scope names": ("records", lambda cache, locs: cache._GetPerFile(locs.a, True) and None, True,
                    ["a scope name of the wrong type"]),
}


@pytest.mark.parametrize("read", sorted(FAILING_READS))
def test_a_read_at_once_that_fails_and_its_reads_one_by_one_log_each_row_left_out_once(
        cache, ana_mgr, locs, tmp_path, caplog, read):
    """The stand-in's read at once logs rows left out, then meets damage and
    is taken up by its reads one by one, which meet the same rows and the
    damage again: the log says each row once, as a subclass's reads one by
    one say it, and both leave the same entries."""
    import logging
    import shutil
    from analysisdb import CAnalysisDb
    from conftest import DiskTimesCache
    table, make_read, commits, left_out = FAILING_READS[read]
    RowsLeftOutEarly(str(tmp_path / "stored.db"), locs)
    broken, page_size = LastLeaf(str(tmp_path / "stored.db"), table)
    first_db, outcomes = ana_mgr.fAnalysisDb, {}
    logger = logging.getLogger("vorn.analysisdb")
    for road, db_class in (("at-once", CAnalysisDb), ("one-by-one", ReadsOneByOne())):
        (tmp_path / road).mkdir()
        db_path = str(tmp_path / road / "analysis.db")
        shutil.copyfile(str(tmp_path / "stored.db"), db_path)
        db = ana_mgr.fAnalysisDb = db_class(db_path)
        BreakPage(db_path, broken, page_size)
        reading = DiskTimesCache(ana_mgr, {locs.a: 1000.0, locs.b: 1000.0})
        ana_mgr.fInfoCache = reading
        reading.SetScanNames([":p", ":d"])
        committer = CommitOnFirstLine(db_path)
        caplog.clear()
        try:
            if commits:
                logger.addHandler(committer.handler)
            with caplog.at_level(logging.WARNING, logger="vorn.analysisdb"), DatabaseCalls() as calls:
                records = [make_read(reading, locs)]
            state = EntryState(reading, locs, records)
        finally:
            logger.removeHandler(committer.handler)
            reading.destroy()
            db.destroy()
            ana_mgr.fInfoCache, ana_mgr.fAnalysisDb = cache, first_db
        logged = [record.getMessage().replace(db_path, "DB").split("; moved it to")[0] for record in caplog.records]
        outcomes[road] = (state, logged, [name for name in calls if name in ONE_BY_ONE])
    (*at_once, stand_in_reads), (*one_by_one, _) = outcomes["at-once"], outcomes["one-by-one"]
    assert at_once == one_by_one
    # The read at once met the damage and its read one by one met it again.
    assert stand_in_reads == ["ReadScopeDataRecords" if read == "rows" else "ReadScopeNames"]
    logged = at_once[1]
    assert [line for line in logged if "is damaged" in line] == ["analysis database: DB is damaged "
                                                                 "(database disk image is malformed)"]
    assert [line.split(" (")[1].split(")")[0] for line in logged if "skipped" in line] == left_out


def test_rows_left_out_alike_in_one_read_are_each_logged_on_either_road(cache, ana_mgr, locs, tmp_path, caplog):
    """Two rows of file a alike in every column read back (each scanned in a
    file the database does not list): one read leaves out both and logs
    each, at once as one by one."""
    import logging
    import sqlite3
    from analysisdb import CAnalysisDb
    from conftest import DiskTimesCache
    first_db, logged = ana_mgr.fAnalysisDb, {}
    for road, db_class in (("at-once", CAnalysisDb), ("one-by-one", ReadsOneByOne())):
        db_path = str(tmp_path / (road + ".db"))
        db = ana_mgr.fAnalysisDb = db_class(db_path)
        SaveRows(db, locs.a, 1000.0, [Row(locs.a, ""), Row(locs.a, "f")], scans_done=":p,:d")
        raw = sqlite3.connect(db_path)
        with raw:
            for unlisted in (5000, 5001):
                raw.execute("INSERT INTO records SELECT file_id, 'unlisted', scan_name, ?, scanned_scope, "
                            "scopes_seen, class_equivs, import_equivs, record_blob FROM records "
                            "WHERE for_scope = 'f'", (unlisted,))
        raw.close()
        reading = DiskTimesCache(ana_mgr, {locs.a: 1000.0})
        ana_mgr.fInfoCache = reading
        reading.SetScanNames([":p", ":d"])
        caplog.clear()
        try:
            with caplog.at_level(logging.WARNING, logger="vorn.analysisdb"):
                assert reading.GetNestRecord(locs.a, "f") is not None
        finally:
            reading.destroy()
            db.destroy()
            ana_mgr.fInfoCache, ana_mgr.fAnalysisDb = cache, first_db
        logged[road] = [record.getMessage() for record in caplog.records]
    assert logged["at-once"] == logged["one-by-one"]
    assert len(logged["at-once"]) == 2 and "(no location for its scanned file)" in logged["at-once"][0]


class RecoveringProcess:
    """Another process holding the database as one does while it rebuilds
    the index of its write-ahead log (the "-shm" file): the index's write
    and recovery locks held, its header torn (its two copies differ), so
    that a read of the database waits out its busy timeout. The header is
    put back when released."""

    kCode = """
import fcntl, os, sys
fd = os.open(sys.argv[1] + "-shm", os.O_RDWR)
header = os.pread(fd, 96, 0)
for lock in (120, 122):   # the index's write and recovery locks
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, lock)
os.pwrite(fd, bytes([header[8] ^ 0xff]), 8)
print("holding", flush=True)
sys.stdin.readline()
os.pwrite(fd, header, 0)
"""

    def __init__(self, db_path):
        import subprocess
        import sys
        self.proc = subprocess.Popen([sys.executable, "-c", self.kCode, db_path], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "holding"

    def Release(self):
        if self.proc.poll() is None:
            self.proc.communicate("\n", timeout=10)


# The reads at once that a lock can stop: a file's first read, and the read
# of its rows after it.
LOCKED_READS = {
    "first read": (lambda cache, locs: None, lambda cache, locs: cache._GetPerFile(locs.a, True)),
    "rows": (lambda cache, locs: cache._GetPerFile(locs.a, True),
             lambda cache, locs: cache.GetNestRecord(locs.a, "f")),
}


@pytest.mark.parametrize("read", sorted(LOCKED_READS))
def test_a_read_at_once_that_waits_out_a_lock_is_not_made_again_one_by_one(cache, ana_mgr, locs, tmp_path, read):
    """A lock a retry would only wait out again: the stand-in's read at once
    raises what its reads one by one raise, and leaves what they leave,
    without making them."""
    import sqlite3
    from analysisdb import CAnalysisDb
    from conftest import DiskTimesCache
    first_db, outcomes = ana_mgr.fAnalysisDb, {}
    before, make_read = LOCKED_READS[read]
    for road, db_class in (("at-once", CAnalysisDb), ("one-by-one", ReadsOneByOne())):
        db_path = str(tmp_path / (road + ".db"))
        db = ana_mgr.fAnalysisDb = db_class(db_path, busy_timeout=0.05)
        SaveRows(db, locs.a, 1000.0, [Row(locs.a, ""), Row(locs.a, "f")], scans_done=":p,:d")
        reading = DiskTimesCache(ana_mgr, {locs.a: 1000.0})
        ana_mgr.fInfoCache = reading
        reading.SetScanNames([":p", ":d"])
        holder = None
        try:
            before(reading, locs)
            holder = RecoveringProcess(db_path)
            with DatabaseCalls() as calls, pytest.raises(sqlite3.OperationalError) as raised:
                make_read(reading, locs)
            holder.Release()
            error = raised.value
            outcomes[road] = ((type(error), str(error), error.sqlite_errorcode), EntryState(reading, locs, []),
                              getattr(db, "reads", [name for name in calls if name in ONE_BY_ONE]))
        finally:
            if holder is not None:
                holder.Release()
            reading.destroy()
            db.destroy()
            ana_mgr.fInfoCache, ana_mgr.fAnalysisDb = cache, first_db
    (*at_once, stand_in_reads), (*one_by_one, subclass_reads) = outcomes["at-once"], outcomes["one-by-one"]
    assert at_once == one_by_one
    assert at_once[0][1] == "database is locked" and at_once[0][2] & 0xff == sqlite3.SQLITE_BUSY
    # The read at once waited out the lock; no read one by one waits again.
    assert stand_in_reads == [] and subclass_reads[-1:] == ["ReadScopeNames" if read == "first read"
                                                            else "ReadScopeDataRecords"]


class SerializerFailingOnce:
    """The stand-in's serializer of scopes-seen maps, whose first read of a
    map meets an error of the database (as a lookup of a scanned file's id
    may): the read that asks for it fails, the reads after it do not."""

    def __init__(self):
        self._serializer = nr.CNestRecordSerializer()
        self.failures = 0

    def SerializeScopesSeenDict(self, *args):
        return self._serializer.SerializeScopesSeenDict(*args)

    def DeserializeScopesSeenDict(self, *args):
        import sqlite3
        if self.failures > 0:
            self.failures -= 1
            raise sqlite3.DatabaseError("an error of the database, once")
        return self._serializer.DeserializeScopesSeenDict(*args)


def RowsAlikeAroundAMap(db, locs):
    """Stores file a at 1000.0 with, among the rows of its scope "f", two
    alike in every column read back (scanned in the unlisted files 5000 and
    5002) on either side of one that holds a scopes-seen map (scanned in
    file 5001, listed), and a row "g" without data; file c holds copies of
    the two alike."""
    import sqlite3
    SaveRows(db, locs.a, 1000.0, [Row(locs.a, ""), Row(locs.a, "f", seen={(locs.b, "*"): 900.0}), Row(locs.a, "g")],
             scans_done=":p,:d")
    SaveRows(db, locs.c, 1000.0, [Row(locs.c, "")], scans_done=":p,:d")
    raw = sqlite3.connect(db.fPath)
    with raw:
        raw.execute("INSERT INTO files (file_id, url) VALUES (5001, 'file:///p/listed.py')")
        raw.execute("UPDATE records SET scanned_file_id = 5001 WHERE for_scope = 'f'")
        (c_id,) = raw.execute("SELECT file_id FROM files WHERE url = ?", (locs.c.fUrl,)).fetchone()
        for file_id, unlisted in ((None, 5000), (None, 5002), (c_id, 5000), (c_id, 5002)):
            raw.execute("INSERT INTO records SELECT coalesce(?, file_id), for_scope, scan_name, ?, scanned_scope, "
                        "scopes_seen, class_equivs, import_equivs, record_blob FROM records WHERE scanned_file_id = 5001",
                        (file_id, unlisted))
        raw.execute("UPDATE records SET record_blob = NULL WHERE for_scope = 'g'")
    raw.close()


def SkippedLines(caplog, locs):
    """(file, what) of each stored record the log says was skipped."""
    names = {locs.a.fUrl: "a", locs.c.fUrl: "c"}
    return [(names[record.args[0]], record.args[1]) for record in caplog.records
            if record.getMessage().startswith("analysis database: skipped")]


def test_a_row_the_failed_read_at_once_did_not_reach_is_logged_though_alike_to_one_it_logged(
        cache, ana_mgr, locs, tmp_path, caplog):
    """The read at once leaves out the first of two alike rows and fails
    before the second; its read one by one leaves out both: the first is
    held back, the second logged."""
    import logging
    from analysisdb import CAnalysisDb
    serializer = SerializerFailingOnce()
    first_db = ana_mgr.fAnalysisDb
    db = ana_mgr.fAnalysisDb = CAnalysisDb(str(tmp_path / "analysis.db"), serializer=serializer)
    try:
        RowsAlikeAroundAMap(db, locs)
        serializer.failures = 1
        with caplog.at_level(logging.WARNING, logger="vorn.analysisdb"), DatabaseCalls() as calls:
            assert cache.GetNestRecord(locs.a, "") is not None
        assert serializer.failures == 0 and "ReadScopeDataRecords" in calls
        assert SkippedLines(caplog, locs) == [("a", "no location for its scanned file")] * 2
    finally:
        db.destroy()
        ana_mgr.fAnalysisDb = first_db


class ReadOnWarning:
    """A log handler that, at the first line logged that says `said`, makes
    a read through the database (as a script's handler may), in its own
    thread or, `threaded`, in another one that it waits for."""

    def __init__(self, read, said="", threaded=False):
        import logging
        self.handler = logging.Handler()
        # Without the handler's lock: the other thread's lines come through it.
        self.handler.handle = self._Handle
        self.read, self.said, self.threaded, self.answer = read, said, threaded, None

    def _Handle(self, record):
        if self.answer is not None or self.said not in record.getMessage():
            return
        if not self.threaded:
            self.answer = self.read()
            return
        import threading
        answers = []
        thread = threading.Thread(target=lambda: answers.append(self.read()))
        thread.start()
        thread.join()
        self.answer = answers[0]


@pytest.mark.parametrize("failing", [False, True], ids=["read at once", "read one by one after it"])
@pytest.mark.parametrize("other", ["a", "c"], ids=["the same file again", "another file"])
def test_a_read_made_while_a_files_rows_are_stored_logs_all_it_leaves_out(cache, ana_mgr, locs, tmp_path, caplog,
                                                                          failing, other):
    """While the rows of file a read at once (or, that read failing, one by
    one) are stored, one of them left out logs a warning whose handler reads
    a file: that read logs each row it leaves out, those alike to the rows
    the reads of a left out included."""
    import logging
    from analysisdb import CAnalysisDb
    serializer = SerializerFailingOnce()
    first_db = ana_mgr.fAnalysisDb
    db = ana_mgr.fAnalysisDb = CAnalysisDb(str(tmp_path / "analysis.db"), serializer=serializer)
    reader = ReadOnWarning(lambda: db.ReadScopeDataRecords(getattr(locs, other), [":p"], ["*"], 1000.0))
    logger = logging.getLogger("vorn.nestrecord")
    try:
        RowsAlikeAroundAMap(db, locs)
        serializer.failures = int(failing)
        logger.addHandler(reader.handler)
        with caplog.at_level(logging.WARNING, logger="vorn.analysisdb"), DatabaseCalls() as calls:
            assert cache.GetNestRecord(locs.a, "") is not None
        assert ("ReadScopeDataRecords" in calls[:-1]) is failing   # the last one is the handler's
        assert SkippedLines(caplog, locs) == [("a", "no location for its scanned file")] * 2 + [
            (other, "no location for its scanned file")] * 2
    finally:
        logger.removeHandler(reader.handler)
        db.destroy()
        ana_mgr.fAnalysisDb = first_db


@pytest.mark.parametrize("threaded", [False, True], ids=["in the same thread", "in another thread"])
@pytest.mark.parametrize("other", ["a", "c"], ids=["the same file again", "another file"])
def test_a_read_made_while_a_files_first_read_answers_logs_all_it_leaves_out(cache, ana_mgr, locs, tmp_path, caplog,
                                                                             other, threaded):
    """The first read of file a, at once, leaves out a scope name and finds
    scans done that are not text; the handler of that line reads the names
    of a file, in its thread or another: it logs the name it leaves out,
    alike to a's."""
    import logging
    import sqlite3
    SaveRows(ana_mgr.fAnalysisDb, locs.a, 1000.0, [Row(locs.a, ""), Row(locs.a, "bad")], scans_done=":p,:d")
    SaveRows(ana_mgr.fAnalysisDb, locs.c, 1000.0, [Row(locs.c, ""), Row(locs.c, "bad")], scans_done=":p,:d")
    raw = sqlite3.connect(ana_mgr.fAnalysisDb.fPath)
    with raw:
        raw.execute("UPDATE records SET for_scope = CAST(for_scope AS BLOB) WHERE for_scope = 'bad'")
        raw.execute("UPDATE files SET scans_done = X'00FF' WHERE url = ?", (locs.a.fUrl,))
    raw.close()
    reader = ReadOnWarning(lambda: ana_mgr.fAnalysisDb.ReadScopeNames(getattr(locs, other), ":p", 1000.0),
                           "scans done of the wrong type", threaded)
    logger = logging.getLogger("vorn.analysisdb")
    logger.addHandler(reader.handler)
    try:
        with caplog.at_level(logging.WARNING, logger="vorn.analysisdb"), DatabaseCalls() as calls:
            assert cache._GetPerFile(locs.a, True).all_db_scope_names == {""}
    finally:
        logger.removeHandler(reader.handler)
    assert reader.answer == [""] and "ReadStoredFile" in calls
    assert sorted(SkippedLines(caplog, locs)) == sorted([("a", "a scope name of the wrong type"),
                                                         ("a", "scans done of the wrong type"),
                                                         (other, "a scope name of the wrong type")])
