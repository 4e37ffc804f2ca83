"""The planner's reactions to the environment's events: a suspended module
file cache, edits, buffer changes and files changed on disk, the active
line moving, and changed import resolution."""
import time

import pytest

from cache.textcache import CTextCache
from conftest import P, private
from singleton import GetSingletons
from vornbase import location
from vornbase.destroyable import CDestroyable
from zorezive import nestsweep
from zorezive.analysis import CZoReziveAnalysis

SOURCE = """\
import os

def f():
    x = 1
    return x

def g():
    return 2
"""
# The scope names of the two functions.
F, G = "f|0|", "g|0|"


@pytest.mark.parametrize("events, waiting", [
    (["suspend"], True), (["suspend", "suspend", "unsuspend"], False), (["unsuspend"], False),
    (["suspend", "unsuspend", "suspend"], True)])
def test_the_module_file_cache_pauses_scanning(planner, mgr, events, waiting, heard):
    cache = mgr.fAnalysisFactory._fModFileCache
    for event in events:
        cache.Suspend() if event == "suspend" else cache.Unsuspend(True)
    assert planner.fWaitingForRemote is waiting and heard == []


@pytest.fixture
def times(planner, locs):
    """Completion times and last-check times of files a and b."""
    completed = private(planner, "__fLastScanCompleted")
    checked = private(planner, "__fMTimeAtLastCheck")
    for loc in (locs.a, locs.b):
        completed[loc] = {("", P): 1.0}
        checked[loc] = 5.0
    return completed, checked


def test_modified_forgets_the_files_times(times, locs):
    completed, checked = times
    ana = CZoReziveAnalysis(locs.a, logical_cache=object())
    ana.emit("modified", ana)
    assert set(completed) == {locs.b} and set(checked) == {locs.b}
    never = CZoReziveAnalysis(locs.c, logical_cache=object())
    never.emit("modified", never)  # never scanned: nothing changes
    assert set(completed) == {locs.b}


def test_external_changes_forget_completion_times_only(times, locs):
    completed, checked = times
    savable_mgr = GetSingletons().fSavableMgr
    savable_mgr.emit("external-files-changed", savable_mgr, {locs.a: (1, 2), locs.c: (1, 2)})
    assert set(completed) == {locs.b} and set(checked) == {locs.a, locs.b}


def test_a_changed_buffer_forgets_the_completion_times(times, locs):
    completed, checked = times
    text = CTextCache(locs.b)
    text.SetText("x = 1\n")
    assert set(completed) == {locs.a} and set(checked) == {locs.a, locs.b}
    text.destroy()


def changed_on_disk(loc):
    savable_mgr = GetSingletons().fSavableMgr
    savable_mgr.emit("external-files-changed", savable_mgr, {loc: (1, 2)})


def modified(loc):
    ana = CZoReziveAnalysis(loc, logical_cache=object())
    ana.emit("modified", ana)


def buffer_changed(loc):
    text = CTextCache(loc)
    text.SetText("x = 1\n")
    text.destroy()


def changed_on_disk_with_c(loc, locs):
    savable_mgr = GetSingletons().fSavableMgr
    savable_mgr.emit("external-files-changed", savable_mgr, {loc: (1, 2), locs.c: (1, 2)})


# (the change of a, made as the environment reports it, whether it forgets
# a's partial derived records, the files changed)
CHANGES = {
    "modified": (lambda loc, locs: modified(loc), True, "a"),
    "changed on disk": (lambda loc, locs: changed_on_disk(loc), True, "a"),
    "changed on disk with c": (changed_on_disk_with_c, True, "ac"),
    "buffer changed": (lambda loc, locs: buffer_changed(loc), False, "a"),
}


@pytest.mark.parametrize("name", sorted(CHANGES))
def test_a_change_lets_the_derived_scans_of_the_changed_files_run_again(planner, mgr, locs, name):
    """Each file's derived scan of f is past the bound on runs while no file
    changes, g's is not: after the change, asked again, those of the changed
    files run and those of the others are dropped; a's partial records are
    forgotten where the file's text is new."""
    change, forgets_partial, changed = CHANGES[name]
    D = mgr.fDerivedScanName
    counted, partial = planner._fDerivedScansSinceChange, planner._fPartialDerived
    every = {"a": locs.a, "b": locs.b, "c": locs.c}
    for loc in every.values():
        counted.update({(loc, F, D): 10 ** 6, (loc, G, D): 3})
        partial[loc] = {F: [1, frozenset()]}
    change(locs.a, locs)
    runs_again = {key for key, loc in every.items() if (loc, F, D) not in counted}
    assert runs_again == set(changed)
    assert {key: counted.get((loc, G, D)) for key, loc in every.items()} == {
        key: None if key in changed else 3 for key in every}
    assert (locs.a in partial) is not forgets_partial and locs.b in partial


