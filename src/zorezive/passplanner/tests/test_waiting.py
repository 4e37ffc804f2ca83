"""Requests held back until their location and its folders are inspected,
failed inspections, and data waits."""
from conftest import D, P, order
from vornbase import location
from zorezive import passplanner as pp


def remote(path):
    return location.CreateFromUrl("ssh://host" + path)


def test_waits_then_queues_with_its_own_location(queue, cache):
    f, g = remote("/r/pkg/f.py"), remote("/r/pkg/g.py")
    pkg, r, root = location.AllParentDirs(f)
    cache.MakeRemote([f, g, r])
    queue.AddScanPairs([(f, "s"), (g, "t")], P)
    queue.AddScanPairs([(f, "s")], P)  # the same item again: one copy, at the back
    assert queue.GetWaitingCount() == 2
    assert cache.fInspectionsStarted[0] == [pkg, r, root]
    started = len(cache.fInspectionsStarted)
    cache.CompleteInspection([f])
    assert list(queue._fWaitingForInspectByLoc) == [g, r]
    assert len(cache.fInspectionsStarted) == started  # no new inspection for the folder
    cache.CompleteInspection([r])
    assert [tuple(i) for i in order(queue)] == [(f, "s", P, 2)]
    cache.CompleteInspection([g])
    assert [tuple(i) for i in order(queue)] == [(g, "t", P, 2)]
    assert queue.Empty()


def test_locations_ready_together_are_grouped(queue, cache):
    f, g = remote("/f.py"), remote("/g.py")
    cache.MakeRemote([f, g])
    queue.AddScanPairs([(f, "b"), (f, "a")], P, 1)
    queue.AddScanPairs([(g, "a")], D, 1)
    queue.AddScanPairs([(g, "c")], P, 1)
    cache.CompleteInspection([f, g])
    served = {tuple(i) for i in order(queue)}
    assert served == {(f, "a", P, 1), (f, "b", P, 1), (g, "c", P, 1), (g, "a", D, 1)}


def test_failed_inspection_drops_the_requests(queue, cache, capsys):
    f = remote("/f.py")
    cache.MakeRemote([f])
    queue.AddScanPairs([(f, "s")], P)
    cache.FailInspection([f])
    assert capsys.readouterr().out == "Inspect failed on locations so dropping them from scan queue: {%r}\n" % (f,)
    cache.CompleteInspection([f])
    assert queue.Empty()
    cache.FailInspection([f])
    assert capsys.readouterr().out == ""


def test_data_waits(queue, files, cache, loop):
    a = files[0]
    removed = []
    queue.connect("locations-removed", lambda q, locs: removed.append(set(locs)))
    queue.AddScanPairs([(a, "s")], P, 1)
    item = queue.First()
    queue.StartWaitingForData(item)
    queue.StartWaitingForData(item)
    assert queue.Empty(False) and not queue.Empty() and queue.GetWaitingCount() == 1
    loop.pump()
    assert removed == [{a}]
    queue.FinishedWaitingForData(item)
    queue.FinishedWaitingForData(item)
    assert tuple(queue.First()) == (a, "s", P, 1) and queue.GetWaitingCount() == 0
    queue.StartWaitingForData(queue.First())
    cache.MakeRemote([a])
    queue.FinishedWaitingForData(item)
    assert queue.Empty(False) and list(queue._fWaitingForInspectByLoc) == [a]
    assert not queue.fAnyRemoteLocs


def test_a_destroyed_queue_is_not_called_by_the_cache(cache, loop):
    f = remote("/f.py")
    queue = pp._CScanQueue(cache)
    cache.MakeRemote([f])
    queue.AddScanPairs([(f, "s")], P)
    queue.destroy()
    cache.CompleteInspection([f])
    cache.FailInspection([f])
    assert queue.Empty()
    import gc
    loop.pump()  # the main loop lets go of removed idle calls when it runs
    kept = id(queue)
    del queue
    gc.collect()
    assert not any(id(obj) == kept for obj in gc.get_objects())
