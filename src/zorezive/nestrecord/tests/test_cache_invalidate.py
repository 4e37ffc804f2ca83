"""The record cache's invalidation of dependent scans: an edit of a file's
scopes marks the records scanned from them and asks for their scans again,
a stored record asks for the scans that depended on its scope, and a change
of a file reaches the files that take it in as a secondary file."""
import pytest

from diskfixtures import Rec, cache, files, secondary, signals  # noqa: F401
from vornbase import location
from zorezive import analysis, manager
from zorezive import nestrecord as nr
from zorezive.logicalcache import CLogicalLineCache


def Key(loc, scope, scan=":p", scanned_loc=None, scanned_scope=None):
    return nr.CNestRecordKey(loc, scope, scan, scanned_loc or loc, scope if scanned_scope is None else scanned_scope)


def Marked(cache):
    return cache._fCrossFileData._fAllNeedsScanInfoKeys


def Edit(loc, scopes, matched=None):
    """An edit of the file's logical lines in these scopes, the lines last
    matched with the disk time `matched`."""
    ana = analysis.CZoReziveAnalysis(loc, CLogicalLineCache("", matched))
    ana.ScopeLogicalsModified(scopes)
    return ana


@pytest.fixture
def stored(cache, files):
    """a's scopes f and g, and b's scope h as a derived record of a scan of
    a's f (a's module scope too, since its scans are done)."""
    records = [Rec(files.a, "f", 1000.0), Rec(files.a, "g", 1000.0), Rec(files.a, "", 1000.0),
               Rec(files.b, "h", 2000.0, scan=":d", scanned_loc=files.a, scanned_scope="f")]
    for record in records:
        cache.AddNestRecord(record)
    cache._GetPerFile(files.a, True).SetScansDone(":d,:p")
    return records


# ---- from an edit to the rescans ----

def test_an_edit_of_a_file_the_cache_does_not_hold_changes_nothing(cache, files, signals):
    Edit(files.c, ["f"])
    assert signals.needs_scan == [] and files.c not in cache._fPerFileDict


@pytest.mark.parametrize("modified, matched, invalidated", [
    (False, 1000.0, False),   # the lines match the time the records were made for
    (False, 999.0, True),
    (False, None, True),
    (True, -1.0, True),       # a modified buffer's scans are always redone
])
def test_an_edit_that_matches_the_records_time_changes_nothing(cache, files, signals, registry_restored, modified,
                                                               matched, invalidated):
    if modified:
        registry_restored.fCacheMgr.OpenBuffer(files.a, modified=True)
    entry = cache._GetPerFile(files.a, True)
    entry.SetScansDone(":p")
    Edit(files.a, ["f"], matched)
    assert (entry.fScansDone == "") is invalidated
    assert signals.needs_scan == ([(set(), 1)] if invalidated else [])


def test_an_edit_marks_the_records_scanned_from_the_changed_scopes(cache, files, signals, stored):
    f, g, _module, h = stored
    Edit(files.a, ["f"])
    assert Marked(cache) == {f.key, h.key}
    assert signals.needs_scan == [({(files.a, "f", ":p"), (files.a, "f", ":d")}, 1)]
    assert cache._fPerFileDict[files.a].fScansDone == ""


def test_an_edit_of_every_scope_asks_for_whole_file_scans(cache, files, signals, stored):
    Edit(files.a, ["*", "f"])
    assert Marked(cache) == {r.key for r in stored}
    assert signals.needs_scan == [({(files.a, "*", ":p"), (files.a, "*", ":d")}, 1)]


def test_an_edit_of_scopes_without_records_still_asks(cache, files, signals, stored):
    Edit(files.a, ["k"])
    assert Marked(cache) == set() and signals.needs_scan == [(set(), 1)]
    assert cache._fPerFileDict[files.a].fScansDone == ""


def test_invalidation_needs_sets_of_keys(cache, files, stored):
    with pytest.raises(TypeError, match="Expected set"):
        cache._InvalidateScans({files.a: [stored[0].key]})
    assert Marked(cache) == set()


# ---- dependent scans of a stored record ----

def test_a_stored_record_asks_only_for_the_scans_of_others(cache, files, signals, stored):
    other = Rec(files.c, "z", 3000.0)
    cache.AddNestRecord(other)
    record = Rec(files.a, "f", 1000.0, scan=":d", scanned_loc=files.b, scanned_scope="g",
                 seen={(files.a, "k"): 1000.0})
    dep_keys = {Key(files.a, "f", ":d", files.a, "k"),          # a scope the record's scan saw
                record.key,                                       # its own key
                Key(files.c, "y", ":d", files.b, "g"),           # another record of the same scan
                other.key}
    needs = set()
    cache._MaybeInvalidateDependantScans(record, dep_keys, needs)
    assert dep_keys == {other.key} and needs == {(files.c, "z", ":p")} and Marked(cache) == {other.key}
    assert signals.needs_scan == []                               # the caller emits once for all


