"""Reduction of resolved sets to canonical meanings: builtin strings to the
location cache's canonical singles, typed literals to builtin instances,
secondary builtins to the primary location, generic classes giving way to
specialized ones, hints to the instances they describe, and what no rule
covers logged and left out. The sets are made by hand over the real
location cache; hints are resolved by the engine in scanned files."""
import os
import shutil
import sys
import textwrap
import types

import pytest

from zorezive import namefacts as nf
from zorezive import typesolver as ts

HINTS = textwrap.dedent("""\
    from typing import Any, Dict, List, Optional, Union
    class Foo: pass
    class Bar: pass
    def f(a: int, b: Any, c: List[Any], d: Dict[str, Any], e: Union[Foo, Bar]): pass
""")


class LogLines:
    def __init__(self):
        self.lines = []

    def write(self, text):
        self.lines.append(text)


def open_stack(root, version):
    import analysisstack
    return analysisstack.Open(str(root), python_version=version)


@pytest.fixture(scope="module")
def stacks(tmp_path_factory):
    from guiutils import vgtk
    root = tmp_path_factory.mktemp("reduce")
    (root / "hints.py").write_text(HINTS)
    # The builtins a Python 2 analysis finds (the stub collection has none).
    (root / "__builtin__.py").write_text("class object: pass\nclass str: pass\nclass unicode: pass\n"
                                         "class bytes: pass\nclass basestring: pass\n")
    previous = vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
    stacks = {}

    def stack_for(version=(3, 9, 1)):
        if version not in stacks:
            stacks[version] = open_stack(root, version)
        return stacks[version]
    yield stack_for
    for stack in stacks.values():
        stack.close()
    vgtk.set_loop(previous)


@pytest.fixture
def project(stacks, registry):
    """project(version): the stack for the version, its manager the
    registry's for the test."""
    def stack_for(version=(3, 9, 1)):
        stack = stacks(version)
        registry.fAnalysisMgr = stack.mgr
        return stack
    return stack_for


@pytest.fixture
def second_builtins(project, tmp_path):
    """The stack, its factory answering a second builtins module after the
    stub (a copy of it in another folder), as a factory whose path holds
    one does: a secondary builtins location. The factory is given back its
    own answers when the test ends."""
    from vornbase import location
    stack = project()
    factory = stack.mgr.fAnalysisFactory
    primary = stack.mgr.fLocCache.GetBuiltinLoc()
    second = tmp_path / "builtins.pyi"
    shutil.copyfile(location.PathForLocation(primary), str(second))
    second_loc = location.CreateFromUrl("file:" + str(second))
    answer = factory.GetAllLocsForName

    def with_second(name, *args, **kwargs):
        locs = answer(name, *args, **kwargs)
        return locs + [second_loc] if name == "builtins" else locs
    factory.GetAllLocsForName = with_second
    factory.ImportResolutionChanged()
    try:
        yield stack
    finally:
        del factory.GetAllLocsForName
        factory.ImportResolutionChanged()


def Names(stack):
    """The singles the cases are made of."""
    cache = stack.mgr.fLocCache
    assert cache.FetchSingleResolveds()
    b, t, h = cache.GetBuiltinLoc(), cache.GetTypingLoc(), stack.loc("hints.py")
    others = [loc for loc in cache.GetSecondaryLocations(b) if cache.IsBuiltinLoc(loc) and loc is not b]

    def inst(loc, name):
        return nf.CreateSingleResolvedForInstance(loc, name)

    def cls(loc, name):
        return nf.SingleResolvedInfo(b":c" + name.encode() + b"()", loc, "", None)
    return types.SimpleNamespace(
        cache=cache, b=b, t=t, h=h, other_b=others[0] if others else None, inst=inst, cls=cls,
        str=cache.fStrSingleResolved, bytes=cache.fBytesSingleResolved, unicode=cache.fUnicodeSingleResolved,
        any_str=cache.fAnyStrSingleResolved,
        lit=nf.SingleResolvedInfo(b":tstr|0|: 'a'", h, "", None),
        func=nf.SingleResolvedInfo(nf.BuildDefInfoStr(nf.kFunctionPrefix, "f|0|", "()", ()), h, "", None),
        module=nf.SingleResolvedInfo(b":M", h, "", None))


