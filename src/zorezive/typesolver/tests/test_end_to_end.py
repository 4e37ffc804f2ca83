"""The frame driven as the engine will drive it, with assertions off as the
product runs: a sub-context per term, results stored in and read back from a
_CContextAwareCache over nestrecord's CScopeDependantCache (which drops what
depended on a changed scope and empties itself when import resolution
changes), a reason-specific isolation around a probe, the term bound, and
the tables called as the scanners call them."""
import pytest

SCENARIO = r'''
import types
import singleton
from guiutils import vgtk
from vornbase import location
from vornbase.destroyable import CDestroyable
from vorntest import typesolverprobe as probe
from zorezive import _quickpath, analysis, manager
from zorezive import namefacts as nf
from zorezive import nestrecord as nr
from zorezive import typesolver as ts

vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
singleton.GetSingletons().fAnalysisMgr = types.SimpleNamespace(
    fTypeSolver=types.SimpleNamespace(fLog=_quickpath.CLogger("TypeSolver")))
a, b = location.CreateFromUrl("file:///p/a.py"), location.CreateFromUrl("file:///p/b.py")

# A small program: for each name, the scopes its definition is read from and
# the names it refers to.
DEFS = {
    "x": ([(a, "")], ["y"]),            # x = y
    "y": ([(a, ""), (b, "")], ["z"]),   # from b import z as y
    "z": ([(b, "")], []),               # z = 1
    "loop1": ([(a, "")], ["loop2"]),
    "loop2": ([(a, "")], ["loop1"]),
    "star": ([(a, "")], ["z"]),         # also from a star import whose source is missing
    "w": ([(b, "")], []),
}
DEFS.update({"n%d" % i: ([(a, "")], ["n%d" % (i + 1)]) for i in range(19)})
DEFS["n19"] = ([(a, "")], [])


class Engine(ts.CTypeSolver):
    """Resolves names of DEFS the way the native engine drives the frame."""

    def __init__(self):
        ts.CTypeSolver.__init__(self)
        self.cache = ts._CContextAwareCache("_fResolvedCache", 40000)
        self.computed = []

    def _destroy_impl(self):
        self.cache.destroy()

    def NewContext(self, end_time=-1.0, dont_scan=False, terms_looked_for=()):
        return ts.CInferContextImpl(end_time, terms_looked_for, None, None, False, dont_scan)

    def Resolve(self, term, ctx=None):
        own = ctx is None
        if own:
            ctx = self.NewContext()
        try:
            if term in ctx.fTermsLookedFor:
                ctx.MarkIncompleteForRecursiveInference(term)
                return frozenset()
            if len(ctx.fTermsLookedFor) >= ctx.fMaxTermsToLookFor:
                ctx.MarkIncompleteForTooManyTerms()
                return frozenset()
            cached = self.cache.FindCachedResult(term, ctx)
            if cached is not None:
                ctx.AddResolutionStep(term, cached)
                return cached
            sub = ctx.SubContext(term)
            self.computed.append(term.name)
            result = self._Compute(term, sub)
            self.cache.StoreCachedResult(term, result, sub)
            ctx.AddResolutionStep(term, result, tuple(sub.GetResolutionStepList()))
            sub.Done()
            return result
        finally:
            if own:
                ctx.Done()

    def _Compute(self, term, ctx):
        if ctx.OutOfTime():
            return frozenset()
        scopes, refs = DEFS[term.name]
        for loc, scope in scopes:
            ctx.AddScopeSeen(loc, scope)
        result = set() if refs else {term.name}
        for ref in refs:
            part = nf.FullyScopedName(term.loc, term.scope_name, ref)
            ctx.BeginSubStep(part)
            found = self.Resolve(part, ctx)
            ctx.EndSubStep(found)
            result |= found
        if term.name == "star":
            # The probe of the star import's source: isolated from its own
            # reason, cleared when names were found elsewhere.
            ctx.StartIsolating(ctx.kMissingImportStar)
            ctx.MarkAsIncomplete(ctx.kMissingImportStar)
            if not result:
                ctx.ClearIncomplete()
            ctx.EndIsolating(ctx.kMissingImportStar)
        return frozenset(result)


def term(name):
    return nf.FullyScopedName(a, "", name)


def show(label, *values):
    print(label, *values)


engine = Engine()

top = probe.new_context(engine)
show("x", sorted(probe.resolve(engine, term("x"), top)), engine.computed, top.fIncomplete,
     sorted(scope for _, scope in top.fScopesSeen), len(top.fScopesSeen))
show("steps", [step[0].name for step in top.GetResolutionStepList()],
     [step[0].name for step in top.GetResolutionStepList()[0][2]])
top.Done()

engine.computed.clear()
again = engine.NewContext()
show("hit", sorted(engine.Resolve(term("x"), again)), engine.computed, len(again.fScopesSeen))
again.Done()


class Records(nr.CInfoCache):
    def __init__(self):
        CDestroyable.__init__(self, nr.CInfoCache.kSignals)


analysis.CZoReziveAnalysis(a).ScopeLogicalsModified([""])
show("after a", [n for n in "xyz" if engine.cache.FindCachedResult(term(n), None) is not None])
engine.computed.clear()
engine.Resolve(term("x"))
show("recomputed", engine.computed)
records = Records()
records.emit("scopes-modified", records, {b: {""}})
show("after b", [n for n in "xyz" if engine.cache.FindCachedResult(term(n), None) is not None])

ctx = engine.NewContext()
show("loop", sorted(engine.Resolve(term("loop1"), ctx)), ctx.fIncomplete,
     engine.cache.FindCachedResult(term("loop2"), None))
ctx.Done()

ctx = engine.NewContext()
show("star", sorted(engine.Resolve(term("star"), ctx)), ctx.fIncomplete, ctx.fReasonIncomplete)
asker = engine.NewContext()
engine.Resolve(term("star"), asker)
show("star again", asker.fReasonIncomplete)

ctx = engine.NewContext()
show("deep", sorted(engine.Resolve(term("n0"), ctx)), ctx.fIncomplete)
stored = [i for i in range(20) if engine.cache.FindCachedResult(term("n%d" % i), None) is not None]
show("stored", stored)
fresh = engine.NewContext()
show("n10 afresh", sorted(engine.Resolve(term("n10"), fresh)), fresh.fIncomplete, fresh.fReasonIncomplete)

late = engine.NewContext(0.0)
show("late", sorted(engine.Resolve(term("w"), late)), late.fReasonIncomplete, late.abandoned)
later = engine.NewContext()
show("late again", sorted(engine.Resolve(term("w"), later)), later.fReasonIncomplete)
late.ClearIncomplete()  # with assertions off nothing stops it
show("cleared", late.fIncomplete, probe.out_of_time(late))

child = probe.sub_context(ctx, term("q"), True)
show("probe", child.fParentCtx is ctx, child.fTermsLookedFor == {term("q")}, probe.out_of_time(child))

manager.CAnalysisFactory().ImportResolutionChanged()
show("emptied", len(engine.cache._fScopeDependentCache._fCache))
cache = engine.cache
probe.destroy(engine)
show("destroyed", engine.destroyed(), cache.destroyed())
'''


def test_the_frame_as_the_engine_drives_it(run_optimized):
    out = run_optimized(SCENARIO)
    assert out.splitlines() == [
        "x ['z'] ['x', 'y', 'z'] False ['', ''] 2",
        "steps ['x'] ['y']",
        "hit ['z'] [] 2",
        "after a ['z']",
        "recomputed ['x', 'y']",
        "after b []",
        # The recursion is marked below the context opened for loop1, whose
        # own result is complete; loop2's, cut short, is not kept.
        "loop [] False None",
        # The missing star source is kept from the chain above the probe
        # until its isolation ends.
        "star ['z'] True missing-import-star",
        "star again missing-import-star",
        # The term bound cut the chain below n0: none of the truncated
        # answers is kept, n0's neither (its context stays complete), so n10
        # asked afresh gets the whole answer.
        "deep [] False",
        "stored []",
        "n10 afresh ['n19'] False None",
        "late [] out-of-time True",
        # Cut short by time early in the budget: kept, with its reason, but
        # a later context with time of its own works it out again.
        "late again ['w'] None",
        "cleared False True",
        "probe True True False",
        "emptied 0",
        "destroyed True True",
    ]
