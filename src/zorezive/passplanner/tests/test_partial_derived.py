"""A derived scan whose records rest on partial answers leaves its file not
done until the run has served every request; it is queued again at the
lowest priority, once, when what it lacked was a file's primary scan or
time."""
import time

import pytest

from conftest import D, private
from harnessplanner import DerivedScanMarked, DrainQueue
from vornbase import location
from vornbase.destroyable import CDestroyable
from zorezive import nestsweep
from zorezive import passplanner as pp


class FakeDerived(CDestroyable):
    """A derived scanner that finishes at once and says of its answers what
    the next entry of `answers` says (the last repeats); whether its file
    was marked done, and whether a scan of it was owed, when each scan
    began."""
    answers = [None]
    made = 0
    marked = []
    owed = []
    planner = None

    def __init__(self, primary, log, shared, mgr):
        CDestroyable.__init__(self, ["scan-state-changed"])
        FakeDerived.made += 1
        FakeDerived.marked.append(DerivedScanMarked(mgr, primary.loc))
        FakeDerived.owed.append(FakeDerived.planner.DerivedScanOwed(primary.loc))
        self.fPartial = FakeDerived.answers[min(FakeDerived.made, len(FakeDerived.answers)) - 1]

    def Scan(self, end_time):
        return nestsweep.kFinishedScanning


SOURCE = "file:///lib/source.py"
COMPILED = "file:///lib/compiled.cpython-311-x86_64-linux-gnu.so"


def partial(late=False, lacked=(), scan=":p"):
    return (late, frozenset((location.CreateFromUrl(url), "", scan) for url in lacked))


def start_fake(planner, monkeypatch):
    """FakeDerived made the derived scanner, its counts afresh."""
    for name, value in (("made", 0), ("marked", []), ("owed", []), ("planner", planner)):
        monkeypatch.setattr(FakeDerived, name, value)
    monkeypatch.setattr(nestsweep, "CSingleScopeSecondaryScanner", FakeDerived)


