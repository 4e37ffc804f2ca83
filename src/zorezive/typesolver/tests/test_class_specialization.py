"""Class-details records: construction, the setters' order rules, name
matching, and specialisation of the meanings found through a specialised
class (scope names, hints, bases and methods)."""
import json.decoder
import json.encoder
import types

import pytest

from vornbase import location
from zorezive import _quickpath, analysismgr
from zorezive import namefacts as nf
from zorezive import typesolver as ts

# Two modules of the library, so that each is its own primary location.
SRC = analysismgr.LocationForPath(json.decoder.__file__)
ELSEWHERE = analysismgr.LocationForPath(json.encoder.__file__)
PYI = location.CreateFromUrl("file:///p/m.pyi")


@pytest.fixture(scope="module")
def engine(analysis_mgr):
    engine = ts.CNativeTypeSolverImpl(types.SimpleNamespace(fLog=_quickpath.CLogger("TypeSolver")), analysis_mgr)
    yield engine
    engine.destroy()


@pytest.fixture
def support(engine):
    return engine._fTypingGenericSupport


def cls(name, loc=SRC, bases="", scope=""):
    return nf.SingleResolvedInfo((":c" + name + bases).encode(), loc, scope, None)


def record(support, name, loc=SRC, bases="", type_vars=("T",), pyi_type_vars=None, generic_sub=True, all_bases=()):
    details = ts.CClassDetailsImpl(cls(name, loc, bases), [cls(name, loc, bases)], support)
    details._SetOrderedTypeVars(type_vars, type_vars if pyi_type_vars is None else pyi_type_vars)
    details._SetIsGenericClass(False, generic_sub)
    details._SetImmediateBaseClassList([])
    details._SetAllBaseDetailsList(list(all_bases))
    return details


def method(name, signature="(self) -> T", loc=SRC, scope=None, kind=nf.kMethodPrefix):
    scope = name.rsplit(".", 1)[0] if scope is None else scope
    return nf.SingleResolvedInfo(nf.BuildDefInfoStr(kind, name, signature, []), loc, scope, None)


# ---- the record ----

def test_a_record_built_with_three_arguments(support):
    primary = cls("List|0|[int]", bases="(object)")
    details = ts.CClassDetailsImpl(primary, (primary,), support)
    lists = [details.fRawTree, details.fResolvedBaseList, details.fOrderedTypeVars, details.fPyiOrderedTypeVars]
    assert lists == [[], [], [], []] and len({id(item) for item in lists}) == 4
    assert (details.fImmediateBaseList, details.fAllBaseDetailsList) == ([], [])
    assert (details.fDefinedScopeName, details.fNoSubscriptsDefinedScopeName, details.fSubscripts) == (
        "List|0|[int]", "List|0|", "[int]")
    assert details.fAllBasesResolved is True and details.fFinalized is False
    assert (details._fTypeVarSubstitutionDict, details._fPyiTypeVarSubstitutionDict) == (None, None)
    assert repr(details) == "CClassDetailsImpl(%r)" % (primary,)
    assert ts.CClassDetailsImpl(cls("List"), [], support).fNoSubscriptsDefinedScopeName == "List|0|"
    details._Finalize()
    assert details.fFinalized is True
    with pytest.raises(TypeError):
        type("Sub", (ts.CClassDetailsImpl,), {})
    assert details != ts.CClassDetailsImpl(primary, (primary,), support)   # no equality of their own


def test_the_given_lists_are_kept_and_the_set_setters_copy(support):
    raw, type_vars = ["r"], ["T"]
    details = ts.CClassDetailsImpl(cls("C|0|"), [], support, raw, None, type_vars)
    assert details.fRawTree is raw and details.fOrderedTypeVars is type_vars
    mine = ["T", "U"]
    details._SetOrderedTypeVars(mine, ("P",))
    mine.append("V")
    assert details.fOrderedTypeVars == ["T", "U"] and details.fPyiOrderedTypeVars == ["P"]


def test_the_setters_order_rules(support):
    base_generic = record(support, "B|0|")
    unresolved_below = record(support, "U|0|", generic_sub=False)
    unresolved_below._SetImmediateBaseClassList([("X", None)])
    details = ts.CClassDetailsImpl(cls("C|0|"), [], support)
    details._SetIsGenericClass(False, False)
    details._SetImmediateBaseClassList([])
    assert (details.fIsGenericSubClass, details.fAllBasesResolved) == (False, True)
    details._SetImmediateBaseClassList([("B", base_generic)])
    assert (details.fIsGenericSubClass, details.fAllBasesResolved) == (True, True)   # set by a base
    details._SetImmediateBaseClassList([("U", unresolved_below)])
    assert (details.fIsGenericSubClass, details.fAllBasesResolved) == (True, False)  # never reset by bases
    details._SetIsGenericClass(False, False)
    assert details.fIsGenericSubClass is False                                       # the flag setter does
    details._SetImmediateBaseClassList([("Gone", None)])
    assert details.fAllBasesResolved is False
    with pytest.raises(TypeError):
        details._SetImmediateBaseClassList([("B", "not a record")])


