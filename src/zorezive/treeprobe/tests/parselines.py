"""Parses single logical lines for the accessor tests and returns every
tree to the pools when the test ends."""
import pytest

from zorezive import treeprobe as tp
from zorezive.utils import GetLogicalsFromText

PY39 = (3, 9, 0)


@pytest.fixture
def parse(parser, py27_parser):
    trees = []

    def parse_line(text, py27=False):
        line, = GetLogicalsFromText(text + "\n")
        tree = (py27_parser if py27 else parser).ParseToNode(line, False)
        trees.append(tree)
        return tree

    yield parse_line
    for tree in trees:
        tp.FinishedWithNode(tree)


def text_of(node):
    """The leaves' texts of a node joined by blanks (None for None)."""
    if node is None:
        return None
    if node.fChildren is None:
        return node.fText
    return " ".join(text_of(child) for child in node.fChildren)
