"""The match and case parser: match and case lines parsed by hand into
match, case and pattern nodes, lines it declines left to the grammar, and
errors that point at the token found wrong."""
import pytest

from conftest import logical, nodes_of
from zorezive import sprout
from zorezive import treeprobe as tp
from zorezive.utils import GetLogicalsFromText



@pytest.fixture
def parse(parser):
    """parse(source): the tree of one logical line, returned to the pools at
    the end of the test."""
    trees = []

    def run(source):
        tree = parser.ParseToNode(logical(source), False)
        trees.append(tree)
        return tree

    yield run
    for tree in trees:
        if tree is not None:
            tp.FinishedWithNode(tree)


def shape(node):
    """A leaf as its text; a node built by the match/case parser (no kind)
    as (class name, child shapes); a grammar node as its class name."""
    if node.fChildren is None:
        return node.fText
    if node.fClsInfo is None:
        return (type(node).__name__, [shape(child) for child in node.fChildren])
    return type(node).__name__


def pattern_of(parse, pattern):
    tree = parse("case %s:" % pattern)
    assert type(tree) is tp.CCaseStmt
    return tree.GetPattern()


def parse_error(parser, source):
    with pytest.raises(sprout.ParseError) as error:
        parser.ParseToNode(logical(source), False)
    return error.value


# ---- lines the parser declines go to the grammar ----

@pytest.mark.parametrize("source, cls", [
    ("match = 5", tp.CExprStmt),
    ("match(x)", tp.CAtomExpr),
    ("match: int = 1", tp.CExprStmt),
    ("case.attr = 1", tp.CExprStmt),
    ("match[a:b] = c", tp.CExprStmt),
])
def test_match_and_case_as_names_are_left_to_the_grammar(parse, source, cls):
    tree = parse(source)
    assert type(tree) is cls
    assert tree.fClsInfo is not None  # the grammar's node


@pytest.mark.parametrize("source, context", [
    ("match x: pass", 1),   # the ":" is not the line's last token
    ("case 1: pass", 1),
    ("case x", 1),          # no ":"
])
def test_a_declined_line_that_the_grammar_rejects_fails_there(parser, source, context):
    # The grammar's error carries a token index, never a position pair.
    assert parse_error(parser, source).context == context


# ---- match lines ----

@pytest.mark.parametrize("source, subject", [
    ("match x:", "x"),
    ("match x, y:", "CTestListStarExpr"),
    ("match (x):", "CAtom"),
    ("match:", "CAtom"),  # nothing between: the empty parenthesised atom
    ("match {a: b}[k]:", "CAtomExpr"),  # the ":" in the braces is nested
    ("match await x:", "CAtomExpr"),  # async and await are keywords in a subject
])
def test_match_line_subjects(parse, source, subject):
    tree = parse(source)
    assert type(tree) is tp.CMatchStmt
    assert [type(child) for child in tree.fChildren[::2]] == [tp.CKeywordLiteral, tp.CNode]
    assert tree.GetChildText(0) == "match" and tree.GetChildText(2) == ":"
    assert shape(tree.GetTestExpression()) == subject
    assert tree.fChildren[0].fContext == (0, 0)  # leaves of the line carry positions


def test_the_empty_subject_keeps_both_brackets(parse):
    subject = parse("match:").GetTestExpression()
    assert [child.fText for child in subject.fChildren] == ["(", ")"]


def test_a_continued_match_line_parses_at_the_lines_own_token_indexes(parse):
    tree = parse("match (a,  # first\n       b) \\\n      :")
    line_toks = ["match", "(", "a", ",", "# first", "b", ")", "\\", ":"]
    assert logical("match (a,  # first\n       b) \\\n      :").fToks == tuple(line_toks)
    # The subject's leaves index the logical line's own tokens, comment and
    # backslash counted; the ":" leaf has its position on the third row.
    assert [(node.fText, node.fContext) for node in nodes_of(tree.GetTestExpression())
            if node.fChildren is None] == [("(", 1), ("a", 2), (",", 3), ("b", 5), (")", 6)]
    assert tree.fChildren[2].fContext == (2, 6)


@pytest.mark.parametrize("source, context", [
    ("match x y:", 2),
    ("match [a,  # note\n b c]:", 6),  # the comment counts: "c" is token 6 of the line
    ("# lead\nmatch a b:", None),  # a comment line stands apart
])
def test_a_bad_subject_fails_at_the_lines_own_token(parser, source, context):
    lines = GetLogicalsFromText(source + "\n")
    line = lines[-1]
    with pytest.raises(sprout.ParseError) as error:
        parser.ParseToNode(line, False)
    expected = context if context is not None else line.fToks.index("b")
    assert error.value.context == expected


def test_a_comment_before_match_is_skipped():
    parser = tp.CPGenParserImpl((3, 9, 0))
    toks = ("# note", "match", "x", ":")
    from zorezive.stanza import CStanza
    line = CStanza(0, 1, 1, toks, ((0, 0), (0, 7), (0, 13), (0, 14)), 0, 0, False, " ".join(toks))
    tree = parser.ParseToNode(line, False)
    assert type(tree) is tp.CMatchStmt and tree.GetTestExpression().fContext == 2
    tp.FinishedWithNode(tree)


