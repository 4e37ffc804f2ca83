"""The table builder: grammar files in pgen notation, numbered by our token
numbering, and the grammar files of the installation."""
import os

import pytest

import config
import linefeed
from conftest import op_text2number
from zorezive import _quickpath, sprout

RULE_NAMES = {
    # Every rule name the node classes are chosen by, in both grammars.
    "both": ["file_input", "atom", "power", "trailer", "factor", "term", "arith_expr", "shift_expr", "and_expr",
             "xor_expr", "expr", "comparison", "not_test", "and_test", "or_test", "test", "lambdef",
             "exprlist", "testlist", "testlist_comp", "argument", "arglist", "parameters", "varargslist",
             "funcdef", "classdef", "decorator", "decorators", "dotted_name", "if_stmt", "for_stmt",
             "with_stmt", "with_item", "except_clause", "del_stmt", "pass_stmt", "expr_stmt", "return_stmt",
             "global_stmt", "import_name", "import_from", "yield_expr", "comp_for"],
    "3.8": ["atom_expr", "sync_comp_for", "namedexpr_test", "tfpdef", "typedargslist", "annassign",
            "yield_arg", "lambdef_nocond", "star_expr", "testlist_star_expr", "nonlocal_stmt"],
    "2.7": ["listmaker", "list_for", "fpdef", "fplist", "print_stmt", "exec_stmt"],
}


@pytest.mark.parametrize("version", ["3.8", "2.7"])
def test_the_grammar_files_hold_the_rules_the_node_classes_name(version):
    path = config.GetVornFilename("resources/pgen-grammars/Python-Grammar-" + version)
    assert os.path.isabs(path) and os.path.isfile(path)
    grammar = sprout.ParserGenerator(path, tok_number2name=linefeed.TokenNames(),
                                     op_text2number=op_text2number()).make_grammar()
    assert grammar.start == grammar.symbol2number["file_input"] == 256
    assert not {name for name in RULE_NAMES["both"] + RULE_NAMES[version]} - set(grammar.symbol2number)
    assert {number: name for name, number in grammar.symbol2number.items()} == grammar.number2symbol
    # Rule numbers lie above every token number.
    assert min(grammar.number2symbol) > max(linefeed.TokenNames())


def test_operators_are_numbered_by_our_numbering():
    given = op_text2number()
    assert given["@="] == given["->"] == 51  # the merge the driver's map would make
    ops = sprout.ParserGenerator(config.GetVornFilename("resources/pgen-grammars/Python-Grammar-3.8"),
                                 tok_number2name=linefeed.TokenNames(), op_text2number=given).opmap
    assert ops["->"] == _quickpath.kTokenId_RARROW and "@=" not in ops
    assert (ops["..."], ops[":="], ops["<>"], ops["`"]) == (52, 53, 29, 25)
    # Every operator's number is the token type our tokenizer gives its text.
    assert {text: _quickpath.GetTokenType(text.encode()) for text in ops} == ops


@pytest.mark.parametrize("rule, message", [
    ("start: NAME '@=' NAME", "operator '@=' has no token number"),
    ("start: NAME SPAM", "unknown token name 'SPAM'"),
])
def test_a_grammar_item_without_a_number_is_refused(grammar_from_text, rule, message):
    with pytest.raises(ValueError, match=message):
        grammar_from_text(rule + "\n")


def test_arrow_and_keywords_get_our_numbers(grammar_from_text):
    grammar = grammar_from_text("start: 'def' NAME '->' NAME ENDMARKER\n")
    labels = set(grammar.labels)
    assert (_quickpath.kTokenId_RARROW, None) in labels and (_quickpath.kTokenId_NAME, "def") in labels
    assert grammar.keywords == {"def": grammar.labels.index((1, "def"))}


def test_get_vorn_filename_resolves_against_the_installation():
    here = os.path.dirname(os.path.abspath(config.__file__))
    assert config.GetVornFilename("resources/pgen-grammars/Python-Grammar-2.7") == os.path.join(
        os.path.dirname(here), "resources", "pgen-grammars", "Python-Grammar-2.7")
    assert config.GetVornFilename("/abs/Grammar") == "/abs/Grammar"


def test_the_installation_home_finds_the_grammars_too():
    # The build lays out build/ as the installation home; its script layer
    # (host-python) resolves names against build/.
    build = os.environ.get("VORN_BUILD_DIR")
    if not build:
        pytest.skip("VORN_BUILD_DIR is not set (run through ctest)")
    import runpy
    namespace = runpy.run_path(os.path.join(build, "host-python", "config.py"))
    path = namespace["GetVornFilename"]("resources/pgen-grammars/Python-Grammar-3.8")
    assert path.startswith(os.path.abspath(build)) and os.path.isfile(path)
