"""Queue feeding and queries: the default priority, the to-check list, the
MIME filter, the basic modules, flushing and removal, the idle callback a
request installs, and the hand-off of whole files to the helper process."""
import io

import pytest

from conftest import D, P, planner_calls, private
from singleton import GetSingletons
from vornbase import location
from vornbase.destroyable import CDestroyable


@pytest.mark.parametrize("priority, first, expected", [
    (0, True, 0), (0, False, 0), (2, True, 2), (None, True, 1), (None, False, 2)])
@pytest.mark.parametrize("operation, scan_name", [("AddPairsToPrimaryQueue", P), ("AddPairsToSecondaryQueue", D)])
def test_default_priority_rule(planner, files, priority, first, expected, operation, scan_name):
    getattr(planner, operation)([(files[0], "f")], first, priority)
    assert planner._fScanQueue._FindScanPriority(files[0], "f", scan_name) == expected


def test_the_to_check_list_order_and_its_log(planner, files):
    a, b, c, d, e = files[:5]
    out = io.StringIO()
    planner.fLog.SetOutputFile(out)
    planner.AddPairsToPrimaryQueue([(a, "*"), (b, "*"), (c, "*")])
    planner.AddPairsToPrimaryQueue([(d, "*"), (e, "*")], False)
    assert private(planner, "__fWholeFilesToCheck") == [(c, 1), (b, 1), (a, 1), (d, 2), (e, 2)]
    lines = out.getvalue().splitlines()
    assert lines == ["IdleAnalysis: Added to __fWholeFilesToCheck: %r" % ([(a, 1), (b, 1), (c, 1)],),
                     "IdleAnalysis: Added to __fWholeFilesToCheck: %r" % ([(d, 2), (e, 2)],)]
    # Pairs already queued add nothing and log nothing.
    planner.AddPairsToPrimaryQueue([(a, "*"), (d, "*")], False)
    assert len(private(planner, "__fWholeFilesToCheck")) == 5 and len(out.getvalue().splitlines()) == 2


def test_a_request_installs_one_idle_callback(planner, files, heard, loop):
    planner.AddPairsToPrimaryQueue([(files[0], "f")])
    planner._ScheduleIdle()
    planner.AddPairsToSecondaryQueue([(files[1], "g")])
    assert heard == [("scheduled",)] and planner_calls(loop, planner) == ["_CB_DoIdleAnalysis"]
    assert planner._fIdleProcId is not None


def test_an_empty_module_path_installs_nothing(planner, mgr, files, heard, loop):
    mgr.fPyConfig.python_path_locs = []
    planner.AddPairsToPrimaryQueue([(files[0], "f")])
    assert planner.LocationInScanQueues(files[0])
    assert heard == [] and planner._fIdleProcId is None and planner_calls(loop, planner) == []
    mgr.fPyConfig.python_path_locs = [files[1]]
    planner._ScheduleIdle()
    assert heard == [("scheduled",)]


def test_parseables_by_mime_type(planner, files, heard, tmp_path):
    text = location.CreateFromUrl("file://" + str(tmp_path / "notes.txt"))
    planner.AddParseablesToQueue([text])
    assert planner._fScanQueue.Empty() and heard == []
    planner.AddParseablesToQueue([files[0], text, files[0]], 0)
    assert planner._fScanQueue._FindScanPriority(files[0], "*", P) == 0
    assert not planner.LocationInScanQueues(text)
    assert private(planner, "__fWholeFilesToCheck") == [(files[0], 0)]
    assert heard == [("scheduled",)]


