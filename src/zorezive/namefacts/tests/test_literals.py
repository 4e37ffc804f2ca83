"""Literal values, read by the parser and never evaluated, and hint
substitution."""
import ast

import pytest

from vorntest import namefactsprobe as probe
from zorezive import namefacts as nf


@pytest.fixture
def no_parse(monkeypatch):
    """Fails the test if ast.parse runs."""
    def refuse(*args, **kwargs):
        raise AssertionError("parsed")
    monkeypatch.setattr(ast, "parse", refuse)


@pytest.mark.parametrize("text", ["'ab'", '"ab"', "'x.y'", "'\u00e9t\u00e9'"])
def test_plain_quoted_text_is_read_without_the_parser(text, no_parse):
    assert nf.ObjectForStringLiteral(text) == text[1:-1]
    assert nf.ObjectForStringLiteral(text.encode()) == text[1:-1]


@pytest.mark.parametrize("text, value", [
    ("''", ""), ("'a'", "a"), ("'a\\nb'", "a\nb"), ("r'a\\nb'", "a\\nb"), ("u'ab'", "ab"),
    ("'''abc'''", "abc"), ('"""a"b"""', 'a"b'), ("'a' 'b'", "ab"), ("'a' \"b\" 'c'", "abc"),
    ("b'ab'", None), ("f'ab'", None), ("42", None), ("x", None), ("'a' + 'b'", None),
    ("'\u00e9\\t'", "\u00e9\t"),
])
def test_object_for_string_literal(text, value):
    assert nf.ObjectForStringLiteral(text) == value
    assert nf.ObjectForStringLiteral(text.encode()) == value
    assert probe.call("ObjectForStringLiteral", text) == value


@pytest.mark.parametrize("text, error", [("x +", SyntaxError), ("'\\t\0'", ValueError), (None, TypeError)])
def test_object_for_string_literal_errors(text, error):
    with pytest.raises(error):
        nf.ObjectForStringLiteral(text)


def test_string_literal_is_never_evaluated():
    # A call that would have an effect if run is only parsed.
    assert nf.ObjectForStringLiteral("__import__('os').getcwd()") is None
    with pytest.raises(SyntaxError, match="not a constant"):
        nf.ObjectForConstantLiteral("__import__('os').getcwd()")


@pytest.mark.parametrize("text, value", [
    ("42", 42), ("-42", -42), ("+42", 42), ("-1.5", -1.5), ("0x10", 16), ("1_000", 1000), ("None", None),
    ("True", True), ("-True", -1), ("...", ...), ("b'x'", b"x"), ("'a' 'b'", "ab"), ("(1)", 1), ("-(1)", -1),
    ("+'s'", "s"), ("+None", None), (b"-7", -7), ("1j", 1j),
])
def test_object_for_constant_literal(text, value):
    result = nf.ObjectForConstantLiteral(text)
    assert result == value and type(result) is type(value)


@pytest.mark.parametrize("text", ["", "(-1)", "--1", "-1j", "-None", "x", "f(1)", "[1]", "1 + 2", "f'a'", "-'s'"])
def test_object_for_constant_literal_refuses_non_constants(text):
    with pytest.raises(SyntaxError) as info:
        nf.ObjectForConstantLiteral(text)
    assert info.value.args == ("not a constant",)


@pytest.mark.parametrize("text, error", [("-", SyntaxError), ("1 +", SyntaxError), (None, TypeError)])
def test_object_for_constant_literal_parser_errors(text, error):
    with pytest.raises(error) as info:
        nf.ObjectForConstantLiteral(text)
    assert info.value.args != ("not a constant",)


@pytest.mark.parametrize("hint, mapping, expected", [
    ("List[T]", {"T": "int"}, "List[int]"),
    ("Dict[str, T]", {"T": "int"}, "Dict[str, int]"),
    ("Tuple[T, ...]", {"T": "int"}, "Tuple[int, ...]"),
    ("TT", {"T": "int"}, "TT"),
    ("typing.T", {"T": "int"}, "typing.int"),
    ("List[ T ]", {"T": "int"}, "List[ int ]"),
    ("'T'", {"T": "int"}, "'T'"),
    ("Callable[[K], V]", {"K": "str", "V": "bytes"}, "Callable[[str], bytes]"),
    ("List[T]", {"T": None}, "List[T]"),
    ("List[T]", {}, "List[T]"),
    (b"List[T]", {"T": "\u00e9"}, "List[\u00e9]"),
    ("", {"T": "int"}, ""),
    (None, {"T": "int"}, None),
    (None, None, None),
])
def test_substitute_type_hints(hint, mapping, expected):
    assert nf.SubstituteTypeHints(hint, mapping) == expected
    assert nf.SubstituteTypeHints(hint=hint, mapping=mapping, multi_tok_mapping={"x": "y"}) == expected


@pytest.mark.parametrize("hint, mapping, error, message", [
    ("List[T]", [], TypeError, "Argument 'mapping' has incorrect type \\(expected dict, got list\\)"),
    ("List[T]", None, AttributeError, "'NoneType' object has no attribute 'get'"),
    ("List[T]", {"T": b"int"}, TypeError, "^Expected unicode, got bytes$"),
])
def test_substitute_type_hints_errors(hint, mapping, error, message):
    with pytest.raises(error, match=message):
        nf.SubstituteTypeHints(hint, mapping)
