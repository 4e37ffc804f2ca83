"""Def records and signatures: building and unpacking def records, the
parameters of a signature, splitting a signature, and the scope name a
class or def record defines."""
import pytest

from vorntest import namefactsprobe as probe
from zorezive import namefacts as nf

RECORD = b":mC|0|.f|0|(self)->int @property @abc.abstractmethod"


def fields(arg):
    return (arg.name, arg.pos_index, arg.prefix, arg.type_hint, arg.value, arg.pos_only, arg.kw_only)


def parsed(signature, **flags):
    info = nf.UnpackDefInfoStr(b":dm|0|.f|0|" + signature.encode(), True, **flags)
    return [fields(arg) for arg in info.arg_info_list]


@pytest.mark.parametrize("decorators, record", [
    (["property", "abc.abstractmethod"], RECORD),
    ((b"property", "abc.abstractmethod"), RECORD),
    ([], b":mC|0|.f|0|(self)->int"),
])
def test_build_def_info_str(decorators, record):
    assert nf.BuildDefInfoStr(nf.kMethodPrefix, "C|0|.f|0|", "(self)->int", decorators) == record


def test_unpack_def_info_str():
    info = nf.UnpackDefInfoStr(RECORD)
    assert (info.prefix, info.scope_name, info.signature, info.decorators) == (
        b":m", "C|0|.f|0|", "(self)->int", ["property", "abc.abstractmethod"])
    assert type(info.prefix) is bytes
    # Not parsed unless asked, although the signature holds a hint.
    assert info.arg_info_list is None and info.return_hint is None
    info = nf.UnpackDefInfoStr(RECORD, parse_args=True)
    assert info.return_hint == "int"
    assert [fields(arg) for arg in info.arg_info_list] == [("self", 0, None, None, None, False, False)]


@pytest.mark.parametrize("record", [
    RECORD, b":dmod|0|.f|0|(a,b=')@ ')", b":UC|0|.g|2|()", ":dé|0|(x: 'ü')->int".encode()])
def test_def_record_round_trips(record):
    info = nf.UnpackDefInfoStr(record)
    assert nf.BuildDefInfoStr(info.prefix, info.scope_name, info.signature, info.decorators) == record


def test_record_without_decorators_has_the_empty_tuple():
    assert nf.UnpackDefInfoStr(b":df|0|(a)").decorators == ()


def test_decorators_split_outside_brackets_and_strings():
    info = nf.UnpackDefInfoStr(b":df|0|(a) @deco('@x') @register[1] @other")
    assert (info.signature, info.decorators) == ("(a)", ["deco('@x')", "register[1]", "other"])


def test_scope_name_may_begin_with_the_typing_symbol():
    info = nf.UnpackDefInfoStr(b":d().f|0|(a)")
    assert (info.scope_name, info.signature) == ("().f|0|", "(a)")


def test_invalid_utf8_is_replaced():
    info = nf.UnpackDefInfoStr(b":df\xff|0|(a=b'\xfe')")
    assert (info.scope_name, info.signature) == ("f\ufffd|0|", "(a=b'\ufffd')")


def test_def_info_repr_and_constructor():
    info = nf.UnpackDefInfoStr(b":mC|0|.f|0|(self)")
    assert repr(info) == "CDefInfo(b':m', 'C|0|.f|0|', '(self)', (), None, None)"
    made = nf.CDefInfo(b":d", "f|0|", "(a)", [], return_hint="int")
    assert (made.arg_info_list, made.return_hint) == (None, "int")
    assert made != nf.CDefInfo(b":d", "f|0|", "(a)", [], return_hint="int")  # no equality of its own
    with pytest.raises(AttributeError):
        made.scope_name = "g|0|"
    with pytest.raises(TypeError):
        nf.CDefInfo(b":d", "f|0|", "(a)")


@pytest.mark.parametrize("signature, expected", [
    ("(self,x: int=3,*args,y,**kw)->int", [
        ("self", 0, None, None, None, False, False), ("x", 1, None, "int", "3", False, False),
        ("args", -1, "*", None, None, False, True), ("y", -1, None, None, None, False, True),
        ("kw", -1, "**", None, None, False, True)]),
    ("(a,b,/,c)", [
        ("a", 0, None, None, None, True, False), ("b", 1, None, None, None, True, False),
        (None, -1, "/", None, None, False, False), ("c", 2, None, None, None, False, False)]),
    ("(a,*,b)", [
        ("a", 0, None, None, None, False, False), (None, -1, "*", None, None, False, False),
        ("b", -1, None, None, None, False, True)]),
    ("()", []), ("(a,)", [("a", 0, None, None, None, False, False)]), ("(,)", []),
    ("(a=f(1, 2),b=')',c)", [
        ("a", 0, None, None, "f(1, 2)", False, False), ("b", 1, None, None, "')'", False, False),
        ("c", 2, None, None, None, False, False)]),
])
def test_parameters(signature, expected):
    assert parsed(signature) == expected
    assert [fields(a) for a in nf._TextArgInfoListForSignature(signature.encode(), False)] == expected


