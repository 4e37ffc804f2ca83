"""The engine object: its construction from the script-level engine and the
analysis manager, its fields, NewContext and the context pool, cache
clearing, destruction of what it owns, the import memo following the
factory's signal, its operation table's script faces, and the supports'
native answers to what they have nothing to say about."""
import gc
import inspect
import types
import weakref

import pytest

from zorezive import _quickpath, namefacts
from zorezive import typesolver as ts


class PyEngine:
    """The script-level engine's part the native engine reads."""

    def __init__(self, log=None):
        self.fLog = log


@pytest.fixture
def logger():
    return _quickpath.CLogger("TypeSolver")


@pytest.fixture
def engine(analysis_mgr, logger):
    engine = ts.CNativeTypeSolverImpl(PyEngine(logger), analysis_mgr)
    yield engine
    engine.destroy()


def manager_like(mgr, **changes):
    """A manager with the analysis manager's components, some replaced."""
    fields = dict(fAnalysisFactory=mgr.fAnalysisFactory, fInfoCache=mgr.fInfoCache, fLocCache=mgr.fLocCache,
                  fPyConfig=mgr.fPyConfig)
    fields.update(changes)
    return types.SimpleNamespace(**fields)


def test_fields_after_construction(engine, analysis_mgr, logger):
    assert engine._fAnalysisFactory is analysis_mgr.fAnalysisFactory
    assert engine._fInfoCache is analysis_mgr.fInfoCache
    assert engine._fLocCache is analysis_mgr.fLocCache
    assert engine.fLog is logger
    assert isinstance(engine._fPyEngine, PyEngine)
    assert engine._fBuiltinLocs is None and engine._fPrimaryBuiltinLoc is None
    assert engine._fPrimaryLocForImportName == {} and engine._fDbgTermsResolved == set()
    assert (engine._fResolveCount, engine._fIncompleteResolveCount, engine._fResolveImplCount) == (0, 0, 0)
    assert (engine._fDbgLogCacheMisses, engine._fDbgSaveAllTermsResolved) == (False, False)
    for name in ("_fResolvedCache", "_fInstanceScopeListCache"):
        cache = getattr(engine, name)
        assert type(cache) is ts._CContextAwareCache
        assert cache._fScopeDependentCache.fName == name
    typing_support = engine._fTypingGenericSupport
    assert type(typing_support) is ts._CTypingGenericSupport and typing_support._fEngine is engine
    for support in (engine._fCallableSupport, engine._fSpecialCasedTypesSupport):
        assert support._fEngine is engine and support._fTypingSupport is typing_support
    assert engine._fCallableSupport._fLocCache is analysis_mgr.fLocCache
    assert engine._fSimpleConditionEvaluator._fEngine is engine
    assert engine.fValueFinder._fEngine is engine


def test_only_the_debug_switches_are_writable(engine):
    engine._fDbgLogCacheMisses = True
    engine._fDbgSaveAllTermsResolved = True
    assert engine._fDbgLogCacheMisses and engine._fDbgSaveAllTermsResolved
    for name in ("_fBuiltinLocs", "_fPrimaryBuiltinLoc", "fLog", "_fResolveCount", "_fInfoCache"):
        with pytest.raises(AttributeError):
            setattr(engine, name, None)
    engine.ClearAllCaches()
    assert engine._fBuiltinLocs is None and engine._fPrimaryBuiltinLoc is None


@pytest.mark.parametrize("field, value, expected", [
    ("fInfoCache", object(), "CInfoCache"),
    ("fInfoCache", "records", "CInfoCache"),
    ("fLocCache", object(), "CLocationCache"),
])
def test_a_component_of_the_wrong_class_is_refused(analysis_mgr, field, value, expected):
    with pytest.raises(TypeError, match=expected):
        ts.CNativeTypeSolverImpl(PyEngine(), manager_like(analysis_mgr, **{field: value}))


def test_a_logger_of_the_wrong_class_is_refused(analysis_mgr):
    with pytest.raises(TypeError, match="CLogger"):
        ts.CNativeTypeSolverImpl(PyEngine(log="log"), analysis_mgr)


