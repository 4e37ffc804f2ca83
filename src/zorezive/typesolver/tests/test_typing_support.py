"""The typing support on its own: its set-up and reaction to import changes,
the generic-class test, the predicates that need no resolution, the
special forms, def specialisation and the typing primitive calls, over the
interpreter's typing and builtins files (no records read)."""
import types

import pytest

from singleton import GetSingletons
from vornbase import location
from zorezive import _quickpath
from zorezive import namefacts as nf
from zorezive import typesolver as ts

SPECIAL_FORMS = {"Optional", "Union", "Literal", "Callable", "Tuple", "Type", "ClassVar", "Any", "TypeVar"}


@pytest.fixture
def engine(analysis_mgr):
    engine = ts.CNativeTypeSolverImpl(types.SimpleNamespace(fLog=_quickpath.CLogger("TypeSolver")), analysis_mgr)
    yield engine
    engine.destroy()


@pytest.fixture
def support(engine):
    return engine._fTypingGenericSupport


@pytest.fixture
def where(analysis_mgr):
    cache = analysis_mgr.fLocCache
    return types.SimpleNamespace(typing=cache.GetTypingLoc(), stub=cache.GetTypingPyiLoc(),
                                 builtins=cache.GetBuiltinLoc(), user=location.CreateFromUrl("file:///p/user.py"))


def single(ibytes, loc, scope=""):
    return nf.SingleResolvedInfo(ibytes, loc, scope, None)


# ---- set-up ----

def test_a_fresh_support(support, engine, analysis_mgr):
    assert support._fEngine is engine and support._fLocCache is analysis_mgr.fLocCache
    assert support._fAnalysisFactory is analysis_mgr.fAnalysisFactory
    assert support._fInfoCache is analysis_mgr.fInfoCache
    assert support._fBuiltinNames == frozenset() and support._fSpecialFormNames == SPECIAL_FORMS
    cache = support._fClassDetailsCache
    assert type(cache) is ts._CContextAwareCache and cache._fScopeDependentCache.fName == "ClassDetailsCache"
    with pytest.raises(AttributeError):
        support._fBuiltinNames = frozenset({"x"})


class _Config:
    def __init__(self, names):
        self.builtins_set = names


def test_import_changes_reload_the_builtin_names_until_destroyed(engine, analysis_mgr, registry):
    support = engine._fTypingGenericSupport
    factory = analysis_mgr.fAnalysisFactory
    names = frozenset({"len", "print"})
    registry.fAnalysisMgr = types.SimpleNamespace(fPyConfig=_Config(names))
    factory.emit("import-resolution-changed", "any", "arguments")
    assert support._fBuiltinNames is names
    registry.fAnalysisMgr = types.SimpleNamespace(fPyConfig=_Config(None))
    factory.emit("import-resolution-changed")
    assert support._fBuiltinNames is None
    # A registry without the attributes read: the names stay, the emitter
    # does not see the error.
    registry.fAnalysisMgr = types.SimpleNamespace(fPyConfig=object())
    factory.emit("import-resolution-changed")
    assert support._fBuiltinNames is None
    registry.fAnalysisMgr = types.SimpleNamespace(fPyConfig=_Config(names))
    ended = []
    support._fClassDetailsCache.connect("destroy", lambda *unused: ended.append(True))
    support.destroy()
    factory.emit("import-resolution-changed")
    assert support._fBuiltinNames is None and ended == [True]


@pytest.mark.parametrize("name, answer", [
    ("Generic", True), ("Protocol", True), ("_Protocol", True), ("Generic|0|", True), ("Protocol|0|[T]", True),
    ("Tuple|0|[int, str]", True), ("Callable|0|", True), ("Optional|0|[int]", True),
    ("GenericMeta", False), ("Union|0|", False), ("Callables", False), ("Callables|0|", False), ("List|0|", False),
])
def test_generic_classes(support, where, name, answer):
    info = (":c" + name + "()").encode()
    assert support.IsGenericClass(single(info, where.typing)) is answer
    assert support.IsGenericClass(single(info, where.stub)) is answer
    assert support.IsGenericClass(single(info, where.user)) is False


# ---- predicates without resolution ----

