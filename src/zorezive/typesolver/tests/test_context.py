"""CInferContextImpl: initialisation, sub-contexts, the pool, the time check
and abandonment, scope dependencies, needed scans and the debugging aids."""
import re
import subprocess
import sys
import textwrap

import pytest

from conftest import Chain, Reasons
from zorezive import _quickpath
from zorezive import namefacts as nf
from zorezive import typesolver as ts

C = ts.CInferContextImpl


def test_a_new_context_holds_what_init_gives(registry, terms):
    term = terms("x")
    ctx = C(fTermsLookedFor=[terms("y")], whole_expr=term)
    assert ctx.end_time - ctx._fStartTime == 0.5
    assert abs(ctx._fStartTime - _quickpath.GetNowTime()) < 5
    assert ctx.fTermsLookedFor == {terms("y"), term} and ctx.fWholeExpr is term
    fields = {name: getattr(ctx, name) for name in (
        "fScopesSeen", "fMaxTermsToLookFor", "abandoned", "fParentCtx", "fScopeStack", "fReasonIncomplete",
        "fIgnoreCache", "fDontScan", "fNeedsScan", "fLoggingEnabled", "fLoggingPrefix", "_fCurrentSubTerm",
        "_fCurrentSubTermStepList", "_fResolutionStepList", "_fIsolatedCount", "_fIsolatedFromReasons",
        "fIncomplete")}
    assert fields == {
        "fScopesSeen": set(), "fMaxTermsToLookFor": 16, "abandoned": False, "fParentCtx": None, "fScopeStack": [],
        "fReasonIncomplete": None, "fIgnoreCache": False, "fDontScan": False, "fNeedsScan": None,
        "fLoggingEnabled": False, "fLoggingPrefix": "", "_fCurrentSubTerm": None,
        "_fCurrentSubTermStepList": None, "_fResolutionStepList": [], "_fIsolatedCount": 0,
        "_fIsolatedFromReasons": None, "fIncomplete": False}
    # Without a logger of its own the context takes the registry's engine's.
    assert ctx.fLog is registry.fAnalysisMgr.fTypeSolver.fLog


@pytest.mark.parametrize("given, expected", [(-1, "budget"), (-1e9, "budget"), (0, 0.0), (1e12, 1e12)])
def test_end_time_is_the_given_one_or_the_budget(given, expected):
    ctx = C(end_time=given)
    assert ctx.end_time == (ctx._fStartTime + 0.5 if expected == "budget" else expected)


def test_a_context_made_with_end_time_zero_expires_at_the_first_check():
    ctx = C(end_time=0)
    assert ctx.OutOfTime() is True and ctx.abandoned
    assert (ctx.fIncomplete, ctx.fReasonIncomplete) == (True, "out-of-time")


