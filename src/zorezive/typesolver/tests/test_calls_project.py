"""Overload groups, argument matching and call matching end to end, through
the analysis stack on small files: the defs of a callee grouped and cached,
the best per-file version of each, the overloads a call's arguments select
(type variables bound, literal parameters and slices matched), and the defs
a call invokes."""
import pytest

import analysisstack
from zorezive import namefacts as nf
from zorezive import typesolver as ts

FILES = {
    "calls.py": """\
from typing import List, Optional, TypeVar, Literal, Union

T = TypeVar('T')


def f(x: int) -> int: ...
def f(x: str) -> str: ...


def g(i: int) -> int: ...
def g(s: slice) -> str: ...


def mode(m: Literal['r']) -> str: ...
def mode(m: Literal['rb']) -> bytes: ...


def first(xs: List[T]) -> T: ...
def ident(x: T) -> T: ...


def plain(a, b=1):
    return a


def annotated() -> int: ...


xs: List[int] = []


class Base:
    def __init__(self, a):
        pass


class Both(Base):
    def __new__(cls, *args):
        return object.__new__(cls)

    def __init__(self, a, b=0):
        pass


class Heir(Base):
    pass


class Bare:
    pass


class Caller:
    def __call__(self):
        pass


class D:
    def f(self, x: int) -> int: ...


class E:
    def f(self, x: int) -> int: ...


def opt(x: Optional[T]) -> T: ...
def opt_quoted(x: "Optional[T]") -> T: ...
def either(x: T | None) -> T: ...
def either_quoted(x: "T | None") -> T: ...
def union_quoted(x: 'Union[int, T]') -> T: ...
def ident_quoted(x: "T") -> T: ...
""",
    # Modes written as the standard-library stubs write open's: aliases of
    # Literal (from typing_extensions, whose stub declares its forms as
    # "_SpecialForm" names) joined with "|" into aliases of aliases.
    "modes.pyi": """\
from typing import overload
from typing_extensions import Literal, TypeAlias

Reading: TypeAlias = Literal['r', 'rt']
Writing: TypeAlias = Literal[
    'w',
    'a',
]
TextMode: TypeAlias = Reading | Writing
BinaryReading: TypeAlias = Literal['rb']
BinaryMode: TypeAlias = BinaryReading | Literal['wb']


@overload
def pick(mode: TextMode) -> str: ...
@overload
def pick(mode: BinaryReading) -> bytes: ...
@overload
def pick(mode: BinaryMode) -> bytearray: ...
""",
    "other.py": "def f(y):\n    return y\n",
    "lib.py": "def h(x):\n    return x\n\n\nclass K:\n    def m(self, x):\n        return x\n",
    "lib.pyi": "def h(x: int) -> int: ...\n\n\nclass K:\n    def m(self, x: int) -> str: ...\n",
}


@pytest.fixture(scope="module")
def stack(tmp_path_factory):
    root = tmp_path_factory.mktemp("calls")
    for name, text in FILES.items():
        (root / name).write_text(text)
    opened = analysisstack.Open(str(root))
    yield opened
    opened.close()


# Every test runs on the package's manual main loop, with the registry
# holding this module's stack's manager.
pytestmark = pytest.mark.usefixtures("loop", "stack_registered")


@pytest.fixture
def ctx(stack):
    """A context whose whole expression stands at the top of calls.py, where
    argument texts are read."""
    top = stack.ctx()
    sub = top.SubContext(nf.FullyScopedName(stack.loc("calls.py"), "", "call()"), False)
    yield sub
    sub.Done()
    top.Done()


@pytest.fixture
def support(stack):
    return stack.engine._fCallableSupport


def def_single(stack, path, name, prefix=nf.kFunctionPrefix, scope="", signature="()"):
    return nf.SingleResolvedInfo(nf.BuildDefInfoStr(prefix, name, signature, ()), stack.loc(path), scope, None)


def resolved_defs(stack, path, expr, scope=""):
    return {s for s in stack.resolve(path, scope, expr) if s.IsDef()}


def names(singles):
    return sorted(s.GetDefinedScopeName() for s in singles)