@pytest.mark.parametrize("ibytes, place, scope, answer", [
    (b":i", "builtins", "object|0|", True),
    (b":i", "typing", "Any|0|", True),
    (b":i", "typing", "_Any|0|", True),
    (b":i", "typing", "TypeVar|0|['T']", True),
    (b":yTypeVar|0|('T')", "typing", "", True),
    (b":cAny|0|", "typing", "", False),          # the class, not a value of it
    (b":i", "user", "Any|0|", False),
    (b":i", "builtins", "int|0|", False),
    (b":yint", "typing", "", False),
])
def test_what_allows_anything(support, where, ibytes, place, scope, answer):
    assert support.DoesSingleAllowAnything(single(ibytes, getattr(where, place), scope)) is answer


@pytest.mark.parametrize("place, cls, answer", [
    ("builtins", "tuple|0|[int, str]", True), ("builtins", "tuple|0|", False), ("typing", "Tuple|0|[int]", True),
    ("typing", "Tuple|0|", False), ("builtins", "Tuple|0|[int]", False), ("typing", "tuple|0|[int]", False),
    ("user", "tuple|0|[int]", False),
])
def test_specialized_tuple_instances(support, where, place, cls, answer):
    assert support.IsSpecializedTupleInstanceSingle(single(b":i", getattr(where, place), cls)) is answer
    assert support.IsSpecializedTupleInstanceSingle(single((":c" + cls).encode(), getattr(where, place))) is False


@pytest.mark.parametrize("ibytes, place, scope, answer", [
    (b":Y().Any", "user", "f|0|", True),          # the typing marker's Any wherever it stands
    (b":yAny", "typing", "", True),
    (b":yAny", "typing", "C|0|", False),          # only at the typing module's top level
    (b":yAny", "user", "", False),                # not resolved here
    (b":i", "typing", "_Any|0|", True),
    (b":i", "typing", "Any|0|", True),
    (b":i", "user", "Any|0|", False),
    (b":cAny|0|()", "typing", "", True),          # the special form's class
    (b":cAny|0|()", "user", "", False),
    (b":cOptional|0|()", "typing", "", False),
])
def test_what_is_any_without_resolving(support, where, ibytes, place, scope, answer):
    ctx = support._fEngine.NewContext()
    try:
        assert support.IsSingleResolvedAny(single(ibytes, getattr(where, place), scope), False, ctx) is answer
    finally:
        ctx.Done()


@pytest.mark.parametrize("ibytes, place, answer", [
    (b":cOptional|0|()", "typing", "Optional"), (b":cOptional|0|[int]()", "typing", "Optional"),
    (b":dTypeVar|0|()", "stub", "TypeVar"), (b":cNamedTuple|0|()", "typing", None),
    (b":cOptional|0|()", "user", None), (b":mOptional|0|()", "typing", None),
])
def test_special_form_names_of_classes_and_defs(support, where, ibytes, place, answer):
    assert support.GetSpecialFormName(single(ibytes, getattr(where, place)), False, None) == answer
    assert support.GetSpecialFormName(single(b":i", where.typing, "Optional|0|"), True, None) is None


def test_what_is_any_str_without_resolving(support, where, analysis_mgr):
    cache = analysis_mgr.fLocCache
    assert cache.FetchSingleResolveds()
    check = lambda s: support.IsSingleAnyStr(s, False, None)
    assert check(cache.fAnyStrSingleResolved) is True
    assert check(single(b":i", where.typing, "TypeVar|0|['AnyStr',bytes,str]")) is True
    assert check(single(b":i", where.typing, "TypeVar|0|['T',bytes,str]")) is False
    assert check(single(b":i", where.typing, "TypeVar|0|")) is False        # no subscripts
    assert check(single(b":i", where.user, "TypeVar|0|['AnyStr']")) is False
    assert check(single(b":yAnyStr", where.typing)) is True
    assert check(single(b":yTypeVar|0|('AnyStr', bytes, str)", where.stub)) is True
    assert check(single(b":yTypeVar|0|('T', bytes, str)", where.stub)) is False
    assert check(single(b":yAnyStr", where.user)) is False                   # would need resolving


# ---- special forms ----

