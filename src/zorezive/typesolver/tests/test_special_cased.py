"""The special-cased supports on their own: the dispatcher over its four
supports (their order, the shared set they shrink, None against an empty
answer, destruction), the base's hooks and a script subclass's overrides,
TypeVar calls, the readers and the writer of named-tuple definitions, the
definition record, and the index arithmetic of specialized tuples."""
import types

import pytest

from zorezive import _quickpath
from zorezive import namefacts as nf
from zorezive import typesolver as ts


@pytest.fixture
def engine(analysis_mgr):
    engine = ts.CNativeTypeSolverImpl(types.SimpleNamespace(fLog=_quickpath.CLogger("TypeSolver")), analysis_mgr)
    yield engine
    engine.destroy()


@pytest.fixture
def dispatcher(engine):
    return engine._fSpecialCasedTypesSupport


@pytest.fixture
def supports(dispatcher):
    enum, named_tuple, tuples, typevar = dispatcher._fSingleSpecialCasedList
    return types.SimpleNamespace(enum=enum, named_tuple=named_tuple, tuples=tuples, typevar=typevar)


@pytest.fixture
def cache(analysis_mgr):
    return analysis_mgr.fLocCache


@pytest.fixture
def typing_loc(cache):
    return cache.GetTypingLoc()


@pytest.fixture
def stub_loc(cache):
    return cache.GetTypingPyiLoc()


@pytest.fixture
def here(cache):
    """A module of the project (no file needs to exist for these tests)."""
    from vornbase import location
    return location.CreateFromUrl("file:///project/here.py")


def Context(loc, scope=""):
    """A context whose whole expression stands in loc and scope."""
    return ts.CInferContextImpl(whole_expr=nf.FullyScopedName(loc, scope, "x"))


def TypeVarClass(loc):
    return nf.CreateSingleResolvedForClass(loc, "TypeVar|0|")


# ---- the dispatcher ----

def test_the_dispatcher_holds_its_four_supports_in_order(engine, dispatcher):
    assert [type(s).__name__ for s in dispatcher._fSingleSpecialCasedList] == [
        "_CEnumSupport", "_CNamedTupleSupport", "_CSpecializedTupleSupport", "_CTypeVarSupport"]
    for support in dispatcher._fSingleSpecialCasedList:
        assert isinstance(support, ts._CSingleSpecialCasedSupport)
        assert support._fEngine is engine and support._fTypingSupport is engine._fTypingGenericSupport
        assert support._fLocCache is engine._fLocCache
    assert dispatcher._fEngine is engine and dispatcher._fTypingSupport is engine._fTypingGenericSupport
    with pytest.raises(AttributeError):
        dispatcher._fSingleSpecialCasedList = []


def test_only_the_named_tuple_and_tuple_supports_answer_subscripts_and_named_tuple_and_typevar_calls():
    base = ts._CSingleSpecialCasedSupport

    def own(cls, hook):
        return getattr(cls, hook) is not getattr(base, hook)
    subscripts = {cls.__name__ for cls in (ts._CEnumSupport, ts._CNamedTupleSupport, ts._CSpecializedTupleSupport,
                                           ts._CTypeVarSupport) if own(cls, "ResolveGetItem")}
    calls = {cls.__name__ for cls in (ts._CEnumSupport, ts._CNamedTupleSupport, ts._CSpecializedTupleSupport,
                                      ts._CTypeVarSupport) if own(cls, "ResolveCall")}
    assert subscripts == {"_CNamedTupleSupport", "_CSpecializedTupleSupport"}
    assert calls == {"_CNamedTupleSupport", "_CTypeVarSupport"}


def test_nothing_handled_is_none_and_the_set_is_kept(dispatcher, here):
    ctx = Context(here)
    plain = nf.SingleResolvedInfo(b":dfunc|0|()", here, "", None)
    for hook, trailer in ((dispatcher.ResolveGetAttr, ".x"), (dispatcher.ResolveGetItem, "[0]"),
                          (dispatcher.ResolveCall, "()")):
        assert hook(set(), trailer, ctx) is None
        left = {plain, "not a single"}
        assert hook(left, trailer, ctx) is None
        assert left == {plain, "not a single"}
    assert dispatcher.AddCompletions({plain}, None, ctx) is None


