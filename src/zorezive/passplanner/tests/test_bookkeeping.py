"""Per-location bookkeeping, counts per scan name and the batched location
signals."""
import pytest

from conftest import D, P
from zorezive import passplanner as pp


@pytest.fixture
def heard(queue):
    got = []
    queue.connect("locations-added", lambda q, locs: got.append(("added", set(locs))))
    queue.connect("locations-removed", lambda q, locs: got.append(("removed", set(locs))))
    return got


def test_counts_follow_adds_and_removals(queue, files):
    a, b = files[:2]
    queue.AddScanPairs([(a, "s"), (a, "t"), (b, "s")], P)
    queue.AddScanPairs([(a, "s")], D)
    assert queue._fPerScanNameCounts == {P: (3, 2), D: (1, 1)}
    assert queue._fPerLocationInfo[a][0] == {P: 2, D: 1}
    assert not queue._RemoveScanFromPerLocationMap(a, "s", P, 1)  # another priority: nothing changes
    assert not queue._RemoveScanFromPerLocationMap(files[5], "s", P, 2)
    assert queue._fPerScanNameCounts == {P: (3, 2), D: (1, 1)}
    queue.RemoveScanTriple((a, "s", P))
    assert queue._fPerScanNameCounts == {P: (2, 2), D: (1, 1)}
    queue.RemoveScanTriple((a, "t", P))
    assert queue._fPerScanNameCounts == {P: (1, 1), D: (1, 1)}
    queue.RemoveScanTriple((a, "s", D))
    assert a not in queue._fPerLocationInfo and queue._fPerScanNameCounts == {P: (1, 1)}


def test_file_count(queue, files):
    a, b = files[:2]
    queue.AddScanPairs([(a, "s"), (b, "s")], P)
    queue.AddScanPairs([(a, "s")], D, 1)
    assert queue.GetFileCount(None, None) == 3
    assert queue.GetFileCount(P, None) == 2 and queue.GetFileCount(None, 1) == 1
    assert queue.GetFileCount(None, 0) == 0


@pytest.mark.parametrize("steps, expected", [
    ("a", [("added", {0})]),
    ("r", [("removed", {0})]),
    ("ar", [("added", {0}), ("removed", {0})]),
    ("ra", []),
    ("ara", [("added", {0})]),
    ("rar", [("removed", {0})]),
])
def test_emission_table(queue, files, loop, heard, steps, expected):
    a = files[0]
    if steps.startswith("r"):
        queue.AddScanPairs([(a, "s")], P)
        loop.pump()
        heard.clear()
    for step in steps:
        if step == "a":
            queue.AddScanPairs([(a, "s")], P)
        else:
            queue.RemoveScanTriple((a, "s", P))
    loop.pump()
    assert heard == [(kind, {files[i] for i in locs}) for kind, locs in expected]


def test_one_batch_per_idle_call_and_a_handler_that_queues(queue, files, loop):
    a, b, c = files[:3]
    batches = []

    def on_added(q, locs):
        batches.append(set(locs))
        if c not in locs and len(batches) == 1:
            q.AddScanPairs([(c, "s")], P)
            assert c not in locs

    queue.connect("locations-added", on_added)
    queue.AddScanPairs([(a, "s"), (b, "s")], P)
    queue.AddScanPairs([(a, "t")], P)
    assert queue._fSignalEmitIdle is not None
    loop.pump()
    assert batches == [{a, b}]
    loop.pump()
    assert batches == [{a, b}, {c}]
    assert queue._fSignalEmitIdle is None


def test_update_pending_sets_with_nothing_still_schedules(queue, loop, heard):
    queue._UpdatePendingSets(None, None)
    assert queue._fSignalEmitIdle is not None
    loop.pump()
    assert heard == [] and queue._fSignalEmitIdle is None


def test_destroy_removes_the_idle_call(cache, loop, files):
    from zorezive import passplanner as pp
    queue = pp._CScanQueue(cache)
    queue.SetScansToOrder({P: 0})
    heard = []
    queue.connect("locations-added", lambda *args: heard.append(args))
    queue.AddScanPairs([(files[0], "s")], P)
    queue.destroy()
    loop.pump()
    assert heard == [] and queue.Empty()


def test_consistency_checks_only_with_assertions_on(queue, files, run_optimized):
    a = files[0]
    queue._AddScanToPerLocationMap(a, "s", P, 2)
    with pytest.raises(AssertionError):
        queue._AddScanToPerLocationMap(a, "s", P, 2)
    out = run_optimized("""
from zorezive import passplanner as pp
from zorezive.analysismgr import CLocationDataCache
q = pp._CScanQueue(CLocationDataCache())
q._AddScanToPerLocationMap("a", "s", ":p", 2)
q._AddScanToPerLocationMap("a", "s", ":p", 2)
print(q._fPerScanNameCounts)
q._fPerScanNameCounts.clear()
print(q._RemoveScanFromPerLocationMap("a", "s", ":p", 2))
""")
    assert out == "{':p': (2, 1)}\nTrue\n"


