"""Class records end to end on small fixture files through the analysis
stack: the lookup and its cache, the immediate and all-bases lists, the
base names and ordered type variables of class statements, subscripts read
as types, pinned subscript text and the values of Literal hints.

Cases that rest on the typing support's own questions (which classes are
generic, which names are type variables, specialising a record) are marked
`typing_questions`, which first checks that a type variable and a
subscripted name resolve in the fixture."""
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import analysisstack
from zorezive import _quickpath
from zorezive import namefacts as nf
from zorezive import typesolver as ts

FILES = {
    "box.py": """\
        from typing import Generic, TypeVar, List, Optional, Union, Type, NamedTuple, Tuple, Literal
        T = TypeVar('T')
        class Box(Generic[T]):
            def get(self) -> T:
                return self.item
        class Foo:
            pass
        x: Box[int]
        y = x.get()
        """,
    "user.py": """\
        from box import Box, Foo
        from bases import Base, M
        class Here:
            pass
        """,
    "bases.py": """\
        class M(type):
            pass
        class Base:
            pass
        class NoBases:
            pass
        class EmptyParens():
            pass
        class OnlyMeta(metaclass=M):
            pass
        class Unresolved(Missing):
            pass
        class WithObject(Base, object):
            pass
        class MissingAndObject(Missing, object):
            pass
        class TwoObjects(object, object):
            pass
        class Loop(Loop):
            pass
        class Derived(Base):
            pass
        class Diamond(Derived, Base):
            pass
        class Trailing(Base, M,):
            pass
        """,
    "st.py": "class S:\n    pass\ndef f():\n    pass\n",
    "st.pyi": "from typing import Generic, TypeVar\nT = TypeVar('T')\nclass S(Generic[T]): ...\ndef f() -> int: ...\n",
    # A module whose stub takes its class from another stub, where the class
    # is generic: as collections.abc's Mapping is typing's in the stubs.
    # Env's stub names the generic base; Env's source the plain one.
    "abcs.py": "class Base:\n    def get(self, key, default=None):\n        pass\n",
    "abcs.pyi": "from typed_base import Base as Base\n",
    "typed_base.pyi": "from typing import Generic, TypeVar\nK = TypeVar('K')\nV = TypeVar('V')\n"
                      "class Base(Generic[K, V]):\n    def get(self, key: K) -> V: ...\n",
    "env.py": "from abcs import Base\nclass Env(Base):\n    pass\nenviron = Env()\n",
    "env.pyi": "from typing import AnyStr, Generic\nfrom abcs import Base\n"
               "class Env(Base[AnyStr, AnyStr], Generic[AnyStr]): ...\nenviron: Env[str]\n",
    "env_user.py": "import env\nhome = env.environ.get('HOME')\n",
    "inc_a.py": "from inc_b import B\nclass A(B):\n    pass\n",
    "inc_b.py": "class B:\n    pass\n",
    "inc_c.py": "from inc_d import D\nclass C(D):\n    pass\n",
    "inc_d.py": "class D:\n    pass\n",
    "ring_a.py": "from ring_b import B\nclass A(B):\n    pass\n",
    "ring_b.py": "from ring_a import A\nclass B(A):\n    pass\n",
    # Each bad class in a file of its own: a bracket left open joins the
    # lines after it to the class statement.
    "bad.py": "class Odd(List[int):\n    pass\n",
    "bad_open.py": "class Fine(Missing[):\n    pass\n",
    "chain.py": "class C0:\n    pass\n" + "".join("class C%d(C%d):\n    pass\n" % (i, i - 1) for i in range(1, 200)),
    "far.py": "class Root:\n    pass\nclass Other:\n    pass\n",
    "mid.py": "from far import Root\nclass Mid(Root):\n    pass\n",
    "top.py": "from mid import Mid\nclass Top(Mid):\n    pass\nclass Two(Mid, Top):\n    pass\n",
    "tv.py": """\
        from typing import Generic, TypeVar, Mapping, List, Dict
        import tv as mod
        K = TypeVar('K')
        V = TypeVar('V')
        T = TypeVar('T')
        U = TypeVar('U')
        class Base(Generic[U]):
            pass
        class C1(Mapping[K, V], Generic[V, K]):
            pass
        class C2(Base[U], Generic[T, U]):
            pass
        class C3(Base[List[T]]):
            pass
        class C4(Generic[mod.T]):
            pass
        class C5(Dict[str, T]):
            pass
        class Two(Mapping[K, V], Base[T]):
            pass
        """,
}

typing_questions = pytest.mark.usefixtures("typing_answers")


@pytest.fixture(scope="module")
def stack(tmp_path_factory):
    root = tmp_path_factory.mktemp("classes")
    for name, text in FILES.items():
        (root / name).write_text(textwrap.dedent(text))
    opened = analysisstack.Open(str(root))
    yield opened
    opened.close()


# Every test runs on the package's manual main loop, with the registry
# holding this module's stack's manager.
pytestmark = pytest.mark.usefixtures("loop", "stack_registered")


