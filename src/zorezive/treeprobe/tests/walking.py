"""Walking single logical lines with a node walker, for the walker tests."""
import pytest

from conftest import nodes_of
from zorezive import treeprobe as tp
from zorezive.utils import GetLogicalsFromText


class Walked:
    """What one walk left on its line."""

    def __init__(self, logical):
        self.logical = logical
        self.equivs = logical.fTypeEquivs or []
        self.args = logical.fArgTypeEquivs or []

    @property
    def loads(self):
        return [name for name, info in self.equivs if info == b":g"]

    @property
    def direct(self):
        """The pairs the visits appended, without the loads and the ":h" bindings."""
        return [(n, i) for n, i in self.equivs if i != b":g" and not i.startswith(b":h")]


@pytest.fixture(scope="session")
def walkers():
    return {False: tp.CNodeWalker((3, 9, 0)), True: tp.CNodeWalker((2, 7, 18))}


def _walking(parser, py27_parser, walkers):
    trees = []

    def walk(source, py27=False):
        logical, = GetLogicalsFromText(source + "\n")
        tree = (py27_parser if py27 else parser).ParseToNode(logical, False)
        trees.append(tree)
        walkers[py27].Walk(tree, logical)
        return Walked(logical)

    yield walk
    for tree in trees:
        tp.FinishedWithNode(tree)


@pytest.fixture
def walk(parser, py27_parser, walkers):
    """walk(source, py27=False): the equivalents a walk of one line records."""
    yield from _walking(parser, py27_parser, walkers)


def first_of(tree, cls):
    """The first node of class cls in a tree, parents first."""
    return next(node for node in nodes_of(tree) if isinstance(node, cls))


def during_walk(walker, action, args=False):
    """Runs action() in the middle of a walk of a line that records nothing
    itself (from a script accessor of its root), so the walker's recording
    operations have a line; returns the line's type equivalents (its
    argument type equivalents when args)."""
    from conftest import AWAIT, NUMBER, leaf, make_factory, rule

    logical, = GetLogicalsFromText("x\n")

    class Hook(tp.CAtomExpr):
        def GetAtom(self):
            action()
            return tp.CAtomExpr.GetAtom(self)

    factory = make_factory(rule_class=Hook)
    walker.Walk(rule(factory, [leaf(factory, "await", 0, AWAIT), leaf(factory, "1", 1, NUMBER)]), logical)
    return (logical.fArgTypeEquivs if args else logical.fTypeEquivs) or []