def returns(support, singles):
    return sorted(support.GetUnpackedDefInfo(s).return_hint for s in singles)


# ---- overload groups ----

def test_the_redefinitions_of_a_name_make_one_group_in_index_order(stack, support, ctx):
    f0, f1 = (def_single(stack, "calls.py", "f|%d|" % i) for i in (0, 1))
    group = support._GetOverloadGroup([f1, f0], ctx)
    assert [o.def_single.GetDefinedScopeName() for o in group.overload_list] == ["f|0|", "f|1|"]
    assert [o.def_unpacked.return_hint for o in group.overload_list] == ["int", "str"]
    assert support._GetOverloadGroup([f0, f1], ctx) is group   # one cache entry for the pair
    (grouped,) = support.FindOverloadGroups({f0, f1}, ctx)
    assert grouped is group


def test_groups_are_keyed_by_primary_location_and_full_name(stack, support, ctx):
    f0 = def_single(stack, "calls.py", "f|0|")
    other = def_single(stack, "other.py", "f|0|")
    assert len(support.FindOverloadGroups({f0, other}, ctx)) == 2
    dm = def_single(stack, "calls.py", "D|0|.f|0|", nf.kMethodPrefix, "D|0|")
    em = def_single(stack, "calls.py", "E|0|.f|0|", nf.kMethodPrefix, "E|0|")
    assert len(support.FindOverloadGroups({dm, em}, ctx)) == 2
    h_py, h_pyi = def_single(stack, "lib.py", "h|0|"), def_single(stack, "lib.pyi", "h|0|")
    assert len(support.FindOverloadGroups({h_py, h_pyi}, ctx)) == 1   # one primary location
    bare = next(iter(stack.resolve("calls.py", "", "Bare")))
    assert support.FindOverloadGroups({bare}, ctx) == []
    assert support.FindOverloadGroups(set(), ctx) == []


def test_a_group_that_cannot_be_made_is_asked_again(stack, support, ctx):
    missing = def_single(stack, "calls.py", "nowhere|0|")
    assert support._GetOverloadGroup([missing], ctx) is None
    assert support._GetOverloadGroup([missing], ctx) is None
    assert support.FindOverloadGroups({missing}, ctx) == []


def test_the_annotated_per_file_version_is_preferred(stack, support, ctx):
    overload = support._OverloadForPrimaryDef(def_single(stack, "lib.py", "h|0|"), ctx)
    assert overload.def_single.loc is stack.loc("lib.pyi")
    assert overload.def_unpacked.return_hint == "int" and overload.type_hint_count == 2


def test_a_stubs_declaration_of_a_method_is_added_as_a_bound_method(stack, support, ctx):
    method = def_single(stack, "lib.py", "K|0|.m|0|", nf.kMethodPrefix, "K|0|", "(self,x)")
    versions = [method]
    support._AddPyiDefinedMethods(method, versions, ctx)
    added = versions[1:]
    assert [s.loc for s in added] == [stack.loc("lib.pyi")] and all(chr(s.kind) == "m" for s in added)
    support._AddPyiDefinedMethods(method, versions, ctx)
    assert len(versions) == 2   # nothing added twice
    overload = support._OverloadForPrimaryDef(method, ctx)
    assert overload.def_unpacked.return_hint == "str" and overload.bound_self_arg.arg_info.name == "self"


def test_the_index_of_a_def_single(stack, support):
    assert support._GetIndexFromDefSingle(def_single(stack, "calls.py", "f|1|")) == 1
    assert support._GetIndexFromDefSingle(next(iter(stack.resolve("calls.py", "", "Bare")))) == -1
    assert support._GetIndexFromDefSingle(None) == -1


def test_slice_in_a_set(stack, support, ctx):
    (slice_cls,) = stack.resolve("calls.py", "", "slice")
    instance = nf.CreateSingleResolvedForInstance(slice_cls.loc, "slice|0|")
    for resolved, find_class, find_instance, answer in [
            ({slice_cls}, True, False, True), ({slice_cls}, False, True, False), ({instance}, False, True, True),
            ({slice_cls, instance}, False, False, False), (set(), True, True, False)]:
        assert support._AnyBuiltinSliceInResolved(resolved, find_class, find_instance) is answer


