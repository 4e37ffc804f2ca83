"""A finished record's maps of plain entries are left to reference counting,
and a cycle given to one afterwards is still collected; the key's fields a
record shows live and go with it."""
import gc
import subprocess
import sys
import weakref

import pytest

from recordfixtures import Record
from vorntest import nestrecordprobe as probe
from vornbase import location
from zorezive import nestrecord as nr


class Canary:
    pass


class HoldingLoc(location.CResourceLocation):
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


DECODED_IN_A_FRESH_PROCESS = (
    "import gc\n"
    "from vornbase import location\n"
    "from vorntest import nestrecordprobe as probe\n"
    "from zorezive import nestrecord as nr\n"
    "loc = location.CreateFromUrl('file:///p/a.py')\n"
    "key = nr.CNestRecordKey(loc, 'f', ':p', loc, 'f')\n"
    "record = nr.CNestRecord(key, b':cC', 1.0, False)\n"
    "record.type_equivs = {'x': b':n1', 'y': b':n2;:n3'}\n"
    "record._domains = {'x': b'a;b'}\n"
    "record.inst_type_equivs = {'z': b':n4'}\n"
    "record._inst_domains = {'z': b'c'}\n"
    "ser = nr.CNestRecordSerializer()\n"
    "blob = ser.WriteNestRecord(record)\n"
    "before = gc.is_tracked(probe.empty_frozenset())\n"
    "back = probe.read_nest_record(ser, key, 1.0, False, blob)\n"
    "maps = (back.type_equivs, back._domains, back.inst_type_equivs, back._inst_domains)\n"
    "print(before, gc.is_tracked(probe.empty_frozenset()), any(map(gc.is_tracked, maps)), gc.is_tracked(back))\n")


@pytest.mark.parametrize("flags", [[], ["-O"]], ids=["assertions", "no assertions"])
def test_a_decoded_record_leaves_its_maps_and_merged_keys_out(flags):
    # A fresh process: the shared empty set of merged keys starts tracked,
    # and the first record finished (here, the one decoded) leaves it out.
    done = subprocess.run([sys.executable, *flags, "-c", DECODED_IN_A_FRESH_PROCESS], capture_output=True,
                          text=True, check=False)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["True", "False", "False", "True"]


# ---- a stored record of plain fields is left to reference counting ----

def stored(cache, record, by_scan=False):
    if by_scan:
        cache.AddNestRecordListForSingleScan(record.scanned_loc, record.scanned_scope, ":d", [record], False)
    else:
        assert cache.AddNestRecord(record) is True
    return record


def plain(locs, scope="f", **key_args):
    record = Record(locs.a, scope, {"x": b":n1"}, **key_args)
    record._domains = {"x": b"a;b"}
    record.inst_type_equivs = {"y": b":n2"}
    return record


@pytest.mark.parametrize("by_scan", [False, True], ids=["a record", "a scan's records"])
def test_a_stored_record_of_plain_fields_is_left_out(cache, locs, by_scan):
    key_args = {"scan": ":d", "scanned_loc": locs.b, "scanned_scope": "g"} if by_scan else {}
    record = stored(cache, finished(plain(locs, **key_args)), by_scan)
    assert not gc.is_tracked(record)
    found = cache._GetPerFile(locs.a, False).primary_info_dict.get("f") if not by_scan else record
    assert found is record


def shared_map(record):
    held = record.type_equivs
    return held  # kept alive by the caller: another road leads to the map


def merged(record, locs):
    record.Merge(Record(locs.a, "f", {"z": b":n3"}), False)


@pytest.mark.parametrize("change", [
    lambda record, locs: shared_map(record),
    lambda record, locs: setattr(record, "scope_seen_dict", {(locs.b, "g"): 2000.0}),
    lambda record, locs: merged(record, locs),
    lambda record, locs: setattr(record, "specialized_cls_name", ["C"]),
], ids=["a map held elsewhere", "scopes seen", "a merged list", "a container field"])
def test_a_record_that_could_lead_back_to_itself_stays_tracked(cache, locs, change):
    record = plain(locs)
    kept = change(record, locs)
    stored(cache, record)
    assert gc.is_tracked(record)
    del kept


def merge_into(record, holder):
    from zorezive import nestrecord as nr
    other = Record(record.loc, record.for_scope, {"x": b":n9"})
    nr.MergeNestRecordSeq(record, [other], [])
    other.scope_seen_dict = {"cycle": holder}  # other sits in record's merged list