@pytest.mark.parametrize("ibytes, place, answer", [
    (b":y_SpecialForm", "stub", True), (b":y_SpecialForm[int]", "typing", True),
    (b":Y_SpecialForm", "stub", False), (b":y_SpecialForm", "user", False), (b":yint", "stub", False),
    (b":c_SpecialForm", "stub", False),
])
def test_the_special_form_hint(support, where, ibytes, place, answer):
    assert support.IsSpecialFormHintSingle(single(ibytes, getattr(where, place))) is answer


@pytest.mark.parametrize("name, answer", [
    ("Optional", True), ("Optional|0|", True), ("Optional|0|[int]", True), ("Optional|0|:", True),
    (":iOptional|0|", True), ("NamedTuple", False), ("Generic|0|", False), ("C|0|.Optional|0|", False),
    ("Union|12|", True), ("Unions|0|", False), ("_Union|0|", False), ("Union||", True), ("Union|0|x|", False),
])
def test_special_forms_by_location_and_name(support, where, name, answer):
    assert support.IsSpecialForm(where.typing, name) is answer
    assert support.IsSpecialForm(where.stub, name) is answer
    assert support.IsSpecialForm(where.user, name) is False


def test_the_shapes_of_special_forms(support, where):
    term = lambda scope, name: nf.FullyScopedName(where.typing, scope, name)
    assert support.IsSpecialForm(term("", "Union")) is True
    assert support.IsSpecialForm(term("C|0|", "Union")) is False          # not at the top level
    assert support.IsSpecialForm(term("", "Union"), "Union") is False     # a term with a second argument
    union = single(b":cUnion|0|()", where.typing)
    assert support.IsSpecialForm(union) is True
    assert support.IsSpecialForm(union, "x") is False
    assert support.IsSpecialForm(single(b":i", where.typing, "Union|0|[int,str]")) is True
    assert support.IsSpecialForm(single(b":i", where.typing, "C|0|.Union|0|")) is False
    assert support.IsSpecialForm(single(b":i", where.typing, "Union|0|")) is True
    assert support.IsSpecialForm(single(b":i", where.user, "Union|0|")) is False
    assert support.IsSpecialForm(single(b":cIterable|0|()", where.typing)) is False
    assert support.IsSpecialForm(single(b":dOptional|0|()", where.typing)) is False   # a def
    assert support.IsSpecialForm(single(b":yOptional", where.typing)) is False
    assert support.IsSpecialForm(where.typing) is False                   # a location without a name
    assert support.IsSpecialForm("Optional") is False


def test_the_pseudo_class_single(support, where):
    tup = support.GetSingleForSpecialFormName("Tuple")
    assert (tup.ibytes, tup.loc, tup.scope_name, tup.conditional) == (b":cTuple|0|(tuple)", where.typing, "", None)
    assert tup.IsClass() and tup.GetDefinedScopeName() == "Tuple|0|"
    assert support.GetSingleForSpecialFormName("Tuple", where.stub) == tup
    opt = support.GetSingleForSpecialFormName("Optional|0|", where.user)
    assert (opt.ibytes, opt.loc) == (b":cOptional|0|()", where.user)
    with pytest.raises(TypeError, match="'name'"):
        support.GetSingleForSpecialFormName(b"Tuple")


def test_the_record_that_stands_for_a_special_form(support, where):
    record = support._fEngine._fTypingGenericSupport  # the engine asks its own support
    assert record is support
    from vorntest import typesolverprobe as probe
    info = probe.support_call(support, "GetSpecialFormInfo", where.stub, "Callable|0|")
    key = info.key
    assert (key.for_loc, key.for_scope, key.scanned_loc, key.scanned_scope) == (where.stub, "Callable|0|") * 2
    assert key.scan_name is None and info.type_equivs == {} and info.incomplete is False
    assert info.disk_mtime == where.stub.GetLastModificationTime() > 0
    assert probe.support_call(support, "GetSpecialFormInfo", where.stub, "Generic|0|") is None
    assert probe.support_call(support, "GetSpecialFormInfo", where.user, "Callable|0|") is None


