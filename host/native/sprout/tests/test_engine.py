"""The parse engine on small grammars: what the converter is called with,
single-child promotion, contexts, keywords, errors and parser state."""
import copy
import gc
import pickle
import weakref

import pytest

from conftest import TupleConverter
from zorezive import sprout

NAME, NUMBER, NEWLINE, ENDMARKER, LPAR, RPAR, EQUAL, COLON, ERRORTOKEN = 1, 2, 4, 0, 7, 8, 22, 11, 201

GRAMMAR = """
start: item+ ENDMARKER
item: NAME '=' value NEWLINE | 'if' value ':' NEWLINE
value: NUMBER | NAME | '(' value ')'
"""

# x = ( 1 ) <newline> <end>, each token's context its index as text
ASSIGN = [(NAME, "x"), (EQUAL, "="), (LPAR, "("), (NUMBER, "1"), (RPAR, ")"), (NEWLINE, "\n"), (ENDMARKER, None)]


def feed(parser, tokens, contexts=None):
    parser.setup()
    for i, (kind, text) in enumerate(tokens):
        parser.addtoken(kind, text, contexts[i] if contexts else "c%d" % i)
    return parser.finish()


@pytest.fixture
def grammar(grammar_from_text):
    return grammar_from_text(GRAMMAR)


@pytest.mark.parametrize("promote, rule_calls", [
    # The inner value of one NUMBER is promoted: no call for it.
    (True, [("value", 3, "c2"), ("item", 4, "c0"), ("start", 2, "c0")]),
    (False, [("value", 1, "c3"), ("value", 3, "c2"), ("item", 4, "c0"), ("start", 2, "c0")]),
])
def test_convert_is_called_for_every_token_and_rule(grammar, promote, rule_calls):
    converter = TupleConverter()
    feed(sprout.CreateParser(grammar, converter, promote), ASSIGN)
    tokens = [(kind, text, context) for kind, text, context, n in converter.calls if n is None]
    rules = [(grammar.number2symbol[kind], n, context) for kind, text, context, n in converter.calls
             if n is not None]
    assert tokens == [(kind, text, "c%d" % i) for i, (kind, text) in enumerate(ASSIGN)]
    assert rules == rule_calls


def test_promotion_hands_the_single_child_up(grammar):
    root = feed(sprout.CreateParser(grammar, TupleConverter(), True), ASSIGN)
    assert root == ("start", "c0", [
        ("item", "c0", [("NAME", "x", "c0"), ("EQUAL", "=", "c1"),
                        ("value", "c2", [("LPAR", "(", "c2"), ("NUMBER", "1", "c3"), ("RPAR", ")", "c4")]),
                        ("NEWLINE", "\n", "c5")]),
        ("ENDMARKER", None, "c6")])


def test_a_rule_takes_the_context_of_its_first_token(grammar):
    contexts = [object() for _ in ASSIGN]
    root = feed(sprout.CreateParser(grammar, None, False), ASSIGN, contexts)
    start, _, start_context, (item, end) = root
    value = item[3][2]
    assert start_context is contexts[0] and item[2] is contexts[0]
    assert value[2] is contexts[2] and value[3][1][2] is contexts[3]


@pytest.mark.parametrize("tokens, first_child", [
    ([(NAME, "if"), (NAME, "y"), (COLON, ":"), (NEWLINE, "\n"), (ENDMARKER, None)], ("NAME", "if", "c0")),
    ([(NAME, "iff"), (EQUAL, "="), (NAME, "y"), (NEWLINE, "\n"), (ENDMARKER, None)], ("NAME", "iff", "c0")),
])
def test_keywords_are_matched_before_token_numbers(grammar, tokens, first_child):
    root = feed(sprout.CreateParser(grammar, TupleConverter(), True), tokens)
    assert root[2][0][2][0] == first_child


def test_a_keyword_is_no_name(grammar):
    # Where only NAME or NUMBER may stand, the keyword "if" is refused.
    parser = sprout.CreateParser(grammar, TupleConverter(), True)
    with pytest.raises(sprout.ParseError) as caught:
        feed(parser, [(NAME, "x"), (EQUAL, "="), (NAME, "if"), (NEWLINE, "\n"), (ENDMARKER, None)])
    assert (caught.value.msg, caught.value.value, caught.value.context) == ("bad input", "if", "c2")


