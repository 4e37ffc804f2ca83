"""Writing the record cache's records to the analysis database: what one
file's write sends and what it leaves waiting, the batching by an idle step
and a timeout, writes the database refuses tried again with a growing
interval, rows of removed records leaving, and files without a real disk
time kept out. Real SQLite files in a temporary folder throughout."""
import os
import subprocess
import sys
import textwrap

import pytest

from diskfixtures import CloseCache, Database, NewCache, Rec, Signals, cache, files, secondary  # noqa: F401
from recordfixtures import TableOps
from vornbase import location
from zorezive import nestrecord as nr


def Store(cache, *records):
    for record in records:
        cache.AddNestRecord(record)


def Waiting(cache):
    return cache._fCrossFileData._fAllToWriteInfoKeys


def Failed(cache):
    return cache._fCrossFileData._fAllCouldNotWriteInfoKeys


def MarkPrimaryScanDone(cache, loc):
    cache._GetPerFile(loc, True).SetScansDone(":p")


def Stored(cache, loc, mtime):
    return sorted(Database(cache).ReadScopeNames(loc, ":p", mtime))


class Holder:
    """Another process holding the database's write lock until released."""

    def __init__(self, db_path):
        code = textwrap.dedent("""
            import sqlite3, sys
            conn = sqlite3.connect(sys.argv[1], isolation_level=None)
            conn.execute("BEGIN IMMEDIATE")
            print("locked", flush=True)
            sys.stdin.readline()
            conn.execute("ROLLBACK")
        """)
        self.proc = subprocess.Popen([sys.executable, "-c", code, str(db_path)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "locked"

    def Release(self):
        if self.proc.poll() is None:
            self.proc.communicate("\n", timeout=10)


@pytest.fixture
def holder(tmp_path, cache):
    holders = []
    yield lambda: holders.append(Holder(tmp_path / "analysis.db")) or holders[-1]
    for h in holders:
        h.Release()


# ---- batching ----

@pytest.mark.parametrize("waiting, failed, at_once", [(50, 0, False), (51, 0, True), (70, 30, False)])
def test_the_idle_step_writes_at_once_only_above_50_keys_not_counting_failed_ones(cache, files, loop, waiting,
                                                                                   failed, at_once):
    Store(cache, *[Rec(files.a, "f%d" % i, 1000.0) for i in range(waiting - failed)])
    Store(cache, *[Rec(files.b, "g%d" % i, 2000.0) for i in range(failed)])
    TableOps(cache._fCrossFileData).AddCouldNotWriteInfoKeySet(
        {key for key in Waiting(cache) if key.for_loc is files.b})
    assert loop.pump() == 1 and cache._CInfoCache__fIdleCallbackTag is None    # the idle step ran
    if at_once:
        assert not Waiting(cache) and cache._fTimeoutForWriteToDatabase is None
        assert len(Stored(cache, files.a, 1000.0)) == waiting
        return
    assert len(Waiting(cache)) == waiting and cache._fTimeoutForWriteToDatabase is not None
    loop.clock.advance(0.5)
    loop.pump()
    assert not Waiting(cache) and not Failed(cache)                              # the failed ones too
    assert len(Stored(cache, files.a, 1000.0)) + len(Stored(cache, files.b, 2000.0)) == waiting


def test_two_idle_steps_100_ms_apart_arm_one_timeout(cache, files, loop):
    Store(cache, Rec(files.a, "f", 1000.0))
    cache._DoIdle()
    tag = cache._fTimeoutForWriteToDatabase
    loop.clock.advance(0.1)
    cache._DoIdle()
    assert cache._fTimeoutForWriteToDatabase == tag
    loop.clock.advance(0.39)
    loop.pump()                                   # the store's idle step: the timeout keeps its time
    assert Waiting(cache) and cache._fTimeoutForWriteToDatabase == tag
    loop.clock.advance(0.01)
    loop.pump()
    assert not Waiting(cache) and Stored(cache, files.a, 1000.0) == ["f"]


def test_a_write_of_files_without_entries_only_cancels_the_timeout(cache, files, loop):
    Store(cache, Rec(files.a, "f", 1000.0))
    cache._DoIdle()
    cache.WriteToDatabase([files.c])
    assert cache._fTimeoutForWriteToDatabase is None and Waiting(cache) and files.c not in cache._fPerFileDict
    assert Stored(cache, files.a, 1000.0) == []


def test_destruction_writes_what_waits(tmp_path, files, loop, registry_restored):
    cache = NewCache(tmp_path / "analysis.db")
    Store(cache, Rec(files.a, "f", 1000.0), Rec(files.a, "g", 1000.0))
    db = Database(cache)
    cache.destroy()
    assert sorted(db.ReadScopeNames(files.a, ":p", 1000.0)) == ["f", "g"]
    db.destroy()


# ---- what one file's write sends ----

def test_records_come_back_equal_through_a_fresh_cache(tmp_path, files, loop, registry_restored):
    records = [Rec(files.a, "", 1000.0, equivs={"C": b":cC(object)", "os": b":pos"}),
               Rec(files.a, "C", 1000.0, equivs={"f": b":mf(self)"}),
               Rec(files.a, "C.f", 1000.0, equivs={"x": b":n3;:n4", "'%_\"": b":n5"})]
    records[1]._domains = {"f": b"append;pop"}
    records[1].inst_type_equivs = {"y": b":n9"}
    first = NewCache(tmp_path / "analysis.db")
    Store(first, *records)
    first.WriteToDatabase()
    CloseCache(first)
    fresh = NewCache(tmp_path / "analysis.db")
    try:
        for record in records:
            back = fresh.GetNestRecord(files.a, record.for_scope, False)
            assert back is not None and back is not record
            assert (back.type_equivs, back._domains, back.inst_type_equivs, back.scope_ibytes, back.disk_mtime) == (
                record.type_equivs, record._domains, record.inst_type_equivs, record.scope_ibytes, 1000.0)
    finally:
        CloseCache(fresh)


def test_incomplete_records_are_not_written_and_arm_no_retry(cache, files):
    Store(cache, Rec(files.a, "f", 1000.0, incomplete=True))
    cache.WriteToDatabase()
    assert Stored(cache, files.a, 1000.0) == []
    assert Failed(cache) == Waiting(cache) and len(Waiting(cache)) == 1
    assert cache._fTimeoutForWriteToDatabase is None and cache._fWriteTimeoutMs == 500


def test_a_primary_record_that_cannot_be_written_empties_the_scans_done(cache, files, capsys, caplog):
    MarkPrimaryScanDone(cache, files.a)
    incomplete = Rec(files.a, "g", 1000.0, incomplete=True)
    Store(cache, Rec(files.a, "", 1000.0), Rec(files.a, "f", 1000.0, scan=":d"), incomplete)
    cache.WriteToDatabase()
    entry = cache._fPerFileDict[files.a]
    assert entry.fScansDone == "" and not entry.fScansDoneNeedsToBeWritten
    assert Database(cache).GetScansDone({files.a: 1000.0}) == {files.a: ""}
    # Said in the log, not on standard output.
    assert capsys.readouterr().out == ""
    assert [r.getMessage() for r in caplog.records if "left out of its write" in r.getMessage()] == [
        "record cache: some records of %s were left out of its write (incomplete, or of no form the database "
        "stores)" % files.a.fUrl]
    # The key that had no row counts as held by the database all the same.
    assert not Waiting(cache) and incomplete.key in cache._fCrossFileData._fAllInDatabaseInfoKeys
    assert entry.all_db_scope_names == {"", "f", "g"}


def test_a_cleared_file_writes_its_scans_done_at_the_next_pass(cache, files):
    MarkPrimaryScanDone(cache, files.a)
    Store(cache, Rec(files.a, "", 1000.0))
    cache.WriteToDatabase()
    entry = cache._fPerFileDict[files.a]
    TableOps(entry).ClearAllInfo(True)
    cache.WriteToDatabase()
    db = Database(cache)
    assert Stored(cache, files.a, 1000.0) == [] and db.GetScansDone({files.a: 1000.0}) == {}
    assert not entry.clear_db and entry.fScansDoneNeedsToBeWritten
    cache.WriteToDatabase()
    assert db.GetScansDone({files.a: 1000.0}) == {files.a: ":p"} and not entry.fScansDoneNeedsToBeWritten


def test_rows_of_removed_records_leave_at_the_next_write(tmp_path, cache, files, loop):
    Store(cache, Rec(files.a, "f", 1000.0), Rec(files.a, "g", 1000.0, scanned_scope="f"))
    cache.WriteToDatabase()
    assert Stored(cache, files.a, 1000.0) == ["f", "g"]
    cache.AddNestRecordListForSingleScan(files.a, "f", ":p", [])   # the scan of f produces nothing now
    assert not Waiting(cache)
    loop.pump()                                                    # nothing else waits: the timeout is armed
    loop.clock.advance(0.5)
    loop.pump()
    assert Stored(cache, files.a, 1000.0) == []
    CloseCache(cache)
    fresh = NewCache(tmp_path / "analysis.db")
    try:
        assert fresh.GetNestRecord(files.a, "f") is None
    finally:
        CloseCache(fresh)


def test_removed_rows_of_several_files_leave_and_arm_nothing_more(cache, files, loop):
    """Only the files that removed records are looked at for waiting
    removals: each one's rows leave, and once they have, no write is armed."""
    for loc in (files.a, files.b):
        Store(cache, Rec(loc, "f", 1000.0), Rec(loc, "g", 1000.0, scanned_scope="f"))
    cache.WriteToDatabase()
    loop.pump()
    assert cache._fTimeoutForWriteToDatabase is None
    for loc in (files.a, files.b):
        cache.AddNestRecordListForSingleScan(loc, "f", ":p", [])
    assert not Waiting(cache)
    loop.pump()
    assert cache._fTimeoutForWriteToDatabase is not None
    loop.clock.advance(0.5)
    loop.pump()
    assert Stored(cache, files.a, 1000.0) == Stored(cache, files.b, 1000.0) == []
    assert not any(cache._fPerFileDict[loc].fRemovedKeys for loc in (files.a, files.b))
    loop.pump()
    assert cache._fTimeoutForWriteToDatabase is None


# ---- files without a real disk time, and refused writes ----

def test_a_file_that_does_not_exist_is_not_written(cache, files):
    files.Remove(files.c)
    Store(cache, Rec(files.c, "f", 0.0))
    cache.WriteToDatabase()
    assert cache._fPerFileDict[files.c].disk_mtime == 0.0
    assert Waiting(cache) and not Failed(cache) and Stored(cache, files.c, 0.0) == []


def test_a_file_waiting_for_its_inspection_keeps_its_stored_data(tmp_path, files, loop, registry_restored,
                                                                  monkeypatch):
    first = NewCache(tmp_path / "analysis.db")
    MarkPrimaryScanDone(first, files.a)
    Store(first, Rec(files.a, "", 1000.0), Rec(files.a, "f", 1000.0))
    first.WriteToDatabase()
    CloseCache(first)
    monkeypatch.setattr(location, "IsAsyncInspectLocation", lambda loc: loc is files.a)
    cache = NewCache(tmp_path / "analysis.db")
    try:
        Store(cache, Rec(files.a, "f", 1.0))
        Store(cache, Rec(files.a, "f", 1.0, equivs={"y": b":n2"}))    # changed: it waits to be written
        entry = cache._fPerFileDict[files.a]
        assert entry.disk_mtime == 1.0 and Waiting(cache) and entry.fScansDoneNeedsToBeWritten
        cache.WriteToDatabase()
        cache._CInfoCache__WriteOneFileToDatabase(entry)
        cache._CInfoCache__WriteScansDoneToDatabase(entry)
        assert Waiting(cache) and not Failed(cache) and entry.fScansDoneNeedsToBeWritten
        db = Database(cache)
        assert Stored(cache, files.a, 1000.0) == ["", "f"] and db.GetScansDone({files.a: 1000.0}) == {files.a: ":p"}
    finally:
        CloseCache(cache)


def test_a_refused_write_is_tried_again_with_a_growing_interval(cache, files, loop, holder):
    lock = holder()
    Store(cache, Rec(files.a, "f", 1000.0))
    cache.WriteToDatabase()
    intervals = [cache._fWriteTimeoutMs]
    for _ in range(6):
        assert Failed(cache) == Waiting(cache) and cache._fTimeoutForWriteToDatabase is not None
        loop.clock.advance(cache._fWriteTimeoutMs / 1000.0)
        loop.pump()
        intervals.append(cache._fWriteTimeoutMs)
    assert intervals == [1000, 2000, 4000, 8000, 16000, 30000, 30000]
    lock.Release()
    loop.clock.advance(30.0)
    loop.pump()
    assert not Waiting(cache) and not Failed(cache) and Stored(cache, files.a, 1000.0) == ["f"]
    assert cache._fWriteTimeoutMs == 500 and cache._fTimeoutForWriteToDatabase is None


def test_writes_between_two_retries_keep_the_retry_s_interval(cache, files, loop, holder):
    # The scan loop writes a file after each scan: the interval doubled at
    # each of those refused passes, and a database held for a few seconds
    # reached the bound, busy for good, long before any retry was made.
    lock = holder()
    Store(cache, Rec(files.a, "f", 1000.0))
    Store(cache, Rec(files.b, "g", 2000.0))
    cache.WriteToDatabase()
    for locs in ([files.a], [files.b], None, [files.a]):
        cache.WriteToDatabase(locs)
        assert cache._fWriteTimeoutMs == 1000 and cache._fTimeoutForWriteToDatabase is not None
    loop.clock.advance(1.0)
    loop.pump()                                                       # the retry, refused
    assert cache._fWriteTimeoutMs == 2000 and Failed(cache) == Waiting(cache)
    lock.Release()
    cache.WriteToDatabase([files.a])
    assert Stored(cache, files.a, 1000.0) == ["f"] and Failed(cache) and cache._fWriteTimeoutMs == 2000
    loop.clock.advance(2.0)
    loop.pump()
    assert not Waiting(cache) and cache._fWriteTimeoutMs == 500 and cache._fTimeoutForWriteToDatabase is None


def test_a_write_of_one_file_keeps_the_retry_of_the_others(cache, files, loop, holder):
    lock = holder()
    Store(cache, Rec(files.a, "f", 1000.0))
    cache.WriteToDatabase()
    lock.Release()
    Store(cache, Rec(files.b, "g", 2000.0))
    cache.WriteToDatabase([files.b])
    assert Stored(cache, files.b, 2000.0) == ["g"] and Failed(cache)
    assert cache._fTimeoutForWriteToDatabase is not None                 # a's retry is still armed
    loop.clock.advance(1.0)
    loop.pump()
    assert Stored(cache, files.a, 1000.0) == ["f"] and cache._fWriteTimeoutMs == 500


def test_a_refused_clear_writes_nothing_of_the_file(cache, files, holder):
    Store(cache, Rec(files.a, "f", 1000.0))
    cache.WriteToDatabase()
    entry = cache._fPerFileDict[files.a]
    TableOps(entry).ClearAllInfo(True)
    Store(cache, Rec(files.a, "g", 1000.0))
    lock = holder()
    cache.WriteToDatabase()
    lock.Release()
    assert entry.clear_db and Waiting(cache) and Stored(cache, files.a, 1000.0) == ["f"]
    cache.WriteToDatabase()
    assert not entry.clear_db and Stored(cache, files.a, 1000.0) == ["g"]


# ---- with assertions off ----

kMissingModuleScope = textwrap.dedent("""
    import pathlib, tempfile
    from diskfixtures import Database, Files, NewCache, Rec
    from guiutils import vgtk
    vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
    folder = pathlib.Path(tempfile.mkdtemp())
    files = Files(folder)
    cache = NewCache(folder / "analysis.db")
    cache._GetPerFile(files.a, True).SetScansDone(":p")
    cache.AddNestRecord(Rec(files.a, "f", 1000.0))
    try:
        cache.WriteToDatabase()
        print("written")
    except AssertionError:
        print("AssertionError")
    print(Database(cache).ReadScopeNames(files.a, ":p", 1000.0))
    print(cache._fPerFileDict[files.a].serialized_data_dict["f"][0][3][-1:])
""")


@pytest.mark.parametrize("flags, outcome, flag", [(["-O"], "written", b"0"), ([], "AssertionError", b"1")])
def test_a_done_primary_scan_without_a_module_scope_is_reported(flags, outcome, flag):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable] + flags + ["-c", kMissingModuleScope], env=env, capture_output=True,
                         text=True, check=True).stdout.splitlines()
    assert "__WriteOneFileToDatabase error: global scope not in db when scans_done != ''" in out
    assert any(line.endswith("top level module scope is missing") for line in out)
    assert "  all_db_scope_names = {'f'}" in out
    # The rows are in the database either way; with assertions off the write is completed.
    assert out[-3:] == [outcome, "['f']", repr(flag)]