@pytest.fixture
def typing_answers(stack):
    """What these cases build on: a TypeVar call and a subscripted name
    resolve."""
    assert stack.resolve("box.py", "", "T")
    assert stack.resolve("box.py", "", "Box[int]")


@pytest.fixture
def support(stack):
    return stack.engine._fTypingGenericSupport


def details(stack, support, path, name, ctx=None):
    own = ctx is None
    ctx = ctx or stack.ctx()
    try:
        return support.GetClassDetailsByName(stack.loc(path), name, ctx)
    finally:
        if own:
            ctx.Done()


def names(records):
    return [d.fDefinedScopeName if d is not None else None for d in records]


def immediate(record):
    return [(name, base.fDefinedScopeName if base is not None else None) for name, base in record.fImmediateBaseList]


# ---- the lookup and its cache ----

def test_the_same_key_gives_the_same_record_and_ignoring_the_cache_replaces_it(stack, support):
    first = details(stack, support, "bases.py", "Derived|0|")
    assert first is details(stack, support, "bases.py", "Derived|0|")
    fresh = stack.ctx()
    fresh.fIgnoreCache = True
    try:
        rebuilt = support.GetClassDetailsByName(stack.loc("bases.py"), "Derived|0|", fresh)
    finally:
        fresh.Done()
    assert rebuilt is not first and names(rebuilt.fAllBaseDetailsList) == names(first.fAllBaseDetailsList)
    assert details(stack, support, "bases.py", "Derived|0|") is rebuilt


def test_a_class_without_definitions_gives_none_and_is_not_cached(stack, support, ctx):
    key = (stack.loc("bases.py"), "Nowhere|0|")
    assert support.GetClassDetailsByName(*key, ctx) is None
    assert support._fClassDetailsCache.FindCachedResult(key, None) is None
    assert support.GetClassDetailsByName(*key, ctx) is None


def test_out_of_time_gives_an_unfilled_record_that_is_not_cached(stack, support):
    late = stack.engine.NewContext(_quickpath.GetNowTime() - 1.0)
    try:
        unfilled = support.GetClassDetailsByName(stack.loc("bases.py"), "Diamond|0|", late)
    finally:
        late.Done()
    assert unfilled.fDefinedScopeName == "Diamond|0|"
    assert unfilled.fImmediateBaseList == [] and unfilled.fAllBaseDetailsList == []
    assert unfilled.fOrderedTypeVars == [] and not unfilled.fIsGenericClass and not unfilled.fIsGenericSubClass
    assert support._fClassDetailsCache.FindCachedResult((stack.loc("bases.py"), "Diamond|0|"), None) is None
    filled = details(stack, support, "bases.py", "Diamond|0|")
    assert filled is not unfilled
    assert names(filled.fAllBaseDetailsList) == ["Derived|0|", "Base|0|", "object|0|"]


def test_a_class_that_is_its_own_base_gets_the_record_under_construction(stack, support):
    loop = details(stack, support, "bases.py", "Loop|0|")
    assert immediate(loop) == [("Loop", "Loop|0|")] and loop.fImmediateBaseList[0][1] is loop
    assert names(loop.fAllBaseDetailsList) == ["object|0|"]
    a = details(stack, support, "ring_a.py", "A|0|")
    b = a.fImmediateBaseList[0][1]
    assert b.fDefinedScopeName == "B|0|" and b.fImmediateBaseList[0][1] is a
    assert names(a.fAllBaseDetailsList)[-1] == "object|0|"


def test_bad_bases_give_records_never_an_exception(stack, support):
    for path, name in (("bad.py", "Odd|0|"), ("bad_open.py", "Fine|0|")):
        record = details(stack, support, path, name)
        assert record is not None, name
        assert record.fAllBaseDetailsList[-1].fDefinedScopeName == "object|0|"


def test_class_details_set_and_the_instance_variants(stack, support, ctx):
    (base,) = stack.resolve("bases.py", "", "Base")
    (derived,) = stack.resolve("bases.py", "", "Derived")
    found = support.GetClassDetailsSet({base, derived}, ctx)
    assert sorted(names(found)) == ["Base|0|", "Derived|0|"]
    assert support.GetClassDetails(base, ctx) in found
    instance = nf.CreateSingleResolvedForInstance(stack.loc("bases.py"), "Derived|0|")
    assert support.GetClassDetailsForInstance([instance], ctx) is support.GetClassDetails(derived, ctx)
    assert names(support.GetClassDetailsSetForInstances({instance, base}, ctx)) == ["Derived|0|"]
    assert support.GetClassDetailsSet(set(), ctx) == set()
    assert support.GetClassDetails({instance}, ctx) is None
    with pytest.raises(TypeError, match="resolved"):
        support.GetClassDetailsSet({1}, ctx)
    with pytest.raises(TypeError, match="single_or_resolved"):
        support.GetClassDetails([None], ctx)
    with pytest.raises(TypeError, match="ctx"):
        support.GetClassDetailsSet(set(), None)