@pytest.mark.parametrize("tokens, msg, kind, value, context", [
    ([(NAME, "x"), (NAME, "y")], "bad input", NAME, "y", "c1"),
    ([(NAME, "x"), (ERRORTOKEN, "$")], "bad token", ERRORTOKEN, "$", "c1"),
    ([(NAME, "x"), (EQUAL, "="), (NUMBER, "1"), (ENDMARKER, None)], "bad input", ENDMARKER, None, "c3"),
    (ASSIGN + [(NAME, "z")], "too much input", NAME, "z", "c7"),
])
def test_parse_error_carries_the_failing_token(grammar, tokens, msg, kind, value, context):
    parser = sprout.CreateParser(grammar, TupleConverter(), True)
    parser.setup()
    with pytest.raises(sprout.ParseError) as caught:
        for i, (k, text) in enumerate(tokens):
            parser.addtoken(k, text, "c%d" % i)
    error = caught.value
    assert (error.msg, error.type, error.value, error.context) == (msg, kind, value, context)
    assert error.args == (msg, kind, value, context)
    assert str(error) == "%s: type=%r, value=%r, context=%r" % (msg, kind, value, context)


def test_parse_error_is_made_by_callers_too():
    error = sprout.ParseError("invalid", 1, "x", (0, 4))
    assert isinstance(error, Exception) and error.context == (0, 4)
    assert pickle.loads(pickle.dumps(error)).context == (0, 4)
    with pytest.raises(TypeError):
        sprout.ParseError("too few")


def test_finish_before_the_end_carries_the_last_context(grammar):
    parser = sprout.CreateParser(grammar, TupleConverter(), True)
    parser.setup()
    assert parser.addtoken(NAME, "x", "c0") is False
    parser.addtoken(EQUAL, "=", "c1")
    with pytest.raises(sprout.ParseError) as caught:
        parser.finish()
    assert (caught.value.msg, caught.value.context) == ("incomplete input", "c1")


def test_addtoken_answers_true_once_the_input_is_complete(grammar):
    parser = sprout.CreateParser(grammar, TupleConverter(), True)
    parser.setup()
    answers = [parser.addtoken(kind, text, i) for i, (kind, text) in enumerate(ASSIGN)]
    assert answers == [False] * 6 + [True]


def test_setup_starts_over_after_an_error(grammar):
    parser = sprout.CreateParser(grammar, TupleConverter(), True)
    parser.setup()
    with pytest.raises(sprout.ParseError):
        parser.addtoken(EQUAL, "=", 0)
    assert feed(parser, ASSIGN)[0] == "start"
    # A start rule given by number parses a single rule.
    parser.setup(grammar.symbol2number["value"])
    assert parser.addtoken(NUMBER, "7", 0) is True
    assert parser.finish() == ("NUMBER", "7", 0)


@pytest.mark.parametrize("call, error, message", [
    (lambda p: p.addtoken(NAME, "x", 0), RuntimeError, "no parse in progress"),
    (lambda p: p.finish(), RuntimeError, "no parse in progress"),
    (lambda p: p.setup(1000), ValueError, "1000 is no rule of the grammar"),
    (lambda p: p.setup(NAME), ValueError, "1 is no rule of the grammar"),
    (lambda p: p.setup("start"), TypeError, "Expected int, got str"),
    (lambda p: p.addtoken(1 << 40, "x", 0), OverflowError, "too large"),
])
def test_misuse_is_a_clear_error(grammar, call, error, message):
    with pytest.raises(error, match=message):
        call(sprout.CreateParser(grammar, TupleConverter(), True))


def test_a_finished_parse_hands_over_its_root_once(grammar):
    parser = sprout.CreateParser(grammar, TupleConverter(), True)
    feed(parser, ASSIGN)
    with pytest.raises(RuntimeError, match="no parse in progress"):
        parser.finish()


def test_converter_errors_and_none_results(grammar):
    class Failing(sprout.NodeConverter):
        def convert(self, grammar, type, value, context, children):
            if value == "1":
                raise KeyError("boom")
            return None if type == NEWLINE else (type, value, children)

    parser = sprout.CreateParser(grammar, Failing(), True)
    with pytest.raises(KeyError, match="boom"):
        feed(parser, ASSIGN)
    tokens = [(NAME, "x"), (EQUAL, "="), (NAME, "y"), (NEWLINE, "\n"), (ENDMARKER, None)]
    item = feed(parser, tokens)[2][0]
    # The NEWLINE leaf was no node: the item holds three children.
    assert [child[1] for child in item[2]] == ["x", "=", "y"]


