"""The module's set-up: what it publishes, its constants and tables, the
time budget with the debugger rule, the shared filters, and its import
failing cleanly."""
import copy
import inspect
import pickle
import subprocess
import sys
import textwrap
import types

import pytest

from vorntest import typesolverprobe as probe
from zorezive import _quickpath, namefacts, nestrecord, textkit, treeprobe
from zorezive import typesolver as ts

CLASSES = ["CInferContext", "CTypeSolver", "CSingleInfoFilter", "_CInfoBytesIter", "_CSingleResolvedIter",
           "_CNestRecordIter", "CClassDetailsImpl", "_CTypingGenericSupport", "_CSingleSpecialCasedSupport",
           "_CTypeVarSupport", "_CNamedTupleSupport", "_CEnumSupport", "_CSpecializedTupleSupport",
           "_CSpecialCasedTypesSupport", "_CCallableMatchData", "_CCallableSupport", "CInferContextImpl",
           "_CContextAwareCache", "CNativeTypeSolverImpl", "CValueFinder", "CSimpleConditionEvaluator",
           "CNamedTupleDefn", "_CCompletionsBuilder", "CSingleScopeNameFinder", "CResolvedReducer", "_COverloadGroup",
           "_COverload", "_CSingleOverloadArgData"]
OTHER_MODULES_FUNCTIONS = {
    textkit: ["OrdAt", "GetUtf8Ptr"],
    _quickpath: ["StrInStr", "IsAlnum", "IsDigit", "PySet_InplaceOr", "ULongLongValueForDoubleBits",
                 "DoubleValueForULongLongBits", "DoubleValueForPyIntBits", "GetNowTime", "OutOfTime",
                 "LocationsEqual"],
    namefacts: ["IsTopLevelModuleScope", "IsDefKind", "GetInfoBytesKind"],
    treeprobe: ["FinishedWithNode"],
}
IMPORTS = ["collections", "operator", "sys", "singleton", "destroyable", "location", "pyutils", "_quickpath",
           "recencymap", "textkit", "namefacts", "treeprobe", "nestrecord", "utils", "callutils"]
OWN_FUNCTIONS = ["_DbgDisableTimeChecks", "_NestRecordIter", "ParseTextToNode", "GetLiteralStringSeqFromParseNode",
                 "_ParseArgsToNodes",
                 "_ParseOneArg", "_ParseArgs", "_IsSequenceOfStrings"]
VALUES = ["kLogIndent", "kBasicTypeNames", "kMaxInferenceTime", "kBuiltinToTypingDict", "kTypingToBuiltinDict",
          "_kDefInfoOnly", "__test__"]

CONTEXT_METHODS = [
    "Done", "SubContext", "IsolatedIgnoringTermLookedFor", "MarkIncompleteForRecursiveInference",
    "MarkIncompleteForTooManyTerms", "MarkIncompleteForUnresolvedBaseClass", "ClearIncomplete", "StartIsolating",
    "EndIsolating", "_FindTopExpr", "OutOfTime", "_PrintCtxStack", "_Abandon", "MarkAsIncomplete", "AddScopeSeen",
    "UpdateScopesSeen", "AddToNeedsScan", "ScanOwed", "IncompleteReason", "AddResolutionStep", "BeginSubStep",
    "EndSubStep", "Log",
    "GetResolutionStepList", "GetLastResolutionStep", "GetCurrentPartStepList", "_DbgDisableTimeChecks"]
