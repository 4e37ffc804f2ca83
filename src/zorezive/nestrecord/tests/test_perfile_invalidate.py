"""_CPerFileEntry's invalidation: the records a finished scan did not
produce again, the discard of scopes (decoded records, pending writes, and
on request the records scanned from them and the scans that saw them), and
the triples of unmodified items."""
import pytest

from recordfixtures import Key, Record, TableOps


@pytest.fixture
def entry(info_cache, locs):
    return info_cache._GetPerFile(locs.a, True)


def Data(info_cache):
    return info_cache._fCrossFileData


def Store(info_cache, *records):
    """Stores each record in its own file's entry; the records are returned."""
    for record in records:
        info_cache._GetPerFile(record.loc, True).StoreNestRecord(record)
    return records


def Scans(entry, scope):
    """(scan name, scanned location, scanned scope) of the scope's stored records."""
    return [record[:3] for record in entry.serialized_data_dict[scope]]


def Seeing(loc, scope, *seen, **key_args):
    """A record whose scan looked at the (location, scope) pairs of seen."""
    record = Record(loc, scope, **key_args)
    record.scope_seen_dict = {pair: 1000.0 for pair in seen}
    return record


# ---- the records a finished scan did not produce again ----

def test_a_marked_record_is_removed_and_its_row_waits_to_leave(entry, info_cache, locs):
    kept, gone, other_scope = Store(info_cache, Record(locs.a, "g", scan=":d", scanned_scope="f"),
                                 Record(locs.b, "h", scan=":d", scanned_loc=locs.a, scanned_scope="f"),
                                 Record(locs.a, "k", scan=":d", scanned_scope="f2"))
    TableOps(Data(info_cache)).AddNeedsScanInfoKeySet({gone.key, other_scope.key})
    changed = {}
    TableOps(entry).RemoveInvalidScans({"f"}, {":d"}, changed)
    other = info_cache._GetPerFile(locs.b, False)
    assert changed == {locs.b: {"h"}}
    assert other.serialized_data_dict["h"] == [] and other.fRemovedKeys == {gone.key}
    assert gone.key not in Data(info_cache)._fAllInfoKeys
    # The unmarked record and the marked one of another scope stay.
    assert Scans(entry, "g") == [(":d", locs.a, "f")] and kept.key in Data(info_cache)._fAllInfoKeys
    assert Scans(entry, "k") == [(":d", locs.a, "f2")] and other_scope.key in Data(info_cache)._fAllNeedsScanInfoKeys


@pytest.mark.parametrize("scopes, scans, removed", [
    ({"f"}, {":d"}, {"g"}),
    ({"*"}, {":d"}, {"g", "g2"}),
    ({"f"}, {":p"}, set()),
    ({"x"}, {":d"}, set()),
    ({"f"}, set(), set()),
])
def test_which_marked_records_a_scan_removes(entry, info_cache, locs, scopes, scans, removed):
    records = Store(info_cache, Record(locs.a, "g", scan=":d", scanned_scope="f"),
                    Record(locs.a, "g2", scan=":d", scanned_scope="f2"))
    TableOps(Data(info_cache)).AddNeedsScanInfoKeySet({r.key for r in records})
    changed = {}
    TableOps(entry).RemoveInvalidScans(scopes, scans, changed)
    assert changed == ({locs.a: removed} if removed else {})
    assert {scope for scope in ("g", "g2") if not entry.serialized_data_dict[scope]} == removed


def test_a_record_of_a_file_without_an_entry_is_still_reported(entry, info_cache, locs):
    (record,) = Store(info_cache, Record(locs.b, "h", scan=":d", scanned_loc=locs.a, scanned_scope="f"))
    del info_cache._fPerFileDict[locs.b]
    TableOps(Data(info_cache)).AddNeedsScanInfoKey(record.key)
    changed = {}
    TableOps(entry).RemoveInvalidScans({"f"}, {":d"}, changed)
    assert changed == {locs.b: {"h"}}
    assert record.key in Data(info_cache)._fAllNeedsScanInfoKeys and locs.b not in info_cache._fPerFileDict


def test_a_marked_record_already_discarded_from_memory_leaves_the_database_too(entry, info_cache, locs):
    (record,) = Store(info_cache, Seeing(locs.a, "f", (locs.a, "f"), scan=":d"))
    TableOps(entry).DiscardInfoForScannedScopes(["f"], True)
    assert entry.serialized_data_dict["f"] == [] and record.key in Data(info_cache)._fAllNeedsScanInfoKeys
    changed = {}
    TableOps(entry).RemoveInvalidScans({"f"}, {":d"}, changed)
    assert changed == {locs.a: {"f"}} and entry.fRemovedKeys == {record.key}
    assert record.key not in Data(info_cache)._fAllInfoKeys