def _WaitingRecords(cache, files):
    Store(cache, Rec(files.a, "f", 1000.0))
    return lambda: Stored(cache, files.a, 1000.0) == ["f"]


def _WaitingScansDone(cache, files):
    cache._GetPerFile(files.a, True).SetScansDone(":p")
    return lambda: Database(cache).GetScansDone({files.a: 1000.0}) == {files.a: ":p"}


def _WaitingRemoval(cache, files):
    Store(cache, Rec(files.a, "f", 1000.0), Rec(files.a, "g", 1000.0))
    cache.WriteToDatabase()
    cache.AddNestRecordListForSingleScan(files.a, "f", ":p", [])
    return lambda: Stored(cache, files.a, 1000.0) == ["g"]


def _WaitingClear(cache, files):
    Store(cache, Rec(files.a, "f", 1000.0))
    cache.WriteToDatabase()
    TableOps(cache._fPerFileDict[files.a]).ClearAllInfo(True)
    return lambda: Stored(cache, files.a, 1000.0) == []


@pytest.mark.parametrize("waiting", [_WaitingRecords, _WaitingScansDone, _WaitingRemoval, _WaitingClear],
                         ids=["records", "scans done", "removed rows", "clear"])
def test_every_refused_write_is_tried_again(cache, files, loop, holder, waiting):
    done = waiting(cache, files)
    lock = holder()
    cache.WriteToDatabase()
    assert not done() and cache._fWriteTimeoutMs == 1000 and cache._fTimeoutForWriteToDatabase is not None
    lock.Release()
    loop.clock.advance(1.0)
    loop.pump()
    assert done() and cache._fWriteTimeoutMs == 500 and cache._fTimeoutForWriteToDatabase is None


