"""Type hints and the meanings they describe, over stored scope records: the
hint text of a resolved set (placement of each member, builtins shadowed or
not, the order of Union members), one token of a literal, hints replaced in
a set by what they stand for (in place, and by the reducer unless hints are
kept, as attribute lookup needs), the AnyStr expansion, and hints whose text
begins with location or scope prefixes."""
import pytest

from zorezive import namefacts as nf
from zorezive import typesolver as ts

SET, HINT = nf.kSetPrefix, nf.kTypeHintPrefix
ANY = nf.kTypingModuleSymbolDotAny


def cls(name):
    return SET + b"1;" + nf.BuildClassInfo(name, 0, None, "")


def fn(scope):
    return SET + b"1;" + nf.BuildDefInfoStr(nf.kFunctionPrefix, scope, "(x)", ())


@pytest.fixture
def hints(project):
    """m defines K, a function f, a class C inside f, names bound to hints;
    a defines its own class int (shadowing the builtin); the builtins define
    int and str."""
    project.store(project.m, "", names={
        "K": cls("K"), "f": fn("f|0|"), "k": SET + b"1;" + HINT + b"K",
    })
    project.store(project.m, "K|0|", "c", names={"size": SET + b"1;" + nf.kBuiltinClassPrefix + b"int"})
    project.store(project.m, "K|0|:", names={"size": SET + b"1;" + nf.kBuiltinClassPrefix + b"int"})
    project.store(project.a, "", names={"int": cls("int")})
    project.store(project.builtins, "", names={"int": cls("int"), "str": cls("str"), "bytes": cls("bytes")})
    return project


@pytest.fixture
def ctx(hints):
    ctx = hints.engine.NewContext()
    yield ctx
    ctx.Done()


def instance(loc, cls_name):
    return nf.CreateSingleResolvedForInstance(loc, cls_name)


def pinned(loc, scope, leaf):
    return b"(" + nf.PrefixWithLocationAndScope(leaf, loc, scope) + b")"


def test_the_hint_of_a_set_names_where_each_member_is_read(hints, ctx):
    m, a, builtins = hints.m, hints.a, hints.builtins
    hint = lambda resolved, loc, scope: hints.engine._TypeHintForResolved(set(resolved), loc, scope, ctx)
    foo, inner = instance(m, "K|0|"), instance(m, "f|0|.C|0|")
    integer, text = instance(builtins, "int|0|"), instance(builtins, "str|0|")
    k_class = nf.SingleResolvedInfo(nf.BuildClassInfo("K", 0, None, ""), m, "", None)
    module = nf.SingleResolvedInfo(nf.kModulePrefix, m, "", None)
    cases = [
        ((), m, "", ANY),
        ((k_class, module), m, "", ANY),                       # classes, defs and modules name no type
        ((foo,), m, "", b"K|0|"),                              # a top-level class of the same file
        ((foo,), m, "f|0|", pinned(None, "", b"K|0|")),        # read from another scope
        ((inner,), m, "", pinned(None, "f|0|", b"C|0|")),      # a class of another scope
        ((foo,), a, "", pinned(m, "", b"K|0|")),               # read from another file
        ((integer,), m, "", b"int|0|"),                        # a builtin where its name means the builtin
        ((integer,), a, "", pinned(builtins, "", b"int|0|")),  # a defines its own int
        ((text, integer, instance(builtins, "int|0|")), m, "", b"().Union[int|0|, str|0|]"),
        ((integer, foo), m, "", b"().Union[K|0|, int|0|]"),    # byte order of the members
    ]
    for resolved, loc, scope, expected in cases:
        assert hint(resolved, loc, scope) == expected, (resolved, loc, scope)


def test_the_hint_of_a_set_is_read_in_the_whole_expression_by_default(hints):
    ctx = ts.CInferContextImpl(whole_expr=nf.FullyScopedName(hints.m, "f|0|", "x"))
    try:
        foo = instance(hints.m, "K|0|")
        assert hints.engine._TypeHintForResolved({foo}, None, None, ctx) == pinned(None, "", b"K|0|")
        assert hints.engine._TypeHintForResolved({foo}, None, "", ctx) == b"K|0|"
    finally:
        ctx.Done()
    with pytest.raises(TypeError, match="'resolved'"):
        hints.engine._TypeHintForResolved(None, hints.m, "", None)
    with pytest.raises(TypeError, match="'resolved'"):
        hints.engine._TypeHintForResolved([foo], hints.m, "", None)
    with pytest.raises(AttributeError):
        hints.engine._TypeHintForResolved({foo}, None, "", None)  # no context to read the place from


def classes(resolved):
    return sorted((chr(s.kind), s.GetClassNameOfInstance() if s.IsInstance() else s.GetDefinedScopeName())
                  for s in resolved)


@pytest.mark.parametrize("tok, expected", [
    ("None", []),
    ("42", [("i", "int|0|")]),
    ("'a'", [("i", "str|0|")]),
    ("(1, 2)", [("i", "tuple|0|")]),  # a class name without its index: no hint
    ("K", [("c", "K|0|")]),           # read where the whole expression is
    ("missing", []),
])
def test_one_token_of_a_literal(hints, tok, expected):
    hints.store(hints.builtins, "", names={"int": cls("int"), "str": cls("str"), "tuple": cls("tuple")})
    ctx = ts.CInferContextImpl(whole_expr=nf.FullyScopedName(hints.m, "", "{}"))
    try:
        resolved = set()
        assert hints.engine._AddForSingleToken(resolved, tok, hints.a, "", ctx) is None
        assert classes(resolved) == expected
    finally:
        ctx.Done()


