"""_CPerFileEntry: construction, storing scan results and database rows,
the write-out, gathering the records of a scope, disk-time changes and the
scans-done text, over a record cache whose files have disk times of the test's."""
import subprocess
import sys
import textwrap

import pytest

from conftest import StandInCache
from recordfixtures import Key, Record, TableOps
from vornbase import location
from zorezive import nestrecord as nr


@pytest.fixture
def entry(info_cache, locs):
    return info_cache._GetPerFile(locs.a, True)


def Stored(entry, scope):
    return entry.serialized_data_dict[scope]


def Flag(record_tuple):
    return record_tuple[3][-1:]


def Blob(loc, scope, **key_args):
    return Record(loc, scope, **key_args).GetSerializedData()


def test_construction(info_cache, locs):
    entry = nr._CPerFileEntry(info_cache, locs.a, 1000)
    assert (entry.fInfoCache, entry.loc, entry.disk_mtime, entry.fScansDone) == (info_cache, locs.a, 1000.0, "")
    assert entry._fCrossFileData is info_cache._fCrossFileData
    assert entry.fDatabaseChanged and entry.fScansDoneNeedsToBeWritten and not entry.clear_db
    assert entry.all_db_scope_names is entry.db_scope_names_not_loaded
    assert entry.all_db_scope_names == frozenset() and entry.serialized_data_dict == {}
    assert not nr._CPerFileEntry(info_cache, locs.a, -1).fDatabaseChanged
    with pytest.raises(TypeError, match="Cannot convert"):
        nr._CPerFileEntry(object(), locs.a, 0.0)
    with pytest.raises(AttributeError, match="_fCrossFileData"):
        nr._CPerFileEntry(None, locs.a, 0.0)
    with pytest.raises(AttributeError):
        entry.disk_mtime = 3.0


@pytest.mark.parametrize("equivs, classes, imports", [
    ({"C": b":cC(object)"}, b":cC(object)", b""),
    ({"C": b"x.y :cC"}, b"x.y :cC", b""),                       # no ";": kept whole
    ({"C": b":cC;@a.py :cD"}, b":cC", b""),                      # a prefixed piece is dropped
    ({"C": b":cC;:ios"}, b":cC", b""),                           # a class value gives only classes
    ({"os": b":pos;:fpath", "n": b"3"}, b"", b":pos;:fpath"),
    ({"C": b":cC", "os": b":pos"}, b":cC", b":pos"),
    # A class prefix anywhere wins over import prefixes met before it.
    ({"C": b":pos;:fpath;:cC"}, b":cC", b""),
    ({"C": b"x:fy:c"}, b"x:fy:c", b""),                         # the last two bytes, no ";"
    ({"C": b"::c"}, b"::c", b""),                               # a ":" right after another
    ({"os": b"x :fpath"}, b"", b"x :fpath"),                    # from-import alone
    ({"os": b":iC;:pos"}, b"", b":pos"),                        # an instance piece is dropped
    ({"a": b":", "b": b"x:", "c": b"", "d": b":i:n:g"}, b"", b""),  # no kind of either
])
def test_store_keeps_the_class_and_import_equivs(entry, locs, equivs, classes, imports):
    assert entry.StoreNestRecord(Record(locs.a, "", type_equivs=equivs)) is True
    data = Stored(entry, "")[0][3]
    assert data.split(b"\0")[1:] == [classes, imports, b"1"]


def test_a_derived_record_has_no_equivs(entry, locs):
    entry.StoreNestRecord(Record(locs.a, "f", type_equivs={"C": b":cC"}, scanned_loc=locs.b, scanned_scope="g"))
    assert Stored(entry, "f")[0][3].split(b"\0")[1:] == [b"", b"", b"1"]


def test_storing_again(entry, locs, info_cache):
    data = info_cache._fCrossFileData
    record = Record(locs.a, "f")
    assert entry.StoreNestRecord(record) is True
    assert data._fAllToWriteInfoKeys == {record.key}
    assert entry.StoreNestRecord(Record(locs.a, "f")) is False
    assert entry.StoreNestRecord(Record(locs.a, "f", incomplete=True)) is True
    assert len(Stored(entry, "f")) == 1 and Flag(Stored(entry, "f")[0]) == b"1"
    assert TableOps(data).LookupExistingSourceInfo(record.key) is not None