@pytest.mark.parametrize("hint, names_", [("T", ["T"]), ("List[T]", ["T"]), ("List[int]", None),
                                          ("typing.List[T]", None), ("Dict[K, List[T]]", None), ("[T]", None),
                                          # A union's type-variable members, never the union itself.
                                          ("Union[int, T]", ["T"]), ("Optional[T]", ["T"]), ("int | T", ["T"]),
                                          ("T | List[T] | int", ["T"]), ("().Union[int,T]", ["T"]),
                                          ("int | str", None)])
def test_the_type_variables_a_hint_names(stack, support, ctx, hint, names_):
    assert support._FindTypeVars(nf.FullyScopedName(stack.loc("calls.py"), "", hint), ctx) == names_


def test_hints_without_type_variables_name_none(stack, support, ctx):
    for hint in ("int", "List[int]", "[T]", "typing.List[T]"):
        assert support._FindTypeVars(nf.FullyScopedName(stack.loc("calls.py"), "", hint), ctx) is None


# ---- parsing the arguments ----

def test_the_arguments_are_parsed_once(support, ctx):
    record = support._ParseInvokeArgs("(1, 'a', k=2, k=3, *rest)", None, ctx)
    assert [(a.value, a.prefix) for a in record.invoke_arg_list] == [("1", None), ("'a'", None), ("rest", "*")]
    assert {k: a.value for k, a in record.invoke_kw_dict.items()} == {"k": "3"}   # the later use stays
    positional = record.invoke_arg_list
    assert support._ParseInvokeArgs("(9)", record, ctx) is record and record.invoke_arg_list is positional
    unreadable = support._ParseInvokeArgs(None, None, ctx)
    assert (unreadable.invoke_arg_list, unreadable.invoke_args_unparsable) == (None, True)
    assert support._ParseInvokeArgs("(1)", unreadable, ctx).invoke_arg_list is None   # not parsed again
    empty = support._ParseInvokeArgs("()", None, ctx)
    assert (empty.invoke_arg_list, empty.invoke_kw_dict, empty.invoke_args_unparsable) == ([], {}, False)


def test_the_match_record(support):
    record = ts._CCallableMatchData()
    assert (record.invoke_arg_list, record.invoke_kw_dict, record.invoke_args_unparsable) == (None, None, False)
    assert record.value_list_for_invoke_arg == record.resolved_for_invoke_arg == {}
    record.invoke_args_unparsable = "yes"
    assert record.invoke_args_unparsable is True
    with pytest.raises(TypeError):
        record.invoke_arg_list = ()
    with pytest.raises(TypeError):
        record.typevar_bindings_for_overload = []
    with pytest.raises(TypeError):
        ts._CCallableMatchData(1)
    with pytest.raises(TypeError, match="match_data"):
        support._ParseInvokeArgs("()", {}, None)


# ---- scoring ----

def overload_for(stack, support, ctx, signature, name="s|0|"):
    return support._OverloadForPerFileDef(def_single(stack, "calls.py", name, signature=signature), ctx)


# (signature, call, score): one overload against one call's arguments.
SCORES = [
    ("()", "(k=1)", 1), ("()", "(1)", -1), ("()", "()", 1),
    ("(a: int,b: int)", "(1)", 0),              # b has no argument and no default
    ("(a: int,b: int=2)", "(1)", 1),
    ("(a: int,/)", "(a=1)", 0),                 # positional-only never filled by keyword
    ("(*,k: int)", "(1)", 0),                   # keyword-only never filled by position
    ("(*,k: int)", "(k=1)", 1),
    ("(a: int)", "('s')", 0), ("(a: slice)", "('s')", -1), ("(a: str)", "('s')", 1),
    ("(a: int)", "(no_such_name)", 0), ("(a: slice)", "(no_such_name)", -1),
    ("(a,b)", "(1, 2)", 0),                     # no hints: cannot tell
    ("(a: Base)", "(undefined.attr)", 0),
]