def test_answers_of_two_supports_are_joined_and_what_they_took_is_gone(dispatcher, typing_loc, stub_loc, here):
    specialized = nf.CreateSingleResolvedForClass(stub_loc, "NamedTuple|0|[:s 'P',[('a',)]]")
    typevar = TypeVarClass(typing_loc)
    other = nf.CreateSingleResolvedForClass(here, "C|0|")
    left = {specialized, typevar, other}
    answer = dispatcher.ResolveCall(left, "('T')", Context(here))
    assert left == {other}
    assert answer == {nf.CreateSingleResolvedForInstance(stub_loc, "NamedTuple|0|[:s 'P',[('a',)]]"),
                      nf.CreateSingleResolvedForInstance(typing_loc, "TypeVar|0|['T',]")}


def test_a_support_taking_charge_without_answering_gives_an_empty_set(dispatcher, stub_loc, here):
    # NamedTuple('P') has no field list: the form is taken, nothing is made.
    generic = nf.CreateSingleResolvedForClass(stub_loc, "NamedTuple|0|")
    left = {generic}
    assert dispatcher.ResolveCall(left, "('P')", Context(here)) is None
    assert left == set()


@pytest.mark.parametrize("args, message", [
    (([1], ".x", None), "left_resolved"),
    ((frozenset(), ".x", None), "left_resolved"),
    ((set(), b".x", None), "trailer"),
])
def test_the_dispatcher_checks_its_arguments_before_any_support(dispatcher, args, message):
    for hook in (dispatcher.ResolveGetAttr, dispatcher.ResolveGetItem, dispatcher.ResolveCall):
        with pytest.raises(TypeError, match=message):
            hook(*args)
    with pytest.raises(TypeError, match="resolved"):
        dispatcher.AddCompletions([1], None, None)


def test_destroying_the_dispatcher_destroys_every_support_even_past_a_failure(engine, dispatcher, capsys):
    from vornbase.destroyable import CDestroyable

    class Failing(CDestroyable):
        def destroy(self):
            raise RuntimeError("cannot go")
    supports = list(dispatcher._fSingleSpecialCasedList)
    dispatcher._fSingleSpecialCasedList.insert(1, Failing())
    dispatcher.destroy()
    assert all(support.destroyed() for support in supports)


def test_a_foreign_object_in_the_list_is_refused_not_used(dispatcher):
    dispatcher._fSingleSpecialCasedList.append("not a support")
    with pytest.raises(TypeError, match="_CSingleSpecialCasedSupport"):
        dispatcher.ResolveGetAttr(set(), ".x", None)


def test_supports_cannot_be_built_without_an_engine(engine):
    with pytest.raises(AttributeError):
        ts._CEnumSupport(None, engine._fTypingGenericSupport)
    with pytest.raises(AttributeError):
        ts._CSpecialCasedTypesSupport(None, None)
    with pytest.raises(TypeError, match="typing_support"):
        ts._CTypeVarSupport(engine, engine)


# ---- the base and a script subclass ----

def test_the_base_answers_none_and_a_script_subclass_answers_through_the_native_table(engine, here):
    base = ts._CSingleSpecialCasedSupport(engine, engine._fTypingGenericSupport)
    left = {nf.SingleResolvedInfo(b":dfunc|0|()", here, "", None)}
    for hook in ("ResolveGetAttr", "ResolveGetItem", "ResolveCall"):
        assert getattr(base, hook)(left, ".x", None) is None
    assert base.AddCompletions(left, None, None) is None and len(left) == 1

    class Support(ts._CSingleSpecialCasedSupport):
        def ResolveGetAttr(self, left_resolved, trailer, ctx):
            left_resolved.clear()
            return {trailer}

        def ResolveCall(self, left_resolved, trailer, ctx):
            return [trailer]
    support = Support(engine, engine._fTypingGenericSupport)
    dispatcher = engine._fSpecialCasedTypesSupport
    dispatcher._fSingleSpecialCasedList.append(support)
    assert dispatcher.ResolveGetAttr(left, ".x", None) == {".x"} and left == set()
    with pytest.raises(TypeError, match="set or None"):
        dispatcher.ResolveCall(set(), "()", None)
    assert dispatcher.ResolveGetItem(set(), "[0]", None) is None


