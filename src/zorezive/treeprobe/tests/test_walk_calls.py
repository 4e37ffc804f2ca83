"""Attribute, call and subscript chains, call records and isinstance, and
the recording of a target with its value's equivalent."""
import pytest

from lines import line  # noqa: F401 (fixture)
from walking import during_walk, first_of, walk, walkers  # noqa: F401 (fixtures)
from zorezive import treeprobe as tp

# source, py27, every pair the walk records
CALLS = [
    ("f(a, b)", False, [(b"f", b":C(a,b)"), (b"f", b":g"), (b"a", b":g"), (b"b", b":g")]),
    ("f(a, b)", True, [(b"f", b":C(a,b)"), (b"f", b":g"), (b"a", b":g"), (b"b", b":g")]),
    ("a.b.c(x)", False, [(b"a.b.c", b":C(x)"), (b"a", b":g"), (b"a.b", b":g"), (b"a.b.c", b":g"), (b"x", b":g")]),
    ("a.b.c(x)", True, [(b"a.b.c", b":C(x)"), (b"a", b":g"), (b"a.b", b":g"), (b"a.b.c", b":g"), (b"x", b":g")]),
    # Empty brackets reach no call processing; a call result has no callee.
    ("f()", False, [(b"f", b":g")]),
    ("f(x)(y)", False, [(b"f", b":C(x)"), (b"f", b":g"), (b"x", b":g"), (b"y", b":g")]),
    ("a[0](x)", False, [(b"a", b":g"), (b"x", b":g")]),
    # Keyword arguments keep their places, so that the positional ones
    # before them keep theirs; "*" unpacking leaves the positions after it
    # unknown, and a call that passes nothing by position gives nothing: no
    # called record. The values are read in every case.
    ("f(a, k=1)", False, [(b"f", b":C(a,k=1)"), (b"f", b":g"), (b"a", b":g")]),
    ("f(a, k=1)", True, [(b"f", b":C(a,k=1)"), (b"f", b":g"), (b"a", b":g")]),
    ("f(a, k=g(x), j=[y])", False, [(b"g", b":C(x)"), (b"f", b":C(a,k=g(x),j=[y])"), (b"f", b":g"), (b"a", b":g"),
                                    (b"g", b":g"), (b"x", b":g"), (b"y", b":g")]),
    ("f(a, **k)", False, [(b"f", b":C(a,**k)"), (b"f", b":g"), (b"a", b":g"), (b"k", b":g")]),
    ("f(**k)", False, [(b"f", b":g"), (b"k", b":g")]),
    ("f(k=1, j=x)", False, [(b"f", b":g"), (b"x", b":g")]),
    ("f(a, *b)", False, [(b"f", b":g"), (b"a", b":g"), (b"b", b":g")]),
    ("f(a, *b, k=1)", False, [(b"f", b":g"), (b"a", b":g"), (b"b", b":g")]),
    ("f(*a)", False, [(b"f", b":g"), (b"a", b":g")]),
    ("f(*a)", True, [(b"f", b":g"), (b"a", b":g")]),
    ("f(g(x))", False, [(b"g", b":C(x)"), (b"f", b":C(g(x))"), (b"f", b":g"), (b"g", b":g"), (b"x", b":g")]),
    ("f('a b', 1, [c])", False, [(b"f", b":C('a b',1,[c])"), (b"f", b":g"), (b"c", b":g")]),
    ("f(x for x in y)", False, [(b"f", b":C(x for x in y)"), (b"f", b":g"), (b"x", b":g"), (b"y", b":g"),
                                (b"x", b":h4")]),
    ("x ** y", False, [(b"x", b":g"), (b"y", b":g")]),
    ("x ** y", True, [(b"x", b":g"), (b"y", b":g")]),
    ("await f(x)", False, [(b"f", b":C(x)"), (b"f", b":g"), (b"x", b":g")]),
    # isinstance
    ("isinstance(v, T)", False, [(b"v", b"T:"), (b"isinstance", b":C(v,T)"), (b"isinstance", b":g"), (b"v", b":g"),
                                 (b"T", b":g")]),
    ("isinstance(v, (A, m.B, (C, D), 1))", False,
     [(b"v", b"A:"), (b"v", b"m.B:"), (b"isinstance", b":C(v,(A,m.B,(C,D),1))"), (b"isinstance", b":g"),
      (b"v", b":g"), (b"A", b":g"), (b"m", b":g"), (b"m.B", b":g"), (b"C", b":g"), (b"D", b":g")]),
    ("isinstance(v.w, A)", True, [(b"v.w", b"A:"), (b"isinstance", b":C(v.w,A)"), (b"isinstance", b":g"),
                                  (b"v", b":g"), (b"v.w", b":g"), (b"A", b":g")]),
]