# (what the scope's scans in turn say of their answers, the scans made,
# whether the last is held until the run ends)
CASES = {
    "whole": ([None], 1, False),
    "lacks-a-scan-then-whole": ([partial(lacked=[SOURCE]), None], 2, False),
    "lacks-only-what-cannot-be-scanned": ([partial(lacked=[COMPILED])], 1, False),
    # Records other scopes derived into a scope it read were marked to be
    # made again: it read none of them. Their scan, changing them, asks for
    # it again through what it read; it is not queued again.
    "lacks-a-derived-scan": ([partial(lacked=[SOURCE], scan=D), None], 1, True),
    "lacks-nothing-it-names": ([partial()], 1, False),
    "time-ran-out-then-whole": ([partial(late=True), None], 2, False),
    # The first scan and one more, the bound.
    "a-partial-answer-each-time": ([partial(lacked=[SOURCE])] * 10, 2, True),
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_how_often_a_scope_resting_on_partial_answers_is_made_again(quiet, module, monkeypatch, case):
    answers, scans, held = CASES[case]
    monkeypatch.setattr(FakeDerived, "answers", answers)
    start_fake(quiet, monkeypatch)
    planner, mgr = quiet, quiet.fAnaMgr
    queue = planner._fScanQueue
    queue.AddScanPairs([(module, "f|0|")], D, pp.kBackgroundPriority)
    planner.__DoScans(time.time() + 5.0)
    # Queued again at the lowest priority, owed, and made again at once:
    # nothing it lacked waits, and no change of its file asked for it, so
    # it does not wait out the interval between two scans.
    assert queue.Empty() and not queue._fScanItemsWaitingForData
    assert FakeDerived.made == scans
    assert FakeDerived.owed == [False] + [True] * (scans - 1)
    # The file is marked done only by the last of its scans, or, held, once
    # the run has served every request.
    assert FakeDerived.marked == [False] * scans
    assert DerivedScanMarked(mgr, module) is not held and planner.DerivedScanOwed(module) is held
    DrainQueue(planner)
    assert DerivedScanMarked(mgr, module) and not planner.DerivedScanOwed(module)


def test_a_scope_made_again_waits_while_a_scan_it_lacked_is_set_aside(quiet, module, monkeypatch):
    monkeypatch.setattr(FakeDerived, "answers", [partial(lacked=[SOURCE]), None])
    start_fake(quiet, monkeypatch)
    planner = quiet
    queue = planner._fScanQueue
    # The source's primary scan waits out the interval of its own file.
    lacked = pp.CScanItem(location.CreateFromUrl(SOURCE), "", ":p", pp.kBackgroundPriority)
    queue.StartWaitingForData(lacked)
    queue.AddScanPairs([(module, "f|0|")], D, pp.kBackgroundPriority)
    planner.__DoScans(time.time() + 1.0)
    assert FakeDerived.made == 1
    aside = [item for item in queue._fScanItemsWaitingForData if item != lacked]
    assert [(item.loc, item.priority) for item in aside] == [(module, pp.kPartialRetryPriority)]
    # Once the lacked scan is served (here: no longer waits), the interval
    # of the scope's own file passed, it is made again, from whole answers.
    queue.FinishedWaitingForData(lacked)
    queue.RemoveScanTriple((lacked.loc, lacked.scope_name, lacked.scan_name), lacked.priority)
    private(planner, "__fLastScanCompleted").clear()
    queue.FinishedWaitingForData(aside[0])
    planner.__DoScans(time.time() + 1.0)
    assert FakeDerived.made == 2 and queue.Empty() and not planner.DerivedScanOwed(module)


def test_a_held_scope_does_not_mark_a_file_whose_whole_file_scan_failed(quiet, module, monkeypatch):
    """The run's end marks the files of held scopes derived, but not one
    that still owes its whole-file derived scan: that scan failed, and the
    scope alone says nothing of the file's other scopes."""
    class Failing(FakeDerived):
        def Scan(self, end_time):
            raise RuntimeError("the whole-file scan fails")
    monkeypatch.setattr(FakeDerived, "answers", [partial(lacked=[SOURCE], scan=D)])
    start_fake(quiet, monkeypatch)
    monkeypatch.setattr(nestsweep, "CWholeFileSecondaryScanner", Failing)
    planner, mgr = quiet, quiet.fAnaMgr
    planner._fScanQueue.AddScanPairs([(module, "f|0|")], D, pp.kInteractivePriority)
    planner.AddPairsToPrimaryQueue([(module, "")], first=False)  # the check meets it without its derived scan
    DrainQueue(planner)
    assert FakeDerived.made == 1 and planner.fFailedScans == [module]
    assert not DerivedScanMarked(mgr, module)


def held_at_the_end(planner, *files):
    """The run ends with the files' scopes held, as partial answers leave
    them."""
    for loc in files:
        planner._fPartialDerived[loc] = {"": [1, frozenset()]}


class FailingComparison:
    """A time the freshness check met: comparing it with another fails."""

    def __eq__(self, other):
        raise RuntimeError("the comparison fails")


def test_an_error_at_the_runs_end_leaves_the_files_not_yet_marked_held(quiet, module, tmp_path):
    from conftest import scan_whole_file
    from zorezive.analysismgr import LocationForPath
    planner, mgr = quiet, quiet.fAnaMgr
    (tmp_path / "n.py").write_text("def g(y):\n    return y\n")
    other = LocationForPath(str(tmp_path / "n.py"))
    scan_whole_file(other)
    held_at_the_end(planner, module, other)
    met = private(planner, "__fMTimeAtLastCheck")
    met[module] = FailingComparison()
    with pytest.raises(RuntimeError, match="the comparison fails"):
        planner._CB_DoIdleAnalysis()
    assert set(planner._fPartialDerived) == {module, other}
    assert not DerivedScanMarked(mgr, module) and not DerivedScanMarked(mgr, other)
    # The next end of the run marks both.
    del met[module]
    assert planner._CB_DoIdleAnalysis() is False
    assert planner._fPartialDerived == {}
    assert DerivedScanMarked(mgr, module) and DerivedScanMarked(mgr, other)


def test_a_mark_refused_at_the_runs_end_scans_the_file_again(quiet, module, heard):
    """The record cache refuses the mark of a file that changed while a scan
    made its records (it refused a record of the old text): its derived
    scan is queued again, as after a whole-file scan, and the run goes on."""
    from zorezive import nestrecord as nr
    planner, mgr = quiet, quiet.fAnaMgr
    held_at_the_end(planner, module)
    key = nr.CNestRecordKey(module, "", D, module, "")
    assert mgr.fInfoCache.AddNestRecord(nr.CNestRecord(key, b"", 3.0, False, False)) is False
    assert planner._CB_DoIdleAnalysis() is False
    assert planner._fPartialDerived == {} and not DerivedScanMarked(mgr, module)
    assert planner._fScanQueue._FindScanPriority(module, "*", D) == pp.kBackgroundPriority
    assert heard == [("scheduled",)]