def test_the_converter_cannot_restart_a_running_parser(grammar):
    class Reentrant(sprout.NodeConverter):
        def convert(self, grammar, type, value, context, children):
            self.parser.setup()

    converter = Reentrant()
    converter.parser = sprout.CreateParser(grammar, converter, True)
    with pytest.raises(RuntimeError, match="already running"):
        feed(converter.parser, ASSIGN)


def test_raw_tuples_without_an_overriding_converter(grammar):
    for converter in (None, sprout.NodeConverter()):
        root = feed(sprout.CreateParser(grammar, converter, True), [(NAME, "x"), (EQUAL, "="), (NAME, "y"),
                                                                     (NEWLINE, "\n"), (ENDMARKER, None)])
        assert root[0] == grammar.symbol2number["start"] and root[1] is None and root[2] == "c0"
        assert root[3][0][3][0] == (NAME, "x", "c0", None)
    assert sprout.NodeConverter().convert(None, 300, None, 5, []) == (300, None, 5, [])


@pytest.mark.parametrize("args, message", [
    ((object(), 1), "Expected NodeConverter, got int"),
    ((object(), TupleConverter), "Expected NodeConverter, got type"),
])
def test_create_parser_checks_the_converter(args, message):
    with pytest.raises(TypeError, match=message):
        sprout.CreateParser(*args)


def test_node_converter_takes_no_arguments():
    with pytest.raises(TypeError, match="takes no arguments"):
        sprout.NodeConverter(1)
    with pytest.raises(TypeError, match="cannot create"):
        sprout.Parser()


@pytest.mark.parametrize("damage, error", [
    (lambda g: delattr(g, "dfas"), AttributeError),
    (lambda g: setattr(g, "labels", "x"), TypeError),
    (lambda g: setattr(g, "labels", []), ValueError),
    (lambda g: setattr(g, "start", 255), ValueError),
    (lambda g: g.dfas.update({g.start: ([[(1, 99)]], {})}), ValueError),
    (lambda g: g.dfas.update({g.start: ([[(10000, 0)]], {})}), ValueError),
    (lambda g: g.tokens.update({"x": 1}), TypeError),
])
def test_malformed_grammars_are_refused(grammar, damage, error):
    broken = copy.deepcopy(grammar)
    damage(broken)
    with pytest.raises(error):
        sprout.CreateParser(broken, None, True)


def test_parser_and_converter_cycle_is_collected(grammar):
    converter = TupleConverter()
    converter.parser = sprout.CreateParser(grammar, converter, True)
    converter.parser.setup()
    converter.parser.addtoken(NAME, "x", converter)  # a parse in progress holds a context
    seen = weakref.ref(converter)
    del converter
    gc.collect()
    assert seen() is None


# Expressions: each operand enters a chain of rules that mostly hold one child.
CHAINS = """
start: stmt+ ENDMARKER
stmt: expr NEWLINE
expr: term ('+' term)*
term: factor ('*' factor)*
factor: '-' factor | atom
atom: NAME | NUMBER | '(' expr ')'
"""
PLUS, MINUS, STAR = 14, 15, 16


def expression_tokens(spec):
    """Tokens of one line of CHAINS from a compact text: letters are names,
    digits numbers, one token per character."""
    kinds = {"+": PLUS, "-": MINUS, "*": STAR, "(": LPAR, ")": RPAR}
    tokens = []
    for char in spec:
        kind = NAME if char.isalpha() else NUMBER if char.isdigit() else kinds[char]
        tokens.append((kind, char))
    return tokens + [(NEWLINE, "\n")]


def collapsed(node):
    """A tree of TupleConverter's with every rule of one child replaced by that child."""
    if len(node) == 3 and isinstance(node[2], list):
        name, context, children = node
        children = [collapsed(child) for child in children]
        return children[0] if len(children) == 1 else (name, context, children)
    return node