def test_none_components_are_accepted(analysis_mgr):
    engine = ts.CNativeTypeSolverImpl(PyEngine(), manager_like(analysis_mgr, fInfoCache=None, fLocCache=None))
    try:
        assert engine._fInfoCache is None and engine._fLocCache is None and engine.fLog is None
        assert engine._fCallableSupport._fLocCache is None
    finally:
        engine.destroy()


def test_construction_arguments(analysis_mgr):
    assert list(inspect.signature(ts.CNativeTypeSolverImpl).parameters) == ["py_engine", "ana_mgr"]
    engine = ts.CNativeTypeSolverImpl(ana_mgr=analysis_mgr, py_engine=PyEngine())
    engine.destroy()
    with pytest.raises(TypeError, match="takes exactly 2 positional arguments"):
        ts.CNativeTypeSolverImpl(PyEngine())
    with pytest.raises(AttributeError):
        ts.CNativeTypeSolverImpl(PyEngine(), object())


def test_an_engine_used_before_construction_raises():
    engine = ts.CNativeTypeSolverImpl.__new__(ts.CNativeTypeSolverImpl)
    assert engine._fPrimaryLocForImportName is None
    engine.ClearAllCaches()
    engine._destroy_impl()
    with pytest.raises(AttributeError):
        engine.LookupName(None)


def test_new_context_defaults(engine, logger):
    before = _quickpath.GetNowTime()
    ctx = engine.NewContext()
    try:
        assert before + ts.kMaxInferenceTime <= ctx.end_time <= _quickpath.GetNowTime() + ts.kMaxInferenceTime
        assert ctx.fTermsLookedFor == set() and ctx.fDontScan is False and ctx.fMaxTermsToLookFor == 16
        assert ctx.fParentCtx is None and ctx.fWholeExpr is None and ctx.fLog is logger
    finally:
        ctx.Done()


def test_new_context_arguments(engine):
    term = namefacts.FullyScopedName(None, "", "x")
    ctx = engine.NewContext(5.0, 1, [term])
    try:
        assert ctx.end_time == 5.0 and ctx.fDontScan is True and ctx.fTermsLookedFor == {term}
    finally:
        ctx.Done()
    with pytest.raises(TypeError):
        engine.NewContext("soon")
    with pytest.raises(TypeError, match="at most 3"):
        engine.NewContext(1.0, False, (), None)


def test_the_pool_hands_back_the_context_done_last(engine):
    ts.CInferContextImpl().Done()  # the pool is not empty: what comes back is the last one in
    first = engine.NewContext()
    first.Done()
    again = engine.NewContext()
    fresh = engine.NewContext()
    try:
        assert again is first and fresh is not first
    finally:
        again.Done()
        fresh.Done()


def test_clear_all_caches_empties_the_memo_and_result_caches(engine):
    engine._fPrimaryLocForImportName[("os", None)] = None
    memo = engine._fPrimaryLocForImportName
    ctx = engine.NewContext()
    try:
        engine._fResolvedCache.StoreCachedResult("key", {"result"}, ctx)
        assert engine._fResolvedCache.FindCachedResult("key", None) == {"result"}
        engine.ClearAllCaches()
        assert engine._fResolvedCache.FindCachedResult("key", None) is None
    finally:
        ctx.Done()
    assert engine._fPrimaryLocForImportName is memo and memo == {}


def test_import_resolution_changes_empty_the_memo(engine, analysis_mgr):
    engine._fPrimaryLocForImportName[("os", None)] = None
    analysis_mgr.fAnalysisFactory.ImportResolutionChanged()
    assert engine._fPrimaryLocForImportName == {}


def test_the_typing_support_reloads_the_builtins_names(engine, analysis_mgr):
    support = engine._fTypingGenericSupport
    assert support._fBuiltinNames == frozenset()
    assert support._fSpecialFormNames == {"Optional", "Union", "Literal", "Callable", "Tuple", "Type", "ClassVar",
                                          "Any", "TypeVar"}
    assert support._fClassDetailsCache._fScopeDependentCache.fName == "ClassDetailsCache"
    analysis_mgr.fAnalysisFactory.ImportResolutionChanged()
    assert "len" in support._fBuiltinNames and isinstance(support._fBuiltinNames, frozenset)