def test_the_basic_modules(planner, mgr):
    factory = mgr.fAnalysisFactory
    builtins_mod = factory.fBuiltinMod
    assert builtins_mod is not None and builtins_mod.fLocalName == "builtins"
    factory.fBuiltinMod = None
    assert planner._QueueBasicModules(0.0) is False
    assert planner._fScanQueue.Empty() and planner._fAllBasicModuleQueued is False
    factory.fBuiltinMod = builtins_mod
    basic = factory.GetAllLocsForName("builtins", None, False) + factory.GetTypingLocations()
    for _ in range(2):
        assert planner._QueueBasicModules(0) is False
        assert planner._fAllBasicModuleQueued is True
        assert [planner._fScanQueue._FindScanPriority(loc, "*", P) for loc in basic] == [0] * len(basic)
        planner.FlushQueue()
        assert planner._fScanQueue.Empty() and planner._fAllBasicModuleQueued is False
    with pytest.raises(TypeError):
        planner._QueueBasicModules("soon")


@pytest.mark.parametrize("installed", [True, False])
def test_flush(planner, mgr, files, heard, installed):
    if not installed:
        mgr.fPyConfig.python_path_locs = []
    planner.AddPairsToPrimaryQueue([(files[0], "*")])
    to_check = private(planner, "__fWholeFilesToCheck")
    private(planner, "__fMTimeAtLastCheck")[files[0]] = 12.0
    mgr.fAnalysisFactory._fModFileCache.Suspend()
    planner._QueueBasicModules(0)
    cache_mgr = GetSingletons().fCacheMgr
    clears = cache_mgr.fScanClears
    planner.FlushQueue()
    assert heard == ([("scheduled",), ("end",)] if installed else [])
    assert planner._fIdleProcId is None and planner._fScanQueue.Empty()
    assert to_check and private(planner, "__fWholeFilesToCheck") == [] and \
        private(planner, "__fWholeFilesToCheck") is not to_check
    assert private(planner, "__fMTimeAtLastCheck") == {}
    assert planner._fAllBasicModuleQueued is False and planner.fWaitingForRemote is False
    assert cache_mgr.fScanClears == clears + 1


@pytest.mark.parametrize("kind", [list, tuple, set, frozenset])
def test_remove_locations(planner, files, kind):
    a, b, c = files[:3]
    planner.AddPairsToPrimaryQueue([(a, "*"), (b, "f"), (c, "*")])
    planner.AddPairsToSecondaryQueue([(a, "g")])
    planner.RemoveLocationsFromQueue(kind([a, b]))
    assert [planner.LocationInScanQueues(loc) for loc in (a, b, c)] == [False, False, True]
    assert len(private(planner, "__fWholeFilesToCheck")) == 3  # left as it was


def test_location_queries(planner, files):
    a, b = files[:2]
    planner.AddPairsToPrimaryQueue([(a, "f")])
    planner.AddPairsToSecondaryQueue([(b, "g")])
    answers = [(planner.LocationInPrimaryScanQueue(loc), planner.LocationInSecondaryScanQueue(loc),
                planner.LocationInScanQueues(loc)) for loc in (a, b, files[2])]
    assert answers == [(True, False, True), (False, True, True), (False, False, False)]


@pytest.mark.parametrize("pairs", [[("only one",)], [(1, 2, 3)], [5]])
def test_a_pair_must_have_two_items(planner, pairs):
    with pytest.raises((ValueError, TypeError)):
        planner.AddPairsToPrimaryQueue(pairs)
    with pytest.raises((ValueError, TypeError)):
        planner.AddPairsToSecondaryQueue(pairs)


# ---- the helper process ----

class HelperProcess(CDestroyable):
    """The helper process object: its connection state."""


class FakeHelper:
    """The helper process's proxy: records the pairs it is handed."""

    def __init__(self, fail=False):
        self.calls = []
        self.fail = fail

    def AddPairsToPrimaryQueue(self, pairs, first, callback="unset"):
        self.calls.append((list(pairs), first, callback))
        if self.fail:
            raise ConnectionError("helper gone")


@pytest.fixture
def helper(mgr):
    """A connected helper process; its reports reach the planner."""
    fake = FakeHelper()
    process = HelperProcess(())
    process.fConnected = True
    mgr.fDaemon, mgr._fAnalysisDaemonProcess = fake, process
    yield fake
    mgr.fDaemon = mgr._fAnalysisDaemonProcess = None
    process.destroy()


