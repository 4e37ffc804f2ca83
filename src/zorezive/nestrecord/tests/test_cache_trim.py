"""Trimming the records in memory: the idle trim past its bound, down to
three quarters of it, writing each file before dropping its scopes; the read
trim, dropping only scopes with nothing to write and never the entry being
read. Neither drops a scope whose records still wait to be written. And the
debugging check of the used-scope map."""
import os
import subprocess
import sys
import textwrap

import pytest

from recordfixtures import Key, Record
from vornbase import location


def Store(cache, loc, *scopes):
    for scope in scopes:
        cache.AddNestRecord(Record(loc, scope))


def Used(cache):
    return list(cache._fUsedScopesDict)


def Waiting(cache):
    return cache._fCrossFileData._fAllToWriteInfoKeys


def TrimTotal(cache, count):
    cache._CInfoCache__TrimTotalInfoCount(count)


def TrimNotModified(cache, count, reading):
    cache._CInfoCache__TrimNotModified(count, reading)


class RefusingSaves:
    """The analysis database, refusing every save while `refuse` holds."""

    def __init__(self, db):
        self.refuse = True
        self.saves = 0
        self._db = db

    def SaveDataForFile(self, *args):
        self.saves += 1
        return False if self.refuse else self._db.SaveDataForFile(*args)

    def __getattr__(self, name):
        return getattr(self._db, name)


@pytest.fixture
def files(cache):
    """Locations of 400 files at 1000.0 (kept alive for the test)."""
    locs = [location.CreateFromUrl("file:///p/f%03d.py" % i) for i in range(400)]
    for loc in locs:
        cache.mtimes[loc] = 1000.0
    return locs


# ---- the idle trim ----

def test_the_idle_step_at_20001_scopes_drops_the_5001_least_recently_used(cache, files, loop):
    scopes = [""] + ["s%02d" % i for i in range(49)]
    for loc in files:
        Store(cache, loc, *scopes)
    Store(cache, files[0], "extra")
    cache.WriteToDatabase()
    recent = (files[399], "s00")
    assert cache.GetNestRecord(*recent) is not None           # looked up: now the most recently used
    order = Used(cache)
    assert len(order) == 20001
    cache._DoIdle()                                            # trims with kMaxInfoCount, 20000
    assert Used(cache) == order[:15000]
    # Stores enter at the least recently used end: file 0's last scope, files
    # 300-399 (but the looked up scope) and the last scope of file 299 went.
    kept_399 = cache._fPerFileDict[files[399]]
    assert list(kept_399.primary_info_dict) == ["s00"] and cache.fSavableMgr.IsWatched(files[399])
    assert not any(loc in cache._fPerFileDict for loc in files[300:399])
    assert not any(cache.fSavableMgr.IsWatched(loc) for loc in files[300:399])
    assert len(cache._fPerFileDict[files[299]].primary_info_dict) == 49
    assert "extra" not in cache._fPerFileDict[files[0]].primary_info_dict
    cache._CInfoCache__DbgCheckUsedScopes(files[350])


@pytest.mark.parametrize("count, kept", [(6, 6), (5, 3), (4, 3), (1, 0), (0, 0)])
def test_the_idle_trim_keeps_three_quarters_of_its_count(cache, locs, count, kept):
    Store(cache, locs.a, "", "f", "g")
    Store(cache, locs.b, "", "h", "k")
    cache.WriteToDatabase()
    order = Used(cache)
    TrimTotal(cache, count)
    assert Used(cache) == order[:kept]


def test_the_idle_trim_writes_a_file_before_dropping_it(cache, locs, db):
    Store(cache, locs.a, "", "f")
    cache._GetPerFile(locs.a, True).SetScansDone(":p")
    TrimTotal(cache, 0)
    assert locs.a not in cache._fPerFileDict and not Waiting(cache)
    assert sorted(db.ReadScopeNames(locs.a, ":p", 1000.0)) == ["", "f"]
    assert db.GetScansDone({locs.a: 1000.0}) == {locs.a: ":p"}