# The engine's operation table in slot order (destroy is CDestroyable's),
# then its methods outside the table.
ENGINE_METHODS = [
    "NewContext", "Resolve", "GetNestRecord", "_SingleResolvedInfoIter", "_SingleResolvedInfo",
    "GetLocForNameInImportNamespace", "ResolveInImportNamespace", "_UnwrapTermAndPopPrefixes", "_ResolveImpl",
    "_ResolveInitialPart", "_ResolveGetItem", "_ResolveIterItem", "_ResolveGetAttr", "_ResolveCall",
    "_ResolveSingleCallable", "IsStdlibModule", "_IsNameBuiltin", "_ResolveUsingLookupName",
    "_AddResolvedsForPlainEquiv", "_AddResolvedsForExpressionEquiv", "_AddResolvedsForNode",
    "_AddResolvedsForOperatorExpressionNode", "_FindResolvedForUnaryOperator", "_FindResolvedsForSlotResult",
    "_AddResolvedsForDefInfoBytes", "_AddResolvedsForClassInfoBytes", "_AddResolvedsForTypeHint",
    "_FindConstructorOfInstance", "_AddResolvedsForProperty", "IsSingleResolvedProperty", "_AddResolvedsForLiteral",
    "_TypeHintForResolved", "_AddForSingleToken", "_TypeHintInfoForLiteral", "_ResolveInstanceName", "LookupName",
    "_LookupMultiPartName", "_LookupSinglePartName", "_GetInstanceScopeList", "_BuildInstanceScopeList",
    "NestRecordIter", "_IsSingleNameToLookup", "__LookupInSingleScope",
    "__LookupResultsFromInstInfoBytes", "SingleResolvedIter", "SingleIterFromLookupResults",
    "GetIsDef", "_IsDefinedInBytes", "ReduceResolved", "_GetClassNameOfClassOrInstance", "_ExpandAnyStrInResolved",
    "_ReplaceTypingConstructs", "_ResolveTypeHintTerm", "_PopPrefixesFromWithinTypeHint", "GetDefsInvokedWhenCalled",
    "_destroy_impl", "ClearAllCaches", "AllBasesResolved"]