def test_find_all_definitions_by_kind(stack, support, ctx):
    loc = stack.loc("box.py")
    (box,) = support._FindAllClsOrDefSingles(loc, "Box|0|", ord("c"), ctx)
    assert box.GetDefinedScopeName() == "Box|0|"
    # A def of the name is no class, and a class is no def.
    assert support._FindAllClsOrDefSingles(loc, "Box|0|", ord("d"), ctx) == []
    (get,) = support._FindAllClsOrDefSingles(loc, "Box|0|.get|0|", ord("m"), ctx)
    assert get.IsMethod() and get.GetDefinedScopeName() == "Box|0|.get|0|"
    with pytest.raises(TypeError, match="kind"):
        support._FindAllClsOrDefSingles(loc, "Box|0|", "c", ctx)


def test_remove_redundant_singles(stack, support):
    py, pyi, user = stack.loc("st.py"), stack.loc("st.pyi"), stack.loc("user.py")

    def single(record, loc):
        return nf.SingleResolvedInfo(record, loc, "", None)

    def kept(*members):
        resolved = set(members)
        assert support.RemoveRedundantSingles(resolved) is None
        return resolved

    primary, secondary = single(b":cS|0|()", py), single(b":cS|0|(Generic[T])", pyi)
    assert kept(primary, secondary) == {primary}
    assert kept(secondary) == {secondary}                              # one member: untouched
    assert kept(secondary, single(b":cT|0|()", user)) == {secondary, single(b":cT|0|()", user)}  # no primary member
    assert kept(single(b":dS|0|()", py), secondary) == {single(b":dS|0|()", py), secondary}  # another kind
    assert kept(single(b":cS|1|()", py), secondary) == {single(b":cS|1|()", py), secondary}  # another index
    assert kept(single(b":cS|0|[int]", py), secondary) == {single(b":cS|0|[int]", py)}  # subscripts aside
    instance = nf.CreateSingleResolvedForInstance(pyi, "S|0|")
    assert kept(primary, instance) == {primary, instance}              # instances never go
    assert kept(single(b":dS|0|()", py), single(b":dS|0|()", pyi)) == {single(b":dS|0|()", py)}
    with pytest.raises(TypeError, match="resolved"):
        support.RemoveRedundantSingles([primary, secondary])


def test_a_class_defined_in_a_source_and_its_stub_has_one_record(stack, support, ctx):
    primary = nf.SingleResolvedInfo(b":cS|0|()", stack.loc("st.py"), "", None)
    secondary = nf.SingleResolvedInfo(b":cS|0|(Generic[T])", stack.loc("st.pyi"), "", None)
    (record,) = support.GetClassDetailsSet({primary, secondary}, ctx)
    assert record.fPrimarySingle == primary and record.fDefinedScopeName == "S|0|"


def test_an_incomplete_build_is_logged_and_cached_with_its_reason(stack, support):
    # The class's own file is scanned, its base's is not, and the context
    # may not scan: the base cannot be had, so the build is incomplete.
    from conftest import LogLines
    assert stack.resolve("inc_a.py", "", "A")
    logger = _quickpath.CLogger("TypeSolver")
    lines = LogLines(logger).lines
    ctx = stack.engine.NewContext(_quickpath.GetNowTime() + 10.0, dont_scan=True)
    ctx.fLog = logger
    try:
        record = support.GetClassDetailsByName(stack.loc("inc_a.py"), "A|0|", ctx)
        assert ctx.fIncomplete and ctx.fReasonIncomplete == "cannot-scan"
    finally:
        ctx.Done()
    assert immediate(record) == [("B", None), ("object", "object|0|")] and not record.fAllBasesResolved
    assert any("Incomplete in _GetClassDetailsByName: %r" % record.fPrimarySingle in line for line in lines)
    later = stack.ctx()
    try:
        assert support.GetClassDetailsByName(stack.loc("inc_a.py"), "A|0|", later) is record
        assert later.fIncomplete and later.fReasonIncomplete == "cannot-scan"
    finally:
        later.Done()


def test_a_build_that_fails_leaves_no_record_behind(stack, support):
    # The log line of an incomplete build cannot be written: the error
    # reaches the caller and the half-built record is not served later.
    class Broken:
        def write(self, text):
            raise RuntimeError("the log is gone")

    assert stack.resolve("inc_c.py", "", "C")
    logger = _quickpath.CLogger("TypeSolver")
    logger.SetOutputFile(Broken())
    key = (stack.loc("inc_c.py"), "C|0|")
    ctx = stack.engine.NewContext(_quickpath.GetNowTime() + 10.0, dont_scan=True)
    ctx.fLog = logger
    try:
        with pytest.raises(RuntimeError, match="the log is gone"):
            support.GetClassDetailsByName(*key, ctx)
    finally:
        ctx.Done()
    assert support._fClassDetailsCache.FindCachedResult(key, None) is None
    record = details(stack, support, "inc_c.py", "C|0|")
    assert immediate(record) == [("D", "D|0|")] and record.fAllBasesResolved