# (label, input set, reduced set), each a function of the names
CASES = [
    ("empty", lambda n: set(), lambda n: set()),
    ("str instance", lambda n: {n.inst(n.b, "str|0|")}, lambda n: {n.str}),
    ("typed str literal", lambda n: {n.lit}, lambda n: {n.str}),
    ("bytes", lambda n: {n.inst(n.b, "bytes|0|")}, lambda n: {n.bytes}),
    ("basestring", lambda n: {n.inst(n.b, "basestring|0|")}, lambda n: {n.str, n.bytes}),
    ("unicode", lambda n: {n.inst(n.b, "unicode|0|")}, lambda n: {n.unicode}),
    ("str outside the builtins", lambda n: {n.inst(n.h, "str|0|")}, lambda n: {n.inst(n.h, "str|0|")}),
    ("int instance", lambda n: {n.inst(n.b, "int|0|")}, lambda n: {n.inst(n.b, "int|0|")}),
    ("a builtin whose name begins like str", lambda n: {n.inst(n.b, "strange|0|"), n.inst(n.b, "bytesx|0|[int]")},
     lambda n: {n.inst(n.b, "strange|0|"), n.inst(n.b, "bytesx|0|[int]")}),
    ("generic then specialized", lambda n: {n.inst(n.t, "List|0|"), n.inst(n.t, "List|0|[int]")},
     lambda n: {n.inst(n.t, "List|0|[int]")}),
    ("nested subscripts", lambda n: {n.inst(n.h, "Box|0|"), n.inst(n.h, "Box|0|[str,List|0|[int]]")},
     lambda n: {n.inst(n.h, "Box|0|[str,List|0|[int]]")}),
    # The generic name is rebuilt from the split: an index written "00" is 0.
    ("an index with a leading zero", lambda n: {n.inst(n.h, "Box|00|[int]"), n.inst(n.h, "Box|0|")},
     lambda n: {n.inst(n.h, "Box|00|[int]")}),
    ("quoted and twice bracketed subscripts",
     lambda n: {n.inst(n.h, "Box|0|['a]']"), n.inst(n.h, "Box|0|"), n.inst(n.h, "Pair|0|[a][b]"),
                n.inst(n.h, "Pair|0|")},
     lambda n: {n.inst(n.h, "Box|0|['a]']"), n.inst(n.h, "Pair|0|[a][b]")}),
    ("two specializations", lambda n: {n.inst(n.t, "List|0|[int]"), n.inst(n.t, "List|0|[str]")},
     lambda n: {n.inst(n.t, "List|0|[int]"), n.inst(n.t, "List|0|[str]")}),
    ("class and instance", lambda n: {n.cls(n.t, "List|0|"), n.inst(n.t, "List|0|[int]")},
     lambda n: {n.cls(n.t, "List|0|"), n.inst(n.t, "List|0|[int]")}),
    ("defs and modules pass", lambda n: {n.func, n.module}, lambda n: {n.func, n.module}),
    ("decorator and import left out",
     lambda n: {nf.SingleResolvedInfo(nf.kImportPrefix + b"os", n.h, "", None),
                nf.SingleResolvedInfo(b":@0 deco", n.h, "", None), n.func},
     lambda n: {n.func}),
]


@pytest.mark.parametrize("label, given, expected", CASES, ids=[case[0] for case in CASES])
def test_reduction(project, label, given, expected):
    stack = project()
    n = Names(stack)
    assert stack.engine.ReduceResolved(given(n)) == expected(n)


@pytest.mark.parametrize("given, expected", [
    ("bytes|0|", lambda n: {n.str}),
    ("basestring|0|", lambda n: {n.str, n.unicode}),
    ("unicode|0|", lambda n: {n.unicode}),
    ("str|0|", lambda n: {n.str}),
])
def test_builtin_strings_under_python_2(project, given, expected):
    stack = project((2, 7, 18))
    n = Names(stack)
    assert stack.engine.ReduceResolved({n.inst(n.b, given)}) == expected(n)


