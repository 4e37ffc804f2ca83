"""Completions and removals, and the mends: a completed request leaves the
queue even while its location waits for an inspection; removed locations do
not come back from their waits."""
import sys

import pytest

from conftest import D, P, order
from zorezive import passplanner as pp


def Item(*fields):
    return pp.CScanItem(*fields)


def test_scan_counts(queue, files):
    a = files[0]
    assert queue.GetScanCount(Item(a, "s", P, 2)) == 0
    queue.ScanCompleted(Item(a, "s", P, 1))
    queue.ScanCompleted(Item(a, "s", P, 2))
    for prio in (1, 2, None):
        assert queue.GetScanCount(Item(a, "s", P, prio)) == 2
    queue.ScanCompleted(Item(a, "*", P, 2))
    assert queue.GetScanCount(Item(a, "s", P, 2)) == 3
    assert queue.GetScanCount(Item(a, "*", P, None)) == 1
    assert queue.Empty()  # completions of requests not queued are counted only


@pytest.mark.parametrize("read_first", [False, True], ids=["kept in C", "read first"])
@pytest.mark.parametrize("scans", [1, 2, 3, 5])
def test_clear_lets_go_of_every_scan_name(queue, files, scans, read_first):
    # Names made at run time, so that only this test and the queue hold
    # them: a location keeps its first two scan names' counts in place and
    # the others apart. A fill and a clear leave the references as the
    # first ones left them.
    names = ["".join(["scan", str(i)]) for i in range(scans)]
    queue.SetScansToOrder({name: i for i, name in enumerate(names)})

    def fill_and_clear():
        for name in names:
            queue.AddScanPairs([(files[0], "x"), (files[1], "y")], name)
        if read_first:
            assert set(queue._fPerScanNameCounts) == set(names)
        queue.Clear()
        return [sys.getrefcount(name) for name in names]

    assert fill_and_clear() == fill_and_clear()


def test_removal_moves_the_location_to_the_front(queue, files):
    a, b = files[:2]
    queue.AddScanPairs([(a, "x"), (a, "y"), (b, "z")], P)
    queue.AddScanPairs([(b, "w")], P)
    queue.RemoveScanTriple((b, "w", P))
    assert tuple(queue.First()) == (b, "z", P, 2)
    assert not queue.RemoveScanTriple((a, "x", P), 1)
    assert queue.RemoveScanTriple((a, "x", P))
    assert tuple(queue.First()) == (a, "y", P, 2)


def test_remove_all_for_locations_with_a_scan_name_set(queue, files, cache):
    a, b, c = files[:3]
    queue.AddScanPairs([(a, "s"), (b, "s")], P)
    queue.AddScanPairs([(a, "s")], D)
    queue.RemoveAllForLocations([a, b, files[7]], {P})
    assert queue.GetPendingDictForLoc(a) == {("s", D): 2} and not queue.LocationInQueue(b)
    cache.MakeRemote([c])
    queue.AddScanPairs([(c, "s")], P)
    queue.RemoveAllForLocations([c])
    assert queue.GetWaitingCount() == 0 and queue.LocationInQueue(a)
    queue.RemoveAllForLocations([])
    assert queue.LocationInQueue(a)
    import pytest
    with pytest.raises(TypeError):
        queue.RemoveAllForLocations([a], [P])


def test_clear_keeps_data_waits(queue, files, cache, loop):
    a, b, c = files[:3]
    removed = []
    queue.connect("locations-removed", lambda q, locs: removed.append(set(locs)))
    queue.AddScanPairs([(a, "s"), (b, "s")], P)
    queue.StartWaitingForData(Item(b, "s", P, 2))
    cache.MakeRemote([c])
    queue.AddScanPairs([(c, "s")], P)
    queue.ScanCompleted(Item(a, "q", P, 2))
    loop.pump()
    removed.clear()
    queue.Clear()
    assert queue._fOrderedQueues == [] and queue._fWaitingForInspectByLoc == {}
    assert queue.GetScanCount(Item(a, "q", P, 2)) == 0 and queue.First().loc is None
    assert queue._fScanItemsWaitingForData == {Item(b, "s", P, 2)} and queue.GetWaitingCount() == 1
    loop.pump()
    assert removed == [{a}]


def test_completed_request_leaves_even_while_its_location_waits(queue, files, cache):
    """The location waits for an inspection with one request while another
    was queued already: completing the queued one must take it out, or the
    slice loop would serve it for ever."""
    a = files[0]
    queue.AddScanPairs([(a, "f")], P)
    cache.MakeRemote([a])
    queue.AddScanPairs([(a, "g")], P)
    item = queue.First()
    assert tuple(item) == (a, "f", P, 2)
    queue.ScanCompleted(item)
    assert queue.First().loc is None and queue.Empty(False)
    assert queue._fPerScanNameCounts == {}
    cache.CompleteInspection([a])
    assert [tuple(i) for i in order(queue)] == [(a, "g", P, 2)]


def test_better_priority_moves_while_the_location_waits(queue, files, cache):
    a = files[0]
    queue.AddScanPairs([(a, "f")], P, 2)
    cache.MakeRemote([a])
    queue.AddScanPairs([(a, "g")], P)
    cache.MakeRemote([])
    queue._AddReadyScanPairs([(a, "f")], P, 1, None)
    assert [tuple(i) for i in order(queue)] == [(a, "f", P, 1)]
    assert queue.GetFileCount(None, None) == 0


def test_waiting_entry_emptied_by_a_removal_is_dropped(queue, files, cache, loop):
    a = files[0]
    cache.MakeRemote([a])
    queue.AddScanPairs([(a, "g")], P)
    assert not queue.Empty()
    assert queue.RemoveScanTriple((a, "g", P))
    assert queue.Empty() and queue.GetWaitingCount() == 0
    assert not queue.RemoveScanTriple((a, "g", P))


def test_removed_locations_do_not_come_back(queue, files, cache):
    from vornbase import location
    a = files[0]
    parent = location.AllParentDirs(a)[0]
    cache.MakeRemote([a, parent])
    queue.AddScanPairs([(a, "s")], P)
    cache.CompleteInspection([a])  # now waits under its folder
    assert list(queue._fWaitingForInspectByLoc) == [parent]
    queue.RemoveAllForLocations([a])
    assert queue.Empty()
    cache.CompleteInspection([parent])
    assert queue.Empty()
    queue.AddScanPairs([(a, "t")], P)
    queue.StartWaitingForData(queue.First())
    queue.RemoveAllForLocations([a])
    queue.FinishedWaitingForData(Item(a, "t", P, 2))
    assert queue.Empty()