# ---- TypeVar calls ----

@pytest.mark.parametrize("trailer, cls_name", [
    ("('T')", "TypeVar|0|['T',]"),
    ("('T', str, bytes)", "TypeVar|0|['T',bytes,str]"),
    ("('T', bound=int)", "TypeVar|0|['T',]"),
    ("('T', covariant=True, contravariant=False)", "TypeVar|0|['T',]"),
    ("()", "TypeVar|0|['',]"),
    ("(name)", "TypeVar|0|['',]"),
    ("(\"it's\")", "TypeVar|0|['',]"),
    ("('T', List[int], 'Foo')", "TypeVar|0|['T','Foo',List[int]]"),
    ("(name='T')", "TypeVar|0|['',]"),
    ("(*names)", "TypeVar|0|['',]"),
    ("(" + "-" * 100000 + "1)", "TypeVar|0|['',]"),
])
def test_typevar_calls_name_their_pseudo_class(supports, typing_loc, here, trailer, cls_name):
    left = {TypeVarClass(typing_loc)}
    answer = supports.typevar.ResolveCall(left, trailer, Context(here))
    assert answer == {nf.CreateSingleResolvedForInstance(typing_loc, cls_name)}
    assert left == set()


def test_unbalanced_call_text_still_makes_one_typevar(supports, typing_loc, here):
    """A call that does not close (a string left open swallows the closing
    parenthesis) has no arguments to read: the anonymous variable, whose
    name still splits into name and subscripts."""
    for trailer in ("('T', (int, str)[0)", "('T", "(((", "('T', str", "('T', 'x)", "('T)", "('T', [int)", "('T'))"):
        (answer,) = supports.typevar.ResolveCall({TypeVarClass(typing_loc)}, trailer, Context(here))
        assert answer.GetClassNameOfInstance() == "TypeVar|0|['',]", trailer
        assert nf.SplitScopeNameFromSuffixes(answer.GetClassNameOfInstance()) == ("TypeVar", 0, "['',]")


def test_anystr_is_the_shared_meaning_only_inside_the_typing_module(supports, cache, typing_loc, here):
    inside = supports.typevar.ResolveCall({TypeVarClass(typing_loc)}, "('AnyStr', bytes, str)", Context(typing_loc))
    assert cache.FetchSingleResolveds()
    (single,) = inside
    assert single is cache.fAnyStrSingleResolved
    outside = supports.typevar.ResolveCall({TypeVarClass(typing_loc)}, "('AnyStr', bytes, str)", Context(here))
    assert outside == {nf.CreateSingleResolvedForInstance(typing_loc, "TypeVar|0|['AnyStr',bytes,str]")}


def test_only_typings_typevar_class_is_taken(supports, cache, typing_loc, stub_loc, here):
    elsewhere = TypeVarClass(here)
    instance = nf.CreateSingleResolvedForInstance(typing_loc, "TypeVar|0|")
    left = {elsewhere, instance}
    assert supports.typevar.ResolveCall(left, "('T')", Context(here)) is None
    assert left == {elsewhere, instance}
    both = {TypeVarClass(typing_loc), TypeVarClass(stub_loc), elsewhere}
    assert len(supports.typevar.ResolveCall(both, "('T')", Context(here))) == 1
    assert both == {elsewhere}


@pytest.mark.parametrize("support", ["typevar", "named_tuple", "enum", "tuples"])
def test_the_faces_check_their_argument_types(supports, support):
    obj = getattr(supports, support)
    for hook in ("ResolveGetAttr", "ResolveGetItem", "ResolveCall"):
        with pytest.raises(TypeError, match="Argument 'left_resolved' has incorrect type .*got list"):
            getattr(obj, hook)([], ".x", None)
        with pytest.raises(TypeError, match="Argument 'trailer' has incorrect type .*got bytes"):
            getattr(obj, hook)(set(), b".x", None)
    with pytest.raises(TypeError):
        obj.AddCompletions(frozenset(), None, None)


