"""Visits of the node walker that are not built yet raise
NotImplementedError naming themselves, from their script faces."""
import pytest

from conftest import leaf, make_factory, rule
from lines import line  # noqa: F401 (fixture)
from walking import first_of
from zorezive import treeprobe as tp

# (operation, source of a line, class of the node handed over, arguments after it)
PENDING = [
    ("_VisitImportNames", "import os", tp.CImportNamesStmt, ()),
    ("_VisitFromImport", "from m import x", tp.CFromImportStmt, ()),
    ("_VisitExprStmt", "x = 1", tp.CExprStmt, ()),
    ("_VisitAssignment", "x = 1", tp.CExprStmt, ()),
    ("_VisitAugAssign", "x += 1", tp.CExprStmt, ()),
    ("_VisitAnnotatedAssign", "x: int = 1", tp.CExprStmt, ()),
    ("_VisitForStmt", "for i in x: pass", tp.CForStmt, ()),
    ("_VisitWithItem", "with a as b: pass", tp.CWithItem, ()),
    ("_ProcessTargets", "x", tp.CNode, (None,)),
    ("_VisitFuncdef", "def f(a): pass", tp.CFuncdefStmt, ()),
    ("_VisitParameters", "def f(a): pass", tp.CParametersNode, ()),
    ("_VisitLambdaExpr", "lambda: 0", tp.CLambdaExpr, ()),
    ("_VisitSingleDecorator", "@d", tp.CSingleDecorator, ()),
    ("_VisitClassdef", "class A: pass", tp.CClassdefStmt, ()),
    ("_VisitGlobalStmt", "global a", tp.CGlobalStmt, ()),
    ("_VisitNonlocalStmt", "nonlocal a", tp.CNonlocalStmt, ()),
    ("_VisitReturn", "return x", tp.CReturnStmt, ()),
    ("_VisitYield", "yield x", tp.CYieldExpr, ()),
    ("_VisitExceptClause", "except E as e:", tp.CExceptClause, ()),
]


@pytest.mark.parametrize("operation, source, cls, rest", PENDING)
def test_pending_visit_names_itself(line, operation, source, cls, rest):
    walker = tp.CNodeWalker((3, 9, 0))
    with pytest.raises(NotImplementedError, match="^" + operation + "$"):
        getattr(walker, operation)(first_of(line(source), cls), *rest)


@pytest.mark.parametrize("operation", ["_ProcessDefiningArgList", "_ProcessLambdaDefiningArgList"])
def test_pending_parameter_lists_name_themselves(operation):
    with pytest.raises(NotImplementedError, match="^" + operation + "$"):
        getattr(tp.CNodeWalker((3, 9, 0)), operation)([])


def test_pending_case_clause_names_itself():
    factory = make_factory(rule_class=tp.CCaseStmt)
    case = rule(factory, [leaf(factory, "case"), leaf(factory, "x")])
    with pytest.raises(NotImplementedError, match="^_VisitCaseStmt$"):
        tp.CNodeWalker((3, 9, 0))._VisitCaseStmt(case)