def test_either_order_keeps_only_the_specialized_instance(project):
    stack = project()
    n = Names(stack)
    generic, special = n.inst(n.t, "List|0|"), n.inst(n.t, "List|0|[int]")
    for order in ([generic, special], [special, generic]):
        reducer = ts.CResolvedReducer(stack.engine)
        for single in order:
            reducer._AddSingleToReducedSet(single)
        assert reducer.ReduceResolved(set()) == {special}
        assert list(reducer._fGenericDict.values()) == [special]


def test_any_str_added_directly_and_dropped_from_a_set(project):
    stack = project()
    n = Names(stack)
    reducer = ts.CResolvedReducer(stack.engine)
    reducer._AddSingleToReducedSet(n.any_str)
    assert reducer._fReducedSet == {n.str, n.bytes}
    assert stack.engine._fTypingGenericSupport.IsSpecialForm(n.any_str, None)
    assert stack.engine.ReduceResolved({n.any_str}) == set()


def test_a_secondary_builtins_location_moves_to_the_primary_one(second_builtins):
    n = Names(second_builtins)
    assert n.other_b is not None
    stack = second_builtins
    moved = stack.engine.ReduceResolved({n.inst(n.other_b, "int|0|"), n.cls(n.other_b, "int|0|"), n.func})
    assert moved == {n.inst(n.b, "int|0|"), n.cls(n.b, "int|0|"), n.func}
    stays = nf.SingleResolvedInfo(n.func.ibytes, n.other_b, "", None)
    assert stack.engine.ReduceResolved({stays}) == {stays}  # a def does not move


def test_unexpected_singles_are_logged(project):
    stack = project()
    n = Names(stack)
    out = LogLines()
    stack.engine.fLog.SetOutputFile(out)
    try:
        imported = nf.SingleResolvedInfo(nf.kImportPrefix + b"os", n.h, "", None)
        assert stack.engine.ReduceResolved({imported}) == set()
    finally:
        stack.engine.fLog.SetOutputFile(None)
    assert any("Unexpected single in ReduceResolved(): %r" % imported in line for line in out.lines)


def test_a_reducer_used_twice_without_clear(project):
    stack = project()
    n = Names(stack)
    reducer = ts.CResolvedReducer(stack.engine)
    first = reducer.ReduceResolved({n.inst(n.t, "List|0|[int]")})
    second = reducer.ReduceResolved({n.inst(n.t, "List|0|"), n.func})
    assert first == {n.inst(n.t, "List|0|[int]")}
    assert second == {n.inst(n.t, "List|0|[int]"), n.func}  # the earlier specialization still rules
    reducer.Clear()
    assert reducer.ReduceResolved({n.inst(n.t, "List|0|")}) == {n.inst(n.t, "List|0|")}
    assert reducer.ReduceResolved(None) == {n.inst(n.t, "List|0|")}


def test_a_hint_reduces_to_instances(project):
    stack = project()
    n = Names(stack)
    hint = nf.SingleResolvedInfo(b":yint", n.h, "", None)
    int_instance = n.inst(n.b, "int|0|")
    assert stack.engine.ReduceResolved({hint}) == {int_instance}
    assert stack.engine.ReduceResolved({hint, int_instance}, keep_hints=True) == {hint}
    reducer = ts.CResolvedReducer(stack.engine, keep_hints=True)
    reducer.ReduceResolved({hint})
    assert reducer._fPrimitivesForAddedHints == {int_instance}
    assert reducer._ReduceTypeHintSingleResolved(hint, None) == {int_instance}
    if sys.flags.optimize:
        assert reducer._ReduceTypeHintSingleResolved(n.func, None) == set()
    else:
        with pytest.raises(AssertionError, match="Invalid single resolved: "):
            reducer._ReduceTypeHintSingleResolved(n.func, None)


def test_a_single_that_is_no_hint_gives_nothing_with_assertions_off(run_optimized):
    out = run_optimized(textwrap.dedent("""\
        import types
        from zorezive import analysismgr, namefacts as nf, typesolver as ts
        mgr = analysismgr.CAnalysisMgr(analysismgr.CStdlibAnalysisFactory(analysismgr.CPyConfig()))
        engine = ts.CNativeTypeSolverImpl(types.SimpleNamespace(fLog=None), mgr)
        reducer = ts.CResolvedReducer(engine)
        print(reducer._ReduceTypeHintSingleResolved(nf.SingleResolvedInfo(b":M", None, "", None), None))
        engine.destroy()
    """))
    assert out.splitlines() == ["set()"]


