"""Walking single logical lines with a type-hint walker, for the hint tests."""
import types

import pytest

from zorezive import stanza
from zorezive import treeprobe as tp
from zorezive.utils import GetLogicalsFromText


def hint_pairs(pairs):
    return [(name, info) for name, info in pairs or [] if info.startswith(b":y")]


def record_parameters(tree, logical):
    """Records a def's parameter names on its line as the node walker does
    (":n" argument pairs, in order): what a signature comment's hints are
    named after."""
    def_node = tree if isinstance(tree, tp.CFuncdefStmt) else None
    for node in [tree] + list(tree.fChildren or []):
        if isinstance(node, tp.CFuncdefStmt):
            def_node = node
    if def_node is None:
        return
    for record in tp.GetDefiningArgInfoList(def_node.GetParameters()):
        if isinstance(record, tp.CArgInfo) and record.name is not None:
            logical.AppendArgTypeEquiv(record.name.fText.encode(), b":n")


@pytest.fixture(scope="session")
def hint_walker():
    return tp.CTypeHintWalker((3, 9, 0), tp.kPy3DefaultGrammar, tp.CNodeWalker((3, 9, 0)))


@pytest.fixture
def hints(parser, hint_walker):
    """hints(source, first_in_def=False): what a type-hint walk of the one
    logical line of source records: .equivs and .args (the ":y" pairs of
    the line's two lists), .loads (the names the general node walker
    recorded) and .logical."""
    trees = []

    def walk(source, first_in_def=False):
        logical, = GetLogicalsFromText(source + "\n")
        tree = None
        if logical.fType != stanza.kComment:
            tree = parser.ParseToNode(logical, False)
            trees.append(tree)
            record_parameters(tree, logical)
        hint_walker.Walk(tree, logical, first_in_def)
        return types.SimpleNamespace(
            logical=logical, equivs=hint_pairs(logical.fTypeEquivs), args=hint_pairs(logical.fArgTypeEquivs),
            loads=[name for name, info in logical.fTypeEquivs or [] if info == b":g"])

    yield walk
    for tree in trees:
        tp.FinishedWithNode(tree)