def test_a_record_whose_own_scan_covers_its_dependents_asks_nothing(cache, files, stored):
    record = Rec(files.a, "f", 1000.0, seen={(files.a, "k"): 1000.0})
    dep_keys = {Key(files.a, "f", ":p", files.a, "k"), Key(files.b, "q", ":p", files.a, "f")}
    needs = set()
    cache._MaybeInvalidateDependantScans(record, dep_keys, needs)
    assert dep_keys == set() and needs == set() and Marked(cache) == set()


def test_dependent_keys_are_marked_and_asked_for(cache, files, signals, stored):
    f, g, _module, h = stored
    cache._AddDepKeysToNeedsScan({g.key}, priority=2)
    collected = {("x", "y", "z")}
    cache._AddDepKeysToNeedsScan({h.key}, collected, emit_needs_scan_added=False)
    assert signals.needs_scan == [({(files.a, "g", ":p")}, 2)]
    assert collected == {("x", "y", "z"), (files.a, "f", ":d")} and Marked(cache) == {g.key, h.key}


# ---- secondary files ----

class CountingSecondary(dict):
    """The factory's answers, counting the questions."""

    def __init__(self, *args):
        super().__init__(*args)
        self.asked = []

    def get(self, loc, default=None):
        self.asked.append(loc)
        return super().get(loc, default)


@pytest.fixture
def secondary(files):  # noqa: F811  (replaces the empty default)
    d = location.CreateFromUrl("file:///p/d.py")
    answers = CountingSecondary({files.c: [files.a, files.b], files.b: (files.a,), d: (files.c,)})
    answers.d = d
    return answers


def test_secondary_files_are_asked_once_until_import_resolution_changes(cache, files, secondary):
    assert cache._GetSecondaryFiles(files.c) == (files.a, files.b)
    assert cache._GetSecondaryFiles(files.c) == (files.a, files.b) and cache._GetSecondaryFiles(files.a) == ()
    assert secondary.asked == [files.c, files.a]
    assert cache._fReverseSecondaryFiles[files.a] == {files.c}
    manager.CAnalysisFactory().ImportResolutionChanged()
    assert cache._GetSecondaryFiles(files.c) == (files.a, files.b) and secondary.asked[-1] is files.c


def test_changes_reach_the_files_that_take_them_in_one_level_deep(cache, files, secondary):
    for loc in (files.c, files.b, secondary.d):
        cache._GetSecondaryFiles(loc)
    changed = {files.a: {"f"}, files.b: {"g"}}
    cache._AddPrimaryFileToChangedDict(changed)
    # c lists a and b; b lists a; d lists c, which was not changed itself.
    assert changed == {files.a: {"f"}, files.b: {"f", "g"}, files.c: {"f", "g"}}
    untouched = {secondary.d: {"x"}}
    cache._AddPrimaryFileToChangedDict(untouched)
    assert untouched == {secondary.d: {"x"}} and secondary.d not in cache._fReverseSecondaryFiles


class ItemsRead(dict):
    """A changed map that notes each reading of its items."""
    reads = 0

    def items(self):
        self.reads += 1
        return super().items()


@pytest.mark.parametrize("listed", [False, True])
def test_a_changed_map_of_another_class_has_its_items_read(cache, files, secondary, listed):
    # With no file listed as another's secondary there is nothing to add,
    # but a map of a script's class is still read through its own items.
    if listed:
        cache._GetSecondaryFiles(files.b)
    assert dict(cache._fReverseSecondaryFiles) == ({files.a: {files.b}} if listed else {})
    changed = ItemsRead({files.a: {"f"}})
    cache._AddPrimaryFileToChangedDict(changed)
    assert changed.reads == 1
    assert dict(changed) == ({files.a: {"f"}, files.b: {"f"}} if listed else {files.a: {"f"}})


# ---- records set aside, stored again the same ----

def set_aside_by_an_edit(cache, files, derived, registry):
    # a.py changed on disk: what its scans made in other files is set aside.
    files.Touch(files.a, 1500.0)
    registry.fSavableMgr.CheckForExternalChanges()


def set_aside_by_a_change_it_saw(cache, files, derived, registry):
    cache._AddDepKeysToNeedsScan({derived.key}, emit_needs_scan_added=False)


