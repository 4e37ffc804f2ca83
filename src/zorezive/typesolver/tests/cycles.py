"""Reference cycles through instances of typesolver's collectable classes,
one for each field a script can reach (see src/common/tests/test_every_module.py)."""
from zorezive import _quickpath
from zorezive import namefacts as nf
from zorezive import typesolver as ts


def _context():
    return ts.CInferContextImpl(logger=_quickpath.CLogger("cycles"))


class _Holder:
    """Something that holds the cycle's other end (and writes for a logger)."""

    def write(self, text):
        pass


def through_a_subclass_instance(canary):
    # CInferContext's one field is the engine's to set, not a script's.
    class Context(ts.CInferContext):
        pass
    ctx = Context()
    ctx.cycle = (ctx, canary)


def _through_context_field(name, close):
    def make(canary):
        ctx = _context()
        close(ctx, (ctx, canary))
    make.__name__ = "through_" + name
    return make


def _term_holding(obj):
    return nf.FullyScopedName(obj, "", "x")


def _logger_holding(obj):
    logger = _quickpath.CLogger("cycles")
    out = _Holder()
    out.held = obj
    logger.SetOutputFile(out)
    return logger


def _through_parent(canary):
    parent = _context()
    child = parent.SubContext()
    parent.fScopeStack.append((child, canary))  # parent -> child; child -> parent through fParentCtx


def _through_sub_step(canary):
    ctx = _context()
    ctx.BeginSubStep(None)
    ctx._fCurrentSubTermStepList.append((ctx, canary))


CONTEXT_CYCLES = [
    _through_context_field("fScopesSeen", lambda ctx, both: ctx.fScopesSeen.add(both)),
    _through_context_field("fTermsLookedFor", lambda ctx, both: ctx.fTermsLookedFor.add(both)),
    _through_parent,
    _through_context_field("fScopeStack", lambda ctx, both: ctx.fScopeStack.append(both)),
    _through_context_field("fWholeExpr", lambda ctx, both: setattr(ctx, "fWholeExpr", _term_holding(both))),
    _through_context_field("fReasonIncomplete", lambda ctx, both: ctx.MarkAsIncomplete(both)),
    _through_context_field("fNeedsScan", lambda ctx, both: setattr(ctx, "fNeedsScan", {both})),
    _through_context_field("fLog", lambda ctx, both: setattr(ctx, "fLog", _logger_holding(both))),
    _through_context_field("_fCurrentSubTerm",
                           lambda ctx, both: setattr(ctx, "_fCurrentSubTerm", _term_holding(both))),
    _through_sub_step,
    _through_context_field("_fResolutionStepList", lambda ctx, both: ctx.AddResolutionStep(None, both)),
    _through_context_field("_fIsolatedFromReasons",
                           lambda ctx, both: setattr(ctx, "_fIsolatedFromReasons", {"reason": both})),
]


def through_a_handler(cls, *args):
    def make(canary):
        obj = cls(*args)
        obj.connect("destroy", lambda *unused: (obj, canary))
    make.__name__ = "through_a_handler_of_" + cls.__name__
    return make


class _Kind(bytes):
    pass


def through_a_kind(canary):
    # A bytes subclass is taken for a prefix and then refused by the kind
    # table; the kinds are kept all the same.
    kind = _Kind(b":d")
    kind.held = canary
    obj = ts.CSingleInfoFilter.__new__(ts.CSingleInfoFilter)
    kind.filter = obj
    try:
        obj.__init__(kind)
    except TypeError:
        pass


def through_a_stored_result(canary):
    cache = ts._CContextAwareCache("cycles", 10)
    # A watching cache is held by the class-level handlers it connects until
    # it is destroyed; ended, it is held only by this cycle.
    cache._fScopeDependentCache.destroy()
    cache.StoreCachedResult("key", (cache, canary), _context())


def _mgr():
    """A manager of its own: its factory holds what follows its signals, so
    the cycle's objects are reachable only through the cycle."""
    from zorezive import analysismgr
    return analysismgr.CAnalysisMgr(analysismgr.CStdlibAnalysisFactory(analysismgr.CPyConfig()))


