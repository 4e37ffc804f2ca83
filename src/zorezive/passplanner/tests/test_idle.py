"""The planner's main loop: the idle callback's stop and failure paths, the
status report and its timeout, and the one deferred database write."""
import logging

import pytest

from conftest import D, P, planner_calls, private
from zorezive import passplanner as pp


def test_status_lists_the_non_empty_queues_in_order(planner, mgr, files):
    queue = planner._fScanQueue
    queue.AddScanPairs([(loc, "*") for loc in files[:3]], P, 2)
    queue.AddScanPairs([(files[3], "f")], D, 1)
    queue.RemoveScanTriple((files[3], "f", D), 1)  # a single queue of size 0
    queue.AddScanPairs([(files[4], "f")], P, 0)
    mgr.fLocationDataCache.MakeRemote([files[5]])
    queue.AddScanPairs([(files[5], "f")], P, 2)
    status = planner.GetStatus()
    assert isinstance(status, pp.CScanStatus)
    assert status.queue_status_list == [pp.CSingleQueueStatus(P, 0, 1), pp.CSingleQueueStatus(P, 2, 3)]
    assert all(isinstance(s, pp.CSingleQueueStatus) for s in status.queue_status_list)
    assert status.waiting_count == 1


def test_the_status_timeout(planner, files, loop):
    reports = []
    planner.connect("scan-status-update", lambda *args: reports.append(args))
    planner.__EnsureStatusTimeout()
    assert private(planner, "__fStatusTimeout") is None  # nothing queued
    planner.AddPairsToPrimaryQueue([(files[0], "f")])
    planner.__EnsureStatusTimeout()
    timeout = private(planner, "__fStatusTimeout")
    planner.__EnsureStatusTimeout()
    assert timeout is not None and private(planner, "__fStatusTimeout") == timeout
    loop.clock.advance(1.0)
    loop.pump()
    assert len(reports) == 1 and reports[0][0] is planner
    assert reports[0][1] == pp.CScanStatus([pp.CSingleQueueStatus(P, 1, 1)], 0)
    planner._fScanQueue.RemoveScanTriple((files[0], "f", P))
    loop.clock.advance(1.0)
    loop.pump()
    assert reports[-1][1] == pp.CScanStatus([], 0)  # taken before the timeout ends
    assert private(planner, "__fStatusTimeout") is None
    loop.clock.advance(5.0)
    loop.pump()
    assert len(reports) == 2


def test_the_status_timeout_ends_with_the_planner(planner, files, loop):
    planner.AddPairsToPrimaryQueue([(files[0], "f")])
    planner.__EnsureStatusTimeout()
    assert planner_calls(loop, planner) == ["_CB_DoIdleAnalysis", "_CB_UpdateStatus"]
    planner.destroy()
    assert planner_calls(loop, planner) == []


class WriteRecorder:
    def __init__(self):
        self.calls = []

    def WriteToDatabase(self, *args):
        self.calls.append(args)


def test_one_database_write_however_often_it_is_asked(planner, mgr, loop):
    recorder = WriteRecorder()
    real = mgr.fInfoCache
    for _ in range(3):
        planner._ScheduleWriteToDatabaseIdle()
    pending = planner._fIdleToWriteToDatabase
    assert pending is not None
    mgr.fInfoCache = recorder
    try:
        while loop.pump():
            pass
    finally:
        mgr.fInfoCache = real
    assert recorder.calls == [()] and planner._fIdleToWriteToDatabase is None
    planner._ScheduleWriteToDatabaseIdle()
    assert planner._fIdleToWriteToDatabase not in (None, pending)


def test_the_write_idle_ends_with_the_planner(planner, loop):
    planner._ScheduleWriteToDatabaseIdle()
    assert planner_calls(loop, planner) == ["_CB_WriteToDatabase"]
    planner.destroy()
    assert planner_calls(loop, planner) == []