# Each road by which a script reaches a part of a stored record, or gives it
# something, and how a cycle closes through that road.
ROADS = {
    "type_equivs": lambda r, h: r.type_equivs.__setitem__("c", h),
    "_domains": lambda r, h: r._domains.__setitem__("c", h),
    "inst_type_equivs": lambda r, h: r.inst_type_equivs.__setitem__("c", h),
    "_inst_domains": lambda r, h: setattr(r, "_inst_domains", {"c": h}),
    "specialized_cls_name": lambda r, h: setattr(r, "specialized_cls_name", h),
    "scope_seen_dict": lambda r, h: setattr(r, "scope_seen_dict", {"c": h}),
    "SetInfoBytes": lambda r, h: r._SetInfoBytes("c", h, True),
    "MergeScopesSeen": lambda r, h: r.MergeScopesSeen({"c": h}),
    "Merge": merge_into,
}


@pytest.mark.parametrize("road", sorted(ROADS))
def test_a_cycle_through_a_stored_record_is_collected(ana_mgr, cache, locs, road):
    from conftest import DiskTimesCache
    own = DiskTimesCache(ana_mgr, {locs.a: 1000.0})
    own.SetScanNames([":p", ":d"])
    record = stored(own, finished(plain(locs)))
    assert not gc.is_tracked(record)
    canary = Canary()
    alive = weakref.ref(canary)
    ROADS[road](record, [record, canary])
    assert gc.is_tracked(record)
    own.destroy()  # the cache lets go of the record; only the cycle holds it
    del own, record, canary
    gc.collect()
    assert alive() is None


@pytest.mark.parametrize("name", ["_merged_info_list", "import_all_set", "type_equivs", "_domains",
                                  "inst_type_equivs", "_inst_domains", "specialized_cls_name", "scope_seen_dict"])
def test_reading_a_container_field_takes_the_record_back(cache, locs, name):
    record = stored(cache, finished(plain(locs)))
    getattr(record, name)
    assert gc.is_tracked(record)


def test_the_fields_read_and_write_as_before(locs):
    record = Record(locs.a, "f", {"x": b":n1"})
    for name in ("_merged_info_list", "import_all_set"):
        with pytest.raises(AttributeError, match="readonly attribute"):
            setattr(record, name, None)
        with pytest.raises(AttributeError, match="readonly attribute"):
            delattr(record, name)
    del record.type_equivs
    assert record.type_equivs is None
    record.specialized_cls_name = "C"
    assert record.specialized_cls_name == "C"
    assert record.import_all_set is None and record._merged_info_list is None


def scope_name(text):
    """A scope name no other object holds (not interned, not a constant)."""
    return "".join(text.split("|"))


def made(how, key):
    record = nr.CNestRecord(key, b":df(x)", 1.0, False)
    if how == "decode":
        serializer = nr.CNestRecordSerializer()
        return probe.read_nest_record(serializer, key, 1.0, False, serializer.WriteNestRecord(record))
    return record.Copy() if how == "copy" else record


@pytest.mark.parametrize("how", ["constructor", "decode", "copy"])
def test_the_key_fields_a_record_shows_live_as_long_as_it(locs, how):
    # With the key's and the caller's names gone, only the record leads to
    # the key and its fields.
    record = made(how, nr.CNestRecordKey(locs.a, scope_name("C.|f"), ":p", locs.b, scope_name("D.|g")))
    gc.collect()
    assert (record.loc, record.for_scope, record.scanned_loc, record.scanned_scope) == (locs.a, "C.f", locs.b, "D.g")
    key = record.key
    assert record.for_scope is key.for_scope and record.scanned_scope is key.scanned_scope
    assert record.loc is key.for_loc and record.scanned_loc is key.scanned_loc
    assert record.scope_kind == ord("d")


@pytest.mark.parametrize("how", ["constructor", "decode", "copy"])
def test_records_give_back_what_they_take_of_their_key(locs, how):
    scope, scanned = scope_name("C.|f"), scope_name("D.|g")
    counts = sys.getrefcount(scope), sys.getrefcount(scanned)
    records = [made(how, nr.CNestRecordKey(locs.a, scope, ":p", locs.b, scanned)) for _ in range(5)]
    assert all(r.for_scope is scope and r.scanned_scope is scanned for r in records)
    del records
    assert (sys.getrefcount(scope), sys.getrefcount(scanned)) == counts


