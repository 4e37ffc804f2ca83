"""The parser driver: construction, and the token feed that completes a
logical line into whole statements and cuts the tree back to its own."""
import keyword
import shutil

import pytest

import config
from conftest import PY27_KEYWORDS, nodes_of
from zorezive import sprout
from zorezive import treeprobe as tp
from zorezive.stanza import CStanza
from zorezive.utils import GetLogicalsFromText


def stanza(toks, positions):
    return CStanza(0, 1, 1, tuple(toks), tuple(positions), 0, 0, False, " ".join(toks))


def parse(parser, toks, in_async_def=False):
    return parser.ParseTokenListToNode(list(toks), in_async_def)


def leaves(tree):
    return [(node.fText, node.fContext) for node in nodes_of(tree) if node.fChildren is None]


def texts(tree):
    return [text for text, _ in leaves(tree)]


@pytest.fixture
def finished():
    """Returns every tree a test obtained to the pools at its end."""
    trees = []
    yield trees.append
    for tree in trees:
        tp.FinishedWithNode(tree)


# ---- construction ----

GRAMMAR_38 = config.GetVornFilename("resources/pgen-grammars/Python-Grammar-3.8")


def test_a_grammar_name_is_an_installation_file_and_a_path_is_itself(monkeypatch):
    asked = []
    real = config.GetVornFilename
    monkeypatch.setattr(config, "GetVornFilename", lambda name: asked.append(name) or real(name))
    tp.CPGenParserImpl((2, 7, 0), "Python-Grammar-2.7", None, False)
    tp.CPGenParserImpl((3, 9, 0), GRAMMAR_38)
    tp.CPGenParserImpl((3, 9, 0))
    assert asked == ["resources/pgen-grammars/Python-Grammar-2.7", "resources/pgen-grammars/Python-Grammar-3.8"]


@pytest.mark.parametrize("version, always", [((3, 6, 9), False), ((3, 7, 0), True), ((3, 9, 0), True)])
def test_async_is_always_a_keyword_from_3_7(version, always):
    parser = tp.CPGenParserImpl(version)
    assert parser._fAsyncAlwaysKeyword is always and parser._fVersionTriple == version
    assert type(parser._fMatchCaseStatementParser) is tp.CMatchCaseStatementParser


@pytest.mark.parametrize("version, error", [([3, 9, 0], "Argument 'version_triple' has incorrect type"),
                                            (None, "not supported between")])
def test_version_triple_must_be_a_tuple(version, error):
    with pytest.raises(TypeError, match=error):
        tp.CPGenParserImpl(version)


def test_keywords_as_bytes_are_keywords_as_text(finished):
    for keywords in (["pass", "if"], [b"pass", b"if"]):
        tree = parse(tp.CPGenParserImpl((3, 9, 0), keyword_seq=keywords), ["pass"])
        finished(tree)
        assert type(tree) is tp.CKeywordLiteral
    # Not given, the keywords are the interpreter's: "print" is a name.
    assert type(nodes_of(parse(tp.CPGenParserImpl((3, 9, 0)), ["print", "(", "x", ")"]))[1]) is tp.CNameLiteral



def test_a_grammar_keyword_the_given_keywords_leave_out_is_a_name(finished, py27_parser):
    # Python 2 with print_function: "print" is no keyword, the grammar's
    # print statement cannot start and print is called like any name.
    without_print = tp.CPGenParserImpl((2, 7, 18), tp.kPy2DefaultGrammar,
                                       [word for word in PY27_KEYWORDS if word != "print"], False)
    call = ["print", "(", "'a'", ",", "file", "=", "f", ")"]
    tree = parse(without_print, call)
    finished(tree)
    assert [type(node) for node in nodes_of(tree)[:3]] == [tp.CPower, tp.CNameLiteral, tp.CTrailer]
    assert tree.GetStateName() == "power"
    assert texts(tree) == call
    with pytest.raises(sprout.ParseError):
        parse(without_print, ["print", "'a'"])
    # The whole list (and no list at all) keeps the statement.
    for keeping in (py27_parser, tp.CPGenParserImpl((2, 7, 18), tp.kPy2DefaultGrammar, None, False)):
        tree = parse(keeping, ["print", "'a'"])
        finished(tree)
        assert tree.GetStateName() == "print_stmt" and texts(tree) == ["print", "'a'"]
        with pytest.raises(sprout.ParseError):
            parse(keeping, call)


