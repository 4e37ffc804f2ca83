"""Parse trees of single logical lines for the accessor tests."""
import pytest

from zorezive import treeprobe as tp
from zorezive.utils import GetLogicalsFromText


def _trees_of_lines(parser, py27_parser):
    trees = []

    def parse(source, py27=False):
        logical, = GetLogicalsFromText(source + "\n")
        tree = (py27_parser if py27 else parser).ParseToNode(logical, False)
        trees.append(tree)
        return tree

    yield parse
    for tree in trees:
        tp.FinishedWithNode(tree)


@pytest.fixture
def line(parser, py27_parser):
    """line(source, py27=False): the tree of one logical line, returned to
    the pools when the test ends."""
    yield from _trees_of_lines(parser, py27_parser)


@pytest.fixture
def parse(parser, py27_parser):
    """The same as `line`, under the name the statement tests use."""
    yield from _trees_of_lines(parser, py27_parser)


def text_of(node):
    """The token texts under a node, joined by blanks (None stays None)."""
    if node is None:
        return None
    if node.fChildren is None:
        return node.fText
    return " ".join(text_of(child) for child in node.fChildren)
