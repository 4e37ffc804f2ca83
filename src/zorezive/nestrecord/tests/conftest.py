"""Fixtures of the nestrecord tests: locations, keys and records, a
main loop of the tests' own, and the registry's serializer."""
import types

import pytest

import singleton
from guiutils import vgtk
from vornbase import location
from zorezive import nestrecord as nr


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


class StandInCache(nr.CInfoCache):
    """The record cache as its per-file entries see it: scan names, the
    per-file dict, the cross-file key sets, the serializer and a logger that
    keeps its lines. Files get the disk times of `mtimes` (0.0 otherwise)."""

    def __init__(self, mtimes=None, scan_names=(":p", ":d")):
        from vornbase.destroyable import CDestroyable
        CDestroyable.__init__(self, nr.CInfoCache.kSignals)
        self.fScanNames = list(scan_names)
        self._fPerFileDict = {}
        self._fCrossFileData = nr._CCrossFileData(self)
        self.fInfoSerializer = nr.CNestRecordSerializer()
        self.log_lines = []
        self.fLog = lambda fmt, *args: self.log_lines.append(fmt % args)
        self.mtimes = dict(mtimes or {})

    def _GetPerFile(self, loc, create):
        entry = self._fPerFileDict.get(loc)
        if entry is None and create:
            entry = self._fPerFileDict[loc] = nr._CPerFileEntry(self, loc, self.mtimes.get(loc, 0.0))
        return entry


@pytest.fixture
def info_cache(locs, registry_serializer):
    """A stand-in record cache over files a (1000.0) and b (2000.0); records
    encode themselves through the registry's serializer."""
    cache = StandInCache({locs.a: 1000.0, locs.b: 2000.0})
    cache.fInfoSerializer = registry_serializer
    yield cache
    cache._fCrossFileData.destroy()