def test_class_hints_become_instances(project):
    stack = project()
    n = Names(stack)
    reducer = ts.CResolvedReducer(stack.engine)
    (foo,) = stack.resolve("hints.py", "", "Foo")
    assert reducer._ConvertSingleResolvedFromHint(foo) == n.inst(n.h, "Foo|0|")
    assert reducer._ConvertSingleResolvedFromHint(n.func) is n.func
    assert reducer._GetClassNameOfClassOrInstance(foo) == "Foo|0|"
    assert reducer._GetClassNameOfClassOrInstance(n.inst(n.t, "List|0|[int]")) == "List|0|[int]"
    assert reducer._GetClassNameOfClassOrInstance(n.func) is None


# Texts that are no subscripts come back as they are; subscripts that name
# classes by their scope names, as a specialized class carries them, keep
# each part one class, its index no union bar.
@pytest.mark.parametrize("text, expected", [(None, None), ("int", "int"), ("[", "["),
                                            ("[int|0|,str|0|]", b"[int|0|,str|0|]"),
                                            ("[str|0|]", b"[str|0|]"),
                                            ("[Foo|0|,Bar|0|]", b"[Foo|0|,Bar|0|]"),
                                            ("[Foo|0||Bar|0|]", b"[().Union[Bar|0|, Foo|0|]]"),
                                            # The ellipsis of a variadic tuple is no type: it stays,
                                            # as written or pinned; alone it keeps no subscripts.
                                            ("[int|0|,...]", b"[int|0|,...]"),
                                            ("[Foo|0|,(:u/elsewhere.py :s ...)]", b"[Foo|0|,...]"),
                                            ("[...]", None)])
def test_subscripts_reduced_from_their_text(project, text, expected):
    stack = project()
    reducer = ts.CResolvedReducer(stack.engine)
    assert reducer._ReduceGenericSubscripts(text, stack.loc("hints.py"), "", None) == expected


def test_the_subscript_reducer_is_made_once_and_cleared(project):
    stack = project()
    reducer = ts.CResolvedReducer(stack.engine)
    first = reducer._ReduceGenericSubscripts("[Foo]", stack.loc("hints.py"), "", None)
    sub = reducer._fSubscriptReducer
    assert first is not None and isinstance(sub, ts.CResolvedReducer)
    reducer._ReduceGenericSubscripts("[Bar]", stack.loc("hints.py"), "", None)
    assert reducer._fSubscriptReducer is sub and len(sub._fReducedSet) == 1
    assert reducer._ReduceGenericSubscripts("[nowhere]", stack.loc("hints.py"), "", None) is None


def parameter_hint(stack, name):
    n = Names(stack)
    (f,) = stack.resolve("hints.py", "", "f")
    hint = dict((arg.name, arg.type_hint) for arg in nf.UnpackDefInfoStr(f.ibytes, True).arg_info_list)[name]
    return nf.SingleResolvedInfo(b":y" + hint.encode(), n.h, "", None)


def test_any_and_generic_hints(project):
    stack = project()
    n = Names(stack)
    any_hint = parameter_hint(stack, "b")
    assert stack.engine.ReduceResolved({any_hint}) == set()
    assert stack.engine.ReduceResolved({any_hint}, keep_any=True)
    # typing's List is an alias of the builtin list, so List[Any] is a list
    # whose one subscript allows anything: the subscripts go.
    assert stack.engine.ReduceResolved({parameter_hint(stack, "c")}) == {n.inst(n.b, "list|0|")}
    (d,) = stack.engine.ReduceResolved({parameter_hint(stack, "d")})
    subscripts = nf.SplitScopeNameFromSuffixes(d.GetClassNameOfInstance())[2]
    assert subscripts.count(",") == 1 and subscripts.endswith(nf.kTypingModuleSymbolDotAny.decode() + "]")