def test_the_time_check_on_a_clock_the_test_moves():
    # The clock is the one _quickpath took at its import: a child process
    # gives it one that only moves when told.
    code = textwrap.dedent("""
        import time, types
        now = [1000.0]
        time.time = lambda: now[0]
        import singleton
        from zorezive import _quickpath
        from zorezive import typesolver as ts
        singleton.GetSingletons().fAnalysisMgr = types.SimpleNamespace(
            fTypeSolver=types.SimpleNamespace(fLog=_quickpath.CLogger("TypeSolver")))
        top = ts.CInferContextImpl()
        child = top.SubContext()
        print(top._fStartTime, top.end_time, child.end_time)
        now[0] = 1000.5
        print(child.OutOfTime(), top.OutOfTime())    # equal is still in time
        now[0] = 1000.5001
        print(child.OutOfTime(), child.abandoned, top.abandoned)
        now[0] = 0.0                                  # abandoned: the clock is not read again
        print(child.OutOfTime(), top.OutOfTime())
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert done.stdout.split("\n") == ["1000.0 1000.5 1000.5", "False False", "True True True", "True True", ""]


def test_a_child_shares_the_deadline_and_copies_the_terms(terms):
    top = C(whole_expr=terms("a"), ignore_cache=True, dont_scan=True, max_terms_to_look_for=5)
    child = top.SubContext(terms("b"))
    assert child.fParentCtx is top and child.end_time == top.end_time
    assert child.fTermsLookedFor == {terms("a"), terms("b")} and top.fTermsLookedFor == {terms("a")}
    child.fTermsLookedFor.add(terms("c"))
    assert top.fTermsLookedFor == {terms("a")}
    assert (child.fIgnoreCache, child.fDontScan, child.fMaxTermsToLookFor) == (True, True, 5)
    assert child.fLog is top.fLog and child.fScopesSeen == set() and child._fResolutionStepList == []


@pytest.mark.parametrize("whole_expr, terms_held", [(None, set()), ("b", {"b"})])
def test_an_isolated_child_holds_only_its_whole_expression(terms, whole_expr, terms_held):
    top = C(whole_expr=terms("a"))
    child = top.SubContext(terms(whole_expr) if whole_expr else None, isolated=True)
    assert child.fTermsLookedFor == {terms(t) for t in terms_held}
    assert (child._fIsolatedCount, child._fIsolatedFromReasons) == (1, None)


@pytest.mark.parametrize("parent_logs, expected", [(True, "  "), (False, "")])
def test_a_child_of_a_logging_context_is_indented_once(logged, parent_logs, expected):
    top = C() if parent_logs else C(logger=_quickpath.CLogger("quiet"))
    top.fLoggingPrefix = "    "  # as inside a sub-step
    assert top.fLoggingEnabled is parent_logs
    assert top.SubContext().fLoggingPrefix == expected


def test_done_clears_the_context_into_the_pool_and_the_next_child_reuses_it(locs, terms):
    top = C()
    ctx = top.SubContext(terms("x"))
    ctx.AddScopeSeen(locs.a, "f")
    seen, steps = ctx.fScopesSeen, ctx._fResolutionStepList
    ctx.MarkAsIncomplete("cannot-scan")
    assert ctx.Done() is None
    cleared = {name: getattr(ctx, name) for name in (
        "end_time", "fScopesSeen", "fTermsLookedFor", "fMaxTermsToLookFor", "abandoned", "fParentCtx",
        "fScopeStack", "fWholeExpr", "fReasonIncomplete", "fIncomplete", "fLog", "fLoggingPrefix",
        "_fResolutionStepList", "_fStartTime", "_fIsolatedCount")}
    assert cleared == {"end_time": 0.0, "fScopesSeen": None, "fTermsLookedFor": None, "fMaxTermsToLookFor": 0,
                       "abandoned": False, "fParentCtx": None, "fScopeStack": None, "fWholeExpr": None,
                       "fReasonIncomplete": None, "fIncomplete": False, "fLog": None, "fLoggingPrefix": None,
                       "_fResolutionStepList": None, "_fStartTime": 0.0, "_fIsolatedCount": 0}
    # What was taken from the context before Done keeps its contents.
    assert seen == {(locs.a, "f")} and steps == []
    other = C()
    again = other.SubContext(terms("y"))
    assert again is ctx
    assert again.fParentCtx is other and again.fWholeExpr == terms("y") and not again.fIncomplete


def test_done_twice_lists_the_context_once():
    top = C()
    ctx = top.SubContext()
    ctx.Done()
    ctx.Done()
    first, second = top.SubContext(), top.SubContext()
    assert first is ctx and second is not ctx  # one owner each


def test_constructing_a_pooled_context_again_takes_it_out_of_the_pool():
    top = C()
    ctx = top.SubContext()
    ctx.Done()
    ctx.__init__()
    assert top.SubContext() is not ctx


def test_a_child_whose_init_fails_does_not_go_back_to_the_pool(registry):
    top = C()
    pooled = top.SubContext()
    pooled.Done()
    orphan = C()
    orphan.fLog = None  # the child must then take the registry's logger
    registry.fAnalysisMgr = None
    with pytest.raises(AttributeError, match="fTypeSolver"):
        orphan.SubContext()
    assert top.SubContext() is not pooled


def test_a_deadline_passing_abandons_the_whole_chain_isolation_notwithstanding():
    top, mid, bottom = Chain(3, isolated={1})
    mid.MarkAsIncomplete("cannot-scan")
    bottom.end_time = 0.0
    assert bottom.OutOfTime() is True
    assert [ctx.abandoned for ctx in (top, mid, bottom)] == [True, True, True]
    assert Reasons([top, mid, bottom]) == ("out-of-time", "cannot-scan", "out-of-time")
    top.end_time = 1e12
    assert top.OutOfTime() is True


def test_running_out_of_time_is_logged_once(logged, capsys):
    top = C()
    ctx = top.SubContext()
    ctx.end_time = 0.0
    assert ctx.OutOfTime() and ctx.OutOfTime() and top.OutOfTime()
    assert len(logged.lines) == 1
    assert re.fullmatch(r"TypeSolver: Abandoning inference, out of time: end time = 0\.000; now = \d+\.\d{3}\n",
                        logged.lines[0])
    out, err = capsys.readouterr()
    assert out == "  stack is:\n"
    assert "test_running_out_of_time_is_logged_once" in err  # the call stack


def test_scope_seen_goes_up_until_an_ancestor_holds_it(locs):
    top, mid, bottom = Chain(3)
    mid.AddScopeSeen(locs.a, "f")
    top.fScopesSeen = set()
    bottom.AddScopeSeen(locs.a, "f")
    assert (top.fScopesSeen, mid.fScopesSeen, bottom.fScopesSeen) == (set(), {(locs.a, "f")}, {(locs.a, "f")})
    bottom.AddScopeSeen(locs.b, "g")
    assert (locs.b, "g") in top.fScopesSeen


def test_scopes_seen_in_bulk(locs):
    top, mid, bottom = Chain(3)
    mid.fScopesSeen.add((locs.a, "f"))
    bottom.UpdateScopesSeen(frozenset({(locs.a, "f")}))
    assert top.fScopesSeen == set()  # mid did not grow: the walk stopped there
    bottom.UpdateScopesSeen({(locs.a, "f"), (locs.b, "g")})
    assert top.fScopesSeen == {(locs.a, "f"), (locs.b, "g")}
    bottom.UpdateScopesSeen(set())
    with pytest.raises(TypeError, match="scopes_seen"):
        bottom.UpdateScopesSeen([(locs.c, "h")])
    with pytest.raises(TypeError):
        bottom.UpdateScopesSeen(scopes_seen=set())  # by position only


def test_needed_scans_reach_every_context_of_the_chain(locs):
    chain = Chain(3)
    chain[2].AddToNeedsScan({})
    assert [ctx.fNeedsScan for ctx in chain] == [set(), set(), set()]
    chain[2].AddToNeedsScan({(locs.a, "f"): ["A", "B"]})
    assert all(ctx.fNeedsScan == {(locs.a, "f", "A"), (locs.a, "f", "B")} for ctx in chain)


@pytest.mark.parametrize("to_add, error, message", [
    (None, AttributeError, "items"),
    ([("x", "y")], TypeError, "to_add_dict"),
    ({("only-loc",): ["A"]}, ValueError, r"not enough values to unpack \(expected 2, got 1\)"),
    ({("l", "s", "x"): ["A"]}, ValueError, r"too many values to unpack \(expected 2\)"),
    ({("l", "s"): 3}, TypeError, "not iterable"),
])
def test_needed_scans_refused(to_add, error, message):
    top, bottom = Chain(2)
    with pytest.raises(error, match=message):
        bottom.AddToNeedsScan(to_add)
    if to_add is None:  # the needs-scan sets are made before the dict is read
        assert top.fNeedsScan == set()


def test_print_ctx_stack_prints_the_chain_top_first(capsys, terms):
    top, mid, bottom = Chain(3, [None, terms("m"), None])
    assert top._PrintCtxStack() == 0
    assert bottom._PrintCtxStack() == 2
    lines = capsys.readouterr().out.splitlines()
    starts = ["%.3f" % ctx._fStartTime for ctx in (top, top, mid, bottom)]
    assert lines == ["  0: start time = %s; whole expr: None" % starts[0],
                     "  0: start time = %s; whole expr: None" % starts[1],
                     "  1: start time = %s; whole expr: %r" % (starts[2], terms("m")),
                     "  2: start time = %s; whole expr: None" % starts[3]]


def test_disabling_time_checks_lifts_the_chain_deadline():
    top, mid, bottom = Chain(3)
    other = C(end_time=0)
    other.OutOfTime()
    bottom._DbgDisableTimeChecks()
    assert [ctx.end_time for ctx in (top, mid, bottom)] == [float(sys.maxsize)] * 3
    assert not any(ctx.OutOfTime() for ctx in (top, mid, bottom))
    assert bottom.SubContext().end_time == float(sys.maxsize)
    other._DbgDisableTimeChecks()
    assert other.OutOfTime()  # already abandoned


TERM = object()  # stands for a term, made in the test


@pytest.mark.parametrize("field, good, bad, error", [
    ("fScopesSeen", {1}, [1], "Expected set, got list"),
    ("fTermsLookedFor", set(), frozenset(), "Expected set, got frozenset"),
    ("fNeedsScan", set(), {}, "Expected set, got dict"),
    ("fScopeStack", [1], (1,), "Expected list, got tuple"),
    ("_fResolutionStepList", [], (), "Expected list, got tuple"),
    ("_fCurrentSubTermStepList", [], (), "Expected list, got tuple"),
    ("_fIsolatedFromReasons", {"r": 1}, [], "Expected dict, got list"),
    ("fLoggingPrefix", "  ", b"  ", "Expected str, got bytes"),
    ("fWholeExpr", TERM, "x", "Cannot convert str to zorezive.namefacts.CFullyScopedName"),
    ("_fCurrentSubTerm", TERM, 3, "Cannot convert int to zorezive.namefacts.CFullyScopedName"),
    ("fLog", _quickpath.CLogger("x"), "log", "Cannot convert str to zorezive._quickpath.CLogger"),
    ("fParentCtx", C.__new__(C), ts.CInferContext(), "Cannot convert zorezive.typesolver.CInferContext to "),
    ("fReasonIncomplete", ["any", "object"], None, None),
    ("end_time", 7, "soon", "must be real number"),
    ("_fStartTime", 1.5, None, "must be real number"),
    ("fMaxTermsToLookFor", 3, 2 ** 31, "too large"),
    ("_fIsolatedCount", 2 ** 40, 2 ** 70, "too large"),
])
def test_field_assignment_keeps_the_fields_type(terms, field, good, bad, error):
    ctx = C()
    good = terms("t") if good is TERM else good
    setattr(ctx, field, good)
    assert getattr(ctx, field) == good
    if error:
        with pytest.raises((TypeError, OverflowError), match=error):
            setattr(ctx, field, bad)
        assert getattr(ctx, field) == good  # the refused value left the field as it was
    if not isinstance(good, (int, float)):
        delattr(ctx, field)
        assert getattr(ctx, field) is None


def test_flags_take_any_value_by_its_truth():
    ctx = C()
    ctx.abandoned, ctx.fIgnoreCache, ctx.fDontScan, ctx.fLoggingEnabled = 1, "yes", [], 0.0
    assert (ctx.abandoned, ctx.fIgnoreCache, ctx.fDontScan, ctx.fLoggingEnabled) == (True, True, False, False)
    with pytest.raises(AttributeError):
        ctx.fIncomplete = True  # the scripts read it; the walks write it


def test_no_context_becomes_its_own_ancestor():
    top, mid, bottom = Chain(3)
    for child, parent in ((top, top), (top, bottom), (mid, bottom)):
        with pytest.raises(ValueError, match="its own ancestor"):
            child.fParentCtx = parent
    # A context handed back and then asked for a child would get itself from
    # the pool as its own child.
    lone = C()
    lone.Done()
    with pytest.raises(ValueError, match="its own ancestor"):
        lone.SubContext(isolated=True)
    lone.MarkAsIncomplete("cannot-scan")  # every walk still ends


@pytest.mark.parametrize("call, error, message", [
    (lambda ctx: ctx.SubContext(whole_expr=5), TypeError,
     r"Argument 'whole_expr' has incorrect type \(expected zorezive.namefacts.CFullyScopedName, got int\)"),
    (lambda ctx: ctx.SubContext(None, False, 3), TypeError, r"SubContext\(\) takes at most 2"),
    (lambda ctx: ctx.AddScopeSeen(1), TypeError, r"AddScopeSeen\(\) takes exactly 2 positional arguments"),
    (lambda ctx: ctx.AddScopeSeen(1, scope="f"), TypeError, "unexpected keyword argument 'scope'"),
    (lambda ctx: C(parent_ctx=5), TypeError, "Cannot convert int to zorezive.typesolver.CInferContextImpl"),
    (lambda ctx: C(logger=5), TypeError, "Cannot convert int to zorezive._quickpath.CLogger"),
    (lambda ctx: C(whole_expr="x"), TypeError, "Cannot convert str to zorezive.namefacts.CFullyScopedName"),
    (lambda ctx: C(fTermsLookedFor=5), TypeError, "not iterable"),
    (lambda ctx: C(max_terms_to_look_for=2 ** 40), OverflowError, ""),
    (lambda ctx: C(end_time="x"), TypeError, ""),
    (lambda ctx: C(1, 2, 3, 4, 5, 6, 7, 8, 9, 10), TypeError, r"__init__\(\) takes at most 9 positional arguments"),
])
def test_bad_arguments_raise_the_usual_errors(call, error, message):
    with pytest.raises(error, match=message):
        call(C())


def test_a_context_made_without_init_raises_but_never_crashes(locs):
    ctx = C.__new__(C)
    assert (ctx.fIncomplete, ctx.fScopesSeen, ctx.end_time, ctx.fLoggingPrefix) == (None, None, 0.0, None)
    with pytest.raises(TypeError, match="object of type 'NoneType' has no len()"):
        ctx.AddScopeSeen(locs.a, "f")
    with pytest.raises(TypeError):
        ctx.SubContext()  # its terms are None
    with pytest.raises(TypeError):
        ctx.EndSubStep(None)
    ctx.MarkAsIncomplete("cannot-scan")
    assert Reasons([ctx]) == ("cannot-scan",)
    ctx.Done()


def test_a_subclass_is_refused():
    with pytest.raises(TypeError):
        type("Sub", (C,), {})


def test_terms_and_reasons_read_through_the_class_and_a_context():
    assert (C.kOutOfTime, C.kRecursiveInference, C.kCannotScan, C.kTooManyTerms, C.kMissingImportStar,
            C.kUnresolvedBaseClass) == ("out-of-time", "recursive-inference", "cannot-scan", "too-many-terms",
                                        "missing-import-star", "unresolved-base-class")
    assert C().kTooManyTerms == "too-many-terms"
    assert isinstance(C(), ts.CInferContext)
