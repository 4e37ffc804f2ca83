"""Merging records into one view, copying, and MergeNestRecordSeq."""
import pytest

from recordfixtures import Key, Record
from vorntest import nestrecordprobe as probe
from zorezive import nestrecord as nr

# Records that are kept as they are in every form of merging.
KEPT = b":tint 3;:bstr;:u///p/z.py :n1"


def test_same_scope_merges_to_the_sorted_union(locs):
    primary = Record(locs.a, "C", {"x": b":n2;:n5", "y": b":n1"})
    derived = Record(locs.a, "C", {"x": b":n1;:n2", "z": b":n7"}, scan=":d", scanned_scope="D")
    primary.Merge(derived, False)
    assert primary.type_equivs == {"x": b":n1;:n2;:n5", "y": b":n1", "z": b":n7"}
    assert derived.type_equivs == {"x": b":n1;:n2", "z": b":n7"}


def test_another_scope_of_the_file_is_qualified_with_its_scope(locs):
    primary = Record(locs.a, "C", {"x": b":n9"})
    other = Record(locs.a, "D.f", {"x": b":n1;x.y;:sE :n2;" + KEPT + b";:Bos"})
    primary.Merge(other, False)
    assert primary.type_equivs["x"] == b";".join(sorted(
        [b":n9", b":sD.f :n1", b":sD.f x.y", b":sE :n2", b":Bos"] + KEPT.split(b";")))


def test_another_file_is_qualified_with_its_location(locs):
    primary = Record(locs.a, "C")
    other = Record(locs.b, "D", {"x": b":n1;:sE :n2;" + KEPT})
    primary.Merge(other, False)
    assert primary.type_equivs["x"] == b";".join(sorted(
        [b":u///p/b.py :sD :n1", b":u///p/b.py :sE :n2"] + KEPT.split(b";")))


def test_the_same_scan_of_another_scope_is_refused(locs):
    primary = Record(locs.a, "C")
    with pytest.raises(AssertionError):
        primary.Merge(Record(locs.a, "D", {"x": b":n1"}, scanned_scope="C"), False)


def test_flags_merge_list_and_instance_maps(locs):
    primary = Record(locs.a, "C", {"x": b":n1"}, does_not_exist=True)
    primary._inst_domains = {"a": b"w1"}
    part = Record(locs.a, "C", {"x": b":n2"}, incomplete=True, scan=":d")
    part._domains = {"x": b"d"}
    part.inst_type_equivs = {"a": b":n3"}
    part._inst_domains = {"a": b"w0", "b": b"w2"}
    primary.Merge(part, True)
    assert primary.incomplete and not primary.does_not_exist
    assert primary._merged_info_list == [part]
    assert primary.type_equivs == {"x": b":n1"} and primary._domains is None  # inst_only
    assert primary.inst_type_equivs == {"a": b":n3"}
    assert primary._inst_domains == {"a": b"w0;w1", "b": b"w2"}
    primary.Merge(part, False, add_to_merge_list=False)
    assert primary.type_equivs == {"x": b":n1;:n2"} and primary._domains == {"x": b"d"}
    assert primary._merged_info_list == [part]
    with pytest.raises(TypeError, match="to_merge"):
        primary.Merge(None, False)


def test_merge_seq_with_nothing_to_merge_returns_its_argument_untouched(locs):
    primary = Record(locs.a, "C", {"x": b":n1"})
    for merge in (nr.MergeNestRecordSeq, probe.merge_seq):
        assert merge(primary, [], []) is primary
    assert primary.merged_keys is probe.empty_frozenset() and primary._merged_info_list is None


def test_merge_seq_merges_in_order_and_replaces_merged_keys(locs):
    primary = Record(locs.a, "C", {"x": b":n1"})
    others = [Record(locs.a, "C", {"x": b":n2"}, scan=":d1"), Record(locs.b, "E", {"y": b":n3"})]
    inst = Record(locs.a, "C", {"x": b":n9"}, scan=":d2")
    inst.inst_type_equivs = {"a": b":n4"}
    assert probe.merge_seq(primary, others, [None, inst]) is primary
    assert primary.merged_keys == {primary.key, others[0].key, others[1].key, inst.key}
    assert primary._merged_info_list == others + [inst]
    assert primary.type_equivs == {"x": b":n1;:n2", "y": b":u///p/b.py :sE :n3"}
    assert primary.inst_type_equivs == {"a": b":n4"}
    nr.MergeNestRecordSeq(primary, [others[0]], [])
    assert primary.merged_keys == {primary.key, others[0].key}


@pytest.mark.parametrize("args, error", [
    (("PRIMARY", [None], []), AssertionError),
    (("PRIMARY", None, []), TypeError),
    (("PRIMARY", [], ()), TypeError),
    ((None, [], []), TypeError),
    (("PRIMARY", ["not a record"], []), TypeError),
])
def test_merge_seq_refuses(locs, args, error):
    primary = Record(locs.a, "C")
    with pytest.raises(error):
        nr.MergeNestRecordSeq(*[primary if a == "PRIMARY" else a for a in args])


def test_merge_seq_skips_none_without_assertions(run_optimized):
    out = run_optimized(
        "from vornbase import location\n"
        "from zorezive import nestrecord as nr\n"
        "loc = location.CreateFromUrl('file:///x.py')\n"
        "r = nr.CNestRecord(nr.CNestRecordKey(loc, 'C', ':p', loc, 'C'), b'', 0.0, False)\n"
        "print(len(nr.MergeNestRecordSeq(r, [None], []).merged_keys))\n")
    assert out == "1\n"


def test_copy_without_the_key(locs):
    record = Record(locs.a, "C", {"x": b":n2;:n1"}, scope_ibytes=b":cC", incomplete=True, does_not_exist=True)
    record._domains = {"x": b"w"}
    record.inst_type_equivs = {"a": b":n3"}
    record.specialized_cls_name = "C[int]"
    nr.MergeNestRecordSeq(record, [Record(locs.a, "C", scan=":d", does_not_exist=True)], [])
    copy = record.Copy(keep_key=False)
    assert copy.key == nr.CNestRecordKey(locs.a, "C", None, None, None) and copy.key != record.key
    assert (copy.scope_ibytes, copy.scope_kind, copy.incomplete, copy.does_not_exist) == (b":cC", ord("c"), True, True)
    assert copy.type_equivs == record.type_equivs and copy.type_equivs is not record.type_equivs
    assert copy._domains == {"x": b"w"} and copy.inst_type_equivs == {"a": b":n3"}
    assert copy.merged_keys is record.merged_keys and copy.specialized_cls_name == "C[int]"
    assert copy._merged_info_list is None and copy.scope_seen_dict is None
    copy.Merge(Record(locs.a, "C", {"x": b":n0"}, scan=":d3"), False)
    assert record.type_equivs["x"] == b":n2;:n1"


def test_copy_instance_only_and_star_import_view(locs):
    record = Record(locs.a, "", {"x": b":n1"})
    record.inst_type_equivs = {"a": b":n3"}
    copy = record.Copy(True, True, True, {"x"})
    assert copy.key is record.key and copy.type_equivs == {} and copy.inst_type_equivs == {"a": b":n3"}
    assert copy.from_import_star and copy.import_all_set == {"x"}
    assert not record.from_import_star and record.import_all_set is None
    with pytest.raises(TypeError, match="import_all_set"):
        record.Copy(import_all_set=["x"])