def test_names_match_by_primary_location_then_exact_text(support):
    details = record(support, "List|0|[int]")
    assert details._NameMatches(SRC, "List|0|[int]", False) is True
    assert details._NameMatches(SRC, "List|0|", True) is True
    assert details._NameMatches(SRC, "List|0|", False) is False
    assert details._NameMatches(SRC, "List|0|[str]", False) is False
    assert details._NameMatches(SRC, "List", True) is False
    assert details._NameMatches(ELSEWHERE, "List|0|[int]", False) is False


def test_matching_details_are_this_record_first_then_bases_in_order(support):
    first, second = record(support, "A|0|"), record(support, "A|0|")
    other = record(support, "B|0|")
    details = record(support, "A|0|", all_bases=[other, first, second])
    assert details._FindMatchingDetails(SRC, "A|0|", True) is details
    assert details._FindMatchingDetails(SRC, "B|0|", True) is other
    leaf = record(support, "C|0|", all_bases=[first, second])
    assert leaf._FindMatchingDetails(SRC, "A|0|", False) is first
    assert leaf._FindMatchingDetails(SRC, "Z|0|", False) is None


# ---- specialisation ----

def test_a_method_of_the_specialised_class(support):
    details = record(support, "List|0|[int]")
    pop = method("List|0|.pop|0|", "(self, i: int = -1) -> T")
    special = details.SpecializeSingle(pop)
    assert special.GetDefinedScopeName() == "List|0|[int].pop|0|" and special.scope_name == "List|0|[int]"
    assert nf.UnpackDefInfoStr(special.ibytes).signature == "(self, i: int = -1) -> int"
    unbound = method("List|0|.pop|0|", "(self) -> T", kind=nf.kUnboundMethodPrefix)
    assert details.SpecializeSingle(unbound).ibytes.startswith(b":UList|0|[int].pop|0|(self) -> int")


@pytest.mark.parametrize("meaning", [
    method("List|0|[str].pop|0|", scope="List|0|"),                 # already subscripted
    method("Other|0|.pop|0|"),                                      # a method of another class
    method("List|0|.pop|0|", loc=ELSEWHERE),                        # the same name elsewhere
    method("f|0|", "(x: T) -> T", scope="", kind=nf.kFunctionPrefix),  # a module-level function
    nf.SingleResolvedInfo(b":n5", SRC, "List|0|", None),            # a kind not specialised
])
def test_what_stays_the_same_object(support, meaning):
    assert record(support, "List|0|[int]").SpecializeSingle(meaning) is meaning


def test_a_record_without_subscripts_specialises_nothing(support):
    base = record(support, "Base|0|[int]")
    details = record(support, "List|0|", all_bases=[base])
    inherited = method("Base|0|.get|0|")
    assert details.SpecializeSingle(inherited) is inherited
    assert details.SpecializeSingle(cls("List|0|")) is not None


def test_an_inherited_method_takes_its_base_subscripts(support):
    base = record(support, "Base|0|[str]")
    details = record(support, "List|0|[int]", all_bases=[base])
    got = details.SpecializeSingle(method("Base|0|.get|0|"))
    assert got.GetDefinedScopeName() == "Base|0|[str].get|0|" and got.ibytes.endswith(b"-> str")


def test_hints_instances_and_classes(support):
    details = record(support, "List|0|[int]", bases="(Base[T])")
    hint = nf.SingleResolvedInfo(b":yDict[str, T]", SRC, "List|0|", None)
    assert details.SpecializeSingle(hint) == nf.SingleResolvedInfo(b":yDict[str, int]", SRC, "List|0|[int]", None)
    plain = nf.SingleResolvedInfo(b":yint", SRC, "List|0|.f|0|", None)
    assert details.SpecializeSingle(plain).scope_name == "List|0|[int].f|0|"
    instance = nf.SingleResolvedInfo(b":i", SRC, "List|0|", None)
    assert details.SpecializeSingle(instance).scope_name == "List|0|[int]"
    primary = cls("List|0|", bases="(Base[T])")
    assert details.SpecializeSingle(primary).ibytes == b":cList|0|[int](Base[int])"
    bare = cls("List|0|")
    assert details.SpecializeSingle(bare).ibytes == b":cList|0|[int]"


def test_specialize(support, capsys):
    generic = record(support, "Box|0|", bases="(Generic[T])")
    assert generic.Specialize("[int]").ibytes == b":cBox|0|[int](Generic[int])"
    assert capsys.readouterr().out == ""
    assert record(support, "Box|0|", generic_sub=False).Specialize("[int]") is None
    special = record(support, "Box|0|[int]")
    again = special.Specialize("[str]")
    assert again.ibytes == b":cBox|0|[str]"
    assert capsys.readouterr().out == "Problem?: trying to specialize an already specialized class\n"


@pytest.mark.parametrize("type_vars, subscripts, expected", [
    (["T"], "[int, str]", {}),
    (["T", "U"], "[int, ]", {"T": "int"}),
    (["T"], "[T]", {}),
    (["K", "V"], "[Dict[str, int], T]", {"K": "Dict[str, int]", "V": "T"}),
    (["T"], "['a,b']", {"T": "'a,b'"}),
    ([], "[]", {}),
])
def test_the_substitution_table(support, type_vars, subscripts, expected):
    details = record(support, "C|0|", type_vars=type_vars)
    assert details._BuildTypeVarSubstitionDict(False, subscripts) == expected