# ---- case lines ----

def test_a_guarded_case_has_five_children(parse):
    tree = parse("case n if n > 0:")
    assert [shape(child) for child in tree.fChildren] == ["case", "n", "if", "COperatorExpression", ":"]
    guard = tree.GetGuard()
    assert type(guard) is tp.COperatorExpression and guard is tree.fChildren[3]
    assert tree.GetPattern().fText == "n" and tree.GetBody() is None
    # The guard's nodes index the line's own tokens (the "if" is token 2).
    assert [(node.fText, node.fContext) for node in nodes_of(guard)] == [
        (None, 3), ("n", 3), (">", 4), ("0", 5)]
    assert tree.fChildren[2].fContext == 2 and type(tree.fChildren[2]) is tp.CKeywordLiteral


def test_an_unguarded_case_has_three_children(parse):
    tree = parse("case [a, b]:")
    assert [shape(child) for child in tree.fChildren] == [
        "case", ("CSequencePatternNode", ["[", "a", ",", "b", "]"]), ":"]
    assert tree.GetGuard() is None


def test_a_guard_may_be_a_parenthesised_named_expression(parse):
    tree = parse("case x if (y := f(x)):")
    assert type(tree.GetGuard()) is tp.CAtom


def test_guard_indexes_count_the_lines_comments(parse, parser):
    source = "case [a,  # first\n      b] if a > b:"
    tree = parse(source)
    toks = logical(source).fToks
    assert [(node.fText, node.fContext) for node in nodes_of(tree.GetGuard()) if node.fChildren is None] == [
        ("a", toks.index("if") + 1), (">", toks.index(">")), ("b", len(toks) - 2)]
    error = parse_error(parser, "case [a,  # first\n      b] if a b:")
    assert error.context == 9  # the second name after "if", the comment counted


def test_a_bad_pattern_raises_with_the_position_of_the_token(parser):
    error = parse_error(parser, "case [1,,2]:")
    assert error.context == (0, 8) and error.msg == "Invalid syntax" and error.value == ","
    assert error.type == 0
    matcher = parser._fMatchCaseStatementParser
    assert matcher._fToks is None and matcher._fPositions is None


def test_case_point_with_keyword_patterns(parse):
    pattern = parse("case Point(x=0, y=yy):").GetPattern()
    assert shape(pattern) == ("CClassPatternNode", [
        ("CExpression", ["Point"]), "(",
        ("CClassArgumentPatternNode", ["x", "=", "0"]), ",",
        ("CClassArgumentPatternNode", ["y", "=", "yy"])])
    assert [type(leaf) for leaf in pattern.fChildren[4].fChildren] == [tp.CNameLiteral, tp.CNode, tp.CNameLiteral]


# ---- patterns ----

G, S, M, C, A, E = ("CPatternNode", "CSequencePatternNode", "CMappingPatternNode", "CClassPatternNode",
                    "CClassArgumentPatternNode", "CExpression")


@pytest.mark.parametrize("pattern, expected", [
    ("x", "x"),
    ("_", "_"),
    ("'text'", "'text'"),
    ("Color.RED", (E, ["Color", ".", "RED"])),
    ("-1", (G, ["-", "1"])),
    ("1 + 2j", (G, ["1", "+", "2j"])),
    ("+1", (G, ["+", "1"])),
    ("-1 - 2j", (G, ["-", "1", "-", "2j"])),
    ("[]", (S, ["[", "]"])),
    ("[a, b,]", (S, ["[", "a", ",", "b", ",", "]"])),
    ("(a,)", (S, ["(", "a", ",", ")"])),
    ("(a)", (G, ["(", "a", ")"])),
    ("{'k': v, **rest}", (M, ["{", "'k'", ":", "v", "**", "rest", "}"])),
    ("{}", (M, ["{", "}"])),
    ("Point(0, y=1)", (C, [(E, ["Point"]), "(", "0", ",", (A, ["y", "=", "1"])])),
    ("a.B()", (C, [(E, ["a", ".", "B"]), "("])),
    ("1 | 2 | 3", (G, ["1", "|", "2", "|", "3"])),
    ("a | b as c", (G, [(G, ["a", "|", "b"]), "as", "c"])),
    ("(1 | 2) as x", (G, [(G, ["(", (G, ["1", "|", "2"]), ")"]), "as", "x"])),
    ("1 |", (G, ["1", "|"])),
    ("[a] | [b]", (G, [(S, ["[", "a", "]"]), "|", (S, ["[", "b", "]"])])),
    ("str() | bytes()", (G, [(C, [(E, ["str"]), "("]), "|", (C, [(E, ["bytes"]), "("])])),
    # Valid patterns beyond the narrow grammar: star captures, sequences
    # without brackets, the empty tuple and adjacent strings.
    ("[a, *rest]", (S, ["[", "a", ",", (G, ["*", "rest"]), "]"])),
    ("(*_, last)", (S, ["(", (G, ["*", "_"]), ",", "last", ")"])),
    ("a, *b", (S, ["a", ",", (G, ["*", "b"])])),
    ("a, b as c", (S, ["a", ",", (G, ["b", "as", "c"])])),
    ("x,", (S, ["x", ","])),
    ("()", (S, ["(", ")"])),
    ("'a' 'b'", (G, ["'a'", "'b'"])),
])
def test_patterns(parse, pattern, expected):
    assert shape(pattern_of(parse, pattern)) == expected


