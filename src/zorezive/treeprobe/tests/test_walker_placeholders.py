"""Visits of the node walker that are not built yet raise
NotImplementedError naming themselves, from their script faces."""
import pytest

from conftest import leaf, make_factory, rule
from zorezive import treeprobe as tp


def test_pending_case_clause_names_itself():
    factory = make_factory(rule_class=tp.CCaseStmt)
    case = rule(factory, [leaf(factory, "case"), leaf(factory, "x")])
    with pytest.raises(NotImplementedError, match="^_VisitCaseStmt$"):
        tp.CNodeWalker((3, 9, 0))._VisitCaseStmt(case)