@pytest.mark.parametrize("place, cls, answer", [
    ("typing", "Tuple|0|[int]", None), ("typing", "Tuple|0|", None), ("typing", "TypeVar|0|['T']", None),
    ("typing", "Literal|0|[1]", set()), ("typing", "Optional|0|", set()), ("typing", "Union|0|", set()),
    ("typing", "Callable|0|[[int], str]", set()), ("typing", "Any|0|", set()), ("user", "Optional|0|[int]", None),
])
def test_expansions_that_resolve_nothing(support, where, place, cls, answer):
    ctx = support._fEngine.NewContext()
    try:
        for meaning in (single(b":i", getattr(where, place), cls), single((":c" + cls).encode(), getattr(where, place))):
            assert support.ExpandSpecialForm(meaning, ctx) == answer
    finally:
        ctx.Done()


# ---- def specialisation ----

def def_single(signature, name="C|0|.m|0|", decorators=("staticmethod",), kind=nf.kMethodPrefix):
    return nf.SingleResolvedInfo(nf.BuildDefInfoStr(kind, name, signature, list(decorators)),
                                 location.CreateFromUrl("file:///p/m.py"), "C|0|", b"cond")


@pytest.mark.parametrize("signature, mapping, expected", [
    ("(self, x: T) -> List[T]", {"T": "int"}, "(self, x: int) -> List[int]"),
    ("(self,  x :T=T)->T1", {"T": "str"}, "(self,  x :str=str)->T1"),      # by token: T1 untouched, spacing kept
    ("(T, y: Type[T])", {"T": "Dict[str, int]"}, "(Dict[str, int], y: Type[Dict[str, int]])"),
    ("(self, x: T)", {}, None), ("(self, x: T)", {"U": "int"}, None), ("(self, x: T)", {"T": "T"}, None),
])
def test_def_specialisation_by_token(support, signature, mapping, expected):
    original = def_single(signature)
    result = support.SpecializeDefSingle(original, mapping)
    if expected is None:
        assert result is original
        return
    assert result.GetDefinedScopeName() == "C|0|.m|0|"
    unpacked = nf.UnpackDefInfoStr(result.ibytes)
    assert (unpacked.prefix, unpacked.signature, list(unpacked.decorators)) == (nf.kMethodPrefix, expected,
                                                                                ["staticmethod"])
    assert (result.loc, result.scope_name, result.conditional) == (original.loc, "C|0|", b"cond")


def test_def_specialisation_with_a_new_name(support):
    original = def_single("(self) -> T")
    renamed = support.SpecializeDefSingle(original, {}, None, "C|0|[int].m|0|")
    assert renamed.ibytes == original.ibytes.replace(b"C|0|.m", b"C|0|[int].m")
    unpacked = nf.UnpackDefInfoStr(original.ibytes)
    assert support.SpecializeDefSingle(original, {"T": "int"}, unpacked, "C|0|[int].m|0|").ibytes == \
        nf.BuildDefInfoStr(nf.kMethodPrefix, "C|0|[int].m|0|", "(self) -> int", ["staticmethod"])
    assert support.SpecializeDefSingle(original, {}, unpacked, "C|0|.m|0|") is original
    with pytest.raises(TypeError, match="'def_single'"):
        support.SpecializeDefSingle("not a def", {})


# ---- typing primitive calls ----

def test_calls_of_the_four_primitives_give_hints_of_the_call(support, where):
    ctx = support._fEngine.NewContext()
    try:
        call = lambda callee, trailer: support.GetResolvedForTypingPrimitiveCall(callee, trailer, where.user, "", ctx)
        typevar = call(single(b":cTypeVar|0|(object)", where.stub), "('T', int, str)")
        assert typevar == {single(b":yTypeVar|0|('T', int, str)", where.typing)}
        for init in (b":mTypeVar|0|.__init__|0|(self, name)", b":mTypeVar|0|.__new__|0|(cls)"):
            assert call(single(init, where.stub, "TypeVar|0|"), "('T', int, str)") == typevar
        for name in ("Union", "Optional", "Literal"):
            (hint,) = call(single((":c%s|0|()" % name).encode(), where.typing), "(int, 'x')")
            assert hint.ibytes == (":y%s|0|(int, 'x')" % name).encode() and hint.loc == where.typing
        assert call(single(b":cTypeVar|0|()", where.user), "('T')") is None          # the user's own TypeVar
        assert call(single(b":cNamedTuple|0|()", where.typing), "('P', [])") is None
        assert call(single(b":i", where.typing, "TypeVar|0|"), "('T')") is None      # no class or def
        assert call(single(b":c_SpecialGenericAlias|0|()", where.typing), "()") is None
        assert call(single(b":c_SpecialGenericAlias|0|()", where.typing), "(") is None  # unbalanced
    finally:
        ctx.Done()


