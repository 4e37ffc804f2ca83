"""The record cache under faults of its files and its database: a file whose
name is not UTF-8 next to a plain one, a write that fails for one file, a
disk with no room, a stored row without data. Nothing of the other files is
lost, and whatever waits is tried again by the write timeout."""
import json
import logging
import os
import sqlite3
import subprocess
import sys
import textwrap
import types

import pytest

from analysisdb import CAnalysisDb
from diskfixtures import CloseCache, Database, NewCache, Rec, kBusyTimeout
from vornbase import location
from vorntest import nestrecordprobe as probe


def Store(cache, *records):
    for record in records:
        cache.AddNestRecord(record)


def Waiting(cache):
    return cache._fCrossFileData._fAllToWriteInfoKeys


@pytest.fixture
def two_files(tmp_path):
    """bad\\xff.py (a name that is not UTF-8) at 1000.0, made and stored
    first, and good.py at 2000.0: real files, their records seeing each
    other."""
    made = {}
    for name, mtime in ((b"bad\xff.py", 1000.0), (b"good.py", 2000.0)):
        path = os.path.join(os.fsencode(str(tmp_path)), name)
        with open(path, "wb") as f:
            f.write(b"x = 1\n")
        os.utime(path, (mtime, mtime))
        made[name] = location.CreateFromUrl("file:" + os.fsdecode(path))
    bad, good = made[b"bad\xff.py"], made[b"good.py"]
    records = [Rec(bad, "", 1000.0, seen={(good, ""): 2000.0}, equivs={"x": b":n1"}),
               Rec(bad, "f", 1000.0, equivs={"y": b":n2"}),
               Rec(good, "", 2000.0, scanned_loc=bad, scanned_scope="", equivs={"z": b":n3"})]
    return types.SimpleNamespace(bad=bad, good=good, records=records, db_path=tmp_path / "analysis.db")


def test_a_name_that_is_not_utf8_goes_through_the_cache_and_the_database(two_files, loop, registry_restored):
    bad, good = two_files.bad, two_files.good
    first = NewCache(two_files.db_path)
    Store(first, *two_files.records)
    assert list(first._fPerFileDict)[0] is bad
    first.WriteToDatabase()
    assert not Waiting(first) and first._fTimeoutForWriteToDatabase is None
    db = Database(first)
    assert db.GetScansDone({bad: 1000.0, good: 2000.0}) == {bad: "", good: ""}  # no scan was marked done
    assert db.ReadScopeNames(bad, ":p", 1000.0) == ["", "f"]
    assert [row[3] for row in db.ReadScopeDataRecords(good, [":p"], ["*"], 2000.0)] == [bad]
    assert [list(row[5]) for row in db.ReadScopeDataRecords(bad, [":p"], [""], 1000.0)] == [[(good, "*")]]
    CloseCache(first)
    fresh = NewCache(two_files.db_path)
    try:
        for record in two_files.records:
            back = fresh.GetNestRecord(record.key.for_loc, record.key.for_scope, False)
            assert back is not None and back is not record
            assert back.type_equivs == record.type_equivs
    finally:
        CloseCache(fresh)


class FailingDb(CAnalysisDb):
    """A database whose saves of one file raise, until told otherwise."""

    fFailing = None

    def SaveDataForFile(self, loc, records, scans_done, mtime):
        if loc is self.fFailing:
            raise RuntimeError("no write of %r today" % loc)
        return CAnalysisDb.SaveDataForFile(self, loc, records, scans_done, mtime)


def FailingCache(two_files):
    cache = NewCache(two_files.db_path)
    db = FailingDb(str(two_files.db_path), busy_timeout=kBusyTimeout)
    Database(cache).destroy()
    cache._CInfoCache__fAnaMgr.fAnalysisDb = db
    db.fFailing = two_files.bad
    return cache, db


def test_one_file_s_failed_write_leaves_the_others_written_and_is_tried_again(two_files, loop, registry_restored,
                                                                              caplog):
    bad, good = two_files.bad, two_files.good
    cache, db = FailingCache(two_files)
    try:
        Store(cache, *two_files.records)
        with caplog.at_level(logging.WARNING, logger="vorn.nestrecord"):
            loop.pump()                                   # the idle step arms the timeout
            loop.clock.advance(0.5)
            loop.pump()                                   # the timeout writes: bad fails, good is stored
        assert db.ReadScopeNames(good, ":p", 2000.0) == [""]
        assert db.ReadScopeNames(bad, ":p", 1000.0) == []
        failed = [r for r in caplog.records if "failed" in r.getMessage()]
        assert len(failed) == 1 and "bad" in failed[0].getMessage() and failed[0].exc_info, caplog.text
        assert cache._fTimeoutForWriteToDatabase is not None  # armed again
        db.fFailing = None
        loop.clock.advance(1.0)                           # the doubled interval
        loop.pump()
        assert db.ReadScopeNames(bad, ":p", 1000.0) == ["", "f"] and not Waiting(cache)
    finally:
        CloseCache(cache)