def report(mgr, signal, locs):
    mgr.fHelperCallbackObj.emit(signal, mgr.fHelperCallbackObj, locs)


def test_whole_files_without_a_buffer_go_to_the_helper(planner, mgr, helper, files, heard):
    a, b, c = files[:3]
    remote = location.CreateFromUrl("ssh://host/p/r.py")
    GetSingletons().fCacheMgr.OpenBuffer(b)
    try:
        planner._UpdateForHelperProcess()
        planner.AddPairsToPrimaryQueue([(a, "*")], False)
        assert helper.calls == [([(a, "*")], False, None)]
        assert heard == [] and planner._fIdleProcId is None  # nothing local: no idle call
        assert not planner.QueuesEmpty() and planner._fScanQueue.Empty()
        assert planner.LocationInScanQueues(a) is False
        planner.AddPairsToPrimaryQueue([(b, "*"), (c, "f"), (remote, "*"), (files[3], "*")])
        assert helper.calls[-1] == ([(files[3], "*")], True, None)
        assert [planner.LocationInScanQueues(loc) for loc in (b, c, remote)] == [True, True, True]
        assert planner._fLocsQueuedInHelper == {a, files[3]}
        report(mgr, "scan-queue-locs-removed", [a, files[3]])
        planner.FlushQueue()
        assert planner.QueuesEmpty()
    finally:
        GetSingletons().fCacheMgr.CloseBuffer(b)


def test_the_hand_off_needs_a_live_connected_process(planner, mgr, helper, files):
    mgr._fAnalysisDaemonProcess.fConnected = False
    planner.AddPairsToPrimaryQueue([(files[0], "*")])
    assert helper.calls == [] and planner.LocationInScanQueues(files[0])
    mgr._fAnalysisDaemonProcess.fConnected = True
    mgr._fAnalysisDaemonProcess.destroy()
    planner.AddPairsToPrimaryQueue([(files[1], "*")])
    assert helper.calls == [] and planner.LocationInScanQueues(files[1])


def test_with_the_hand_off_empty_pairs_do_nothing(planner, helper, heard):
    planner.AddPairsToPrimaryQueue([])
    assert helper.calls == [] and heard == []


def test_a_failing_helper_call_leaves_nothing_behind(planner, helper, files):
    a, b = files[:2]
    planner._fLocsQueuedInHelper.add(a)  # handed over before, still held
    helper.fail = True
    with pytest.raises(ConnectionError):
        planner.AddPairsToPrimaryQueue([(a, "*"), (b, "*")])
    assert planner._fLocsQueuedInHelper == {a}
    planner._fLocsQueuedInHelper.clear()
    assert planner.QueuesEmpty()


def test_a_bad_pair_fails_in_the_hand_off(planner, helper, files):
    with pytest.raises(ValueError):
        planner.AddPairsToPrimaryQueue([(files[0], "*"), (files[1],)])
    assert helper.calls == []


def test_locations_the_queue_adds_later_schedule_the_idle_callback(planner, mgr, files, heard, loop):
    loc = files[0]
    mgr.fLocationDataCache.MakeRemote([loc])
    mgr.fPyConfig.python_path_locs = []
    planner.AddPairsToPrimaryQueue([(loc, "f")])  # waits for the inspection
    mgr.fPyConfig.python_path_locs = [loc]
    assert heard == [] and planner._fScanQueue.Empty(False)
    mgr.fLocationDataCache.CompleteInspection([loc])
    while loop.pump():  # the queue's batched "locations-added"
        if planner._fIdleProcId is not None:
            break
    assert heard == [("scheduled",)] and planner.LocationInPrimaryScanQueue(loc)
    with pytest.raises(TypeError):
        planner._CB_QueueLocationsAdded(planner._fScanQueue)
