"""Derived records made from partial answers: a derived scan whose final
try went on without the primary scan it read (still queued) is stored, not
taken as final: it is made again once that scan is done, and until then
an answer that reads the files involved says so."""
import pytest


@pytest.fixture
def stack(tmp_path, scanned_basics):
    import analysisstack
    (tmp_path / "lib.py").write_text("def h(a):\n    return a\n")
    (tmp_path / "caller.py").write_text("import lib\n\nlib.h(2)\n")
    stack = analysisstack.Open(str(tmp_path), db_path=scanned_basics.copy(tmp_path / "index.db"))
    stack.mgr.fPassPlanner._fAnalyzeFoundImports = False
    yield stack
    stack.close()


def test_a_derived_scan_made_from_a_partial_answer_is_made_again_once_the_scan_it_read_is_done(stack, tmp_path):
    import time
    import harnessplanner
    from vorn_commands.index import CIndexRun, CQuery
    planner, mgr = stack.mgr.fPassPlanner, stack.mgr
    caller, lib = stack.loc("caller.py"), stack.loc("lib.py")
    completed = planner._fScanTripleCompletedCount
    # caller.py's scans alone are queued: its derived scan meets lib.py
    # (which it reads) without its primary scan and queues it, and its final
    # try comes before it: lib.py counts as scanned a moment ago, so that
    # its scan waits out the interval between two scans of a file.
    recent = getattr(planner, "__fLastScanCompleted")
    recent[lib] = {(scope, mgr.fPrimaryScanName): time.time() for scope in ("", "*")}
    planner._fScanQueue.AddScanPairs([(caller, "*")], mgr.fPrimaryScanName, 1)
    assert harnessplanner.RunSlices(planner, time.time() + 60, lambda: completed.get((caller, "*", mgr.fDerivedScanName)))
    assert not any(loc == lib for loc, _scope, _name in completed)
    # Stored as it was, but owed: queued again behind lib.py's scan, and
    # caller.py not marked as scanned.
    assert planner.DerivedScanOwed(caller) and planner.DerivedScanOwed(lib)
    assert planner._fScanQueue._FindScanPriority(caller, "", mgr.fDerivedScanName) == 99
    run = CIndexRun(str(tmp_path), [], stack)
    line = run.Answer(CQuery("lib.py:h|0|:a"))
    assert line.endswith(", incomplete: scan-owed]"), line
    assert not scans_done(mgr, caller)
    stack.DrainQueue()
    # Made again from whole answers: h has the argument the call passes.
    assert completed.get((caller, "", mgr.fDerivedScanName)) == 1, dict(completed)
    assert not planner.DerivedScanOwed(caller) and not planner.DerivedScanOwed(lib)
    line = run.Answer(CQuery("lib.py:h|0|:a"))
    assert "instance int" in line and line.endswith(", complete]"), line
    assert planner._fPartialDerived == {}
    assert scans_done(mgr, caller)


def scans_done(mgr, loc):
    """Whether the file is stored with its derived scan done."""
    cache = mgr.fInfoCache
    done = cache.GetScansDoneForMultipleFiles({loc: cache.GetDiskModTimeUsed(loc)})
    return mgr.fDerivedScanName in (done.get(loc) or "").split(",")
