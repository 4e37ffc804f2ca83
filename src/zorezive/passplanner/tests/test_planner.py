"""The pass planner object: its construction, fields, Quitting and
destruction, and that nothing it connected outlives it."""
import io
import subprocess
import sys
import types

import pytest

import inspect

from conftest import P, planner_calls, private
from guiutils import vgtk
from singleton import GetSingletons
from vornbase.destroyable import CDestroyable
from zorezive import passplanner as pp


def test_rebinding_the_background_priority_changes_no_default(planner, files, monkeypatch):
    monkeypatch.setattr(pp, "kBackgroundPriority", 7)
    planner.AddParseablesToQueue([files[0]])
    assert planner._fScanQueue._FindScanPriority(files[0], "*", P) == 2
    assert inspect.signature(pp.CPassPlanner.AddParseablesToQueue).parameters["priority"].default == 2


def test_a_new_planner_is_idle_and_empty(mgr, loop):
    pending = loop.pending()
    heard = []
    alive = CDestroyable(())
    for signal in ("scheduled", "end", "scan-status-update", "modtimes-updated"):
        pp.CPassPlanner.class_connect_while_alive(signal, lambda *a, s=signal: heard.append(s), alive)
    planner = pp.CPassPlanner(200, mgr)
    try:
        assert loop.pending() == pending  # nothing installed
        assert planner._fIdleProcId is None and private(planner, "__fStatusTimeout") is None
        assert planner._fScanQueue.Empty() and planner.QueuesEmpty()
        assert planner._fAnalyzeFoundImports is True
        assert (planner.fWaitingForRemote, private(planner, "__fQuitting"), planner._fAllBasicModuleQueued) == (
            False, False, False)
        assert planner._fActiveIdleStart == -1.0 and planner._fLastLogQueue == -1.0
        assert planner.fIdlePriority == 200 and planner.fAnaMgr is mgr
        assert planner._fInfoCache is mgr.fInfoCache and planner._fTypeSolver is mgr.fTypeSolver
        registry = GetSingletons()
        assert planner.fSingletons is registry and planner.fCacheMgr is registry.fCacheMgr
        assert planner._fLocsQueuedInHelper == set() and planner.fActiveScanItem is None
        # The containers are the planner's own objects.
        incomplete = planner._fIncompleteScansByLoc
        assert incomplete is planner._fIncompleteScansByLoc and incomplete["x"] == set()
        out = io.StringIO()
        planner.fLog.SetOutputFile(out)
        planner.fLog("slice %d", 3)
        assert out.getvalue() == "IdleAnalysis: slice 3\n"
        assert heard == []  # nothing emitted
    finally:
        planner.destroy()
        alive.destroy()


@pytest.mark.parametrize("call, error", [
    (lambda mgr: pp.CPassPlanner(200), TypeError),
    (lambda mgr: pp.CPassPlanner(200, mgr, 3), TypeError),
    (lambda mgr: pp.CPassPlanner(2 ** 31, mgr), OverflowError),
    (lambda mgr: pp.CPassPlanner(-2 ** 31 - 1, mgr), OverflowError),
    (lambda mgr: pp.CPassPlanner(1.5, mgr), TypeError),
    (lambda mgr: pp.CPassPlanner(200, types.SimpleNamespace(**dict(vars(mgr), fInfoCache=object()))), TypeError),
])
def test_bad_constructor_arguments(mgr, call, error):
    with pytest.raises(error):
        call(mgr)


def test_both_arguments_by_keyword(mgr):
    planner = pp.CPassPlanner(ana_mgr=mgr, idle_priority=2 ** 31 - 1)
    assert planner.fIdlePriority == 2 ** 31 - 1
    planner.destroy()


def test_a_planner_used_before_init_raises():
    planner = pp.CPassPlanner.__new__(pp.CPassPlanner)
    for call in (planner.GetStatus, planner.FlushQueue, lambda: planner.AddPairsToPrimaryQueue([])):
        with pytest.raises(RuntimeError, match="__init__"):
            call()
    assert planner.fAnaMgr is None


@pytest.mark.parametrize("value, stored", [(0, False), ("", False), ([1], True), (None, False), ("x", True)])
def test_analyze_found_imports_stores_the_truth(planner, value, stored):
    planner._fAnalyzeFoundImports = value
    assert planner._fAnalyzeFoundImports is stored
    with pytest.raises(NotImplementedError):
        del planner._fAnalyzeFoundImports
    with pytest.raises(AttributeError):
        planner.fWaitingForRemote = True


def test_no_remote_connection_without_remote_support(planner):
    assert "vornbase.remoteclient" not in sys.modules


def test_with_remote_support_a_stopped_server_empties_the_ready_set(tmp_path):
    code = f"""
import config
config.kAvailRemoteSupport = True
from guiutils import vgtk
vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
from zorezive import analysismgr, passplanner as pp
mgr = analysismgr.CreateAnalysisMgr()
mgr.OpenRecordCache({str(tmp_path / 'a.db')!r})
planner = pp.CPassPlanner(200, mgr)
from vornbase import remoteclient
planner._fRemoteLocationsReady.update({{1, 2}})
server = remoteclient.CRemoteServerManager()
server.ServerStopped()
print(sorted(planner._fRemoteLocationsReady))
planner.destroy()
server.ServerStopped()
print("ok")
"""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["[]", "ok"]


