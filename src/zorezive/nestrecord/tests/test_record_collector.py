"""A finished record's maps of plain entries are left to reference counting,
and a cycle given to one afterwards is still collected."""
import gc
import weakref

import pytest

from recordfixtures import Record


class Canary:
    pass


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


def test_a_finished_record_leaves_its_plain_maps_out(locs):
    record = Record(locs.a, "f")
    record.type_equivs = tracked_map(x=b":n1")
    record._domains = tracked_map(x=b"a;b")
    record.inst_type_equivs = tracked_map(y=b":n2")
    record.scope_seen_dict = {(locs.b, "g"): 2000.0}
    maps = (record.type_equivs, record._domains, record.inst_type_equivs, record.scope_seen_dict)
    assert all(gc.is_tracked(m) for m in maps)
    finished(record)
    assert not any(gc.is_tracked(m) for m in maps)
    assert record.type_equivs == {"x": b":n1"} and record.scope_seen_dict == {(locs.b, "g"): 2000.0}


@pytest.mark.parametrize("field, value", [
    ("scope_seen_dict", {"x": []}),
    ("_inst_domains", {"x": b"a", "y": (1, [])}),
], ids=["a list", "a tuple of a list"])
def test_a_map_that_holds_a_container_stays_tracked(locs, field, value):
    record = Record(locs.a, "f")
    setattr(record, field, value)
    finished(record)
    assert gc.is_tracked(getattr(record, field))


@pytest.mark.parametrize("close", [
    lambda record, holder: record.type_equivs.__setitem__("x", holder),
    lambda record, holder: setattr(record, "scope_seen_dict", {"x": holder}),
    lambda record, holder: setattr(record, "_domains", holder),
    lambda record, holder: setattr(record, "specialized_cls_name", holder),
], ids=["its map", "a new map", "a field", "another field"])
def test_a_cycle_given_to_a_finished_record_is_collected(locs, close):
    record = finished(Record(locs.a, "f", type_equivs={"x": b":n1"}))
    assert not gc.is_tracked(record.type_equivs)
    canary = Canary()
    alive = weakref.ref(canary)
    close(record, [record, canary])
    del record, canary
    gc.collect()
    assert alive() is None