@pytest.mark.parametrize("mtime, new_marked, replaced_marked", [
    (1000.0, True, True),
    (0.0, True, True),
    (-1.0, False, False),   # records of a modified buffer are not written
    (1.0, False, True),     # waiting for inspection: only a replaced record is marked
])
def test_which_stores_mark_the_key_to_write(info_cache, locs, mtime, new_marked, replaced_marked):
    entry = nr._CPerFileEntry(info_cache, locs.a, mtime)
    data = info_cache._fCrossFileData
    record = Record(locs.a, "f")
    entry.StoreNestRecord(record)
    assert (record.key in data._fAllToWriteInfoKeys) == new_marked
    TableOps(data).RemoveToWriteInfoKey(record.key)
    entry.StoreNestRecord(Record(locs.a, "f", type_equivs={"x": b"1"}))
    assert (record.key in data._fAllToWriteInfoKeys) == replaced_marked


def test_rows_and_the_write_flag(entry, locs, info_cache):
    ops = TableOps(entry)
    seen = {(locs.b, "k"): 2000.0}
    done, partial = Record(locs.a, "f", type_equivs={"C": b":cC"}), Record(locs.a, "g", incomplete=True)
    done.scope_seen_dict = seen
    entry.StoreNestRecord(done)
    entry.StoreNestRecord(partial)
    rows, no_row = ops.GetDatabaseRecords([done.key, partial.key, Key(locs.a, "missing")])
    assert rows == [(locs.a, "f", ":p", locs.a, "f", seen, b":cC", b"", done.GetSerializedData(), -1)]
    assert no_row == {partial.key, Key(locs.a, "missing")}
    assert ops.GetDatabaseRecords([done.key])[1] is None
    ops.AfterSuccessfulDatabaseWrite(rows)
    assert Flag(Stored(entry, "f")[0]) == b"0"
    assert ops.GetDatabaseRecords([done.key]) == ([], {done.key})
    with pytest.raises(AssertionError, match="scope is missing: nowhere"):
        ops.AfterSuccessfulDatabaseWrite([(locs.a, "nowhere", ":p", locs.a, "nowhere")])


@pytest.mark.parametrize("type_equivs, class_equivs", [
    ({"x": b":tstr|0|: '\x00'"}, b""),                       # NUL bytes in the blob
    ({"x": b":tstr|0|: '\x00\x00\x00'", "C": b":cC\x00"}, b":cC?"),  # and in an equivalent
    ({"x": b"\x00"}, b""),
])
def test_a_record_whose_texts_hold_nul_bytes_is_written_whole(entry, locs, type_equivs, class_equivs):
    # The stored data joins the blob and the equivalents at NUL bytes: the
    # blob may hold some, the equivalents never do.
    record = Record(locs.a, "f", type_equivs=type_equivs)
    entry.StoreNestRecord(record)
    rows, no_row = TableOps(entry).GetDatabaseRecords([record.key])
    assert no_row is None
    assert [row[6:9] for row in rows] == [(class_equivs, b"", record.GetSerializedData())]


@pytest.mark.parametrize("writes", [
    [["derived", "primary"]],
    [["primary", "derived"]],
    [["primary"], ["derived"]],           # a later write
    [["secondary", "primary"]],
])
def test_a_whole_record_of_a_scope_keeps_its_cut_short_primary_named_partial(entry, locs, writes):
    # Only the file's own primary record says whether its scope is stored
    # partial: another whole record of the scope written with it or later
    # leaves the name in the scans-done text, or the partial record would
    # read back whole in the next run.
    ops = TableOps(entry)
    keys = {"primary": Key(locs.a, "f"), "derived": Key(locs.a, "f", scan=":d"),
            "secondary": Key(locs.a, "f", scanned_loc=locs.b)}
    for name, key in keys.items():
        cut_short = 2 if name == "primary" else False       # kIncompleteWalkCutShort
        ops.SetSerializedRecord(key, Blob(locs.a, "f"), b"", b"", True, None, cut_short, None)
    for names in writes:
        rows, no_row = ops.GetDatabaseRecords([keys[name] for name in names])
        assert len(rows) == len(names) and no_row is None
        ops.AfterSuccessfulDatabaseWrite(rows)
        assert "!f" in entry.fScansDone.split(","), names


