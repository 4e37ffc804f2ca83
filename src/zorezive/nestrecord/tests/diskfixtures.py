"""Fixtures of the record cache's tests that need real files: three source
files in a temporary folder at known disk times, a record cache over a real
analysis database there (a short busy timeout, so that a refused write does
not hold a test up), and the cache's signals as they were emitted."""
import os
import types

import pytest

from analysisdb import CAnalysisDb
from conftest import SetStandIns
from vornbase import location
from zorezive import nestrecord as nr

kTimes = {"a": 1000.0, "b": 2000.0, "c": 3000.0}
kBusyTimeout = 0.05


class Files:
    """a.py, b.py and c.py in a folder, at the disk times of kTimes."""

    def __init__(self, folder):
        self.folder = folder
        for name, mtime in kTimes.items():
            path = folder / (name + ".py")
            path.write_text("x = 1\n")
            os.utime(path, (mtime, mtime))
            setattr(self, name, location.CreateFromUrl("file:" + str(path)))

    @staticmethod
    def Path(loc):
        return loc.fUrl[len("file:"):]

    def Touch(self, loc, mtime):
        os.utime(self.Path(loc), (mtime, mtime))

    def Remove(self, loc):
        os.unlink(self.Path(loc))


class Signals:
    """What a cache emitted: needs-scan-added as (set, priority), and
    scopes-modified as the changed dicts."""

    def __init__(self, cache):
        self.needs_scan = []
        self.modified = []
        cache.connect("needs-scan-added", lambda c, needs, priority: self.needs_scan.append((set(needs), priority)))
        cache.connect("scopes-modified", lambda c, changed: self.modified.append(
            {loc: set(names) for loc, names in changed.items()}))

    def Reset(self):
        """Forgets what was emitted so far (by a test's set-up)."""
        self.needs_scan.clear()
        self.modified.clear()


def NewCache(db_path, factory=None, scan_names=(":p", ":d")):
    """A record cache over the database file, with the registry's stand-ins."""
    mgr = SetStandIns(CAnalysisDb(str(db_path), busy_timeout=kBusyTimeout), factory)
    cache = nr.CInfoCache(mgr, None)
    mgr.fInfoCache = cache
    cache.SetScanNames(list(scan_names))
    return cache


def Database(cache):
    return cache._CInfoCache__fAnaMgr.fAnalysisDb


def CloseCache(cache):
    db = Database(cache)
    if not cache.destroyed():
        cache.destroy()
    db.destroy()


def Rec(loc, scope, mtime, scan=":p", scanned_loc=None, scanned_scope=None, seen=None, equivs=None,
        incomplete=False):
    """A finished record of the scope at the file's disk time."""
    key = nr.CNestRecordKey(loc, scope, scan, scanned_loc or loc, scope if scanned_scope is None else scanned_scope)
    record = nr.CNestRecord(key, b"", mtime, incomplete)
    record.type_equivs = dict(equivs or {"x": b":n1"})
    if seen is not None:
        record.scope_seen_dict = dict(seen)
    record.FinishedBuilding()
    return record


@pytest.fixture
def files(tmp_path):
    return Files(tmp_path)


@pytest.fixture
def secondary():
    """The analysis factory's secondary locations, by location (tests fill it)."""
    return {}


@pytest.fixture
def cache(tmp_path, files, loop, registry_restored, secondary):
    """A record cache over tmp/analysis.db, on the test's main loop."""
    factory = types.SimpleNamespace(GetSecondaryLocations=lambda loc: secondary.get(loc, ()))
    cache = NewCache(tmp_path / "analysis.db", factory)
    yield cache
    CloseCache(cache)


@pytest.fixture
def signals(cache):
    return Signals(cache)
