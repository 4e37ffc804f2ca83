"""_CContextAwareCache over nestrecord's CScopeDependantCache: results
stored with the step log, reason and scopes of the context that computed
them, and handed to each context that reuses them."""
import types

import pytest

from conftest import Chain, Reasons
from vornbase.destroyable import CDestroyable
from zorezive import _quickpath, analysis, manager
from zorezive import nestrecord as nr
from zorezive import typesolver as ts

C = ts.CInferContextImpl


@pytest.fixture
def cache(loop):
    cache = ts._CContextAwareCache("test", 100)
    yield cache
    cache.destroy()


def computed(locs, reason=None, steps=(), started_ago=0.0):
    """A context that computed a result: it saw scopes f of a and g of b."""
    ctx = C()
    ctx.AddScopeSeen(locs.a, "f")
    ctx.AddScopeSeen(locs.b, "g")
    for step in steps:
        ctx.AddResolutionStep(*step)
    if reason:
        ctx.MarkAsIncomplete(reason)
    ctx._fStartTime = _quickpath.GetNowTime() - started_ago
    return ctx


def entry(cache, key):
    return cache._fScopeDependentCache.LookupInCache(key)


def test_a_miss_leaves_the_context_alone(cache):
    ctx = C()
    assert cache.FindCachedResult("k", ctx) is None
    assert (ctx.fScopesSeen, ctx.fIncomplete) == (set(), False)


def test_a_hit_hands_its_scopes_and_reason_to_the_asker_and_its_parents(cache, locs, terms):
    sub = computed(locs, "cannot-scan", steps=[(terms("x"), {1})])
    cache.StoreCachedResult("k", frozenset({1}), sub)
    stored, scopes = entry(cache, "k")
    assert stored == (frozenset({1}), ((terms("x"), {1}, ()),), "cannot-scan")
    assert scopes == frozenset({(locs.a, "f"), (locs.b, "g")})
    top, asker = Chain(2)
    assert cache.FindCachedResult("k", asker) == frozenset({1})
    assert asker.fScopesSeen == top.fScopesSeen == {(locs.a, "f"), (locs.b, "g")}
    assert Reasons([top, asker]) == ("cannot-scan", "cannot-scan")
    assert asker._fResolutionStepList == []  # the step log stays in the entry


def test_a_hit_on_a_context_with_a_reason_keeps_it_but_adds_the_scopes(cache, locs):
    cache.StoreCachedResult("k", "result", computed(locs, "cannot-scan"))
    asker = C()
    asker.MarkAsIncomplete("too-many-terms")
    assert cache.FindCachedResult("k", asker) == "result"
    assert (asker.fReasonIncomplete, asker.fScopesSeen) == ("too-many-terms", {(locs.a, "f"), (locs.b, "g")})


def test_a_stored_none_reads_as_a_miss_yet_passes_scopes_and_reason(cache, locs):
    cache.StoreCachedResult("k", None, computed(locs, "missing-import-star"))
    asker = C()
    assert cache.FindCachedResult("k", asker) is None
    assert (asker.fReasonIncomplete, len(asker.fScopesSeen)) == ("missing-import-star", 2)


def test_a_hit_without_a_context_gives_the_result_only(cache, locs):
    cache.StoreCachedResult("k", "result", computed(locs, "cannot-scan"))
    assert cache.FindCachedResult("k", None) == "result"


@pytest.mark.parametrize("reason", ["recursive-inference", "too-many-terms"])
def test_a_result_cut_short_by_its_chain_is_not_stored(cache, locs, reason):
    cache.StoreCachedResult("k", "earlier", computed(locs))
    cache.StoreCachedResult("k", "cut short", computed(locs, reason))
    assert cache.FindCachedResult("k", None) == "earlier"
    cache.StoreCachedResult("j", "cut short", computed(locs, reason))
    assert entry(cache, "j") == (None, frozenset())


def test_a_term_cut_by_a_deep_chain_is_answered_afresh_later(cache, terms):
    # The term limit leaves the top expression's context complete and marks
    # the contexts below it: the term cut short is the lower one, stored
    # under its bare name. Stored, every later asker with a fresh budget of
    # terms would get the truncated answer and "too-many-terms".
    chain = Chain(17, [terms("t%d" % i) for i in range(17)])
    deepest = chain[-1]
    deepest.MarkIncompleteForTooManyTerms()
    assert Reasons(chain[:2]) == (None, "too-many-terms")
    cache.StoreCachedResult(terms("t16"), frozenset(), deepest)
    fresh = C()
    assert cache.FindCachedResult(terms("t16"), fresh) is None and not fresh.fIncomplete