# ---- a deep ancestry is kept once ----

def entry_scopes(stack, support, path, name):
    return support._fClassDetailsCache._fScopeDependentCache.LookupInCache((stack.loc(path), name))[1]


def test_a_chain_of_classes_keeps_its_ancestry_once(stack, support):
    """Each record of a chain holds its own scopes and its base's record,
    not a copy of every ancestor's; whoever asks is still given the scopes
    of the whole ancestry, built or found in the cache."""
    loc = stack.loc("chain.py")
    ancestry = {(loc, "C%d|0|" % i) for i in range(200)}
    for i in range(200):
        ctx = stack.ctx()
        try:
            last = support.GetClassDetailsByName(loc, "C%d|0|" % i, ctx)
            assert {pair for pair in ctx.fScopesSeen if pair[0] == loc} >= {(loc, "C%d|0|" % k) for k in range(i + 1)}
        finally:
            ctx.Done()
        assert len(entry_scopes(stack, support, "chain.py", "C%d|0|" % i)) <= 3
    assert names(last.fAllBaseDetailsList) == ["C%d|0|" % i for i in range(198, -1, -1)] + ["object|0|"]
    assert last.fAllBaseDetailsList[0] is details(stack, support, "chain.py", "C198|0|")
    ctx = stack.ctx()
    try:
        assert details(stack, support, "chain.py", "C199|0|", ctx) is last
        assert set(ctx.fScopesSeen) >= ancestry
    finally:
        ctx.Done()
    # Each read gives a list of the reader's own, equal to the last.
    short = details(stack, support, "chain.py", "C3|0|")
    assert short.fAllBaseDetailsList is not short.fAllBaseDetailsList
    assert short.fAllBaseDetailsList == short.fAllBaseDetailsList
    assert last.fAllBaseDetailsList == last.fAllBaseDetailsList


@pytest.mark.parametrize("changed", ["C10|0|", "C79|0|"])
def test_a_list_of_bases_read_and_changed_changes_no_record(stack, support, changed):
    """The records of a chain share their bases' lists; a list read from
    one (a short one, kept once built, or a long one) is the reader's own."""
    chain = {name: details(stack, support, "chain.py", name) for name in ("C10|0|", "C79|0|", "C80|0|")}
    before = {name: names(record.fAllBaseDetailsList) for name, record in chain.items()}
    read = chain[changed].fAllBaseDetailsList
    read.append(None)
    del read[0]
    for name, record in chain.items():
        assert names(record.fAllBaseDetailsList) == before[name]
    assert len(before["C79|0|"]) == 80 and before["C80|0|"][1:] == before["C79|0|"]


def test_a_changed_ancestor_renews_the_records_above_it(stack, support):
    """A record is served from the cache only while its bases' records are
    still the cached ones: a change in a base's scope two files away renews
    the records above it; a change elsewhere keeps them."""
    top = details(stack, support, "top.py", "Top|0|")
    two = details(stack, support, "top.py", "Two|0|")
    root = details(stack, support, "far.py", "Root|0|")
    assert names(top.fAllBaseDetailsList) == ["Mid|0|", "Root|0|", "object|0|"]
    assert top.fAllBaseDetailsList[1] is root
    entries = support._fClassDetailsCache._fScopeDependentCache
    entries.InvalidateScopes(stack.loc("far.py"), ["Other|0|"])
    assert details(stack, support, "top.py", "Top|0|") is top
    entries.InvalidateScopes(stack.loc("far.py"), ["Root|0|"])
    renewed_root = details(stack, support, "far.py", "Root|0|")
    assert renewed_root is not root
    for name, old in (("Top|0|", top), ("Two|0|", two)):
        again = details(stack, support, "top.py", name)
        assert again is not old and names(again.fAllBaseDetailsList) == names(old.fAllBaseDetailsList)
        assert renewed_root in again.fAllBaseDetailsList and root not in again.fAllBaseDetailsList
        assert details(stack, support, "top.py", name) is again


# ---- the base-class tree ----

@pytest.mark.parametrize("name, expected", [
    ("NoBases|0|", [("object", "object|0|")]),
    ("EmptyParens|0|", [("object", "object|0|")]),
    ("OnlyMeta|0|", [("object", "object|0|")]),
    ("Unresolved|0|", [("Missing", None), ("object", "object|0|")]),
    ("WithObject|0|", [("Base", "Base|0|")]),
    ("MissingAndObject|0|", [("Missing", None)]),
    ("TwoObjects|0|", [("object", "object|0|")]),
    ("Trailing|0|", [("Base", "Base|0|"), ("M", "M|0|")]),
])
def test_immediate_bases(stack, support, name, expected):
    record = details(stack, support, "bases.py", name)
    assert immediate(record) == expected
    assert record.fAllBasesResolved == all(base is not None for _, base in expected)


