"""Derived records made from partial answers: a derived scan whose final
try went on without the primary scan it read (still queued) is stored, not
taken as final: it is made again once that scan is done, and until then
an answer that reads the files involved says so."""
import pytest

import harnessplanner
from conftest import derived_rows


def write_project(root):
    (root / "lib.py").write_text("def h(a):\n    return a\n")
    (root / "caller.py").write_text("import lib\n\nlib.h(2)\n")


def open_stack(root, db):
    import analysisstack
    stack = analysisstack.Open(str(root), db_path=db)
    stack.mgr.fPassPlanner._fAnalyzeFoundImports = False
    return stack


@pytest.fixture
def stack(tmp_path, scanned_basics):
    write_project(tmp_path)
    stack = open_stack(tmp_path, scanned_basics.copy(tmp_path / "index.db"))
    yield stack
    stack.close()


def until_caller_derived_once(stack):
    """caller.py's scans alone are queued: its derived scan meets lib.py
    (which it reads) without its primary scan and queues it, and its final
    try comes before it: lib.py counts as scanned a moment ago, so that its
    scan waits out the interval between two scans of a file. Runs slices
    until that derived scan has completed."""
    import time
    planner, mgr = stack.mgr.fPassPlanner, stack.mgr
    completed = planner._fScanTripleCompletedCount
    recent = getattr(planner, "__fLastScanCompleted")
    recent[stack.loc("lib.py")] = {(scope, mgr.fPrimaryScanName): time.time() for scope in ("", "*")}
    planner._fScanQueue.AddScanPairs([(stack.loc("caller.py"), "*")], mgr.fPrimaryScanName, 1)
    assert harnessplanner.RunSlices(planner, time.time() + 60,
                                    lambda: completed.get((stack.loc("caller.py"), "*", mgr.fDerivedScanName)))


def test_a_derived_scan_made_from_a_partial_answer_is_made_again_once_the_scan_it_read_is_done(stack, tmp_path):
    from vorn_commands.index import CIndexRun, CQuery
    planner, mgr = stack.mgr.fPassPlanner, stack.mgr
    caller, lib = stack.loc("caller.py"), stack.loc("lib.py")
    completed = planner._fScanTripleCompletedCount
    until_caller_derived_once(stack)
    assert not any(loc == lib for loc, _scope, _name in completed)
    # Stored as it was, but owed: queued again behind lib.py's scan, and
    # caller.py not marked as scanned.
    assert planner.DerivedScanOwed(caller) and planner.DerivedScanOwed(lib)
    assert planner._fScanQueue._FindScanPriority(caller, "", mgr.fDerivedScanName) == 99
    run = CIndexRun(str(tmp_path), [], stack)
    line = run.Answer(CQuery("lib.py:h|0|:a"))
    assert line.endswith(", incomplete: scan-owed]"), line
    assert not harnessplanner.DerivedScanMarked(mgr, caller)
    stack.DrainQueue()
    # Made again from whole answers: h has the argument the call passes.
    assert completed.get((caller, "", mgr.fDerivedScanName)) == 1, dict(completed)
    assert not planner.DerivedScanOwed(caller) and not planner.DerivedScanOwed(lib)
    line = run.Answer(CQuery("lib.py:h|0|:a"))
    assert "instance int" in line and line.endswith(", complete]"), line
    assert planner._fPartialDerived == {}
    assert harnessplanner.DerivedScanMarked(mgr, caller)


def indexed_whole(stack, tmp_path):
    """Both files scanned to the end, h's argument derived from the call:
    an index run over the stack, for its answers."""
    from vorn_commands.index import CIndexRun, CQuery
    stack.mgr.fPassPlanner._fScanQueue.AddScanPairs([(stack.loc("caller.py"), "*")], stack.mgr.fPrimaryScanName, 1)
    stack.DrainQueue()
    run = CIndexRun(str(tmp_path), [], stack)
    line = run.Answer(CQuery("lib.py:h|0|:a"))
    assert "instance int" in line and line.endswith(", complete]"), line
    return run