@pytest.mark.parametrize("signature, call, score", SCORES)
def test_scores(stack, support, ctx, signature, call, score):
    overload = overload_for(stack, support, ctx, signature)
    record = support._ParseInvokeArgs(call, None, ctx)
    bindings = {}
    assert support._ArgListMatchOverload(overload, record, True, bindings, ctx) == score
    assert bindings == {}


def test_a_mismatch_without_leniency_scores_minus_one(stack, support, ctx):
    overload = overload_for(stack, support, ctx, "(a: int)")
    record = support._ParseInvokeArgs("('s')", None, ctx)
    arg = record.invoke_arg_list[0]
    param = overload.all_arg_list[0]
    assert support._MatchSingleArg(arg, overload, param, record, True, {}, ctx) == 0
    assert support._MatchSingleArg(arg, overload, param, record, False, {}, ctx) == -1


def test_arguments_mean_nothing_without_a_place_to_read_them(stack, support):
    ctx = stack.ctx()   # no whole expression
    try:
        record = support._ParseInvokeArgs("(plain)", None, ctx)
        assert support._ResolveInvokeArg(record.invoke_arg_list[0], record, ctx) == set()
        f = {def_single(stack, "calls.py", "f|%d|" % i) for i in range(2)}
        assert names(support.FindMatchingCallables(f, "(1)", True, ctx)) == ["f|0|", "f|1|"]
    finally:
        ctx.Done()


def test_each_argument_is_resolved_once(stack, support, ctx):
    record = support._ParseInvokeArgs("(plain)", None, ctx)
    (arg,) = record.invoke_arg_list
    first = support._ResolveInvokeArg(arg, record, ctx)
    assert names(first) == ["plain|0|"]
    assert support._ResolveInvokeArg(arg, record, ctx) is first
    assert record.resolved_for_invoke_arg == {arg: first}
    starred = support._ParseInvokeArgs("(*plain)", None, ctx)
    assert support._GetInvokeArgValueList(starred.invoke_arg_list[0], starred, ctx) == []


def test_class_details_match_by_location_name_and_subscripts(stack, support, ctx):
    typing = stack.engine._fTypingGenericSupport
    loc = stack.loc("calls.py")
    base, heir = (typing.GetClassDetailsByName(loc, name, ctx) for name in ("Base|0|", "Heir|0|"))
    matched = set()
    assert support.__AddMatchingDetails(base, {base, heir}, matched) == 1 and matched == {base}
    assert support.__AddMatchingDetails(heir, {base}, set()) == 0
    with pytest.raises(TypeError, match="cls_details"):
        support.__AddMatchingDetails(1, set(), set())
    heir_instance = nf.CreateSingleResolvedForInstance(loc, "Heir|0|")
    (base_cls,) = stack.resolve("calls.py", "", "Base")
    # A subclass matches through its first matching base.
    assert support._FindIsInstanceMatches({heir_instance}, {base_cls}, ctx) == {base}


# ---- call matching ----

def test_classes_pass_and_instances_do_not(stack, support, ctx):
    (bare,) = stack.resolve("calls.py", "", "Bare")
    instance = nf.CreateSingleResolvedForInstance(stack.loc("calls.py"), "Bare|0|")
    assert support.FindMatchingCallables({bare, instance}, "(1, 2)", True, ctx) == {bare}
    with pytest.raises(TypeError, match="callables"):
        support.FindMatchingCallables([bare], "()", True, ctx)


# (callee, call, lenient names, strict names)
CALLS = [
    ("f", "(1)", ["f|0|"], ["f|0|"]),
    ("f", "('s')", ["f|1|"], ["f|1|"]),
    ("f", "(x=1)", ["f|0|"], ["f|0|"]),           # a keyword counts as an argument
    ("f", "(1, 2)", ["f|0|", "f|1|"], []),         # no overload takes two
    ("f", "()", ["f|0|", "f|1|"], []),
    ("f", "(y=1)", ["f|0|", "f|1|"], []),          # a keyword no parameter has
    ("g", "('s')", ["g|0|"], []),
    ("g", "(undefined)", ["g|0|"], []),
    ("plain", "(1, 2, 3, 4)", ["plain|0|"], []),   # one def: taken whatever the arguments
    ("f", "(1,,)", ["f|0|", "f|1|"], []),          # an empty argument counts
    ("f", None, ["f|0|", "f|1|"], []),             # arguments that cannot be read
]


