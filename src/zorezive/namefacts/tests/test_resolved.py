"""Resolved meanings (CSingleResolvedInfo): the ways of making one, equality,
order, hash, printing and pickling by the four fields, the kind prefix and
kind tests, from scripts and through the operation table other modules bind."""
import pickle

import pytest

from vornbase import location
from vorntest import namefactsprobe as probe
from vorntest import resolvedprobe
from zorezive import namefacts as nf

CSRI = nf.CSingleResolvedInfo
P = location.CreateFromUrl("file:/p.py")
Q = location.CreateFromUrl("file:/q.py")

# Every way of making a value from its four fields.
MAKERS = {
    "constructor": CSRI,
    "factory": nf.SingleResolvedInfo,
    "native factory": lambda *fields: probe.call("SingleResolvedInfo", *fields),
}


def fields(value):
    return (value.ibytes, value.loc, value.scope_name, value.conditional)


def test_empty_record_at_module_scope_is_the_module():
    value = CSRI(b"", None, "", None)
    assert value.kind == nf.kPlainEquivKind == 33
    assert value.Prefix() == nf.kModulePrefix
    assert value.IsModule() and value.IsPlainEquiv() and not value.IsInstance()
    assert repr(value) == "CSingleResolvedInfo(b'', None, '', None)"


@pytest.mark.parametrize("make", MAKERS.values(), ids=MAKERS)
def test_every_maker_gives_equal_values_that_hash_as_their_fields(make):
    value = make(b":cC|0|(Base)", P, b"a|0|", b"x > 1")
    assert fields(value) == (b":cC|0|(Base)", P, "a|0|", b"x > 1")
    assert type(value.scope_name) is str and value.kind == ord("c")
    assert resolvedprobe.fields(value) == (ord("c"),) + fields(value)
    other = CSRI(b":cC|0|(Base)", P, "a|0|", b"x > 1")
    assert value == other and not value != other and hash(value) == hash(other)
    assert hash(value) == hash(fields(value))
    assert repr(value) == "CSingleResolvedInfo(b':cC|0|(Base)', CResourceLocation('file:/p.py'), 'a|0|', b'x > 1')"


def test_arguments_by_keyword():
    made = [CSRI(ibytes=b":n1", loc=P, scope_name="", conditional=None),
            nf.SingleResolvedInfo(conditional=None, scope_name="", loc=P, ibytes=b":n1")]
    assert made[0] == made[1] == CSRI(b":n1", P, "", None)


@pytest.mark.parametrize("a, b", [
    ((b":n1", P, "", None), (b":n1", P, "", b"x")),
    ((b":n1", P, None, None), (b":n1", P, "", None)),
    ((b":n1", P, "", None), (b":n1", Q, "", None)),
    ((b":n1", P, "", None), (b":n2", P, "", None)),
])
def test_any_differing_field_makes_values_unequal(a, b):
    assert CSRI(*a) != CSRI(*b) and not CSRI(*a) == CSRI(*b)
    assert len({CSRI(*a), CSRI(*b), CSRI(*a)}) == 2


def test_never_equal_to_another_type():
    value = CSRI(b":n1", P, "", None)
    assert value != fields(value) and not value == fields(value)
    assert value != None and not (value < fields(value)) and not (value < None)  # noqa: E711


def test_order_is_the_order_of_the_field_tuples():
    values = [CSRI(b":n2", P, "", None), CSRI(b":n1", Q, "", None), CSRI(b":n1", P, "b", None),
              CSRI(b":n1", P, "a", None)]
    assert sorted(values) == sorted(values, key=fields)
    a, b = CSRI(b":n1", Q, "", None), CSRI(b":n2", P, "", None)
    assert a < b and not b < a and b > a and not a > b
    assert not a < CSRI(*fields(a))


def test_order_errors():
    a, b = CSRI(b":n1", P, "", None), CSRI(b":n1", P, None, None)
    with pytest.raises(TypeError):
        a < b  # text against None decides
    with pytest.raises(TypeError):
        a <= a
    with pytest.raises(TypeError):
        a >= a


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize("value", [
    CSRI(b"", None, "", None),
    CSRI(b":mf|0|(self)", P, "C|0|", b"sys.version_info >= (3,)"),
    nf.CreateSingleResolvedForInstance(Q, "C|0|"),
])
def test_values_survive_pickling(value, protocol):
    back = pickle.loads(pickle.dumps(value, protocol))
    assert type(back) is CSRI and back == value and hash(back) == hash(value)
    assert back.kind == value.kind and back.loc is value.loc
    assert fields(back) == fields(value)


TESTS = ["IsDef", "IsClass", "IsMethod", "IsBoundMethod", "IsUnboundMethod", "IsFunction", "IsInstance", "IsModule",
         "IsLiteral", "IsTypeHint", "IsPlainEquiv", "IsDecorator", "IsImportInfo"]