def test_cache_names_of_the_supports(engine):
    assert engine._fCallableSupport._fOverloadGroupCache._fScopeDependentCache.fName == "OverloadGroupCache"
    cache = engine._fSimpleConditionEvaluator._fEvaluationCache._fScopeDependentCache
    assert cache.fName == "CSimpleConditionEvaluator._fEvaluationCache"
    converter = engine.fValueFinder._fToText
    assert type(converter).__name__ == "CNodeToTextConverterImpl"


class Held:
    pass


def test_a_destroyed_engine_leaves_nothing_reachable(analysis_mgr):
    """Every owned cache watches class signals: the engine's destruction must
    end them all, or their handlers keep the engine alive."""
    engine = ts.CNativeTypeSolverImpl(PyEngine(), analysis_mgr)
    destroyed = []
    parts = [engine._fResolvedCache, engine._fInstanceScopeListCache, engine._fTypingGenericSupport,
             engine._fCallableSupport, engine._fSpecialCasedTypesSupport, engine.fValueFinder,
             engine._fSimpleConditionEvaluator]
    for part in parts:
        part.connect("destroy", lambda *unused, part=part: destroyed.append(type(part).__name__))
    held = Held()
    engine._fPrimaryLocForImportName["held"] = held  # alive as long as the engine is
    alive = weakref.ref(held)
    del held
    engine.destroy()
    assert destroyed == [type(part).__name__ for part in parts]
    del engine, parts, part
    gc.collect()
    assert alive() is None


def test_the_overload_and_evaluation_caches_end_with_their_owners(analysis_mgr):
    engine = ts.CNativeTypeSolverImpl(PyEngine(), analysis_mgr)
    caches = [engine._fTypingGenericSupport._fClassDetailsCache, engine._fCallableSupport._fOverloadGroupCache,
              engine._fSimpleConditionEvaluator._fEvaluationCache]
    ended = []
    for cache in caches:
        cache.connect("destroy", lambda *unused, cache=cache: ended.append(cache))
    engine.destroy()
    assert ended == caches


def test_the_defs_invoked_count_their_arguments(engine):
    assert engine.GetDefsInvokedWhenCalled(set()) == {}
    with pytest.raises(TypeError, match="positional argument"):
        engine.GetDefsInvokedWhenCalled()
    with pytest.raises(TypeError, match="unexpected keyword"):
        engine.GetDefsInvokedWhenCalled(set(), no_such_argument=1)


def test_the_supports_answer_not_known(engine):
    typing_support = engine._fTypingGenericSupport
    resolved = {"one"}
    assert typing_support.IsSpecialForm(None, None) is False
    assert typing_support.RemoveRedundantSingles(resolved) is None and resolved == {"one"}
    special = engine._fSpecialCasedTypesSupport
    for hook in (special.ResolveGetItem, special.ResolveGetAttr, special.ResolveCall):
        assert hook(resolved, "[0]", None) is None
    assert engine.fValueFinder.FindValues(namefacts.FullyScopedName(None, "", "x[0]")) == []  # no single name


@pytest.mark.parametrize("cls, args", [
    (ts._CCallableSupport, ("engine", None)),
    (ts._CCallableSupport, (None, "typing support")),
    (ts._CSpecialCasedTypesSupport, ("engine", None)),
    (ts.CValueFinder, ("engine",)),
    (ts.CSimpleConditionEvaluator, ("engine",)),
])
def test_supports_refuse_arguments_of_the_wrong_class(cls, args):
    with pytest.raises(TypeError, match="has incorrect type"):
        cls(*args)


def test_supports_built_without_an_engine(analysis_mgr):
    support = ts._CTypingGenericSupport(None, analysis_mgr)
    callable_support = ts._CCallableSupport(None, support)
    try:
        assert callable_support._fEngine is None and callable_support._fLocCache is None
        assert support._fInfoCache is analysis_mgr.fInfoCache and support._fLocCache is analysis_mgr.fLocCache
    finally:
        callable_support.destroy()
        support.destroy()


