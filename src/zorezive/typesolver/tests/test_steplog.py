"""The resolution step log: steps, their folding, sub-steps of compound
terms, the readers, and the text log with its prefix."""
import pytest

from zorezive import _quickpath
from zorezive import typesolver as ts

C = ts.CInferContextImpl
R1, R2 = frozenset({"r1"}), frozenset({"r2"})


@pytest.fixture
def t(terms):
    return {name: terms(name) for name in ("T", "U", "V")}


@pytest.mark.parametrize("whole, before, args, expected", [
    # Folded: the step only wraps the single step (same term, same result) that produced it.
    ("T", [], ("T", R1, (("T", R1, "X"),)), [("T", R1, "X")]),
    (None, [], ("T", R1, (("T", R1, "X"),)), [("T", R1, "X")]),  # no whole expression: the same rule
    # Not folded:
    ("T", [("V", R2, ())], ("T", R1, (("T", R1, "X"),)), [("V", R2, ()), ("T", R1, (("T", R1, "X"),))]),
    ("T", [], ("T", R1, (("T", R1, "X"), ("T", R1, "Y"))), [("T", R1, (("T", R1, "X"), ("T", R1, "Y")))]),
    ("U", [], ("T", R1, (("T", R1, "X"),)), [("T", R1, (("T", R1, "X"),))]),
    ("T", [], ("T", R1, (("T", R2, "X"),)), [("T", R1, (("T", R2, "X"),))]),
    ("T", [], ("T", R1, (("U", R1, "X"),)), [("T", R1, (("U", R1, "X"),))]),
    ("T", [], ("T", R1), [("T", R1, ())]),  # sub_steps default to the empty tuple
])
def test_adding_a_step_folds_it_only_when_it_wraps_its_one_step(t, whole, before, args, expected):
    name = lambda x: t.get(x, x)
    deep = lambda step: tuple(deep(s) if isinstance(s, tuple) else name(s) for s in step)
    ctx = C(whole_expr=name(whole) if whole else None)
    ctx._fResolutionStepList.extend(deep(step) for step in before)
    ctx.AddResolutionStep(*deep(args))
    assert ctx.GetResolutionStepList() == [deep(step) for step in expected]


def test_steps_of_an_open_sub_step_are_gathered_apart_unfolded(t):
    ctx = C()
    ctx.BeginSubStep(t["T"])
    assert ctx.fLoggingPrefix == "  " and ctx._fCurrentSubTerm == t["T"]
    ctx.AddResolutionStep(t["T"], R1, ((t["T"], R1, "X"),))
    assert ctx.GetCurrentPartStepList() == [(t["T"], R1, ((t["T"], R1, "X"),))]
    assert ctx._fResolutionStepList == []
    with pytest.raises(NotImplementedError):
        ctx.GetResolutionStepList()
    ctx.EndSubStep(R1)
    assert ctx.GetResolutionStepList() == [(t["T"], R1, ((t["T"], R1, "X"),))]  # its one step, moved up
    assert (ctx.fLoggingPrefix, ctx._fCurrentSubTerm, ctx.GetCurrentPartStepList()) == ("", None, None)


@pytest.mark.parametrize("gathered, result, expected", [
    ([("T", R1, "Y")], R1, ("T", R1, "Y")),
    ([("T", R1, "Y")], R2, ("T", R2, [("T", R1, "Y")])),
    ([("U", R1, "Y")], R1, ("T", R1, [("U", R1, "Y")])),
    ([], R1, ("T", R1, [])),
    ([("T", R1, "Y"), ("T", R1, "Z")], R1, ("T", R1, [("T", R1, "Y"), ("T", R1, "Z")])),
])
def test_closing_a_sub_step_folds_its_one_step_of_the_same_term_and_result(t, gathered, result, expected):
    name = lambda x: t.get(x, x) if isinstance(x, str) else x
    ctx = C()
    ctx.BeginSubStep(t["T"])
    for term, resolved, subs in gathered:
        ctx.AddResolutionStep(name(term), resolved, subs)
    ctx.EndSubStep(result)
    term, resolved, subs = expected
    if isinstance(subs, list):
        subs = [(name(a), b, c) for a, b, c in subs]
    assert ctx.GetResolutionStepList() == [(name(term), resolved, subs)]


def test_sub_steps_do_not_nest_and_must_be_open_to_close(t):
    ctx = C()
    with pytest.raises(TypeError, match="object of type 'NoneType' has no len()"):
        ctx.EndSubStep(R1)
    with pytest.raises(TypeError, match="CFullyScopedName"):
        ctx.BeginSubStep("T")
    assert ctx.GetCurrentPartStepList() is None
    ctx.BeginSubStep(None)
    with pytest.raises(AssertionError):
        ctx.BeginSubStep(t["U"])
    assert ctx._fCurrentSubTerm is None and ctx.fLoggingPrefix == "  "


def test_a_second_sub_step_without_assertions_starts_afresh(run_optimized):
    out = run_optimized(
        "from zorezive import _quickpath, typesolver as ts\n"
        "ctx = ts.CInferContextImpl(logger=_quickpath.CLogger('x'))\n"
        "ctx.BeginSubStep(None)\n"
        "ctx.AddResolutionStep(None, 1)\n"
        "ctx.BeginSubStep(None)\n"
        "print(repr(ctx.fLoggingPrefix), ctx.GetCurrentPartStepList())\n")
    assert out == "'    ' []\n"


def test_the_last_step(t):
    ctx = C()
    assert ctx.GetLastResolutionStep() is None
    ctx.AddResolutionStep(t["U"], R2)
    ctx.BeginSubStep(t["T"])
    assert ctx.GetLastResolutionStep() == (t["U"], R2, ())  # the sub-step has none yet
    ctx.AddResolutionStep(t["V"], R1)
    assert ctx.GetLastResolutionStep() == (t["V"], R1, ())


def test_log_writes_prefixed_lines_only_with_an_output_file(logged, t):
    quiet = C(logger=_quickpath.CLogger("quiet"))
    quiet.Log("%d unformatted", "never formatted")  # no output file: nothing happens
    ctx = C()
    ctx.Log("resolving %s in %d steps", ("x", 3))
    ctx.BeginSubStep(t["T"])
    ctx.Log("part %s", ["y"])
    ctx.EndSubStep(R1)
    ctx.Log("done")
    assert logged.lines == ["TypeSolver: resolving x in 3 steps\n", "TypeSolver:   part y\n", "TypeSolver: done\n"]
    with pytest.raises(TypeError):
        ctx.Log("%d", ("not a number",))


def test_a_context_that_is_done_refuses_its_log(t):
    ctx = C()
    ctx.Done()
    for call in (lambda: ctx.AddResolutionStep(t["T"], R1), lambda: ctx.GetLastResolutionStep()):
        with pytest.raises(TypeError):
            call()
    assert ctx.GetResolutionStepList() is None