def test_destruction_writes_the_other_files_when_one_fails(two_files, loop, registry_restored, caplog):
    good = two_files.good
    cache, db = FailingCache(two_files)
    Store(cache, *two_files.records)
    with caplog.at_level(logging.WARNING, logger="vorn.nestrecord"):
        cache.destroy()
    try:
        assert cache.destroyed()
        assert db.ReadScopeNames(good, ":p", 2000.0) == [""]
        assert any("failed" in r.getMessage() for r in caplog.records), caplog.text
    finally:
        db.destroy()


# Each spoils the stored row of bad's scope "f": (statement, logger, what the log says).
BAD_ROWS = {
    "no data": ("UPDATE records SET record_blob = NULL WHERE for_scope = 'f'", "vorn.nestrecord", "without data"),
    "scope name not UTF-8": ("UPDATE records SET for_scope = CAST(X'66FF' AS TEXT) WHERE for_scope = 'f'",
                             "vorn.analysisdb", "skipped"),
}


@pytest.mark.parametrize("spoil, logger, said", BAD_ROWS.values(), ids=BAD_ROWS.keys())
def test_a_stored_row_that_cannot_be_read_is_left_out_alone(two_files, loop, registry_restored, caplog, spoil,
                                                            logger, said):
    bad, good = two_files.bad, two_files.good
    first = NewCache(two_files.db_path)
    Store(first, *two_files.records)
    first.WriteToDatabase()
    CloseCache(first)
    raw = sqlite3.connect(str(two_files.db_path))
    with raw:
        raw.execute(spoil)
    raw.close()
    fresh = NewCache(two_files.db_path)
    try:
        with caplog.at_level(logging.WARNING, logger=logger):
            for _ in range(2):  # and again: the file's healthy rows stay readable
                assert fresh.GetNestRecord(bad, "f", False) is None
                assert fresh.GetNestRecord(bad, "", False).type_equivs == {"x": b":n1"}
                assert fresh.GetNestRecord(good, "", False).type_equivs == {"z": b":n3"}
        assert any(said in r.getMessage() for r in caplog.records), caplog.text
    finally:
        CloseCache(fresh)


# In a child process: the file-size limit must not reach the test runner's
# own files, and a write past it must not kill the process (SIGXFSZ).
DISK_FULL = textwrap.dedent("""
    import json, os, resource, signal, sys
    sys.path[:0] = sys.argv[2].split(os.pathsep)
    from guiutils import vgtk
    from vornbase import location
    from diskfixtures import Database, NewCache, Rec
    loop = vgtk.MainLoop(clock=vgtk.ManualClock())
    vgtk.set_loop(loop)
    folder = sys.argv[1]
    locs = []
    for i, mtime in enumerate((1000.0, 2000.0)):
        path = os.path.join(folder, "m%d.py" % i)
        open(path, "w").close()
        os.utime(path, (mtime, mtime))
        locs.append(location.CreateFromUrl("file:" + path))
    cache = NewCache(os.path.join(folder, "analysis.db"))
    db = Database(cache)
    cache.AddNestRecord(Rec(locs[0], "", 1000.0))
    cache.WriteToDatabase()
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    _soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    path = os.path.join(folder, "analysis.db")
    biggest = max(os.path.getsize(path + s) for s in ("", "-wal") if os.path.exists(path + s))
    resource.setrlimit(resource.RLIMIT_FSIZE, (biggest + 4096, hard))
    big = {"v%d" % i: b":n" + b"9" * 2000 for i in range(200)}
    cache.AddNestRecord(Rec(locs[1], "", 2000.0, equivs=big))
    out = {}
    loop.pump()
    loop.clock.advance(0.5)
    loop.pump()                                   # the timeout's write finds no room
    out["stored while full"] = db.ReadScopeNames(locs[1], ":p", 2000.0)
    out["armed"] = cache._fTimeoutForWriteToDatabase is not None
    resource.setrlimit(resource.RLIMIT_FSIZE, (hard, hard))
    loop.clock.advance(1.0)
    loop.pump()                                   # tried again: room now
    out["stored after"] = db.ReadScopeNames(locs[1], ":p", 2000.0)
    out["waiting"] = len(cache._fCrossFileData._fAllToWriteInfoKeys)
    cache.destroy()
    db.destroy()
    print(json.dumps(out))
""")


def test_a_disk_with_no_room_keeps_the_records_waiting_and_the_timeout_armed(tmp_path):
    here = os.path.dirname(os.path.abspath(__file__))
    paths = os.pathsep.join([here] + sys.path)
    done = subprocess.run([sys.executable, "-c", DISK_FULL, str(tmp_path), paths], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout.strip().splitlines()[-1])
    assert out == {"stored while full": [], "armed": True, "stored after": [""], "waiting": 0}
    assert "Traceback" not in done.stderr, done.stderr


# ---- memory running out while a native form is made plain ----

