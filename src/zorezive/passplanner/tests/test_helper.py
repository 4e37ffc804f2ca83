"""Mirroring the helper process's queue: its reports keep
_fLocsQueuedInHelper current, and the report that empties it closes the
run."""
import pytest


def report(mgr, signal, locs):
    mgr.fHelperCallbackObj.emit(signal, mgr.fHelperCallbackObj, locs)


def test_without_a_helper_nothing_is_connected(planner, mgr, locs):
    planner._UpdateForHelperProcess()
    report(mgr, "scan-queue-locs-added", [locs.a])
    assert planner._fLocsQueuedInHelper == set()


@pytest.fixture
def mirrored(planner, mgr):
    mgr.fDaemon = object()
    planner._UpdateForHelperProcess()
    yield planner
    mgr.fDaemon = None


def test_reports_keep_the_set_current(mirrored, mgr, locs):
    planner = mirrored
    report(mgr, "scan-queue-locs-added", [locs.a, locs.b])
    report(mgr, "scan-queue-locs-added", {locs.a})
    assert planner._fLocsQueuedInHelper == {locs.a, locs.b}
    assert not planner.QueuesEmpty() and not planner.QueuesEmpty(False)
    report(mgr, "scan-queue-locs-removed", [locs.c])  # not held: ignored
    report(mgr, "scan-queue-locs-removed", (locs.a,))
    assert planner._fLocsQueuedInHelper == {locs.b}


def test_two_calls_apply_each_report_twice(mirrored, mgr, locs):
    planner = mirrored
    planner._UpdateForHelperProcess()
    report(mgr, "scan-queue-locs-added", [locs.a])
    report(mgr, "scan-queue-locs-removed", [locs.a])
    assert planner._fLocsQueuedInHelper == set()


def test_no_report_reaches_a_destroyed_planner(mirrored, mgr, locs):
    planner = mirrored
    held = planner._fLocsQueuedInHelper
    planner.destroy()
    report(mgr, "scan-queue-locs-added", [locs.a])
    assert held == set()


def test_the_last_removal_closes_the_run(mirrored, mgr, locs, heard):
    planner = mirrored
    report(mgr, "scan-queue-locs-added", [locs.a, locs.b])
    report(mgr, "scan-queue-locs-removed", [locs.a])
    assert heard == []
    report(mgr, "scan-queue-locs-removed", [locs.b])
    assert heard == [("scheduled",)] and planner._fIdleProcId is not None
    report(mgr, "scan-queue-locs-removed", [locs.b])  # nothing left to remove: nothing more
    assert heard == [("scheduled",)]
