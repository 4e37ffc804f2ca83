"""Class, typed literal, argument and decorator records, and string-literal
escaping."""
import pytest

from vorntest import namefactsprobe as probe
from zorezive import namefacts as nf


@pytest.mark.parametrize("type_name, literal, record", [
    ("str", None, b":tstr|0|:"), (b"str", "", b":tstr|0|:"),
    ("int", "42", b":tint|0|: 42"), ("list|0|[int]", None, b":tlist|0|[int]:"),
    ("str", "'a b'", b":tstr|0|: 'a b'"),
])
def test_build_literal_info(type_name, literal, record):
    assert nf.BuildLiteralInfo(type_name, literal) == record
    assert nf.BuildLiteralInfo(type_name=type_name, literal=literal) == record
    assert probe.call("BuildLiteralInfo", type_name, literal) == record


@pytest.mark.parametrize("record, unpacked", [
    (b":tstr|0|:", ("str|0|", None)),
    (b":tint|0|: 42", ("int|0|", "42")),
    (b":tstr|0|: 'a b'", ("str|0|", "'a b'")),
    (b":tstring:", ("str", None)),
    (b":tstring", ("strin", None)),
    (b":t", ("", None)),
    (b":n1", (None, None)),
    # A subscripted type keeps its inner blanks.
    (b":tlist|0|[int, str]:", ("list|0|[int, str]", None)),
    (b":tdict|0|[str, int]: {'a': 1}", ("dict|0|[str, int]", "{'a': 1}")),
    (b":tstr|0|: '\\x3a'", ("str|0|", "'\\x3a'")),
])
def test_unpack_literal_info(record, unpacked):
    assert nf.UnpackLiteralInfo(record) == unpacked
    assert probe.call("UnpackLiteralInfo", record) == unpacked


def test_literal_errors():
    with pytest.raises(TypeError):
        nf.BuildLiteralInfo(None, "1")
    with pytest.raises(AttributeError):
        nf.UnpackLiteralInfo(None)
    with pytest.raises(TypeError, match="Argument 'info' has incorrect type"):
        nf.UnpackLiteralInfo(":tstr|0|:")


def test_string_literal_escaping_round_trips():
    text = "'a:b;c'"
    escaped = nf.EncodeStringLiteral(text)
    assert escaped == b"'a\\x3ab\\x3bc'" and b":" not in escaped and b";" not in escaped
    assert probe.call("EncodeStringLiteral", text.encode()) == escaped
    assert nf.DecodeStringLiteral(escaped) == text.encode()
    assert nf.DecodeStringLiteral(escaped.decode()) == text
    assert nf.DecodeStringLiteral("a\\x3a\\x3b\\x3c") == "a:;\\x3c"
    assert probe.call("DecodeStringLiteral", escaped) == text.encode()
    for op in (nf.EncodeStringLiteral, nf.DecodeStringLiteral):
        with pytest.raises(TypeError):
            op(None)


@pytest.mark.parametrize("build, args, record", [
    (nf.BuildArgInfo, (3, None), b":a3"), (nf.BuildArgInfo, (3, "f"), b":a3 f"),
    (nf.BuildArgInfo, (-1, b"f.g"), b":a-1 f.g"),
    (nf.BuildDecoratorInfo, (1, "staticmethod"), b":@1 staticmethod"),
    (nf.BuildDecoratorInfo, (0, b"a.b"), b":@0 a.b"),
])
def test_arg_and_decorator_records(build, args, record):
    assert build(*args) == record
    assert probe.call(build.__name__, *args) == record


@pytest.mark.parametrize("args, error", [
    ((None, "x"), TypeError), (("1", "x"), TypeError), ((2 ** 70, "x"), OverflowError), ((1, None), TypeError),
])
def test_decorator_errors(args, error):
    with pytest.raises(error):
        nf.BuildDecoratorInfo(*args)


@pytest.mark.parametrize("record, unpacked", [
    (b":cA|0|.B|2|[int](Base)", ("A|0|.B", 2, "[int]", "(Base)")),
    (b":cB|1|", ("B", 1, None, "")),
    (b":cB|1|(Base", ("B|1|(Base", 0, None, "")),
    (b":cB|1|[f(x)]", ("B", 1, "[f(x)]", "")),
    (b":cB|1|[f(x)](A, B)", ("B", 1, "[f(x)]", "(A, B)")),
])
def test_unpack_class_info(record, unpacked):
    assert nf.UnpackClassInfo(record) == unpacked
    assert probe.call("UnpackClassInfo", record) == unpacked


