"""Stand-in for the pass planner: the synchronous scans the inference engine
asks for (TryToScanDictNow, TryToScanNow) and the instance scopes built
from stored records (BuildInstanceScopeNoScanning).

A primary scan runs nestsweep's primary scanners, reached as attributes of
the module at each scan as the real planner reaches them: the whole-file
scanner for "*", the single-scope scanner for one scope. There is no
background scanning: what would be queued for it (by these
operations, and by the record cache's "needs-scan-added" when files change)
is kept in fPrimaryQueue and fSecondaryQueue, in order, until
RunQueuedScans runs the primary scans in place of the idle-time slices.
Derived scans run on request (DeriveFile, DeriveScope) over nestsweep's
secondary scanners, with the planner's logger.

Beside those lists every queued pair also goes to a real scan queue,
_fScanQueue (primary before derived), at the pass planner's default
priority; DrainQueue serves it as the idle-time slices do, primary and
derived requests alike."""
import time

from singleton import GetSingletons
from zorezive import namefacts as nf
from zorezive import nestrecord as nr
from zorezive import nestsweep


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


def RunDerivedScan(scanner, end_time, slice_seconds=0.5):
    """Runs a secondary scanner slice after slice until it ends, then
    destroys it; its last scan state."""
    try:
        while True:
            now = time.time()
            state = scanner.Scan(max(min(end_time, now + slice_seconds), now + 0.1))
            if state is not nestsweep.kTimedOut or time.time() >= end_time:
                return state
    finally:
        scanner.destroy()


def ScanFile(ana_mgr, loc, end_time=None):
    """The whole-file primary scan of loc; False when it could not finish
    (the file does not exist or cannot be read)."""
    end_time = time.time() + 3600.0 if end_time is None else end_time
    return RunPrimaryScan(ana_mgr, loc, "*", end_time)


