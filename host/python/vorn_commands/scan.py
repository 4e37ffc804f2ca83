"""The primary scanners on real source: for a file, the primary record of
each of its scopes and the instance record of each class; for a project,
a whole-file primary scan of every file in time slices, with the files and
scopes scanned, the failures and the time."""
import os
import sys
import time
import traceback

from vorn_commands import ProjectFiles, command, printable as _Shown, python_source_problem, say_error

# Failures listed in full; the rest are only counted.
kShownFailures = 10
# The length of one time slice of a scan, in seconds.
kSliceSeconds = 0.05


def _Bytes(value):
    return value.decode("utf-8", "backslashreplace") if isinstance(value, bytes) else repr(value)


def ScanWholeFile(loc, slice_seconds=kSliceSeconds):
    """Runs a whole-file primary scan of loc in slices: (final state, number
    of slices)."""
    from zorezive import nestsweep
    scanner = nestsweep.CWholeFilePrimaryScanner(loc)
    try:
        slices = 0
        while True:
            slices += 1
            state = scanner.Scan(time.time() + slice_seconds)
            if state is not nestsweep.kTimedOut:
                return state, slices
    finally:
        scanner.destroy()


def _ScopeNames(loc):
    """The full names of the file's scopes, the module first, from the
    analysis's logical lines."""
    from zorezive import nestblockstore, nestsweep, utils
    ana = utils.GetAnalysisForLoc(loc)
    if ana is None or not ana.UpdateFromCache():
        return None
    lines = list(ana.fLogicalCache._fLogicalList)
    return [""] + [nestblockstore.GetFullNameForScopeDef(line) for line in lines if nestsweep.IsScopeDef(line)]


def _PrintRecord(label, record):
    print("%s  key %s  scope bytes %s%s" % (label, record.key.for_scope or "<module>", _Bytes(record.scope_ibytes),
                                            "  (incomplete)" if record.incomplete else ""))
    for title, entries in (("names", record.type_equivs), ("instance", record.inst_type_equivs),
                           ("domains", record._domains)):
        for name, info in sorted((entries or {}).items()):
            print("    %-9s %-24s %s" % (title, _Shown(name) or "''", _Bytes(info)))


def _ShowFile(path, stack):
    from zorezive import namefacts, nestsweep
    from zorezive.analysismgr import LocationForPath
    problem = python_source_problem(path)
    if problem is not None:
        say_error("%s: %s" % (_Shown(path), problem))
        return 2
    loc = LocationForPath(path)
    state, _ = ScanWholeFile(loc)
    scopes = _ScopeNames(loc)
    if state is not nestsweep.kFinishedScanning or scopes is None:
        print("%s: the scan did not finish (%s)" % (_Shown(path), state))
        return 1
    cache = stack.mgr.fInfoCache
    for scope in scopes:
        record = cache.GetNestRecord(loc, scope)
        if record is None:
            print("%s  no record" % (scope or "<module>"))
            continue
        _PrintRecord("scope", record)
        if scope and record.scope_ibytes.startswith(namefacts.kClassPrefix):
            inst = cache.GetNestRecord(loc, namefacts.GetInstanceNameForClass(scope))
            if inst is None:
                print("instance of %s: no record" % scope)
            else:
                _PrintRecord("instance", inst)
    return 0


def ScanProject(root, stack, slice_seconds=kSliceSeconds, progress=None):
    """Whole-file primary scans of every .py file under root: a dict with
    files, scopes (their records stored), slices, failures [(path, text)] and
    seconds (the scans alone)."""
    from guiutils import vgtk
    from singleton import GetSingletons
    from zorezive import nestsweep
    from zorezive.analysismgr import LocationForPath
    cache_mgr = GetSingletons().fCacheMgr
    cache = stack.mgr.fInfoCache
    result = {"files": 0, "scopes": 0, "slices": 0, "failures": [], "seconds": 0.0}
    for path in ProjectFiles(root).paths():
        loc = LocationForPath(path)
        start = time.perf_counter()
        try:
            state, slices = ScanWholeFile(loc, slice_seconds)
        except Exception:  # one bad file is reported, the others still scanned
            result["failures"].append((path, traceback.format_exc(limit=3).strip().splitlines()[-1]))
            continue
        finally:
            result["seconds"] += time.perf_counter() - start
            cache_mgr.DropAnalysis(loc)
            vgtk.get_loop().pump()
        result["files"] += 1
        result["slices"] += slices
        if state is not nestsweep.kFinishedScanning:
            result["failures"].append((path, "ended %s" % state))
            continue
        result["scopes"] += len(cache.GetAllScopeNames(loc))
        if progress is not None:
            progress(path)
    return result


@command
def scan(args):
    """scan [FILE|PROJECT]: a file's primary records, scope by scope, with
    the instance record of each class; or, for a project (the standard
    library by default), a whole-file primary scan of every file in 0.05 s
    slices, with the files and scopes scanned, the failures and the time."""
    import analysisstack
    project = args.project
    folder = project if os.path.isdir(project) else os.path.dirname(os.path.abspath(project))
    stack = analysisstack.Open(folder)
    try:
        sys.stdout.flush()
        if not os.path.isdir(project):
            return _ShowFile(project, stack)
        result = ScanProject(project, stack)
        print("files %d: %d scopes scanned in %d slices of %.2f s, in %.2f s" % (
            result["files"], result["scopes"], result["slices"], kSliceSeconds, result["seconds"]))
        failures = result["failures"]
        print("failures: %d" % len(failures))
        for path, text in failures[:kShownFailures]:
            print("  %s: %s" % (_Shown(os.path.relpath(path, project)), _Shown(text)))
        return 1 if failures else 0
    finally:
        stack.close()
