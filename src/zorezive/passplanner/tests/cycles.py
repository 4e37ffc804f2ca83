"""Reference cycles through each collectable class of zorezive.passplanner
(see src/common/tests/test_every_module.py)."""
from zorezive import passplanner as pp
from zorezive.analysismgr import CLocationDataCache


def single_queue_through_its_map(canary):
    queue = pp._CSingleScanQueue(":p", 2, 0)
    queue.fOrderedDict.Set("loc", [queue, canary])


def single_queue_through_its_scan_name(canary):
    class Name(str):
        pass

    name = Name(":p")
    name.queue = pp._CSingleScanQueue(name, 2, 0)
    name.canary = canary


# A live queue is held by the registry's "changed" connection until it is
# destroyed, as its owner does: each cycle is left through a destroyed
# queue's fields.
def scan_queue_through_its_cache(canary):
    cache = CLocationDataCache()
    cache.queue = pp._CScanQueue(cache)
    cache.queue.destroy()
    cache.canary = canary


def scan_queue_through_its_order(canary):
    queue = pp._CScanQueue(CLocationDataCache())
    queue.destroy()
    queue.SetScansToOrder({":p": 0, "ref": (queue, canary)})


def scan_queue_through_its_visible_locations(canary):
    queue = pp._CScanQueue(CLocationDataCache())
    queue.destroy()
    queue.UpdateForVisibleDocuments((queue, canary), [])


class _Holder(str):
    """A text that can hold more (a scope name, a scan name or a location)."""


def _destroyed_queue_without_idle():
    # The emission call scheduled before destroy is removed by it and its id
    # kept: later bookkeeping schedules nothing that would hold the queue.
    queue = pp._CScanQueue(CLocationDataCache())
    queue._UpdatePendingSets(None, None)
    queue.destroy()
    return queue


def scan_queue_through_its_pending_requests(canary):
    queue = _destroyed_queue_without_idle()
    scope = _Holder("s")
    scope.refs = (queue, canary)
    queue._AddScanToPerLocationMap("loc", scope, ":p", 2)


def scan_queue_through_its_counts_by_scan_name(canary):
    queue = _destroyed_queue_without_idle()
    scan = _Holder(":p")
    scan.refs = (queue, canary)
    queue._AddScanToPerLocationMap("loc", "s", scan, 2)


def scan_queue_through_its_completion_counts(canary):
    queue = _destroyed_queue_without_idle()
    loc = _Holder("loc")
    loc.refs = (queue, canary)
    queue.ScanCompleted(pp.CScanItem(loc, "s", ":p", 2))


class _Place:
    """A location compared by identity, as the queue's are, that can hold more."""


def single_queue_through_a_location_not_yet_read(canary):
    # Nothing has read the single queue's map; the bookkeeping's own entry
    # for the location is taken out again, so the queue alone holds it.
    queue = _destroyed_queue_without_idle()
    queue.SetScansToOrder({":p": 0})
    single = queue._GetSingleQueue(":p", 2)
    loc = _Place()
    queue._AddReadyScanPairs([(loc, "s")], ":p", 2, None)
    queue._RemoveScanFromPerLocationMap(loc, "s", ":p", 2)
    loc.refs = (single, canary)


CYCLES = {
    "zorezive.passplanner._CSingleScanQueue": [single_queue_through_its_map, single_queue_through_its_scan_name,
                                               single_queue_through_a_location_not_yet_read],
    "zorezive.passplanner._CScanQueue": [scan_queue_through_its_cache, scan_queue_through_its_order,
                                         scan_queue_through_its_visible_locations,
                                         scan_queue_through_its_pending_requests,
                                         scan_queue_through_its_counts_by_scan_name,
                                         scan_queue_through_its_completion_counts],
}


def scan_status_through_its_list(canary):
    status = pp.CScanStatus([], 0)
    status.queue_status_list.append((status, canary))


def single_queue_status_through_a_field(canary):
    status = pp.CSingleQueueStatus([], 2, 0)
    status.scan_name.append((status, canary))


CYCLES["zorezive.passplanner.CScanStatus"] = [scan_status_through_its_list]
CYCLES["zorezive.passplanner.CSingleQueueStatus"] = [single_queue_status_through_a_field]


_gMgr = []


def _manager():
    """One analysis manager over a record cache in a temporary folder, made
    on first use and kept: a planner needs its connections' emitters."""
    if not _gMgr:
        import tempfile
        import os
        from zorezive import analysismgr
        mgr = analysismgr.CreateAnalysisMgr()
        mgr.OpenRecordCache(os.path.join(tempfile.mkdtemp(prefix="vorn-cycles-"), "analysis.db"))
        _gMgr.append(mgr)
    return _gMgr[0]


# A live planner is held by its connections until it is destroyed, as its
# owner does: each cycle is left through a destroyed planner's fields.
def _destroyed_planner():
    planner = pp.CPassPlanner(200, _manager())
    planner.destroy()
    return planner


def planner_through_a_container(canary):
    planner = _destroyed_planner()
    planner._fCompletedScanCount["cycle"] = (planner, canary)


def planner_through_its_manager(canary):
    class Mgr:
        pass

    real = _manager()
    mgr = Mgr()
    mgr.__dict__.update(vars(real))
    planner = pp.CPassPlanner(200, mgr)
    planner.destroy()
    mgr.planner = planner
    mgr.canary = canary


def planner_through_its_logger(canary):
    planner = _destroyed_planner()
    planner.fLog.SetOutputFile((planner, canary))


def planner_through_its_whole_files_to_check(canary):
    # The list is kept in C until read: the cycle goes through a pair's
    # priority while nothing has read it.
    from singleton import GetSingletons
    from vornbase import location

    class Priority(int):
        pass

    priority = Priority(1)
    registry = GetSingletons()
    previous = registry.fAnalysisMgr
    registry.fAnalysisMgr = _manager()
    try:
        planner = pp.CPassPlanner(200, _manager())
        planner.AddPairsToPrimaryQueue([(location.CreateFromUrl("file:///cycles/m.py"), "*")], True, priority)
        planner.destroy()
    finally:
        registry.fAnalysisMgr = previous
    priority.refs = (planner, canary)


CYCLES["zorezive.passplanner.CPassPlanner"] = [planner_through_a_container, planner_through_its_manager,
                                               planner_through_its_logger, planner_through_its_whole_files_to_check]