def test_a_refused_write_leaves_the_waiting_scopes_for_a_later_trim(cache, locs, db, ana_mgr, loop):
    Store(cache, locs.a, "", "f", "g")
    Store(cache, locs.b, "", "k")
    cache.WriteToDatabase()
    Store(cache, locs.a, "h")                                  # waits to be written
    refusing = ana_mgr.fAnalysisDb = RefusingSaves(db)
    TrimTotal(cache, 0)
    entry = cache._fPerFileDict[locs.a]
    assert Used(cache) == [(locs.a, "h")] and list(entry.primary_info_dict) == ["h"]
    assert Waiting(cache) == {Key(locs.a, "h")} and locs.b not in cache._fPerFileDict
    assert refusing.saves == 1
    TrimTotal(cache, 0)                                        # the write timeout tries it again, not the trim
    assert refusing.saves == 1 and Used(cache) == [(locs.a, "h")]
    refusing.refuse = False
    loop.clock.advance(cache._fWriteTimeoutMs / 1000.0)
    loop.pump()
    assert not Waiting(cache) and sorted(db.ReadScopeNames(locs.a, ":p", 1000.0)) == ["", "f", "g", "h"]
    TrimTotal(cache, 0)
    assert Used(cache) == [] and cache._fPerFileDict == {}


def test_a_file_whose_scans_done_still_wait_keeps_its_entry(cache, locs, db, ana_mgr):
    Store(cache, locs.a, "", "f")
    cache.WriteToDatabase()
    cache._GetPerFile(locs.a, True).SetScansDone(":p")
    ana_mgr.fAnalysisDb = RefusingSaves(db)
    TrimTotal(cache, 0)
    entry = cache._fPerFileDict[locs.a]
    assert Used(cache) == [] and entry.primary_info_dict == {} and entry.fScansDoneNeedsToBeWritten


def test_a_waiting_instance_scope_holds_its_class_scope(cache, locs, db, ana_mgr):
    Store(cache, locs.a, "", "C")
    cache.WriteToDatabase()
    Store(cache, locs.a, "C:")                                 # the discard of C would take C: along
    ana_mgr.fAnalysisDb = RefusingSaves(db)
    TrimTotal(cache, 0)
    assert sorted(scope for _, scope in Used(cache)) == ["C", "C:"] and Waiting(cache) == {Key(locs.a, "C:")}


def test_scopes_of_a_file_the_cache_no_longer_holds_leave_the_map(cache, locs):
    Store(cache, locs.a, "", "f")
    cache._fUsedScopesDict.Set((locs.c, "gone"), True, False)
    TrimTotal(cache, 2)
    assert Used(cache) == [(locs.a, "")]


# ---- the read trim ----

def test_the_read_trim_drops_only_scopes_with_nothing_to_write(cache, locs, capsys):
    Store(cache, locs.a, "", "f")
    Store(cache, locs.b, "", "k")
    cache.WriteToDatabase()
    Store(cache, locs.c, "", "m")                              # c waits to be written
    reading = cache._GetPerFile(locs.a, True)
    order = Used(cache)                                        # a, a.f, b, b.k, c, c.m
    TrimNotModified(cache, 3, reading)                         # three to drop: c's two are held back
    assert Used(cache) == order[:1] + order[4:]
    assert locs.b not in cache._fPerFileDict                   # b went whole
    TrimNotModified(cache, 0, reading)                         # too few qualify: c's two stay
    assert Used(cache) == order[4:] and len(Waiting(cache)) == 2
    # The entry being read stays, though all its scopes went.
    assert cache._fPerFileDict[locs.a] is reading and reading.primary_info_dict == {}
    assert capsys.readouterr().out == ""


def test_the_read_trim_stops_at_its_count(cache, locs):
    Store(cache, locs.a, "", "f", "g")
    cache.WriteToDatabase()
    reading = cache._GetPerFile(locs.b, True)
    order = Used(cache)
    TrimNotModified(cache, 3, reading)                         # at the count: nothing to drop
    TrimNotModified(cache, 2, reading)
    assert Used(cache) == order[:2]