def test_a_derived_record_cut_short_is_written_named_by_its_key_and_reads_back_cut_short(entry, locs, info_cache):
    # A derived scan of a scope a walk cut short makes its records cut
    # short: each is written with what it has and named partial by its whole
    # key (the scanned file's URL, which may hold a comma, escaped), so that
    # it reads back cut short in a later run; another record of the scope
    # reads back whole. Kept out, the record was lost to every later run.
    ops, data = TableOps(entry), info_cache._fCrossFileData
    caller = location.CreateFromUrl("file:///p/x,y%z.py")
    cut = Key(locs.a, "f", scan=":d", scanned_loc=caller, scanned_scope="")
    whole = Key(locs.a, "f", scan=":d", scanned_loc=locs.b, scanned_scope="")
    for key, kind in ((cut, 2), (whole, False)):        # 2: kIncompleteWalkCutShort
        ops.SetSerializedRecord(key, Blob(locs.a, "f"), b"", b"", True, None, kind, None)
    rows, no_row = ops.GetDatabaseRecords([cut, whole])
    assert len(rows) == 2 and no_row is None
    assert entry.fScansDone.split(",") == ["!f\t:d\t\tfile:///p/x%2Cy%25z.py"]
    for key in (cut, whole):
        TableOps(data).RemoveToWriteInfoKey(key)
        data._fExistingNestRecord.pop(key, None)
    back = {key: ops._GetNestRecordForKey(key, (":d", key.scanned_loc, "", Blob(locs.a, "f"), None, False))
            for key in (cut, whole)}
    assert (back[cut].incomplete, back[whole].incomplete) == (True, False)
    # Written again whole, the record takes its name out.
    ops.SetSerializedRecord(cut, Blob(locs.a, "f"), b"", b"", True, None, False, None)
    ops.GetDatabaseRecords([cut])
    assert entry.fScansDone == ""


def test_removing_records_one_at_a_time(entry, locs, info_cache):
    ops = TableOps(entry)
    for scan in (":p", ":d"):
        entry.StoreNestRecord(Record(locs.a, "f", scan=scan))
    entry.StoreNestRecord(Record(locs.a, "g"))
    assert ops.GetSerializedDataCount(None) == 3 and entry._DbgGetSerializedDataCount("f") == 2
    assert ops.RemoveSerializedRecords("*", "f", locs.a, "f") is True
    assert ops.GetSerializedDataCount("f") == 1
    assert ops.RemoveSerializedRecords("*", "f", locs.a, "f") is True
    assert ops.RemoveSerializedRecords("*", "f", locs.a, "f") is False
    assert Stored(entry, "f") == [] and ops.GetSerializedDataCount("f") == 0 and ops.GetSerializedDataCount("x") == 0
    assert info_cache._fCrossFileData._fAllInfoKeys == {Key(locs.a, "g")}
    assert entry.fRemovedKeys == {Key(locs.a, "f"), Key(locs.a, "f", scan=":d")}


def test_a_row_read_from_the_database_registers_its_dependencies(entry, locs, info_cache):
    data = info_cache._fCrossFileData
    key = Key(locs.a, "f")
    TableOps(data).AddInfoKey(key, None)
    TableOps(data).AddInDatabaseInfoKey(key)
    TableOps(entry).SetSerializedRecord(key, Blob(locs.a, "f"), b"", b"", False, {(locs.b, "*"): 2000.0}, False, None)
    assert TableOps(data).GetDependentScanKeys(locs.b, {"k"}) == {key}
    assert key not in data._fAllToWriteInfoKeys and Flag(Stored(entry, "f")[0]) == b"0"


def test_removed_records_leave_the_database(tmp_path, entry, locs, info_cache):
    from analysisdb import CAnalysisDb
    db = CAnalysisDb(str(tmp_path / "analysis.db"), nr.CNestRecordSerializer())
    try:
        ops = TableOps(entry)
        records = [Record(locs.a, "f"), Record(locs.a, "g")]
        for record in records:
            entry.StoreNestRecord(record)
        rows, _ = ops.GetDatabaseRecords([r.key for r in records])
        assert db.SaveDataForFile(locs.a, rows, "", 1000.0)
        assert ops.RemoveRecordsFromDatabase(db) is True   # nothing removed yet
        ops.RemoveSerializedRecords(":p", "f", locs.a, "f")
        ops.set_disk_mtime(1.0)                            # waiting for inspection: not written
        assert ops.RemoveRecordsFromDatabase(db) is False and entry.fRemovedKeys
        ops.set_disk_mtime(1000.0)
        assert ops.RemoveRecordsFromDatabase(db) is True and entry.fRemovedKeys == set()
        assert [row[1] for row in db.ReadScopeDataRecords(locs.a, [":p"], ["*"], 1000.0)] == ["g"]
    finally:
        db.destroy()


