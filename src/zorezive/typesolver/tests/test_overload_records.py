"""The overload records: plain script-level classes whose constructors store
their arguments, and the counts and lists an overload computes from the
parameters of one def, as the callable support prepares them."""
import inspect
import types

import pytest

import analysisstack
from zorezive import namefacts as nf
from zorezive import typesolver as ts

kMaxCount = 2 ** 63 - 1


@pytest.fixture(scope="module")
def stack(tmp_path_factory):
    root = tmp_path_factory.mktemp("records")
    (root / "records.py").write_text("class C:\n    pass\n")
    opened = analysisstack.Open(str(root))
    yield opened
    opened.close()


# Every test runs on the package's manual main loop, with the registry
# holding this module's stack's manager.
pytestmark = pytest.mark.usefixtures("loop", "stack_registered")


def overload_of(stack, ctx, signature, prefix=nf.kFunctionPrefix, name="f|0|"):
    record = nf.BuildDefInfoStr(prefix, name, signature, ())
    single = nf.SingleResolvedInfo(record, stack.loc("records.py"), "C|0|" if prefix != nf.kFunctionPrefix else "",
                                   None)
    return stack.engine._fCallableSupport._OverloadForPerFileDef(single, ctx)


def names(args):
    return [arg.arg_info.name for arg in args]


# (signature, kind prefix, positional, keyword, all, min, max, varargs, kw)
RECORD_CASES = [
    ("(a,b=1,*,c,d=2)", nf.kFunctionPrefix, ["a", "b"], ["a", "b", "c", "d"], ["a", "b", "c", "d"], 2, 4,
     False, False),
    ("(self,x)", nf.kMethodPrefix, ["x"], ["x"], ["x"], 1, 1, False, False),
    ("(self,x)", nf.kUnboundMethodPrefix, ["self", "x"], ["self", "x"], ["self", "x"], 2, 2, False, False),
    ("(a,/,b)", nf.kFunctionPrefix, ["a", "b"], ["b"], ["a", "b"], 2, 2, False, False),
    ("(*args,**kw)", nf.kFunctionPrefix, [], [], [], 0, kMaxCount, True, True),
    ("(*,k)", nf.kFunctionPrefix, [], ["k"], ["k"], 1, 1, False, False),
    ("(a,*rest)", nf.kFunctionPrefix, ["a"], ["a"], ["a"], 1, kMaxCount, True, False),
    ("()", nf.kFunctionPrefix, [], [], [], 0, 0, False, False),
]


@pytest.mark.parametrize("signature, prefix, pos, kw, all_args, low, high, varargs, kwargs", RECORD_CASES)
def test_the_counts_and_lists_of_an_overload(stack, ctx, signature, prefix, pos, kw, all_args, low, high, varargs,
                                             kwargs):
    overload = overload_of(stack, ctx, signature, prefix)
    assert names(overload.pos_arg_list) == pos
    assert list(overload.kw_arg_dict) == kw
    assert names(overload.all_arg_list) == all_args
    assert (overload.min_arg_count, overload.max_arg_count) == (low, high)
    assert (overload.has_varargs_arg, overload.has_kw_arg) == (varargs, kwargs)
    # One record serves both containers for a parameter that is in both.
    for name, arg in overload.kw_arg_dict.items():
        assert all(other is arg for other in overload.pos_arg_list if other.arg_info.name == name)
    assert overload.all_arg_typevar_names is None and overload.typevar_names_in_return_hint is None


def test_a_bound_method_counts_its_explicit_arguments(stack, ctx):
    bound = overload_of(stack, ctx, "(self,x)", nf.kMethodPrefix)
    assert bound.bound_self_arg.arg_info.name == "self"
    assert (bound.bound_self_arg.hint_resolved, bound.bound_self_arg.is_slice) == (None, False)
    assert [arg.arg_info.pos_index for arg in bound.pos_arg_list] == [0]
    assert [(a.name, a.pos_index) for a in bound.def_unpacked.arg_info_list] == [("self", 0), ("x", 1)]
    assert overload_of(stack, ctx, "(self,x)", nf.kUnboundMethodPrefix).bound_self_arg is None
    assert overload_of(stack, ctx, "()", nf.kMethodPrefix).bound_self_arg is None


def test_only_the_annotations_of_plain_parameters_and_the_return_count(stack, ctx):
    only_return = overload_of(stack, ctx, "(self: C,a,*args: int,**kw: str)->int", nf.kMethodPrefix)
    assert only_return.type_hint_count == 1
    assert overload_of(stack, ctx, "(a: int,b,*,c: str)->None").type_hint_count == 3
    assert overload_of(stack, ctx, "(a,b)").type_hint_count == 0


def test_a_hint_is_resolved_once_when_the_overload_is_made(stack, ctx):
    overload = overload_of(stack, ctx, "(i: int,s: slice,n)")
    hinted, sliced, plain = overload.all_arg_list
    assert [s.GetDefinedScopeName() for s in hinted.hint_resolved] == ["int|0|"]
    assert (hinted.is_slice, sliced.is_slice, overload.any_slice_hint) == (False, True, True)
    assert (plain.hint_resolved, plain.is_slice, plain.typevar_names, plain.literal_values) == (None, False, None, None)
    assert all(s.loc is stack.mgr.fLocCache.GetBuiltinLoc() for s in sliced.hint_resolved)


def test_the_records_are_plain_classes_that_store_what_they_are_given():
    for cls, params in ((ts._COverloadGroup, "(self, overload_list)"),
                        (ts._CSingleOverloadArgData,
                         "(self, arg_info, hint_resolved, is_slice, typevar_names, literal_values)"),
                        (ts._COverload, "(self, def_single, def_unpacked, pos_arg_list, kw_arg_dict, has_varargs_arg, "
                                        "has_kw_arg, bound_self_arg, typevar_names_in_return_hint)")):
        assert cls.__bases__ == (object,) and (cls.__module__, cls.__qualname__) == ("zorezive.typesolver",
                                                                                    cls.__name__)
        assert str(inspect.signature(cls.__init__)) == params
        assert {"__module__", "__init__"} <= set(vars(cls))
    group = ts._COverloadGroup(overload_list=[1])
    assert group.overload_list == [1]
    group.overload_list = []   # writable as any script object's field
    assert group.overload_list == []
    with pytest.raises(TypeError):
        ts._COverloadGroup()


def test_an_overload_made_from_plain_records():
    info = lambda name, value=None, kw_only=False, hint=None: types.SimpleNamespace(
        name=name, value=value, kw_only=kw_only, type_hint=hint, pos_index=0)
    arg = lambda i, **kw: ts._CSingleOverloadArgData(i, None, kw.get("is_slice", False), kw.get("names"), None)
    a = arg(info("a", hint="T"), names=["T"])
    k = arg(info("k", value="1", kw_only=True), is_slice=True)
    unpacked = types.SimpleNamespace(return_hint="T", arg_info_list=[])
    overload = ts._COverload(None, unpacked, [a], {"a": a, "k": k}, False, False, None, {"T"})
    assert overload.all_arg_list == [a, k]
    assert (overload.min_arg_count, overload.max_arg_count, overload.type_hint_count) == (1, 2, 2)
    assert (overload.all_arg_typevar_names, overload.any_slice_hint) == ({"T"}, True)
    varargs = ts._COverload(None, unpacked, [], {}, True, False, None, None)
    assert varargs.max_arg_count == kMaxCount and varargs.has_varargs_arg is True
