"""The analysis harness's pass planner: the real CPassPlanner, whose idle
callback runs the background scans in main-loop slices, with the synchronous
scans a query asks for (TryToScanDictNow, TryToScanNow) answered here in
script code until the planner answers them itself.

The functions at the end drive the real idle callback through the current
vgtk main loop (pump()), as a test or a command would: DrainQueue until the
queues are empty, and ScanFile, DeriveFile and DeriveScope, which queue one
request and run slices until it has been served."""
import time

from guiutils import vgtk
from zorezive import namefacts as nf
from zorezive import nestsweep
from zorezive import passplanner

# The priority of the harness's idle callback (the default idle priority).
kIdlePriority = 200

# How long the helpers below run slices when no end time is given (s).
kDefaultDrainSeconds = 3600.0


def RunPrimaryScan(ana_mgr, loc, scope_name, end_time):
    """Runs the primary scan of one scope, or of the whole file for "*",
    slice after slice until it ends (the first slice always runs, whatever
    end_time says; a scan that must wait for the file's contents ends
    there). False when the file does not exist."""
    if scope_name == "*":
        scanner = nestsweep.CWholeFilePrimaryScanner(loc)
    else:
        scanner = nestsweep.CSingleScopePrimaryScanner(loc, scope_name)
    try:
        while True:
            state = scanner.Scan(max(end_time, time.time() + 0.05))
            if state is not nestsweep.kTimedOut:
                break
        if scope_name == "*":
            found = state is nestsweep.kFinishedScanning
        else:
            scanner.SaveToInfoCache()
            found = not scanner.fFileDoesntExist
    finally:
        scanner.destroy()
    # As the planner ends a scan: the records of scopes the file no longer
    # has go; a whole file's scan is marked done and written.
    cache, primary = ana_mgr.fInfoCache, ana_mgr.fPrimaryScanName
    if state is nestsweep.kFinishedScanning and cache is not None:
        cache.FinishedWithScans(loc, scope_name, primary)
        if scope_name == "*":
            cache.ChangeScansDone(loc, primary, True)
            cache.WriteToDatabase([loc])
    return found


class CHarnessPassPlanner(passplanner.CPassPlanner):
    """CPassPlanner with the synchronous scans done in script code. The
    locations and scopes those scans ran are kept in order (fScansRun,
    fScopesScanned)."""

    def __init__(self, idle_priority, ana_mgr):
        passplanner.CPassPlanner.__init__(self, idle_priority, ana_mgr)
        # At equal priority a file's primary scan comes before its derived one.
        self._fScanQueue.SetScansToOrder({ana_mgr.fPrimaryScanName: 0, ana_mgr.fDerivedScanName: 1})
        self.fScansRun = []
        self.fScopesScanned = []

    # ---- what is queued ----

    def _QueuedPairs(self, scan_name):
        """The (location, scope name) pairs queued for scan_name, in the
        order the queue serves them."""
        pairs = []
        for single in self._fScanQueue._fOrderedQueues:
            if single.fScanName != scan_name:
                continue
            for loc, scopes in single.fOrderedDict.items():
                pairs.extend((loc, scope_name) for scope_name in scopes)
        return pairs

    @property
    def fPrimaryQueue(self):
        return self._QueuedPairs(self.fAnaMgr.fPrimaryScanName)

    @property
    def fSecondaryQueue(self):
        return self._QueuedPairs(self.fAnaMgr.fDerivedScanName)

    def _Dequeue(self, loc, scope_name):
        """Takes the primary request of the pair out of the queue, at
        whatever priority it waits."""
        queue = self._fScanQueue
        triple = (loc, scope_name, self.fAnaMgr.fPrimaryScanName)
        priority = queue._FindScanPriority(*triple)
        if priority is not None:
            queue.RemoveScanTriple(triple, priority)

    # ---- synchronous scans ----

    def TryToScanDictNow(self, for_loc, for_scope, needs_scan_dict, end_time):
        """Runs the primary scans the map lists, in its order, the first
        always; derived scans are only queued. Whether the caller should
        read the record cache again."""
        if not needs_scan_dict:
            return False
        primary = self.fAnaMgr.fPrimaryScanName
        active, pending = self._fActiveScanNowTriples, self._fPendingScanNowTriples
        work = []
        for (loc, scope_name), scan_names in needs_scan_dict.items():
            names = []
            for scan_name in scan_names:
                if scan_name == primary:
                    if (loc, scope_name, scan_name) not in active:
                        names.append(scan_name)
                else:
                    self.AddPairsToSecondaryQueue([(loc, scope_name)])
            if names:
                work.append((loc, scope_name, names))
        if not work:
            return False
        all_triples = [(loc, scope_name, name) for loc, scope_name, names in work for name in names]
        pending.update(all_triples)
        scanned = set()  # one scan per scope and call
        try:
            for loc, scope_name, names in work:
                names = [name for name in names if (loc, scope_name, name) in pending]
                instance = nf.IsInstanceScope(scope_name)
                if not names or ((loc, scope_name) in scanned and not instance):
                    continue
                if not instance:
                    scanned.add((loc, scope_name))
                triples = [(loc, scope_name, name) for name in names]
                active.update(triples)
                try:
                    self.TryToScanNow(loc, scope_name, names, end_time)
                finally:
                    pending.difference_update(triples)
                    active.difference_update(triples)
                if time.time() > end_time:
                    return False
        finally:
            pending.difference_update(all_triples)
        return True

    def TryToScanNow(self, loc, scope_name, scan_name_list, end_time, do_secondary=True):
        """Scans one scope ("*": the whole file) at once. (False, None,
        None) when the file does not exist; what the instance-scope scan
        gives for an instance scope; else None."""
        if nf.IsInstanceScope(scope_name):
            return self._TryToScanInstanceScopeNow(loc, scope_name, end_time)
        mgr = self.fAnaMgr
        if scan_name_list is None:
            scan_name_list = [mgr.fPrimaryScanName, mgr.fDerivedScanName]
        if mgr.fPrimaryScanName in scan_name_list:
            self.fScansRun.append(loc)
            self.fScopesScanned.append((loc, scope_name))
            found = RunPrimaryScan(mgr, loc, scope_name, end_time)
            self._Dequeue(loc, scope_name)
            if not found:
                return (False, None, None)
        return None


