"""What assignments, for-loop headers and with items record: every bound
name with the equivalent of the value (or the part of it) it receives."""
import pytest

from walking import walk, walkers  # noqa: F401 (fixtures)


def as_bytes(pairs):
    return [(name.encode(), info.encode()) for name, info in pairs]


ASSIGNMENT_LINES = [
    ("a = 1", [("a", ":n"), ("a", ":tint|0|: 1")]),
    ("a = b = f()", [("a", ":n"), ("a", "f()"), ("b", ":n"), ("b", "f()"), ("f", ":g")]),
    ("a, b = 1, 2", [("a", ":n"), ("a", ":tint|0|: 1"), ("b", ":n"), ("b", ":tint|0|: 2")]),
    ("a, b = f()", [("a", ":n"), ("a", "f()[0]"), ("b", ":n"), ("b", "f()[1]"), ("f", ":g")]),
    ("[a, b] = (x, y)", [("a", ":n"), ("a", "x"), ("b", ":n"), ("b", "y"), ("x", ":g"), ("y", ":g")]),
    ("(a, b), c = x", [("a", ":n"), ("a", "x[0][0]"), ("b", ":n"), ("b", "x[0][1]"), ("c", ":n"), ("c", "x[1]"),
                       ("x", ":g")]),
    ("(a, b), c = (1, 2), v", [("a", ":n"), ("a", ":tint|0|: 1"), ("b", ":n"), ("b", ":tint|0|: 2"),
                               ("c", ":n"), ("c", "v"), ("v", ":g")]),
    # c falls back on the whole value, and a tuple display has no element equivalent
    ("a, b, c = 1, 2", [("a", ":n"), ("a", ":tint|0|: 1"), ("b", ":n"), ("b", ":tint|0|: 2"), ("c", ":n")]),
    ("a, *rest = x", [("a", ":n"), ("a", "x[0]"), ("rest", ":n"), ("rest", ":tlist|0|:"), ("x", ":g")]),
    ("self.x = v", [("self.x", ":n"), ("self.x", "v"), ("self", ":g"), ("v", ":g")]),
    ("a[i] = v", [("a[i]", "v"), ("a", ":g"), ("i", ":g"), ("v", ":g")]),
    ("a.b, c[0] = v, w", [("a.b", ":n"), ("a.b", "v"), ("c[0]", "w"), ("a", ":g"), ("c", ":g"), ("v", ":g"),
                          ("w", ":g")]),
    ("x = a + b", [("x", ":n"), ("x", ":Oa+b"), ("a", ":g"), ("b", ":g")]),
    ("x = y if c else z", [("x", ":n"), ("y", ":g"), ("c", ":g"), ("z", ":g")]),
    ("x = [v for v in vs]", [("x", ":n"), ("x", ":tlist|0|:"), ("v", ":g"), ("vs", ":g"), ("v", ":h5")]),
    ("x += 1", [("x", ":g")]),
    ("self.n -= k", [("self", ":g"), ("self.n", ":g"), ("k", ":g")]),
    ("x: int", [("int", ":g")]),
    ("x: int = 5", [("x", ":n"), ("x", ":tint|0|: 5"), ("int", ":g")]),
    ("self.x: List[int] = f(a)", [("f", ":C(a)"), ("self.x", ":n"), ("self.x", "f(a)"), ("self", ":g"),
                                  ("List", ":g"), ("int", ":g"), ("f", ":g"), ("a", ":g")]),
    ("() = x", [("x", ":g")]),
    # "..." is an element as x = ... is a value: its target gets no equivalent
    ("a, b = 1, ...", [("a", ":n"), ("a", ":tint|0|: 1"), ("b", ":n")]),
    ("a, b = ..., 1", [("a", ":n"), ("b", ":n"), ("b", ":tint|0|: 1")]),
    ("[a, b] = c, ...", [("a", ":n"), ("a", "c"), ("b", ":n"), ("c", ":g")]),
    ("a, b = (..., c)", [("a", ":n"), ("b", ":n"), ("b", "c"), ("c", ":g")]),
    ("a, b = [c, ...]", [("a", ":n"), ("a", "c"), ("b", ":n"), ("c", ":g")]),
]


@pytest.mark.parametrize("source, expected", ASSIGNMENT_LINES)
def test_assignment_lines(walk, source, expected):
    assert walk(source).equivs == as_bytes(expected)


LOOP_AND_WITH_LINES = [
    ("for i in items:", [("i", ":n"), ("i", "items[]"), ("items", ":g")]),
    ("for k, v in d.items():", [("k", ":n"), ("k", "d.items()[][0]"), ("v", ":n"), ("v", "d.items()[][1]"),
                                ("d", ":g"), ("d.items", ":g")]),
    ("for i in [1, 2]:", [("i", ":n")]),
    ("for self.i in r: f(i)", [("self.i", ":n"), ("self.i", "r[]"), ("f", ":C(i)"), ("self", ":g"), ("r", ":g"),
                              ("f", ":g"), ("i", ":g")]),
    ("with open(p) as f:", [("f", ":n"), ("f", "open(p)"), ("open", ":C(p)"), ("open", ":g"), ("p", ":g")]),
    ("with a as (b, c), d:", [("b", ":n"), ("b", "a[0]"), ("c", ":n"), ("c", "a[1]"), ("a", ":g"), ("d", ":g")]),
    ("with a as self.x:", [("self.x", ":n"), ("self.x", "a"), ("a", ":g")]),
]


@pytest.mark.parametrize("source, expected", LOOP_AND_WITH_LINES)
def test_loop_and_with_lines(walk, source, expected):
    assert walk(source).equivs == as_bytes(expected)


# A parenthesised name is bound like the bare name, and the targets after a
# starred one receive the values counted from the end; a value with a starred
# element is not split, since its positions are not known.
@pytest.mark.parametrize("source, expected", [
    ("(a) = 1", [("a", ":n"), ("a", ":tint|0|: 1")]),
    ("((a)), b = f()", [("a", ":n"), ("a", "f()[0]"), ("b", ":n"), ("b", "f()[1]"), ("f", ":g")]),
    ("for (i) in r:", [("i", ":n"), ("i", "r[]"), ("r", ":g")]),
    ("with a as (f):", [("f", ":n"), ("f", "a"), ("a", ":g")]),
    ("first, *mid, last = parts", [("first", ":n"), ("first", "parts[0]"), ("mid", ":n"), ("mid", ":tlist|0|:"),
                                   ("last", ":n"), ("last", "parts[-1]"), ("parts", ":g")]),
    ("a, *m, b, c = f()", [("a", ":n"), ("a", "f()[0]"), ("m", ":n"), ("m", ":tlist|0|:"), ("b", ":n"),
                           ("b", "f()[-2]"), ("c", ":n"), ("c", "f()[-1]"), ("f", ":g")]),
    ("a, *m, b = 1, 2, 3", [("a", ":n"), ("a", ":tint|0|: 1"), ("m", ":n"), ("m", ":tlist|0|:"), ("b", ":n"),
                            ("b", ":tint|0|: 3")]),
    ("a, b = 1, *r", [("a", ":n"), ("b", ":n"), ("r", ":g")]),
    ("a, b = *r, v", [("a", ":n"), ("b", ":n"), ("r", ":g"), ("v", ":g")]),
])
def test_parenthesised_and_starred_targets(walk, source, expected):
    assert walk(source).equivs == as_bytes(expected)
