"""A record cache over an analysis database file, with fresh stand-ins in the
registry, for the benches that time the record cache."""
import types

import _paths  # noqa: F401  (puts the build on sys.path)
import singleton
from analysisdb import CAnalysisDb
from vornutils.cachemgr import CCacheMgr
from vornutils.savable import CSavableMgr
from zorezive import nestrecord as nr
from zorezive.analysismgr import kScanNames


def new_cache(db_path):
    """A record cache over the database file; the files it holds have no
    secondary files."""
    registry = singleton.GetSingletons()
    registry.fSavableMgr = CSavableMgr()
    registry.fCacheMgr = CCacheMgr()
    mgr = types.SimpleNamespace(fAnalysisDb=CAnalysisDb(db_path), fInfoCache=None,
                                fAnalysisFactory=types.SimpleNamespace(GetSecondaryLocations=lambda loc: ()))
    registry.fAnalysisMgr = mgr
    cache = nr.CInfoCache(mgr, None)
    mgr.fInfoCache = cache
    cache.SetScanNames(kScanNames)
    return cache


def close_cache(cache):
    db = cache._CInfoCache__fAnaMgr.fAnalysisDb
    cache.destroy()
    db.destroy()
