"""The secondary scanners on real source: for a file, the derived records
that a derived scan of each of its scopes makes (module first, then the
scopes each scope defines), per target scope, and the scans it queued; for
a project, whole-file derived scans of every file after their primary
scans, with the files, target scopes and records, the pairs given up after
their final try, the failures and the time."""
import os
import sys
import time
import traceback

from vorn_commands import ProjectFiles, command, python_source_problem, say_error
from vorn_commands.scan import ScanWholeFile, _Bytes, _Shown

# Failures listed in full; the rest are only counted.
kShownFailures = 10
# The length of one time slice of a derived scan, in seconds.
kSliceSeconds = 0.05
# How often a file's derivation waits for the primary scans it asked for.
kPrimaryRounds = 3


class CScanLog:
    """The scanners' logger: counts the pairs given up after their final
    try and the targets refused, and keeps nothing else."""

    def __init__(self):
        self.given_up = 0
        self.refused = 0

    def __call__(self, text, *args):
        if text.startswith("Gave up"):
            self.given_up += 1
        elif text.startswith("Not adding more derived info"):
            self.refused += 1


def RunScanner(scanner, slice_seconds=kSliceSeconds):
    """Runs a secondary scanner in slices until it ends: (state, slices)."""
    from zorezive import nestsweep
    slices = 0
    while True:
        slices += 1
        state = scanner.Scan(time.time() + slice_seconds)
        if state is not nestsweep.kTimedOut:
            return state, slices


def DeriveWholeFile(loc, log, slice_seconds=kSliceSeconds):
    """A whole-file derived scan of loc in slices: (state, slices)."""
    from zorezive import nestsweep
    scanner = nestsweep.CWholeFileSecondaryScanner(loc, log)
    try:
        return RunScanner(scanner, slice_seconds)
    finally:
        scanner.destroy()


def DeriveScopes(loc, stack, log):
    """The derived records of each scope of loc in the whole-file order:
    a list of (scanned scope, {(target location, target scope): record})."""
    from zorezive import namefacts, nestsweep
    cache = stack.mgr.fInfoCache
    shared = nestsweep._CSharedObjectsForSecondaryScanners(stack.mgr)
    todo, seen, made = [""], {""}, []
    while todo:
        scope = todo.pop(0)
        record = cache.GetNestRecord(loc, scope)
        if record is None:
            continue
        scanner = nestsweep.CSingleScopeSecondaryScanner(record, log, shared)
        try:
            RunScanner(scanner)
            made.append((scope, dict(scanner.fDerivedInfoDict)))
        finally:
            scanner.destroy()
        for value in record.type_equivs.values():
            if not namefacts.InfoDefinesScope(value):
                continue
            for part in namefacts.NonNestedSplit(value, ";"):
                name = namefacts.ScopeNameDefinedByInfo(part)
                if name is not None and name not in seen:
                    seen.add(name)
                    todo.append(name)
    return made


def _Where(loc, root):
    from vornbase import location
    path = location.PathForLocation(loc) or loc.fUrl
    return _Shown(os.path.relpath(path, root) if path.startswith(root) else path)


