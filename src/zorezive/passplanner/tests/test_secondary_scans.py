"""Derived scans run by the planner: scanners kept across slices, what a
scope without a primary record does, the log lines, and a scanner that
waits for data."""
import time

import pytest

from conftest import private, scan_whole_file
from vornbase.destroyable import CDestroyable
from zorezive import nestsweep


class FakeSecondary(CDestroyable):
    """A derived scanner answering the states of `script`, one per Scan
    (the last repeats). Its arguments and scan count are kept by the class
    (a destroyed object lets go of its attributes)."""
    made = []
    args = {}
    scans = {}
    script = [nestsweep.kFinishedScanning]
    fPartial = fPartialScopes = None  # every answer whole

    def __init__(self, *args):
        CDestroyable.__init__(self, ["scan-state-changed"])
        FakeSecondary.args[id(self)] = args
        FakeSecondary.scans[id(self)] = 0
        FakeSecondary.made.append(self)

    def Scan(self, end_time):
        FakeSecondary.scans[id(self)] += 1
        return FakeSecondary.script[min(FakeSecondary.scans[id(self)], len(FakeSecondary.script)) - 1]


@pytest.fixture
def fake(monkeypatch):
    FakeSecondary.made, FakeSecondary.args, FakeSecondary.scans = [], {}, {}
    FakeSecondary.script = [nestsweep.kFinishedScanning]
    for name in ("CSingleScopeSecondaryScanner", "CWholeFileSecondaryScanner"):
        monkeypatch.setattr(nestsweep, name, FakeSecondary)
    return FakeSecondary


@pytest.fixture
def lines(planner):
    written = []
    planner.fLog.SetOutputFile(type("W", (), {"write": lambda self, text: written.append(text)})())
    return written


@pytest.mark.parametrize("last", ["kFinishedScanning", "kScanAbandoned"])
def test_a_whole_file_scan_across_slices(planner, fake, module, lines, last):
    fake.script = [nestsweep.kTimedOut, nestsweep.kWaitingForData, getattr(nestsweep, last)]
    scanners = private(planner, "__fActiveSecondaryWholeFileScanners")
    results = [planner.__DoSecondaryWholeFileScan(module, time.time() + 5) for _ in range(3)]
    assert results == [True, True, False]
    scanner = fake.made[0]
    assert len(fake.made) == 1 and fake.scans[id(scanner)] == 3 and scanner.destroyed()
    assert fake.args[id(scanner)] == (module, planner.fLog) and scanners == {}
    started = [text for text in lines if "Starting secondary whole file scan" in text]
    finished = [text for text in lines if "Finished secondary whole file scan" in text]
    assert len(started) == 1 and len(finished) == 1


def test_a_scope_scan_writes_no_log_line(planner, fake, module, lines, mgr):
    fake.script = [nestsweep.kTimedOut, nestsweep.kFinishedScanning]
    assert planner.__DoSecondarySingleScopeScan(module, "f|0|", time.time() + 5) is True
    assert planner.__DoSecondarySingleScopeScan(module, "f|0|", time.time() + 5) is False
    assert len(fake.made) == 1 and fake.made[0].destroyed() and lines == []
    primary, log, shared, ana_mgr = fake.args[id(fake.made[0])]
    assert primary.key.for_scope == "f|0|" and log is planner.fLog and shared is None and ana_mgr is mgr


def test_a_scope_without_a_primary_record(planner, fake, module, mgr):
    scanners = private(planner, "__fActiveSecondarySingleNestsweeps")
    assert planner.__DoSecondarySingleScopeScan(module, "nothing|0|", time.time() + 5) is False
    assert fake.made == []

    # A record gone after its scanner began leaves that scanner waiting in
    # the map; once the record is back, the same scanner resumes.
    fake.script = [nestsweep.kTimedOut, nestsweep.kFinishedScanning]
    assert planner.__DoSecondarySingleScopeScan(module, "f|0|", time.time() + 5) is True
    scanner = fake.made[0]
    mgr.fInfoCache.ClearFiles([module], True)
    assert mgr.fInfoCache.GetNestRecord(module, "f|0|") is None
    assert planner.__DoSecondarySingleScopeScan(module, "f|0|", time.time() + 5) is False
    assert scanners == {(module, "f|0|"): scanner} and fake.scans[id(scanner)] == 1 and not scanner.destroyed()
    scan_whole_file(module)
    assert planner.__DoSecondarySingleScopeScan(module, "f|0|", time.time() + 5) is False
    assert fake.made == [scanner] and fake.scans[id(scanner)] == 2 and scanner.destroyed() and scanners == {}


def test_a_derived_scan_waiting_for_data_stays_queued(planner, fake, module, mgr):
    fake.script = [nestsweep.kWaitingForData]
    D = mgr.fDerivedScanName
    queue = planner._fScanQueue
    planner._QueueBasicModules(0)  # queued once, and out of the way
    queue.Clear()
    queue.AddScanPairs([(module, "*")], D, 1)
    planner.__DoScans(time.time() + 5)
    assert len(fake.made) == 1 and not fake.made[0].destroyed()
    assert queue.GetWaitingCount() == 0 and queue._FindScanPriority(module, "*", D) == 1
    fake.made[0].emit("scan-state-changed", fake.made[0])  # nobody listens
    assert queue.GetWaitingCount() == 0 and queue._FindScanPriority(module, "*", D) == 1