def test_one_token_needs_a_whole_expression_for_a_name(hints, ctx):
    with pytest.raises(AttributeError):
        hints.engine._AddForSingleToken(set(), "K", hints.m, "", ctx)
    with pytest.raises(TypeError, match="'tok'"):
        hints.engine._AddForSingleToken(set(), 5, hints.m, "", ctx)


def hint_single(text, loc, scope="", prefix=HINT):
    return nf.SingleResolvedInfo(prefix + text, loc, scope, None)


def test_hints_in_a_set_are_replaced_by_what_they_stand_for(hints, ctx):
    m, builtins = hints.m, hints.builtins
    k_class = nf.SingleResolvedInfo(nf.BuildClassInfo("K", 0, None, ""), m, "", None)
    resolved = {hint_single(b"int", m), hint_single(b"K", m), hint_single(b"missing", m), k_class,
                hint_single(b"f", m)}
    assert hints.engine._ReplaceTypingConstructs(resolved, ctx) is None
    # The hints go, also those that stand for nothing (a function is no type);
    # the class meaning stays.
    assert resolved == {instance(builtins, "int|0|"), instance(m, "K|0|"), k_class}


def test_a_hint_term_gives_instances_of_the_classes_it_names(hints, ctx):
    term = lambda text: nf.FullyScopedName(hints.m, "", text)
    assert hints.engine._ResolveTypeHintTerm(term("K"), ctx) == {instance(hints.m, "K|0|")}
    assert hints.engine._ResolveTypeHintTerm(term("int"), None) == {instance(hints.builtins, "int|0|")}
    assert hints.engine._ResolveTypeHintTerm(term("f"), ctx) == set()   # a function
    assert hints.engine._ResolveTypeHintTerm(term(""), ctx) == set()    # the module
    with pytest.raises(TypeError, match="hint_term"):
        hints.engine._ResolveTypeHintTerm("K", ctx)


def test_any_str_expands_to_the_string_types(hints, ctx):
    cache = hints.mgr.fLocCache
    assert cache.FetchSingleResolveds()
    any_str = cache.fAnyStrSingleResolved
    other = instance(hints.m, "K|0|")
    unchanged = {other}
    hints.engine._ExpandAnyStrInResolved(unchanged, None)
    assert unchanged == {other}
    resolved = {any_str, other}
    hints.engine._ExpandAnyStrInResolved(resolved, ctx)
    assert resolved == {any_str, other, cache.fStrSingleResolved, cache.fBytesSingleResolved}
    # The same at the end of a replacement.
    replaced = {any_str, hint_single(b"K", hints.m)}
    hints.engine._ReplaceTypingConstructs(replaced, ctx)
    assert replaced == {any_str, other, cache.fStrSingleResolved, cache.fBytesSingleResolved}
    support = hints.engine._fTypingGenericSupport
    assert support.IsSingleAnyStr(any_str, True, ctx) is True
    assert support.IsSingleAnyStr(other, True, None) is False


def test_the_reducer_replaces_hints_unless_they_are_kept(hints, ctx):
    given = {hint_single(b"K", hints.m)}
    assert hints.engine.ReduceResolved(given, True, False, ctx) == {instance(hints.m, "K|0|")}
    assert given == {hint_single(b"K", hints.m)}  # the caller's set is not changed
    assert hints.engine.ReduceResolved(given, True, True, ctx) == given


def test_an_attribute_of_a_hinted_name_is_looked_up_in_the_class_it_names(hints, ctx):
    (found, key, compound), = hints.engine.LookupName(nf.FullyScopedName(hints.m, "", "k.size"), ctx)
    assert (found.loc, found.scope_name) == (hints.m, "K|0|:") and compound


@pytest.mark.parametrize("ibytes, changed", [
    (HINT + b"int", False), (HINT + b"(int)", False), (HINT, False), (HINT + b"(a)(b)", False),
    (HINT + b"(int", False), (b":cK|0|", False), (nf.kInferredTypeHintPrefix + b"int", False),
    (HINT + b"{}", True), (HINT + b"(((({}))))", True), (nf.kInferredTypeHintPrefix + b"({})", True),
])
def test_prefixes_within_a_hint_move_into_its_place(hints, ibytes, changed):
    prefixed = nf.PrefixWithLocationAndScope(b"Foo|0|", hints.a, "S")
    single = nf.SingleResolvedInfo(ibytes.replace(b"{}", prefixed), hints.m, "f|0|", b"cond")
    popped = hints.engine._PopPrefixesFromWithinTypeHint(single, None)
    if not changed:
        assert popped is single
    else:
        assert (popped.ibytes, popped.loc, popped.scope_name, popped.conditional) == (HINT + b"Foo|0|", hints.a, "S",
                                                                                      b"cond")
    with pytest.raises(TypeError, match="'single'"):
        hints.engine._PopPrefixesFromWithinTypeHint(b":yint", None)


def test_special_forms_that_are_not_expanded_stay(hints, ctx):
    typing_loc = hints.mgr.fLocCache.GetTypingLoc()
    bare_type_var = nf.SingleResolvedInfo(nf.BuildClassInfo("TypeVar", 0, None, "()"), typing_loc, "", None)
    tuple_form = nf.CreateSingleResolvedForInstance(typing_loc, "Tuple|0|[int]")
    resolved = {bare_type_var, tuple_form}
    hints.engine._ReplaceTypingConstructs(resolved, ctx)
    assert resolved == {bare_type_var, tuple_form}