def test_after_quitting_the_callback_stops_and_keeps_its_id(planner, files, loop, heard):
    planner.AddPairsToPrimaryQueue([(files[0], "f")])
    idle = planner._fIdleProcId
    planner.Quitting()
    loop.pump()
    assert planner._fIdleProcId == idle and heard == [("scheduled",)]
    assert private(planner, "__fStatusTimeout") is None  # nothing ran
    planner.AddPairsToPrimaryQueue([(files[1], "f")])
    assert heard == [("scheduled",)]  # the old id blocks a new callback
    planner.FlushQueue()
    planner.AddPairsToPrimaryQueue([(files[2], "f")])
    assert heard == [("scheduled",), ("end",), ("scheduled",)]
    assert planner._CB_DoIdleAnalysis() is False


class RaisingScanner:
    def __init__(self, *args):
        pass

    def Scan(self, end_time):
        raise RuntimeError("scan failed")

    def destroy(self):
        pass


def test_a_failing_scan_is_reported_with_its_file_and_the_others_go_on(planner, files, caplog, monkeypatch):
    from zorezive import nestsweep
    for name in ("CSingleScopePrimaryScanner", "CWholeFilePrimaryScanner"):
        monkeypatch.setattr(nestsweep, name, RaisingScanner)
    planner.AddPairsToPrimaryQueue([(files[0], "f"), (files[1], "f")])
    with caplog.at_level(logging.ERROR, logger="vorn.reflect"):
        for _ in range(50):  # the slices the queue takes, failures and all
            if not planner._CB_DoIdleAnalysis():
                break
    # The slices went on to the end, every failing request left the queue,
    # and each failure is told once, by its file's name (the basic modules,
    # scanned first, fail too; the files of the test do not exist and are
    # dropped unscanned).
    assert planner._fScanQueue.Empty()
    reports = [r for r in caplog.records if r.name == "vorn.reflect"]
    failed = list(planner.fFailedScans)
    assert len(failed) >= 2 and len(set(failed)) == len(failed) == len(reports)
    assert all(r.exc_info[0] is RuntimeError and loc.fUrl in r.getMessage() for loc, r in zip(failed, reports))
    # The run ended as any does.
    assert planner._fIdleProcId is None and planner._fActiveIdleStart == -1.0


def test_a_failing_slice_under_the_optimize_flag_returns_none(run_optimized):
    out = run_optimized("""
import logging, tempfile, os
from guiutils import vgtk
vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
from vornbase import location
from zorezive import analysismgr, passplanner as pp
reports = []
logging.getLogger("vorn.reflect").addHandler(logging.Handler())
logging.getLogger("vorn.reflect").handlers[0].emit = lambda record: reports.append(record.exc_info[0].__name__)
mgr = analysismgr.CreateAnalysisMgr()
mgr.OpenRecordCache(os.path.join(tempfile.mkdtemp(), "a.db"))
planner = pp.CPassPlanner(200, mgr)
loc = location.CreateFromUrl("file:///p/a.py")
planner.AddPairsToPrimaryQueue([(loc, "f")])
# The slice fails outside any scan: the planner reads the derived scan's
# name before it serves a request.
del mgr.fDerivedScanName
print(planner._CB_DoIdleAnalysis(), planner._fIdleProcId, reports)
planner.destroy()
""")
    assert out.split("\n")[:1] == ["None None ['AttributeError']"]


def test_an_interrupt_or_exit_in_a_slice_passes_unreported_under_the_optimize_flag(run_optimized):
    out = run_optimized("""
import logging, tempfile, os
from guiutils import vgtk
vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
from vornbase import location
from zorezive import analysismgr, nestsweep, passplanner as pp
reports = []
logging.getLogger("vorn.reflect").addHandler(logging.Handler())
logging.getLogger("vorn.reflect").handlers[0].emit = lambda record: reports.append(record.exc_info[0].__name__)
mgr = analysismgr.CreateAnalysisMgr()
mgr.OpenRecordCache(os.path.join(tempfile.mkdtemp(), "a.db"))
for error in (KeyboardInterrupt, SystemExit):
    class RaisingScanner:
        def __init__(self, *args):
            pass
        def Scan(self, end_time):
            raise error()
        def destroy(self):
            pass
    nestsweep.CSingleScopePrimaryScanner = nestsweep.CWholeFilePrimaryScanner = RaisingScanner
    planner = pp.CPassPlanner(200, mgr)
    planner.AddPairsToPrimaryQueue([(location.CreateFromUrl("file:///p/a.py"), "f")])
    try:
        planner._CB_DoIdleAnalysis()
        print("swallowed")
    except error:
        print(error.__name__, planner._fIdleProcId, reports)
    planner.destroy()
""")
    assert out.split("\n")[:2] == ["KeyboardInterrupt None []", "SystemExit None []"]


