"""Fully scoped names (CFullyScopedName): the three ways of making one, the
constructor's checks, printing, hash, equality and order."""
import pytest

from vornbase import location
from vorntest import namefactsprobe as probe
from vorntest import resolvedprobe
from zorezive import namefacts as nf

CFSN = nf.CFullyScopedName
P = location.CreateFromUrl("file:/p.py")
Q = location.CreateFromUrl("file:/q.py")

MAKERS = {
    "constructor": CFSN,
    "factory": nf.FullyScopedName,
    "native factory": lambda *fields: probe.call("FullyScopedName", *fields),
}


def fields(value):
    return (value.loc, value.scope_name, value.name)


@pytest.mark.parametrize("make", MAKERS.values(), ids=MAKERS)
def test_every_maker_stores_text(make):
    value = make(P, b"A|0|", "f")
    assert fields(value) == (P, "A|0|", "f") == resolvedprobe.fields(value)
    assert type(value.scope_name) is str
    other = CFSN(P, "A|0|", "f")
    assert value == other and not value != other and hash(value) == hash(other) == hash(fields(other))


def test_fast_factory_keeps_none_and_decodes_bytes():
    value = nf.FullyScopedName(None, b"m", None)
    assert fields(value) == (None, "m", None)
    assert repr(nf.FullyScopedName(None, "A|0|", "f")) == "CFullyScopedName(None, 'A|0|', 'f')"
    assert nf.FullyScopedName(scope_name="", name="x", loc=P) == CFSN(loc=P, scope_name="", name="x")


@pytest.mark.parametrize("scope_name, parent, leaf", [
    ("", "", ""),
    ("A|0|.f|0|", "A|0|", "f|0|"),
    ("f", "", "f"),
    ("Dict|0|[a.b,c]", "", "Dict|0|[a.b,c]"),
    (b"a.b", "a", "b"),
])
def test_for_scope_name(scope_name, parent, leaf):
    value = nf.FullyScopedForScopeName(P, scope_name)
    assert type(value) is CFSN and fields(value) == (P, parent, leaf)
    assert probe.call("FullyScopedForScopeName", P, scope_name) == value
    assert nf.FullyScopedForScopeName(scope_name=scope_name, loc=P) == value


def test_for_scope_name_of_none():
    with pytest.raises(TypeError, match="has no len"):
        nf.FullyScopedForScopeName(P, None)


def test_not_equal_is_the_negation_of_equal_against_any_object():
    value = CFSN(P, "A|0|", "f")
    for other in (None, fields(value), "f"):
        assert not value == other and value != other
        assert value < other  # a value sorts before any other type


@pytest.mark.parametrize("a, b", [
    ((P, "", "f"), (Q, "", "f")), ((P, "A", "f"), (P, "B", "f")), ((P, "A", "f"), (P, "A", "g")),
    ((None, "A", "f"), (None, "A", None)),
])
def test_any_differing_field_makes_values_unequal(a, b):
    assert CFSN(*a) != CFSN(*b) and not CFSN(*a) == CFSN(*b)


def test_less_than_is_the_order_of_the_field_tuples():
    a, b = CFSN(P, "b", "x"), CFSN(P, "a", "y")
    assert b < a and not a < b  # never each less than the other
    assert a > b and not b > a  # the mirrored less-than
    values = [CFSN(Q, "a", "a"), a, b, CFSN(P, "a", "x"), CFSN(P, "a", "x")]
    assert sorted(values) == sorted(values, key=fields)
    assert not a < CFSN(*fields(a))
    # Equal locations, None among them, are passed over: no order is asked of them.
    assert sorted([CFSN(None, "b", "x"), CFSN(None, "a", "y")]) == [CFSN(None, "a", "y"), CFSN(None, "b", "x")]


def test_order_errors():
    with pytest.raises(TypeError):
        CFSN(None, "a", "x") < CFSN(P, "a", "x")
    with pytest.raises(TypeError):
        CFSN(P, "a", "x") <= CFSN(P, "a", "x")
    with pytest.raises(TypeError):
        CFSN(P, "a", "x") >= CFSN(P, "a", "x")


def test_fields_are_read_only():
    value = CFSN(P, "a", "x")
    for name in ("loc", "scope_name", "name"):
        with pytest.raises(AttributeError):
            setattr(value, name, None)


@pytest.mark.parametrize("args", [
    (P, None, "f"),        # the scope name must be text
    (object(), "A", "f"),  # the location must be a location or None
    (P, "A", 5),           # the name must be text or None
])
def test_constructor_checks_with_assertions_on(args):
    with pytest.raises(AssertionError):
        CFSN(*args)


def test_fast_factory_runs_no_checks():
    assert fields(nf.FullyScopedName(P, None, "f")) == (P, None, "f")
    marker = object()
    assert nf.FullyScopedName(marker, "", "").loc is marker


def test_constructor_when_optimized(run_optimized):
    out = run_optimized(
        "from zorezive import namefacts as nf\n"
        "print(nf.CFullyScopedName(None, None, 'f'))\n"
        "try:\n"
        "    nf.CFullyScopedName(None, 5, 'f')\n"
        "except ValueError as e:\n"
        "    print(e)\n")
    assert out.splitlines() == ["CFullyScopedName(None, None, 'f')", "Not bytes or unicode: 5"]


def test_argument_errors():
    with pytest.raises(TypeError, match="takes exactly 3 positional arguments"):
        CFSN(P, "a")
    with pytest.raises(TypeError, match="unexpected keyword argument"):
        nf.FullyScopedName(P, "a", "b", scope="c")
    with pytest.raises(TypeError, match="takes exactly 2 positional arguments"):
        nf.FullyScopedForScopeName(P)


def test_values_as_set_members_and_keys():
    names = {CFSN(P, "a", "x"), nf.FullyScopedName(P, b"a", b"x"), nf.FullyScopedForScopeName(P, "a.x")}
    assert names == {CFSN(P, "a", "x")}