def test_storing_a_removed_key_again_keeps_its_row(entry, locs):
    ops = TableOps(entry)
    entry.StoreNestRecord(Record(locs.a, "f"))
    ops.RemoveSerializedRecords(":p", "f", locs.a, "f")
    entry.StoreNestRecord(Record(locs.a, "f"))
    assert entry.fRemovedKeys == set()


# ---- gathering the records of a scope ----

def test_gathering_without_records(entry, locs):
    needs = {}
    assert entry.GetInfoListToMerge("f", set(), needs) is None and needs == {}
    entry.StoreNestRecord(Record(locs.a, "f", scan=":d", scanned_loc=locs.b, scanned_scope="k"))
    seen = set()
    assert entry.GetInfoListToMerge("f", seen, needs) is None
    assert needs == {(locs.a, "f"): {":p"}}


def test_gathering_puts_the_first_primary_first(entry, locs, info_cache):
    derived = Record(locs.a, "f", scan=":d", scanned_loc=locs.b, scanned_scope="k")
    derived.scope_seen_dict = {(locs.b, "k"): 2000.0}
    primary = Record(locs.a, "f")
    for record in (derived, primary, Record(locs.a, "f", scanned_loc=locs.c)):
        entry.StoreNestRecord(record)
    seen, needs = set(), {}
    result = entry.GetInfoListToMerge("f", seen, needs)
    assert result == [primary, derived] and result[0] is primary
    assert entry.primary_info_dict == {"f": primary}
    assert seen == {(locs.b, "k"), (locs.a, "f")} and needs == {}


def test_records_read_back_are_decoded_once_with_the_entry_time(entry, locs, info_cache):
    key = Key(locs.a, "f")
    ops = TableOps(entry)
    ops.SetSerializedRecord(key, Blob(locs.a, "f", scope_ibytes=b":cC"), b"", b"", False, None, False, None)
    first = entry.GetInfoListToMerge("f", set(), {})[0]
    assert first.scope_ibytes == b":cC" and first.disk_mtime == 1000.0 and first.key == key
    assert entry.GetInfoListToMerge("f", set(), {})[0] is first


def test_a_stale_record_is_skipped_and_asked_for(entry, locs, info_cache):
    key = Key(locs.a, "f")
    TableOps(entry).SetSerializedRecord(key, Blob(locs.a, "f"), b"", b"", False, {(locs.b, "k"): 1500.0}, False, None)
    needs = {}
    assert entry.GetInfoListToMerge("f", set(), needs) is None
    assert needs == {(locs.a, "f"): {":p"}}
    assert key in info_cache._fCrossFileData._fAllNeedsScanInfoKeys
    assert info_cache.log_lines == [
        "mtimes mismatch for %r: 1500.0 != 2000.0" % locs.b,
        "_CheckScopesSeen failed for %r: 'f'" % locs.a]
    assert locs.b in info_cache._fPerFileDict   # the seen file got its entry


UNDECODABLE = textwrap.dedent("""
    import sys
    sys.path[:0] = {paths!r}
    from conftest import StandInCache
    from recordfixtures import Key, TableOps
    from vornbase import location
    loc = location.CreateFromUrl("file:///p/a.py")
    cache = StandInCache({{loc: 1000.0}})
    entry = cache._GetPerFile(loc, True)
    key = Key(loc, "f")
    TableOps(entry).SetSerializedRecord(key, b"\\x01garbage", b"", b"", False, None, False, None)
    for _ in range(2):
        needs = {{}}
        print(entry.GetInfoListToMerge("f", set(), needs), sorted(needs[(loc, "f")]))
    print(key in cache._fCrossFileData._fAllNeedsScanInfoKeys)
""")


@pytest.mark.parametrize("flags", [[], ["-O"]])
def test_an_undecodable_record_is_reported_once_and_rescanned(flags):
    here = __import__("os").path.dirname(__file__)
    script = UNDECODABLE.format(paths=[here] + sys.path)
    out = subprocess.run([sys.executable] + flags + ["-c", script], capture_output=True, text=True, check=True).stdout
    assert out.splitlines() == [
        "Could not create CNestRecord for CNestRecordKey(CResourceLocation('file:///p/a.py'), 'f', ':p', "
        "CResourceLocation('file:///p/a.py'), 'f')",
        "None [':p']", "None [':p']", "True"]