@pytest.mark.parametrize("set_aside, scan_asked", [
    # The scans that read b's h while it was left out went without it:
    # nothing else makes them again.
    (set_aside_by_an_edit, True),
    # Stored again the same all the time: what was kept of h goes, and no
    # scan is asked for.
    (set_aside_by_a_change_it_saw, False),
])
def test_a_record_set_aside_and_stored_again_the_same(cache, files, signals, stored, registry_restored, set_aside,
                                                      scan_asked):
    """b's h, derived from a's f, is set aside; c's z is scanned meanwhile,
    reading h (left out); then h's scan stores it again exactly as it was."""
    derived = stored[3]
    set_aside(cache, files, derived, registry_restored)
    assert derived.key in Marked(cache)
    reader = Rec(files.c, "z", 3000.0, seen={(files.b, "h"): 2000.0})
    cache.AddNestRecord(reader)
    signals.Reset()
    again = Rec(files.b, "h", 2000.0, scan=":d", scanned_loc=files.a, scanned_scope="f")
    cache.AddNestRecordListForSingleScan(files.a, "f", ":d", [again])
    assert derived.key not in Marked(cache)
    assert {files.b: {"h"}} in signals.modified
    asked = [needs for needs, _priority in signals.needs_scan if (files.c, "z", ":p") in needs]
    assert bool(asked) is scan_asked and (reader.key in Marked(cache)) is scan_asked, (signals.needs_scan,
                                                                                        Marked(cache))


# ---- what a record stored with nothing in it read ----

OWN, OTHER = "own scope", "another scope"


@pytest.mark.parametrize("read, already_stored, kept", [
    ([OWN, OTHER], False, True),
    ([OTHER], False, False),     # its own scope not among them: nothing to keep
    ([], False, False),
    ([OWN, OTHER], True, False),  # a stored record keeps its own dependencies
], ids=["own-and-other", "other-only", "nothing-read", "stored"])
def test_a_scan_that_stored_nothing_is_asked_again_by_what_reaches_the_scopes_it_read(
        cache, files, signals, stored, read, already_stored, kept):
    """A derived scan of c's z that derived nothing yet stores nothing; what
    is derived later into a scope it read (its own, or another whose
    record changes) asks for it again."""
    scopes = {OWN: (files.c, "z"), OTHER: (files.a, "g")}
    seen = {scopes[name]: 1000.0 for name in read}
    empty = Rec(files.c, "z", 3000.0, scan=":d", scanned_loc=files.c, scanned_scope="z", seen=seen)
    if already_stored:
        cache.AddNestRecord(Rec(files.c, "z", 3000.0, scan=":d", scanned_loc=files.c, scanned_scope="z"))
    stored_keys = set(cache._fCrossFileData._fAllInfoKeys)
    cache.KeepReadsOfUnstored([empty])
    assert set(cache._fCrossFileData._fAllInfoKeys) == stored_keys  # nothing stored
    asked = lambda: any((files.c, "z", ":d") in needs for needs, _ in signals.needs_scan)  # noqa: E731
    for change in (Rec(files.a, "g", 1000.0, equivs={"y": b":n2"}),
                   Rec(files.c, "z", 3000.0, scan=":d", scanned_loc=files.b, scanned_scope="h")):
        signals.Reset()
        cache.AddNestRecord(change)
        assert asked() is kept, (change, signals.needs_scan)


# ---- a scan waiting for a type derived into one of its parameters ----

@pytest.mark.parametrize("equivs, asked_again", [
    ({":a1": b":tint|0|:"}, True),                      # the parameter it waits for
    ({":a0": b":tint|0|:", ":a1": b":tint|0|:"}, True),
    ({":a0": b":tint|0|:"}, False),                     # only another parameter
    ({"x": b":n1"}, False),
], ids=["awaited", "awaited-and-other", "other-parameter", "no-argument"])
def test_a_scan_awaiting_an_argument_is_asked_again_when_a_type_is_derived_into_it(cache, files, signals, stored,
                                                                                     equivs, asked_again):
    """c's z called a member of its second parameter and found no callable:
    a record derived into z asks for z's scan again only when it gives that
    parameter a type."""
    cache.KeepAwaitedArguments(files.c, "z", ":d", frozenset({":a1"}))
    signals.Reset()
    cache.AddNestRecord(Rec(files.c, "z", 3000.0, scan=":d", scanned_loc=files.b, scanned_scope="h", equivs=equivs))
    asked = any((files.c, "z", ":d") in needs for needs, _ in signals.needs_scan)
    assert asked is asked_again, signals.needs_scan