def test_the_builtin_object_class_has_no_bases(stack, support, ctx):
    builtins = stack.mgr.fLocCache.GetBuiltinLoc()
    obj = support.GetClassDetailsByName(builtins, "object|0|", ctx)
    assert obj.fImmediateBaseList == [] and obj.fAllBaseDetailsList == []
    assert support._IsBuiltinObjectClass(obj) and not support._IsBuiltinObjectClass(None)
    assert not support._IsBuiltinObjectClass(details(stack, support, "bases.py", "Base|0|"))


def test_all_bases_depth_first_with_object_once_and_last(stack, support, ctx):
    diamond = details(stack, support, "bases.py", "Diamond|0|")
    assert names(diamond.fAllBaseDetailsList) == ["Derived|0|", "Base|0|", "object|0|"]
    # Run again on the stored immediate list: the same answer, a new list.
    again = support._FindAllBasesFromDetails(diamond, ctx)
    assert again == diamond.fAllBaseDetailsList and again is not diamond.fAllBaseDetailsList
    trailing = details(stack, support, "bases.py", "Trailing|0|")
    assert names(trailing.fAllBaseDetailsList) == ["Base|0|", "M|0|", "type|0|", "object|0|"]


def test_a_second_definition_adds_no_second_entry_for_the_same_base(stack, support, ctx):
    (record,) = stack.resolve("bases.py", "", "Derived")
    base = details(stack, support, "bases.py", "Derived|0|").fImmediateBaseList[0][1]
    other = nf.SingleResolvedInfo(b":cDerived|0|(Base,M)", stack.loc("user.py"), "", None)
    twice = ts.CClassDetailsImpl(record, {record, other}, support)
    ctx.fWholeExpr = nf.FullyScopedName(stack.loc("bases.py"), "", "Derived|0|")
    found = support._FindImmediateBaseList(twice, ctx)
    assert [name for name, _ in found] == ["Base", "M"] and found[0][1] is base


def test_a_stubs_generic_base_is_the_stubs_class_and_comes_first(stack, support):
    # The base the stub names resolves to the source's plain class and to the
    # stub's generic one: the stub's class is taken, specialised, and its
    # bases are read before the source's, so that a method found through
    # them is the one the stub types.
    env = details(stack, support, "env.py", "Env|0|")
    first_name, first = env.fImmediateBaseList[0]
    assert first_name == "Base[AnyStr,AnyStr]" and first.fPrimarySingle.loc == stack.loc("typed_base.pyi")
    assert [s.GetClassNameOfInstance() for s in stack.resolve("env_user.py", "", "home")] == ["str|0|"]


def test_script_faces_refuse_the_wrong_arguments(stack, support, ctx):
    (base,) = stack.resolve("bases.py", "", "Base")
    with pytest.raises(TypeError, match="partial_details"):
        support._FindImmediateBaseList(base, ctx)
    with pytest.raises(TypeError, match="leaf_details"):
        support._FindAllBasesFromDetails(base, ctx)
    with pytest.raises(TypeError, match="get_item_trailer"):
        support._AreAllSubscriptsTypeVars(b"[T]", None, None, ctx)
    with pytest.raises(TypeError, match="leaf_cls"):
        support._GetBaseNameList("Base", ctx)
    with pytest.raises(TypeError, match="hint_term"):
        support.GetMatchingLiterals("int", ctx)


def test_subscripts_decided_without_a_lookup(support, ctx):
    # The trailer's pieces named in the two containers are decided there.
    assert support._AreAllSubscriptsTypeVars("[]", None, None, None)
    assert support._AreAllSubscriptsTypeVars("[T, U]", None, {"T", "U"}, None)
    assert not support._AreAllSubscriptsTypeVars("[T, U]", ["U"], {"T", "U"}, None)


@typing_questions
def test_immediate_bases_keep_the_class_own_type_variables(stack, support):
    c2 = details(stack, support, "tv.py", "C2|0|")
    assert [name for name, _ in c2.fImmediateBaseList][0] == "Base[U]"
    c3 = details(stack, support, "tv.py", "C3|0|")
    assert [name for name, _ in c3.fImmediateBaseList] == ["Base[List[T]]"]


@typing_questions
def test_only_the_widest_generic_base_is_kept(stack, support):
    two = details(stack, support, "tv.py", "Two|0|")
    generic = [d for d in two.fAllBaseDetailsList if d.fIsGenericClass]
    assert len(generic) == 1 and two.fAllBaseDetailsList[-1].fDefinedScopeName == "object|0|"


# ---- base names and ordered type variables ----

@pytest.mark.parametrize("record, expected", [
    (b":cC|0|", []), (b":cC|0|()", []), (b":cC|0|(A,B,)", ["A", "B"]),
    (b":cC|0|(Dict[str,T],metaclass=M)", ["Dict[str,T]", "metaclass=M"]),
    (b":cC|0|( A , 'x,y' )", ["A", "'x,y'"]),
])
def test_base_name_lists(stack, support, ctx, record, expected):
    single = nf.SingleResolvedInfo(record, stack.loc("user.py"), "", None)
    assert support._GetBaseNameList(single, ctx) == expected