def test_a_destroyed_cache_arms_no_retry(cache, files, holder):
    Store(cache, Rec(files.a, "f", 1000.0))
    lock = holder()
    cache.destroy()                           # its last write is refused
    cache.WriteToDatabase()                   # and so is a late one
    assert Failed(cache) and cache._fTimeoutForWriteToDatabase is None
    lock.Release()


# ---- a scan's mark and the records it stands for ----

def DerivedInto(cache, files):
    """a.py's derived scan done, with a record of its own and one in b.py's
    scope f (a call's argument there)."""
    cache._GetPerFile(files.a, True).SetScansDone(":d,:p")
    Store(cache, Rec(files.a, "", 1000.0), Rec(files.b, "f", 2000.0, scan=":d", scanned_loc=files.a, scanned_scope=""))


@pytest.mark.parametrize("order", [["a", "b"], ["b", "a"]])
def test_a_scan_s_mark_is_stored_only_with_its_records_in_other_files(cache, files, monkeypatch, order):
    DerivedInto(cache, files)
    db = Database(cache)
    save = type(db).SaveDataForFile
    refuse = {files.b}
    monkeypatch.setattr(db, "SaveDataForFile",
                        lambda loc, *rest: False if loc in refuse else save(db, loc, *rest))
    cache.WriteToDatabase([getattr(files, name) for name in order])
    # a's rows go; its derived scan is not done as far as the database
    # knows while b refuses the record the scan made there.
    assert Stored(cache, files.a, 1000.0) == [""] and db.GetScansDone({files.a: 1000.0}) == {files.a: ":p"}
    assert cache._fPerFileDict[files.a].fScansDone == ":d,:p"
    refuse.clear()
    # Once the record is stored, the mark follows in the same pass, whichever
    # file the pass reaches first.
    cache.WriteToDatabase([getattr(files, name) for name in order])
    assert Stored(cache, files.b, 2000.0) == ["f"] and db.GetScansDone({files.a: 1000.0}) == {files.a: ":d,:p"}
    assert not cache._fPerFileDict[files.a].fScansDoneNeedsToBeWritten