def test_the_faces_documentation():
    assert ts._CTypeVarSupport.ResolveCall.__doc__.endswith(
        "Resolve call -- called from _CSpecialCasedTypesSupport's ResolveCall")
    assert ts._CNamedTupleSupport._ResolveField.__doc__.endswith(
        "Return sequence of CSingleResolvedInfo instances for a field which\n"
        "    can be specified via .name or [<index>]")
    assert ts._CEnumSupport.ResolveGetAttr.__doc__.endswith("Resolve getattr for single base resolved info")


# ---- named-tuple definitions ----

def test_the_definition_record_keeps_what_it_is_given(here):
    names, hints = ["x", "y"], []
    defn = ts.CNamedTupleDefn(here, "P", names, hints)
    assert (defn.loc, defn.cls_name) == (here, "P")
    assert defn.field_name_list is names and defn.field_hint_list is hints
    none = ts.CNamedTupleDefn(loc=None, cls_name=None, field_name_list=None, field_hint_list=None)
    assert none.field_name_list is None and none.field_hint_list is None
    with pytest.raises(AttributeError):
        defn.cls_name = "Q"
    for bad in ((here, b"P", [], []), (here, "P", ("x",), []), (here, "P", [], ())):
        with pytest.raises(TypeError):
            ts.CNamedTupleDefn(*bad)
    with pytest.raises(TypeError):
        ts.CNamedTupleDefn(here, "P", [])


@pytest.mark.parametrize("field_arg, names, hints", [
    ("('x', int)", ["x"], ["int"]),
    ("['y', List[int]]", ["y"], ["List[int]"]),
    ("'x'", ["x"], [None]),
    ("(x, int)", [None], ["int"]),
    ("('x', int, 3)", ["x"], ["int"]),
    ("", [], []),
    ("()", [], []),
    ("(x='a', int)", [None], ["int"]),
    ("('x', int", ["x"], ["in"]),
])
def test_add_field_from_hint_arg(supports, field_arg, names, hints):
    got_names, got_hints = [], []
    assert supports.named_tuple._AddFieldFromHintArg(field_arg, got_names, got_hints) is None
    assert (got_names, got_hints) == (names, hints)


def Fields(defn):
    return None if defn is None else (defn.cls_name, defn.field_name_list, defn.field_hint_list)


@pytest.mark.parametrize("trailer, fields", [
    ("('Point', [('x', int), ('y', str)])", ("Point", ["x", "y"], ["int", "str"])),
    ("('Point', (('x', int),))", ("Point", ["x"], ["int"])),
    ("['Point', [('x', int), ('y', str)]]", ("Point", ["x", "y"], ["int", "str"])),
    ("('Point', [('x', int)]]", ("Point", ["x"], ["int"])),
    ("('Point', x=int, y=str)", ("Point", ["x", "y"], ["int", "str"])),
    ("('Point', x=int, 5)", ("Point", ["x"], ["int"])),
    ("('Point', [])", ("Point", [], [])),
    ("('Point', [('x', int)], 'extra')", ("Point", ["x"], ["int"])),
    ("('Point')", None),
    ("('Point', fields)", None),
    ("(name, [('x', int)])", None),
    ("(typename='P', fields=[])", None),
    ("('Point', [('x', int)]", None),
    ("'Point', []", None),
    ("(" + "-" * 100000 + "1, [])", None),
])
def test_typing_named_tuple_call_texts(supports, here, trailer, fields):
    defn = supports.named_tuple._GetDefnFromTypingNamedTupleTrailer(trailer, here, "f|0|")
    if fields is None:
        assert defn is None
    else:
        cls_name, names, hints = fields
        assert Fields(defn) == ("f|0|." + cls_name, names, hints)
        assert defn.loc == here


