"""Finished records left to reference counting: which qualify, with their
maps, and that a cycle given to one afterwards is still collected."""
import gc
import sys
import weakref

import pytest

from recordfixtures import Record
from vornbase import location


class Canary:
    pass


class _HoldingLoc(location.CResourceLocation):
    """A location that can hold objects."""


def finished(record):
    record.FinishedBuilding()
    return record


def tracked_map(**entries):
    """A dict of these entries, tracked: it once held a list, as a scan's
    map once holds sets."""
    made = {"held": []}
    del made["held"]
    made.update(entries)
    return made


def test_a_finished_record_of_plain_entries_is_left_out_with_its_maps(locs):
    record = Record(locs.a, "f")
    record.type_equivs = tracked_map(x=b":n1")
    record._domains = tracked_map(x=b"a;b")
    record.inst_type_equivs = tracked_map(y=b":n2")
    record.scope_seen_dict = {(locs.b, "g"): 2000.0}
    maps = (record.type_equivs, record._domains, record.inst_type_equivs, record.scope_seen_dict)
    assert gc.is_tracked(record) and all(gc.is_tracked(m) for m in maps)
    finished(record)
    assert not gc.is_tracked(record) and not any(gc.is_tracked(m) for m in maps)
    assert record.type_equivs == {"x": b":n1"} and record.scope_seen_dict == {(locs.b, "g"): 2000.0}


@pytest.mark.parametrize("give", [
    lambda record, locs: record.Merge(Record(locs.a, "f"), False),  # a list of merged records
    lambda record, locs: setattr(record, "scope_seen_dict", {"x": []}),
    lambda record, locs: setattr(record, "specialized_cls_name", ["C"]),
    lambda record, locs: setattr(record, "_inst_domains", {"x": b"a", "y": (1, [])}),
    lambda record, locs: setattr(record, "specialized_cls_name", _HoldingLoc("file:///p/h.py")),
], ids=["merged", "seen map of a list", "a list", "a tuple of a list", "a location that holds"])
def test_a_record_that_could_lead_back_to_itself_stays_collected(locs, give):
    record = Record(locs.a, "f")
    give(record, locs)
    assert gc.is_tracked(finished(record))


@pytest.mark.parametrize("close", [
    lambda record, holder: record.type_equivs.__setitem__("x", holder),
    lambda record, holder: setattr(record, "scope_seen_dict", {"x": holder}),
    lambda record, holder: setattr(record, "_domains", holder),
    lambda record, holder: setattr(record, "specialized_cls_name", holder),
], ids=["its map", "a new map", "a field", "another field"])
def test_a_cycle_given_to_a_finished_record_is_collected(locs, close):
    record = finished(Record(locs.a, "f", type_equivs={"x": b":n1"}))
    assert not gc.is_tracked(record)
    canary = Canary()
    alive = weakref.ref(canary)
    close(record, [record, canary])
    del record, canary
    gc.collect()
    assert alive() is None


def test_records_left_out_are_freed_by_reference_counting(locs):
    value = bytes(b":n1 held by the records only")
    before = sys.getrefcount(value)
    for scope in ("f", "g", "h"):
        record = finished(Record(locs.a, scope, type_equivs={"x": value}))
        assert not gc.is_tracked(record) and sys.getrefcount(value) > before
        del record
    assert sys.getrefcount(value) == before
    gc.collect()  # the check before a full collection meets no freed record
