"""The inference frame: a 16-deep chain of SubContext, AddScopeSeen and
Done against the same steps on Python objects with the same fields
(types.SimpleNamespace, the terms' set copied for each child, a pool list);
and FindCachedResult hits, which hand the entry's scopes and reason to the
asking context, against functools.lru_cache hits on the same keys.

    /usr/bin/python3 -O bench/typesolver_frame.py [chains] [hits]

Goals: the chain at most 0.25 of the Python steps' time, a hit at most 3
times an lru_cache hit."""

import functools
import sys
import time
import types

import _paths  # noqa: F401
from _bench import best_in_turn, report
from guiutils import vgtk
from vornbase import location
from zorezive import _quickpath
from zorezive import namefacts as nf
from zorezive import typesolver as ts

CHAINS = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
HITS = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
DEPTH = 16
KEYS = 1000

LOC = location.CreateFromUrl("file:///bench/a.py")
TERMS = [nf.FullyScopedName(LOC, "", "name%d" % i) for i in range(DEPTH)]
SCOPES = ["scope%d" % i for i in range(DEPTH)]
LOGGER = _quickpath.CLogger("bench")


def native_chains(count):
    top = ts.CInferContextImpl(logger=LOGGER)
    chain = [None] * DEPTH
    for _ in range(count):
        ctx = top
        for depth in range(DEPTH):
            ctx = ctx.SubContext(TERMS[depth])
            ctx.AddScopeSeen(LOC, SCOPES[depth])
            chain[depth] = ctx
        for ctx in reversed(chain):
            ctx.Done()
    return len(top.fScopesSeen)


# ---- the same steps on Python objects ----

_pool = []


def py_init(ctx, end_time, terms, parent, logger, ignore_cache, dont_scan, max_terms, isolated, whole_expr):
    ctx._fIsolatedCount = 1 if isolated else 0
    ctx._fIsolatedFromReasons = None
    ctx._fStartTime = time.time()
    ctx.end_time = end_time if end_time >= 0 else ctx._fStartTime + 0.5
    ctx.fScopesSeen = set()
    ctx.fTermsLookedFor = set(terms)
    if whole_expr is not None:
        ctx.fTermsLookedFor.add(whole_expr)
    ctx.fMaxTermsToLookFor = max_terms
    ctx.abandoned = False
    ctx.fParentCtx = parent
    ctx.fScopeStack = []
    ctx.fWholeExpr = whole_expr
    ctx.fIncomplete = False
    ctx.fReasonIncomplete = None
    ctx.fIgnoreCache = ignore_cache
    ctx.fDontScan = dont_scan
    ctx.fNeedsScan = None
    ctx.fLog = logger
    ctx.fLoggingEnabled = logger.fOutputFile is not None
    ctx.fLoggingPrefix = ""
    ctx._fCurrentSubTerm = None
    ctx._fCurrentSubTermStepList = None
    ctx._fResolutionStepList = []


def py_sub_context(parent, whole_expr=None, isolated=False):
    ctx = _pool.pop() if _pool else types.SimpleNamespace()
    py_init(ctx, parent.end_time, () if isolated else parent.fTermsLookedFor, parent, parent.fLog,
            parent.fIgnoreCache, parent.fDontScan, parent.fMaxTermsToLookFor, isolated, whole_expr)
    if parent.fLoggingEnabled:
        ctx.fLoggingPrefix += "  "
    return ctx


def py_add_scope_seen(ctx, loc, scope_name):
    key = (loc, scope_name)
    while ctx is not None:
        seen = ctx.fScopesSeen
        before = len(seen)
        seen.add(key)
        if len(seen) == before:
            break
        ctx = ctx.fParentCtx


def py_done(ctx):
    ctx.end_time = 0.0
    ctx.fScopesSeen = ctx.fTermsLookedFor = ctx.fParentCtx = ctx.fScopeStack = ctx.fWholeExpr = None
    ctx.fReasonIncomplete = ctx.fNeedsScan = ctx.fLog = ctx.fLoggingPrefix = None
    ctx._fCurrentSubTerm = ctx._fCurrentSubTermStepList = ctx._fResolutionStepList = None
    ctx._fIsolatedFromReasons = None
    ctx.fMaxTermsToLookFor = ctx._fIsolatedCount = 0
    ctx.abandoned = ctx.fIgnoreCache = ctx.fDontScan = ctx.fLoggingEnabled = ctx.fIncomplete = False
    ctx._fStartTime = 0.0
    _pool.append(ctx)


def python_chains(count):
    top = types.SimpleNamespace()
    py_init(top, -1.0, (), None, LOGGER, False, False, 16, False, None)
    chain = [None] * DEPTH
    for _ in range(count):
        ctx = top
        for depth in range(DEPTH):
            ctx = py_sub_context(ctx, TERMS[depth])
            py_add_scope_seen(ctx, LOC, SCOPES[depth])
            chain[depth] = ctx
        for ctx in reversed(chain):
            py_done(ctx)
    return len(top.fScopesSeen)


# ---- cache hits ----

def make_cache():
    cache = ts._CContextAwareCache("bench", 40000)
    keys = [nf.FullyScopedName(LOC, "", "key%d" % i) for i in range(KEYS)]
    for i, key in enumerate(keys):
        sub = ts.CInferContextImpl(logger=LOGGER)
        sub.AddScopeSeen(LOC, "scope%d" % (i % 50))
        sub.AddScopeSeen(LOC, "")
        if i % 10 == 0:
            sub.MarkAsIncomplete("cannot-scan")
        cache.StoreCachedResult(key, frozenset({i}), sub)
    return cache, keys


def native_hits(cache, keys, count):
    asker = ts.CInferContextImpl(logger=LOGGER)
    find = cache.FindCachedResult
    rounds = count // len(keys)
    for _ in range(rounds):
        for key in keys:
            find(key, asker)
    return len(asker.fScopesSeen)


def lru_hits(keys, count):
    @functools.lru_cache(maxsize=None)
    def find(key):
        return frozenset({key})

    for key in keys:
        find(key)
    rounds = count // len(keys)
    for _ in range(rounds):
        for key in keys:
            find(key)
    return find.cache_info().hits


def main():
    vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
    best, results = best_in_turn([("native", native_chains, CHAINS), ("python", python_chains, CHAINS)])
    assert results["native"] == results["python"] == DEPTH
    report("chain of %d SubContext/AddScopeSeen/Done x %d" % (DEPTH, CHAINS), best["native"], best["python"],
           note=" (goal at most 0.25)")
    cache, keys = make_cache()
    best, results = best_in_turn([("native", native_hits, cache, keys, HITS), ("lru", lru_hits, keys, HITS)])
    report("FindCachedResult hit x %d" % HITS, best["native"], best["lru"], note=" vs lru_cache hit (goal at most 3)")
    cache.destroy()


if __name__ == "__main__":
    main()