def test_records_into_a_file_that_is_gone_hold_no_mark_back(cache, files):
    files.Remove(files.b)
    cache._GetPerFile(files.a, True).SetScansDone(":d,:p")
    Store(cache, Rec(files.a, "", 1000.0), Rec(files.b, "f", 0.0, scan=":d", scanned_loc=files.a, scanned_scope=""))
    cache.WriteToDatabase()
    assert Database(cache).GetScansDone({files.a: 1000.0}) == {files.a: ":d,:p"}


# Records no write stores (incomplete for a line under edit, a derived
# scan's made from such a scope or a primary scan's) wait for ever. (Those a
# walk cut short are written, named partial: test_perfile.py.) The
# marks waited with them, whether they were the file's only waiting records
# or another file's scan made them: every run made that scan again.
@pytest.mark.parametrize("made, done", [
    ("into its own file", ":d,:p"),
    ("into another file", ":d,:p"),
    ("by its primary scan", ""),      # the primary scan is not done as far as the database knows
])
def test_records_no_write_stores_hold_no_mark_back(cache, files, made, done):
    cache._GetPerFile(files.a, True).SetScansDone(":d,:p")
    if made == "into its own file":
        Store(cache, Rec(files.a, "f", 1000.0, scan=":d", scanned_scope="", incomplete=True))
    elif made == "into another file":
        Store(cache, Rec(files.a, "", 1000.0),
              Rec(files.b, "f", 2000.0, scan=":d", scanned_loc=files.a, scanned_scope="", incomplete=True))
    else:
        Store(cache, Rec(files.a, "", 1000.0, incomplete=True))
    cache.WriteToDatabase()
    assert Database(cache).GetScansDone({files.a: 1000.0}) == {files.a: done}
    assert not cache._fPerFileDict[files.a].fScansDoneNeedsToBeWritten
    assert Waiting(cache) and Failed(cache) == Waiting(cache)       # they still wait, as refused ones