@pytest.mark.parametrize("lines", [
    ["a"], ["1+b"], ["a*b+c*-d"], ["((a))"], ["-(a+b)*3"], ["a", "b*c", "(d)"], ["a+(b*(c+-(d*e)))*f"],
])
def test_promotion_collapses_exactly_the_single_child_rules(grammar_from_text, lines):
    grammar = grammar_from_text(CHAINS)
    tokens = [token for line in lines for token in expression_tokens(line)] + [(ENDMARKER, None)]
    full, promoted = TupleConverter(), TupleConverter()
    full_tree = feed(sprout.CreateParser(grammar, full, False), tokens)
    promoted_tree = feed(sprout.CreateParser(grammar, promoted, True), tokens)
    assert promoted_tree == collapsed(full_tree)
    # The converter hears of every token and of exactly the rules that keep more than one child.
    kept = [call for call in full.calls if call[3] is None or call[3] > 1]
    assert promoted.calls == kept


def test_a_rule_left_without_children_is_converted_even_when_promoting(grammar_from_text):
    # The converter drops names: the atom around one has no child at all, so
    # it is no single child to hand up and is converted; the factor around
    # the atom then holds one child and hands it up.
    class DropNames(TupleConverter):
        def convert(self, grammar, type, value, context, children):
            node = super().convert(grammar, type, value, context, children)
            return None if type == NAME else node

    grammar = grammar_from_text(CHAINS)
    converter = DropNames()
    tree = feed(sprout.CreateParser(grammar, converter, True), expression_tokens("a*2") + [(ENDMARKER, None)])
    rules = [(grammar.number2symbol[kind], n) for kind, _, _, n in converter.calls if n is not None]
    assert rules == [("atom", 0), ("term", 3), ("stmt", 2), ("start", 2)]
    assert tree[2][0][2][0] == ("term", "c0", [("atom", "c0", []), ("STAR", "*", "c1"), ("NUMBER", "2", "c2")])


def test_a_converter_failure_inside_a_chain_leaves_the_parse_where_it_was(grammar_from_text):
    class FailOnce(TupleConverter):
        failed = False

        def convert(self, grammar, type, value, context, children):
            if value == "b" and not self.failed:
                self.failed = True
                raise KeyError("once")
            return super().convert(grammar, type, value, context, children)

    grammar = grammar_from_text(CHAINS)
    parser = sprout.CreateParser(grammar, FailOnce(), True)
    parser.setup()
    tokens = expression_tokens("a+b") + [(ENDMARKER, None)]
    for i, (kind, text) in enumerate(tokens[:2]):
        parser.addtoken(kind, text, "c%d" % i)
    with pytest.raises(KeyError):
        parser.addtoken(NAME, "b", "c2")
    # The same token again goes on from the rules it had entered.
    for i, (kind, text) in enumerate(tokens[2:], 2):
        parser.addtoken(kind, text, "c%d" % i)
    assert parser.finish() == feed(sprout.CreateParser(grammar, TupleConverter(), True), tokens)


def test_tables_that_promise_what_no_arc_takes(grammar_from_text):
    # The first sets of expr, term and factor promise "=", which no arc of
    # factor takes: the rules are entered and factor refuses the token there.
    grammar = grammar_from_text(CHAINS + "other: '=' NAME\n")
    for rule in ("expr", "term", "factor"):
        grammar.dfas[grammar.symbol2number[rule]][1][grammar.tokens[EQUAL]] = 1
    parser = sprout.CreateParser(grammar, TupleConverter(), True)
    parser.setup()
    parser.addtoken(NAME, "a", "c0")
    parser.addtoken(NEWLINE, "\n", "c1")
    with pytest.raises(sprout.ParseError) as caught:
        parser.addtoken(EQUAL, "=", "c2")
    assert caught.value.args == ("bad input", EQUAL, "=", "c2")


def test_tables_whose_rules_enter_each_other_without_end(grammar_from_text):
    grammar = grammar_from_text(CHAINS)
    # atom's first arc now enters expr again, on every label of expr's first set.
    expr_label = grammar.symbol2label["expr"]
    grammar.dfas[grammar.symbol2number["atom"]][0][0].insert(0, (expr_label, 0))
    parser = sprout.CreateParser(grammar, TupleConverter(), True)
    parser.setup()
    with pytest.raises(ValueError, match="rules enter each other without end"):
        parser.addtoken(NAME, "a", "c0")