def test_counts_stored_when_a_call_fails_midway(queue, files):
    """A call that queues, moves and replaces requests and then meets a bad
    pair leaves the counts per scan name agreeing with what it did."""
    a, b, c = files[:3]
    queue.AddScanPairs([(a, "s"), (a, "t")], P, 1)
    queue.AddScanPairs([(b, "s")], P, 2)
    with pytest.raises(ValueError):
        # (b, "s") moves to priority 1, "*" replaces a's scopes, c is new.
        queue._AddReadyScanPairs([(b, "s"), (a, "*"), (c, "u"), ("bad",), (c, "v")], P, 1, None)
    pending = {loc: dict(queue.GetPendingDictForLoc(loc)) for loc in (a, b, c)}
    assert pending == {a: {("*", P): 1}, b: {("s", P): 1}, c: {("u", P): 1}}
    assert queue._fPerScanNameCounts == {P: (3, 3)}
    queue.RemoveAllForLocations([a, b, c])
    assert queue._fPerScanNameCounts == {} and queue.Empty()


def views(queue):
    """The bookkeeping as scripts see it, order included."""
    info = [(loc, list(counts.items()), list(pending.items()))
            for loc, (counts, pending) in queue._fPerLocationInfo.items()]
    return info, list(queue._fPerScanNameCounts.items())


@pytest.mark.parametrize("first_read", ["start", "middle", "end"])
def test_views_are_the_same_whenever_first_read(queue, files, first_read):
    # The same work leaves the same structures, in the same order, whether a
    # script first reads them before it, in its middle or at its end; what a
    # script took stays the live structure.
    a, b, c, d, e = files[:5]
    kept = {}

    def read(at):
        if at == first_read:
            kept["info"] = queue._fPerLocationInfo
            kept["pending"] = queue.GetPendingDictForLoc(b)
            kept["done"] = queue._fCompletedCount

    def serve(n):
        served = []
        for _ in range(n):
            served.append(queue.First())
            queue.ScanCompleted(served[-1])
        return [tuple(item) for item in served]

    read("start")
    queue.AddScanPairs([(a, "s"), (a, "t"), (b, "s"), (c, "*")], P)
    queue.AddScanPairs([(a, "u"), (b, "s")], D)
    queue.AddScanPairs([(a, "t")], P, 1)    # moves to the better priority
    queue.AddScanPairs([(b, "*")], P)       # the whole file replaces b's scopes
    assert serve(3) == [(a, "t", P, 1), (a, "s", P, 2), (b, "*", P, 2)]
    read("middle")
    queue.RemoveScanTriple((a, "u", D))
    queue.AddScanPairs([(a, "u"), (d, "s"), (a, "v")], D)  # back after leaving
    queue.AddScanPairs([(a, "s")], P, 0)
    queue.RemoveAllForLocations([c])
    queue.ScanCompleted(pp.CScanItem(e, "x", P, 2))  # counted though never queued
    queue.UpdateForVisibleDocuments(d, [b])  # their scans move to the interactive priority
    read("end")
    assert views(queue) == ([(b, [(D, 1)], [(("s", D), 1)]),
                             (a, [(D, 2), (P, 1)], [(("u", D), 2), (("v", D), 2), (("s", P), 0)]),
                             (d, [(D, 1)], [(("s", D), 1)])],
                            [(P, (1, 1)), (D, (4, 3))])
    assert queue._fPerLocationInfo is kept["info"]
    assert kept["pending"] is (None if first_read == "start" else queue.GetPendingDictForLoc(b))
    counts = [queue.GetScanCount(pp.CScanItem(loc, scope, scan, None))
              for loc, scope, scan in [(a, "t", P), (b, "s", P), (c, "*", P), (e, "x", P), (a, "s", P)]]
    assert counts == [1, 1, 0, 1, 1]
    assert serve(5) == [(a, "s", P, 0), (d, "s", D, 1), (b, "s", D, 1), (a, "u", D, 2), (a, "v", D, 2)]
    assert queue.Empty() and queue._fPerLocationInfo == {} and queue._fPerScanNameCounts == {}
    assert queue._fCompletedCount is kept["done"]
    assert list(queue._fCompletedCount.items()) == [
        ((a, "t", P, None), 1), ((a, "s", P, None), 2), ((b, "*", P, None), 1), ((e, "x", P, None), 1),
        ((d, "s", D, None), 1), ((b, "s", D, None), 1), ((a, "u", D, None), 1), ((a, "v", D, None), 1)]