@pytest.mark.parametrize("trailer, texts, name", [
    ("('T', int, str)", ["'T'", " int", " str"], "T"),
    ('("T")', ['"T"'], "T"),
    ("(name)", ["name"], None),                     # not a string
    ("( 'T')", [" 'T'"], "T"),                      # a leading blank goes through the tokenizer
    ("('a'b')", ["'a'b'"], "a"),                    # the quote inside: the first string token
    ("(b'T')", ["b'T'"], None),                     # a bytes literal is no name
    ("(f'T')", ["f'T'"], None),
    ("('T', bound=Dict[str, int])", ["'T'", " bound=Dict[str, int]"], "T"),
    ("()", [], None),
    ("(1 +)", ["1 +"], None),
])
def test_reading_a_generated_typevar_hint(support, where, trailer, texts, name):
    hint = single(b":yTypeVar|0|" + trailer.encode(), where.typing)
    assert support._GetTypeVarCanstructorGeneratedHintArgs(hint) == texts
    assert support._GetNameFromTypeVarConstructorHint(hint) == name


@pytest.mark.parametrize("ibytes, place", [
    (b":yUnion|0|(int, str)", "typing"), (b":yTypeVar|0|['T']", "typing"), (b":YTypeVar|0|('T')", "typing"),
    (b":yTypeVar|0|('T')", "user"), (b":yTypeVar|0|('T'", "typing"), (b":i", "typing"),
])
def test_what_is_no_generated_typevar_hint(support, where, ibytes, place):
    hint = single(ibytes, getattr(where, place), "TypeVar|0|['T']" if ibytes == b":i" else "")
    assert support._GetTypeVarCanstructorGeneratedHintArgs(hint) is None
    assert support._GetNameFromTypeVarConstructorHint(hint) is None


# ---- the script faces' arguments ----

@pytest.mark.parametrize("method, args, name", [
    ("IsGenericClass", ("C",), "cls_single"),
    ("IsTypingPyiDummyVariable", ("x", b"", None), "resolved_name"),
    ("IsTypingPyiDummyVariable", (nf.FullyScopedName(None, "", "x"), b"", "ctx"), "ctx"),
    ("IsTypeVar", (None, None), "term"),
    ("IsAny", ("Any", None), "term"),
    ("IsAnything", (1, None), "term"),
    ("DoesSingleAllowAnything", (None,), "single"),
    ("IsSpecializedTupleInstanceSingle", (b":i",), "single"),
    ("IsSingleResolvedAny", (None, True, None), "single_r"),
    ("GetSpecialFormName", ("x", True, None), "single_r"),
    ("IsSingleAnyStr", ("x", True, None), "single_r"),
    ("IsSpecialFormHintSingle", (nf.FullyScopedName(None, "", "x"),), "single"),
    ("ExpandSpecialForm", ("x", None), "single"),
    ("_GetTypeVarCanstructorGeneratedHintArgs", ("x",), "single_r"),
    ("_GetNameFromTypeVarConstructorHint", (None,), "single_r"),
    ("GetResolvedForTypingPrimitiveCall", ("x", "()", None, "", None), "call_info"),
])
def test_script_faces_refuse_arguments_of_the_wrong_class(support, method, args, name):
    with pytest.raises(TypeError, match="'%s' has incorrect type" % name):
        getattr(support, method)(*args)


def test_a_support_built_without_an_engine_cannot_resolve(analysis_mgr, where):
    support = ts._CTypingGenericSupport(None, analysis_mgr)
    try:
        assert support.IsGenericClass(single(b":cGeneric|0|()", where.typing)) is True
        with pytest.raises(AttributeError, match="no engine"):
            support.IsAny(nf.FullyScopedName(where.user, "", "Any"), None)
    finally:
        support.destroy()