def test_return_hint():
    assert nf.UnpackDefInfoStr(b":df|0|(self,x: int=3,*args,y,**kw)->int", True).return_hint == "int"
    assert nf.UnpackDefInfoStr(b":df|0|(a)-> Dict[str, int] ", True).return_hint == "Dict[str, int]"
    assert nf.UnpackDefInfoStr(b":df|0|(a)->   ", True).return_hint is None
    assert nf.UnpackDefInfoStr(b":df|0|(a='->')", True).return_hint is None


def test_unclosed_or_empty_lists_give_no_parameters():
    assert nf._TextArgInfoListForSignature(b"(", False) == []
    assert nf._TextArgInfoListForSignature(b"()", True) == []


def test_stub_parameters_with_private_names_are_positional_only():
    assert parsed("(__x,y,__z__)", from_typeshed_pyi=True) == [
        ("x", 0, None, None, None, True, False), ("y", 1, None, None, None, False, False),
        ("__z__", 2, None, None, None, False, False)]
    assert parsed("(__x,y)")[0] == ("__x", 0, None, None, None, False, False)


@pytest.mark.parametrize("leaf, all_positional", [
    ("__init__|0|", True), ("__new__|0|", True), ("__call__|0|", False), ("f|0|", False)])
def test_builtins_constructors_take_every_parameter_by_position(leaf, all_positional):
    record = b":mint|0|." + leaf.encode() + b"(self,x,*args)"
    builtins = nf.UnpackDefInfoStr(record, True, is_builtins=True).arg_info_list
    assert [a.pos_only for a in builtins] == [all_positional] * 3
    assert [a.pos_only for a in nf.UnpackDefInfoStr(record, True).arg_info_list] == [False] * 3


@pytest.mark.parametrize("part, expected", [
    (b"x=3", ("x", 4, None, None, "3", False, False)),
    (b"x =3", ("x", 4, None, None, None, False, False)),  # the "=" must follow the name
    (b"x: int =3", ("x", 4, None, "int", "3", False, False)),
    (b"x: Dict[str,int]={'a':1}", ("x", 4, None, "Dict[str,int]", "{'a':1}", False, False)),
    (b"x:", ("x", 4, None, None, None, False, False)),
    (b"x=", ("x", 4, None, None, None, False, False)),
    (b"  x", ("  x", 4, None, None, None, False, False)),
    (b"*args: int", ("args", -1, "*", "int", None, False, False)),
    (b"**kw", ("kw", -1, "**", None, None, False, False)),
    (b"/", (None, -1, "/", None, None, False, False)),
    (b"\xc3\xa4: 'x'", ("\xe4", 4, None, "'x'", None, False, False)),
])
def test_single_parameter(part, expected):
    assert fields(nf._TextArgInfoForDefText(part, 4, False, False, False)) == expected


def test_single_parameter_flags():
    assert fields(nf._TextArgInfoForDefText(b"y", 4, True, False, False)) == ("y", -1, None, None, None, False, True)
    assert fields(nf._TextArgInfoForDefText(b"y", 4, 0, 1, 0)) == ("y", 4, None, None, None, True, False)
    assert fields(nf._TextArgInfoForDefText(b"__y", 4, False, False, True)) == ("y", 4, None, None, None, True, False)


@pytest.mark.parametrize("signature, split", [
    ("(a)->int", ("(a)", "->int")), ("(a)", ("(a)", None)), ("(f(x),y) -> T", ("(f(x),y)", "-> T")),
    (b"(a) ", ("(a)", None)), ("a)", (None, None)), ("(a", (None, None)), ("", (None, None)),
])
def test_split_def_signature(signature, split):
    assert nf.SplitDefSignature(signature) == split


def test_arg_text_info_replace():
    arg = nf.CArgTextInfo("x", 1, None, "int", "3")
    assert fields(arg) == ("x", 1, None, "int", "3", False, False)
    same = arg._replace()
    assert same is not arg and fields(same) == fields(arg)
    assert fields(arg._replace(pos_index=0)) == ("x", 0, None, "int", "3", False, False)
    assert fields(arg._replace(None, type_hint=None)) == (None, 1, None, None, "3", False, False)
    assert fields(arg) == ("x", 1, None, "int", "3", False, False)
    assert arg != nf.CArgTextInfo("x", 1, None, "int", "3")  # compared by identity
    with pytest.raises(AssertionError):
        arg._replace(value="*x")
    with pytest.raises(AttributeError):
        arg.name = "y"


def test_replace_gives_a_plain_record_from_a_subclass():
    class Arg(nf.CArgTextInfo):
        pass
    arg = Arg(name="x", pos_index=0, prefix_in_def="*", kw_only=True)
    assert fields(arg) == ("x", 0, "*", None, None, False, True)
    assert type(arg._replace(pos_index=-1)) is nf.CArgTextInfo