@pytest.mark.parametrize("callee, call, lenient, strict", CALLS)
def test_the_defs_a_call_selects(stack, support, ctx, callee, call, lenient, strict):
    callables = resolved_defs(stack, "calls.py", callee) | {
        def_single(stack, "calls.py", callee + "|%d|" % i) for i in range(2) if callee in ("f", "g")}
    assert names(support.FindMatchingCallables(callables, call, True, ctx)) == lenient
    assert names(support.FindMatchingCallables(callables, call, False, ctx)) == strict


def test_the_return_types_of_two_overloads(stack, support, ctx):
    f = {def_single(stack, "calls.py", "f|%d|" % i) for i in range(2)}
    assert returns(support, support.FindMatchingCallables(f, "(1)", True, ctx)) == ["int"]
    assert returns(support, support.FindMatchingCallables(f, "('s')", True, ctx)) == ["str"]


def test_choosing_within_one_group(stack, support, ctx):
    f = [def_single(stack, "calls.py", "f|%d|" % i) for i in range(2)]
    group = support._GetOverloadGroup(f, ctx)
    chosen, record = support._FindMatchingTwoPlusOverloads(group, "(1)", True, ctx)
    assert chosen == group.overload_list[:1]
    assert set(record.typevar_bindings_for_overload) == set(group.overload_list)
    unreadable, record = support._FindMatchingTwoPlusOverloads(group, None, False, ctx)
    assert unreadable == [] and record.invoke_args_unparsable
    assert support._FindMatchingFromOverloadGroup(ts._COverloadGroup([]), "()", True, ctx) == []
    assert support._SpecializeDefsIfNeeded(group.overload_list, "(1)", None, ctx) == [
        o.def_single for o in group.overload_list]   # no type variables: unchanged


def test_type_variables_are_bound_from_the_arguments(stack, support, ctx):
    first, ident = (resolved_defs(stack, "calls.py", name) for name in ("first", "ident"))
    assert returns(support, support.FindMatchingCallables(first, "(xs)", True, ctx)) == ["int"]
    # A bare type variable is bound to the hint text of the argument's type,
    # which names the builtin class by its scope name.
    assert returns(support, support.FindMatchingCallables(ident, "(3.0)", True, ctx)) == ["float|0|"]


@pytest.mark.parametrize("callee", ["opt", "opt_quoted", "either", "either_quoted", "union_quoted", "ident_quoted"])
def test_a_type_variable_alone_or_among_a_unions_members_binds_it_written_bare_or_quoted(stack, support, ctx, callee):
    defs = resolved_defs(stack, "calls.py", callee)
    assert returns(support, support.FindMatchingCallables(defs, "(3.0)", True, ctx)) == ["float|0|"]


def test_literal_parameters_select_an_overload(stack, support, ctx):
    assert stack.engine.fValueFinder.FindValues(nf.FullyScopedName(stack.loc("calls.py"), "", "'rb'"), ctx) == ["rb"]
    mode = {def_single(stack, "calls.py", "mode|%d|" % i) for i in range(2)}
    assert returns(support, support.FindMatchingCallables(mode, "('rb')", True, ctx)) == ["bytes"]
    assert returns(support, support.FindMatchingCallables(mode, "('r')", True, ctx)) == ["str"]
    assert returns(support, support.FindMatchingCallables(mode, "('w')", False, ctx)) == []


@pytest.mark.parametrize("hint, values", [
    ("Reading", {"r", "rt"}),
    ("Writing", {"w", "a"}),
    ("TextMode", {"r", "rt", "w", "a"}),
    ("BinaryMode", {"rb", "wb"}),
    ("Literal['x']", {"x"}),
])
def test_literals_reached_through_aliases_and_unions(stack, ctx, hint, values):
    term = nf.FullyScopedName(stack.loc("modes.pyi"), "", hint)
    assert stack.engine._fTypingGenericSupport.GetMatchingLiterals(term, ctx) == values