def test_parsers_of_one_grammar_file_share_one_build_until_the_file_changes(tmp_path, monkeypatch, finished):
    built = []
    real = sprout.ParserGenerator
    monkeypatch.setattr(sprout, "ParserGenerator", lambda path, **maps: built.append(path) or real(path, **maps))
    path = tmp_path / "Grammar"
    shutil.copyfile(GRAMMAR_38, path)
    before = [tp.CPGenParserImpl((3, 9, 0), str(path)) for _ in range(2)]
    assert built == [str(path)]
    path.write_text(path.read_text().replace("pass_stmt: 'pass'", "pass_stmt: 'pass' ['pass']"))
    after = tp.CPGenParserImpl((3, 9, 0), str(path))
    assert built == [str(path)] * 2
    # Only the grammar read after the change takes a second "pass".
    for parser in before:
        with pytest.raises(sprout.ParseError):
            parse(parser, ["pass", "pass"])
    tree = parse(after, ["pass", "pass"])
    finished(tree)
    assert tree.GetStateName() == "pass_stmt" and texts(tree) == ["pass", "pass"]


@pytest.mark.parametrize("text, error", [("single: NAME NEWLINE\n", KeyError), (None, OSError)])
def test_a_grammar_that_cannot_serve_fails_the_construction(tmp_path, text, error):
    path = tmp_path / "Grammar"
    if text is not None:
        path.write_text(text)
    with pytest.raises(error):
        tp.CPGenParserImpl((3, 9, 0), str(path))


@pytest.mark.parametrize("tok_i, positions, skip", [
    (3, [(0, 0), (0, 2), (0, 4), (0, 6)], True), (1, None, True), (5, [(0, 0), (0, 2), (0, 4), (0, 6)], False),
    (1, [(1, 4), (1, 6), (2, 0)], True), (1, [(1, 4), (1, 6), (1, 8)], False)])
def test_should_skip_slash(parser, tok_i, positions, skip):
    assert parser._ShouldSkipSlash(tok_i, positions) is skip


def test_discard_node_wants_a_node(parser):
    with pytest.raises(TypeError, match="Argument 'node' has incorrect type"):
        parser.DiscardNode("x")


# ---- the feed ----

def test_an_empty_line_gives_none(parser):
    assert parse(parser, []) is None


def test_an_assignment_reuses_the_nodes_of_the_last_one(parser):
    tree = parse(parser, ["x", "=", "1"])
    first = nodes_of(tree)
    assert type(tree) is tp.CExprStmt and leaves(tree) == [("x", 0), ("=", 1), ("1", 2)]
    tp.FinishedWithNode(tree)
    again = parse(parser, ["y", "=", "2"])
    assert [id(node) for node in nodes_of(again)] == [id(node) for node in first]
    assert leaves(again) == [("y", 0), ("=", 1), ("2", 2)]
    parser.DiscardNode(again)
    assert nodes_of(parse(parser, ["z", "=", "3"]))[0] is first[0]


def test_elif_is_fed_as_if(parser, finished):
    tree = parse(parser, ["elif", "x", ":"])
    finished(tree)
    assert type(tree) is tp.CIfStmt and tree.fChildren[0].fText == "if" and tree.fChildren[0].fContext == 0
    assert leaves(tree)[-1] == ("pass", 3)
    with pytest.raises(sprout.ParseError) as error:
        parse(parser, ["x", "=", "elif"])
    assert error.value.context == 2


@pytest.mark.parametrize("toks, expected", [
    (["else", ":"], ["if", "0", ":", "pass", "else", ":", "pass"]),
    (["except", ":"], ["try", ":", "pass", "except", ":", "pass"]),
    (["except", "E", "as", "e", ":"], ["try", ":", "pass", "except", "E", "as", "e", ":", "pass"]),
    (["finally", ":"], ["try", ":", "pass", "finally", ":", "pass"]),
    (["try", ":"], ["try", ":", "pass", "finally", ":", "pass"]),
    (["try", ":", "x", "=", "1"], ["try", ":", "x", "=", "1", "finally", ":", "pass"]),
])
def test_clause_lines_are_completed(parser, finished, toks, expected):
    tree = parse(parser, toks)
    finished(tree)
    assert [text for text in texts(tree) if text != "\n"] == expected
    # Synthetic tokens before the line carry the context of its first token.
    assert leaves(tree)[0][1] == 0