def test_unpacked_def_info_reads_stubs_and_builtins_as_such(engine, analysis_mgr):
    from vornbase import location
    support = engine._fCallableSupport
    record = namefacts.BuildDefInfoStr(namefacts.kFunctionPrefix, "f|0|", "(__a, b)", ())
    source, stub = location.CreateFromUrl("file:///p/m.py"), location.CreateFromUrl("file:///p/m.pyi")
    first = lambda loc: support.GetUnpackedDefInfo(namefacts.SingleResolvedInfo(record, loc, "", None)).arg_info_list[0]
    assert (first(source).name, first(source).pos_only) == ("__a", False)
    assert (first(stub).name, first(stub).pos_only) == ("a", True)   # a stub's "__" parameter is positional-only
    init = namefacts.BuildDefInfoStr(namefacts.kMethodPrefix, "int|0|.__init__|0|", "(self, x)", ())
    builtins = analysis_mgr.fLocCache.GetBuiltinLoc()
    unpacked = support.GetUnpackedDefInfo(namefacts.SingleResolvedInfo(init, builtins, "int|0|", None))
    assert all(arg.pos_only for arg in unpacked.arg_info_list)
    assert support.GetUnpackedDefInfo(namefacts.SingleResolvedInfo(b":cC", source, "", None)) is None


def test_class_details_fields(engine):
    support = engine._fTypingGenericSupport
    box = namefacts.SingleResolvedInfo(b":cBox|0|[int]", None, "", None)
    other = namefacts.SingleResolvedInfo(b":cBox|0|[int]", None, "S", None)
    singles = [box, other]
    details = ts.CClassDetailsImpl(box, singles, support, ordered_type_vars=["T"], is_generic_subclasss=1)
    assert (details.fDefinedScopeName, details.fNoSubscriptsDefinedScopeName, details.fSubscripts) == (
        "Box|0|[int]", "Box|0|", "[int]")
    assert details.fPrimarySingle is box and details.fAllSingles == {box, other}
    assert details.fOrderedTypeVars == ["T"] and details.fPyiOrderedTypeVars == []
    assert (details.fIsGenericClass, details.fIsGenericSubClass) == (False, True)
    assert details.fImmediateBaseList == [] and details.fAllBaseDetailsList == []
    assert details.fAllBasesResolved is True and details.fFinalized is False
    assert details._fTypingSupport is support and details._fLocCache is support._fLocCache
    assert repr(details) == "CClassDetailsImpl(%r)" % (box,)
    plain = ts.CClassDetailsImpl(namefacts.SingleResolvedInfo(b":cBox", None, "", None), (), None)
    assert (plain.fNoSubscriptsDefinedScopeName, plain.fSubscripts) == ("Box|0|", None)
    assert details.SpecializeSingle(other) is other   # the class itself, in a scope not its own
    with pytest.raises(AttributeError):
        details.fAllBasesResolved = False


@pytest.mark.parametrize("args, name", [
    (("not a single", [], None), "primary_single"),
    ((namefacts.SingleResolvedInfo(b":cC", None, "", None), [], "support"), "typing_support"),
    ((namefacts.SingleResolvedInfo(b":cC", None, "", None), [], None, ()), "raw_tree"),
])
def test_class_details_arguments(args, name):
    with pytest.raises(TypeError, match=f"'{name}' has incorrect type"):
        ts.CClassDetailsImpl(*args)


def test_other_modules_reach_the_engine_through_its_table(engine, analysis_mgr):
    from vorntest import typesolverprobe as probe
    assert probe.engine_get_loc(engine, "os", None) is engine.GetLocForNameInImportNamespace("os", None)
    assert probe.engine_get_loc(engine, "no_such_module", None) is None
    assert probe.engine_lookup_name(engine, namefacts.FullyScopedName(None, "", "x[0]")) == [(None, None, b"")]
    ctx = probe.new_context(engine)
    assert type(ctx) is ts.CInferContextImpl and ctx.fMaxTermsToLookFor == 16
    ctx.Done()


def test_the_engine_and_its_supports_answer_through_the_tables_other_modules_bind(engine):
    from vorntest import typesolverprobe as probe
    assert probe.bound_tables(engine) == (True,) * 6
    with pytest.raises(TypeError, match="got zorezive.typesolver.CTypeSolver"):
        probe.bound_tables(ts.CTypeSolver())


