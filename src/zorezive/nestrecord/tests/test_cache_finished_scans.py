"""The record cache after a scan has finished: the records it did not
produce again leave memory, are announced, and their rows leave the real
database at the file's next write; and the changed-dict helper that nothing
calls."""
import pytest

from diskfixtures import CloseCache, NewCache, Rec, Signals, cache, files, secondary, signals  # noqa: F401


def Store(cache, *records):
    for record in records:
        cache.AddNestRecord(record)
    return records


def Marked(cache):
    return cache._fCrossFileData._fAllNeedsScanInfoKeys


def StoredAfterTheWriteTimeout(tmp_path, cache, files, loop):
    """The equivalents of a.g that a fresh cache reads once the cache's idle
    step and write timeout have run and the cache is closed."""
    loop.pump()                        # the idle step: only the row's removal waits, so it arms the timeout
    loop.clock.advance(0.5)
    loop.pump()
    CloseCache(cache)
    fresh = NewCache(tmp_path / "analysis.db")
    try:
        return fresh.GetNestRecord(files.a, "g", False).type_equivs
    finally:
        CloseCache(fresh)


@pytest.fixture
def derived(cache, files):
    """File a's scope g with its primary record and a record that the
    derived scan of scope f made for it (name "y"), both written; the derived
    scan's key marked as needing that scan again, as after an edit of f."""
    _, _, record = Store(cache, Rec(files.a, "", 1000.0), Rec(files.a, "g", 1000.0),
                         Rec(files.a, "g", 1000.0, scan=":d", scanned_scope="f", equivs={"y": b":n2"}))
    cache.WriteToDatabase()
    cache._AddDepKeysToNeedsScan({record.key}, emit_needs_scan_added=False)
    return record


def test_nothing_happens_without_an_entry_or_a_marked_key(cache, files, signals, derived, loop):
    signals.Reset()
    loop.pump()
    cache.FinishedWithScans(files.b, "*", ":d")      # no entry for b
    cache.FinishedWithScans(files.a, "f", ":p")      # no marked key of that scan
    cache.FinishedWithScans(files.a, "h", ":d")      # nor of that scope
    assert signals.modified == [] and derived.key in Marked(cache)
    assert files.b not in cache._fPerFileDict and cache._CInfoCache__fIdleCallbackTag is None


@pytest.mark.parametrize("scope", ["f", "*"])
def test_a_record_not_produced_again_is_removed_and_announced(cache, files, signals, secondary, derived, scope):
    secondary[files.c] = (files.a,)
    cache._GetSecondaryFiles(files.c)             # c takes in a's records
    signals.Reset()
    cache.FinishedWithScans(files.a, scope, ":d")
    assert signals.modified == [{files.a: {"g"}, files.c: {"g"}}]
    entry = cache._fPerFileDict[files.a]
    assert [r[0] for r in entry.serialized_data_dict["g"]] == [":p"]
    assert derived.key not in cache._fCrossFileData._fAllInfoKeys and entry.fRemovedKeys == {derived.key}
    assert "y" not in cache.GetNestRecord(files.a, "g", False).type_equivs
    assert cache._CInfoCache__fIdleCallbackTag is not None


def test_a_record_produced_again_stays(cache, files, signals, derived):
    Store(cache, Rec(files.a, "g", 1000.0, scan=":d", scanned_scope="f", equivs={"y": b":n3"}))
    signals.Reset()
    cache.FinishedWithScans(files.a, "f", ":d")
    assert signals.modified == [] and cache.GetNestRecord(files.a, "g", False).type_equivs["y"] == b":n3"


@pytest.mark.parametrize("finished", [True, False])
def test_the_removed_record_leaves_the_database_at_the_next_write(tmp_path, cache, files, loop, derived, finished):
    if finished:
        cache.FinishedWithScans(files.a, "f", ":d")
    equivs = StoredAfterTheWriteTimeout(tmp_path, cache, files, loop)
    assert equivs["x"] == b":n1" and ("y" in equivs) is not finished


def test_a_removed_record_is_not_read_back_while_its_row_waits_to_leave(tmp_path, cache, files, loop, derived):
    cache.FinishedWithScans(files.a, "f", ":d")
    cache.ClearFiles([files.a], False)        # the entry stays, empty, for the row's removal
    entry = cache._fPerFileDict[files.a]
    assert entry.serialized_data_dict == {} and entry.fRemovedKeys == {derived.key}
    assert "y" not in cache.GetNestRecord(files.a, "g", False).type_equivs
    assert entry.fRemovedKeys == {derived.key}
    equivs = StoredAfterTheWriteTimeout(tmp_path, cache, files, loop)
    assert equivs["x"] == b":n1" and "y" not in equivs


@pytest.mark.parametrize("args", [(), ("loc", "*"), ("loc", "*", ":d", "extra")])
def test_it_takes_exactly_three_arguments(cache, args):
    with pytest.raises(TypeError):
        cache.FinishedWithScans(*args)


# ---- the changed-dict helper ----

def test_dependents_enter_the_changed_dict_with_the_files_that_take_them_in(cache, files, signals, secondary):
    secondary[files.c] = (files.b,)
    cache._GetSecondaryFiles(files.c)
    changed = {files.a: {"f"}}
    cache.disable_AddDependentsToChangedDict(changed, {files.a: [(files.a, ":d", "g")],
                                                       files.b: [(files.b, ":d", "h"), ("x", "y", "k")]})
    assert changed == {files.a: {"f", "g"}, files.b: {"h", "k"}, files.c: {"h", "k"}}
    assert signals.modified == []
    with pytest.raises(TypeError):
        cache.disable_AddDependentsToChangedDict({files.a: ["f"]}, {files.a: [(1, 2, 3)]})


class ListItems(dict):
    """A dependent-key map whose items come as lists."""

    def items(self):
        return [list(item) for item in super().items()]


def test_maps_whose_items_are_lists(cache, files, secondary):
    changed = {}
    cache.disable_AddDependentsToChangedDict(changed, ListItems({files.a: [(files.a, ":d", "g")]}))
    assert changed == {files.a: {"g"}}
    secondary[files.c] = (files.a,)
    cache._GetSecondaryFiles(files.c)
    changed = ListItems({files.a: {"f"}})
    cache.disable_AddDependentsToChangedDict(changed, {})
    assert changed == {files.a: {"f"}, files.c: {"f"}}
    needs_scan = set()
    cache._InvalidateScans(ListItems({files.b: set()}), True, needs_scan, None, False)
    assert needs_scan == {(files.b, "*", ":p"), (files.b, "*", ":d")}