def test_no_result_of_a_chain_cut_by_the_term_bound_is_stored(cache, terms):
    # The context holding the top expression stays complete, but its result
    # lacks what the refused term would have given: stored, unrelated askers
    # would be served the truncated answer as complete. So would a context
    # above it, which holds no expression of its own.
    above = C()
    chain = [above] + [above.SubContext(terms("t0"), False)]
    for i in range(1, 17):
        chain.append(chain[-1].SubContext(terms("t%d" % i), False))
    chain[-1].MarkIncompleteForTooManyTerms()
    assert Reasons(chain[:3]) == (None, None, "too-many-terms")
    for ctx, name in ((chain[1], "t0"), (above, "above")):
        cache.StoreCachedResult(terms(name), frozenset(), ctx)
        assert entry(cache, terms(name)) == (None, frozenset())
    # A chain that never met the bound keeps its results.
    cache.StoreCachedResult(terms("t0"), frozenset(), C().SubContext(terms("t0"), False))
    assert cache.FindCachedResult(terms("t0"), C()) == frozenset()


@pytest.mark.parametrize("ran, stored", [(0.2, True), (0.3, False)])
def test_a_result_out_of_time_is_kept_only_when_it_took_at_most_half_the_budget(cache, locs, ran, stored):
    cache.StoreCachedResult("k", "partial", computed(locs, "out-of-time", started_ago=ran))
    asker = C(end_time=0)
    assert cache.FindCachedResult("k", asker) == ("partial" if stored else None)
    assert asker.fReasonIncomplete == ("out-of-time" if stored else None)


def test_a_result_out_of_time_is_worked_out_again_by_a_context_with_time_left(cache, locs, terms):
    # A scan's next slice, or a scan made again for its partial answers,
    # asks with a deadline of its own: the entry that ran out of an earlier
    # one would make its answer partial again without trying.
    cache.StoreCachedResult("k", "partial", computed(locs, "out-of-time"))
    top, asker = Chain(2)
    assert cache.FindCachedResult("k", asker) is None
    assert Reasons([top, asker]) == (None, None) and asker.fScopesSeen == set()
    # A context whose own deadline has passed takes it as it is; so does an
    # asker without a context, and an entry incomplete for another reason
    # goes to every asker.
    late = C(end_time=0)
    assert cache.FindCachedResult("k", late) == "partial" and late.fReasonIncomplete == "out-of-time"
    assert cache.FindCachedResult("k", None) == "partial"
    cache.StoreCachedResult("j", "lacking", computed(locs, "cannot-scan"))
    assert cache.FindCachedResult("j", C()) == "lacking"


def test_a_result_that_cannot_scan_is_dropped_when_its_missing_scope_arrives(cache, locs):
    class RecordCache(nr.CInfoCache):
        def __init__(self):
            CDestroyable.__init__(self, nr.CInfoCache.kSignals)

    cache.StoreCachedResult("k", "partial", computed(locs, "cannot-scan"))
    cache.StoreCachedResult("other", "kept", computed(locs))
    records = RecordCache()
    records.emit("scopes-modified", records, {locs.c: {"h"}})
    assert cache.FindCachedResult("k", None) == "partial"
    records.emit("scopes-modified", records, {locs.b: {"g"}})
    assert cache.FindCachedResult("k", None) is None and cache.FindCachedResult("other", None) is None


def test_entries_follow_the_scopes_they_depend_on(cache, locs):
    for key, scope in (("f", "f"), ("g", "g")):
        ctx = C()
        ctx.AddScopeSeen(locs.a, scope)
        cache.StoreCachedResult(key, key, ctx)
    analysis.CZoReziveAnalysis(locs.a).ScopeLogicalsModified(["f"])
    assert (cache.FindCachedResult("f", None), cache.FindCachedResult("g", None)) == (None, "g")
    manager.CAnalysisFactory().ImportResolutionChanged()
    assert cache.FindCachedResult("g", None) is None


def test_ignoring_the_scopes_seen_makes_an_entry_no_scope_change_drops(cache, locs):
    cache.StoreCachedResult("k", "result", computed(locs), True)
    analysis.CZoReziveAnalysis(locs.a).ScopeLogicalsModified(["f"])
    asker = C()
    assert cache.FindCachedResult("k", asker) == "result" and asker.fScopesSeen == set()
    cache.Clear()
    assert cache.FindCachedResult("k", None) is None


