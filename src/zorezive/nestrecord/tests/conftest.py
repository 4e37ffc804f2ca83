"""Fixtures of the nestrecord tests: locations, keys and records, a
main loop of the tests' own, and the registry's serializer."""
import types

import pytest

import singleton
from guiutils import vgtk
from vornbase import location
from zorezive import nestrecord as nr


def _InstallSavableUntilItLands():
    """The savable stand-in (vornutils.savable) comes with the disk-time
    work; until then the cache's constructor connects to this one."""
    import sys
    try:
        import vornutils.savable  # noqa: F401
        return
    except ImportError:
        pass
    from vornbase.destroyable import CDestroyable
    module = types.ModuleType("vornutils.savable")

    class CSavable(CDestroyable):
        kSignals = ["save-point"]

    class CSavableMgr(CDestroyable):
        kSignals = ["external-files-changed"]

        def __init__(self):
            CDestroyable.__init__(self, self.kSignals)
            self.watched = set()

        def AddFileLocToWatch(self, loc):
            self.watched.add(loc)

        def RemoveLocToWatch(self, loc):
            self.watched.discard(loc)

    module.CSavable, module.CSavableMgr = CSavable, CSavableMgr
    sys.modules["vornutils.savable"] = module


_InstallSavableUntilItLands()


@pytest.fixture
def locs():
    """Three files (kept alive for the test: locations are interned weakly)."""
    return types.SimpleNamespace(a=location.CreateFromUrl("file:///p/a.py"),
                                 b=location.CreateFromUrl("file:///p/b.py"),
                                 c=location.CreateFromUrl("file:///p/c.py"))


@pytest.fixture
def loop():
    """A main loop that runs only when the test pumps it."""
    loop = vgtk.MainLoop(clock=vgtk.ManualClock())
    previous = vgtk.set_loop(loop)
    yield loop
    vgtk.set_loop(previous)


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
    registry.fAnalysisMgr = types.SimpleNamespace(
        fAnalysisDb=db, fInfoCache=None,
        fAnalysisFactory=factory or types.SimpleNamespace(GetSecondaryLocations=lambda loc: ()))
    return registry.fAnalysisMgr


class StandInCache(nr.CInfoCache):
    """The record cache with its files at the disk times of `mtimes` (0.0
    otherwise) and the lines of its log kept in `log_lines`."""

    def __init__(self, mtimes=None, scan_names=(":p", ":d"), ana_mgr=None):
        if ana_mgr is None:
            from analysisdb import CAnalysisDb
            import tempfile
            self._tmp = tempfile.TemporaryDirectory()
            ana_mgr = SetStandIns(CAnalysisDb(self._tmp.name + "/analysis.db"))
        nr.CInfoCache.__init__(self, ana_mgr, None)
        ana_mgr.fInfoCache = self
        if len(scan_names) >= 2:
            self.SetScanNames(scan_names)
        self._log = LogLines(self.fLog)
        self.mtimes = dict(mtimes or {})

    @property
    def log_lines(self):
        return self._log.lines

    def _GetPerFile(self, loc, create):
        entry = self._fPerFileDict.get(loc)
        if entry is None and create:
            entry = self._fPerFileDict[loc] = nr._CPerFileEntry(self, loc, self.mtimes.get(loc, 0.0))
        return entry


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