class _PyEngine:
    def __init__(self):
        self.fLog = None


def _engine(py_engine=None):
    return ts.CNativeTypeSolverImpl(py_engine or _PyEngine(), _mgr())


def through_an_engine_handler(canary):
    engine = _engine()
    engine.connect("destroy", lambda *unused: (engine, canary))


def through_the_py_engine(canary):
    py_engine = _PyEngine()
    py_engine.engine = ts.CNativeTypeSolverImpl(py_engine, _mgr())
    py_engine.canary = canary


def through_the_import_memo(canary):
    engine = _engine()
    engine._fPrimaryLocForImportName[("m", None)] = (engine, canary)


def through_the_terms_resolved(canary):
    engine = _engine()
    engine._fDbgTermsResolved.add((engine, canary))


def through_a_support_handler(attribute):
    def make(canary):
        support = getattr(_engine(), attribute)
        support.connect("destroy", lambda *unused: (support, canary))
    make.__name__ = "through_a_handler_of_" + attribute
    return make


def through_a_single_support_handler(index):
    def make(canary):
        support = _engine()._fSpecialCasedTypesSupport._fSingleSpecialCasedList[index]
        support.connect("destroy", lambda *unused: (support, canary))
    make.__name__ = "through_a_handler_of_support_%d" % index
    return make


def through_the_support_list(canary):
    dispatcher = _engine()._fSpecialCasedTypesSupport
    dispatcher._fSingleSpecialCasedList.append((dispatcher, canary))


def through_a_base_support_engine(canary):
    class Support(ts._CSingleSpecialCasedSupport):
        pass
    engine = _engine()
    support = Support(engine, engine._fTypingGenericSupport)
    support.canary = (support, canary)


def through_a_named_tuple_location(canary):
    holder = _Holder()
    holder.defn = ts.CNamedTupleDefn(holder, "P", None, None)
    holder.canary = canary


def through_a_named_tuple_list(canary):
    names = []
    names.append((ts.CNamedTupleDefn(None, "P", names, None), canary))


def through_the_special_form_names(canary):
    support = _engine()._fTypingGenericSupport
    support._fSpecialFormNames.add((support, canary))


def through_the_default_location(canary):
    holder = _Holder()
    holder.it = ts._CInfoBytesIter(b"", holder, None, None, None)
    holder.canary = canary


def through_the_iterators_context(canary):
    ctx = _context()
    it = ts._CInfoBytesIter(b"", None, None, None, ctx)
    ctx.fScopeStack.append((it, canary))


def through_the_resolved_iterators_context(canary):
    ctx = _context()
    it = ts._CSingleResolvedIter(None, None, None, None, ctx)
    ctx.fScopeStack.append((it, canary))


def through_the_inner_iterator(canary):
    ctx = _context()
    it = ts._CSingleResolvedIter(b"x", None, None, None, ctx)  # the inner iterator holds the context too
    it._Clear()
    it = ts._CSingleResolvedIter(b"x", None, None, None, ctx)
    ctx.fScopeStack.append((it._fInfoBytesIter, canary))


def _class_single(holder):
    return nf.SingleResolvedInfo(b":cBox|0|[int]", holder, "", None)


def through_the_primary_single(canary):
    holder = _Holder()   # the single's location
    holder.details = ts.CClassDetailsImpl(_class_single(holder), [], None)
    holder.canary = canary


def through_a_list_argument(canary):
    type_vars = []
    details = ts.CClassDetailsImpl(_class_single(None), [], None, ordered_type_vars=type_vars)
    type_vars.append((details, canary))


def through_the_scope_iterators_leaf(canary):
    holder = _Holder()
    holder.it = ts._CNestRecordIter(holder, None, None, None, False, False, False, False)
    holder.canary = canary


def through_the_scope_iterators_context(canary):
    ctx = _context()
    it = ts._CNestRecordIter(None, None, None, ctx, False, False, False, False)
    ctx.fScopeStack.append((it, canary))


def through_the_reduced_set(canary):
    reducer = ts.CResolvedReducer(_engine())
    reducer._fGenericDict["key"] = (reducer, canary)


