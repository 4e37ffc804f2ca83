"""Resolve and the meanings of names over stored scope records: classes and
defs, self, imports, plain equivalents and their cycles, builtin classes and
typed literals, hints first, unwrapping, the cache (a hit handed out as a new
set and logged as a computed result is), and the guards of Resolve."""
import pytest

from zorezive import namefacts as nf
from zorezive import typesolver as ts

SET, HINT = nf.kSetPrefix, nf.kTypeHintPrefix


def cls(name):
    return SET + b"1;" + nf.BuildClassInfo(name, 0, None, "")


def fn(scope, prefix=None):
    return SET + b"1;" + nf.BuildDefInfoStr(prefix or nf.kFunctionPrefix, scope, "(x)", ())


@pytest.fixture
def names(project):
    project.store(project.m, "", names={
        "K": cls("K"), "f": fn("f|0|"), "alias": SET + b"1;K", "a": SET + b"1;b", "b": SET + b"1;a",
        "num": SET + b"1;" + nf.kBuiltinClassPrefix + b"int", "os": SET + b"1;" + nf.kImportPrefix + b"os",
        "P": SET + b"1;" + nf.kFromImportPrefix + b".a pub", "hinted": SET + b"1;K;" + HINT + b"int",
        "nothing": SET + b"1;" + nf.BuildLiteralInfo("None", "None"),
    }, STAR=b":f.a *;:f.b *")
    project.store(project.m, "K|0|", "c", names={"m": fn("K|0|.m|0|", nf.kUnboundMethodPrefix)})
    project.store(project.m, "K|0|.m|0|", "m", names={"self": SET + b"1;" + nf.kSelfPrefix})
    project.store(project.a, "", names={"pub": fn("pub|0|")}, STAR=b":f.pkg *")
    return project


def resolve(project, text, scope="", ctx=None):
    own = ctx is None
    ctx = ctx or project.engine.NewContext()
    try:
        return project.engine.Resolve(nf.FullyScopedName(project.m, scope, text), ctx)
    finally:
        if own:
            ctx.Done()


def shapes(project, resolved):
    """(kind, defined or instance class name, file) of each meaning."""
    out = set()
    for single in resolved:
        name = single.GetClassNameOfInstance() if single.IsInstance() else single.GetDefinedScopeName()
        out.add((chr(single.kind), name, project.labels.get(single.loc, "builtins" if single.loc else None)))
    return out


@pytest.mark.parametrize("text, scope, expected", [
    ("K", "", {("c", "K|0|", "m.py")}),
    ("f", "", {("d", "f|0|", "m.py")}),
    ("alias", "", {("c", "K|0|", "m.py")}),
    ("((K))", "", {("c", "K|0|", "m.py")}),
    ("self", "K|0|.m|0|", {("i", "K|0|", "m.py")}),
    ("P", "", {("d", "pub|0|", "a.py")}),          # the def behind a from-import-as
    ("pub", "", {("d", "pub|0|", "a.py")}),        # through a star import
    ("hinted", "", None),                          # the hint alone
    ("nothing", "", set()),                        # a None literal gives nothing
    ("missing", "", set()),
    ("K.x", "", set()),                            # K has no attribute x
    ("K.m", "", {("U", "K|0|.m|0|", "m.py")}),     # the unbound method, through the attribute trailer
    ("K|0|", "", {("c", "K|0|", "m.py")}),
])
def test_the_meanings_of_names(names, text, scope, expected):
    resolved = resolve(names, text, scope)
    if expected is None:
        assert {s.ibytes for s in resolved} == {HINT + b"int"}
    else:
        assert shapes(names, resolved) == expected


def test_a_module_its_top_level_and_an_import(names):
    (module,) = resolve(names, "")
    assert module.IsModule() and module.loc is names.m
    (os_module,) = resolve(names, "os")
    assert os_module.IsModule() and os_module.loc.fUrl.endswith("/os.py")


def test_a_builtin_class_record_is_a_typed_literal_without_location(names):
    (literal,) = resolve(names, "num")
    assert (literal.ibytes, literal.loc, literal.scope_name) == (nf.kTypedLiteralPrefix + b"int", None, "")