def test_the_specialized_name_and_its_reading_back(supports, here, stub_loc):
    nt = supports.named_tuple
    url = nf.EncodeUrl(here.fUrl).decode()
    ctx = Context(here)
    defn = ts.CNamedTupleDefn(here, "Point", ["x", "y"], [])
    name = nt._GetSpecializedClassName(defn, ctx)
    assert name == "NamedTuple|0|[:u%s :s 'Point',[('x',),('y',)]]" % url
    empty = nt._GetSpecializedClassName(ts.CNamedTupleDefn(here, "E", [], []), ctx)
    assert empty.endswith("'E',[]]")
    quoted = nt._GetSpecializedClassName(ts.CNamedTupleDefn(here, "Ünï", ["it's"], []), ctx)
    assert quoted.endswith(":s 'Ünï',[(\"it's\",)]]")
    cls = nf.CreateSingleResolvedForClass(stub_loc, name)
    assert nt._IsTypingNamedTuple(cls, False, True) is True
    back = nt._GetDefnFromSpecializedClsSingle(cls)
    assert (back.loc, Fields(back)) == (here, ("Point", ["x", "y"], [None, None]))
    instance = nf.CreateSingleResolvedForInstance(stub_loc, name)
    assert nt._IsTypingNamedTupleInstance(instance) is True
    assert Fields(nt._GetDefnFromSpecializedClsSingle(instance)) == ("Point", ["x", "y"], [None, None])


def test_a_named_tuple_made_in_a_function_reads_back_in_its_scope(supports, here, stub_loc):
    nt = supports.named_tuple
    defn = ts.CNamedTupleDefn(here, "f|0|.Inner", ["z"], [])
    name = nt._GetSpecializedClassName(defn, Context(here, "f|0|"))
    assert ":sf|0| 'Inner'" in name
    cls = nf.CreateSingleResolvedForClass(stub_loc, name)
    assert nt._GetDefnFromSpecializedClsSingle(cls).cls_name == "f|0|.Inner"
    named = cls.GetNamedTupleName()
    assert (named.loc, named.scope_name, named.name) == (here, "f|0|", "Inner")


def test_a_hint_spelling_a_named_tuple_call_reads_its_trailer(supports, here):
    nt = supports.named_tuple
    hint = nf.SingleResolvedInfo(b":y().NamedTuple('P', [('a', int)])", here, "", None)
    assert Fields(nt._GetDefnFromSpecializedClsSingle(hint)) == ("P", ["a"], ["int"])
    subscripted = nf.SingleResolvedInfo(b":y().NamedTuple['P', [('a', int)]]", here, "", None)
    assert nt._GetDefnFromSpecializedClsSingle(subscripted) is None
    assert nt._GetDefnFromSpecializedClsSingle(nf.CreateSingleResolvedForInstance(here, "C|0|")) is None


@pytest.mark.parametrize("make, generic, specialized, is_nt, is_instance", [
    (lambda t, s, h: nf.CreateSingleResolvedForClass(s, "NamedTuple|0|"), True, True, True, False),
    (lambda t, s, h: nf.CreateSingleResolvedForClass(s, "NamedTuple|0|"), False, True, False, False),
    (lambda t, s, h: nf.SingleResolvedInfo(b":dNamedTuple|0|(typename, fields=None)", t, "", None),
     True, False, True, False),
    (lambda t, s, h: nf.CreateSingleResolvedForClass(s, "NamedTuple|0|[:s 'P',[]]"), True, False, False, False),
    (lambda t, s, h: nf.CreateSingleResolvedForClass(s, "NamedTuple|0|[:s 'P',[]]"), False, True, True, False),
    (lambda t, s, h: nf.CreateSingleResolvedForInstance(s, "NamedTuple|0|"), True, True, False, True),
    (lambda t, s, h: nf.CreateSingleResolvedForClass(h, "NamedTuple|0|"), True, True, False, False),
    (lambda t, s, h: nf.CreateSingleResolvedForInstance(h, "NamedTuple|0|"), True, True, False, False),
])
def test_recognising_typings_named_tuple(supports, typing_loc, stub_loc, here, make, generic, specialized, is_nt,
                                         is_instance):
    single = make(typing_loc, stub_loc, here)
    assert supports.named_tuple._IsTypingNamedTuple(single, generic, specialized) is is_nt
    assert supports.named_tuple._IsTypingNamedTupleInstance(single) is is_instance