METHODS = {"CInferContext": ["SubContext", "OutOfTime"], "CInferContextImpl": CONTEXT_METHODS,
           "CTypeSolver": ["NewContext", "Resolve"],
           "_CContextAwareCache": ["_destroy_impl", "Clear", "FindCachedResult", "StoreCachedResult"],
           "CNativeTypeSolverImpl": ENGINE_METHODS,
           "_CInfoBytesIter": ["__next__", "next"],
           "_CSingleResolvedIter": ["Done", "_Clear", "__next__", "next"],
           "_CNestRecordIter": ["Done", "__next__", "next"],
           "CClassDetailsImpl": ["_SetOrderedTypeVars", "_SetIsGenericClass", "_SetImmediateBaseClassList",
                                 "_SetAllBaseDetailsList", "_Finalize", "SpecializeSingle", "_FindMatchingDetails",
                                 "_NameMatches", "Specialize", "_SpecializeWithGivenSubscripts",
                                 "_SpecializeScopeName", "_GetTypeVarSubstitionDict", "_BuildTypeVarSubstitionDict"],
           "_CTypingGenericSupport": ["IsGenericClass", "IsTypingPyiDummyVariable", "_FindOrderedTypeVars", "IsTypeVar",
                                      "DoesSingleAllowAnything", "IsAny", "IsSpecializedTupleInstanceSingle",
                                      "IsSingleResolvedAny", "GetSpecialFormName", "IsSingleAnyStr", "IsAnything",
                                      "_GetBaseNameList", "GetClassDetailsSet", "RemoveRedundantSingles",
                                      "GetClassDetailsForInstance", "GetClassDetailsSetForInstances",
                                      "_FindAllClsOrDefSingles", "GetClassDetails", "GetClassDetailsByName",
                                      "_FindImmediateBaseList", "_AreAllSubscriptsTypeVars",
                                      "SpecializeDefSingle", "ResolveTypingGetItem", "_ResolveGetItemForSpecialForm",
                                      "IsSpecialFormHintSingle", "IsSpecialForm",
                                      "ExpandSpecialForm", "GetSingleForSpecialFormName",
                                      "_GetTypeVarCanstructorGeneratedHintArgs",
                                      "_GetNameFromTypeVarConstructorHint", "GetResolvedForTypingPrimitiveCall",
                                      "_destroy_impl", "_FindAllBasesFromDetails", "_IsBuiltinObjectClass",
                                      "_PrefixSingleExprForNewScope", "_PrefixSubscripts", "GetMatchingLiterals"],
           "_CSpecialCasedTypesSupport": ["ResolveGetItem", "ResolveGetAttr", "ResolveCall", "AddCompletions",
                                          "_destroy_impl"],
           "_CSingleSpecialCasedSupport": ["ResolveGetAttr", "ResolveGetItem", "ResolveCall", "AddCompletions"],
           "_CTypeVarSupport": ["ResolveCall"],
           "_CNamedTupleSupport": ["_ResolveField", "_GetDefnFromSubclass", "_GetSpecializedClassName",
                                   "_ResolveCollectionsFunctionCall", "_GetDefnFromCollectionsFunctionCall",
                                   "_FindNameListFromNode", "_GetDefnFromTypingNamedTupleTrailer",
                                   "_GetDefnFromSpecializedClsSingle", "_AddFieldFromHintArg", "AddCompletions",
                                   "_IsTypingNamedTupleInstance", "_IsTypingNamedTuple", "ResolveGetAttr",
                                   "ResolveGetItem", "ResolveCall"],
           "_CEnumSupport": ["_IsEnumSubClass", "_GetClsDetailsIfEnumSubClass", "ResolveGetAttr",
                             "_GetFullyScopedForEnumValue", "AddCompletions"],
           "_CSpecializedTupleSupport": ["ResolveGetItem", "_ResolveGetItemSingleArg", "_FindIntVals",
                                         "_NormalizeIndexVal", "_ResolveGetItemSingleSliceArg"],
           "_CCallableSupport": [
               "FindMatchingCallables", "FindOverloadGroups", "_GetOverloadGroup", "_GetIndexFromDefSingle",
               "_AddPyiDefinedMethods", "_OverloadForPrimaryDef", "_OverloadForPerFileDef",
               "_AnyBuiltinSliceInResolved", "_ParseInvokeArgs", "_FindMatchingFromOverloadGroup",
               "_FindMatchingTwoPlusOverloads", "_SpecializeDefsIfNeeded", "GetUnpackedDefInfo",
               "_ArgListMatchOverload", "_MatchSingleArg", "_FindIsInstanceMatches",
               "__AddMatchingDetails", "_FindTypeVars", "_GetInvokeArgValueList",
               "_ResolveInvokeArg", "_destroy_impl"],
           "_CCompletionsBuilder": ["Build", "_FindInvocationKeywordArgs", "_AddAllNamesFromResolved",
                                    "GetCompletionsDict", "_GetScopeIter", "_AddToCompletionNames",
                                    "_AddNamesFromInfoBytesDict", "_MaybeAddSingleName", "_AddFullyScopedToDicts",
                                    "_AddToDomainsFromSingleNameResolved"],
           "CSingleScopeNameFinder": ["Find", "_MaybeAddSingleName", "_IsFromFutureImportName", "GetNamesForKind",
                                      "GetNamesForKinds"],
           "CValueFinder": ["FindValues", "_AddValuesFromTerm", "_AddValuesFromSingleResolved", "_AddValuesFromNode",
                            "_AddValuesFromOperatorExpressionNode", "_AddValue", "_ApplyUnaryOperator",
                            "_ApplyBinaryOperator", "_destroy_impl"],
           "CSimpleConditionEvaluator": ["EvaluateSimpleCondition", "_EvaluateSimpleConditionImpl", "_EvalHasattr",
                                         "_destroy_impl"],
           "CResolvedReducer": ["_Init", "Clear", "ReduceResolved", "_AddToReducedSet", "_AddSingleToReducedSet",
                                "_GetClassNameOfClassOrInstance", "_ReduceSpecialFormSingle",
                                "_ReduceTypeHintSingleResolved", "_ReduceGenericSubscripts",
                                "_ConvertSingleResolvedFromHint"]}


def run(code):
    """Runs code in a child interpreter; its standard output."""
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_the_namespace_holds_exactly_what_the_module_publishes():
    standard = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__", "__builtins__"}
    functions = [name for names in OTHER_MODULES_FUNCTIONS.values() for name in names]
    assert set(vars(ts)) - standard == set(CLASSES + OWN_FUNCTIONS + functions + IMPORTS + VALUES)
    assert [name for name in vars(ts) if name in CLASSES] == CLASSES
    for cls in (getattr(ts, name) for name in CLASSES):
        assert (cls.__module__, cls.__qualname__) == ("zorezive.typesolver", cls.__name__)