# ---- running the idle callback's slices ----

def _EndTime(end_time):
    return time.time() + kDefaultDrainSeconds if end_time is None else end_time


def RunSlices(planner, end_time, done):
    """Pumps the current main loop, whose idle callbacks include the
    planner's, until done() is true or end_time has passed; done() is asked
    before every pump. Whether done() was true at the end."""
    loop = vgtk.get_loop()
    planner._ScheduleIdle()
    while True:
        if done():
            return True
        if time.time() >= end_time:
            return False
        if not loop.pump() and planner._fIdleProcId is None:
            # Nothing left to run: the queues hold only waiting requests.
            return done()


def DrainQueue(planner, end_time=None):
    """Runs the planner's idle slices until its queues are empty (waiting
    requests included) and its database write has run, or end_time has
    passed. Whether work is left."""
    def empty():
        return planner.QueuesEmpty(True) and planner._fIdleProcId is None
    RunSlices(planner, _EndTime(end_time), empty)
    if empty() and planner._fIdleToWriteToDatabase is not None:
        RunSlices(planner, _EndTime(end_time), lambda: planner._fIdleToWriteToDatabase is None)
    return not planner.QueuesEmpty(True)


def _Completed(planner, loc, scope_name, scan_name):
    return planner._fScanTripleCompletedCount.get((loc, scope_name, scan_name), 0)


def _ServeOne(planner, loc, scope_name, scan_name, end_time):
    """Runs slices until the queued request of the triple has been served or
    has left the queue; whether its scan completed meanwhile. A scan asked
    for here runs even when the same scan ran moments ago (the loop would
    drop it as too recent)."""
    getattr(planner, "__fLastScanCompleted").get(loc, {}).pop((scope_name, scan_name), None)
    before = _Completed(planner, loc, scope_name, scan_name)
    queue = planner._fScanQueue

    def served():
        # A whole file found current by its freshness check leaves the
        # queue unscanned.
        return (_Completed(planner, loc, scope_name, scan_name) > before
                or queue._FindScanPriority(loc, scope_name, scan_name) is None)
    RunSlices(planner, _EndTime(end_time), served)
    return _Completed(planner, loc, scope_name, scan_name) > before


def ScanFile(planner, loc, end_time=None):
    """Queues the whole-file primary scan of loc first and runs slices until
    it has been served; whether the record cache now holds the file's
    module record (False when the file does not exist)."""
    mgr = planner.fAnaMgr
    planner.AddPairsToPrimaryQueue([(loc, "*")], True, passplanner.kInteractivePriority)
    _ServeOne(planner, loc, "*", mgr.fPrimaryScanName, end_time)
    module = mgr.fInfoCache.GetNestRecord(loc, "")
    return module is not None and not module.does_not_exist


def DeriveFile(planner, loc, end_time=None):
    """Queues the whole-file derived scan of loc first and runs slices until
    it has been served; whether it completed."""
    planner.AddPairsToSecondaryQueue([(loc, "*")], True, passplanner.kInteractivePriority)
    return _ServeOne(planner, loc, "*", planner.fAnaMgr.fDerivedScanName, end_time)


def DeriveScope(planner, loc, scope_name, end_time=None):
    """The derived scan of one scope, queued first and served; None when
    the scope has no record (nothing to derive from), else whether it
    completed."""
    if planner.fAnaMgr.fInfoCache.GetNestRecord(loc, scope_name) is None:
        return None
    planner.AddPairsToSecondaryQueue([(loc, scope_name)], True, passplanner.kInteractivePriority)
    return _ServeOne(planner, loc, scope_name, planner.fAnaMgr.fDerivedScanName, end_time)


def RunQueuedScans(planner, end_time=None):
    """Drains the queues; the number of primary scans that completed."""
    primary = planner.fAnaMgr.fPrimaryScanName

    def count():
        return sum(n for (_loc, _scope, name), n in planner._fScanTripleCompletedCount.items() if name == primary)
    before = count()
    DrainQueue(planner, end_time)
    return count() - before