def test_starred_value_passes_when_optimized(run_optimized):
    out = run_optimized("from zorezive import namefacts as nf\n"
                        "print(nf.CArgTextInfo('x', 0, value='*y').value)")
    assert out == "*y\n"


@pytest.mark.parametrize("record", [b":n1", b":cC|0|(B)"])
def test_unpacking_a_record_of_another_kind_is_refused(record):
    with pytest.raises(AssertionError):
        nf.UnpackDefInfoStr(record)


@pytest.mark.parametrize("record", [b":dC|0|.f|0|", b":df|0|(a"])
def test_a_record_without_a_parameter_list_is_refused(record):
    with pytest.raises(AssertionError, match=r"^No signature in: " + repr(record).replace("(", r"\(") + "$"):
        nf.UnpackDefInfoStr(record)


def test_malformed_records_unpack_when_optimized(run_optimized):
    out = run_optimized(
        "from zorezive import namefacts as nf\n"
        "for r in (b':dC|0|.f', b':df|0|(a', b':n1', b':d', b':', b''):\n"
        "    print(nf.UnpackDefInfoStr(r, True))\n"
        "print(nf.ScopeNameDefinedByInfo(b':d'))\n"
        "print(nf.BuildDefInfoStr(b':c', 'f', 'a', ['x']))\n")
    assert out.splitlines() == [
        "CDefInfo(b':d', 'C|0|.f', '()', (), [], None)", "CDefInfo(b':d', 'f|0|', '()', (), [], None)",
        "CDefInfo(b':n', '1', '()', (), [], None)", "CDefInfo(b':d', '', '()', (), [], None)",
        "CDefInfo(b':', '', '()', (), [], None)", "CDefInfo(b'', '', '()', (), [], None)", "",
        "b':cfa @x'"]


@pytest.mark.parametrize("args", [
    (b":c", "f|0|", "(a)", []), (nf.kFunctionPrefix, "f|0|", "a", []), (nf.kFunctionPrefix, "f", "(a)", []),
])
def test_build_checks_its_parts_while_assertions_run(args):
    with pytest.raises(AssertionError):
        nf.BuildDefInfoStr(*args)


def test_argument_errors():
    with pytest.raises(TypeError):
        nf.BuildDefInfoStr(nf.kFunctionPrefix, b"f|0|", "(a)", [])
    with pytest.raises(TypeError, match="has no len"):
        nf.BuildDefInfoStr(nf.kFunctionPrefix, "f|0|", "(a)", None)
    with pytest.raises(AttributeError):
        nf.UnpackDefInfoStr(None)
    with pytest.raises(TypeError, match="Argument 'info' has incorrect type"):
        nf.UnpackDefInfoStr(":df|0|(a)")
    with pytest.raises(TypeError, match="has no len"):
        nf._TextArgInfoListForSignature(None, False)
    with pytest.raises(TypeError, match="Argument 'signature' has incorrect type"):
        nf._TextArgInfoListForSignature("(a)", False)
    with pytest.raises(AttributeError):
        nf._TextArgInfoForDefText(None, 0, False, False, False)
    with pytest.raises(AttributeError):
        nf.SplitDefSignature(None)


def test_native_entry_takes_str_and_defaults():
    info = probe.call("UnpackDefInfoStr", ":df|0|(a: int)->str", probe.NULL_ARG, probe.NULL_ARG, probe.NULL_ARG)
    assert type(info) is nf.CDefInfo and info.arg_info_list is None
    info = probe.call("UnpackDefInfoStr", RECORD, True, False, False)
    assert (info.scope_name, info.return_hint, len(info.arg_info_list)) == ("C|0|.f|0|", "int", 1)
    assert probe.bound_classes() == (nf.CDefInfo, nf.CArgTextInfo, nf.CInfoBytesBuilder)


@pytest.mark.parametrize("record, scope_name", [
    (b":cA|0|.B|2|[int](Base)", "A|0|.B|2|[int]"), (b":cB|1|", "B|1|"),
    (RECORD, "C|0|.f|0|"), (b":d().f|0|(a)", "().f|0|"), (b":UC|0|.g|1|(self) @staticmethod", "C|0|.g|1|"),
    (b"os.path", None), (b":i", None), (b":n3", None), (b":sC|0| :df|0|(a)", None),
])
def test_scope_name_defined_by_info(record, scope_name):
    assert nf.ScopeNameDefinedByInfo(record) == scope_name
    assert probe.call("ScopeNameDefinedByInfo", record) == scope_name


def test_scope_name_defined_by_info_errors():
    with pytest.raises(TypeError, match="expected bytes, NoneType found"):
        nf.ScopeNameDefinedByInfo(None)
    with pytest.raises(TypeError, match="expected bytes, NoneType found"):
        probe.call("ScopeNameDefinedByInfo", None)
    with pytest.raises(TypeError, match="Argument 'ibytes' has incorrect type"):
        nf.ScopeNameDefinedByInfo(":cB|1|")
