"""The abstract types other modules bind (CInferContext, CTypeSolver), called
through their tables as those modules call them (vorntest.typesolverprobe
binds them through typesolver_api.h), and their script-visible methods."""
import pytest

from vorntest import typesolverprobe as probe
from zorezive import typesolver as ts


class OnlySubContext(ts.CInferContext):
    def __init__(self, answer=None):
        self.calls = []
        self.answer = answer

    def SubContext(self, whole_expr=None, isolated=False):
        self.calls.append((whole_expr, isolated))
        return self.answer


class OnlyOutOfTime(ts.CInferContext):
    def OutOfTime(self):
        return "yes"  # taken by its truth


def test_a_bare_context_and_its_script_methods_are_abstract():
    for ctx in (ts.CInferContext(), OnlySubContext(), OnlyOutOfTime()):
        for call in (lambda: ts.CInferContext.SubContext(ctx), lambda: ts.CInferContext.OutOfTime(ctx)):
            with pytest.raises(NotImplementedError):
                call()
    assert ts.CInferContext().fIncomplete is None
    with pytest.raises(NotImplementedError):
        probe.sub_context(ts.CInferContext())
    with pytest.raises(NotImplementedError):
        probe.out_of_time(ts.CInferContext())


def test_a_subclass_defining_one_operation_gets_that_one_called(terms):
    child = ts.CInferContext()
    sub = OnlySubContext(child)
    assert probe.sub_context(sub, terms("x"), True) is child
    assert sub.calls == [(terms("x"), True)]
    with pytest.raises(NotImplementedError):
        probe.out_of_time(sub)
    other = OnlyOutOfTime()
    assert probe.out_of_time(other) is True
    with pytest.raises(NotImplementedError):
        probe.sub_context(other)
    # A caller that asks for the native operation gets it.
    with pytest.raises(NotImplementedError):
        probe.sub_context(sub, look_for_override=False)


@pytest.mark.parametrize("answer, ok", [(None, True), (ts.CInferContextImpl, True), (5, False)])
def test_an_overriding_sub_context_must_give_a_context_or_none(answer, ok):
    sub = OnlySubContext(answer() if isinstance(answer, type) else answer)
    if ok:
        assert probe.sub_context(sub) is sub.answer
    else:
        with pytest.raises(TypeError, match="Cannot convert int to zorezive.typesolver.CInferContext"):
            probe.sub_context(sub)


def test_the_implementation_answers_the_abstract_slots(terms):
    ctx = ts.CInferContextImpl()
    child = probe.sub_context(ctx, terms("x"), True)
    assert type(child) is ts.CInferContextImpl
    assert child.fParentCtx is ctx and child.fTermsLookedFor == {terms("x")} and child._fIsolatedCount == 1
    assert probe.out_of_time(child) is False
    child.end_time = 0.0
    assert probe.out_of_time(child) is True and ctx.abandoned
    with pytest.raises(TypeError, match="CFullyScopedName"):
        probe.sub_context(ctx, "not a term")


class Recording(ts.CTypeSolver):
    def __init__(self):
        ts.CTypeSolver.__init__(self)
        self.calls = []

    def NewContext(self, *args):
        self.calls.append(args)
        return ts.CInferContextImpl()

    def Resolve(self, fully_scoped, ctx=None):
        self.calls.append((fully_scoped, ctx))
        return {fully_scoped}


class OnlyResolve(ts.CTypeSolver):
    def Resolve(self, fully_scoped, ctx=None):
        return set()


def test_native_new_context_takes_a_leading_part_of_its_arguments(terms):
    engine = Recording()
    for args in ((), (5,), (5, 1), (5, 0, [terms("x")])):
        assert type(probe.new_context(engine, *args)) is ts.CInferContextImpl
    assert engine.calls == [(-1.0, False, ()), (5.0, False, ()), (5.0, True, ()), (5.0, False, [terms("x")])]


def test_native_resolve_reaches_the_scripts_method(terms):
    engine = Recording()
    ctx = ts.CInferContextImpl()
    assert probe.resolve(engine, terms("x")) == {terms("x")}
    assert probe.resolve(engine, terms("y"), ctx) == {terms("y")}
    assert engine.calls == [(terms("x"), None), (terms("y"), ctx)]


def test_an_engine_defining_only_resolve(terms):
    engine = OnlyResolve()
    assert probe.resolve(engine, terms("x")) == set()
    with pytest.raises(NotImplementedError):
        probe.new_context(engine)
    with pytest.raises(NotImplementedError):
        probe.resolve(ts.CTypeSolver(), terms("x"))


def test_the_script_methods_of_the_abstract_engine_always_raise(terms):
    engine = Recording()
    for call in (lambda: ts.CTypeSolver.NewContext(engine), lambda: ts.CTypeSolver.NewContext(engine, 1.0, True, ()),
                 lambda: ts.CTypeSolver.Resolve(engine, terms("x")),
                 lambda: ts.CTypeSolver.Resolve(engine, None, ts.CInferContextImpl())):
        with pytest.raises(NotImplementedError):
            call()
    assert engine.calls == []
    assert engine.NewContext() is not None  # the subclass's own methods run as methods


@pytest.mark.parametrize("call, message", [
    (lambda e, t: e.Resolve(t, 5), r"Argument 'ctx' has incorrect type \(expected zorezive.typesolver.CInferContext, "
                                   r"got int\)"),
    (lambda e, t: e.Resolve("x"), r"Argument 'fully_scoped' has incorrect type"),
    (lambda e, t: e.Resolve(), r"Resolve\(\) takes at least 1 positional argument \(0 given\)"),
    (lambda e, t: e.NewContext(1, 2, 3, 4), r"NewContext\(\) takes at most 3 positional arguments"),
    (lambda e, t: e.NewContext("soon"), "must be real number"),
])
def test_bad_engine_arguments(terms, call, message):
    with pytest.raises(TypeError, match=message):
        call(ts.CTypeSolver(), terms("x"))


def test_destroy_through_the_table_runs_the_subclasses_clean_up():
    class Engine(ts.CTypeSolver):
        cleaned = 0

        def _destroy_impl(self):
            Engine.cleaned += 1

    engine = Engine()
    assert probe.destroy(engine) is None and engine.destroyed() and Engine.cleaned == 1
    probe.destroy(engine)
    assert Engine.cleaned == 1