def test_unpack_class_info_checks(run_optimized):
    with pytest.raises(AssertionError):
        nf.UnpackClassInfo(b":nB|1|")
    with pytest.raises(AttributeError):
        nf.UnpackClassInfo(None)
    out = run_optimized(
        "from zorezive import namefacts as nf\n"
        "print(nf.UnpackClassInfo(b':nB|1|'))\n"
        "try:\n    nf.UnpackClassInfo(None)\nexcept TypeError:\n    print('TypeError')\n")
    assert out == "('B', 1, None, '')\nTypeError\n"


@pytest.mark.parametrize("args, record", [
    (("A.B", 2, "[int]", "(Base)"), b":cA|0|.B|2|[int](Base)"),
    (("B|1|", 5, "[x]", None), b":cB|1|"),
    (("B", None, "[x]", ""), b":cB"),
    ((b"B", None, None, b"(A)"), b":cB(A)"),
])
def test_build_class_info(args, record):
    assert nf.BuildClassInfo(*args) == record
    if args[1] is not None:
        assert nf.UnpackClassInfo(record)[1] == (2 if args[1] == 2 else 1)


def test_build_class_info_errors(run_optimized):
    with pytest.raises(TypeError):
        nf.BuildClassInfo("B", 1, None, b"(A)")  # str scope name and bytes bases
    with pytest.raises(AssertionError):
        nf.BuildClassInfo("B", None, None, "Base")
    out = run_optimized("from zorezive import namefacts as nf\nprint(nf.BuildClassInfo('B', None, None, 'Base'))")
    assert out == "b':cBBase'\n"


@pytest.mark.parametrize("record, unpacked", [
    (b":a2 f.g", (2, "f.g")), (":a2", (2, None)), (b":ax", (None, None)), (b":a 3", (None, "3")),
])
def test_unpack_arg_info(record, unpacked):
    assert nf.UnpackArgInfo(record) == unpacked


def test_unpack_arg_info_of_another_kind(run_optimized):
    with pytest.raises(AssertionError):
        nf.UnpackArgInfo(b":n2")
    out = run_optimized("from zorezive import namefacts as nf\nprint(nf.UnpackArgInfo(b':n2 x'))")
    assert out == "(2, 'x')\n"


@pytest.mark.parametrize("record, index", [
    (b":g12", 12), (b":n-3", -3), (b":H 7 ", 7), (b":n1_0", 10),
    (b":n", None), (b":n-3;:f. x", None), (b":a1", None), (b":sC :n1", None),
])
def test_get_logical_index(record, index):
    assert nf.GetLogicalIndexFromInfoBytes(record) == index


def test_typing_markers():
    assert nf.BuildTypingExprForInferredTypeHint(b"List") == b"().List"
    assert nf.UnpackTypingExprFromInferredTypeHint(b"().List") == b"List"
    assert nf.UnpackTypingExprFromInferredTypeHint(b"List") is None
    assert nf.UnpackTypingExprFromInferredTypeHint(b"()") is None
    with pytest.raises(TypeError):
        nf.UnpackTypingExprFromInferredTypeHint("().List")


@pytest.mark.parametrize("text, expected", [
    (b"NamedTuple(", True), (b"().NamedTuple(", True), (b"().NamedTupleX", True), (b"typing.NamedTuple", False),
])
def test_is_named_typing_symbol(text, expected):
    assert nf.IsNamedTypingSymbol(text, b"NamedTuple") is expected
    assert nf.IsNamedTypingSymbol(b"x=" + text, b"NamedTuple", start=2) is expected
    assert nf.IsNamedTypingSymbol(b"x=" + text, b"NamedTuple") is False


@pytest.mark.parametrize("text, args", [
    (b"f", None), (None, None), (b"(a)", None), (b"a[f(x)]", None),
    (b"f(a, b)", [b"a", b" b"]), (b"f(a)(b)", [b"a"]), (b"NamedTuple('P', [('x', int)])", [b"'P'", b" [('x', int)]"]),
])
def test_get_first_arg_list(text, args):
    assert nf.GetFirstArgList(text) == args