def test_except_and_finally_give_try_statements(parser, finished):
    for toks in (["except", "E", ":"], ["finally", ":"]):
        tree = parse(parser, toks)
        finished(tree)
        assert tree.GetStateName() == "try_stmt" and tree.GetChildText(0) == "try"
    tree = parse(parser, ["except", "E", ":"])
    finished(tree)
    assert type(tree.fChildren[3]) is tp.CExceptClause


def test_a_decorator_line_gives_the_decorator(parser, finished):
    tree = parse(parser, ["@", "app", ".", "route", "(", "1", ")"])
    finished(tree)
    assert type(tree) is tp.CSingleDecorator and "function" not in texts(tree) and "def" not in texts(tree)


def test_headers_get_a_body_and_other_lines_none(parser, finished):
    tree = parse(parser, ["def", "f", "(", ")", ":"])
    finished(tree)
    assert type(tree) is tp.CFuncdefStmt and leaves(tree)[-1] == ("pass", 5)
    tree = parse(parser, ["class", "K", ":"])
    finished(tree)
    assert type(tree) is tp.CClassdefStmt
    tree = parse(parser, ["return", "x"])
    finished(tree)
    assert type(tree) is tp.CReturnStmt and "pass" not in texts(tree)


def test_a_python2_ellipsis_is_three_dots(py27_parser, parser, finished):
    tree = parse(py27_parser, ["x", "[", "...", "]"])
    finished(tree)
    assert [leaf for leaf in leaves(tree) if leaf[0] == "."] == [(".", 2)] * 3
    tree = parse(parser, ["x", "=", "..."])
    finished(tree)
    assert ("...", 2) in leaves(tree)


@pytest.mark.parametrize("toks, in_async_def, parses", [
    (["async", "def", "f", "(", ")", ":"], False, True),
    (["async", "=", "1"], False, True),
    (["async", "# note", "def", "f", "(", ")", ":"], False, True),
    (["await", "x"], False, False),
    (["await", "x"], True, True),
    (["async", "for", "x", "in", "y", ":"], True, True),
])
def test_async_and_await_before_3_7(toks, in_async_def, parses, finished):
    # The keywords of 3.6: "async" and "await" are none of them.
    parser = tp.CPGenParserImpl((3, 6, 0), keyword_seq=[k for k in keyword.kwlist if k not in ("async", "await")])
    if not parses:
        with pytest.raises(sprout.ParseError):
            parse(parser, toks, in_async_def)
        return
    tree = parse(parser, toks, in_async_def)
    finished(tree)
    leaf = [node for node in nodes_of(tree) if node.fText in ("async", "await")][0]
    assert (type(leaf) is tp.CKeywordLiteral) is (toks[0] != "async" or toks[1] != "=")


def test_await_is_a_keyword_from_3_7(parser, finished):
    tree = parse(parser, ["x", "=", "await", "y"])
    finished(tree)
    assert type(nodes_of(tree)[3].fChildren[0]) is tp.CKeywordLiteral


def test_comments_are_skipped(parser, finished):
    tree = parse(parser, ["x", "=", "1", "# one"])
    finished(tree)
    assert texts(tree) == ["x", "=", "1"]


def test_backslashes(parser, finished):
    line, = GetLogicalsFromText("x = 1 + \\\n    2\n")
    tree = parser.ParseToNode(line, False)
    finished(tree)
    assert texts(tree)[-1] == "2"
    # A backslash with a token after it on its row is fed, and refused.
    with pytest.raises(sprout.ParseError) as error:
        parser.ParseToNode(stanza(["x", "=", "\\", "1"], [(0, 0), (0, 2), (0, 4), (0, 6)]), False)
    assert error.value.context == 2
    # Without positions every backslash is skipped.
    tree = parse(parser, ["x", "=", "\\", "1"])
    finished(tree)
    assert texts(tree) == ["x", "=", "1"]


