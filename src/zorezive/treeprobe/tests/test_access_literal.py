"""Literal nodes: number and string tokens read from their text, by
parsing it, never by evaluating it."""
import math
import subprocess
import sys
import time

import pytest

from conftest import RULE, STRING, leaf, make_factory
from lines import line  # noqa: F401 (fixture)
from vorntest import accessprobe
from zorezive import treeprobe as tp

NUMBERS = [
    ("42", False, 42), ("1_000", False, 1000), ("017", False, 17), ("00", False, 0),
    ("0o17", False, None), ("0b101", False, None), ("0x1F", False, None),
    # A hexadecimal literal is an integer, even with the digits e or E.
    ("0xE", False, None), ("0x1e", False, None), ("0X1E", False, None),
    ("3j", False, None), ("3J", False, None),
    ("1.5", True, 1.5), (".5", True, 0.5), ("1.", True, 1.0), ("1e3", True, 1000.0), ("1E-3", True, 0.001),
    ("1_0.5e1_0", True, 1.05e11), ("1.5j", True, None), ("1e5j", True, None), ("1e400", True, math.inf),
]


@pytest.mark.parametrize("text, is_float, value", NUMBERS)
def test_numbers(line, text, is_float, value):
    node = line(text)
    assert type(node) is tp.CNumberLiteral
    assert node.IsFloat() is is_float and accessprobe.call(node, "IsFloat") is is_float
    found = node.GetNumericValue()
    assert found == value and type(found) is type(value)
    assert accessprobe.call(node, "GetNumericValue") == value


@pytest.mark.parametrize("text", ["10L", "10l"])
def test_2_7_long_suffix(line, text):
    node = line(text, py27=True)
    assert node.IsFloat() is False and node.GetNumericValue() is None


def test_a_huge_integer_literal_is_refused_quickly(line):
    # The interpreter's limit on the digits of an integer string conversion holds.
    node = line("7" * 200_000)
    start = time.perf_counter()
    assert node.GetNumericValue() is None
    assert time.perf_counter() - start < 0.5
    assert line("9" * 4000).GetNumericValue() == int("9" * 4000)


STRINGS = [
    # text, IsUnicode, IsBytes, GetStringContents, GetStringValue
    ("'abc'", False, False, "abc", "abc"),
    ('""', False, False, "", ""),
    ("u'abc'", True, False, "abc", "abc"),
    (r"r'a\nb'", False, False, r"a\nb", r"a\nb"),
    (r"'a\nb'", False, False, r"a\nb", "a\nb"),
    ("b'abc'", False, True, "abc", None),
    ("rb'x'", False, True, "x", None),
    ("bR'x'", False, True, "x", None),
    ("f'x{y}'", False, False, "x{y}", None),
    ("F'x'", False, False, "x", None),
    ("Rf'x'", False, False, "x", None),
    ("'''a'b'''", False, False, "a'b", "a'b"),
    ("''''''", False, False, "", ""),
]


@pytest.mark.parametrize("text", ["ur'x'", "Ru'x'", "U'x'"])
def test_a_u_first_or_after_r_marks_unicode(factory, text):
    node = leaf(factory, text, type=STRING)
    assert node.IsUnicode() is True and node.IsBytes() is False


@pytest.mark.parametrize("text, is_unicode, is_bytes, contents, value", STRINGS)
def test_strings(factory, text, is_unicode, is_bytes, contents, value):
    node = leaf(factory, text, type=STRING)
    assert type(node) is tp.CStringLiteral
    assert node.IsUnicode() is is_unicode and node.IsBytes() is is_bytes
    assert accessprobe.call(node, "IsUnicode") is is_unicode
    assert node.GetStringContents() == contents == accessprobe.call(node, "GetStringContents")
    assert node.GetStringValue() == value


@pytest.mark.parametrize("source", ["rb'x'", "'''a'b'''", "f'x{y}'", "u'abc'"])
def test_strings_from_parsed_lines(line, source):
    node = line(source)
    row = next(row for row in STRINGS if row[0] == source)
    assert (node.IsUnicode(), node.IsBytes(), node.GetStringContents(), node.GetStringValue()) == row[1:]


@pytest.mark.parametrize("text, contents", [
    ("'abc", "abc"), ("'''abc''", "abc''"), ("'", ""), ("'''", ""), ("xyz", ""), ("ux", "")])
def test_unterminated_and_odd_strings(factory, text, contents):
    assert leaf(factory, text, type=STRING).GetStringContents() == contents


@pytest.mark.parametrize("text", ["'abc", "'''abc''"])
def test_the_value_of_an_unterminated_string_is_a_syntax_error(factory, text):
    with pytest.raises(SyntaxError):
        leaf(factory, text, type=STRING).GetStringValue()


def test_a_string_value_is_parsed_not_evaluated(factory, tmp_path):
    marker = tmp_path / "ran"
    node = leaf(factory, f"__import__('pathlib').Path({str(marker)!r}).touch() or 'x'", type=STRING)
    assert node.GetStringValue() is None and not marker.exists()


def test_texts_that_are_only_prefix_letters(factory):
    for call in (lambda: leaf(factory, "r", type=STRING).IsUnicode(),
                 lambda: leaf(factory, "R", type=STRING).IsBytes(),
                 lambda: leaf(factory, "rb", type=STRING).GetStringContents()):
        with pytest.raises(IndexError, match="string index out of range"):
            call()


def test_a_literal_without_text():
    for call in (tp.CNumberLiteral().IsFloat, tp.CStringLiteral().IsUnicode, tp.CStringLiteral().GetStringValue):
        with pytest.raises(TypeError, match="^object of type 'NoneType' has no len\\(\\)$"):
            call()


class Contents(tp.CStringLiteral):
    def GetStringContents(self):
        return 12


class AlwaysFloat(tp.CNumberLiteral):
    def IsFloat(self):
        return 1


def test_overrides(factory):
    number = leaf(make_factory(rule_class=AlwaysFloat), "12", type=RULE)
    # Native callers see the override, and the value follows it.
    assert accessprobe.call(number, "IsFloat") is True and accessprobe.call(number, "GetNumericValue") == 12.0
    assert tp.CNumberLiteral.IsFloat(number) is False  # the class's own body
    contents = leaf(make_factory(rule_class=Contents), "'x'", type=RULE)
    with pytest.raises(TypeError, match="^Expected unicode, got int$"):
        accessprobe.call(contents, "GetStringContents")


def test_under_optimize_the_same_answers():
    code = ("from zorezive import treeprobe as tp\n"
            "p = tp.CPGenParserImpl((3, 9, 0))\n"
            "n = p.ParseTokenListToNode(['0xE'], False)\n"
            "print(n.IsFloat(), n.GetNumericValue())\n")
    out = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.split() == ["False", "None"]