# (call, lenient returns, strict returns): each mode selects the overloads
# whose aliases list it, and a mode none lists matches no overload.
ALIASED_MODES = [
    ("('w')", ["str"], ["str"]),
    ("('rt')", ["str"], ["str"]),
    ("('rb')", ["bytearray", "bytes"], ["bytearray", "bytes"]),
    ("('wb')", ["bytearray"], ["bytearray"]),
    ("('x')", ["bytearray", "bytes", "str"], []),
]


@pytest.mark.parametrize("call, lenient, strict", ALIASED_MODES)
def test_literal_aliases_select_an_overload(stack, support, ctx, call, lenient, strict):
    pick = {def_single(stack, "modes.pyi", "pick|%d|" % i) for i in range(3)}
    assert returns(support, support.FindMatchingCallables(pick, call, True, ctx)) == lenient
    assert returns(support, support.FindMatchingCallables(pick, call, False, ctx)) == strict


def test_the_open_mode_selects_the_stub_overload(stack):
    # The builtins stub's modes are such aliases: a text mode opens a text
    # wrapper, a binary reading mode a buffered reader.
    kinds = lambda expr: {s.GetClassNameOfInstance() for s in stack.resolve("calls.py", "", expr)}
    assert "TextIOWrapper|0|" in kinds("open('f', 'w')")
    assert "BufferedReader|0|" not in kinds("open('f', 'w')")
    assert "BufferedReader|0|" in kinds("open('f', 'rb')")
    assert "TextIOWrapper|0|" not in kinds("open('f', 'rb')")


def test_a_slice_argument_selects_the_slice_overload(stack, support, ctx):
    assert stack.resolve("calls.py", "", "Bare()")  # a call of a class
    g = {def_single(stack, "calls.py", "g|%d|" % i) for i in range(2)}
    for lenient in (True, False):
        assert returns(support, support.FindMatchingCallables(g, "(slice(1))", lenient, ctx)) == ["str"]


def test_calls_resolve_through_the_engine(stack):
    assert stack.resolve("calls.py", "", "annotated()")  # through its return hint
    kinds = lambda expr: sorted(s.GetClassNameOfInstance() for s in stack.resolve("calls.py", "", expr))
    assert kinds("f(1)") == ["int|0|"] and kinds("f('s')") == ["str|0|"]
    assert kinds("g(slice(1))") == ["str|0|"]


# ---- the defs a call invokes ----

def invoked(stack, expr, include_base_object=False):
    engine = stack.engine
    found = engine.GetDefsInvokedWhenCalled(stack.resolve("calls.py", "", expr), include_base_object)
    return sorted((d.GetDefinedScopeName(), o.GetDefinedScopeName()) for d, o in found.items())


def test_the_defs_invoked_when_objects_are_called(stack):
    assert invoked(stack, "plain") == [("plain|0|", "plain|0|")]
    assert invoked(stack, "Base") == [("Base|0|.__init__|0|", "Base|0|")]
    assert invoked(stack, "Both") == [("Both|0|.__init__|0|", "Both|0|"), ("Both|0|.__new__|0|", "Both|0|")]
    assert invoked(stack, "Heir") == [("Base|0|.__init__|0|", "Heir|0|")]   # inherited
    assert invoked(stack, "Bare") == []
    with_object = invoked(stack, "Bare", True)
    assert with_object and all(origin == "Bare|0|" and name.startswith("object|0|.") for name, origin in with_object)
    caller = nf.CreateSingleResolvedForInstance(stack.loc("calls.py"), "Caller|0|")
    assert stack.engine.GetDefsInvokedWhenCalled([caller]) == {}
    assert stack.engine.GetDefsInvokedWhenCalled(set()) == {}


def test_the_defs_invoked_refuse_a_wrong_context(stack):
    with pytest.raises(TypeError, match="ctx"):
        stack.engine.GetDefsInvokedWhenCalled(set(), False, "not a context")
