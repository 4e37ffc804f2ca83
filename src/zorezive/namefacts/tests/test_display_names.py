"""Display names of resolved meanings, with readable subscripts from the
engine (the native engine over real files, scanned on demand)."""
import pytest

from singleton import GetSingletons
from zorezive import analysismgr, namefacts as nf

M, C, I = ord("m"), ord("c"), ord("i")


@pytest.fixture
def module(tmp_path, stdlib_mgr):
    path = tmp_path / "shapes.py"
    path.write_text("from typing import TypeVar, Any, Dict\n"
                    "T = TypeVar('T')\n"
                    "class Shape:\n"
                    "    pass\n")
    return analysismgr.LocationForPath(path)


def display(ibytes, loc, scope="", with_suffix=False):
    scoped, kind = nf.SingleResolvedInfo(ibytes, loc, scope, None).disable_GetDisplayName(with_suffix)
    return (scoped.loc, scoped.scope_name, scoped.name), kind


@pytest.mark.parametrize("ibytes, scope, expected", [
    (b":mShape|0|.area|0|(self)", "Shape|0|", (("Shape", "area"), M)),
    (b":dA|0|.B|1|.f|2|()", "A|0|.B|1|", (("A|0|.B", "f"), ord("d"))),
    (b":i", "Shape|0|", (("", "Shape"), I)),
    (b":cShape|0|", "", (("", "Shape"), C)),
    (b":M", "", (("", ""), ord("M"))),
    (b"", "", (("", ""), ord("!"))),
])
def test_defs_classes_instances_and_modules(module, ibytes, scope, expected):
    (loc, scope_name, name), kind = display(ibytes, module, scope)
    assert (loc, (scope_name, name), kind) == (module, expected[0], expected[1])


@pytest.mark.parametrize("ibytes, name, kind", [(b":yType[Shape]", "Shape", C), (b":yShape", "Shape", I)])
def test_hints_are_named_where_written(module, ibytes, name, kind):
    assert display(ibytes, module, "f|0|") == ((module, "f|0|", name), kind)


def test_any_other_record_is_unknown_when_optimized(module, run_optimized):
    with pytest.raises(AssertionError):
        display(b":pos", module)
    out = run_optimized(
        "from zorezive import namefacts as nf, analysismgr\n"
        "mgr = analysismgr.CreateAnalysisMgr()\n"
        "scoped, kind = nf.SingleResolvedInfo(b':pos', None, 'S', None).disable_GetDisplayName()\n"
        "print(scoped.scope_name, scoped.name, chr(kind))\n")
    assert out.split() == ["S", "??", "i"]


def engine_resolves(module, expr):
    mgr = GetSingletons().fAnalysisMgr
    ctx = mgr.fTypeSolver.NewContext()
    try:
        return bool(mgr.fTypeSolver.Resolve(nf.FullyScopedName(module, "", expr), ctx))
    finally:
        ctx.Done()


# What a subscript's road goes through beyond names: a TypeVar call, or a
# subscripted generic class. Such cases first check that the engine resolves
# that road.
NEEDS = {"calls": "Shape()", "subscripts": "Dict[str, int]"}


@pytest.mark.parametrize("subscripts, readable, needs", [
    ("[]", "", None), ("[T]", "", "calls"), ("[Any]", "", None), ("[T, Any]", "", "calls"),
    ("[str,T]", "[str, T]", None), ("[Shape, Nowhere]", "[Shape, Nowhere]", None), ("[(Shape)]", "[Shape]", None),
    ("['Shape']", "[Shape]", None),          # a quoted type names the type it quotes
    ("[str,\"Shape\"]", "[str, Shape]", None),
    # typing's Dict is an alias of the builtin dict, which is what it means.
    ("[Dict[str,int]]", "[dict[str, int]]", "subscripts"),
    ("[Dict[str,Dict[T,Shape]]]", "[dict[str, dict[T, Shape]]]", "subscripts"),
    # Every member of a union, sorted; Any without typing's marker; the
    # ellipsis and a list of types (a Callable's parameters) as written.
    ("[().Union[str,Shape]]", "[Union[Shape, str]]", None), ("[().Any,str]", "[Any, str]", None),
    ("[int,...]", "[int, ...]", None), ("[[int,Shape],str]", "[[int, Shape], str]", None),
    ("[[],str]", "[[], str]", None), ("[[Any],str]", "[[Any], str]", None),
])
def test_readable_subscripts(module, subscripts, readable, needs):
    if needs:
        assert engine_resolves(module, NEEDS[needs])
    assert nf._GetDisplaySubscripts(subscripts, module, "") == readable