def test_an_answer_without_a_record_an_edit_set_aside_says_its_scan_is_owed(stack, tmp_path):
    """caller.py's edit sets aside what its scan derived into lib.py's h
    until the scan makes it again: an answer read meanwhile says so."""
    from vorn_commands.index import CQuery
    from zorezive import analysis
    from zorezive.logicalcache import CLogicalLineCache
    run = indexed_whole(stack, tmp_path)
    edit = analysis.CZoReziveAnalysis(stack.loc("caller.py"), CLogicalLineCache("", None))
    edit.ScopeLogicalsModified([""])
    line = run.Answer(CQuery("lib.py:h|0|:a"))
    assert line.endswith(", incomplete: scan-owed]"), line
    stack.DrainQueue()
    line = run.Answer(CQuery("lib.py:h|0|:a"))
    assert "instance int" in line and line.endswith(", complete]"), line


def test_an_answer_from_a_file_changed_on_disk_says_so_until_its_callers_derived_into_it_again(stack, tmp_path):
    """lib.py changes on disk after caller.py's scan derived h's argument
    into it: that row is under lib.py's old time, and caller.py's scan is
    asked again; until it has run, an answer from lib.py says it is owed."""
    import os
    import time
    from vorn_commands.index import CQuery
    run = indexed_whole(stack, tmp_path)
    st = os.stat(tmp_path / "lib.py")
    os.utime(tmp_path / "lib.py", ns=(st.st_atime_ns, st.st_mtime_ns + 5 * 10 ** 9))
    # lib.py's primary scan alone, as a run's first slice may make it.
    stack.mgr.fPassPlanner.TryToScanNow(stack.loc("lib.py"), "", [stack.mgr.fPrimaryScanName], time.time() + 60)
    assert stack.mgr.fInfoCache.ScansIntoFileOwed(stack.loc("lib.py"))
    line = run.Answer(CQuery("lib.py:h|0|:a"))
    assert line.endswith(", incomplete: scan-owed]"), line
    stack.DrainQueue()
    line = run.Answer(CQuery("lib.py:h|0|:a"))
    assert "instance int" in line and line.endswith(", complete]"), line
    assert not stack.mgr.fInfoCache.ScansIntoFileOwed(stack.loc("lib.py"))


def test_a_run_cut_short_after_a_partial_derived_scan_leaves_it_to_the_next(tmp_path, scanned_basics):
    # A run ends (killed, interrupted) right after caller.py's derived scan
    # stored records from a partial answer: the next run makes them again,
    # and the database ends as a clean run's.
    root = tmp_path / "proj"
    root.mkdir()
    write_project(root)
    db = scanned_basics.copy(tmp_path / "cut.db")
    stack = open_stack(root, db)
    try:
        until_caller_derived_once(stack)
    finally:
        stack.close()
    clean = scanned_basics.copy(tmp_path / "clean.db")
    for path in (db, clean):
        done = scanned_basics.run("index", "--db", path, "--no-follow-imports", str(root))
        assert done.returncode == 0, done.stderr
    rows = derived_rows(db, root)
    assert rows == derived_rows(clean, root)
    assert any(row[1] == "h|0|" and row[2] == "caller.py" for row in rows), rows


def lib_changed_on_disk(stack, tmp_path):
    """lib.py changes on disk after caller.py derived into it, and only its
    primary scan runs: caller.py's derived scan is owed to lib.py."""
    import os
    import time
    from vorn_commands.index import CQuery
    run = indexed_whole(stack, tmp_path)
    st = os.stat(tmp_path / "lib.py")
    os.utime(tmp_path / "lib.py", ns=(st.st_atime_ns, st.st_mtime_ns + 5 * 10 ** 9))
    stack.mgr.fPassPlanner.TryToScanNow(stack.loc("lib.py"), "", [stack.mgr.fPrimaryScanName], time.time() + 60)
    line = run.Answer(CQuery("lib.py:h|0|:a"))
    assert line.endswith(", incomplete: scan-owed]"), line
    return run


def flushed(stack):
    stack.mgr.fPassPlanner.FlushQueue()