@pytest.mark.parametrize("toks, context", [(["if", "x"], 2), (["x", "=", "="], 2), (["x", ")"], 1)])
def test_parse_errors_carry_the_failing_tokens_context(parser, toks, context):
    with pytest.raises(sprout.ParseError) as error:
        parse(parser, toks)
    assert error.value.context == context


def test_a_non_text_token_is_a_type_error(parser):
    with pytest.raises(TypeError, match="Expected unicode, got int"):
        parse(parser, ["x", "=", 1])


# ---- special cases ----

def test_a_parenthesized_with_is_parsed_without_its_parentheses(parser, finished):
    toks = ["with", "(", "open", "(", "a", ")", "as", "f", ",", "open", "(", "b", ")", "as", "g", ")", ":"]
    tree = parser.ParseToNode(stanza(toks, [(0, i) for i in range(len(toks))]), False)
    finished(tree)
    assert type(tree) is tp.CWithStmt
    assert ("f", 7) in leaves(tree) and ("g", 14) in leaves(tree) and ("(", 1) not in leaves(tree)


@pytest.mark.parametrize("toks, parses", [
    (["with", "(", "a", ")", ":"], True),
    (["with", "(", "a", ")", ".", "b", "as", "c", ":"], True),
    (["# note", "with", "(", "a", "as", "b", ")", ":"], True),
    (["with", "(", "a", ",", "b", ":"], False),  # no closing parenthesis: the grammar sees it unchanged
    # The parentheses belong to the item: blanked it is no with-item list, as written it is.
    (["with", "(", "yield", "from", "lock", ")", "as", "held", ":"], True),
    (["with", "(", "a", ")", "b", ":"], False),  # neither way
])
def test_with_special_cases(parser, finished, toks, parses):
    line = stanza(toks, [(0, i) for i in range(len(toks))])
    if parses:
        tree = parser.ParseToNode(line, False)
        finished(tree)
        assert type(tree) is tp.CWithStmt
    else:
        with pytest.raises(sprout.ParseError):
            parser.ParseToNode(line, False)


def test_match_as_a_name_goes_to_the_grammar(parser, finished):
    line, = GetLogicalsFromText("match = pattern.match(text)\n")
    tree = parser.ParseToNode(line, False)
    finished(tree)
    assert type(tree) is tp.CExprStmt


def test_lines_from_text_after_the_first_and_with_non_ascii_text(parser, finished):
    lines = GetLogicalsFromText("a = 1\nif x:\n    s = 'héllo' + \\\n        t\n", first_lineno=1)
    assert [line.fFirstLine for line in lines] == [1, 2, 3]
    for line in lines:
        tree = parser.ParseToNode(line, False)
        finished(tree)
        assert tree is not None
    assert lines[2].fPositions[-1] == (1, 8)


def test_parse_to_node_wants_a_logical_line(parser):
    with pytest.raises(TypeError, match="Argument 'logical' has incorrect type"):
        parser.ParseToNode(["x"], False)


def test_operators_are_numbered_by_our_token_numbering(tmp_path, monkeypatch, finished):
    # The standard operator table numbers "@=" 51, our "->" (RARROW); the
    # driver renumbers it from our token numbering, where "@=" has no number.
    # A file of the test's own is built here, not taken from earlier parsers.
    given = []
    real = sprout.ParserGenerator
    monkeypatch.setattr(sprout, "ParserGenerator", lambda path, **maps: given.append(maps) or real(path, **maps))
    shutil.copyfile(GRAMMAR_38, tmp_path / "Grammar")
    parser = tp.CPGenParserImpl((3, 9, 0), str(tmp_path / "Grammar"))
    table = given[0]["op_text2number"]
    assert table["->"] == 51 and table["..."] == 52 and table[":="] == 53 and table["@"] == 50
    assert [text for text, number in table.items() if number == 51] == ["->"]
    tree = parse(parser, ["def", "f", "(", ")", "->", "int", ":"])
    finished(tree)
    assert [node for node in nodes_of(tree) if node.fText == "->"][0].GetStateName() == "RARROW"