def test_a_record_without_bases_borrows_the_primary_definition(stack, support, ctx):
    bare = nf.CreateSingleResolvedForClass(stack.loc("box.py"), "Box|0|")
    assert support._GetBaseNameList(bare, ctx) == ["Generic[T]"]
    assert support._GetBaseNameList(nf.CreateSingleResolvedForInstance(stack.loc("box.py"), "Box|0|"), ctx) == []


@typing_questions
@pytest.mark.parametrize("name, expected", [
    ("C1|0|", ["K", "V"]), ("C2|0|", ["U", "T"]), ("C3|0|", []), ("C4|0|", ["T"]), ("C5|0|", ["T"]),
    ("Base|0|", ["U"]),
])
def test_ordered_type_variables(stack, support, name, expected):
    assert details(stack, support, "tv.py", name).fOrderedTypeVars == expected


# ---- subscripts read as types ----

@pytest.fixture
def at_box(stack):
    """A context whose whole expression is read at the top of box.py."""
    ctx = stack.ctx()
    ctx.fWholeExpr = nf.FullyScopedName(stack.loc("box.py"), "", "x")
    yield ctx
    ctx.Done()


def resolved(stack, name, path="box.py"):
    return stack.resolve(path, "", name)


@pytest.mark.parametrize("trailer", ["[1:2]", "[::2]", "[a, b:c]"])
def test_slices_are_no_typing_subscripts(stack, support, at_box, trailer):
    assert support.ResolveTypingGetItem(resolved(stack, "Box"), trailer, at_box) is None


def test_an_instance_base_is_no_typing_subscript(stack, support, at_box):
    instance = nf.CreateSingleResolvedForInstance(stack.loc("box.py"), "Box|0|")
    assert support.ResolveTypingGetItem({instance}, "[0]", at_box) is None
    assert support.ResolveTypingGetItem(set(), "[0]", at_box) is None


@pytest.mark.parametrize("trailer", ["[(]", "[)]", "[,]", "[", "]", "[[[", "[]]", "[\\]", "['a]"])
def test_subscripts_that_do_not_parse_give_an_answer_never_an_exception(stack, support, at_box, trailer):
    for base in ("Box", "Foo", "Optional", "Union", "Literal", "int"):
        found = support.ResolveTypingGetItem(resolved(stack, base), trailer, at_box)
        assert found is None or isinstance(found, set)
    assert isinstance(support._PrefixSubscripts(trailer, stack.loc("user.py"), "", at_box), str)


# Subscripts that are not one bracketed group: a string left open swallows
# the closing bracket, or a bracket is left open or closed twice.
MALFORMED = ["['a]", '["a', "['a', 'b]", "[", "[[int]", "[int]]", "[(]", "[int)", "[a], [b]"]


def readable(singles):
    """Every class among the meanings has a name that splits back into name,
    index and subscripts."""
    for single in singles:
        if single.IsClass():
            nf.SplitScopeNameFromSuffixes(single.GetDefinedScopeName())
    return singles


@pytest.mark.parametrize("trailer", MALFORMED)
def test_malformed_subscripts_leave_a_generic_class_unspecialised(stack, support, at_box, trailer):
    box = resolved(stack, "Box")
    assert support.ResolveTypingGetItem(box, trailer, at_box) == box
    lists = resolved(stack, "List")
    assert support.ResolveTypingGetItem(lists, trailer, at_box) == {s for s in lists if s.IsClass()}
    for form in ("Optional", "Union", "Literal", "NamedTuple"):
        assert support.ResolveTypingGetItem(resolved(stack, form), trailer, at_box) == set(), form
    # Nothing to pin in pieces that cannot be told apart.
    assert support._PrefixSubscripts(trailer, stack.loc("user.py"), "", at_box) == trailer
    # The engine reads the subscript itself first; whatever it makes of the
    # text, no class with an unreadable name comes out.
    for expr in ("Box", "List", "Literal", "Optional"):
        assert readable(stack.resolve("box.py", "", expr + trailer)) <= resolved(stack, expr)


@pytest.mark.parametrize("trailer, name", [
    ("['a']", "Box|0|['a']"),          # a string holding the closing bracket is closed in time
    ("['a]']", "Box|0|['a]']"),
    ("['a', ]", "Box|0|['a', ]"),      # two pieces for one variable: named, nothing substituted
])
def test_well_formed_subscripts_with_strings_specialise(stack, support, at_box, trailer, name):
    (found,) = readable(support.ResolveTypingGetItem(resolved(stack, "Box"), trailer, at_box))
    assert found.GetDefinedScopeName() == name
    assert readable(stack.resolve("box.py", "", "Box" + trailer)) == {found}


def test_classes_with_nothing_generic_give_an_empty_answer(stack, support, at_box):
    assert support.ResolveTypingGetItem(resolved(stack, "int"), "[str]", at_box) == set()
    assert support.ResolveTypingGetItem(resolved(stack, "Foo"), "[x[1:2]]", at_box) == set()