def test_with_suffix_the_subscripts_follow_the_names(module, stdlib_mgr):
    typing = stdlib_mgr.fLocCache.GetTypingLoc()
    # The subscripts read as the engine reads them: List[int] is a builtin list.
    assert display(b":cDict|0|[str,List[int]]", typing, with_suffix=True)[0][2] == "Dict[str, list[int]]"
    assert display(b":yType[Mapping[T, Shape]]", module, with_suffix=True)[0][2] == "Mapping[T, Shape]"
    assert display(b":cDict|0|[str,int]", typing)[0][2] == "Dict"
    # A quoted subscript of a class names a type; Literal's are values.
    assert display(b":yDict[str,'Shape']", module, with_suffix=True)[0][2] == "Dict[str, Shape]"
    assert display(b":yLiteral['Shape']", module, with_suffix=True)[0][2] == "Literal[str]"


class CEngineResolving:
    """A stand-in engine whose every resolution is resolve(term)."""

    class _fTypingGenericSupport:
        @staticmethod
        def IsAnything(term, ctx):
            return False

    def __init__(self, resolve):
        self._resolve = resolve

    def NewContext(self):
        return None

    def Resolve(self, term, ctx):
        return self._resolve(term)


def test_a_type_that_refers_to_itself_ends(module, stdlib_mgr, monkeypatch):
    monkeypatch.setattr(stdlib_mgr, "fTypeSolver", CEngineResolving(
        lambda term: [nf.SingleResolvedInfo(b":cNode|0|[Node]", term.loc, "", None)]))
    readable = nf._GetDisplaySubscripts("[Node]", module, "")
    assert readable.startswith("[Node[Node[") and readable.count("Node") < 20


@pytest.mark.parametrize("order", [["A", "B"], ["B", "A"]])
def test_a_type_of_several_meanings_names_them_all_in_one_order(module, stdlib_mgr, monkeypatch, order):
    monkeypatch.setattr(stdlib_mgr, "fTypeSolver", CEngineResolving(
        lambda term: [nf.SingleResolvedInfo(b":c%s|0|" % name.encode(), term.loc, "", None) for name in order]))
    assert nf._GetDisplaySubscripts("[X]", module, "") == "[Union[A, B]]"


def test_unions_within_unions_end_in_proportion(module, stdlib_mgr, monkeypatch):
    asked = []

    def three_ways(term):
        asked.append(term)
        return {nf.SingleResolvedInfo(b":c%s|0|[Node]" % name, term.loc, "", None) for name in (b"A", b"B", b"C")}

    monkeypatch.setattr(stdlib_mgr, "fTypeSolver", CEngineResolving(three_ways))
    readable = nf._GetDisplaySubscripts("[Node]", module, "")
    # Three meanings each level: named in full three levels down, by their
    # names alone below that, in one order.
    assert readable.startswith("[Union[A[Union[A[Union[A[Union[A, B, C]], ") and len(asked) < 100


@pytest.mark.parametrize("ibytes, scope, expected", [
    (b":cNamedTuple|0|", "", (None, C)),
    (b":i", "NamedTuple|0|['Point',[('x',int)]]", (("NamedTuple|0|['Point',[('x',int)]]", "Point"), I)),
    (b":yNamedTuple[:u/p.py :sF|0| 'Point',[]]", "", ((analysismgr.location.CreateFromUrl("file:/p.py"), "F|0|",
                                                        "Point"), I)),
])
def test_named_tuple_display(stdlib_mgr, ibytes, scope, expected):
    typing = stdlib_mgr.fLocCache.GetTypingLoc()
    single = nf.SingleResolvedInfo(ibytes, typing, scope or "S", None)
    scoped, kind = nf._GetNamedTupleDisplayName(single, stdlib_mgr.fLocCache)
    want_scoped, want_kind = expected
    if want_scoped is not None and len(want_scoped) == 2:
        want_scoped = (typing,) + want_scoped
    assert (None if scoped is None else (scoped.loc, scoped.scope_name, scoped.name), kind) == (want_scoped, want_kind)


def test_named_tuple_display_outside_typing(module, stdlib_mgr):
    single = nf.SingleResolvedInfo(b":cNamedTuple|0|['P',[]]", module, "", None)
    assert nf._GetNamedTupleDisplayName(single, stdlib_mgr.fLocCache) == (None, None)
    assert display(b":cNamedTuple|0|['P',[]]", module)[0][2] == "NamedTuple"


def test_a_cache_of_another_type_is_refused(module):
    with pytest.raises(TypeError):
        nf.SingleResolvedInfo(b":cC|0|", module, "", None).disable_GetDisplayName(False, object())