def test_the_read_trim_reports_scopes_of_a_file_it_does_not_hold(cache, locs, capsys):
    Store(cache, locs.a, "")
    cache.WriteToDatabase()
    cache._fUsedScopesDict.Set((locs.c, "gone"), True, False)
    TrimNotModified(cache, 0, cache._GetPerFile(locs.b, True))
    assert capsys.readouterr().out == "why %s ['gone']\n" % locs.c
    assert Used(cache) == [(locs.c, "gone")]


# ---- the debugging check ----

def test_the_used_scope_check(cache, locs):
    Store(cache, locs.a, "", "f")
    cache._CInfoCache__DbgCheckUsedScopes()
    cache._CInfoCache__DbgCheckUsedScopes(locs.b)
    with pytest.raises(AssertionError):
        cache._CInfoCache__DbgCheckUsedScopes(removed_loc=locs.a)
    cache._fUsedScopesDict.Set((locs.b, "extra"), True, True)
    with pytest.raises(AssertionError):
        cache._CInfoCache__DbgCheckUsedScopes()
    del cache._fUsedScopesDict[(locs.b, "extra")]
    del cache._fUsedScopesDict[(locs.a, "f")]
    with pytest.raises(AssertionError):
        cache._CInfoCache__DbgCheckUsedScopes()


kUncheckedWithoutAssertions = textwrap.dedent("""
    from conftest import StandInCache
    from recordfixtures import Record
    from vornbase import location
    a = location.CreateFromUrl("file:///p/a.py")
    cache = StandInCache({a: 1000.0})
    cache.AddNestRecord(Record(a, "f"))
    cache._fUsedScopesDict.Set((a, "extra"), True, True)
    print(cache._CInfoCache__DbgCheckUsedScopes(a))
""")


def test_the_used_scope_check_checks_nothing_without_assertions():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-O", "-c", kUncheckedWithoutAssertions], env=env,
                         capture_output=True, text=True, check=True, cwd=os.path.dirname(__file__)).stdout
    assert out.splitlines()[-1] == "None"


kTrimAFileWithScansDone = textwrap.dedent("""
    import tempfile
    from analysisdb import CAnalysisDb
    from conftest import DiskTimesCache, SetStandIns
    from recordfixtures import Record
    from vornbase import location
    folder = tempfile.TemporaryDirectory()
    db = CAnalysisDb(folder.name + "/analysis.db")
    reads = []
    read = db.ReadScopeDataRecords
    db.ReadScopeDataRecords = lambda *args: reads.append(args[2]) or read(*args)
    ana_mgr = SetStandIns(db)
    a = location.CreateFromUrl("file:///p/a.py")
    cache = ana_mgr.fInfoCache = DiskTimesCache(ana_mgr, {a: 1000.0})
    cache.SetScanNames([":p", ":d"])
    for scope in ("", "f"):
        cache.AddNestRecord(Record(a, scope))
    cache._GetPerFile(a, True).SetScansDone(":p")
    cache._CInfoCache__TrimTotalInfoCount(0)
    assert a not in cache._fPerFileDict and sorted(db.ReadScopeNames(a, ":p", 1000.0)) == ["", "f"]
    print(reads)
    cache.destroy()
    db.destroy()
""")


# The source tree's build runs the read-back checks.
@pytest.mark.parametrize("flags, reads", [
    ([], "[['']]"),   # the check that the module scope was stored
    (["-O"], "[]"),   # nothing would look at what it read
])
def test_a_trimmed_file_is_read_back_only_for_a_check_that_runs(flags, reads):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable] + flags + ["-c", kTrimAFileWithScansDone], env=env,
                         capture_output=True, text=True, check=True, cwd=os.path.dirname(__file__)).stdout
    assert out.splitlines()[-1] == reads
