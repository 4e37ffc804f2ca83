"""The statement visits called from scripts with nodes or lists they do not
take: clear errors, never a crash."""
import pytest

from zorezive import treeprobe as tp


@pytest.mark.parametrize("operation, accessor", [("_VisitReturn", "GetValue"), ("_VisitYield", "GetValue")])
def test_return_and_yield_read_any_node_by_its_accessors(operation, accessor):
    with pytest.raises(AttributeError, match=f"object has no attribute '{accessor}'$"):
        getattr(tp.CNodeWalker((3, 9, 0)), operation)(tp.CNode())


def test_parameter_lists_hold_records_and_nested_lists():
    walker = tp.CNodeWalker((3, 9, 0))
    # records without a name (a bare "*") record nothing, so no line is needed
    assert walker._ProcessDefiningArgList([[tp.CArgInfo()], tp.CArgInfo()]) is None
    assert walker._ProcessLambdaDefiningArgList([[[]], tp.CArgInfo()]) is None
    for process in (walker._ProcessDefiningArgList, walker._ProcessLambdaDefiningArgList):
        with pytest.raises(TypeError, match="^Cannot convert int to CArgInfo$"):
            process([1])
        with pytest.raises(TypeError):
            process(None)
