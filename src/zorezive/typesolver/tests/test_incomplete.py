"""Incompleteness marked up a chain of contexts, stopped by isolation; the
recursion and term-limit walks; clearing; isolations opened and closed."""
import pytest

from conftest import Chain, Reasons
from zorezive import typesolver as ts

R, Q = "cannot-scan", "unresolved-base-class"


def isolate_mid_from(reason):
    def setup(top, mid, bottom):
        mid.StartIsolating(reason)
    return setup


@pytest.mark.parametrize("setup, isolated, stop, expected", [
    # (top, mid, bottom) after bottom.MarkAsIncomplete(R, stop)
    (None, (), True, (R, R, R)),
    (lambda t, m, b: m.MarkAsIncomplete(Q, True), (), True, (Q, Q, R)),  # each keeps its first reason
    (isolate_mid_from(R), (), True, (None, R, R)),
    (isolate_mid_from(R), (), False, (R, R, R)),
    (isolate_mid_from("missing-import-star"), (), True, (R, R, R)),
    (None, {1}, True, (None, R, R)),  # an isolated sub-context stops every reason
    (isolate_mid_from("missing-import-star"), {1}, True, (R, R, R)),  # ... narrowed to one reason
    (lambda t, m, b: b.MarkAsIncomplete(Q, False), (), True, (Q, Q, Q)),  # already incomplete: nothing changes
])
def test_the_marking_walk(setup, isolated, stop, expected):
    chain = Chain(3, isolated=isolated)
    if setup:
        setup(*chain)
    chain[2].MarkAsIncomplete(R, stop)
    assert Reasons(chain) == expected


def test_a_reason_in_the_middle_is_kept_and_the_walk_goes_on():
    top, mid, bottom = Chain(3)
    mid.MarkAsIncomplete(Q)
    top.ClearIncomplete()
    assert Reasons([top, mid, bottom]) == (None, Q, None)
    bottom.MarkAsIncomplete(R)
    assert Reasons([top, mid, bottom]) == (R, Q, R)


def test_unresolved_base_class_marks_like_any_reason():
    top, mid, bottom = Chain(3, isolated={1})
    bottom.MarkIncompleteForUnresolvedBaseClass()
    assert Reasons([top, mid, bottom]) == (None, Q, Q)


@pytest.mark.parametrize("propagate, opened, expected_top", [(True, 1, R), (False, 1, None), (True, 2, None)])
def test_closing_the_last_isolation_passes_the_reason_up(propagate, opened, expected_top):
    top, ctx = Chain(2)
    for _ in range(opened):
        ctx.StartIsolating(R)
    ctx.MarkAsIncomplete(R)
    assert Reasons([top, ctx]) == (None, R)
    ctx.EndIsolating(R, propagate_incomplete_up=propagate)
    assert Reasons([top, ctx]) == (expected_top, R)
    assert ctx._fIsolatedCount == opened - 1
    assert ctx._fIsolatedFromReasons == ({R: 1} if opened == 2 else None)


def test_closing_passes_the_contexts_own_reason_not_the_isolations():
    top, ctx = Chain(2, isolated={1})
    ctx.MarkAsIncomplete(Q)
    ctx.StartIsolating("missing-import-star")
    ctx.EndIsolating("missing-import-star")  # the sub-context's own isolation stays
    assert Reasons([top, ctx]) == (None, Q)
    ctx.EndIsolating("missing-import-star")
    assert Reasons([top, ctx]) == (Q, Q)


def test_closing_an_isolation_that_is_not_open_changes_nothing():
    # Were the count to go below 0, the context would count as isolated and
    # everything marked below it would stop there.
    top, ctx, child = Chain(3)
    ctx.EndIsolating("missing-import-star")
    assert (ctx._fIsolatedCount, ctx._fIsolatedFromReasons) == (0, None)
    child.MarkAsIncomplete(R)
    assert Reasons([top, ctx, child]) == (R, R, R)


def test_isolations_of_several_reasons_count_each():
    ctx = ts.CInferContextImpl()
    for reason in ("a", "b", "a"):
        ctx.StartIsolating(reason)
    assert (ctx._fIsolatedCount, ctx._fIsolatedFromReasons) == (3, {"a": 2, "b": 1})
    ctx.EndIsolating("a")
    ctx.EndIsolating("b")
    assert (ctx._fIsolatedCount, ctx._fIsolatedFromReasons) == (1, {"a": 1})
    ctx.EndIsolating("c")  # not a reason it is isolated from: only the count goes down
    assert (ctx._fIsolatedCount, ctx._fIsolatedFromReasons) == (0, {"a": 1})


