"""The harness's pass planner end to end: the fixture project and a few
standard-library packages queued (some files remote, one shown as a
document), drained by the planner's idle slices until the queue is empty."""
import os
import shutil
import sysconfig
import time

import pytest

import analysisstack
from edit.editor import CSourceEditor
from guiutils import vgtk
from guiutils.guimgr import CGuiMgr
from singleton import GetSingletons
from vorn_commands import python_files
from zorezive import nestsweep

FIXTURE = os.path.join(os.path.dirname(__file__), "fixture_project")
STDLIB = sysconfig.get_paths()["stdlib"]


@pytest.fixture
def loop():
    loop = vgtk.MainLoop(clock=vgtk.ManualClock())
    previous = vgtk.set_loop(loop)
    yield loop
    vgtk.set_loop(previous)


@pytest.fixture
def stack(tmp_path, loop):
    root = shutil.copytree(FIXTURE, tmp_path / "project")
    opened = analysisstack.Open(str(root))
    yield opened
    opened.close()


@pytest.fixture
def served(monkeypatch):
    """(time, location) of each whole-file primary scanner made, in order:
    the planner makes one per request it serves."""
    made = []

    class Recording(nestsweep.CWholeFilePrimaryScanner):
        def __init__(self, loc, *args):
            made.append((time.time(), loc))
            super().__init__(loc, *args)
    monkeypatch.setattr(nestsweep, "CWholeFilePrimaryScanner", Recording)
    return made


def test_drain_until_empty(stack, loop, served):
    mgr, planner = stack.mgr, stack.mgr.fPassPlanner
    queue, cache = planner._fScanQueue, mgr.fLocationDataCache
    paths = list(python_files(stack.root))
    for package in ("json", "html"):
        paths += list(python_files(os.path.join(STDLIB, package)))
    locs = [stack.loc(path) for path in paths]
    remote = [stack.loc("shapes/base.py"), stack.loc(os.path.join(STDLIB, "json", "decoder.py"))]
    shown = stack.loc("app.py")
    batches = []
    queue.connect("locations-added", lambda q, s: batches[-1].append("added"))
    queue.connect("locations-removed", lambda q, s: batches[-1].append("removed"))
    pump = loop.pump

    def pump_one_turn():
        # The final drain below pumps too: every turn gets its own batch.
        batches.append([])
        return pump()
    loop.pump = pump_one_turn
    registry = GetSingletons()
    previous_gui, gui = registry.fGuiMgr, CGuiMgr()
    registry.fGuiMgr = gui
    try:
        cache.MakeRemote(remote)
        planner.AddPairsToPrimaryQueue([(loc, "*") for loc in locs], first=False)
        editor = CSourceEditor(shown)
        gui.SetDocuments([editor], active=editor)
        assert queue.First().loc is shown and queue.First().priority == 1
        assert queue.GetWaitingCount() == 2
        pumps, deadline = 0, time.time() + 120
        while True:
            # Time passes on the loop's clock too, so that a request set
            # aside for a while comes back.
            loop.clock.advance(0.05)
            loop.pump()
            pumps += 1
            if pumps == 3:
                cache.CompleteInspection(remote)
            if planner.QueuesEmpty(True) and planner._fIdleProcId is None:
                break
            assert time.time() < deadline, "the queue did not drain"
        assert not stack.DrainQueue(time.time() + 5)  # the database write
    finally:
        registry.fGuiMgr = previous_gui
        gui.destroy()
    # Each turn of the main loop announced at most one batch of each kind.
    assert all(b.count("added") <= 1 and b.count("removed") <= 1 for b in batches)
    last = {}
    for when, loc in served:
        assert loc not in last or when - last[loc] >= 5.0, loc
        last[loc] = when
    ran = [loc for _, loc in served]
    assert set(locs) <= set(ran)
    assert [loc for loc in ran if loc in locs][0] is shown
    P = mgr.fPrimaryScanName
    assert all(planner._fScanTripleCompletedCount[(loc, "*", P)] >= 1 for loc in locs)
    # The engine's answers on the fixture come from the drained scans.
    before = len(planner.fScansRun)
    ctx = stack.ctx()
    try:
        module = stack.engine.GetNestRecord(stack.loc("shapes/base.py"), "", ctx)
        assert module.type_equivs["Shape"] == b":cShape|0|();:n2"
        assert module.type_equivs["__name__"] == b":tstr|0|:;:n-1"
        cls = stack.engine.GetNestRecord(stack.loc("shapes/base.py"), "Shape|0|", ctx)
        assert cls.type_equivs["area"] == b":UShape|0|.area|0|(self) @property;:n3"
    finally:
        ctx.Done()
    assert len(planner.fScansRun) == before