def test_the_other_modules_functions_are_their_own_objects():
    for home, names in OTHER_MODULES_FUNCTIONS.items():
        for name in names:
            assert getattr(ts, name) is getattr(home, name)
    assert ts.OrdAt.__module__ == "zorezive.textkit"
    assert ts.OutOfTime(0.0) is True  # _quickpath's time test, not the context's
    assert not hasattr(ts, "GetBuiltinLoc") and not hasattr(ts, "GetInfoBytes")
    assert ts.__test__ == {}


@pytest.mark.parametrize("cls_name", sorted(METHODS))
def test_methods_are_functions_of_the_module_in_their_order(cls_name):
    cls = getattr(ts, cls_name)
    function = type(ts.CInferContextImpl.Done)
    own = [name for name, value in vars(cls).items() if type(value) is function]
    assert own == METHODS[cls_name]
    for name in own:
        method = vars(cls)[name]
        # (An iterator's next is its __next__ under a second name.)
        stored = "__next__" if name == "next" else name
        assert (method.__qualname__, method.__module__) == (cls_name + "." + stored, "zorezive.typesolver")
        assert method.__globals__ is vars(ts)


@pytest.mark.parametrize("cls_name", ["_CInfoBytesIter", "_CSingleResolvedIter", "_CNestRecordIter"])
def test_an_iterators_next_is_its_dunder_next_itself(cls_name):
    cls = getattr(ts, cls_name)
    assert cls.next is cls.__next__
    assert type(cls.__next__) is type(ts.CInferContextImpl.Done)
    assert str(inspect.signature(cls.__next__)) == "(self, /)"


def test_private_methods_are_stored_under_the_names_as_written(analysis_mgr):
    engine, support = ts.CNativeTypeSolverImpl, ts._CCallableSupport
    for cls, name in [(engine, "__LookupInSingleScope"), (engine, "__LookupResultsFromInstInfoBytes"),
                      (support, "__AddMatchingDetails")]:
        assert name in vars(cls)
        mangled = "_" + cls.__name__.lstrip("_") + name
        assert not hasattr(cls, mangled)
        assert vars(cls)[name].__qualname__ == cls.__name__ + "." + name
    # Read from outside any class body, the attribute of an instance finds it.
    solver = engine(types.SimpleNamespace(fLog=None), analysis_mgr)
    try:
        assert solver.__LookupInSingleScope.__func__ is vars(engine)["__LookupInSingleScope"]
    finally:
        solver.destroy()


def test_the_parsing_functions_report_their_defaults():
    assert ts._ParseArgs.__defaults__ == ts._ParseArgsToNodes.__defaults__ == (False,)
    assert str(inspect.signature(ts._ParseArgs)) == "(args_text, defining=False)"
    assert str(inspect.signature(ts._ParseArgsToNodes)) == "(args_text, defining=False)"
    # Six arguments are enough for _NestRecordIter, yet it reports no defaults.
    assert ts._NestRecordIter.__defaults__ is None and ts._ParseOneArg.__defaults__ is None


def test_the_namespace_names_its_builtins():
    import builtins
    assert vars(ts)["__builtins__"] is builtins


def test_methods_report_the_argument_names_of_their_parameter_lists():
    C = ts.CInferContextImpl
    assert (C.MarkAsIncomplete.__qualname__, C.MarkAsIncomplete.__module__) == ("CInferContextImpl.MarkAsIncomplete",
                                                                                "zorezive.typesolver")
    assert str(inspect.signature(C.MarkAsIncomplete)) == "(self, reason, stop_at_isolated)"
    assert str(inspect.signature(C.UpdateScopesSeen)) == "(self, scopes_seen, /)"
    assert str(inspect.signature(C().SubContext)) == "(whole_expr, isolated)"
    assert str(inspect.signature(ts._DbgDisableTimeChecks)) == "()"
    assert ts._DbgDisableTimeChecks.__qualname__ == "_DbgDisableTimeChecks"
    assert str(inspect.signature(C)).startswith("(end_time=-1, fTermsLookedFor=(), parent_ctx=None, logger=None")