def past_the_bound(stack):
    counted = stack.mgr.fPassPlanner._fDerivedScansSinceChange
    for scope in ("", "*"):
        counted[(stack.loc("caller.py"), scope, stack.mgr.fDerivedScanName)] = 10 ** 6
    stack.DrainQueue()


def removed(stack):
    stack.mgr.fPassPlanner.RemoveLocationsFromQueue([stack.loc("caller.py")])


@pytest.mark.parametrize("drop", [flushed, past_the_bound, removed])
def test_a_scan_owed_to_a_changed_file_and_dropped_unscanned_is_owed_no_more(stack, tmp_path, drop):
    from vorn_commands.index import CQuery
    run = lib_changed_on_disk(stack, tmp_path)
    drop(stack)
    planner = stack.mgr.fPassPlanner
    assert not planner.RequestHeld(stack.loc("caller.py"), "", stack.mgr.fDerivedScanName)
    # Other work queued: a file not scanned yet may call h, so that its
    # parameter is owed that file's scans; once nothing is queued, the
    # dropped scan, which the record cache still lists, is not waited for.
    (tmp_path / "other.py").write_text("x = 1\n")
    planner._fScanQueue.AddScanPairs([(stack.loc("other.py"), "*")], stack.mgr.fPrimaryScanName, 2)
    assert not planner.QueuesEmpty(True)
    line = run.Answer(CQuery("lib.py:h|0|:a"))
    assert line.endswith(", incomplete: scan-owed]"), line
    planner.FlushQueue()
    assert stack.mgr.fInfoCache.ScansOwedToFile(stack.loc("lib.py"))
    line = run.Answer(CQuery("lib.py:h|0|:a"))
    assert line.endswith(", complete]"), line


def test_infer_reports_an_owed_scan_as_a_query_does(stack, tmp_path):
    from vorn_commands.index import CIndexRun, CQuery
    from vorn_commands.infer import _Pass
    until_caller_derived_once(stack)
    line = CIndexRun(str(tmp_path), [], stack).Answer(CQuery("lib.py:h|0|:a"))
    assert line.endswith(", incomplete: scan-owed]"), line
    _answers, _times, reasons, errors = _Pass(stack, [(stack.loc("lib.py"), "h|0|", "a")])
    assert reasons == {"scan-owed": 1} and not errors
    stack.DrainQueue()
    _answers, _times, reasons, errors = _Pass(stack, [(stack.loc("lib.py"), "h|0|", "a")])
    assert reasons == {} and not errors


def test_a_derived_request_dropped_at_the_bound_leaves_its_file_derived(stack, monkeypatch):
    """Two scopes of two files whose derived scans change what the other
    read: each change unmarks the other file's derived scan, as the record
    cache does, and asks for it again, until the bound on runs while no file
    changes drops a request. Both files end marked derived, so that the run
    after scans neither (unmarked, every later run met the same cycle)."""
    from vornbase.destroyable import CDestroyable
    from zorezive import nestsweep
    mgr, planner = stack.mgr, stack.mgr.fPassPlanner
    D, cache = mgr.fDerivedScanName, mgr.fInfoCache
    lib, caller = stack.loc("lib.py"), stack.loc("caller.py")
    assert stack.ScanFile("lib.py") and stack.ScanFile("caller.py")
    stack.DrainQueue()
    scopes = {lib: "h|0|", caller: ""}
    completed = getattr(planner, "__fLastScanCompleted")
    runs = []

    class Asking(CDestroyable):
        fPartial = fPartialScopes = None  # every answer whole

        def __init__(self, primary, log, shared, analysis_mgr):
            CDestroyable.__init__(self, ["scan-state-changed"])
            self.loc = primary.fLocation if hasattr(primary, "fLocation") else primary.loc

        def Scan(self, end_time):
            runs.append(self.loc)
            for times in completed.values():
                for key in times:
                    times[key] -= 10.0
            if len(runs) < 400:  # the test's own bound, should the loop have none
                other = caller if self.loc == lib else lib
                cache.ChangeScansDone(other, D, False)
                planner.AddPairsToSecondaryQueue([(other, scopes[other])], False, 2)
            return nestsweep.kFinishedScanning

    monkeypatch.setattr(nestsweep, "CSingleScopeSecondaryScanner", Asking)
    planner.AddPairsToSecondaryQueue([(lib, scopes[lib])], False, 2)
    stack.DrainQueue()
    # Each scope runs as often as the bound lets a derived scan run while no
    # file changes, then the next request is dropped.
    assert planner.QueuesEmpty(True) and runs == [lib, caller] * 16, runs
    assert harnessplanner.DerivedScanMarked(mgr, lib) and harnessplanner.DerivedScanMarked(mgr, caller)


