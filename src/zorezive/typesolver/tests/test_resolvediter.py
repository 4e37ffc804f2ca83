"""The resolved-symbol iterator: compound records and lookup results turned
into resolved symbols, results with nothing to read passed over, the pool
and its Done guard, and the engine's three ways to get one."""
import types

import pytest

from vornbase import location
from zorezive import namefacts as nf
from zorezive import nestrecord
from zorezive import typesolver as ts

A = location.CreateFromUrl("file:///p/a.py")
B = location.CreateFromUrl("file:///p/b.py")


@pytest.fixture
def engine(analysis_mgr):
    engine = ts.CNativeTypeSolverImpl(types.SimpleNamespace(fLog=None), analysis_mgr)
    yield engine
    engine.destroy()


@pytest.fixture
def ctx(engine):
    ctx = engine.NewContext()
    yield ctx
    ctx.Done()


def key(loc, scope):
    return nestrecord.CNestRecordKey(loc, scope, ":p", loc, scope)


def result(loc, scope, name, ibytes):
    return (nf.FullyScopedName(loc, scope, name), key(loc, scope), ibytes)


def triples(it):
    try:
        return [(single.ibytes, single.loc, single.scope_name) for single in it]
    finally:
        it.Done()


def test_compound_records(engine, ctx):
    it = engine.SingleResolvedIter(b":c C;:sD :d f;" + nf.PrefixWithLocationAndScope(b":M", B, "") + b";x", A, "S",
                                   None, ctx)
    assert triples(it) == [(b":c C", A, "S"), (b":d f", A, "D"), (b":M", B, ""), (b"x", A, "S")]


def test_compound_text_is_taken_as_utf8(engine, ctx):
    assert triples(engine.SingleResolvedIter(":d f", A, "S", ctx=ctx)) == [(b":d f", A, "S")]
    with pytest.raises(ValueError, match="^Not bytes or unicode: 5$"):
        engine.SingleResolvedIter(5, A, "S")


def test_nothing_to_walk(engine, ctx):
    assert triples(ts._CSingleResolvedIter(None, A, "S", engine, ctx)) == []
    only_classes = ts.CSingleInfoFilter(nf.kClassPrefix)
    it = engine._SingleResolvedInfoIter(only_classes, b":d f;:d g", A, "S", ctx)
    inner = it._fInfoBytesIter
    assert triples(it) == []
    assert it._fInfoBytesIter is None
    # The inner iterator went back to its pool: the next walk takes it.
    again = engine._SingleResolvedInfoIter(None, b"x", A, "S", ctx)
    assert again._fInfoBytesIter is inner
    again.Done()


def test_lookup_results_in_order_with_results_passed_over(engine, ctx):
    results = [result(A, "", "x", b":d f"),
               (None, None, b""),                        # the engine's not-found answer
               result(A, "", "y", b""),                  # no records
               (nf.FullyScopedName(A, "", "z"), None, b":c C"),  # no key
               result(B, "K", "w", b":v 1;:c C2")]
    it = engine.SingleIterFromLookupResults(results, None, ctx, False)
    assert triples(it) == [(b":d f", A, ""), (b":v 1", B, "K"), (b":c C2", B, "K")]


def test_results_all_rejected_are_passed_over_within_one_step(engine, ctx):
    results = [result(A, "", "x", b":v 1"), result(A, "", "y", b":v 2;:v 3"), result(B, "", "z", b":c C")]
    it = engine.SingleIterFromLookupResults(results, [nf.kClassPrefix], ctx)
    first = it.GetNext() if hasattr(it, "GetNext") else next(it)
    assert (first.ibytes, first.loc) == (b":c C", B)
    assert it._fRemainingLookupResults is None
    assert triples(it) == []


def test_not_found_answers(engine, ctx):
    not_found = [(None, None, b"")]
    assert triples(engine.SingleIterFromLookupResults(not_found, None, ctx)) == []
    assert triples(engine.SingleIterFromLookupResults(not_found, None, ctx, False)) == []
    assert triples(engine.SingleIterFromLookupResults([], None, ctx, False)) == []