def test_a_record_in_a_cycle_lets_its_key_fields_go(locs):
    scope = scope_name("C.|f")
    count = sys.getrefcount(scope)
    record = nr.CNestRecord(nr.CNestRecordKey(locs.a, scope, ":p", locs.a, scope), b"", 1.0, False)
    canary = Canary()
    record.type_equivs = {"self": record, "canary": canary}
    gone = weakref.ref(canary)
    del record, canary
    gc.collect()
    assert gone() is None and sys.getrefcount(scope) == count


def test_a_cycle_through_a_key_of_a_script_location_is_collected(locs):
    # The key is walked by the collector (its location can hold objects) and
    # never cleared: the cycle is broken at the location's own fields.
    scope = scope_name("C.|f")
    count = sys.getrefcount(scope)
    holder = HoldingLoc("file:///p/h.py")
    record = nr.CNestRecord(nr.CNestRecordKey(locs.a, scope, ":p", holder, scope), b"", 1.0, False)
    assert gc.is_tracked(record.key)
    holder.fInspectTime = record
    gone = weakref.ref(holder)
    del record, holder
    gc.collect()
    assert gone() is None and sys.getrefcount(scope) == count


# ---- the fields a record seldom sets ----

# What the collector meets of a record, in its order (the type last).
REFERENT_FIELDS = ("key", "disk_mtime", "type_equivs", "_domains", "inst_type_equivs", "_inst_domains",
                   "specialized_cls_name", "scope_seen_dict", "_serialized_data", "_merged_info_list",
                   "scope_ibytes", "merged_keys", "import_all_set")


def seldom_fields_set(locs):
    """A record with every seldom set field set, each by its own road."""
    record = Record(locs.a, "f", {"x": b":n1"}).Copy(import_all_set={"x"})
    record.specialized_cls_name = "C[int]"
    record.Merge(Record(locs.a, "f", {"z": b":n3"}), False)
    record.GetSerializedData()
    return record


def specialization_unset_again(locs):
    record = seldom_fields_set(locs)
    del record.specialized_cls_name
    return record


def specialization_unset_first(locs):
    record = Record(locs.a, "f", {"x": b":n1"})
    del record.specialized_cls_name
    return record


@pytest.mark.parametrize("make, unset", [
    (lambda locs: Record(locs.a, "f", {"x": b":n1"}), ()),
    (seldom_fields_set, ()),
    (specialization_unset_again, ("specialized_cls_name",)),
    (specialization_unset_first, ("specialized_cls_name",)),
], ids=["none set", "each set", "one unset again", "one unset first"])
def test_the_collector_meets_a_record_s_references_in_order(locs, registry_serializer, make, unset):
    record = make(locs)
    expected = [getattr(record, f) for f in REFERENT_FIELDS if f not in unset] + [type(record)]
    assert [id(o) for o in gc.get_referents(record)] == [id(o) for o in expected]
    assert (record.specialized_cls_name is None) == (make is not seldom_fields_set)


def no_cycle(record):
    pass


def a_cycle(record):
    # Through a seldom set field, so that only a walk of the block's
    # references lets the collector find the cycle.
    record.specialized_cls_name = [record]


@pytest.mark.parametrize("close", [no_cycle, a_cycle], ids=["dropped", "collected in a cycle"])
def test_the_seldom_set_fields_let_go_of_their_values(locs, registry_serializer, close):
    names, merged, specialization = {"x"}, Record(locs.a, "f", {"z": b":n3"}), Canary()
    held = (names, merged, specialization)
    before = [sys.getrefcount(o) for o in held]
    record = Record(locs.a, "f", {"x": b":n1"}).Copy(import_all_set=names)
    record.specialized_cls_name = specialization
    record.Merge(merged, False)
    data = record.GetSerializedData()
    assert (record.import_all_set, record.specialized_cls_name, record._serialized_data) == (
        names, specialization, data)
    assert record._merged_info_list == [merged] and record._merged_info_list[0] is merged
    data_count = sys.getrefcount(data)
    close(record)
    del record
    gc.collect()
    assert [sys.getrefcount(o) for o in held] == before
    assert sys.getrefcount(data) == data_count - 1


@pytest.mark.parametrize("value", [None, "C[int]", ["C"]], ids=["None", "a name", "a list"])
def test_a_seldom_set_field_reads_what_was_stored_until_deleted(locs, value):
    record = Record(locs.a, "f")
    del record.specialized_cls_name  # deleting an unset field is no error
    assert record.specialized_cls_name is None
    record.specialized_cls_name = value
    assert record.specialized_cls_name is value
    copy = record.Copy()
    assert copy.specialized_cls_name is value and copy.import_all_set is None
    del record.specialized_cls_name
    assert record.specialized_cls_name is None and copy.specialized_cls_name is value