def test_storing_again_replaces_the_entry_and_its_scopes(cache, locs):
    cache.StoreCachedResult("k", "first", computed(locs))
    ctx = C()
    ctx.AddScopeSeen(locs.c, "h")
    cache.StoreCachedResult("k", "second", ctx)
    assert entry(cache, "k") == (("second", (), None), frozenset({(locs.c, "h")}))


def test_any_object_with_the_attributes_may_be_the_storing_context(cache, locs):
    sub = types.SimpleNamespace(_fResolutionStepList=[("s", 1, ())], fIncomplete=1, fReasonIncomplete="cannot-scan",
                                _fStartTime=0.0, fScopesSeen={(locs.a, "f")}, kOutOfTime="out-of-time",
                                kRecursiveInference="recursive-inference")
    cache.StoreCachedResult("k", "result", sub)
    assert entry(cache, "k") == (("result", (("s", 1, ()),), "cannot-scan"), frozenset({(locs.a, "f")}))
    del sub.fScopesSeen
    with pytest.raises(AttributeError):
        cache.StoreCachedResult("j", "result", sub)
    assert entry(cache, "j") == (None, frozenset())


def test_an_entry_of_another_shape_is_refused(cache):
    cache._fScopeDependentCache.AddToCache("k", ("only", "two"), ())
    with pytest.raises(ValueError, match="need more than 2 values to unpack"):
        cache.FindCachedResult("k", None)
    cache._fScopeDependentCache.AddToCache("k", (1, 2, 3, 4), ())
    with pytest.raises(ValueError, match=r"too many values to unpack \(expected 3\)"):
        cache.FindCachedResult("k", None)


def test_destroying_the_cache_ends_the_wrapped_caches_connections(loop, locs):
    cache = ts._CContextAwareCache("test", 100)
    cache.StoreCachedResult("k", "result", computed(locs))
    wrapped = cache._fScopeDependentCache
    cache.destroy()
    assert cache.destroyed() and len(wrapped._fCache) == 0
    wrapped.AddToCache("k", "still here", [(locs.a, "f")])
    manager.CAnalysisFactory().ImportResolutionChanged()
    analysis.CZoReziveAnalysis(locs.a).ScopeLogicalsModified(["f"])
    assert wrapped.LookupInCache("k")[0] == "still here"


def test_a_small_cache_is_trimmed_in_idle_time(locs, loop):
    cache = ts._CContextAwareCache("small", 4)
    try:
        for key in "abcde":
            cache.StoreCachedResult(key, key, computed(locs))
        assert loop.pump() == 1
        assert [key for key in "abcde" if cache.FindCachedResult(key, None)] == ["c", "d", "e"]
    finally:
        cache.destroy()


def test_a_cache_used_before_construction_raises():
    cache = ts._CContextAwareCache.__new__(ts._CContextAwareCache)
    assert cache._fScopeDependentCache is None
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'LookupInCache'"):
        cache.FindCachedResult("k", None)
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'AddToCache'"):
        cache.StoreCachedResult("k", 1, C())
    with pytest.raises(AttributeError):
        cache.Clear()


@pytest.mark.parametrize("call, message", [
    (lambda c: c.FindCachedResult("k", ts.CInferContext()),
     r"Argument 'parent_ctx' has incorrect type \(expected zorezive.typesolver.CInferContextImpl, "
     r"got zorezive.typesolver.CInferContext\)"),
    (lambda c: c.FindCachedResult("k"), r"FindCachedResult\(\) takes exactly 2 positional arguments \(1 given\)"),
    (lambda c: c.StoreCachedResult("k", 1), r"StoreCachedResult\(\) takes at least 3 positional arguments"),
    (lambda c: ts._CContextAwareCache("name"), r"__init__\(\) takes exactly 2 positional arguments \(1 given\)"),
    (lambda c: ts._CContextAwareCache(name="n", cache_size=1, watch=False), "unexpected keyword argument 'watch'"),
    (lambda c: ts._CContextAwareCache(3, 1), "name"),
])
def test_bad_arguments(cache, call, message):
    with pytest.raises(TypeError, match=message):
        call(cache)


def test_the_cache_cannot_be_subclassed():
    with pytest.raises(TypeError):
        type("Sub", (ts._CContextAwareCache,), {})
