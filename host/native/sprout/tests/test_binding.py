"""sprout as the analysis modules bind it: the classes' layouts and operation
tables through the public header, and a native NodeConverter subclass."""
import pytest

from conftest import TupleConverter
from vorntest import sproutprobe as probe
from zorezive import sprout

NAME, NUMBER, NEWLINE, ENDMARKER, EQUAL, PLUS = 1, 2, 4, 0, 22, 14

GRAMMAR = """
start: stmt ENDMARKER
stmt: NAME '=' sum NEWLINE
sum: NUMBER ('+' NUMBER)*
"""

TOKENS = [(NAME, "x", 0), (EQUAL, "=", 1), (NUMBER, "1", 2), (PLUS, "+", 3), (NUMBER, "2", 4),
          (NEWLINE, "\n", 5), (ENDMARKER, None, 6)]


@pytest.fixture
def grammar(grammar_from_text):
    return grammar_from_text(GRAMMAR)


def test_a_native_converter_runs_through_its_own_table(grammar):
    parser = sprout.CreateParser(grammar, probe.NativeConverter(), True)
    root, answers = probe.parse(parser, None, TOKENS)
    sym = grammar.symbol2number
    assert root == [sym["start"], [sym["stmt"], "x", "=", [sym["sum"], "1", "+", "2"], "\n"], ENDMARKER]
    assert answers == [0] * 6 + [1]


def test_a_script_converter_is_reached_through_the_table(grammar):
    converter = TupleConverter()
    root, _ = probe.parse(sprout.CreateParser(grammar, converter, True), None, TOKENS)
    assert root[0] == "start" and len(converter.calls) == 10
    assert probe.convert(converter, NAME, "x", 0, None) == ("NAME", "x", 0)
    assert probe.convert(sprout.NodeConverter(), NAME, "x", 0, None) == (NAME, "x", 0, None)


def test_the_layout_holds_what_create_parser_was_given(grammar):
    converter = probe.NativeConverter()
    assert probe.fields(sprout.CreateParser(grammar, converter, 1)) == (grammar, converter, 1)
    assert probe.fields(sprout.CreateParser(grammar, None)) == (grammar, None, 0)


def test_a_syntax_error_through_the_table_is_parse_error(grammar):
    assert probe.parse_error_class() is sprout.ParseError
    parser = sprout.CreateParser(grammar, probe.NativeConverter(), True)
    with pytest.raises(sprout.ParseError) as caught:
        probe.parse(parser, None, TOKENS[:2] + [(EQUAL, "=", 2)])
    assert caught.value.context == 2
