"""A cold lookup leaves its merged cache entry (the entry and the value pair
in it) to the cache's map, out of the collector; lookups read it in place,
reading it from the cache hands it back, and a cycle through a merged
record is collected in either state."""
import gc
import weakref

import pytest

from conftest import StandInCache
from recordfixtures import Record


class Canary:
    pass


@pytest.fixture
def env(loop, registry_restored):
    """The main loop and registry a record cache of the test's own needs."""


def Cold(locs):
    """A record cache holding a record of scope "f" of file a, not merged
    yet; the caller closes it."""
    cache = StandInCache({locs.a: 1000.0})
    cache._GetPerFile(locs.a, True).StoreNestRecord(Record(locs.a, "f", {"x": b":n1"}))
    return cache


def Close(cache):
    cache.destroy()
    cache._CInfoCache__fAnaMgr.fAnalysisDb.destroy()
    cache._CInfoCache__fAnaMgr.fInfoCache = None


def HandOut(cache, loc):
    return cache._fMergedInfoCache.LookupInCache((loc, "f", ()))


def TuplesHolding(record):
    return [o for o in gc.get_referrers(record) if type(o) is tuple]


def test_the_map_holds_a_merged_record_without_tuples_until_its_entry_is_read(env, locs):
    cache = Cold(locs)
    merged = cache.GetNestRecord(locs.a, "f", False)
    assert cache.GetNestRecord(locs.a, "f", False) is merged   # a hit reads the entry in place
    assert TuplesHolding(merged) == []
    assert any(o is cache._fMergedInfoCache._fCache for o in gc.get_referrers(merged))
    entry = HandOut(cache, locs.a)
    assert entry[0][0] is merged and gc.is_tracked(entry) and gc.is_tracked(entry[0])
    assert len(TuplesHolding(merged)) == 1
    Close(cache)


def ThroughItself(cache, merged, canary):
    return [merged, canary]


def ThroughItsEntry(cache, merged, canary):
    return [HandOut(cache, merged.loc), canary]


def ThroughTheCache(cache, merged, canary):
    return [cache, canary]


@pytest.mark.parametrize("through, drop", [
    (ThroughItself, "entry"),
    (ThroughItsEntry, "entry"),       # the entry read, then dropped by the cache
    (ThroughTheCache, "cache"),       # the cache destroyed and dropped
])
def test_a_cycle_through_a_merged_record_is_collected(env, locs, through, drop):
    cache = Cold(locs)
    merged = cache.GetNestRecord(locs.a, "f", False)
    canary = Canary()
    alive = weakref.ref(canary)
    merged.specialized_cls_name = through(cache, merged, canary)
    assert cache.GetNestRecord(locs.a, "f", False) is merged
    if drop == "entry":
        cache._fMergedInfoCache.Clear()     # the cache lives on
    else:
        Close(cache)
    kept = cache if drop == "entry" else None
    del cache, merged, canary
    gc.collect()
    assert alive() is None
    if kept is not None:
        Close(kept)