SOURCE = namefacts.SingleResolvedInfo(
    namefacts.BuildDefInfoStr(namefacts.kFunctionPrefix, "f|0|", "(__a, b)", ()), None, "", None)


# (support, operation, arguments, answer): what the supports answer through
# their tables for what they have nothing to say about (no location, not a
# class, a shape not understood).
SUPPORT_ANSWERS = [
    ("_fTypingGenericSupport", "IsSpecialFormName", (None, "Optional"), False),    # not a typing location
    ("_fTypingGenericSupport", "GetSpecialFormInfo", (None, "Optional"), None),
    ("_fTypingGenericSupport", "IsSpecialForm", (SOURCE, None), False),
    ("_fTypingGenericSupport", "IsTypingPyiDummyVariable", (None, b"", None), False),  # not a term
    ("_fTypingGenericSupport", "RemoveRedundantSingles", ({SOURCE},), None),
    ("_fTypingGenericSupport", "SpecializeDefSingle", (SOURCE, {}, None), SOURCE),
    ("_fTypingGenericSupport", "GetClassDetails", (SOURCE, None), None),        # not a class
    ("_fTypingGenericSupport", "IsSingleAnyStr", (SOURCE, False, None), False),
    ("_fTypingGenericSupport", "ExpandSpecialForm", (SOURCE, None), None),
    ("_fTypingGenericSupport", "ResolveTypingGetItem", ({SOURCE}, "[int]", None), None),
    ("_fTypingGenericSupport", "GetResolvedForTypingPrimitiveCall", (SOURCE, "(x)", None), None),
    ("_fSpecialCasedTypesSupport", "ResolveGetItem", ({SOURCE}, "[0]", None), None),
    ("_fSpecialCasedTypesSupport", "ResolveGetAttr", ({SOURCE}, ".x", None), None),
    ("_fSpecialCasedTypesSupport", "ResolveCall", ({SOURCE}, "()", None), None),
    ("_fSpecialCasedTypesSupport", "AddCompletions", ({SOURCE}, None, None), None),
    ("_fCallableSupport", "FindOverloadGroups", ({namefacts.SingleResolvedInfo(b":cC", None, "", None)}, None), []),
    ("_fCallableSupport", "_GetIndexFromDefSingle", (SOURCE,), 0),
    ("fValueFinder", "FindValues", (namefacts.FullyScopedName(None, "", "x[0]"), None), []),
    ("fValueFinder", "_AddValue", ([], 1), None),
    ("_fSimpleConditionEvaluator", "_EvalHasattr", ([b"hasattr"], None, ""), None),    # a shape not understood
]


@pytest.mark.parametrize("support, operation, args, answer", SUPPORT_ANSWERS)
def test_the_supports_tables_answer_not_known_for_what_they_cannot_tell(engine, support, operation, args, answer):
    from vorntest import typesolverprobe as probe
    assert probe.support_call(getattr(engine, support), operation, *args) == answer


def test_the_callable_support_unpacks_a_def_through_its_table(engine):
    from vorntest import typesolverprobe as probe
    support = engine._fCallableSupport
    native = probe.support_call(support, "GetUnpackedDefInfo", SOURCE)
    assert type(native) is namefacts.CDefInfo
    assert [arg.name.strip() for arg in native.arg_info_list] == ["__a", "b"]
    assert probe.support_call(support, "GetUnpackedDefInfo", namefacts.SingleResolvedInfo(b":cC", None, "", None)) is None


def test_class_details_answer_through_their_table():
    from vorntest import typesolverprobe as probe
    details = ts.CClassDetailsImpl(namefacts.SingleResolvedInfo(b":cC", None, "", None), [], None)
    assert probe.support_call(details, "SpecializeSingle", SOURCE) is SOURCE   # not a specialised class
    probe.support_call(details, "_Finalize")
    assert details.fFinalized is True


def test_a_context_whose_start_fails_is_dropped_not_handed_out_again(engine):
    pooled = engine.NewContext()
    pooled.Done()
    with pytest.raises(TypeError):
        engine.NewContext(-1.0, False, 5)  # terms that are not iterable
    fresh = engine.NewContext()
    try:
        assert fresh is not pooled
    finally:
        fresh.Done()
