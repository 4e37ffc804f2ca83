"""The pass planner feeding its queue with the standard library: every
(file, "*") pair and every (file, scope) pair of the files' module-level
classes and defs (found with ast), in batches of 50, through
AddPairsToPrimaryQueue (whole files in the background, scopes as
interactive requests) and AddPairsToSecondaryQueue (scopes in the
background); then GetStatus and LocationInScanQueues for each file.
Against a plain-Python model of the same rules on heapq and dict (a triple
queued once, a better priority moving it, to-check entries of a `first`
request at the front in reverse order, the others at the end), in the same
run. Both must end with the same requests queued and the same to-check list.
The planner's queue gets the scan order the script layer gives it (primary
before derived at equal priority), so that the derived requests have a
single queue of their own, as the model's do.

The location data cache answers IsLocationReady with a builtin, so that its
own cost stays out of the figures. Goal: at most 0.5 of the model's time."""
import ast
import heapq
import os
import sys
import tempfile
import tokenize

import _paths  # noqa: F401
from _bench import best_in_turn, library_root, report, source_paths
from singleton import GetSingletons
from vornbase import location
from zorezive import analysismgr
from zorezive import passplanner as pp

BATCH = 50
P, D = analysismgr.kScanNames
ORDER = {P: 0, D: 1}


def module_scopes(text):
    try:
        tree = ast.parse(text)
    except (SyntaxError, ValueError):
        return []
    kinds = (ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)
    return [node.name for node in tree.body if isinstance(node, kinds)]


def read_text(path):
    """The file's text in the encoding it declares, or "" when unreadable."""
    try:
        with tokenize.open(path) as f:
            return f.read()
    except (OSError, SyntaxError, UnicodeDecodeError):
        return ""


def make_work(root):
    locs, scopes = [], []
    for path in source_paths(root):
        loc = location.CreateFromUrl("file:" + path)
        locs.append(loc)
        scopes.extend((loc, name) for name in module_scopes(read_text(path)))
    whole = [(loc, "*") for loc in locs]
    batches = []
    for pairs, kind in ((whole, "primary-background"), (scopes, "primary-first"), (scopes, "secondary")):
        batches.extend((kind, pairs[i:i + BATCH]) for i in range(0, len(pairs), BATCH))
    return locs, batches


def run_ours(mgr, locs, batches):
    planner = pp.CPassPlanner(200, mgr)
    planner._fScanQueue.SetScansToOrder(dict(ORDER))
    add_primary, add_secondary = planner.AddPairsToPrimaryQueue, planner.AddPairsToSecondaryQueue
    for kind, pairs in batches:
        if kind == "primary-background":
            add_primary(pairs, False)
        elif kind == "primary-first":
            add_primary(pairs, True)
        else:
            add_secondary(pairs, False)
    status = planner.GetStatus()
    found = sum(planner.LocationInScanQueues(loc) for loc in locs)
    to_check = list(getattr(planner, "__fWholeFilesToCheck"))
    queued = [(s.scan_name, s.priority, s.file_count) for s in status.queue_status_list]
    planner.destroy()
    return found, queued, to_check


class Model:
    """The same rules over heapq and dicts."""

    def __init__(self):
        self.pending = {}    # (loc, scope, scan) -> priority
        self.queues = {}     # (priority, scan) -> {loc: set of scopes}
        self.heap = []
        self.to_check = []

    def add(self, pairs, scan, priority, first, check):
        queue = self.queues.get((priority, scan))
        if queue is None:
            queue = self.queues[(priority, scan)] = {}
            heapq.heappush(self.heap, (priority, scan))
        new = []
        for loc, scope in pairs:
            key = (loc, scope, scan)
            old = self.pending.get(key)
            if old is not None:
                if old <= priority:
                    continue
                names = self.queues[(old, scan)][loc]
                names.discard(scope)
                if not names:
                    del self.queues[(old, scan)][loc]
            self.pending[key] = priority
            queue.setdefault(loc, set()).add(scope)
            if check:
                new.append((loc, priority))
        if new:
            if first:
                self.to_check[:0] = new[::-1]
            else:
                self.to_check.extend(new)

    def status(self):
        keys = sorted(self.heap, key=lambda key: (key[0], ORDER[key[1]]))
        return [(scan, priority, len(self.queues[(priority, scan)])) for priority, scan in keys
                if self.queues[(priority, scan)]]

    def in_queues(self, loc):
        return any(loc in queue for queue in self.queues.values())


def run_model(locs, batches):
    model = Model()
    for kind, pairs in batches:
        if kind == "primary-background":
            model.add(pairs, P, 2, False, True)
        elif kind == "primary-first":
            model.add(pairs, P, 1, True, True)
        else:
            model.add(pairs, D, 2, False, False)
    status = model.status()
    found = sum(model.in_queues(loc) for loc in locs)
    return found, status, list(model.to_check)


def main(argv):
    root = library_root(argv)
    locs, batches = make_work(root)
    folder = tempfile.mkdtemp(prefix="vorn-bench-")
    mgr = analysismgr.CreateAnalysisMgr()
    mgr.OpenRecordCache(os.path.join(folder, "analysis.db"))
    mgr.fLocationDataCache.IsLocationReady = bool
    best, results = best_in_turn([("ours", run_ours, mgr, locs, batches), ("model", run_model, locs, batches)])
    ours, model = results["ours"], results["model"]
    # Checked whatever the optimize flag (the benches run under -O).
    if not ours[0] == model[0] == len(locs):
        raise SystemExit("the locations found differ: %r, %r" % (ours[0], model[0]))
    if ours[1] != model[1]:
        raise SystemExit("the queues differ: %r, %r" % (ours[1], model[1]))
    if ours[2] != model[2]:
        raise SystemExit("the to-check lists differ")
    pairs = sum(len(p) for _, p in batches)
    queued = sum(n for _, _, n in ours[1])
    print("%d files, %d pairs in %d batches; %d locations queued" % (len(locs), pairs, len(batches), queued))
    report("passplanner queue feeding vs heapq/dict model", best["ours"], best["model"])
    mgr.CloseRecordCache()
    GetSingletons().fAnalysisMgr = None


if __name__ == "__main__":
    main(sys.argv)
