"""Fixtures of the nestrecord tests: the registry's serializer, and record
caches over real analysis databases with the registry's managers as
stand-ins (locations and the tests' own main loop come from the package's
conftest)."""
import types

import pytest

import singleton
from zorezive import manager
from zorezive import nestrecord as nr


@pytest.fixture
def registry_serializer():
    """The registry's analysis manager holds a record cache whose serializer
    records reach through GetSerializedData."""
    registry = singleton.GetSingletons()
    previous = registry.fAnalysisMgr
    serializer = nr.CNestRecordSerializer()
    registry.fAnalysisMgr = types.SimpleNamespace(fInfoCache=types.SimpleNamespace(fInfoSerializer=serializer))
    yield serializer
    registry.fAnalysisMgr = previous


class LogLines:
    """An output file for a CLogger that keeps the messages, without the
    logger's name."""

    def __init__(self, logger):
        self.lines = []
        self._prefix = logger.fName + ": "
        logger.SetOutputFile(self)

    def write(self, text):
        self.lines.append(text[len(self._prefix):].rstrip("\n"))


def SetStandIns(db=None, factory=None):
    """The registry's managers as a record cache's constructor reads them:
    a savable manager, a cache manager and an analysis manager holding the
    analysis database (one over `db`, else a fresh temporary file)."""
    from vornutils.savable import CSavableMgr
    from vornutils.cachemgr import CCacheMgr
    registry = singleton.GetSingletons()
    registry.fSavableMgr = CSavableMgr()
    registry.fCacheMgr = CCacheMgr()
    registry.fAnalysisMgr = types.SimpleNamespace(fAnalysisDb=db, fInfoCache=None,
                                                  fAnalysisFactory=factory or SecondaryFactory({}))
    return registry.fAnalysisMgr


class SecondaryFactory(manager.CAnalysisFactory):
    """The analysis factory as the record cache sees it: the secondary
    locations of each location, from a dict."""

    def __init__(self, secondary):
        manager.CAnalysisFactory.__init__(self)
        self.fSecondary = secondary

    def GetSecondaryLocations(self, loc):
        return self.fSecondary.get(loc, ())


@pytest.fixture
def registry_restored():
    """Puts the registry's managers back after the test."""
    registry = singleton.GetSingletons()
    saved = (registry.fAnalysisMgr, registry.fSavableMgr, registry.fCacheMgr)
    yield registry
    registry.fAnalysisMgr, registry.fSavableMgr, registry.fCacheMgr = saved


@pytest.fixture
def info_cache(locs, registry_restored):
    """A record cache over files a (1000.0) and b (2000.0); records encode
    themselves through its serializer."""
    cache = StandInCache({locs.a: 1000.0, locs.b: 2000.0})
    yield cache
    cache.destroy()
    cache._CInfoCache__fAnaMgr.fAnalysisDb.destroy()


class DiskTimesCache(nr.CInfoCache):
    """The record cache, its files at the disk times of `mtimes` (0.0
    otherwise) in place of the file system's."""

    def __init__(self, ana_mgr, mtimes=None):
        nr.CInfoCache.__init__(self, ana_mgr, None)
        self.mtimes = dict(mtimes or {})

    def _CInfoCache__GetDiskMTime(self, loc):
        return self.mtimes.get(loc, 0.0)


class StandInCache(DiskTimesCache):
    """A record cache over a database of its own, with the scan names ":p"
    and ":d" (when given two or more), the disk times of `mtimes` and its log
    kept in `log_lines`; the registry's managers are set for it."""

    def __init__(self, mtimes=None, scan_names=(":p", ":d")):
        from analysisdb import CAnalysisDb
        import tempfile
        self._tmp = tempfile.TemporaryDirectory()
        ana_mgr = SetStandIns(CAnalysisDb(self._tmp.name + "/analysis.db"))
        DiskTimesCache.__init__(self, ana_mgr, mtimes)
        ana_mgr.fInfoCache = self
        if len(scan_names) >= 2:
            self.SetScanNames(scan_names)
        self.log_lines = LogLines(self.fLog).lines


@pytest.fixture
def db(tmp_path):
    """An analysis database in a temporary file."""
    from analysisdb import CAnalysisDb
    db = CAnalysisDb(str(tmp_path / "analysis.db"))
    yield db
    db.destroy()


@pytest.fixture
def secondary():
    """location -> the tuple of its secondary locations, as the analysis
    factory reports them."""
    return {}


@pytest.fixture
def ana_mgr(db, secondary, registry_restored):
    return SetStandIns(db, SecondaryFactory(secondary))


@pytest.fixture
def cache(ana_mgr, locs, loop):
    """A record cache over the database with the scan names ":p" and ":d",
    files a, b and c at 1000.0 (the time of the test records); its log kept
    in cache.log_lines."""
    cache = DiskTimesCache(ana_mgr, {locs.a: 1000.0, locs.b: 1000.0, locs.c: 1000.0})
    ana_mgr.fInfoCache = cache
    cache.SetScanNames([":p", ":d"])
    cache.log_lines = LogLines(cache.fLog).lines
    yield cache
    cache.destroy()


def SaveRows(db, loc, mtime, rows, scans_done=":p"):
    """Stores rows (for_scope, scan_name, scanned_loc, scanned_scope, blob,
    scopes_seen) of loc at mtime, as the record cache writes them."""
    records = [(loc, scope, scan, scanned_loc, scanned_scope, seen, b"", b"", blob, -1)
               for scope, scan, scanned_loc, scanned_scope, blob, seen in rows]
    assert db.SaveDataForFile(loc, records, scans_done, mtime)
