"""The analysis harness's pass planner: the real CPassPlanner, whose idle
callback runs the background scans in main-loop slices and which runs the
scans a query asks for at once (TryToScanDictNow, TryToScanNow) itself; the
harness adds views of its queue and notes which scopes were scanned.

The functions at the end drive the real idle callback through the current
vgtk main loop (pump()), as a test or a command would: DrainQueue until the
queues are empty, and ScanFile, DeriveFile and DeriveScope, which queue one
request and run slices until it has been served; DerivedScanMarked tells
whether a file is held with its derived scan done."""
import time

from guiutils import vgtk
from zorezive import nestsweep
from zorezive import passplanner

# The priority of the harness's idle callback (the default idle priority).
kIdlePriority = 200

# How long the helpers below run slices when no end time is given (s).
kDefaultDrainSeconds = 3600.0


# The planner makes every single-scope primary scanner through nestsweep's
# attribute, looked up at each use. While harness planners live, that
# attribute is a subclass that notes each scanner's scope in them first, so
# that callers can tell which scopes were scanned (and that none were).
_gNativeScopeScanner = nestsweep.CSingleScopePrimaryScanner
_gNoting = []


class _CNotedScopeScanner(_gNativeScopeScanner):
    def __init__(self, loc, scope_name, *args, **kwargs):
        for planner in _gNoting:
            planner.fScansRun.append(loc)
            planner.fScopesScanned.append((loc, scope_name))
        _gNativeScopeScanner.__init__(self, loc, scope_name, *args, **kwargs)


def _StartNoting(planner):
    if not _gNoting and nestsweep.CSingleScopePrimaryScanner is _gNativeScopeScanner:
        nestsweep.CSingleScopePrimaryScanner = _CNotedScopeScanner
    _gNoting.append(planner)


def _StopNoting(planner):
    if planner in _gNoting:
        _gNoting.remove(planner)
    if not _gNoting and nestsweep.CSingleScopePrimaryScanner is _CNotedScopeScanner:
        nestsweep.CSingleScopePrimaryScanner = _gNativeScopeScanner


class CHarnessPassPlanner(passplanner.CPassPlanner):
    """CPassPlanner with views of its queue. The locations and scopes of the
    single-scope primary scans run while it lives (those a query ran at once
    and those served from the queue) are kept in order (fScansRun,
    fScopesScanned)."""

    def __init__(self, idle_priority, ana_mgr):
        passplanner.CPassPlanner.__init__(self, idle_priority, ana_mgr)
        # At equal priority a file's primary scan comes before its derived one.
        self._fScanQueue.SetScansToOrder({ana_mgr.fPrimaryScanName: 0, ana_mgr.fDerivedScanName: 1})
        self.fScansRun = []
        self.fScopesScanned = []
        # The idle calls that failed: the error was reported and the call
        # dropped, and nothing installs it again until more work is queued.
        self.fIdleFailures = 0
        _StartNoting(self)

    def _CB_DoIdleAnalysis(self):
        """The planner's idle call, its failures counted (fIdleFailures):
        one that raised an error, or answered None as it does under the
        optimize flag once it has reported one."""
        try:
            again = passplanner.CPassPlanner._CB_DoIdleAnalysis(self)
        except Exception:
            self.fIdleFailures += 1
            raise
        if again is None:
            self.fIdleFailures += 1
        return again

    def destroy(self):
        _StopNoting(self)
        passplanner.CPassPlanner.destroy(self)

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
    set a primary one aside until the interval has passed, and serve a
    derived one after every other request)."""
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


def DerivedScanMarked(mgr, loc):
    """Whether the manager's record cache holds the file with its derived
    scan marked done, under the time its records were made."""
    cache = mgr.fInfoCache
    done = cache.GetScansDoneForMultipleFiles({loc: cache.GetDiskModTimeUsed(loc)})
    return mgr.fDerivedScanName in (done.get(loc) or "").split(",")
