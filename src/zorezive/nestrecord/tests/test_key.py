"""CNestRecordKey: a value with equality and hash over its five fields, and
no order."""
import gc
import weakref

import pytest

from vornbase import location
from zorezive import nestrecord as nr


def test_str_and_utf8_bytes_make_one_key(locs):
    a = nr.CNestRecordKey(locs.a, "C.é", ":p", locs.a, "C.é")
    b = nr.CNestRecordKey(locs.a, "C.é".encode(), b":p", locs.a, "C.é".encode())
    assert a == b and hash(a) == hash(b) and len({a, b}) == 1
    assert (b.for_scope, b.scan_name, b.scanned_scope) == ("C.é", ":p", "C.é")
    assert hash(a) == hash((locs.a, "C.é", ":p", locs.a, "C.é"))


@pytest.mark.parametrize("other", [
    ("b", "C", ":p", "a", "C"), ("a", "D", ":p", "a", "C"), ("a", "C", ":q", "a", "C"),
    ("a", "C", ":p", "b", "C"), ("a", "C", ":p", "a", ""), ("a", "C", None, None, None),
])
def test_keys_differing_in_any_field_are_unequal(locs, other):
    key = nr.CNestRecordKey(locs.a, "C", ":p", locs.a, "C")
    fields = [getattr(locs, f) if f in ("a", "b") else f for f in other]
    fields[3] = None if other[3] is None else getattr(locs, other[3])
    assert key != nr.CNestRecordKey(*fields) and not key == nr.CNestRecordKey(*fields)


@pytest.mark.parametrize("compare", [
    lambda a, b: a < b, lambda a, b: a <= b, lambda a, b: a > b, lambda a, b: a >= b,
    lambda a, b: a <= None, lambda a, b: None <= a, lambda a, b: sorted([a, b]), lambda a, b: a <= a,
])
def test_keys_have_no_order(locs, compare):
    a = nr.CNestRecordKey(locs.a, "C", ":p", locs.a, "C")
    b = nr.CNestRecordKey(locs.b, "", ":p", locs.b, "")
    with pytest.raises(TypeError):
        compare(a, b)


def test_a_key_against_another_type(locs):
    key = nr.CNestRecordKey(locs.a, "", None, None, None)
    assert key != None and not key == None  # noqa: E711 (the operators are what is tested)
    assert key != (locs.a, "", None, None, None)


def test_fields_are_read_only_and_shown_in_the_text_form(locs):
    key = nr.CNestRecordKey(for_loc=locs.a, for_scope="C", scan_name=":p", scanned_loc=None, scanned_scope=None)
    assert repr(key) == "CNestRecordKey(CResourceLocation('file:///p/a.py'), 'C', ':p', None, None)"
    with pytest.raises(AttributeError):
        key.for_scope = "D"


@pytest.mark.parametrize("args", [
    ("file:///p/a.py", "C", ":p", None, None),  # not a location
    ("LOC", 3, ":p", None, None),                # a scope that is not text
    ("LOC", "C", "p", None, None),               # a scan name without its colon
    ("LOC", ":C", ":p", None, None),             # a scope with a colon in front
    ("LOC", "C", ":p", "file:///x", None),       # a scanned file that is not a location
])
def test_assertions_refuse_malformed_keys(locs, args):
    args = [locs.a if a == "LOC" else a for a in args]
    with pytest.raises(AssertionError):
        nr.CNestRecordKey(*args)


def test_without_assertions_malformed_text_is_stored(run_optimized):
    out = run_optimized(
        "from vornbase import location\n"
        "from zorezive import nestrecord as nr\n"
        "loc = location.CreateFromUrl('file:///x.py')\n"
        "key = nr.CNestRecordKey(loc, ':C', 'p', None, None)\n"
        "print(key.for_scope, key.scan_name)\n")
    assert out == ":C p\n"


@pytest.mark.parametrize("args, kwargs", [((1, 2, 3, 4), {}), ((1, 2, 3, 4, 5, 6), {}),
                                          ((1, 2, 3, 4, 5), {"scope": 1})])
def test_constructor_takes_exactly_five_arguments(args, kwargs):
    with pytest.raises(TypeError):
        nr.CNestRecordKey(*args, **kwargs)


class _HoldingLoc(location.CResourceLocation):
    """A location that can hold objects, a key among them."""


@pytest.mark.parametrize("make, tracked", [
    (lambda locs: (locs.a, "C", ":p", locs.b, "C"), False),
    (lambda locs: (locs.a, "", None, None, None), False),
    (lambda locs: (_HoldingLoc("file:///p/h.py"), "C", None, None, None), True),
    (lambda locs: (locs.a, "C", ":p", _HoldingLoc("file:///p/h.py"), "C"), True),
])
def test_only_keys_that_could_lead_back_to_themselves_are_collected(locs, make, tracked):
    # Keys of interned locations and text are left to reference counting;
    # one through a location that can hold it is still found in a cycle.
    fields = make(locs)
    key = nr.CNestRecordKey(*fields)
    assert gc.is_tracked(key) is tracked
    if tracked:
        holder = next(f for f in fields if isinstance(f, _HoldingLoc))
        holder.fInspectTime = key
        ref = weakref.ref(holder)
        del holder, key, fields
        gc.collect()
        assert ref() is None


class _HashedByUrl(location.CResourceLocation):
    """A location whose hash follows its URL, which may change."""

    def __hash__(self):
        return hash(self.fUrl)


def test_a_key_hashes_as_its_fields_whatever_its_locations_do(locs):
    # A key of interned locations may keep its hash; one whose location
    # hashes by a field that changes must follow it.
    plain = nr.CNestRecordKey(locs.a, "C", ":p", locs.b, "C")
    assert hash(plain) == hash(plain) == hash((locs.a, "C", ":p", locs.b, "C"))
    moving = _HashedByUrl("file:///p/m.py")
    key = nr.CNestRecordKey(locs.a, "C", ":p", moving, "C")
    before = hash(key)
    moving.fUrl = "file:///p/elsewhere.py"
    assert hash(key) == hash((locs.a, "C", ":p", moving, "C")) != before
    assert {key: 1}[nr.CNestRecordKey(locs.a, "C", ":p", moving, "C")] == 1