def test_a_derived_request_starts_afresh_once_when_a_scan_of_the_changed_file_queues_it(quiet, mgr, locs,
                                                                                       monkeypatch):
    """The derived scans of f in b and c are past the bound, and a changed.
    The scan of a that queues b's lets it run again, once for the change; a
    request for c's made between two slices (a query's), while a's scan is
    unfinished and has left a active, is no scan of a."""
    D = mgr.fDerivedScanName
    counted = quiet._fDerivedScansSinceChange
    counts = []

    def ask_for(loc):
        counted[(loc, F, D)] = 16
        quiet.AddPairsToSecondaryQueue([(loc, F)], False, 2)
        counts.append(counted.get((loc, F, D)))

    class Unfinished(CDestroyable):
        def __init__(self, loc, log):
            CDestroyable.__init__(self, ["scan-state-changed"])

        def Scan(self, end_time):
            ask_for(locs.b)
            ask_for(locs.b)
            return nestsweep.kTimedOut

    monkeypatch.setattr(nestsweep, "CWholeFileSecondaryScanner", Unfinished)
    modified(locs.a)
    quiet._fScanQueue.AddScanPairs([(locs.a, "*")], D, 1)
    quiet.__DoScans(time.time() + 5)
    assert getattr(quiet, "__fActiveLoc") is locs.a and quiet.fActiveScanItem is None
    ask_for(locs.c)
    assert counts == [None, 16, 16]


@pytest.fixture
def ana(tmp_path):
    path = tmp_path / "mod.py"
    path.write_text(SOURCE)
    ana = CZoReziveAnalysis(location.CreateFromUrl("file:" + str(path)))
    yield ana
    ana.destroy()


def test_the_scope_holding_a_line(ana):
    assert [ana.FindScopeContainingLine(n) for n in (1, 4, 5, 6, 8, 20)] == ["", F, F, F, G, G]


def queued(planner, loc):
    return {scope: planner._fScanQueue._FindScanPriority(loc, scope, P) for scope in (F, G)}


@pytest.mark.parametrize("incomplete, lineno, requeued", [
    ({F, G}, -1, {F: 1, G: 1}),  # no line: every incomplete scope
    ({F}, 4, {F: None, G: None}),  # inside the only incomplete scope
    ({F}, 8, {F: 1, G: None}),  # inside another scope
    ({F, G}, 8, {F: 1, G: None}),
])
def test_the_active_line_requeues_incomplete_scopes(planner, ana, incomplete, lineno, requeued):
    loc = ana.fLocation
    planner._fIncompleteScansByLoc[loc] = set(incomplete)
    private(planner, "__fLastScanCompleted")[loc] = {(F, P): 1.0}
    ana.SetActiveEditLineno(lineno)
    assert queued(planner, loc) == requeued
    dropped = any(requeued.values())
    assert (loc in private(planner, "__fLastScanCompleted")) is not dropped
    assert planner._fIncompleteScansByLoc[loc] == incomplete  # the scopes stay incomplete


def test_the_active_line_in_a_file_without_incomplete_scopes(planner, ana):
    ana.SetActiveEditLineno(4)
    assert ana.fLocation not in planner._fIncompleteScansByLoc and planner._fScanQueue.Empty()


def test_the_active_line_moved_twice_queues_once(planner, ana):
    loc = ana.fLocation
    planner._fIncompleteScansByLoc[loc] = {F, G}
    ana.SetActiveEditLineno(-1)
    ana.SetActiveEditLineno(-1)
    assert queued(planner, loc) == {F: 1, G: 1}
    assert planner.GetStatus().queue_status_list[0].file_count == 1


def test_the_active_line_by_a_script(planner, ana):
    planner._fIncompleteScansByLoc[ana.fLocation] = {G}
    planner._CB_ActiveEditLinenoChanged(ana=ana, new_lineno=4)
    assert queued(planner, ana.fLocation) == {F: None, G: 1}
    with pytest.raises(AttributeError):
        planner._CB_ActiveEditLinenoChanged(object(), 3)
    with pytest.raises(TypeError):
        planner._CB_ActiveEditLinenoChanged(ana)


def test_import_resolution_with_an_empty_path(planner, mgr, files, heard):
    factory = mgr.fAnalysisFactory
    factory.ImportResolutionChanged()
    assert heard == []  # nothing installed, nothing queued
    planner.AddPairsToPrimaryQueue([(files[0], "f")])
    mgr.fPyConfig.python_path_locs = []
    factory.ImportResolutionChanged()
    factory.ImportResolutionChanged()
    assert heard == [("scheduled",), ("end",)] and planner._fIdleProcId is None
    assert planner.LocationInScanQueues(files[0])  # the queue stays


def test_import_resolution_with_a_path_restarts_queued_work(planner, mgr, files, heard):
    mgr.fPyConfig.python_path_locs = []
    planner.AddPairsToPrimaryQueue([(files[0], "f")])
    assert heard == []
    mgr.fPyConfig.python_path_locs = [files[1]]
    mgr.fAnalysisFactory.ImportResolutionChanged()
    assert heard == [("scheduled",)] and planner._fIdleProcId is not None