def test_no_file_is_written_while_the_database_takes_no_writes(cache, files, monkeypatch):
    db = Database(cache)
    saves = []
    monkeypatch.setattr(db, "SaveDataForFile", lambda *args: saves.append(args) or False)
    monkeypatch.setattr(db, "TakesWrites", lambda: False)
    Store(cache, Rec(files.a, "f", 1000.0))
    cache.WriteToDatabase()
    # Nothing asked of the database; everything waits for the retry.
    assert saves == [] and Waiting(cache) and cache._fTimeoutForWriteToDatabase is not None
    monkeypatch.undo()
    cache.WriteToDatabase()
    assert Stored(cache, files.a, 1000.0) == ["f"] and not Waiting(cache)


def test_a_database_that_takes_no_writes_is_asked_once_a_store_and_the_cache_not_walked(cache, files, monkeypatch):
    # Over its count a cache trims at every store, writing each file it
    # would trim first: with the disk full nothing can be written nor
    # dropped, and walking the cache at every store made a run's pace fall
    # as the cache grew.
    trims = []

    class Small(nr.CInfoCache):
        kMaxInfoCount = 4

        def _CInfoCache__TrimTotalInfoCount(self, count):
            trims.append(count)
            return nr.CInfoCache._CInfoCache__TrimTotalInfoCount(self, count)

    small = Small(cache._CInfoCache__fAnaMgr, None)
    small.SetScanNames([":p", ":d"])
    db = Database(cache)
    asked, saves = [], []
    monkeypatch.setattr(db, "TakesWrites", lambda: asked.append(1) and False)
    monkeypatch.setattr(db, "SaveDataForFile", lambda *args: saves.append(args) or False)
    stores = 0
    for i in range(10):
        for loc, mtime in ((files.a, 1000.0), (files.b, 2000.0), (files.c, 3000.0)):
            small.AddNestRecord(Rec(loc, "f%d" % i, mtime), True)
            stores += 1
    # One question a store, no trim and no file tried: every record waits.
    assert len(asked) == stores and trims == [] and saves == []
    assert len(small._fCrossFileData._fAllToWriteInfoKeys) == stores
    monkeypatch.undo()
    # Once it takes writes, a store over the count trims: it writes the
    # files it trims first, so nothing waiting is lost.
    small.AddNestRecord(Rec(files.a, "f10", 1000.0), True)
    assert trims == [Small.kMaxInfoCount]
    small.WriteToDatabase()
    assert Stored(small, files.a, 1000.0) == sorted("f%d" % i for i in range(11))
    small.destroy()