def test_two_methods_of_other_modules_are_stored_back_as_their_functions(analysis_mgr):
    get_builtin_loc = vars(namefacts.CLocationCache)["GetBuiltinLoc"]
    get_info_bytes = vars(nestrecord.CNestRecord)["GetInfoBytes"]
    assert (get_builtin_loc.__qualname__, get_builtin_loc.__module__) == ("CLocationCache.GetBuiltinLoc",
                                                                          "zorezive.namefacts")
    assert (get_info_bytes.__qualname__, get_info_bytes.__module__) == ("CNestRecord.GetInfoBytes",
                                                                        "zorezive.nestrecord")
    assert str(inspect.signature(get_info_bytes)) == "(self, name, default, inst)"
    assert type(get_builtin_loc) is type(ts.CInferContextImpl.Done)
    # Same behaviour as the methods they replace.
    assert analysis_mgr.fLocCache.GetBuiltinLoc() is not None
    record = nestrecord.CreateImplicitPackageInfo(analysis_mgr.fLocCache.GetBuiltinLoc(), ["sub"])
    assert record.GetInfoBytes("nothing") is None and record.GetInfoBytes("nothing", b":x") == b":x"
    assert record.GetInfoBytes("sub") == nestrecord.CNestRecord.GetInfoBytes(record, "sub") is not None


@pytest.mark.parametrize("name, final", [("CInferContext", False), ("CTypeSolver", False),
                                         ("CSingleInfoFilter", False), ("CInferContextImpl", True),
                                         ("_CContextAwareCache", True)])
def test_final_classes_refuse_script_subclasses(name, final):
    if final:
        with pytest.raises(TypeError):
            type("Sub", (getattr(ts, name),), {})
    else:
        assert issubclass(type("Sub", (getattr(ts, name),), {}), getattr(ts, name))


@pytest.mark.parametrize("make", [lambda: ts.CInferContextImpl(), lambda: ts.CInferContext(),
                                  lambda: ts.CSingleInfoFilter(b":d"), lambda: ts._CContextAwareCache("c", 1),
                                  lambda: ts.CTypeSolver()])
def test_nothing_of_the_module_pickles(make):
    obj = make()
    for copier in (pickle.dumps, copy.copy):
        with pytest.raises(TypeError):
            copier(obj)
    if hasattr(obj, "destroy"):
        obj.destroy()


def test_constants():
    assert ts.kLogIndent == "  "
    assert ts.kBasicTypeNames == {"dict", "list", "tuple", "int", "float", "bool", "frame", "exception"}
    assert ts.kBuiltinToTypingDict == {"dict": "Dict", "list": "List", "tuple": "Tuple", "set": "Set"}
    assert list(ts.kTypingToBuiltinDict.items()) == [("Dict", "dict"), ("List", "list"), ("Tuple", "tuple"),
                                                     ("Set", "set")]
    assert type(ts.kMaxInferenceTime) is float and ts.kMaxInferenceTime == 0.5
    assert ts.pyutils.long is int


def test_the_operator_tables():
    binary, unary = probe.operator_tables()
    assert len(binary) == 20 and binary["<>"] == binary["!="] == ".__ne__" and binary["|"] == ".__or__"
    assert binary["@"] == ".__matmul__" and binary["//"] == ".__floordiv__"
    assert not {"in", "not in", "is", "is not", "and", "or", "not"} & set(binary)
    assert unary == {"-": ".__neg__", "+": ".__pos__", "~": ".__invert__"}


