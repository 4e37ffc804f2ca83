"""Names in load context and names bound inside expressions: name leaves,
attribute chains, comprehension clauses and dotted names."""
import pytest

from walking import walk, walkers  # noqa: F401 (fixtures)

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
