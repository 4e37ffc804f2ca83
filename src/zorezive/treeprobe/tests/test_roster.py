"""The node class roster, kSupportedRules and the class table kClsForState
with the class list that a parser builds from it."""
import subprocess
import sys

import pytest

from zorezive import sprout
from zorezive import treeprobe as tp

ADDED = {  # the 31 names the first parser adds, in order
    "or_test": tp.COperatorExpression, "and_test": tp.COperatorExpression, "not_test": tp.COperatorExpression,
    "comparison": tp.COperatorExpression, "expr": tp.COperatorExpression, "xor_expr": tp.COperatorExpression,
    "and_expr": tp.COperatorExpression, "shift_expr": tp.COperatorExpression, "arith_expr": tp.COperatorExpression,
    "term": tp.COperatorExpression, "test": tp.CIfElseExpression, "star_expr": tp.CStarExpression,
    "fpdef": tp.CFunctionParameterDef, "tfpdef": tp.CFunctionParameterDef, "fplist": tp.CDefiningArglistNode,
    "if_stmt": tp.CIfStmt, "del_stmt": tp.CDelStmt, "decorator": tp.CSingleDecorator,
    "dotted_name": tp.CDottedName, "decorators": tp.CMultipleDecorators, "except_clause": tp.CExceptClause,
    "annassign": tp.CAnnotatedAssignNode, "yield_expr": tp.CYieldExpr, "yield_arg": tp.CYieldArg,
    "exprlist": tp.CTestListStarExpr, "testlist": tp.CTestListStarExpr, "testlist_star_expr": tp.CTestListStarExpr,
    "testlist_comp": tp.CTestListStarExpr, "listmaker": tp.CListmakerNode, "atom_expr": tp.CAtomExpr,
    "namedexpr_test": tp.CNamedExpr}


def test_the_table_starts_with_29_entries_and_the_first_parser_makes_60():
    code = ("from zorezive import treeprobe as tp\n"
            "before = list(tp.CPGenParserImpl.kClsForState)\n"
            "tp.CPGenParserImpl((3, 9, 0))\n"
            "after = dict(tp.CPGenParserImpl.kClsForState)\n"
            "tp.CPGenParserImpl((2, 7, 0), tp.kPy2DefaultGrammar, None, False)\n"
            "print(len(before), len(after), list(after)[:29] == before,"
            " dict(tp.CPGenParserImpl.kClsForState) == after)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out == "29 60 True True\n"


def test_the_names_added_by_the_first_parser(parser):
    table = tp.CPGenParserImpl.kClsForState
    assert list(table)[29:] == list(ADDED) and all(table[name] is cls for name, cls in ADDED.items())


@pytest.mark.parametrize("name, cls", [
    ("test", tp.CIfElseExpression), ("power", tp.CPower), ("lambdef", tp.CLambdaExpr),
    ("lambdef_nocond", tp.CLambdaExpr), ("comp_for", tp.CCompForNode), ("sync_comp_for", tp.CCompForNode),
    ("list_for", tp.CCompForNode), ("typedargslist", tp.CDefiningArglistNode),
    ("varargslist", tp.CDefiningArglistNode), ("fplist", tp.CDefiningArglistNode), ("NAME", tp.CNameLiteral)])
def test_rule_names_select_classes(parser, name, cls):
    assert tp.CPGenParserImpl.kClsForState[name] is cls


def test_classes_no_name_selects(parser):
    selected = set(tp.CPGenParserImpl.kClsForState.values())
    for cls in (tp.CStmt, tp.CExpression, tp.CKeywordLiteral, tp.CMatchStmt, tp.CCaseStmt, tp.CBinaryOp,
                tp.CTestExpr, tp.CPatternNode, tp.CSequencePatternNode, tp.CMappingPatternNode,
                tp.CClassArgumentPatternNode, tp.CClassPatternNode):
        assert cls not in selected


@pytest.fixture(scope="module")
def py38_grammar():
    from zorezive import _sproutgen
    import config
    from conftest import token_names
    names = token_names()
    return sprout.ParserGenerator(config.GetVornFilename("resources/pgen-grammars/Python-Grammar-3.8"),
                                  tok_number2name=names,
                                  op_text2number=_sproutgen.OperatorNumbers(names, {"...": 52})).make_grammar()


def test_the_class_list_covers_every_number_of_the_grammar(parser, py38_grammar):
    classes = parser._BuildClsForStateList()
    names = py38_grammar.number2symbol
    assert len(classes) == max(names) + 1
    assert classes[1] is tp.CNameLiteral and classes[2] is tp.CNumberLiteral and classes[3] is tp.CStringLiteral
    assert classes[4] is tp.CNode  # NEWLINE: no entry
    by_name = {names[number]: cls for number, cls in enumerate(classes) if number in names}
    assert by_name["power"] is tp.CPower and by_name["atom_expr"] is tp.CAtomExpr
    assert by_name["file_input"] is tp.CNode and classes[-1] is by_name[names[max(names)]]
    assert parser._BuildClsForStateList() is not classes


def test_supported_rules_are_inherited_from_the_nearest_list():
    assert tp.CNode.kSupportedRules == [] and tp.CStmt.kSupportedRules is tp.CNode.kSupportedRules
    assert tp.CAtom.kSupportedRules is tp.CExpression.kSupportedRules == []
    assert tp.CPower.kSupportedRules == ["power: atom trailer* ['**' factor]", "power: atom_expr ['**' factor]"]
    assert len(tp.COperatorExpression.kSupportedRules) == 10 and len(tp.CTestListStarExpr.kSupportedRules) == 5


@pytest.mark.parametrize("final", [tp.CFuncdefStmt, tp.CPower, tp.CNamedExpr, tp.CSingleUsedArgumentNode,
                                   tp.CClassPatternNode, tp.CIfStmt])
def test_final_classes_cannot_be_derived_from(final):
    with pytest.raises(TypeError):
        type("Derived", (final,), {})


def test_other_node_classes_can_be_derived_from():
    derived = type("Derived", (tp.CTrailer,), {})
    assert isinstance(derived(), tp.CNode) and derived().GetStateName() == "Derived"


def test_the_roster_is_registered_in_order():
    names = [name for name, value in vars(tp).items() if isinstance(value, type) and issubclass(value, tp.CNode)]
    assert len(names) == 55 and names[:4] == ["CNode", "CExpression", "CAtom", "COperatorExpression"]
    assert names[-1] == "CNamedExpr"
    assert tp.CIfStmt.__mro__[1] is tp.CStmt and tp.CDottedName.__mro__[1] is tp.CExpression