def test_the_loop_reports_a_failing_callback_and_goes_on(planner, files, loop, caplog):
    planner.AddPairsToPrimaryQueue([(files[0], "f")])
    ran = []
    import guiutils.vgtk as vgtk
    vgtk.idle_add(lambda: ran.append(1), priority=500)
    with caplog.at_level(logging.ERROR, logger="vorn.reflect"):
        while loop.pump():
            pass
    assert ran == [1] and planner._fIdleProcId is None
    planner.AddPairsToPrimaryQueue([(files[1], "f")])
    assert planner._fIdleProcId is not None  # the next request installs a new one


# A child interpreter: the collector's frozen generation is the process's.
# A file the helper holds keeps the queues from running empty; with no
# builtins module nothing is queued besides.
kCollectorScript = """
import gc, sys, weakref
import analysisstack
from guiutils import vgtk
vgtk.set_loop(vgtk.MainLoop())

class Node:
    pass

def cycle():
    node = Node()
    node.self = node
    return node

if COLLECTOR == "off":
    gc.disable()
stack = analysisstack.Open(ROOT)
stack.mgr.fAnalysisFactory.fBuiltinMod = None
planner = stack.mgr.fPassPlanner
held = stack.loc("m.py")
planner._fLocsQueuedInHelper.add(held)
gc.collect()
kept, dropped = cycle(), cycle()
dropped_ref = weakref.ref(dropped)
del dropped
planner._CB_DoIdleAnalysis()
# Garbage made before the slice is gone; what lives is out of the
# collector's passes while work remains.
print(planner.QueuesEmpty(True), dropped_ref() is None, gc.get_freeze_count() > 0,
      any(o is kept for o in gc.get_objects()))
# Slices that end at once leave little to collect: they add up to one
# slice's time before the next pass, not a pass each.
passes = gc.get_stats()[2]["collections"]
for _ in range(20):
    planner._CB_DoIdleAnalysis()
print(gc.get_stats()[2]["collections"] - passes <= 2)
later = weakref.ref(kept)
del kept
gc.collect()
print(later() is None)
# The queues run empty: after the work's database write, what was frozen
# is given back and collected, and what survives frozen again.
planner._fLocsQueuedInHelper.discard(held)
planner._CB_DoIdleAnalysis()
while vgtk.get_loop().pump():
    pass
print(planner.QueuesEmpty(True), gc.get_freeze_count() > 0, later() is None)
# The first slice of new work collects what was made while none was
# queued, however short the slices before it were.
passes = gc.get_stats()[2]["collections"]
planner._fLocsQueuedInHelper.add(held)
planner._CB_DoIdleAnalysis()
print(gc.get_stats()[2]["collections"] - passes == 1)
planner._fLocsQueuedInHelper.discard(held)
# Given back when the planner ends.
stack.close()
print(gc.get_freeze_count())
"""


@pytest.mark.parametrize("collector, expected", [
    # A slice collects the garbage left before it and freezes what survives;
    # a frozen cycle that dies waits for the queues to run empty, then goes.
    ("on", ["False True True False", "True", "False", "True True True", "True", "0"]),
    # With the collector off the planner neither collects nor freezes.
    ("off", ["False False False True", "True", "True", "True False True", "False", "0"]),
])
def test_frozen_objects_wait_for_the_queues_to_run_empty(run_optimized, tmp_path, collector, expected):
    (tmp_path / "m.py").write_text("x = 1\n")
    code = kCollectorScript.replace("COLLECTOR", repr(collector)).replace("ROOT", repr(str(tmp_path)))
    assert run_optimized(code).split("\n")[:6] == expected
