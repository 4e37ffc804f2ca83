"""The harness planner's synchronous scans: which scans of a needs-scan map
run, in what order, what is only queued, the deadline read after each scan,
re-entry from inside a scan, and instance scopes going their own way."""
import time

import pytest

import analysisstack
import harnessplanner
from guiutils import vgtk
from vornbase import location

A = location.CreateFromUrl("file:///p/a.py")
B = location.CreateFromUrl("file:///p/b.py")
C = location.CreateFromUrl("file:///p/c.py")


class Scans:
    """Stands for the primary scan: records each (location, scope); `missing`
    files do not exist; `during` runs inside the scan of a location."""

    def __init__(self, missing=(), during=None):
        self.run = []
        self.missing = set(missing)
        self.during = during or {}

    def __call__(self, mgr, loc, scope_name, end_time):
        self.run.append((loc, scope_name))
        if loc in self.during:
            self.during[loc]()
        return loc not in self.missing


@pytest.fixture
def planner(tmp_path, monkeypatch):
    previous = vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))  # nothing runs in idle time
    stacks = []

    def make(**kwargs):
        stack = analysisstack.Open(str(tmp_path))
        stacks.append(stack)
        scans = Scans(**kwargs)
        monkeypatch.setattr(harnessplanner, "RunPrimaryScan", scans)
        made = stack.mgr.fPassPlanner
        made.scans = scans
        return made
    yield make
    for stack in stacks:
        stack.close()
    vgtk.set_loop(previous)


def test_the_maps_primary_scans_run_in_order_and_derived_ones_are_queued(planner):
    p = planner()
    needs = {(A, ""): {":p", ":d"}, (B, "K|0|"): {":d"}, (C, ""): [":p"], (A, "K|0|"): {":p"}}
    assert p.TryToScanDictNow(A, "", needs, time.time() + 60) is True
    assert p.scans.run == [(A, ""), (C, ""), (A, "K|0|")]   # in the map's order, each scope once
    assert p.fSecondaryQueue == [(A, ""), (B, "K|0|")]
    assert p._fActiveScanNowTriples == p._fPendingScanNowTriples == set()


@pytest.mark.parametrize("needs", [{}, {(A, ""): {":d"}}])
def test_nothing_to_run_answers_false(planner, needs):
    p = planner()
    assert p.TryToScanDictNow(A, "", needs, time.time() + 60) is False
    assert p.scans.run == []


def test_a_scan_running_further_up_is_not_started_again(planner):
    p = planner()
    p._fActiveScanNowTriples.add((A, "", ":p"))
    assert p.TryToScanDictNow(A, "", {(A, ""): {":p"}}, time.time() + 60) is False
    assert p.scans.run == []


def test_past_the_deadline_the_first_scan_still_runs(planner):
    p = planner()
    assert p.TryToScanDictNow(A, "", {(A, ""): {":p"}, (B, ""): {":p"}}, time.time() - 1) is False
    assert p.scans.run == [(A, "")]
    assert p._fPendingScanNowTriples == set()


def test_a_nested_call_runs_what_the_outer_one_collected(planner):
    p = planner()
    later = time.time() + 60
    p.scans.during[A] = lambda: p.TryToScanDictNow(B, "", {(B, ""): {":p"}, (A, ""): {":p"}}, later)
    assert p.TryToScanDictNow(A, "", {(A, ""): {":p"}, (B, ""): {":p"}}, later) is True
    assert p.scans.run == [(A, ""), (B, "")]   # B once, by the nested call; A not inside itself
    assert p._fActiveScanNowTriples == p._fPendingScanNowTriples == set()


def test_a_failing_scan_leaves_the_sets_empty(planner):
    p = planner()
    p.scans.during[A] = lambda: 1 / 0
    with pytest.raises(ZeroDivisionError):
        p.TryToScanDictNow(A, "", {(A, ""): {":p"}}, time.time() + 60)
    assert p._fActiveScanNowTriples == p._fPendingScanNowTriples == set()


def test_try_to_scan_now(planner):
    p = planner(missing=[B])
    p.AddPairsToPrimaryQueue([(A, ""), (B, ""), (A, "")])
    assert p.fPrimaryQueue == [(A, ""), (B, "")]
    assert p.TryToScanNow(A, "", None, time.time() + 60) is None
    assert p.TryToScanNow(B, "", [":p"], time.time() + 60) == (False, None, None)
    assert p.TryToScanNow(C, "", [":d"], time.time() + 60, False) is None  # nothing derived runs
    assert p.scans.run == [(A, ""), (B, "")] and p.fPrimaryQueue == []


def test_an_instance_scope_goes_to_the_instance_scan(planner, monkeypatch):
    p = planner()
    asked = []
    monkeypatch.setattr(p, "_TryToScanInstanceScopeNow", lambda *args: asked.append(args) or "built")
    assert p.TryToScanNow(A, "K|0|:", [":d"], 5.0) == "built"
    assert asked == [(A, "K|0|:", 5.0)] and p.scans.run == []