@pytest.mark.parametrize("scans", [None, [":d"], ":d"])
def test_the_scan_names_must_be_a_set(entry, scans):
    with pytest.raises(TypeError, match="Expected set"):
        TableOps(entry).RemoveInvalidScans({"f"}, scans, {})


# ---- discarding scopes ----

@pytest.fixture
def scope_a(entry, info_cache, locs):
    """Scope A of file a with a stored record scanned from A here (its
    primary, also decoded), one scanned from A of file b, and one scanned
    from B here; a record of file b whose scan saw A (as the primary's did).
    All wait to be written, the primary's write has failed once."""
    data = Data(info_cache)
    own, from_b, from_scope_b, seer = Store(
        info_cache, Seeing(locs.a, "A", (locs.a, "A")), Record(locs.a, "A", scan=":d", scanned_loc=locs.b),
        Record(locs.a, "A", scan=":d", scanned_scope="B"), Seeing(locs.b, "h", (locs.a, "A"), scan=":d"))
    entry.primary_info_dict["A"] = own
    TableOps(data).AddCouldNotWriteInfoKey(own.key)
    return own, from_b, from_scope_b, seer


def test_a_discard_drops_the_decoded_records_and_pending_writes_only(entry, info_cache, locs, scope_a):
    own, from_b, from_scope_b, seer = scope_a
    data = Data(info_cache)
    TableOps(data).AddNeedsScanInfoKey(from_b.key)
    TableOps(entry).DiscardInfoForScannedScopes(iter(["A", "missing"]), False)
    assert entry.primary_info_dict == {} and len(entry.serialized_data_dict["A"]) == 3
    assert data._fAllToWriteInfoKeys == {seer.key} and data._fAllCouldNotWriteInfoKeys == set()
    assert data._fAllNeedsScanInfoKeys == {from_b.key}


def test_a_discard_with_invalidation_removes_what_the_scopes_produced(entry, info_cache, locs, scope_a):
    own, from_b, from_scope_b, seer = scope_a
    data = Data(info_cache)
    TableOps(entry).DiscardInfoForScannedScopes(["A", "A"], True)
    assert Scans(entry, "A") == [(":d", locs.b, "A"), (":d", locs.a, "B")]
    assert seer.key in data._fAllNeedsScanInfoKeys and seer.key not in data._fAllToWriteInfoKeys
    # Memory only: the removed record's key stays known (and marked, as its scan saw A).
    assert own.key in data._fAllInfoKeys and own.key in data._fAllNeedsScanInfoKeys
    assert entry.fRemovedKeys == set()


@pytest.mark.parametrize("invalidate, raises", [(False, False), (True, True)])
def test_a_scope_name_that_is_not_text_fails_only_when_removing(entry, scope_a, invalidate, raises):
    ops = TableOps(entry)
    if raises:
        with pytest.raises(TypeError, match="Expected str, got int"):
            ops.DiscardInfoForScannedScopes([3], invalidate)
    else:
        ops.DiscardInfoForScannedScopes([3], invalidate)
    assert len(entry.serialized_data_dict["A"]) == 3


def test_the_dependant_walk_removes_adjacent_matches_and_keeps_the_emptied_list(entry, info_cache, locs):
    Store(info_cache, Record(locs.a, "A", scan=":d", scanned_scope="B"), Record(locs.a, "A", scan=":e", scanned_scope="B"))
    ops = TableOps(entry)
    ops.__RemoveScannedDependantData("missing", {"B"})
    ops.__RemoveScannedDependantData("A", {"B"})
    assert entry.serialized_data_dict == {"A": []}
    assert len(Data(info_cache)._fAllInfoKeys) == 2      # no key leaves


@pytest.mark.parametrize("items, left", [
    (["k1", "s1", "x0", "k2", "s2", "x1"], ["k2", "s2", "x1"]),
    (["k1", "s1", ("a", "0"), "k2", "s2", ("b", "0")], []),
    (["k1", "s1", b"x0", "k2", "s2", b"x1"], ["k2", "s2", b"x1"]),
    (["k1", "s1"], ["k1", "s1"]),
    ([], []),
])
def test_unmodified_triples_are_dropped(entry, items, left):
    TableOps(entry).__RemoveUnmodifiedSerializedData(items)
    assert items == left


def test_unmodified_triples_need_a_list(entry):
    with pytest.raises(TypeError, match="Expected list"):
        TableOps(entry).__RemoveUnmodifiedSerializedData(("k", "s", "x0"))
