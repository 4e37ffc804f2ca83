"""The pass-planner stand-in's scan queue end to end: the fixture project
and a few standard-library packages queued (some files remote, one shown as
a document), drained in 0.05 s slices until the queue is empty."""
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


def test_drain_until_empty(stack, loop):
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
        slices, deadline = 0, time.time() + 120
        while True:
            more = planner.DrainQueue(time.time() + 0.05)
            slices += 1
            if slices == 3:
                cache.CompleteInspection(remote)
            batches.append([])
            loop.pump()
            if not more and queue.Empty():
                break
            assert time.time() < deadline, "the queue did not drain"
        loop.pump()
    finally:
        registry.fGuiMgr = previous_gui
        gui.destroy()
    # Each idle call announced at most one batch of each kind.
    assert all(b.count("added") <= 1 and b.count("removed") <= 1 for b in batches)
    served = [(when, item[:3]) for when, item in planner.fServed]
    last = {}
    for when, triple in served:
        assert triple not in last or when - last[triple] >= 5.0, triple
        last[triple] = when
    ran = {item[0] for _, item in planner.fServed if item[1] == "*"}
    assert set(locs) <= ran
    assert planner.fServed[0][1][0] is shown
    # The engine's answers on the fixture come from the drained scans.
    before = len(planner.fScansRun)
    ctx = stack.ctx()
    try:
        module = stack.engine.GetNestRecord(stack.loc("shapes/base.py"), "", ctx)
        assert module.type_equivs["Shape"] == b":cShape|0|();:n5"
        assert module.type_equivs["__name__"] == b":tstr|0|:"
        cls = stack.engine.GetNestRecord(stack.loc("shapes/base.py"), "Shape|0|", ctx)
        assert cls.type_equivs["area"] == b":UShape|0|.area|0|(self) @property;:n5"
    finally:
        ctx.Done()
    assert len(planner.fScansRun) == before
