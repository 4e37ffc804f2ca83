"""Visits of the node walker that are not built yet raise
NotImplementedError naming themselves, from their script faces."""
import pytest

from lines import line  # noqa: F401 (fixture)
from zorezive import treeprobe as tp

# (operation, arguments after the node)
PENDING = [
    ("_VisitImportNames", ()),
    ("_VisitFromImport", ()),
    ("_VisitExprStmt", ()),
    ("_VisitAssignment", ()),
    ("_VisitAugAssign", ()),
    ("_VisitAnnotatedAssign", ()),
    ("_VisitForStmt", ()),
    ("_VisitWithItem", ()),
    ("_ProcessTargets", (None,)),
    ("_VisitFuncdef", ()),
    ("_VisitParameters", ()),
    ("_VisitLambdaExpr", ()),
    ("_VisitSingleDecorator", ()),
    ("_VisitClassdef", ()),
    ("_VisitGlobalStmt", ()),
    ("_VisitNonlocalStmt", ()),
    ("_VisitReturn", ()),
    ("_VisitYield", ()),
    ("_VisitExceptClause", ()),
    ("_VisitCaseStmt", ()),
]


@pytest.mark.parametrize("operation, rest", PENDING)
def test_pending_visit_names_itself(line, operation, rest):
    walker = tp.CNodeWalker((3, 9, 0))
    with pytest.raises(NotImplementedError, match="^" + operation + "$"):
        getattr(walker, operation)(line("x"), *rest)


@pytest.mark.parametrize("operation", ["_ProcessDefiningArgList", "_ProcessLambdaDefiningArgList"])
def test_pending_parameter_lists_name_themselves(operation):
    with pytest.raises(NotImplementedError, match="^" + operation + "$"):
        getattr(tp.CNodeWalker((3, 9, 0)), operation)([])
