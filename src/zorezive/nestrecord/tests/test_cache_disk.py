"""The record cache's disk times: how a file's time is found, and how the
cache follows buffers that are modified and saved, files changed on disk
and other processes' writes to the analysis database."""
import os
import subprocess
import sys
import textwrap

import pytest

from diskfixtures import CloseCache, Database, NewCache, Rec, Signals, cache, files, secondary, signals  # noqa: F401
from vornbase import location
from vornutils.savable import CSavable


def Store(cache, *records):
    for record in records:
        cache.AddNestRecord(record)


def Marked(cache):
    return cache._fCrossFileData._fAllNeedsScanInfoKeys


def WholeFileScans(*locs):
    return {(loc, "*", scan) for loc in locs for scan in (":p", ":d")}


class Spy:
    """Counts the database's record reads and the times they were asked at."""

    def __init__(self, db, monkeypatch):
        self.reads = []
        read = db.ReadScopeDataRecords

        def spied(loc, scans, names, mtime):
            self.reads.append((loc, sorted(names), mtime))
            return read(loc, scans, names, mtime)

        monkeypatch.setattr(db, "ReadScopeDataRecords", spied)


# ---- a file's time ----

def test_disk_times(cache, files, registry_restored, monkeypatch):
    files.Remove(files.c)
    registry_restored.fCacheMgr.OpenBuffer(files.c, modified=True)
    monkeypatch.setattr(location, "IsAsyncInspectLocation", lambda loc: loc is files.a)
    get = cache._CInfoCache__GetDiskMTime
    assert get(files.c) == -1.0               # a modified buffer, whether the file exists or not
    assert get(files.a) == 1.0                # not inspected yet
    files.a.fInspectTime = 5.0
    assert get(files.a) == 1000.0
    files.Remove(files.b)
    assert get(files.b) == 0.0 and type(get(files.b)) is float
    assert cache._fPerFileDict == {}


def test_the_time_used_is_the_entry_s(cache, files):
    assert cache.GetDiskModTimeUsed(files.a, False) is None
    assert cache.GetDiskModTimeUsed(files.a) == 1000.0 and files.a not in cache._fPerFileDict
    cache._GetPerFile(files.a, True)
    files.Touch(files.a, 1500.0)
    assert cache.GetDiskModTimeUsed(files.a) == cache.GetDiskModTimeUsed(files.a, False) == 1000.0


# ---- save points ----

@pytest.fixture
def larger_file(tmp_path, files, loop, registry_restored):
    """a's scopes "", f and g in the database at 1000.0, and a cache that has
    read only some of them (it reads at most two names at once)."""
    first = NewCache(tmp_path / "analysis.db")
    first._GetPerFile(files.a, True).SetScansDone(":p")
    Store(first, Rec(files.a, "", 1000.0), Rec(files.a, "f", 1000.0), Rec(files.a, "g", 1000.0))
    first.WriteToDatabase()
    CloseCache(first)
    cache = NewCache(tmp_path / "analysis.db")
    cache._fMaxForAllScopeRead = 2
    assert cache.GetNestRecord(files.a, "f") is not None
    assert cache._fPerFileDict[files.a].db_scope_names_not_loaded == {"g"}
    yield cache
    CloseCache(cache)


def test_save_points_that_change_nothing(larger_file, files, monkeypatch):
    cache = larger_file
    spy = Spy(Database(cache), monkeypatch)
    unknown = CSavable(files.b)
    unknown.ReadFromDisk()
    unknown.Modify()                          # the cache holds nothing of b
    unread = CSavable(files.a)
    unread.Modify()                           # its first read is not done
    same = CSavable(files.a)
    same.ReadFromDisk()
    same.emit("save-point", same, True)       # the time the entry has
    entry = cache._fPerFileDict[files.a]
    assert files.b not in cache._fPerFileDict and entry.disk_mtime == 1000.0 and spy.reads == []


def test_a_modified_buffer_keeps_its_records_and_saving_it_writes_them(larger_file, files, monkeypatch):
    cache = larger_file
    signals = Signals(cache)
    spy = Spy(Database(cache), monkeypatch)
    buffer = CSavable(files.a)
    buffer.ReadFromDisk()
    buffer.Modify()
    entry = cache._fPerFileDict[files.a]
    # The scopes not read yet were read under the old time, before it changed.
    assert spy.reads == [(files.a, ["g"], 1000.0)]
    assert entry.disk_mtime == -1.0 and set(entry.serialized_data_dict) == {"", "f", "g"}
    buffer.Save()
    saved = os.stat(files.Path(files.a)).st_mtime
    assert entry.disk_mtime == saved and signals.needs_scan == [] and Marked(cache) == set()
    cache.WriteToDatabase()
    assert sorted(Database(cache).ReadScopeNames(files.a, ":p", saved)) == ["", "f", "g"]
    assert not cache._fCrossFileData._fAllToWriteInfoKeys