def test_recursion_marks_the_contexts_below_the_one_opened_for_the_term(terms, capsys):
    t = [terms("t%d" % i) for i in range(4)]
    chain = Chain(4, t)
    chain[2].MarkAsIncomplete(R)
    chain[3].MarkIncompleteForRecursiveInference(t[1])
    # The reason below the context opened for the term is replaced; that
    # context and those above keep theirs.
    assert Reasons(chain) == (R, R, "recursive-inference", "recursive-inference")
    chain[3].ClearIncomplete()
    chain[3].MarkIncompleteForRecursiveInference(t[3])  # the very context opened for it: nothing
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("isolated, marked", [((), 4), ({2}, 2)])
def test_recursion_on_a_term_no_context_holds_reports_the_chain(terms, capsys, isolated, marked):
    chain = Chain(4, [terms("t%d" % i) for i in range(4)], isolated=isolated)
    chain[3].MarkIncompleteForRecursiveInference(terms("elsewhere"))
    assert Reasons(chain) == (None,) * (4 - marked) + ("recursive-inference",) * marked
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == "Unable to find whole expression"
    assert [line.split(":")[0] for line in lines[1:]] == ["  0", "  1", "  2", "  3"]


def test_the_term_limit_marks_exactly_the_contexts_below_the_top_expression(terms, capsys):
    top, *below = Chain(4, [terms("top"), None, terms("b"), None])
    below[1].MarkAsIncomplete(R, False)
    assert Reasons([top] + below) == (R, R, R, None)
    top.ClearIncomplete()
    below[2].MarkIncompleteForTooManyTerms()
    assert Reasons([top] + below) == (None,) + ("too-many-terms",) * 3
    top.MarkIncompleteForTooManyTerms()
    assert not top.fIncomplete and capsys.readouterr().out == ""


def test_the_term_limit_stops_at_the_top_expression_below_an_isolated_context(terms):
    chain = Chain(4, [terms("top"), None, terms("b"), None], isolated={1})
    assert chain[3]._FindTopExpr(True) == terms("b")
    assert chain[3]._FindTopExpr(False) == terms("top")
    assert chain[3]._FindTopExpr(0) == terms("top") and chain[1]._FindTopExpr(1) is None
    chain[3].MarkIncompleteForTooManyTerms()
    assert Reasons(chain) == (None, None, None, "too-many-terms")


def test_the_term_limit_without_any_whole_expression_stops_at_the_first_context(capsys):
    chain = Chain(3)
    chain[2].MarkIncompleteForTooManyTerms()
    assert Reasons(chain) == (None, None, None) and capsys.readouterr().out == ""


def test_clearing_undoes_the_marking_up_to_the_isolated_context():
    chain = Chain(4)
    chain[1].StartIsolating(R)
    chain[0].MarkAsIncomplete(Q)
    chain[2].MarkAsIncomplete("missing-import-star")
    chain[3].MarkAsIncomplete(R)
    assert Reasons(chain) == (Q, "missing-import-star", "missing-import-star", R)
    chain[3].ClearIncomplete()
    assert Reasons(chain) == (Q, None, None, None)


def test_clearing_a_context_without_a_reason_changes_nothing():
    top, ctx = Chain(2)
    top.MarkAsIncomplete(R)
    ctx.MarkAsIncomplete(R)
    ctx.fReasonIncomplete = None
    ctx.ClearIncomplete()
    assert (ctx.fIncomplete, top.fReasonIncomplete) == (True, R)


def test_clearing_out_of_time_is_refused_while_assertions_run(run_optimized):
    top, ctx = Chain(2)
    ctx.end_time = 0.0
    ctx.OutOfTime()
    with pytest.raises(AssertionError):
        ctx.ClearIncomplete()
    assert Reasons([top, ctx]) == ("out-of-time", "out-of-time")
    out = run_optimized(
        "import types, singleton\n"
        "from zorezive import _quickpath, typesolver as ts\n"
        "ctx = ts.CInferContextImpl(logger=_quickpath.CLogger('x'))\n"
        "child = ctx.SubContext()\n"
        "child.end_time = 0.0\n"
        "child.OutOfTime()\n"
        "child.ClearIncomplete()\n"
        "print(ctx.fIncomplete, ctx.fReasonIncomplete, child.abandoned)\n")
    assert out == "False None True\n"


def test_a_term_beyond_an_isolated_context_is_still_looked_for(terms):
    chain = Chain(3, [terms("top"), terms("iso"), terms("x")], isolated={1})
    assert terms("top") not in chain[2].fTermsLookedFor
    assert chain[2].IsolatedIgnoringTermLookedFor(terms("top")) is True
    assert chain[2].IsolatedIgnoringTermLookedFor(terms("nowhere")) is False
    chain[0].fTermsLookedFor = None
    with pytest.raises(TypeError, match="'NoneType' object is not iterable"):
        chain[2].IsolatedIgnoringTermLookedFor(terms("nowhere"))
