"""Name and literal predicates."""
import pytest

from vorntest import namefactsprobe as probe
from zorezive import namefacts as nf


@pytest.mark.parametrize("text, start, expected", [
    ("foo", 0, True), ("foo:", 0, True), ("foo|0|", 0, True), ("foo|12|:", 0, True), ("foo|01|", 0, True),
    ("C|0|:", 0, True), (".attr", 1, True), (b"x|3|", 0, True), ("\u00e4b|0|", 0, True), ("\u00e4.b", 3, True),
    ("foo.bar", 0, False), ("foo[int]", 0, False), ("foo|a|", 0, False), ("foo||", 0, False), ("foo|1", 0, False),
    ("foo|0|x", 0, False), ("foo::", 0, False), ("foo|0", 0, False), ("foo| 0|", 0, False), ("1x", 0, False),
    ("foo|", 0, False), ("", 0, False), ("ab", 2, False),
])
def test_is_single_name_with_suffixes(text, start, expected):
    assert nf.IsSingleNameWithSuffixes(text, start) is expected
    assert probe.call("IsSingleNameWithSuffixes", text, start) == expected


@pytest.mark.parametrize("start", [-1, 4, 100])
def test_is_single_name_with_suffixes_refuses_a_start_outside_the_text(start):
    # The tail is read in place: an orderly error, not a read outside it.
    with pytest.raises(ValueError, match="outside the text"):
        nf.IsSingleNameWithSuffixes("foo", start)
    with pytest.raises(ValueError):
        probe.call("IsSingleNameWithSuffixes", "foo", start)


def test_is_single_name_with_suffixes_of_none():
    with pytest.raises(TypeError, match="object of type 'NoneType' has no len()"):
        nf.IsSingleNameWithSuffixes(None, 0)


@pytest.mark.parametrize("name, expected", [
    ("__x", True), ("__x_", True), ("__init__", False), ("__x__", False), ("__", True), ("___", True),
    ("____", True), ("_____", False), ("_x", False), ("x", False), (b"__x", True), ("", False),
])
def test_is_private_name(name, expected):
    assert nf.IsPrivateName(name) is expected
    assert probe.call("IsPrivateName", name) == expected


def test_is_private_name_errors(run_optimized):
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'startswith'"):
        nf.IsPrivateName(None)
    # Neither text nor bytes: textkit's AsStr asserts, or when optimized
    # raises ValueError.
    with pytest.raises(AssertionError):
        probe.call("IsPrivateName", 5)
    out = run_optimized(
        "from zorezive import namefacts as nf\n"
        "try:\n"
        "    nf.IsPrivateName(5)\n"
        "except ValueError as e:\n"
        "    print(e)\n")
    assert out == "Not bytes or unicode: 5\n"


@pytest.mark.parametrize("name, start, expected", [
    ("_x", 0, True), ("__x", 0, False), ("_", 0, False), ("x", 0, False), ("x_y", 1, True), (b"_a", 0, True),
])
def test_is_semi_private_name(name, start, expected):
    assert nf.IsSemiPrivateName(name, start) is expected
    assert probe.call("IsSemiPrivateName", name, start) == expected


def test_is_semi_private_name_default_and_errors():
    assert nf.IsSemiPrivateName("_x") is True and nf.IsSemiPrivateName(name="_x", start_pos=0) is True
    with pytest.raises(TypeError, match="object of type 'NoneType' has no len()"):
        nf.IsSemiPrivateName(None)


@pytest.mark.parametrize("s, expected", [(":a0", True), (b":a", True), (":i", False), ("a", False)])
def test_is_indexed_arg_name(s, expected):
    assert nf.IsIndexedArgName(s) is expected


@pytest.mark.parametrize("s", ["", ":"])
def test_is_indexed_arg_name_of_short_texts(s):
    with pytest.raises(IndexError):
        nf.IsIndexedArgName(s)