@pytest.mark.parametrize("subscripts", ["['a]", '["a', "['a', 'b]", "[", "]", "[[int]", "[int]]", "[(]", "[int)",
                                        "[a], [b]", "int"])
def test_subscripts_that_are_not_one_bracketed_group_specialise_nothing(support, capsys, subscripts):
    """Analysed text: a string left open swallows the closing bracket, or a
    bracket is left open or closed twice. The class keeps its own name, as a
    name carrying such text could not be split again."""
    generic = record(support, "Box|0|", bases="(Generic[T])")
    assert generic._BuildTypeVarSubstitionDict(False, subscripts) == {}
    assert generic._BuildTypeVarSubstitionDict(True, subscripts) == {}
    assert generic._SpecializeScopeName(SRC, "Box|0|.get|0|", subscripts) == "Box|0|.get|0|"
    assert generic.Specialize(subscripts) is generic.fPrimarySingle
    get, hint = method("Box|0|.get|0|"), nf.SingleResolvedInfo(b":yList[T]", SRC, "Box|0|", None)
    assert generic._SpecializeWithGivenSubscripts(get, subscripts) is get
    assert generic._SpecializeWithGivenSubscripts(hint, subscripts) is hint
    # An already specialised class keeps its subscripts.
    special = record(support, "Box|0|[int]", bases="(Generic[int])")
    assert special.Specialize(subscripts) is special.fPrimarySingle
    assert capsys.readouterr().out == "Problem?: trying to specialize an already specialized class\n"


def test_source_and_stub_meanings_use_their_own_type_variables(support):
    details = record(support, "C|0|[int]", type_vars=["T"], pyi_type_vars=["S"])
    assert details._GetTypeVarSubstitionDict(False, None) == {"T": "int"}
    assert details._GetTypeVarSubstitionDict(True, None) == {"S": "int"}
    assert details._GetTypeVarSubstitionDict(False, "[str]") == {"T": "str"}     # not memoized
    assert details._fTypeVarSubstitutionDict == {"T": "int"}
    assert details.SpecializeSingle(nf.SingleResolvedInfo(b":yS", PYI, "C|0|", None)).ibytes == b":yint"


def test_a_record_filled_after_its_memo_was_made_follows_its_new_type_variables(support):
    # A record handed out while being built (reached again through its own
    # bases) is asked before its type variables are known.
    details = ts.CClassDetailsImpl(cls("Box|0|[int]"), [], support)
    get = method("Box|0|.get|0|")
    assert details.SpecializeSingle(get).ibytes.endswith(b"-> T")
    details._SetOrderedTypeVars(["T"], ["T"])
    assert details.SpecializeSingle(get).ibytes.endswith(b"-> int")


@pytest.mark.parametrize("scope_name, subscripts, expected", [
    ("", None, ""),
    ("List|0|", None, "List|0|[int]"),
    ("List|0|.pop|0|", "[str]", "List|0|[str].pop|0|"),
    ("List|0|[str].pop|0|", None, "List|0|[str].pop|0|"),
    ("List|0|:", None, "List|0|:"),
    ("Base|0|.get|0|", "[str]", "Base|0|[bytes].get|0|"),     # a base keeps its own subscripts
    ("Outer|0|.List|0|", None, "Outer|0|.List|0|"),
])
def test_scope_names(support, scope_name, subscripts, expected):
    details = record(support, "List|0|[int]", all_bases=[record(support, "Base|0|[bytes]")])
    assert details._SpecializeScopeName(SRC, scope_name, subscripts) == expected
    assert details._SpecializeScopeName(ELSEWHERE, scope_name, subscripts) == (
        scope_name if scope_name.startswith(("List", "Base")) else expected)


def test_a_nested_class_of_a_specialised_outer_class(support):
    outer = record(support, "Outer|0|[int]")
    assert outer._SpecializeScopeName(SRC, "Outer|0|.Inner|0|.f|0|") == "Outer|0|[int].Inner|0|.f|0|"
    inner = record(support, "Outer|0|.Inner|0|[int]")
    assert inner._SpecializeScopeName(SRC, "Outer|0|.Inner|0|.f|0|") == "Outer|0|.Inner|0|.f|0|"


@pytest.mark.parametrize("call, name", [
    (lambda d: d.SpecializeSingle("x"), "single"),
    (lambda d: d._SpecializeWithGivenSubscripts(None), "single"),
    (lambda d: d._SpecializeScopeName(SRC, 5), "scope_name"),
    (lambda d: d.Specialize(None), "subscripts"),
    (lambda d: d._NameMatches(SRC, None, True), "cls_name"),
    (lambda d: d._BuildTypeVarSubstitionDict(False, None), "subscripts"),
])
def test_faces_refuse_arguments_of_the_wrong_class(support, call, name):
    with pytest.raises(TypeError, match="'%s' has incorrect type" % name):
        call(record(support, "C|0|[int]"))
