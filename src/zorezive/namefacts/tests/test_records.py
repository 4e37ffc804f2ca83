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