def test_the_shared_filters():
    # The filters live inside the module; the collector finds them.
    out = run("""
        import gc
        from zorezive import typesolver as ts
        from vorntest import typesolverprobe as probe
        for f in gc.get_objects():
            if type(f) is ts.CSingleInfoFilter:
                print(b"".join(f.fValidKinds).decode(), f.fIncludesPlainEquiv, f is ts._kDefInfoOnly)
    """)
    assert sorted(out.splitlines()) == sorted([
        ":n:H:p:f:A False False",
        ":n:H:G:o:p:f:A False False",
        ":n:H:g:p:f:A False False",
        ":n:H:g:G:o:p:f:A False False",
        ":f False False",
        ":d:m:U False True",
        ":c:d:m:U False False",
        ":c:d:m:U:p:f:l:M:t:y:Y:i:b:a:!:O True False",
        ":y False False",
        ":d:m:U:c:p:f False False",
    ])


def test_the_budget_without_a_debugger_and_after_disabling_time_checks():
    out = run("""
        import sys, types, singleton
        from zorezive import _quickpath
        from zorezive import typesolver as ts
        singleton.GetSingletons().fAnalysisMgr = types.SimpleNamespace(
            fTypeSolver=types.SimpleNamespace(fLog=_quickpath.CLogger("TypeSolver")))
        ctx = ts.CInferContextImpl()
        print(ts.kMaxInferenceTime, ctx.end_time - ctx._fStartTime)
        print(ts._DbgDisableTimeChecks(), ts.kMaxInferenceTime > 10, ts.kMaxInferenceTime)
        later = ts.CInferContextImpl()
        print(later.end_time - later._fStartTime, ctx.end_time - ctx._fStartTime)
        ts._DbgDisableTimeChecks()
        print(ts.kMaxInferenceTime)
    """)
    assert out.splitlines() == ["0.5 0.5", "None True 86400.0", "86400.0 0.5", "86400.0"]


DEBUGGER = """
    import sys, types
    class Debugger:
        def DebugActive(self):
            return {answer}
    sys._vorn_debugger = Debugger()
    import singleton
    from zorezive import _quickpath
    singleton.GetSingletons().fAnalysisMgr = types.SimpleNamespace(
        fTypeSolver=types.SimpleNamespace(fLog=_quickpath.CLogger("TypeSolver")))
    from zorezive import typesolver as ts
    ctx = ts.CInferContextImpl()
    print(ts.kMaxInferenceTime, ctx.end_time - ctx._fStartTime)
"""


@pytest.mark.parametrize("answer, budget", [("True", "2.5"), ("'yes'", "2.5"), ("False", "0.5"), ("0", "0.5")])
def test_an_active_debugger_at_import_raises_the_budget(answer, budget):
    assert run(DEBUGGER.format(answer=answer)).split() == [budget, budget]


def test_a_debugger_attribute_that_fails_to_read_counts_as_none():
    out = run("""
        import sys, types
        class Sys(types.ModuleType):
            @property
            def _vorn_debugger(self):
                raise RuntimeError("not now")
        sys.__class__ = Sys
        from zorezive import typesolver as ts
        print(ts.kMaxInferenceTime)
    """)
    assert out == "0.5\n"


def test_a_failing_debugger_fails_the_import():
    out = run("""
        import sys
        class Debugger:
            def DebugActive(self):
                raise KeyError("broken")
        sys._vorn_debugger = Debugger()
        try:
            import zorezive.typesolver
        except KeyError as error:
            print("KeyError", error)
        print("zorezive.typesolver" in sys.modules)
    """)
    assert out.splitlines() == ["KeyError 'broken'", "False"]


@pytest.mark.parametrize("missing", ["zorezive.nestrecord", "zorezive.treeprobe", "vornutils.callutils"])
def test_a_module_it_binds_that_cannot_be_imported_fails_the_import_and_leaves_nothing(missing):
    out = run(f"""
        import sys, traceback
        sys.modules[{missing!r}] = None
        try:
            import zorezive.typesolver
        except ImportError as error:
            print("ImportError", {missing!r} in str(error))
            print("init zorezive.typesolver" in "".join(traceback.format_tb(error.__traceback__)))
        print("zorezive.typesolver" in sys.modules)
        del sys.modules[{missing!r}]
        import zorezive.typesolver as ts
        print(ts.CInferContextImpl.Done.__qualname__)
    """)
    assert out.splitlines() == ["ImportError True", "True", "False", "CInferContextImpl.Done"]