def test_an_unbound_method_is_bound_from_an_instance_scope_only(names):
    ctx = names.engine.NewContext()
    unbound = nf.SingleResolvedInfo(nf.BuildDefInfoStr(nf.kUnboundMethodPrefix, "K|0|.m|0|", "(self)", ()),
                                    names.m, "K|0|", None)
    try:
        for as_attrib, scope, kind in [(True, "K|0|:", "m"), (False, "K|0|:", "U"), (True, "", "U")]:
            resolved = set()
            names.engine._AddResolvedsForDefInfoBytes(resolved, unbound, as_attrib, scope, ctx)
            (meaning,) = resolved
            assert chr(meaning.kind) == kind
    finally:
        ctx.Done()


def test_a_name_bound_to_itself_through_another_ends_empty(names):
    assert resolve(names, "a") == set() and resolve(names, "b") == set()


def test_a_cached_result_is_a_new_set_and_is_logged_as_a_computed_one(names):
    first_ctx, second_ctx = names.engine.NewContext(), names.engine.NewContext()
    try:
        first = resolve(names, "alias", ctx=first_ctx)
        computed = names.engine._fResolveImplCount
        second = resolve(names, "alias", ctx=second_ctx)
        assert second == first and second is not first
        assert names.engine._fResolveImplCount == computed  # answered from the cache
        second.add(None)
        assert None not in resolve(names, "alias")
        assert second_ctx.GetResolutionStepList() == first_ctx.GetResolutionStepList() != []
    finally:
        first_ctx.Done()
        second_ctx.Done()


def test_the_guards_of_resolve(names):
    term = nf.FullyScopedName(names.m, "", "K")
    with pytest.raises(TypeError, match="ctx must be a CInferContextImpl, not <"):
        names.engine.Resolve(term, ts.CInferContext())
    with pytest.raises(TypeError, match="'ctx' has incorrect type"):
        names.engine.Resolve(term, 5)
    ctx = names.engine.NewContext()
    try:
        ctx.fTermsLookedFor.add(term)
        assert names.engine.Resolve(term, ctx) == set() and ctx.fReasonIncomplete == "recursive-inference"
    finally:
        ctx.Done()
    for count, answered in [(16, False), (15, True)]:
        ctx = names.engine.NewContext()
        try:
            ctx.fTermsLookedFor.update(nf.FullyScopedName(names.m, "", "t%d" % i) for i in range(count))
            assert bool(names.engine.Resolve(term, ctx)) is answered
        finally:
            ctx.Done()


@pytest.mark.parametrize("text, expected", [
    ("((a.b))", "a.b"), ("(1, 2)", "(1, 2)"), ("( )", "( )"), ("(x)(y)", "(x)(y)"), ("()", "()"),
    ("( x )", "x"), ("x", "x"),
])
def test_unwrapping(names, text, expected):
    term = nf.FullyScopedName(names.m, "", text)
    unwrapped = names.engine._UnwrapTermAndPopPrefixes(term)
    assert unwrapped.name == expected
    assert (unwrapped is term) is (text == expected)


def test_prefixes_are_popped_into_the_term(names):
    record = nf.PrefixWithLocationAndScope(b":cK|0|", names.a, "S")
    popped = names.engine._UnwrapTermAndPopPrefixes(nf.FullyScopedName(names.m, "", record.decode()))
    assert (popped.loc, popped.scope_name, popped.name) == (names.a, "S", ":cK|0|")


def test_the_reducer_gives_the_meanings_it_was_handed(names):
    k = resolve(names, "K")
    reduced = names.engine.ReduceResolved(k, True, False, None)
    assert reduced == k and reduced is not k
    reducer = ts.CResolvedReducer(names.engine, keep_hints=True)
    assert reducer._fKeepHints is True and reducer._fKeepAny is False and reducer._fSubscriptReducer is None
    assert reducer.ReduceResolved(k) == k
    assert reducer.ReduceResolved(set()) == k  # what earlier calls added stays until Clear
    reducer.Clear()
    assert reducer.ReduceResolved(None) == set()
    with pytest.raises(TypeError, match="'engine' has incorrect type"):
        ts.CResolvedReducer(None)
    with pytest.raises(TypeError, match="'resolved' has incorrect type"):
        reducer.ReduceResolved([])