def test_the_callers_results_are_not_changed(engine, ctx):
    results = [result(A, "", "x", b":d f"), result(A, "", "y", b":d g")]
    kept = list(results)
    it = engine.SingleIterFromLookupResults(results, None, ctx)
    next(it)
    assert it._fRemainingLookupResults == kept[1:]
    it.Done()
    assert results == kept


@pytest.mark.parametrize("bad, error", [
    (["bad"], TypeError),                                   # a str indexes, yet is no result
    ([5], TypeError),
    ([(None, None, b""), "bad"], TypeError),                # after a result that defines nothing
    ([result(A, "", "x", b":d f"), "bad"], TypeError),      # after one that defines the name
    ([(None, None)], ValueError),
])
@pytest.mark.parametrize("defined_only", [True, False])
def test_malformed_lookup_results_are_refused_by_the_call(engine, ctx, bad, error, defined_only):
    with pytest.raises(error, match="lookup result"):
        engine.SingleIterFromLookupResults(bad, None, ctx, defined_only)
    # The pool is left as it was: the next call hands out a working iterator.
    assert triples(engine.SingleIterFromLookupResults([result(A, "", "x", b":d f")], None, ctx)) == [(b":d f", A, "")]


def test_done_in_the_middle_leaves_nothing_behind(engine, ctx):
    results = [result(A, "", "x", b":d f;:d g"), result(A, "", "y", b":d h")]
    it = engine.SingleIterFromLookupResults(results, None, ctx)
    next(it)
    inner = it._fInfoBytesIter
    it.Done()
    assert (it._fInfoBytesIter, it._fRemainingLookupResults, it._fEngine, it._fCtx) == (None, None, None, None)
    empty = engine.SingleIterFromLookupResults([(None, None, b"")], None, ctx)
    assert empty is it and triples(empty) == []
    walk = engine.SingleResolvedIter(b"x", A, "S", None, ctx)
    assert walk._fInfoBytesIter is inner
    walk.Done()


def test_the_pool_keeps_ten_and_hands_out_the_last(engine, ctx):
    not_found = [(None, None, b"")]
    drained = [engine.SingleIterFromLookupResults(not_found, None, ctx) for _ in range(10)]  # the pool is empty
    iterators = [ts._CSingleResolvedIter(None, None, None, None, None) for _ in range(11)]
    for it in iterators:
        it.Done()
    handed = [engine.SingleIterFromLookupResults(not_found, None, ctx) for _ in range(11)]
    assert handed[:10] == iterators[9::-1]            # the tenth in came out first
    assert all(h is not iterators[10] for h in handed)  # the eleventh was not kept
    for it in handed + drained:
        it.Done()


def test_a_second_done_does_not_list_an_iterator_twice(engine, ctx):
    not_found = [(None, None, b"")]
    drained = [engine.SingleIterFromLookupResults(not_found, None, ctx) for _ in range(10)]  # the pool is empty
    it = ts._CSingleResolvedIter(None, None, None, None, None)
    it.Done()
    it.Done()
    not_found = [(None, None, b"")]
    first = engine.SingleIterFromLookupResults(not_found, None, ctx)
    second = engine.SingleIterFromLookupResults(not_found, None, ctx)
    assert first is it and second is not it
    for it in [first, second] + drained:
        it.Done()


@pytest.mark.parametrize("call, message", [
    (lambda e: e.SingleResolvedIter(b"", A, "S", "not a filter"), "prefix_filter"),
    (lambda e: e.SingleResolvedIter(b"", A, "S", None, "not a context"), "ctx"),
    (lambda e: e._SingleResolvedInfoIter("not a filter", b"", A, "S", None), "type_filter"),
    (lambda e: e.SingleIterFromLookupResults([], None, "not a context"), "ctx"),
    (lambda e: ts._CSingleResolvedIter(b"", A, "S", "not an engine", None), "engine"),
])
def test_argument_types(engine, call, message):
    with pytest.raises(TypeError, match=f"'{message}' has incorrect type"):
        call(engine)


def test_kinds_become_a_filter(engine, ctx):
    results = [result(A, "", "x", b":d f;:c C")]
    it = engine.SingleIterFromLookupResults(results, (nf.kClassPrefix,), ctx)
    assert type(it._fPrefixFilter) is ts.CSingleInfoFilter
    assert triples(it) == [(b":c C", A, "")]