def _through_match_field(name):
    def make(canary):
        match = ts._CCallableMatchData()
        held = (match, canary)
        setattr(match, name, [held] if name == "invoke_arg_list" else {"cycle": held})
    make.__name__ = "through_" + name
    return make


MATCH_CYCLES = [_through_match_field(name) for name in (
    "invoke_arg_list", "invoke_kw_dict", "value_list_for_invoke_arg", "resolved_for_invoke_arg",
    "typevar_bindings_for_overload")]


def through_the_completions_dict(canary):
    builder = ts._CCompletionsBuilder(None)
    builder._fCompletionsDict["x"] = (builder, canary)


def through_a_callers_dict(canary):
    mine = {}
    builder = ts._CCompletionsBuilder(None, resolved_dict=mine)
    mine["x"] = (builder, canary)


def through_the_names_for_kind(canary):
    finder = ts.CSingleScopeNameFinder()
    finder._fNamesForKind[0] = (finder, canary)


def through_the_names_to_skip(canary):
    finder = ts.CSingleScopeNameFinder()
    holder = _Holder()
    holder.finder, holder.canary = finder, canary
    finder._fNamesToSkip.add(holder)


CYCLES = {
    "zorezive.typesolver.CInferContext": [through_a_subclass_instance],
    "zorezive.typesolver.CInferContextImpl": CONTEXT_CYCLES,
    "zorezive.typesolver.CTypeSolver": [through_a_handler(ts.CTypeSolver)],
    "zorezive.typesolver.CSingleInfoFilter": [through_a_kind],
    "zorezive.typesolver._CContextAwareCache": [through_a_handler(ts._CContextAwareCache, "cycles", 10),
                                                through_a_stored_result],
    "zorezive.typesolver._CInfoBytesIter": [through_the_default_location, through_the_iterators_context,
                                            through_the_inner_iterator],
    "zorezive.typesolver._CSingleResolvedIter": [through_the_resolved_iterators_context],
    "zorezive.typesolver._CNestRecordIter": [through_the_scope_iterators_leaf, through_the_scope_iterators_context],
    "zorezive.typesolver.CClassDetailsImpl": [through_the_primary_single, through_a_list_argument],
    "zorezive.typesolver.CNativeTypeSolverImpl": [through_an_engine_handler, through_the_py_engine,
                                                  through_the_import_memo, through_the_terms_resolved],
    "zorezive.typesolver._CTypingGenericSupport": [through_a_support_handler("_fTypingGenericSupport"),
                                                   through_the_special_form_names],
    "zorezive.typesolver._CSpecialCasedTypesSupport": [through_a_support_handler("_fSpecialCasedTypesSupport"),
                                                       through_the_support_list],
    "zorezive.typesolver._CSingleSpecialCasedSupport": [through_a_base_support_engine],
    "zorezive.typesolver._CEnumSupport": [through_a_single_support_handler(0)],
    "zorezive.typesolver._CNamedTupleSupport": [through_a_single_support_handler(1)],
    "zorezive.typesolver._CSpecializedTupleSupport": [through_a_single_support_handler(2)],
    "zorezive.typesolver._CTypeVarSupport": [through_a_single_support_handler(3)],
    "zorezive.typesolver.CNamedTupleDefn": [through_a_named_tuple_location, through_a_named_tuple_list],
    "zorezive.typesolver._CCallableSupport": [through_a_support_handler("_fCallableSupport")],
    "zorezive.typesolver._CCallableMatchData": MATCH_CYCLES,
    "zorezive.typesolver._CCompletionsBuilder": [through_the_completions_dict, through_a_callers_dict],
    "zorezive.typesolver.CSingleScopeNameFinder": [through_the_names_for_kind, through_the_names_to_skip],
    "zorezive.typesolver.CValueFinder": [through_a_support_handler("fValueFinder")],
    "zorezive.typesolver.CSimpleConditionEvaluator": [through_a_support_handler("_fSimpleConditionEvaluator")],
    "zorezive.typesolver.CResolvedReducer": [through_the_reduced_set],
}