@pytest.mark.parametrize("ibytes, scope_name, prefix, true_tests", [
    (b"", "", b":M", {"IsModule", "IsPlainEquiv"}),
    (b"", "C|0|", b":!", {"IsPlainEquiv"}),
    (b"", None, b":!", {"IsPlainEquiv"}),
    (b"C|0|:", "", b":!", {"IsPlainEquiv", "IsInstance"}),
    (b"C|0|", "", b":!", {"IsPlainEquiv"}),
    (b":!C|0|:", "", b":!", {"IsPlainEquiv", "IsInstance"}),
    (b":!a.b", "", b":!", {"IsPlainEquiv"}),
    (b":", "", b":", set()),
    (b":mf|0|(self)", "C|0|", b":m", {"IsDef", "IsMethod", "IsBoundMethod"}),
    (b":Uf|0|(self)", "C|0|", b":U", {"IsDef", "IsMethod", "IsUnboundMethod"}),
    (b":df|0|()", "", b":d", {"IsDef", "IsFunction"}),
    (b":cC|0|(Base)", "", b":c", {"IsClass"}),
    (b":i", "C|0|", b":i", {"IsInstance"}),
    (b":iC|0|", "", b":i", {"IsInstance"}),
    (b":tstr|0|: 'x'", "", b":t", {"IsLiteral"}),
    (b":yList[int]", "", b":y", {"IsTypeHint"}),
    (b":Y().List", "", b":Y", {"IsTypeHint"}),
    (b":@0 property", "C|0|", b":@", {"IsDecorator"}),
    (b":pos.path", "", b":p", {"IsImportInfo"}),
    (b":fos path", "", b":f", {"IsImportInfo"}),
    (b":M", "a", b":M", {"IsModule"}),
    (b":n3", "", b":n", set()),
])
def test_prefix_and_kind_tests(ibytes, scope_name, prefix, true_tests):
    value = nf.SingleResolvedInfo(ibytes, P, scope_name, None)
    assert value.kind == nf.GetInfoBytesKind(ibytes)
    assert value.Prefix() == prefix == resolvedprobe.op("Prefix", value)
    for test in TESTS:
        expected = test in true_tests
        assert getattr(value, test)() is expected, test
        assert resolvedprobe.op(test, value) == expected, test


def test_record_that_is_its_own_prefix_is_handed_back():
    value = CSRI(nf.kInstancePrefix, P, "C|0|", None)
    assert value.Prefix() is value.ibytes


@pytest.mark.parametrize("prefix, expected", [
    (b":c", True), (b"", True), (b":cC|0|(Base)x", False), ((b":d", b":c"), True), ((b":d", b":m"), False),
    ((), False), (bytearray(b":c"), True),
])
def test_has_prefix(prefix, expected):
    value = CSRI(b":cC|0|(Base)", P, "", None)
    assert value._HasPrefix(prefix) is expected
    assert resolvedprobe.op("_HasPrefix", value, prefix) == expected


@pytest.mark.parametrize("prefix", [":c", (b":d", ":c"), None])
def test_has_prefix_refuses_what_startswith_refuses(prefix):
    with pytest.raises(TypeError):
        CSRI(b":cC", P, "", None)._HasPrefix(prefix)
    with pytest.raises(TypeError):
        resolvedprobe.op("_HasPrefix", CSRI(b":cC", P, "", None), prefix)


def test_script_argument_errors():
    with pytest.raises(TypeError, match=r"Argument 'ibytes' has incorrect type \(expected bytes, got str\)"):
        CSRI(":n1", P, "", None)
    with pytest.raises(TypeError, match=r"Argument 'ibytes' has incorrect type \(expected bytes, got bytearray\)"):
        nf.SingleResolvedInfo(bytearray(b":n1"), P, "", None)
    with pytest.raises(TypeError, match=r"Argument 'conditional' has incorrect type \(expected bytes, got str\)"):
        nf.SingleResolvedInfo(b":n1", P, "", "x")
    with pytest.raises(TypeError, match="takes exactly 4 positional arguments"):
        CSRI(b":n1", P, "")
    with pytest.raises(TypeError, match="unexpected keyword argument"):
        nf.SingleResolvedInfo(b":n1", P, "", None, cond=None)
    # The constructor leaves conditional untested, as native callers may.
    assert CSRI(b":n1", P, "", "x").conditional == "x"


def test_values_are_final_and_read_only():
    with pytest.raises(TypeError):
        type("Sub", (CSRI,), {})
    value = CSRI(b":n1", P, "", None)
    for name in ("kind", "ibytes", "loc", "scope_name", "conditional"):
        with pytest.raises(AttributeError):
            setattr(value, name, None)


def test_init_checks_with_assertions_on():
    with pytest.raises(AssertionError):
        CSRI(None, P, "", None)
    with pytest.raises(AssertionError, match=r"^Invalid scope: 5$"):
        CSRI(b":n1", P, 5, None)
    with pytest.raises(AssertionError):
        probe.call("SingleResolvedInfo", ":n1", P, "", None)