def test_optional_union_and_literal_expand(stack, support, at_box):
    foo = resolved(stack, "Foo")
    integer = resolved(stack, "int")
    assert support._ResolveGetItemForSpecialForm("Optional|0|", "[Foo, int]", at_box) == foo
    assert support._ResolveGetItemForSpecialForm("Optional|0|", "[]", at_box) == set()
    assert support._ResolveGetItemForSpecialForm("Union|0|", "[Foo, int]", at_box) == foo | integer
    (literal,) = support._ResolveGetItemForSpecialForm("Literal|0|", "[1, 'a']", at_box)
    assert literal.IsClass() and literal.GetDefinedScopeName() == "Literal|0|[1, 'a']"
    assert literal.loc is stack.mgr.fLocCache.GetTypingLoc()
    assert support._ResolveGetItemForSpecialForm("Union", "[Foo]", at_box) == set()
    assert support._ResolveGetItemForSpecialForm("Callable|0|", "[Foo]", at_box) == set()


def test_type_named_tuple_tuple_and_optional(stack, support, at_box):
    assert support.ResolveTypingGetItem(resolved(stack, "Type"), "[int]", at_box) == set()
    (named,) = support.ResolveTypingGetItem(resolved(stack, "NamedTuple"), "[('a', int)]", at_box)
    assert named.GetDefinedScopeName() == "NamedTuple|0|[('a', int)]"
    assert named.loc is stack.mgr.fLocCache.GetTypingPyiLoc()
    # Tuple goes the generic classes' way: specialised, not expanded.
    (tup,) = support.ResolveTypingGetItem(resolved(stack, "Tuple"), "[int, str]", at_box)
    assert tup.IsClass() and tup.GetDefinedScopeName() == "Tuple|0|[int,str]"
    assert support.ResolveTypingGetItem(resolved(stack, "Optional"), "[Foo, int]", at_box) == resolved(stack, "Foo")
    assert support.ResolveTypingGetItem(resolved(stack, "Union"), "[Foo, int]", at_box) == (
        resolved(stack, "Foo") | resolved(stack, "int"))
    (literal,) = support.ResolveTypingGetItem(resolved(stack, "Literal"), "[1]", at_box)
    assert literal.GetDefinedScopeName() == "Literal|0|[1]"


@typing_questions
def test_generic_classes_specialise(stack, support, at_box):
    (box,) = support.ResolveTypingGetItem(resolved(stack, "Box"), "[int]", at_box)
    assert box.GetDefinedScopeName() == "Box|0|[int]"
    # Subscripted only with type variables: still the generic class.
    assert support.ResolveTypingGetItem(resolved(stack, "Box"), "[T]", at_box) == resolved(stack, "Box")
    # typing's List is the builtin list it aliases.
    (lst,) = support.ResolveTypingGetItem(resolved(stack, "List"), "[T]", at_box)
    assert lst.GetDefinedScopeName() == "list|0|"
    # Already specialised: nothing.
    assert support.ResolveTypingGetItem({box}, "[str]", at_box) == set()


@typing_questions
def test_a_subscript_read_in_another_file_is_pinned(stack, support):
    ctx = stack.ctx()
    ctx.fWholeExpr = nf.FullyScopedName(stack.loc("user.py"), "", "Box[Foo]")
    try:
        (box,) = support.ResolveTypingGetItem(stack.resolve("user.py", "", "Box"), "[Foo]", ctx)
    finally:
        ctx.Done()
    pinned = nf.PrefixWithLocationAndScope(b"Foo", stack.loc("user.py"), "").decode()
    assert box.GetDefinedScopeName() == "Box|0|[(%s)]" % pinned


@typing_questions
def test_the_record_of_a_specialised_class_takes_its_generics_from_the_class(stack, support, ctx):
    box = details(stack, support, "box.py", "Box|0|", ctx)
    assert box.fOrderedTypeVars == ["T"] and box.fIsGenericSubClass
    assert immediate(box)[0][0] == "Generic[T]" and box.fAllBaseDetailsList[-1].fDefinedScopeName == "object|0|"
    specialised = details(stack, support, "box.py", "Box|0|[int]", ctx)
    assert specialised.fSubscripts == "[int]" and specialised.fOrderedTypeVars == ["T"]
    assert (specialised.fIsGenericClass, specialised.fIsGenericSubClass) == (False, True)
    stub = stack.mgr.fLocCache.GetTypingPyiLoc()
    mapping = support.GetClassDetailsByName(stub, "Mapping|0|", ctx)
    specialised = support.GetClassDetailsByName(stub, "Mapping|0|[str,int]", ctx)
    assert mapping.fPyiOrderedTypeVars == specialised.fPyiOrderedTypeVars == ["_KT", "_VT_co"]
    assert specialised.fNoSubscriptsDefinedScopeName == "Mapping|0|" and specialised.fSubscripts == "[str,int]"
    assert (specialised.fIsGenericClass, specialised.fIsGenericSubClass) == (False, True)
    # Its bases are read with its own subscripts in the place of the type variables.
    assert [name for name, _ in specialised.fImmediateBaseList] == ["Collection[str]", "Generic[str,int]"]