def ReadWithOneAllocationFailing(make, convert, read, done, count, native=None):
    """For n from 0 to count - 1: a fresh object made, converted (one call
    that makes its native form plain) with the n-th allocation failing, then
    read as it is left. The reads, and how many conversions ran out of
    memory; after each that did, native(made) must say the form is still
    native."""
    nomemory = pytest.importorskip("_testcapi")
    again, failed = [], 0
    for n in range(count):
        made = make()
        ran_out = False
        nomemory.set_nomemory(n, n + 1)
        try:
            convert(made)
        except MemoryError:
            ran_out = True
        finally:
            nomemory.remove_mem_hooks()
        failed += ran_out
        assert not ran_out or native is None or native(made)
        again.append(read(made))
        done(made)
    return again, failed


def DataReadBack(keys):
    """Cross-file data holding the keys as rows read back file them."""
    from recordfixtures import TableOps
    from zorezive import nestrecord as nr
    data = nr._CCrossFileData(None)
    ops = TableOps(data)
    for key in keys:
        ops.AddInDatabaseInfoKey(key)
        ops.AddInfoKey(key, None, True)
    return data


def test_the_key_indexes_made_plain_lose_no_key_when_memory_runs_out(locs):
    from recordfixtures import Key, TableOps
    keys = [Key(loc, "s%d" % i) for loc in (locs.a, locs.b) for i in range(5)]
    keys += [Key(locs.a, "h", scanned_loc=locs.b, scanned_scope="k"), Key(locs.a, "s1", scan=":d")]

    def make():
        data = DataReadBack(keys)
        TableOps(data).RemoveInfoKey(keys[2])   # a scope emptied: its place kept, unfilled
        return data

    def read(data):
        return [[(loc, [(scope, list(held)) for scope, held in scopes.items()]) for loc, scopes in index.items()]
                for index in (data._fInfoKeysByForLoc, data._fInfoKeysByScannedLoc, data._fInDatabaseInfoKeysByForLoc)]

    expected = read(make())
    again, failed = ReadWithOneAllocationFailing(make, lambda data: data._fInfoKeysByForLoc, read,
                                                 lambda data: data.destroy(), 80,
                                                 native=lambda data: probe.native_indexes_by_file(data)[0])
    assert failed >= 5 and all(result == expected for result in again)


@pytest.mark.parametrize("name, which", [("_fAllInfoKeys", 0), ("_fAllInDatabaseInfoKeys", 1)])
def test_the_key_sets_made_plain_lose_no_key_when_memory_runs_out(locs, name, which):
    from recordfixtures import Key
    keys = [Key(loc, "s%d" % i) for loc in (locs.a, locs.b) for i in range(30)]

    def make():
        return DataReadBack(keys)

    def read(data):
        return [[id(key) for key in held] for held in (data._fAllInfoKeys, data._fAllInDatabaseInfoKeys)]

    expected = read(make())
    again, failed = ReadWithOneAllocationFailing(make, lambda data: getattr(data, name), read,
                                                 lambda data: data.destroy(), 20,
                                                 native=lambda data: probe.native_key_sets(data)[which])
    assert failed >= 2 and all(result == expected for result in again)


def test_the_reverse_index_made_plain_loses_no_entry_when_memory_runs_out(locs, loop):
    from zorezive import nestrecord as nr
    pairs = {"k%d" % i: [(loc, "s%d" % (i % 3)), (locs.c, "f")] for i, loc in enumerate((locs.a, locs.b) * 4)}

    def make():
        cache = nr.CScopeDependantCache("test", 0, False)
        for key, depends_on in pairs.items():
            cache.AddToCache(key, key.upper(), depends_on)
        return cache

    def read(cache):
        return [(loc, [(scope, sorted(held)) for scope, held in by_scope.items()])
                for loc, by_scope in cache._fCacheKeysForLoc.items()]

    expected = read(make())
    again, failed = ReadWithOneAllocationFailing(make, lambda cache: cache._fCacheKeysForLoc, read,
                                                 lambda cache: cache.destroy(), 60, native=probe.reverse_index_is_native)
    assert failed >= 5 and all(result == expected for result in again)


def test_stored_records_made_plain_lose_no_row_when_memory_runs_out(cache, ana_mgr, locs, db):
    from conftest import DiskTimesCache, SaveRows
    from recordfixtures import Record
    rows = [(scope, ":p", locs.a, scope, Record(locs.a, scope).GetSerializedData(), None)
            for scope in ["", "f", "g"] + ["s%d" % i for i in range(6)]]
    SaveRows(db, locs.a, 1000.0, rows)

    def make():
        reading = ana_mgr.fInfoCache = DiskTimesCache(ana_mgr, {locs.a: 1000.0})
        reading.SetScanNames([":p", ":d"])
        reading.GetNestRecord(locs.a, "f")   # the file's rows read back, kept as read
        return reading

    def read(reading):
        return [(scope, list(held)) for scope, held in reading._GetPerFile(locs.a, False).serialized_data_dict.items()]

    first = make()
    expected = read(first)
    first.destroy()
    assert [scope for scope, _ in expected] == [row[0] for row in rows]
    entry = lambda reading: reading._GetPerFile(locs.a, False)
    try:
        again, failed = ReadWithOneAllocationFailing(make, lambda reading: entry(reading).serialized_data_dict, read,
                                                     lambda reading: reading.destroy(), 40)
    finally:
        ana_mgr.fInfoCache = cache
    assert failed >= 5 and all(result == expected for result in again)