def test_init_checks_when_optimized(run_optimized):
    out = run_optimized(
        "from zorezive import namefacts as nf\n"
        "from vorntest import namefactsprobe as probe\n"
        "for make in (lambda: nf.CSingleResolvedInfo(None, None, '', None),\n"
        "             lambda: probe.call('SingleResolvedInfo', ':n1', None, '', None),\n"
        "             lambda: nf.SingleResolvedInfo(b':n1', None, 5, None)):\n"
        "    try:\n"
        "        make()\n"
        "    except Exception as e:\n"
        "        print(type(e).__name__, e)\n"
        "print(nf.CreateSingleResolvedForInstance(None, 'C|0|:').scope_name)\n")
    assert out.splitlines() == ["TypeError expected bytes, NoneType found", "TypeError expected bytes, str found",
                                "ValueError Not bytes or unicode: 5", "C|0|:"]


@pytest.mark.parametrize("make", [
    nf.CreateSingleResolvedForInstance, lambda loc, cls_name: probe.call("CreateSingleResolvedForInstance", loc,
                                                                         cls_name)])
def test_instance_factory(make):
    value = make(P, b"a|0|.C|0|")
    assert fields(value) == (nf.kInstancePrefix, P, "a|0|.C|0|", None) and value.IsInstance()
    assert value == nf.CreateSingleResolvedForInstance(loc=P, cls_name="a|0|.C|0|")


@pytest.mark.parametrize("cls_name", ["", "C|0|:", ":iC|0|"])
def test_instance_factory_refuses_empty_and_instance_names(cls_name):
    with pytest.raises(AssertionError):
        nf.CreateSingleResolvedForInstance(P, cls_name)


@pytest.mark.parametrize("cls_name, ibytes, scope_name", [
    ("a|0|.B|0|", b":ca|0|.B|0|", "a|0|"),
    ("C|0|", b":cC|0|", ""),
    (b"C|0|[int]", b":cC|0|[int]", ""),
    ("", b":c", None),
])
def test_class_factory(cls_name, ibytes, scope_name):
    value = nf.CreateSingleResolvedForClass(P, cls_name)
    assert fields(value) == (ibytes, P, scope_name, None) and value.IsClass()
    assert probe.call("CreateSingleResolvedForClass", P, cls_name) == value
    assert nf.CreateSingleResolvedForClass(cls_name=cls_name, loc=P) == value


def test_class_factory_of_none():
    with pytest.raises(TypeError, match="has no len"):
        nf.CreateSingleResolvedForClass(P, None)


def test_table_holds_every_operation_in_order():
    assert resolvedprobe.slot_names() == [
        "_Init", "_AsTuple", "Prefix", "_HasPrefix"] + TESTS + [
        "ClassNameMatches", "_SingleClassNameMatches", "GetImportName", "GetClassNameOfInstance",
        "GetDefinedScopeName", "GetTypeHintBytes", "IsClassHint", "GetInstanceHintFromClassHint",
        "GetPlainEquivBytes", "UnpackSetInfo", "UnpackDecoratorInfo", "GetNamedTupleName",
        "GetDefinitionFullyScoped", "HasSubscripts", "GetFullyScopedSubscripts"]


def test_table_init_and_tuple():
    value = CSRI(b":n1", None, None, None)
    assert resolvedprobe.op("_Init", value, b":cC|0|", P, b"a|0|", b"x") == 0
    assert resolvedprobe.op("_AsTuple", value) == (b":cC|0|", P, "a|0|", b"x") == fields(value)
    assert value.kind == ord("c") and value.IsClass()
    with pytest.raises(AssertionError):  # assertions run in the tests
        resolvedprobe.op("_Init", value, None, P, "", None)
    assert fields(value) == (b":cC|0|", P, "a|0|", b"x")


ACCESSORS = {"ClassNameMatches": ("C",), "_SingleClassNameMatches": ("C",), "GetImportName": (),
             "GetClassNameOfInstance": (), "GetDefinedScopeName": (), "GetTypeHintBytes": (), "IsClassHint": (),
             "GetInstanceHintFromClassHint": (), "GetPlainEquivBytes": (), "UnpackSetInfo": (),
             "UnpackDecoratorInfo": (), "GetNamedTupleName": (None,), "GetDefinitionFullyScoped": (None,),
             "HasSubscripts": (), "GetFullyScopedSubscripts": ()}


@pytest.mark.parametrize("name", ACCESSORS)
def test_accessors_through_the_table_answer_as_the_methods(name, stdlib_mgr):
    value = CSRI(b":cC|0|[int]", P, "", None)
    native = resolvedprobe.op(name, value, *ACCESSORS[name])
    by_method = getattr(value, name)(*ACCESSORS[name])
    assert native == by_method or (isinstance(by_method, bool) and native == int(by_method))


def test_values_join_back_into_compound_info_bytes():
    values = [nf.SingleResolvedInfo(b":n1", P, "C|0|", b"x"), nf.SingleResolvedInfo(b":n2", Q, "", None)]
    assert nf.BuildInfoBytesForInfoList(values, Q, "") == b":I(x) :u/p.py :sC|0| :n1;:n2"