@typing_questions
def test_the_road_of_a_generic_method(stack):
    # Instances of int: the class the method's specialised return hint names.
    assert {s.GetClassNameOfInstance() for s in stack.resolve("box.py", "", "y")} == {"int|0|"}
    assert {s.GetClassNameOfInstance() for s in stack.resolve("box.py", "", "x.get()")} == {"int|0|"}


# ---- pinned subscript text ----

def test_subscripts_in_their_own_scope_are_kept_as_written(stack, support, at_box):
    assert support._PrefixSubscripts("[ Foo,int ]", stack.loc("box.py"), "", at_box) == "[ Foo,int ]"
    assert support._PrefixSingleExprForNewScope(" Foo ", stack.loc("box.py"), "", at_box) == " Foo "


def test_subscripts_from_elsewhere_are_pinned_once(stack, support, at_box):
    def pin(text):
        return "(%s)" % nf.PrefixWithLocationAndScope(text.encode(), stack.loc("box.py"), "").decode()
    pinned = pin("Foo")
    assert pinned.startswith("(:u") and pinned.endswith(" :s Foo)")
    other = stack.loc("user.py")
    assert support._PrefixSubscripts("[Foo, int]", other, "", at_box) == "[%s,%s]" % (pinned, pin("int"))
    assert support._PrefixSubscripts("[%s]" % pinned, other, "", at_box) == "[%s]" % pinned
    assert support._PrefixSingleExprForNewScope(pinned, other, "Here|0|", at_box) == pinned
    # Builtin names need no pinning when the class lies in the builtins or typing.
    typing = stack.mgr.fLocCache.GetTypingLoc()
    assert support._PrefixSubscripts("[int, Foo]", typing, "", at_box) == "[int,%s]" % pinned
    assert support._PrefixSingleExprForNewScope("int", typing, "", at_box) == "int"
    assert support._PrefixSingleExprForNewScope("int.real", typing, "", at_box) == pin("int.real")


# ---- Literal values ----

@pytest.fixture
def literals(stack, support):
    """The values GetMatchingLiterals gives for a hint read at the top of box.py."""
    def read(hint):
        ctx = stack.ctx()
        try:
            return support.GetMatchingLiterals(nf.FullyScopedName(stack.loc("box.py"), "", hint), ctx)
        finally:
            ctx.Done()
    return read


def needs_subscripted_hints(stack):
    assert stack.resolve("box.py", "", "Literal[1]")


def test_a_hint_without_literal_gives_none(literals):
    assert literals("int") is None
    assert literals("Foo") is None


@typing_questions
@pytest.mark.parametrize("hint, expected", [
    ("Literal[1, 'a', None]", {1, "a", None}),
    ("Literal[-1]", {-1}),
    ("Literal['a,b']", {"a,b"}),
    ("Literal[(1, 2)]", set()),
    ("Literal[1, x]", {1}),
    ("Literal[x]", set()),
    ("Literal[ , ]", None),
    ("Union[Literal[1], Literal['b']]", {1, "b"}),
])
def test_literal_values(stack, literals, hint, expected):
    needs_subscripted_hints(stack)
    assert literals(hint) == expected


@typing_questions
@pytest.mark.parametrize("optimize", [False, True])
def test_unreadable_literal_parts_are_skipped_and_told_only_without_optimize(stack, tmp_path, optimize):
    # A part of a hundred thousand unary minus signs makes the literal
    # reader fail with MemoryError: skipped like a part that is no literal.
    needs_subscripted_hints(stack)
    script = textwrap.dedent("""\
        import sys
        import analysisstack
        import singleton
        from guiutils import vgtk
        from zorezive import namefacts as nf
        vgtk.set_loop(vgtk.MainLoop())
        stack = analysisstack.Open(sys.argv[1])
        singleton.GetSingletons().fAnalysisMgr = stack.mgr
        ctx = stack.ctx()
        hint = "Literal[1, x, %s1]" % ("-" * 100000)
        values = stack.engine._fTypingGenericSupport.GetMatchingLiterals(
            nf.FullyScopedName(stack.loc("m.py"), "", hint), ctx)
        ctx.Done()
        stack.close()
        print("values", sorted(values))
        """)
    (tmp_path / "m.py").write_text("from typing import Literal\n")
    (tmp_path / "run.py").write_text(script)
    flags = ["-O"] if optimize else []
    out = subprocess.run([sys.executable] + flags + [str(tmp_path / "run.py"), str(tmp_path)], capture_output=True,
                         text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[-1] == "values [1]"
    told = [line for line in lines if line.startswith("SyntaxError in GetMatchingLiterals(): ")]
    assert told == ([] if optimize else ["SyntaxError in GetMatchingLiterals(): 'x'"])
