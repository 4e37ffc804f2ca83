"""The scan queue serving 100,000 requests over 2,000 locations, mixed
priorities and both scan names: added with AddScanPairs (batches of one scan
name and priority), taken with First and removed with ScanCompleted until
the queue is empty; against the same rules written in Python over heapq and
dicts (priority, scan order, recency of the location, sorted scope names, a
better priority moving a queued request, completion counts), in the same
run. Both must serve the same requests in the same order.

The location data cache answers IsLocationReady with a builtin, so that its
own cost stays out of the figures. Last, the share of the single queues'
recency maps: the same map operations replayed alone (called from Python,
so an upper bound)."""
import bisect
import collections
import heapq
import random

import _paths  # noqa: F401
from _bench import best_in_turn, report, timed
from zorezive import passplanner as pp
from zorezive.analysismgr import CLocationDataCache
from zorezive.recencymap import CRecencyMap

REQUESTS = 100_000
LOCATIONS = 2_000
BATCH = 100
SCANS = {":p": 0, ":d": 1}


def make_requests():
    rng = random.Random(3)
    locs = ["file:///bench/m%04d.py" % i for i in range(LOCATIONS)]
    requests = []
    for _ in range(REQUESTS):
        requests.append((rng.choice(locs), "s%03d" % rng.randrange(400), rng.choice((":p", ":p", ":d")),
                         rng.choice((0, 1, 2, 2, 2))))
    # Batches of one scan name and priority, in the order requests come.
    batches = []
    for start in range(0, REQUESTS, BATCH):
        groups = collections.defaultdict(list)
        for loc, scope, scan, prio in requests[start:start + BATCH]:
            groups[(scan, prio)].append((loc, scope))
        batches.extend((scan, prio, pairs) for (scan, prio), pairs in groups.items())
    return batches


def run_ours(batches):
    cache = CLocationDataCache()
    cache.IsLocationReady = bool
    queue = pp._CScanQueue(cache)
    queue.SetScansToOrder(dict(SCANS))
    add, first, done = queue.AddScanPairs, queue.First, queue.ScanCompleted
    for scan, prio, pairs in batches:
        add(pairs, scan, prio)
    served = []
    while True:
        item = first()
        if item[0] is None:
            break
        served.append(item)
        done(item)
    queue.destroy()
    cache.destroy()
    return served


class Model:
    """The queue's rules over heapq and dicts."""

    def __init__(self):
        self.queues = {}      # (priority, order) -> OrderedDict loc -> sorted scope names
        self.heap = []        # keys of the queues that may hold requests
        self.pending = {}     # (loc, scope, scan) -> priority
        self.scan_of = {}     # (priority, order) -> scan name
        self.completed = collections.defaultdict(int)

    def queue(self, scan, prio):
        key = (prio, SCANS[scan])
        q = self.queues.get(key)
        if q is None:
            q = self.queues[key] = collections.OrderedDict()
            self.scan_of[key] = scan
        return key, q

    def add(self, pairs, scan, prio):
        key, q = self.queue(scan, prio)
        for loc, scope in pairs:
            old = self.pending.get((loc, scope, scan))
            if old is not None:
                if old <= prio:
                    continue
                self.remove(loc, scope, scan, old)
            names = q.get(loc)
            if names is None:
                q[loc] = [scope]
            else:
                bisect.insort_left(names, scope)
            self.pending[(loc, scope, scan)] = prio
            heapq.heappush(self.heap, key)

    def remove(self, loc, scope, scan, prio):
        if self.pending.get((loc, scope, scan)) != prio:
            return False
        del self.pending[(loc, scope, scan)]
        q = self.queues[(prio, SCANS[scan])]
        names = q[loc]
        del names[bisect.bisect_left(names, scope)]
        if names:
            q.move_to_end(loc, last=False)
        else:
            del q[loc]
        return True

    def first(self):
        heap = self.heap
        while heap:
            key = heap[0]
            q = self.queues[key]
            if q:
                loc, names = next(iter(q.items()))
                return (loc, names[0], self.scan_of[key], key[0])
            while heap and heap[0] == key:
                heapq.heappop(heap)
        return (None, None, None, None)

    def completed_scan(self, item):
        loc, scope, scan, prio = item
        self.completed[(loc, scope, scan)] += 1
        self.remove(loc, scope, scan, prio)


def run_model(batches):
    model = Model()
    for scan, prio, pairs in batches:
        model.add(pairs, scan, prio)
    served = []
    while True:
        item = model.first()
        if item[0] is None:
            break
        served.append(item)
        model.completed_scan(item)
    return served


def recency_ops(served):
    """The single queues' map operations of the run, replayed on plain
    CRecencyMaps: one insert per location entering a queue, one lookup per
    removal and one pop per location leaving."""
    maps = collections.defaultdict(CRecencyMap)
    ops = []
    left = collections.Counter((prio, scan, loc) for loc, _, scan, prio in served)
    seen = set()
    for loc, _, scan, prio in served:
        key = (prio, scan)
        if (key, loc) not in seen:
            seen.add((key, loc))
            ops.append((maps[key], loc, None))
    for loc, _, scan, prio in served:
        key = (prio, scan)
        left[(prio, scan, loc)] -= 1
        ops.append((maps[key], loc, left[(prio, scan, loc)] == 0))
    return ops


def replay(ops):
    for recency, loc, last in ops:
        if last is None:
            recency.Set(loc, [], False)
        else:
            recency.get(loc, None, True)
            if last:
                recency.pop(loc, None)


def main():
    batches = make_requests()
    best, results = best_in_turn([("ours", run_ours, batches), ("model", run_model, batches)])
    ours = [tuple(item) for item in results["ours"]]
    # Checked whatever the optimize flag (the benches run under -O).
    if ours != results["model"]:
        raise SystemExit("the queue and the model serve differently")
    report("scan_queue %d requests, %d served" % (REQUESTS, len(ours)), best["ours"], best["model"],
           ratio_places=2)
    maps_time, _ = timed(replay, recency_ops(results["model"]))
    print("recency-map operations alone: %.3f s, %.0f%% of ours" % (maps_time, 100.0 * maps_time / best["ours"]))


if __name__ == "__main__":
    main()