def test_destroying_an_idle_planner_removes_nothing_from_the_loop(planner, loop, monkeypatch):
    removed = []

    def remover(kind, real):
        def remove(tag):
            source = loop._sources.get(tag)
            removed.append((kind, getattr(source.callback, "__self__", None) if source else None))
            return real(tag)
        return remove

    monkeypatch.setattr(vgtk, "idle_remove", remover("idle", vgtk.idle_remove))
    monkeypatch.setattr(vgtk, "timeout_remove", remover("timeout", vgtk.timeout_remove))
    queue = planner._fScanQueue
    planner.destroy()
    assert queue.destroyed()
    # Only the queue's own batched-signal call, which its destruction makes.
    assert [who for kind, who in removed if who is not queue] == []


def test_destroy_removes_the_idle_call_and_the_status_timeout(planner, files, loop):
    planner.AddPairsToPrimaryQueue([(files[0], "f")])
    planner.__EnsureStatusTimeout()
    idle, timeout = planner._fIdleProcId, private(planner, "__fStatusTimeout")
    assert idle is not None and timeout is not None
    assert planner_calls(loop, planner) == ["_CB_DoIdleAnalysis", "_CB_UpdateStatus"]
    planner.destroy()
    assert planner_calls(loop, planner) == []
    # The ids stay as they were.
    assert planner._fIdleProcId == idle and private(planner, "__fStatusTimeout") == timeout


def test_quitting_twice_is_quitting_once(planner, files, loop):
    planner.Quitting()
    planner.Quitting()
    assert private(planner, "__fQuitting") is True
    planner.AddPairsToPrimaryQueue([(files[0], "*")])
    assert planner.LocationInScanQueues(files[0])
    assert planner._CB_DoIdleAnalysis() is False
    assert planner._fIdleProcId is not None


def test_after_destroy_no_emission_reaches_the_planner(mgr, planner, files, locs, tmp_path, caplog):
    """The while-alive connections end with the planner, and so do the
    three plain ones (savable manager, record cache, analysis factory)."""
    registry = GetSingletons()
    emitters = [(registry.fSavableMgr, "external-files-changed"), (mgr.fInfoCache, "needs-scan-added"),
                (mgr.fAnalysisFactory, "import-resolution-changed")]
    before = [emitter.num_catchers(signal) for emitter, signal in emitters]
    completed = private(planner, "__fLastScanCompleted")
    completed[locs.a] = {("", P): 1.0}
    queue = planner._fScanQueue
    planner.destroy()
    assert [emitter.num_catchers(signal) for emitter, signal in emitters] == [n - 1 for n in before]
    from zorezive.analysis import CZoReziveAnalysis
    ana = CZoReziveAnalysis(locs.a, logical_cache=object())
    ana.emit("modified", ana)
    registry.fSavableMgr.emit("external-files-changed", registry.fSavableMgr, {locs.a: (1, 2)})
    mgr.fInfoCache.emit("needs-scan-added", mgr.fInfoCache, {(locs.a, "", P)}, None)
    mgr.fAnalysisFactory.ImportResolutionChanged()
    assert completed == {locs.a: {("", P): 1.0}}
    assert queue.Empty() and planner._fIdleProcId is None
    assert "Error during emit" not in caplog.text


def test_destroy_destroys_the_scanners_the_planner_owns(planner, locs):
    maps = ["__fActivePrimaryWholeFileScanners", "__fActivePrimarySingleNestsweeps",
            "__fActiveSecondaryWholeFileScanners", "__fActiveSecondarySingleNestsweeps"]
    scanners = []
    for name in maps:
        scanner = CDestroyable(["scan-state-changed"])
        private(planner, name)[locs.a] = scanner
        scanners.append(scanner)
    held = [private(planner, name) for name in maps]
    planner.destroy()
    assert all(scanner.destroyed() for scanner in scanners)
    assert held == [{}, {}, {}, {}]


def test_a_failing_step_of_destruction_stops_no_other(planner, mgr, files, loop, caplog):
    class Stubborn(CDestroyable):
        def destroy(self):
            raise RuntimeError("will not go")

    later = CDestroyable(["scan-state-changed"])
    private(planner, "__fActivePrimaryWholeFileScanners")[files[0]] = Stubborn(())
    private(planner, "__fActiveSecondaryWholeFileScanners")[files[1]] = later
    planner.AddPairsToPrimaryQueue([(files[2], "f")])
    catchers = mgr.fInfoCache.num_catchers("needs-scan-added")
    queue = planner._fScanQueue
    planner.destroy()
    assert "will not go" in caplog.text
    assert later.destroyed() and queue.destroyed() and planner_calls(loop, planner) == []
    assert mgr.fInfoCache.num_catchers("needs-scan-added") == catchers - 1