@pytest.mark.parametrize("trailer, hint", [
    (".x", "int"), (".y", "str"), ("[0]", "int"), ("[ 1 ]", "str"), ("[+1]", "str"),
    (".z", "argument"), ("[2]", "argument"),
    (".count", None), ("[-1]", None), ("[3]", None), ("[0:1]", None), ("[i]", None),
    ("[" + "-" * 100000 + "1]", None), ("[99999999999999999999999]", None), ("x", None), ("", None),
])
def test_fields_by_name_and_index(supports, here, trailer, hint):
    # z has no hint: it is read from what calls pass (nothing here).
    defn = ts.CNamedTupleDefn(here, "Point|0|", ["x", "y", "z"], ["int", "str"])
    found = supports.named_tuple._ResolveField(defn, trailer, Context(here))
    if hint is None:
        assert found is None
    elif hint == "argument":
        assert found == set()
    else:
        assert found == {nf.SingleResolvedInfo(b":Y" + hint.encode(), here, "Point|0|", None)}


def test_a_field_without_hint_or_hinted_none_resolves_through_its_argument_record(supports, here):
    defn = ts.CNamedTupleDefn(here, "Point|0|", ["x", "y"], ["None"])
    ctx = Context(here)
    assert supports.named_tuple._ResolveField(defn, ".x", ctx) == set()
    assert supports.named_tuple._ResolveField(defn, "[1]", ctx) == set()


def test_a_specialized_instance_answers_only_for_its_fields(supports, stub_loc, here):
    name = supports.named_tuple._GetSpecializedClassName(ts.CNamedTupleDefn(here, "P", ["a"], []), Context(here))
    instance = nf.CreateSingleResolvedForInstance(stub_loc, name)
    left = {instance}
    assert supports.named_tuple.ResolveGetAttr(left, "._replace", Context(here)) is None
    assert left == {instance}
    assert supports.named_tuple.ResolveGetItem(left, "[0:1]", Context(here)) is None
    assert left == {instance}
    assert supports.named_tuple.ResolveGetAttr(left, ".a", Context(here)) == set()
    assert left == set()


def test_the_named_tuple_faces_check_their_arguments(supports, here):
    nt = supports.named_tuple
    with pytest.raises(TypeError, match="nt_defn"):
        nt._ResolveField("P", ".x", None)
    with pytest.raises(TypeError, match="nt_defn"):
        nt._GetSpecializedClassName(None, None)
    with pytest.raises(TypeError, match="single"):
        nt._GetDefnFromSubclass("P", None)
    with pytest.raises(TypeError, match="ctx"):
        nt._GetDefnFromSubclass(None, "ctx")
    with pytest.raises(TypeError, match="call_info"):
        nt._ResolveCollectionsFunctionCall("f", "()", None)
    with pytest.raises(TypeError):
        nt._IsTypingNamedTupleInstance(single=None)
    assert nt._IsTypingNamedTupleInstance("not a single") is False
    assert nt._GetDefnFromSpecializedClsSingle(None) is None


def test_a_namedtuple_function_elsewhere_is_not_handled(supports, here):
    fake = nf.SingleResolvedInfo(b":dnamedtuple|0|(typename, field_names)", here, "", None)
    left = {fake}
    assert supports.named_tuple._ResolveCollectionsFunctionCall(fake, "('C', 'a b')", Context(here)) is None
    assert supports.named_tuple.ResolveCall(left, "('C', 'a b')", Context(here)) is None
    assert left == {fake}


# ---- specialized tuples: index arithmetic ----

@pytest.mark.parametrize("index, length, for_slice, expected", [
    (0, 2, False, 0), (-1, 2, False, 1), (2, 2, False, None), (-3, 2, False, None), (True, 2, False, 1),
    (-2, 2, False, 0), (0, 0, False, None), (10 ** 30, 2, False, None), (-10 ** 30, 2, False, None),
    (0, 2, True, 0), (-5, 2, True, 0), (9, 2, True, 2), (-1, 2, True, 1), (2, 2, True, 2), (10 ** 30, 2, True, 2),
])
def test_normalize_index_val(supports, index, length, for_slice, expected):
    assert supports.tuples._NormalizeIndexVal(index, length, for_slice) == expected


def test_the_tuple_support_leaves_everything_but_instances(supports, here):
    cls = nf.CreateSingleResolvedForClass(here, "tuple|0|[int]")
    left = {cls}
    assert supports.tuples.ResolveGetItem(left, "[0]", Context(here)) is None
    assert left == {cls}