def caller_changed_on_disk(stack, tmp_path):
    import os
    st = os.stat(tmp_path / "caller.py")
    os.utime(tmp_path / "caller.py", ns=(st.st_atime_ns, st.st_mtime_ns + 5 * 10 ** 9))


def cache_suspended(stack, tmp_path):
    stack.mgr.fAnalysisFactory._fModFileCache.Suspend()


# (what happens before a new run's freshness checks are queued, what the
# answer then says of itself)
CHECKS_QUEUED = {
    "nothing changed": (lambda stack, tmp_path: None, "complete"),
    # Its check finds it changed: its scans, and so h's argument, are to come.
    "the caller changed on disk": (caller_changed_on_disk, "incomplete: scan-owed"),
    # No check is made while the module file cache is suspended.
    "the module file cache suspended": (cache_suspended, "incomplete: scan-owed"),
}


@pytest.mark.parametrize("case", sorted(CHECKS_QUEUED))
def test_an_answer_asked_while_the_freshness_checks_are_queued(stack, tmp_path, case):
    """Both files scanned to the end; a new run queues them, and an answer
    that reads h's parameter comes before its first slice. It makes the
    checks: one that finds its file current leaves no scan owed."""
    import re
    from vorn_commands.index import CQuery
    from zorezive import passplanner
    change, state = CHECKS_QUEUED[case]
    run = indexed_whole(stack, tmp_path)
    change(stack, tmp_path)
    planner = stack.mgr.fPassPlanner
    planner.AddParseablesToQueue([stack.loc("lib.py"), stack.loc("caller.py")], passplanner.kBackgroundPriority)
    assert len(getattr(planner, "__fWholeFilesToCheck")) == 2
    line = run.Answer(CQuery("lib.py:h|0|:a"))
    assert re.search(r" -> instance int \(builtins\) \[\d+ ms, %s\]$" % state, line), line


def test_a_query_held_while_its_checks_wait_is_answered_again_after_a_run_that_scans_nothing(
        tmp_path, scanned_basics, monkeypatch):
    """A second run over the database: the module file cache is suspended
    when the query comes, before the first slice, so that the freshness
    checks wait and its first reply says a scan is owed. Unsuspended, the
    checks find both files current and the run scans nothing: the query's
    line comes after the scan, answered again."""
    import io
    import re
    from vorn_commands import index
    write_project(tmp_path)
    db = scanned_basics.copy(tmp_path / "index.db")
    first = open_stack(tmp_path, db)
    try:
        indexed_whole(first, tmp_path)
    finally:
        first.close()
    stack = open_stack(tmp_path, db)
    try:
        monkeypatch.setattr(index, "kQueryDelayMs", 0)
        out = io.StringIO()
        run = index.CIndexRun(str(tmp_path), ["lib.py", "caller.py"], stack, [index.CQuery("lib.py:h|0|:a")],
                              out=out)
        cache = stack.mgr.fAnalysisFactory._fModFileCache
        cache.Suspend()
        run.loop.timeout_add(20, lambda: cache.Unsuspend(True) and False)
        end = run.Run()
    finally:
        stack.close()
    assert re.match(r"end: 2 files queued, 0 scans run, ", end), end
    asked = [line for line in out.getvalue().splitlines() if line.startswith("query")]
    assert len(asked) == 1 and re.fullmatch(
        r"query after scan: lib\.py:h\|0\|:a -> instance int \(builtins\) \[\d+ ms, complete\]", asked[0]), asked
    assert (run.asked, run.failed) == (1, 0)