# ---- disk times and scans done ----

def test_a_new_disk_time_asks_for_every_scan_of_the_file(entry, locs, info_cache):
    data = info_cache._fCrossFileData
    own, derived = Record(locs.a, "f"), Record(locs.b, "g", scanned_loc=locs.a, scanned_scope="f")
    entry.StoreNestRecord(own)
    info_cache._GetPerFile(locs.b, True).StoreNestRecord(derived)
    entry.SetScansDone(":p")
    changed = {}
    TableOps(entry).UpdateDiskMtime(changed, 1000.0)
    assert changed == {}
    TableOps(entry).UpdateDiskMtime(changed, 2000.0)
    assert changed == {locs.a: {own.key, derived.key}}
    assert data._fAllNeedsScanInfoKeys == {own.key, derived.key} and entry.fScansDone == ""


def test_a_buffer_modified_and_saved_keeps_its_records(entry, locs, info_cache):
    data = info_cache._fCrossFileData
    record = Record(locs.a, "f")
    record.scope_seen_dict = {(locs.a, "f"): 1000.0, (locs.b, "k"): 1000.0}
    entry.StoreNestRecord(record)
    TableOps(data).RemoveToWriteInfoKey(record.key)
    changed = {}
    TableOps(entry).UpdateDiskMtime(changed, -1.0)
    assert Stored(entry, "f")[0][4] == {(locs.a, "f"): -1.0, (locs.b, "k"): 1000.0}
    assert data._fAllToWriteInfoKeys == set()
    TableOps(entry).UpdateDiskMtime(changed, 3000.0)
    assert Stored(entry, "f")[0][4] == {(locs.a, "f"): 3000.0, (locs.b, "k"): 1000.0}
    assert changed == {} and data._fAllToWriteInfoKeys == {record.key} and data._fAllNeedsScanInfoKeys == set()


@pytest.mark.parametrize("scans_done, scan_names, done", [
    ("", [":p", ":d"], False),
    (":d,:p", [":p", ":d"], True),
    (":p", [":p", ":d"], True),
    (":pX", [":p", ":d"], False),     # another scan whose name holds the primary one
    (":d,:pX", [":p", ":d"], False),
    (":p", [":unset"], False),        # scan names not set yet
])
def test_is_primary_scan_done_compares_names(locs, scans_done, scan_names, done):
    cache = StandInCache(scan_names=scan_names)
    entry = cache._GetPerFile(locs.a, True)
    entry.SetScansDone(scans_done)
    assert entry.IsPrimaryScanDone() is done


def test_set_scans_done_marks_only_a_change(info_cache, locs):
    entry = nr._CPerFileEntry(info_cache, locs.a, 1000.0)   # never read from the database: the flag starts true
    entry.SetScansDone("")
    assert entry.fScansDoneNeedsToBeWritten
    entry.SetScansDone(":p")
    assert entry.fScansDone == ":p" and entry.fScansDoneNeedsToBeWritten
    with pytest.raises(TypeError):
        entry.SetScansDone(3)


def test_clear_all_info_and_the_names_in_memory(locs, info_cache):
    entry = nr._CPerFileEntry(info_cache, locs.a, 1000.0)   # never read from the database
    entry.StoreNestRecord(Record(locs.a, "f"))
    names = entry.GetScopeNamesInMemory()
    names.add("zz")
    assert entry.GetScopeNamesInMemory() == {"f"} and entry.GetAllScopeNames() == {"f"}
    TableOps(entry).ClearAllInfo(True)
    TableOps(entry).ClearAllInfo()
    assert entry.clear_db and entry.GetScopeNamesInMemory() == set()
    assert info_cache._fCrossFileData._fAllInfoKeys == set()
    assert entry.db_scope_names_not_loaded is entry.all_db_scope_names
    assert nr._CPerFileEntry(info_cache, locs.c, -1.0).GetScopeNamesNotInMemory() == ()


def test_other_entries_come_from_the_cache(entry, locs, info_cache):
    ops = TableOps(entry)
    assert ops._GetOtherPerFile(locs.a, False) is entry
    assert ops._GetOtherPerFile(locs.c, False) is None
    other = ops._GetOtherPerFile(locs.c, True)
    assert info_cache._fPerFileDict[locs.c] is other and ops._GetOtherPerFile(locs.c, False) is other