@pytest.mark.parametrize("s, start, end, expected", [
    ("..x", 0, 2, True), ("..x", 0, 3, False), ("abc", 1, 1, True), ("abc", 3, 2, True), (b"..", 0, 2, True),
    ("x.", 0, 5, False),  # a non-dot before the end of the text answers first
])
def test_all_dots_in_slice(s, start, end, expected):
    assert nf.AllDotsInSlice(s, start, end) is expected
    assert probe.call("AllDotsInSlice", s, start, end) == expected


def test_all_dots_in_slice_past_the_end():
    with pytest.raises(IndexError):
        nf.AllDotsInSlice("..", 0, 3)


@pytest.mark.parametrize("code, expected", [
    ("()", True), ("(1,)", True), ("(1, 2)", True), ("(1)", False), ("( \t)", True), ("(\n)", False),
    ("((1, 2))", False), ("(x[1, 2])", False), ("(", False), ("(a)(b, c)", True), ("('a,b')", False),
    (b"(1, 2)", True), ("", False),
])
def test_is_tuple_literal(code, expected):
    assert nf.IsTupleLiteral(code) is expected
    assert probe.call("IsTupleLiteral", code) == expected


def test_is_tuple_literal_of_none():
    with pytest.raises(TypeError, match="has no len"):
        nf.IsTupleLiteral(None)


@pytest.mark.parametrize("args, expected", [
    (("7",), 7), (("x",), None), (("-12",), -12), ((" 12 ",), 12), (("", 5), 5), (("1.5", -1), -1),
    ((b"1_000",), 1000), (("9" * 30,), int("9" * 30)), (("0x10", "bad"), "bad"),
])
def test_as_int(args, expected):
    assert nf.AsInt(*args) == expected


def test_as_int_of_none():
    with pytest.raises(TypeError, match="object of type 'NoneType' has no len()"):
        nf.AsInt(None)


@pytest.mark.parametrize("x, expected", [
    ("1.5", True), (".5", True), ("5.", True), ("1e5", True), ("-2.5", True), ("inf", True), ("1_000", True),
    ("1 ", True), ("--1.5", True), (" 3.0", True), ("3.0", True), (b"2.5", True),
    ("1", False), ("-1", False), ("", False), ("+", False), ("- 1.5", False), ("+ 3.0", False), ("abc", False),
    ("0x10", False), ("nan", False), ("3", False), ("\u0663", False),
])
def test_is_float(x, expected):
    assert nf.IsFloat(x) is expected


def test_is_float_of_none():
    with pytest.raises(TypeError, match="has no len"):
        nf.IsFloat(None)


@pytest.mark.parametrize("s, expected", [
    ("((a))", "a"), ("( (a) )", "a"), ("(x)", "x"), ("(((a, b)))", "(a, b)"), ("", ""),
])
def test_drop_parens(s, expected):
    assert nf._DropParens(s) == expected


@pytest.mark.parametrize("s", ["(a, b)", "()", "(a)(b)", "(a) + (b)", "(a", "x"])
def test_drop_parens_keeps_the_text_itself(s):
    assert nf._DropParens(s) is s


@pytest.mark.parametrize("s, error, message", [
    (None, AttributeError, "'NoneType' object has no attribute 'startswith'"),
    (b"(a)", TypeError, "Argument 's' has incorrect type \\(expected str, got bytes\\)"),
])
def test_drop_parens_errors(s, error, message):
    with pytest.raises(error, match=message):
        nf._DropParens(s)


@pytest.mark.parametrize("name, expected", [
    ("os.path", ("os", ".path")), ("a.b.c", ("a.b", ".c")), ("..mod", ("..", ".mod")), (".mod", (".", ".mod")),
    ("mod", ("mod", None)), (".", (".", ".")),
])
def test_split_import_mod_from_attrib(name, expected):
    assert nf.SplitImportModFromAttrib(name) == expected


def test_split_import_mod_from_attrib_refuses_bytes():
    with pytest.raises(TypeError):
        nf.SplitImportModFromAttrib(b"os.path")
