"""Documents the user sees: moves to the interactive priority, merges, and
the registry and GUI manager that drive them."""
import pytest

from conftest import D, P, order
from edit.editor import CSourceEditor
from guiutils.guimgr import CGuiMgr
from singleton import GetSingletons


def lists(queue, scan_name, priority):
    return queue._GetSingleQueue(scan_name, priority).fOrderedDict.items()


def test_background_scans_move_and_the_active_location_ends_first(queue, files):
    x, y, z, other = files[:4]
    queue.AddScanPairs([(other, "s"), (y, "s"), (z, "s"), (x, "s")], P)
    queue.AddScanPairs([(x, "s"), (y, "s")], D)
    queue.UpdateForVisibleDocuments(x, [y, z])
    assert [loc for loc, _ in lists(queue, P, 1)][0] == x
    assert {loc for loc, _ in lists(queue, P, 1)} == {x, y, z}
    assert [loc for loc, _ in lists(queue, D, 1)][0] == x
    assert lists(queue, P, 2) == [(other, ["s"])]
    assert queue.GetPendingDictForLoc(y) == {("s", P): 1, ("s", D): 1}
    assert queue._fPerScanNameCounts == {P: (4, 4), D: (2, 2)}


def test_repeated_update_changes_nothing(queue, files):
    x, y = files[:2]
    queue.AddScanPairs([(x, "s"), (y, "s")], P, 1)
    queue.UpdateForVisibleDocuments(x, [y])
    before = lists(queue, P, 1)
    queue.AddScanPairs([(files[5], "s")], P, 1)  # not visible: to the back
    queue.UpdateForVisibleDocuments(x, [x, y])
    assert lists(queue, P, 1)[:2] == before
    queue.UpdateForVisibleDocuments(None, [y])
    assert queue._fActiveDocLoc is None and lists(queue, P, 1)[0][0] == y


def test_interactive_or_better_scans_only_move_to_the_front(queue, files):
    a, b = files[:2]
    queue.AddScanPairs([(a, "s")], P, 0)
    queue.AddScanPairs([(b, "s")], P, 0)
    queue.UpdateForVisibleDocuments(a, [])
    assert queue._FindScanPriority(a, "s", P) == 0 and lists(queue, P, 0)[0][0] == a


@pytest.mark.parametrize("moving, target, left, result, pending", [
    (["b", "d"], ["a", "c"], None, ["a", "b", "c", "d"], {"a": 1, "b": 1, "c": 1, "d": 1}),
    (["b"], ["*"], None, ["*"], {"*": 1}),
    (["*"], ["a", "b"], None, ["*"], {"*": 1}),
])
def test_merges(queue, files, moving, target, left, result, pending):
    loc = files[0]
    src = queue._GetSingleQueue(P, 2)
    dst = queue._GetSingleQueue(P, 1)
    queue.AddScanPairs([(loc, n) for n in target], P, 1)
    src.fOrderedDict.Set(loc, list(moving))
    for name in moving:
        queue._AddScanToPerLocationMap(loc, name, P, 2)
    queue._MoveScansBetweenQueues(loc, None, src, dst)
    assert dst.fOrderedDict.get(loc) == result and loc not in src.fOrderedDict
    assert queue.GetPendingDictForLoc(loc) == {(n, P): p for n, p in pending.items()}


def test_named_moves(queue, files):
    loc = files[0]
    src, dst = queue._GetSingleQueue(P, 2), queue._GetSingleQueue(P, 1)
    queue.AddScanPairs([(loc, "a"), (loc, "b")], P)
    queue._MoveScansBetweenQueues(loc, ["b", "x"], src, dst)
    assert src.fOrderedDict.get(loc) == ["a"] and dst.fOrderedDict.get(loc) == ["b"]
    queue._MoveScansBetweenQueues(loc, ["a"], src, dst)
    assert loc not in src.fOrderedDict and dst.fOrderedDict.get(loc) == ["a", "b"]
    assert queue.GetPendingDictForLoc(loc) == {("a", P): 1, ("b", P): 1}
    with pytest.raises(TypeError):
        queue._MoveScansBetweenQueues(loc, None, "src", dst)
    with pytest.raises(AttributeError):
        queue._MoveScansBetweenQueues(loc, None, None, dst)


def test_registry_and_gui_manager_drive_the_update(queue, files, loop):
    registry = GetSingletons()
    a, b, c = files[:3]
    queue.AddScanPairs([(a, "s"), (b, "s"), (c, "s")], P)
    saved = registry.fGuiMgr
    gui = CGuiMgr()
    try:
        registry.fCacheMgr = registry.fCacheMgr  # a change without a GUI manager
        assert queue._fGuiMgr is None
        registry.fGuiMgr = gui
        assert queue._fGuiMgr is gui
        registry.fGuiMgr = gui
        gui.SetDocuments([object()], active=None)  # no source editor: nothing moves
        assert queue._fActiveDocLoc is None
        ed_c, ed_b = CSourceEditor(c), CSourceEditor(b)
        gui.SetDocuments([ed_b, ed_c], active=ed_c)
        assert queue._fActiveDocLoc is c and queue._fVisibleDocLocs == {b, c}
        assert [i.loc for i in order(queue)] == [c, b, a]
    finally:
        object.__setattr__(registry, "fGuiMgr", saved)
        gui.destroy()
