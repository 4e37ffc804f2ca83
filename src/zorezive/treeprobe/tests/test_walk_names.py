"""Names in load context and names bound inside expressions: name leaves,
attribute chains, comprehension clauses and dotted names."""
import pytest

from lines import line  # noqa: F401 (fixture)
from walking import during_walk, first_of, walk, walkers  # noqa: F401 (fixtures)
from zorezive import treeprobe as tp

# source, py27, the pairs recorded (loads and bindings within expressions)
LINES = [
    ("x", False, [(b"x", b":g")]),
    ("x + x + y + x", False, [(b"x", b":g"), (b"y", b":g")]),
    ("a.b.c", False, [(b"a", b":g"), (b"a.b", b":g"), (b"a.b.c", b":g")]),
    ("a.b.c", True, [(b"a", b":g"), (b"a.b", b":g"), (b"a.b.c", b":g")]),
    ("a(x).b[i].c", False,
     [(b"a", b":C(x)"), (b"a", b":g"), (b"x", b":g"), (b"a(x).b", b":g"), (b"i", b":g"), (b"a(x).b[i].c", b":g")]),
    ("True or None or False", False, []),
    ("[x for x in y if x]", False, [(b"x", b":g"), (b"y", b":g"), (b"x", b":h3")]),
    ("[x for x in y if x]", True, [(b"x", b":g"), (b"y", b":g"), (b"x", b":h3")]),
    ("[a for a in b] + [a for a in c]", False,
     [(b"a", b":g"), (b"b", b":g"), (b"c", b":g"), (b"a", b":h3"), (b"a", b":h11")]),
    ("{k: v for k, v in d}", False, [(b"k", b":g"), (b"v", b":g"), (b"d", b":g"), (b"k", b":h5"), (b"v", b":h7")]),
    ("[1 for p.q in r]", False, [(b"p", b":g"), (b"r", b":g"), (b"p.q", b":h5")]),
    ("(y for x in xs for y in x)", False,
     [(b"y", b":g"), (b"xs", b":g"), (b"x", b":g"), (b"x", b":h3"), (b"y", b":h7")]),
    ("[t[i] for i in n]", False, [(b"t", b":g"), (b"i", b":g"), (b"n", b":g"), (b"i", b":h6")]),
]


@pytest.mark.parametrize("source, py27, pairs", LINES)
def test_names_of_a_line(walk, source, py27, pairs):
    assert walk(source, py27).equivs == pairs


# visit, source, within_sub_expr (for a store), the pairs the walk records
CONTEXTS = [
    ("store", "a.b", False, [(b"a", b":g")]),
    ("load", "a.b", False, [(b"a", b":g"), (b"a.b", b":g")]),
    ("store", "a.b.c", False, [(b"a", b":g"), (b"a.b", b":g")]),
    ("store", "x", False, []),
    ("store", "x", True, [(b"x", b":h0")]),
    ("store", "a.b", True, [(b"a", b":g"), (b"a.b", b":h2")]),
    # A subscript is read even inside a binding target.
    ("store", "a[i]", False, [(b"a", b":g"), (b"i", b":g")]),
    ("store", "a[i].b", True, [(b"a", b":g"), (b"i", b":g"), (b"a[i].b", b":h5")]),
    ("store", "True", True, []),
]


@pytest.mark.parametrize("visit, source, within, pairs", CONTEXTS)
def test_names_in_load_and_store_context(line, walkers, visit, source, within, pairs):
    walker, node = walkers[False], line(source)
    if visit == "store":
        recorded = during_walk(walker, lambda: walker._VisitStoreContextNode(node, within))
    else:
        recorded = during_walk(walker, lambda: walker._VisitLoadContextNode(node))
    assert recorded == pairs


def test_dotted_names_load_every_prefix_in_any_context(line, walkers):
    walker, dotted = walkers[False], first_of(line("@a.b.c"), tp.CDottedName)
    assert during_walk(walker, lambda: walker._VisitStoreContextNode(dotted)) == [
        (b"a", b":g"), (b"a.b", b":g"), (b"a.b.c", b":g")]



def test_a_named_argument_goes_to_the_named_expression_visit(walk):
    # name := value binds the name like a target (the target operations),
    # and the value is read.
    assert walk("f(n := m)").equivs[:2] == [(b"n", b":n"), (b"n", b"m")]


@pytest.mark.parametrize("source, pairs", [
    ("a.b = 1", [(b"a.b", b":n"), (b"a.b", b":tint|0|: 1"), (b"a", b":g")]),
    ("a.b.c = x", [(b"a.b.c", b":n"), (b"a.b.c", b"x"), (b"a", b":g"), (b"a.b", b":g"), (b"x", b":g")]),
    ("a[i] = v", [(b"a[i]", b"v"), (b"a", b":g"), (b"i", b":g"), (b"v", b":g")]),
    ("y = (n := 5)", [(b"y", b":n"), (b"n", b":n"), (b"n", b":tint|0|: 5")]),
])
def test_whole_lines_with_targets(walk, source, pairs):
    assert walk(source).equivs == pairs