def _ShowFile(path, stack):
    from zorezive import nestsweep
    from zorezive.analysismgr import LocationForPath
    problem = python_source_problem(path)
    if problem is not None:
        say_error("%s: %s" % (_Shown(path), problem))
        return 2
    loc = LocationForPath(path)
    state, _ = ScanWholeFile(loc)
    if state is not nestsweep.kFinishedScanning:
        print("%s: the primary scan did not finish (%s)" % (_Shown(path), state))
        return 1
    log = CScanLog()
    root = os.path.dirname(os.path.abspath(path))
    planner = stack.mgr.fPassPlanner
    queued = {"primary": [], "derived": []}
    # The scans the derivation finds missing run before it is tried again.
    for _round in range(kPrimaryRounds):
        made = DeriveScopes(loc, stack, log)
        waiting = planner.fPrimaryQueue
        for pair in waiting:
            if pair not in queued["primary"]:
                queued["primary"].append(pair)
        if not waiting:
            break
        # A whole-file primary scan of each file asked for, once.
        for pair_loc in dict.fromkeys(pair_loc for pair_loc, _scope in waiting):
            ScanWholeFile(pair_loc)
        for pair in waiting:
            planner._Dequeue(*pair)
    for pair in planner.fSecondaryQueue:
        queued["derived"].append(pair)
    for scope, derived in made:
        for (target_loc, target), record in derived.items():
            if not record.type_equivs and not record.inst_type_equivs:
                continue
            print("%s  %s  from %s" % (_Where(target_loc, root), target or "<module>", scope or "<module>"))
            for title, entries in (("names", record.type_equivs), ("instance", record.inst_type_equivs)):
                for name, info in sorted((entries or {}).items()):
                    print("    %-9s %-24s %s" % (title, _Shown(name) or "''", _Bytes(info)))
    for title, pairs in queued.items():
        for pair_loc, scope in pairs:
            print("queued %s scan: %s  %s" % (title, _Where(pair_loc, root), scope or "<module>"))
    print("pairs given up after their final try: %d" % log.given_up)
    return 0


def DeriveProject(root, stack, slice_seconds=kSliceSeconds):
    """Primary, then derived, whole-file scans of every .py file under root:
    a dict with files, targets, records, given_up, failures [(path, text)]
    and seconds (the derived scans alone)."""
    from guiutils import vgtk
    from singleton import GetSingletons
    from zorezive import nestsweep
    from zorezive.analysismgr import LocationForPath
    cache_mgr = GetSingletons().fCacheMgr
    log = CScanLog()
    result = {"files": 0, "targets": 0, "records": 0, "given_up": 0, "failures": [], "seconds": 0.0}
    locs = []
    for path in ProjectFiles(root).paths():
        loc = LocationForPath(path)
        try:
            state, _ = ScanWholeFile(loc, slice_seconds)
        except Exception:  # one bad file is reported, the others still scanned
            result["failures"].append((path, traceback.format_exc(limit=3).strip().splitlines()[-1]))
            continue
        finally:
            cache_mgr.DropAnalysis(loc)
            vgtk.get_loop().pump()
        if state is nestsweep.kFinishedScanning:
            locs.append((path, loc))
    shared = nestsweep._CSharedObjectsForSecondaryScanners(stack.mgr)
    for path, loc in locs:
        start = time.perf_counter()
        try:
            scopes = DeriveScopes(loc, stack, log) if shared else []
        except Exception:
            result["failures"].append((path, traceback.format_exc(limit=3).strip().splitlines()[-1]))
            continue
        finally:
            result["seconds"] += time.perf_counter() - start
            cache_mgr.DropAnalysis(loc)
            vgtk.get_loop().pump()
        result["files"] += 1
        for _scope, derived in scopes:
            for record in derived.values():
                count = len(record.type_equivs) + len(record.inst_type_equivs or {})
                if count:
                    result["targets"] += 1
                    result["records"] += count
    result["given_up"] = log.given_up
    return result


@command
def derive(args):
    """derive [FILE|PROJECT]: the derived records a derived scan of a file
    makes, per target scope, and the scans it queued; or, for a project (the
    standard library by default), derived scans of every file after their
    primary scans, with the files, target scopes and records, the pairs
    given up after their final try, the failures and the time."""
    import analysisstack
    project = args.project
    folder = project if os.path.isdir(project) else os.path.dirname(os.path.abspath(project))
    stack = analysisstack.Open(folder)
    try:
        sys.stdout.flush()
        if not os.path.isdir(project):
            return _ShowFile(project, stack)
        result = DeriveProject(project, stack)
        print("files %d: %d target scopes, %d records derived in %.2f s" % (
            result["files"], result["targets"], result["records"], result["seconds"]))
        print("pairs given up after their final try: %d" % result["given_up"])
        failures = result["failures"]
        print("failures: %d" % len(failures))
        for path, text in failures[:kShownFailures]:
            print("  %s: %s" % (_Shown(os.path.relpath(path, project)), _Shown(text)))
        return 1 if failures else 0
    finally:
        stack.close()