def test_keywords_in_patterns_are_keyword_leaves(parse):
    assert type(pattern_of(parse, "None")) is tp.CKeywordLiteral
    as_pattern = pattern_of(parse, "[x] as y")
    assert [type(child) for child in as_pattern.fChildren[1:]] == [tp.CKeywordLiteral, tp.CNameLiteral]


@pytest.mark.parametrize("pattern, bad", [
    ("Color.RED.", 4),        # ends with a dot
    ("1 2", 2),
    ("( )x", 2),              # a group with nothing before its ")"
    ("[*1]", 3),              # a star captures a name
    ("[*a b]", 2),
    ("[*a, *b]", 5),          # one star capture in a sequence
    ("*a, 1, *_", 6),
    ("a, | b", 3),
    ("a as b | c", 2),        # alternatives take no "as"
    ("| 1", 1),
    ("'a' x", 1),             # a string among other tokens
    ("a[0](x)", 2),           # a class name is a dotted name
    ("[a b]", 3),
    ("(a b", 3),              # the group's last token is no ")"
    ("{a}", 2),               # an entry with neither ":" nor "**"
    ("Point(x y=1)", 5),      # the "=" is not the argument's second token
    ("x as 1", 3),
    ("*", 1),
    ("1 + x", 3),
])
def test_pattern_errors_point_at_the_token(parser, pattern, bad):
    source = "case %s:" % pattern
    error = parse_error(parser, source)
    line = logical(source)
    assert error.context == line.fPositions[bad] and error.value == line.fToks[bad]


def test_deep_nesting_is_a_recursion_error_not_a_crash(parser):
    with pytest.raises(RecursionError):
        parser.ParseToNode(logical("case %sx%s:" % ("[" * 5000, "]" * 5000)), False)
    assert parser._fMatchCaseStatementParser._fToks is None


def test_a_case_tree_goes_back_to_the_pools(parser):
    tree = parser.ParseToNode(logical("case Point(x=[a, b]) if a:"), False)
    leaves = [node for node in nodes_of(tree) if node.fChildren is None]
    tp.FinishedWithNode(tree)
    assert tree.fChildren is None and all(leaf.fContext is None for leaf in leaves)


# ---- the class and its script-visible operations ----

def test_construction(parser):
    matcher = tp.CMatchCaseStatementParser(parser)
    assert matcher._fPGenParser is parser and matcher._fNodeFactory is parser._fMatchCaseStatementParser._fNodeFactory
    assert matcher._fToks is None and matcher._fPositions is None
    with pytest.raises(TypeError, match="Argument 'pgen_parser' has incorrect type"):
        tp.CMatchCaseStatementParser(object())
    with pytest.raises(AttributeError):
        tp.CMatchCaseStatementParser(None)


def test_remove_skip_toks(parser):
    matcher = parser._fMatchCaseStatementParser
    toks, positions = ("match", "x", ":"), ((0, 0), (0, 6), (0, 7))
    kept = matcher._RemoveSkipToks(toks, positions)
    assert kept[0] is toks and kept[1] is positions  # nothing dropped: the arguments themselves
    # A comment and a backslash that ends its row go; one before a token on
    # the same row stays.
    toks = ("a", "# c", "\\", "b", "\\", "c", "\\")
    positions = ((0, 0), (0, 2), (0, 6), (1, 0), (1, 2), (1, 4), (1, 6))
    assert matcher._RemoveSkipToks(toks, positions) == (("a", "b", "\\", "c"), ((0, 0), (1, 0), (1, 2), (1, 4)))
    with pytest.raises(TypeError):
        matcher._RemoveSkipToks(list(toks), positions)


@pytest.mark.parametrize("call", [
    lambda m: m._TokNode(0), lambda m: m._ParseExceptionAt(0), lambda m: m._NodeForClassPattern(0, 1),
    lambda m: m._NodeForDottedNameValue(0, 1), lambda m: m._NodeForNumberPattern(0, 1),
    lambda m: m._ParseMatchStmtImpl(), lambda m: m._ParseCaseStmtImpl()])
def test_operations_need_a_line_being_parsed(parser, call):
    with pytest.raises(TypeError):
        call(parser._fMatchCaseStatementParser)


# ---- the parenthesised with beside them ----

def test_a_parenthesised_with_of_two_items(parse):
    tree = parse("with (open(a) as f, open(b) as g):")
    assert type(tree) is tp.CWithStmt
    names = [(node.fText, node.fContext) for node in nodes_of(tree) if node.fText in ("(", "f", "g")]
    assert names == [("(", 3), ("f", 7), ("(", 10), ("g", 14)]  # the enclosing "(" is gone