@pytest.mark.parametrize("source, py27, pairs", CALLS)
def test_calls_of_a_line(walk, source, py27, pairs):
    assert walk(source, py27).equivs == pairs


@pytest.mark.parametrize("source", ["isinstance(v[0], A)", "isinstance(v, T, x)", "isinstance(v, cls=T)",
                                    "isinstance(*a, T)", "m.isinstance(v, T)"])
def test_isinstance_without_an_instance_pair(walk, source):
    assert not [info for _, info in walk(source).direct if info.endswith(b":") and not info.startswith(b":")]


@pytest.mark.parametrize("source, column", [("f(x for x in y, 1)", 3), ("f(1, x for x in y)", 6)])
def test_an_unparenthesised_generator_beside_other_arguments(walk, source, column):
    with pytest.raises(SyntaxError) as raised:
        walk(source)
    assert raised.value.msg == "Generator expression must be parenthesized if not sole argument"
    assert (raised.value.lineno, raised.value.offset) == (1, column)


def test_process_function_call_face(line, walkers):
    walker = walkers[False]
    args = tp.GetUsedArgInfoList(first_of(line("f(a, b)"), tp.CTrailer).fChildren[1])
    assert during_walk(walker, lambda: walker._ProcessFunctionCall(b"callee", args)) == [
        (b"callee", b":C(a,b)"), (b"a", b":g"), (b"b", b":g")]
    assert during_walk(walker, lambda: walker._ProcessFunctionCall(b"callee", [])) == [(b"callee", b":C()")]
    assert during_walk(walker, lambda: walker._ProcessFunctionCall(None, args)) == [(b"a", b":g"), (b"b", b":g")]


# ---- targets and their equivalents ----

@pytest.mark.parametrize("target, value, trailer, pairs", [
    ("x", "v", None, [(b"x", b":n"), (b"x", b"v")]),
    ("a[0]", "v", None, [(b"a[0]", b"v")]),
    ("a.b", "f(1)", None, [(b"a.b", b":n"), (b"a.b", b"f(1)")]),
    ("x", None, None, [(b"x", b":n")]),
    ("x", "lambda: 0", None, [(b"x", b":n")]),
    ("x", "f()", b"[0]", [(b"x", b":n"), (b"x", b"f()[0]")]),
    ("x", "[1]", b"[0]", [(b"x", b":n")]),
])
def test_append_equiv_node(line, walkers, target, value, trailer, pairs):
    walker = walkers[False]
    value_node = line(value) if value else None
    assert during_walk(walker, lambda: walker._AppendEquivNode(line(target), value_node, trailer)) == pairs


@pytest.mark.parametrize("value, subscript, pairs", [
    ("x + y", 1, [(b"t", b":n"), (b"t", b":O(x+y)[1]")]),
    ("x + y", -1, [(b"t", b":n"), (b"t", b":O(x+y)[]")]),
    ("f()", 0, [(b"t", b":n"), (b"t", b"f()[0]")]),
    ("f()", -3, [(b"t", b":n"), (b"t", b"f()[-3]")]),
    ("[1, 2]", 0, [(b"t", b":n")]),
    (None, 0, [(b"t", b":n")]),
])
def test_append_subscripted_equiv_node(line, walkers, value, subscript, pairs):
    walker = walkers[False]
    value_node = line(value) if value else None
    assert during_walk(walker, lambda: walker._AppendSubscriptedEquivNode(line("t"), value_node, subscript)) == pairs


@pytest.mark.parametrize("info, pairs", [("", []), (None, []), ("C:", [(b"a.b", b"C:")]), (b"D:", [(b"a.b", b"D:")])])
def test_add_node_info_str(line, walkers, info, pairs):
    walker = walkers[False]
    assert during_walk(walker, lambda: walker._AddNodeInfoStr(line("a.b"), info)) == pairs