def test_a_save_point_between_disk_times_asks_for_the_rescans(cache, files, signals):
    record = Rec(files.a, "f", 1000.0)
    Store(cache, record)
    signals.Reset()
    buffer = CSavable(files.a)
    buffer.ReadFromDisk()
    files.Touch(files.a, 1500.0)
    buffer.ReadFromDisk()                     # reloaded from disk: not modified, another time
    cache._CInfoCache__CB_SavableSavePoint(buffer, True)
    assert cache._fPerFileDict[files.a].disk_mtime == 1500.0
    assert Marked(cache) == {record.key} and signals.needs_scan == [(WholeFileScans(files.a), 2)]


# ---- files changed on disk ----

def test_files_changed_on_disk_ask_for_their_scans_in_the_background(cache, files, signals, registry_restored):
    records = [Rec(files.a, "f", 1000.0), Rec(files.b, "g", 2000.0)]
    Store(cache, *records)
    signals.Reset()
    registry_restored.fCacheMgr.OpenBuffer(files.c, modified=True)
    cache._GetPerFile(files.c, True)
    files.Touch(files.a, 1500.0)
    files.Remove(files.b)
    files.Touch(files.c, 3500.0)
    other = location.CreateFromUrl("file:///elsewhere/d.py")
    changed = registry_restored.fSavableMgr.CheckForExternalChanges()
    assert set(changed) == {files.a, files.b, files.c}
    cache._CInfoCache__CB_ExternalChanges(registry_restored.fSavableMgr, {other: (0, 5.0)})   # not held
    times = {loc: cache._fPerFileDict[loc].disk_mtime for loc in (files.a, files.b, files.c)}
    assert times == {files.a: 1500.0, files.b: 0.0, files.c: -1.0}
    assert Marked(cache) == {r.key for r in records}
    assert signals.needs_scan == [(WholeFileScans(files.a, files.b), 2)]


def test_a_file_that_still_does_not_exist_changes_nothing(cache, files, signals, registry_restored):
    files.Remove(files.a)
    Store(cache, Rec(files.a, "f", 0.0))
    handler = cache._CInfoCache__CB_ExternalChanges
    handler(registry_restored.fSavableMgr, {files.a: [0, -3.0]})
    assert signals.needs_scan == [] and Marked(cache) == set()
    with pytest.raises(TypeError, match="'NoneType' object is not subscriptable"):
        handler(registry_restored.fSavableMgr, {files.a: None})


# ---- other processes' database writes ----

kOtherProcess = textwrap.dedent("""
    import sys
    from analysisdb import CAnalysisDb
    from vornbase import location
    from zorezive import nestrecord as nr
    db_path, url = sys.argv[1:]
    loc = location.CreateFromUrl(url)
    record = nr.CNestRecord(nr.CNestRecordKey(loc, "f", ":p", loc, "f"), b"", 1000.0, False)
    record.type_equivs = {"x": b":n2"}
    blob = nr.CNestRecordSerializer().WriteNestRecord(record)
    db = CAnalysisDb(db_path)
    assert db.SaveDataForFile(loc, [(loc, "f", ":p", loc, "f", None, b"", b"", blob, -1)], "", 1000.0)
    db.destroy()
""")


def test_another_process_s_write_drops_the_file_s_records(tmp_path, cache, files, signals, secondary):
    secondary[files.c] = (files.a,)
    cache._GetSecondaryFiles(files.c)
    Store(cache, Rec(files.a, "f", 1000.0))
    cache.WriteToDatabase()
    signals.Reset()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    subprocess.run([sys.executable, "-c", kOtherProcess, str(tmp_path / "analysis.db"), files.a.fUrl], env=env,
                   check=True)
    db = Database(cache)
    db.emit("external-db-contents-changed", db, {files.a})
    entry = cache._fPerFileDict[files.a]
    assert entry.serialized_data_dict == {} and entry.fDatabaseChanged
    assert signals.modified == [{files.a: {"*"}, files.c: {"*"}}]
    assert cache.GetNestRecord(files.a, "f").type_equivs == {"x": b":n2"}


def test_database_changes_leave_buffers_and_uninspected_files_alone(cache, files, signals, registry_restored,
                                                                   monkeypatch):
    registry_restored.fCacheMgr.OpenBuffer(files.a, modified=True)
    monkeypatch.setattr(location, "IsAsyncInspectLocation", lambda loc: loc is files.b)
    Store(cache, Rec(files.a, "f", -1.0), Rec(files.b, "g", 1.0))
    signals.Reset()
    cache._CB_ExternalDatabaseChanged(Database(cache), [files.a, files.b, files.c])
    assert all(cache._fPerFileDict[loc].serialized_data_dict for loc in (files.a, files.b))
    assert signals.modified == []


def test_checking_for_database_changes_prints_the_answer(cache, monkeypatch, capsys):
    monkeypatch.setattr(Database(cache), "CheckForExternalChanges", lambda: {"a.py"}, raising=False)
    cache._CheckForDatabaseChanges()
    assert capsys.readouterr().out == "{'a.py'}\n"