def test_a_union_reduces_to_its_members(project):
    stack = project()
    n = Names(stack)
    # Only the typing module's Union is a special form; a class of that name
    # elsewhere is an ordinary class.
    local = n.inst(n.h, "Union|0|[Foo,Bar]")
    assert stack.engine.ReduceResolved({local}) == {local}
    # The typing module's form, with its subscripts pinned where they were
    # written, stands for what they name there: the classes Foo and Bar.
    pin = lambda name: "(" + nf.PrefixWithLocationAndScope(name.encode(), n.h, "").decode() + ")"
    union = n.inst(n.t, "Union|0|[%s,%s]" % (pin("Foo"), pin("Bar")))
    assert stack.engine.ReduceResolved({union}) == {n.cls(n.h, "Foo|0|"), n.cls(n.h, "Bar|0|")}
    # Unpinned, the subscripts are read in the typing module, which defines
    # neither name.
    assert stack.engine.ReduceResolved({n.inst(n.t, "Union|0|[Foo,Bar]")}) == set()
    # A hint describes instances of the members.
    assert stack.engine.ReduceResolved({parameter_hint(stack, "e")}) == {n.inst(n.h, "Foo|0|"),
                                                                         n.inst(n.h, "Bar|0|")}


def test_bad_arguments(project):
    stack = project()
    reducer = ts.CResolvedReducer(stack.engine)
    for bad in ([], (), "x", frozenset)[:3]:
        with pytest.raises(TypeError, match="'resolved' has incorrect type"):
            stack.engine.ReduceResolved(bad)
        with pytest.raises(TypeError, match="'resolved' has incorrect type"):
            reducer.ReduceResolved(bad)
    with pytest.raises(TypeError, match="'engine' has incorrect type"):
        ts.CResolvedReducer(None)
    with pytest.raises(TypeError):
        reducer._AddSingleToReducedSet("x")
    fresh = ts.CResolvedReducer.__new__(ts.CResolvedReducer)
    with pytest.raises(AttributeError):
        fresh.ReduceResolved(set())
    assert stack.engine.ReduceResolved(frozenset()) == set()


ALIASED = "class A: pass\nclass B: pass\nAlias = %s\n"


@pytest.fixture
def aliased(tmp_path, registry):
    """A project whose module names one of two classes Alias; the engine's
    records of it can be rewritten."""
    from guiutils import vgtk
    import analysisstack
    (tmp_path / "m.py").write_text(ALIASED % "A")
    previous = vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
    stack = analysisstack.Open(str(tmp_path))
    registry.fAnalysisMgr = stack.mgr
    yield stack
    stack.close()
    vgtk.set_loop(previous)


def test_a_hint_reduction_is_kept_until_what_it_read_changes(aliased):
    stack, engine = aliased, aliased.engine
    loc = stack.loc("m.py")
    hint = nf.SingleResolvedInfo(b":yAlias", loc, "", None)
    instance = lambda name: nf.CreateSingleResolvedForInstance(loc, name)
    seen = []
    for _ in range(2):  # worked out, then answered from the engine's cache
        ctx = stack.ctx()
        try:
            assert engine.ReduceResolved({hint}, False, False, ctx) == {instance("A|0|")}
            # Each answer hands the context what the reduction read and the
            # steps it took, as the resolution of the hint's text does.
            seen.append((set(ctx.fScopesSeen), list(ctx._fResolutionStepList)))
        finally:
            ctx.Done()
    assert seen[0] == seen[1] and (loc, "") in seen[0][0] and seen[0][1]
    # The module now names the other class: its rescan drops what was kept.
    path = stack.root + "/m.py"
    with open(path, "w") as f:
        f.write(ALIASED % "B")
    later = os.stat(path).st_mtime + 10
    os.utime(path, (later, later))
    assert stack.ScanFile("m.py")
    assert engine.ReduceResolved({hint}) == {instance("B|0|")}
    assert engine.ReduceResolved({hint}, keep_hints=True) == {hint}


def test_clearing_the_engine_caches_drops_kept_hint_reductions(aliased):
    stack, engine = aliased, aliased.engine
    hint = nf.SingleResolvedInfo(b":yAlias", stack.loc("m.py"), "", None)
    assert engine.ReduceResolved({hint})
    assert engine._fHintReductionCache._fScopeDependentCache.fName == "_fHintReductionCache"
    assert engine._fHintReductionCache.FindCachedResult((hint, False), None) is not None
    engine.ClearAllCaches()
    assert engine._fHintReductionCache.FindCachedResult((hint, False), None) is None
