
import pytest

import config
import linefeed
from zorezive import sprout


def op_text2number():
    """The operator map the parser driver hands the generator: the standard
    library's table with our numbers for "...", "->" and ":="."""
    from zorezive import _sproutgen  # imports the standard table without its warnings
    ops = dict(_sproutgen._std_grammar.opmap)
    ops.update({"...": 52, "->": 51, ":=": 53})
    return ops


def make_grammar(path):
    return sprout.ParserGenerator(str(path), tok_number2name=linefeed.TokenNames(),
                                  op_text2number=op_text2number()).make_grammar()


class TupleConverter(sprout.NodeConverter):
    """Leaves are (token name or number, text, context); rules are
    (rule name, context, children); every call is recorded."""

    def __init__(self):
        self.calls = []

    def convert(self, grammar, type, value, context, children):
        self.calls.append((type, value, context, None if children is None else len(children)))
        if children is None:
            return (linefeed.TokenNames().get(type, type), value, context)
        return (grammar.number2symbol[type], context, children)


@pytest.fixture
def grammar_from_text(tmp_path):
    """The grammar object of a grammar given as text."""
    def make(text):
        path = tmp_path / "Grammar"
        path.write_text(text)
        return make_grammar(path)
    return make


@pytest.fixture(scope="session")
def py38():
    return make_grammar(config.GetVornFilename("resources/pgen-grammars/Python-Grammar-3.8"))


@pytest.fixture(scope="session")
def py27():
    return make_grammar(config.GetVornFilename("resources/pgen-grammars/Python-Grammar-2.7"))


def parse_line(grammar, toks, converter=None, promote=True, **feed):
    """One logical line (token texts) fed as the driver feeds it."""
    parser = sprout.CreateParser(grammar, converter if converter is not None else TupleConverter(), promote)
    return linefeed.ParseFed(parser, grammar.symbol2number["file_input"], linefeed.FeedLine(toks, **feed))