class CPassPlannerStandIn:

    def __init__(self, ana_mgr, scan_file=None):
        """scan_file(ana_mgr, loc), when given, runs in place of the
        scanners: a scan of the whole file whatever scope was asked for."""
        self.fAnaMgr = ana_mgr
        self._fScanFile = scan_file
        self._fActiveScanNowTriples = set()
        self._fPendingScanNowTriples = set()
        # Pairs (location, scope name) queued for the background, in order
        # (dicts as ordered sets).
        self._fPrimaryQueue = {}
        self._fSecondaryQueue = {}
        # The locations whose primary scan ran, in order, and the scopes
        # scanned ("*": the whole file).
        self.fScansRun = []
        self.fScopesScanned = []
        # The derived scans run: (location, scope name or "*"), in order.
        self.fDerivedRun = []
        from zorezive import _quickpath
        self.fLog = _quickpath.CLogger("PassPlanner")
        if ana_mgr.fInfoCache is not None:
            ana_mgr.fInfoCache.connect("needs-scan-added", self._CB_NeedsScanAdded)

    def destroy(self):
        queue = self.__dict__.pop("_fScanQueueObject", None)
        if queue is not None:
            queue.destroy()
        self.fAnaMgr = None
        self._fScanFile = None

    @property
    def _fInfoCache(self):
        return self.fAnaMgr.fInfoCache

    @property
    def _fTypeSolver(self):
        return self.fAnaMgr.fTypeSolver

    # ---- queues ----

    @property
    def fPrimaryQueue(self):
        return list(self._fPrimaryQueue)

    @property
    def fSecondaryQueue(self):
        return list(self._fSecondaryQueue)

    def AddPairsToPrimaryQueue(self, pairs, first=True, priority=None):
        pairs = list(pairs)
        self._fPrimaryQueue.update(dict.fromkeys(pairs))
        self._QueuePairs(pairs, self.fAnaMgr.fPrimaryScanName, first, priority)

    def AddPairsToSecondaryQueue(self, pairs, first=True, priority=None):
        pairs = list(pairs)
        self._fSecondaryQueue.update(dict.fromkeys(pairs))
        self._QueuePairs(pairs, self.fAnaMgr.fDerivedScanName, first, priority)

    # ---- derived scans ----

    def DeriveFile(self, loc, end_time=None):
        """The whole-file derived scan of loc, run to its end; its state."""
        end_time = time.time() + 3600.0 if end_time is None else end_time
        self.fDerivedRun.append((loc, "*"))
        scanner = nestsweep.CWholeFileSecondaryScanner(loc, self.fLog)
        return RunDerivedScan(scanner, end_time)

    def DeriveScope(self, loc, scope_name, end_time=None):
        """The derived scan of one scope over its merged record; None when
        the scope has no record (nothing to scan), else the final state."""
        end_time = time.time() + 3600.0 if end_time is None else end_time
        record = self._fInfoCache.GetNestRecord(loc, scope_name)
        if record is None:
            return None
        self.fDerivedRun.append((loc, scope_name))
        scanner = nestsweep.CSingleScopeSecondaryScanner(record, self.fLog, None, self.fAnaMgr)
        return RunDerivedScan(scanner, end_time)

    def _Dequeue(self, loc, scope_name):
        self._fPrimaryQueue.pop((loc, scope_name), None)

    def _CB_NeedsScanAdded(self, info_cache, needs_scan, priority):
        """The record cache asks for scans (loc, scope name, scan name)."""
        if self.fAnaMgr is None:
            return
        primary = self.fAnaMgr.fPrimaryScanName
        for loc, scope_name, scan_name in needs_scan:
            if scan_name == primary:
                self.AddPairsToPrimaryQueue([(loc, scope_name)])
            else:
                self.AddPairsToSecondaryQueue([(loc, scope_name)])

    def RunQueuedScans(self, end_time=None):
        """Runs the queued primary scans, in order, as the idle-time slices
        would (a file once however many of its scopes are queued); the number
        of scans run."""
        end_time = time.time() + 3600.0 if end_time is None else end_time
        primary = self.fAnaMgr.fPrimaryScanName
        run, scanned = 0, set()
        while self._fPrimaryQueue:
            loc, scope_name = next(iter(self._fPrimaryQueue))
            self._Dequeue(loc, scope_name)
            instance = nf.IsInstanceScope(scope_name)
            if self._ScanKey(loc, scope_name) in scanned and not instance:
                continue
            if not instance:
                scanned.add(self._ScanKey(loc, scope_name))
            self.TryToScanNow(loc, scope_name, [primary], end_time)
            run += 1
        return run

    # ---- synchronous scans ----

    def TryToScanDictNow(self, for_loc, for_scope, needs_scan_dict, end_time):
        """Runs the primary scans the map lists, in its order, the first
        always; derived scans are only queued. Whether the caller should
        read the record cache again."""
        if not needs_scan_dict:
            return False
        primary = self.fAnaMgr.fPrimaryScanName
        work = []
        for (loc, scope_name), scan_names in needs_scan_dict.items():
            names = []
            for scan_name in scan_names:
                if scan_name == primary:
                    if (loc, scope_name, scan_name) not in self._fActiveScanNowTriples:
                        names.append(scan_name)
                else:
                    self.AddPairsToSecondaryQueue([(loc, scope_name)])
            if names:
                work.append((loc, scope_name, names))
        if not work:
            return False
        all_triples = [(loc, scope_name, name) for loc, scope_name, names in work for name in names]
        self._fPendingScanNowTriples.update(all_triples)
        scanned = set()  # one scan per scope (per file with a scan_file) and call
        try:
            for loc, scope_name, names in work:
                names = [name for name in names if (loc, scope_name, name) in self._fPendingScanNowTriples]
                instance = nf.IsInstanceScope(scope_name)
                if not names or (self._ScanKey(loc, scope_name) in scanned and not instance):
                    continue
                if not instance:
                    scanned.add(self._ScanKey(loc, scope_name))
                triples = [(loc, scope_name, name) for name in names]
                self._fActiveScanNowTriples.update(triples)
                try:
                    self.TryToScanNow(loc, scope_name, names, end_time)
                finally:
                    self._fPendingScanNowTriples.difference_update(triples)
                    self._fActiveScanNowTriples.difference_update(triples)
                if time.time() > end_time:
                    return False
        finally:
            self._fPendingScanNowTriples.difference_update(all_triples)
        return True

    def _ScanKey(self, loc, scope_name):
        return loc if self._fScanFile is not None else (loc, scope_name)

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
            if self._fScanFile is not None:
                found = self._fScanFile(mgr, loc)
            else:
                found = RunPrimaryScan(mgr, loc, scope_name, end_time)
            if not found:
                self._Dequeue(loc, scope_name)
                return (False, None, None)
            self._Dequeue(loc, scope_name)
        return None

    # ---- instance scopes ----

    def _MethodScopes(self, cls_info):
        """The scope names of the class's methods, in the order of its names."""
        kinds = (nf.kMethodPrefix, nf.kUnboundMethodPrefix)
        for ibytes in cls_info.type_equivs.values():
            if not nf.InfoContains(ibytes, kinds):
                continue
            part = next((p for p in nf.NonNestedSplit(ibytes, b";") if p.startswith(kinds)), None)
            if part is not None:
                yield nf.UnpackDefInfoStr(part).scope_name

    def _DoesNotExist(self, loc, scope_name, disk_mtime):
        key = nr.CNestRecordKey(loc, scope_name, self.fAnaMgr.fPrimaryScanName, loc, scope_name)
        return nr.CNestRecord(key, b"", disk_mtime, False, True)

    def BuildInstanceScopeNoScanning(self, loc, scope_name, end_time):
        """The instance scope's record built from stored records of the
        class and its methods (stored, and returned), a does-not-exist
        record when the class is not there, or None when a record is missing
        (its scan queued)."""
        assert nf.IsInstanceScope(scope_name)
        cache = self._fInfoCache
        cls_name = nf.GetClassForInstanceName(scope_name)
        cls_info = cache.GetNestRecord(loc, cls_name)
        if cls_info is None:
            parent, leaf = nf.ParentAndLeafScopeNames(cls_name)
            parent_info = cache.GetNestRecord(loc, parent)
            if parent_info is None:
                self.AddPairsToPrimaryQueue([(loc, parent)])
                return None
            entry = parent_info.type_equivs.get(nf.SplitScopeNameFromSuffixes(leaf)[0])
            if entry is not None and nf.kClassPrefix in entry:
                self.AddPairsToPrimaryQueue([(loc, cls_name)])
                return None
            cache.AddNestRecord(self._DoesNotExist(loc, cls_name, parent_info.disk_mtime))
            record = self._DoesNotExist(loc, nf.GetInstanceNameForClass(cls_name), parent_info.disk_mtime)
            cache.AddNestRecord(record)
            return record
        methods, missing = [], []
        for method_scope in self._MethodScopes(cls_info):
            method = cache.GetNestRecord(loc, method_scope)
            if method is None:
                missing.append((loc, method_scope))
            else:
                methods.append(method)
        if missing:
            self.AddPairsToPrimaryQueue(missing)
            return None
        record = nestsweep.CreateClassInstInfo(cls_info, methods, GetSingletons().fAnalysisMgr.fPrimaryScanName)
        cache.AddNestRecord(record)
        return record

    def _TryToScanInstanceScopeNow(self, loc, scope_name, end_time):
        """The instance scope's record, its class and methods read through
        the engine (which scans them within end_time)."""
        assert nf.IsInstanceScope(scope_name)
        cls_name = nf.GetClassForInstanceName(scope_name)
        engine = self._fTypeSolver
        ctx = engine.NewContext(end_time)
        try:
            cls_info = engine.GetNestRecord(loc, cls_name, ctx)
            if cls_info is None or ctx.OutOfTime():
                return None
            methods, late = [], False
            for method_scope in self._MethodScopes(cls_info):
                method = engine.GetNestRecord(loc, method_scope, ctx)
                if method is not None:
                    methods.append(method)
                if ctx.OutOfTime():
                    late = True
                    break
        finally:
            ctx.Done()
        record = nestsweep.CreateClassInstInfo(cls_info, methods, self.fAnaMgr.fPrimaryScanName)
        if late:
            return record
        self._fInfoCache.AddNestRecord(record)
        merged = self._fInfoCache.GetNestRecord(loc, scope_name)
        return merged if merged is not None else record

    # ---- the scan queue ----

    @property
    def _fScanQueue(self):
        """The scan queue over the manager's location data cache, made at
        first use: the primary scan name is ordered before the derived one."""
        queue = self.__dict__.get("_fScanQueueObject")
        if queue is None:
            from zorezive import passplanner
            mgr = self.fAnaMgr
            queue = passplanner._CScanQueue(mgr.fLocationDataCache)
            queue.SetScansToOrder({mgr.fPrimaryScanName: 0, mgr.fDerivedScanName: 1})
            self._fScanQueueObject = queue
            # (location, (scope name, scan name)) -> when it last completed
            self._fLastScanCompleted = {}
            # The requests served.
            self.fServed = []
        return queue

    def _QueuePairs(self, pairs, scan_name, first, priority):
        """Queues the pairs at the given priority, else (no request runs in
        the stand-in) interactive when first, else background. A manager
        without a location data cache has no queue."""
        if getattr(self.fAnaMgr, "fLocationDataCache", None) is None:
            return
        queue = self._fScanQueue
        from zorezive import passplanner
        if priority is None:
            priority = passplanner.kInteractivePriority if first else passplanner.kBackgroundPriority
        queue.AddScanPairs(pairs, scan_name, priority)

    def DrainQueue(self, end_time):
        """Serves queued requests until end_time as a slice of the idle-time
        loop does: a request that completed less than 5 s ago is dropped and
        ends the slice; primary requests run the primary scan, derived ones
        the derived scan of the scope or, for "*", of the file. Whether work
        is left (waiting requests included)."""
        queue = self._fScanQueue
        primary = self.fAnaMgr.fPrimaryScanName
        now = time.time()
        while now < end_time:
            item = queue.First()
            loc, scope_name, scan_name, _priority = item
            if loc is None:
                break
            last = self._fLastScanCompleted.get(loc, {}).get((scope_name, scan_name))
            if last is not None and last > now - kMinSecondsBetweenScans:
                queue.ScanCompleted(item)
                break
            if scan_name == primary:
                self.fServed.append((now, item))
                self.TryToScanNow(loc, scope_name, [primary], end_time)
            else:
                self.fServed.append((now, item))
                if scope_name == "*":
                    self.DeriveFile(loc, end_time)
                else:
                    self.DeriveScope(loc, scope_name, end_time)
            queue.ScanCompleted(item)
            self._fLastScanCompleted.setdefault(loc, {})[(scope_name, scan_name)] = now
            now = time.time()
        return not queue.Empty()


# The shortest time between two runs of one scan of a scope (seconds).
kMinSecondsBetweenScans = 5.0
