"""The record cache's needs-scan requests: grouped by scan name, queued at
the given or the interactive priority, and the idle callback scheduled."""
import logging
import time

import pytest

from conftest import D, P, private
from vornbase.destroyable import CDestroyable
from zorezive import nestsweep


def emit(mgr, requests, priority=None):
    mgr.fInfoCache.emit("needs-scan-added", mgr.fInfoCache, requests, priority)


def test_an_empty_set_still_schedules_the_idle_callback(planner, mgr, heard):
    emit(mgr, set())
    assert planner._fScanQueue.Empty() and heard == [("scheduled",)]


@pytest.mark.parametrize("priority, expected", [(None, 1), (0, 0), (2, 2)])
def test_requests_are_grouped_by_scan_name(planner, mgr, files, priority, expected):
    a, b = files[:2]
    queue = planner._fScanQueue
    requests = [(a, "f", D), (b, "", P), (a, "g", D), (b, "h", P)]
    emit(mgr, requests, priority)
    assert [queue._FindScanPriority(loc, scope, scan) for loc, scope, scan in requests] == [expected] * 4
    status = planner.GetStatus().queue_status_list
    assert sorted((s.scan_name, s.file_count) for s in status) == [(D, 1), (P, 1)]


def test_a_request_that_is_not_a_triple(planner, mgr, files, caplog):
    with pytest.raises(ValueError, match="unpack"):
        planner._CB_NeedsScanAdded(mgr.fInfoCache, [(files[0], "f")], None)
    heard = []
    mgr.fInfoCache.connect("needs-scan-added", lambda *args: heard.append(args))
    with caplog.at_level(logging.DEBUG):
        emit(mgr, [(files[0], "f", P, 4)])
    assert len(heard) == 1  # the emission went on with the other handlers
    assert "Error during emit" in caplog.text and "unpack" in caplog.text


def test_the_handler_takes_exactly_three_positional_arguments(planner, mgr):
    with pytest.raises(TypeError):
        planner._CB_NeedsScanAdded(mgr.fInfoCache, set())
    with pytest.raises(TypeError):
        planner._CB_NeedsScanAdded(info_cache=mgr.fInfoCache, needs_scan_added=set(), priority=None)


def WhileScanning(base, planner, requests, heard):
    """A subclass of the scanner class base whose Scan, in the first scan to
    run, has the record cache announce the requests, as a store in the
    middle of a scan does. heard gets the request sets a scanner was offered
    through FilterNeedsScan ("offered") and the queue's priority of each
    request right after the announcement ("queued")."""

    class Announcing(base):
        def Scan(self, end_time):
            if "queued" not in heard:
                heard["queued"] = None
                emit(planner.fAnaMgr, requests)
                queue = planner._fScanQueue
                heard["queued"] = {request: queue._FindScanPriority(*request) for request in requests}
            return base.Scan(self, end_time)

        def FilterNeedsScan(self, needs_scan):
            heard.setdefault("offered", []).append(set(needs_scan))
            return base.FilterNeedsScan(self, needs_scan)

    return Announcing


class PrimaryStandIn(CDestroyable):
    """A whole-file primary scanner that finishes at once."""

    def __init__(self, *args):
        CDestroyable.__init__(self, ["scan-state-changed"])
        self.fInfo = self.fScopeDef = self.fContainingClassDef = None

    def Scan(self, end_time):
        return nestsweep.kFinishedScanning

    def SaveToInfoCache(self, can_write=False):
        return False


@pytest.mark.parametrize("scan, handed", [(D, True), (P, False)])
def test_a_running_whole_file_derived_scan_takes_its_files_requests(quiet, files, monkeypatch, scan, handed):
    planner = quiet
    a, b = files[:2]
    requests = {(a, "f|0|", D), (b, "g|0|", D), (b, "h|0|", P)}
    heard = {}
    monkeypatch.setattr(nestsweep, "CWholeFileSecondaryScanner",
                        WhileScanning(nestsweep.CWholeFileSecondaryScanner, planner, requests, heard))
    monkeypatch.setattr(nestsweep, "CWholeFilePrimaryScanner", WhileScanning(PrimaryStandIn, planner, requests, heard))
    planner._fScanQueue.AddScanPairs([(a, "*")], scan, 3)
    planner.__DoScans(time.time() + 5)
    assert heard.get("offered") == ([requests] if handed else None)
    # What the scanner keeps is not queued; the rest inherits the running
    # scan's priority.
    assert heard["queued"] == {(a, "f|0|", D): None if handed else 3, (b, "g|0|", D): 3, (b, "h|0|", P): 3}


class UnderWay:
    """A whole-file derived scanner in the middle of its scan: it keeps the
    derived requests of its own file, as the real one does, and notes them."""

    def __init__(self, loc):
        self.loc, self.kept = loc, []

    def FilterNeedsScan(self, needs_scan):
        mine = {r for r in needs_scan if r[0] == self.loc and r[2] == D}
        self.kept.extend(sorted(scope for _loc, scope, _scan in mine))
        return set(needs_scan) - mine


# The whole-file request of a scan under way stays queued between its
# slices: a request of one of its scopes at that priority or a worse one
# would be taken for covered by it and dropped, though the scan may have
# passed that scope. Such requests go to the scanner; a request that the
# queue keeps anyway (a better priority; a scanner whose request is gone)
# is queued.
@pytest.mark.parametrize("whole_at, asked_at, handed", [(2, 2, True), (1, 2, True), (2, 1, False),
                                                        (None, 2, False)])
def test_a_whole_file_derived_scan_under_way_takes_its_files_requests(quiet, files, whole_at, asked_at, handed):
    planner = quiet
    a, b = files[:2]
    queue = planner._fScanQueue
    scanner = UnderWay(a)
    private(planner, "__fActiveSecondaryWholeFileScanners")[a] = scanner
    try:
        if whole_at is not None:
            queue.AddScanPairs([(a, "*")], D, whole_at)
        emit(planner.fAnaMgr, {(a, "f|0|", D), (a, "f|0|", P), (b, "f|0|", D)}, asked_at)
        assert scanner.kept == (["f|0|"] if handed else [])
        assert queue._FindScanPriority(a, "f|0|", D) == (None if handed else asked_at)
        assert queue._FindScanPriority(a, "f|0|", P) == asked_at
        assert queue._FindScanPriority(b, "f|0|", D) == asked_at
    finally:
        private(planner, "__fActiveSecondaryWholeFileScanners").clear()
