"""The scans a query runs at once: which scopes of a needs-scan map are
scanned and which only queued, the deadline, the guard sets of calls that
come back in from inside a scan (and after any failure), and the one-scope
scan's answers, through test scanners and nestsweep's real ones."""
import time

import pytest

from conftest import private
from vornbase.destroyable import CDestroyable
from zorezive import namefacts as nf
from zorezive import nestsweep
from zorezive import passplanner as pp
from zorezive.analysismgr import LocationForPath

LATER = 3600.0


class Scans:
    """What the test scanners do and what they saw. Per scope name: the
    state Scan answers (or an exception it raises), a callable run inside
    Scan (to come back into the planner), and whether the file is gone."""

    def __init__(self, planner):
        self.planner = planner
        self.states = {}
        self.during = {}
        self.gone = set()
        self.failing_save = set()
        self.log = []      # (loc, scope name, end time) of each Scan
        self.made = []
        self.saved = []    # scope names whose SaveToInfoCache ran
        self.seen = {}     # scope name -> (pending, active) while it scanned

    def scanner_class(self):
        scans = self

        class ScopeScanner(CDestroyable):
            def __init__(self, loc, scope_name):
                CDestroyable.__init__(self, ["scan-state-changed"])
                self.loc, self.scope_name = loc, scope_name
                self.fFileDoesntExist = False
                self.fInfo = self.fScopeDef = self.fContainingClassDef = None
                scans.made.append(self)

            def Scan(self, end_time):
                scans.log.append((self.loc, self.scope_name, end_time))
                scans.seen[self.scope_name] = (set(scans.planner._fPendingScanNowTriples),
                                               set(scans.planner._fActiveScanNowTriples))
                if self.scope_name in scans.during:
                    scans.during[self.scope_name]()
                self.fFileDoesntExist = self.scope_name in scans.gone
                state = scans.states.get(self.scope_name, nestsweep.kFinishedScanning)
                if isinstance(state, BaseException):
                    raise state
                return state

            def SaveToInfoCache(self, can_write=False):
                if self.scope_name in scans.failing_save:
                    raise OSError("disk full")
                scans.saved.append(self.scope_name)
                return False

        return ScopeScanner

    def scanned(self):
        return [(loc, scope) for loc, scope, _ in self.log]


@pytest.fixture
def scans(quiet, monkeypatch):
    scans = Scans(quiet)
    monkeypatch.setattr(nestsweep, "CSingleScopePrimaryScanner", scans.scanner_class())
    return scans


def sets(planner):
    return planner._fPendingScanNowTriples, planner._fActiveScanNowTriples


def assert_no_guards(planner):
    assert sets(planner) == (set(), set())


def derived_queued(planner, locs):
    """(loc, scope name) -> priority of every queued derived scan."""
    D = planner.fAnaMgr.fDerivedScanName
    return {(loc, scope): priority for loc in locs
            for (scope, scan), priority in (planner._fScanQueue.GetPendingDictForLoc(loc) or {}).items()
            if scan == D}


# ---- the needs-scan map ----

@pytest.mark.parametrize("case, needs, running, answer, scanned, derived", [
    ("empty", {}, [], False, [], {}),
    ("derived names only: queued, nothing scanned",
     {("a", "f"): {"D"}, ("b", "g"): ["D", "D"]}, [], False, [], {("a", "f"): 1, ("b", "g"): 1}),
    ("primary scanned in the map's order, derived queued",
     {("b", "g"): ["P", "D"], ("a", "f"): ("P",)}, [], True, [("b", "g"), ("a", "f")], {("b", "g"): 1}),
    ("a primary scan running further up is skipped", {("a", "f"): {"P"}}, [("a", "f")], False, [], {}),
    ("the others still run", {("a", "f"): {"P"}, ("b", "g"): {"P"}}, [("a", "f")], True, [("b", "g")], {}),
])
def test_maps_and_their_outcomes(scans, files, case, needs, running, answer, scanned, derived):
    planner = scans.planner
    names = {"P": planner.fAnaMgr.fPrimaryScanName, "D": planner.fAnaMgr.fDerivedScanName}
    loc = {"a": files[0], "b": files[1]}
    needs = {(loc[l], scope): type(value)(names[n] for n in value) for (l, scope), value in needs.items()}
    running = {(loc[l], scope, names["P"]) for l, scope in running}
    planner._fActiveScanNowTriples.update(running)
    try:
        assert planner.TryToScanDictNow(files[0], "f", needs, time.time() + LATER) is answer
    finally:
        planner._fActiveScanNowTriples.difference_update(running)
    assert scans.scanned() == [(loc[l], scope) for l, scope in scanned]
    assert derived_queued(planner, files[:2]) == {(loc[l], scope): p for (l, scope), p in derived.items()}
    assert all(s.destroyed() for s in scans.made)
    assert_no_guards(planner)


def test_derived_pairs_queued_inside_a_background_scan_take_its_priority(scans, files):
    planner = scans.planner
    D = planner.fAnaMgr.fDerivedScanName
    answers = []

    def ask():  # what it queued is looked at before the slice goes on and serves it
        answers.append(planner.TryToScanDictNow(files[1], "g", {(files[1], "g"): [D]}, time.time() + LATER))
        answers.append(derived_queued(planner, [files[1]]))
    scans.during["f"] = ask
    planner._fScanQueue.AddScanPairs([(files[0], "f")], planner.fAnaMgr.fPrimaryScanName, 2)
    planner.__DoScans(time.time() + LATER)
    assert answers == [False, {(files[1], "g"): 2}]
    assert scans.scanned() == [(files[0], "f")]


def test_a_past_end_time_still_runs_the_first_scan(scans, files):
    planner = scans.planner
    P = planner.fAnaMgr.fPrimaryScanName
    end = time.time() - 1.0
    needs = {(files[0], "f"): {P}, (files[1], "g"): {P}}
    assert planner.TryToScanDictNow(files[0], "f", needs, end) is False
    assert scans.log == [(files[0], "f", end)]
    assert_no_guards(planner)


def test_a_nested_call_runs_what_the_outer_call_collected(scans, files):
    """The outer call collects f, g and h; f's scan asks for g and f again:
    the nested call skips f (running) and scans g, and the outer call then
    skips g and goes on with h. Every scope is scanned once."""
    planner = scans.planner
    P = planner.fAnaMgr.fPrimaryScanName
    a, b, c = files[:3]
    nested = []
    scans.during["f"] = lambda: nested.append(
        planner.TryToScanDictNow(b, "g", {(b, "g"): {P}, (a, "f"): {P}}, time.time() + LATER))
    needs = {(a, "f"): {P}, (b, "g"): {P}, (c, "h"): {P}}
    assert planner.TryToScanDictNow(a, "f", needs, time.time() + LATER) is True
    assert nested == [True]
    assert scans.scanned() == [(a, "f"), (b, "g"), (c, "h")]
    everything = {(a, "f", P), (b, "g", P), (c, "h", P)}
    assert scans.seen["f"] == (everything, {(a, "f", P)})
    assert scans.seen["g"] == (everything, {(a, "f", P), (b, "g", P)})
    assert scans.seen["h"] == ({(c, "h", P)}, {(c, "h", P)})
    assert_no_guards(planner)


def test_a_nested_call_that_finds_everything_running_answers_false(scans, files):
    planner = scans.planner
    P = planner.fAnaMgr.fPrimaryScanName
    nested = []
    scans.during["f"] = lambda: nested.append(
        planner.TryToScanDictNow(files[0], "f", {(files[0], "f"): {P}}, time.time() + LATER))
    assert planner.TryToScanDictNow(files[0], "f", {(files[0], "f"): {P}}, time.time() + LATER) is True
    assert nested == [False] and scans.scanned() == [(files[0], "f")]


def _raise_in_scan(scans, P, files):
    scans.states["f"] = RuntimeError("boom")
    return RuntimeError


def _raise_in_nested_scan(scans, P, files):
    scans.states["g"] = RuntimeError("boom")
    scans.during["f"] = lambda: scans.planner.TryToScanDictNow(
        files[1], "g", {(files[1], "g"): {P}}, time.time() + LATER)
    return RuntimeError


def _bad_key_in_nested_call(scans, P, files):
    scans.during["f"] = lambda: scans.planner.TryToScanDictNow(
        files[1], "g", {(files[1], "g", "x"): {P}}, time.time() + LATER)
    return ValueError


def _failing_save(scans, P, files):
    scans.failing_save.add("f")
    return OSError


@pytest.mark.parametrize("arrange", [_raise_in_scan, _raise_in_nested_scan, _bad_key_in_nested_call, _failing_save])
def test_a_failure_propagates_and_leaves_no_guards(scans, files, arrange):
    planner = scans.planner
    P = planner.fAnaMgr.fPrimaryScanName
    error = arrange(scans, P, files)
    needs = {(files[0], "f"): {P}, (files[2], "h"): {P}}
    with pytest.raises(error):
        planner.TryToScanDictNow(files[0], "f", needs, time.time() + LATER)
    assert ("h" not in [scope for _, scope in scans.scanned()])
    assert scans.made and all(s.destroyed() for s in scans.made)
    assert_no_guards(planner)
    # The same scopes can be asked for again.
    scans.states.clear(), scans.during.clear(), scans.failing_save.clear()
    assert planner.TryToScanDictNow(files[0], "f", needs, time.time() + LATER) is True


def test_bad_arguments(scans, files):
    planner = scans.planner
    P = planner.fAnaMgr.fPrimaryScanName
    end = time.time() + LATER
    good = {(files[0], "f"): {P}}
    for call in (lambda: planner.TryToScanDictNow(files[0], "f", good),
                 lambda: planner.TryToScanDictNow(files[0], "f", good, end, None),
                 lambda: planner.TryToScanDictNow(files[0], "f", needs_scan_dict=good, end_time=end),
                 lambda: planner.TryToScanDictNow(files[0], "f", good, "soon"),
                 lambda: planner.TryToScanNow(files[0], "f", [P]),
                 lambda: planner.TryToScanNow(files[0], "f", [P], end, True, None)):
        with pytest.raises(TypeError):
            call()
    for key in [(files[0], "f", "x"), (files[0],)]:
        with pytest.raises(ValueError, match="unpack"):
            planner.TryToScanDictNow(files[0], "f", {(files[1], "g"): {P}, key: {P}}, end)
    assert scans.log == []
    assert_no_guards(planner)
    unready = pp.CPassPlanner.__new__(pp.CPassPlanner)
    for call in (lambda: unready.TryToScanDictNow(files[0], "f", good, end),
                 lambda: unready.TryToScanNow(files[0], "f", None, end)):
        with pytest.raises(RuntimeError, match="__init__"):
            call()


# ---- one scope ----

@pytest.mark.parametrize("case, state, gone, answer, primary_left, saved, derived_left", [
    ("the file does not exist", nestsweep.kFinishedScanning, True, (False, None, None), None, False, 2),
    ("waiting for remote contents", nestsweep.kWaitingForData, False, (True, None, None), 1, False, 2),
    ("out of time", nestsweep.kTimedOut, False, None, 1, True, None),
    ("finished", nestsweep.kFinishedScanning, False, None, None, True, None),
    ("abandoned", nestsweep.kScanAbandoned, False, None, None, True, None),
])
def test_one_scope_answers_by_case(scans, files, case, state, gone, answer, primary_left, saved, derived_left):
    """A primary and a derived scan of the scope wait at priority 2; the
    call names both. Where the primary part ends the call, the derived scan
    stays queued; else the derived part runs (and finishes at once: the
    test scanner stores no record to derive from)."""
    planner = scans.planner
    P, D = planner.fAnaMgr.fPrimaryScanName, planner.fAnaMgr.fDerivedScanName
    queue = planner._fScanQueue
    queue.AddScanPairs([(files[0], "f")], P, 2)
    queue.AddScanPairs([(files[0], "f")], D, 2)
    scans.states["f"] = state
    if gone:
        scans.gone.add("f")
    end = time.time() + LATER
    assert planner.TryToScanNow(files[0], "f", None, end) == answer
    assert scans.log == [(files[0], "f", end)]
    assert queue._FindScanPriority(files[0], "f", P) == primary_left
    assert queue._FindScanPriority(files[0], "f", D) == derived_left
    assert scans.saved == (["f"] if saved else [])
    assert len(scans.made) == 1 and scans.made[0].destroyed()
    assert private(planner, "__fActivePrimarySingleNestsweeps") == {}


@pytest.mark.parametrize("whole", ["queued", "running"])
def test_a_scope_left_unfinished_waits_for_the_whole_file_scan_under_way(scans, files, whole):
    """The whole-file scan stores the scope's record: a request of the
    scope's own would scan it a second time in the background."""
    planner = scans.planner
    P = planner.fAnaMgr.fPrimaryScanName
    queue = planner._fScanQueue
    if whole == "queued":
        queue.AddScanPairs([(files[0], "*")], P, 2)
    else:
        private(planner, "__fActivePrimaryWholeFileScanners")[files[0]] = object()
    scans.states["f"] = nestsweep.kTimedOut
    try:
        assert planner.TryToScanNow(files[0], "f", [P], time.time() + LATER) is None
        assert queue._FindScanPriority(files[0], "f", P) is None
        # Another file's whole-file scan does not stand in for this one's.
        assert planner.TryToScanNow(files[1], "f", [P], time.time() + LATER) is None
        assert queue._FindScanPriority(files[1], "f", P) is not None
    finally:
        private(planner, "__fActivePrimaryWholeFileScanners").pop(files[0], None)


@pytest.fixture
def source(tmp_path, mgr, planner):
    """b.py with a class Point of two methods and a module-level def, and
    the engine's on-demand scans going to `planner`."""
    import analysisstack
    mgr.fLogicalAnalyzer, mgr.fPyiLogicalAnalyzer = analysisstack._Analyzers(analysisstack._kRunningVersion)
    mgr.fPassPlanner = planner
    path = tmp_path / "b.py"
    path.write_text("class Point:\n    def move(self, dx):\n        self.x = dx\n"
                    "    def show(self):\n        return self.x\n\ndef helper():\n    pass\n")
    yield LocationForPath(str(path))
    mgr.fPassPlanner = None


@pytest.fixture
def counted(monkeypatch):
    """nestsweep's real single-scope primary scanner, counted, and a derived
    scanner that records the scopes it was made for and finishes at once."""
    made = {"primary": [], "derived": []}
    real = nestsweep.CSingleScopePrimaryScanner

    def primary(loc, scope_name, *args):
        made["primary"].append(scope_name)
        return real(loc, scope_name, *args)

    class Derived:
        fPartial = None  # every answer whole

        def __init__(self, primary_info, log, dummy, ana_mgr):
            made["derived"].append(primary_info.key.for_scope)

        def Scan(self, end_time):
            return nestsweep.kFinishedScanning

        def destroy(self):
            pass
    monkeypatch.setattr(nestsweep, "CSingleScopePrimaryScanner", primary)
    monkeypatch.setattr(nestsweep, "CSingleScopeSecondaryScanner", Derived)
    return made


@pytest.mark.parametrize("names, do_secondary, primary_runs, derived_runs", [
    (None, True, True, True),
    (["D"], False, False, True),
    (["P"], True, True, False),
    (["P", "D"], False, True, True),
])
def test_the_list_says_which_parts_run(quiet, mgr, source, counted, names, do_secondary, primary_runs, derived_runs):
    planner = quiet
    P, D = mgr.fPrimaryScanName, mgr.fDerivedScanName
    queue = planner._fScanQueue
    if not primary_runs:  # the derived part needs the scope's primary record
        assert planner.TryToScanNow(source, "helper|0|", [P], time.time() + LATER) is None
        counted["primary"].clear()
    queue.AddScanPairs([(source, "helper|0|")], D, 2)
    names = None if names is None else [{"P": P, "D": D}[n] for n in names]
    assert planner.TryToScanNow(source, "helper|0|", names, time.time() + LATER, do_secondary) is None
    assert counted["primary"] == (["helper|0|"] if primary_runs else [])
    assert counted["derived"] == (["helper|0|"] if derived_runs else [])
    assert (queue._FindScanPriority(source, "helper|0|", D) is None) == derived_runs
    assert mgr.fInfoCache.GetNestRecord(source, "helper|0|") is not None


def test_a_scan_that_runs_out_of_time_stores_nothing(quiet, mgr, tmp_path):
    import analysisstack
    mgr.fLogicalAnalyzer, mgr.fPyiLogicalAnalyzer = analysisstack._Analyzers(analysisstack._kRunningVersion)
    planner = quiet
    P = mgr.fPrimaryScanName
    path = tmp_path / "big.py"
    path.write_text("def big():\n" + "".join("    v%d = w%d + %d\n" % (i, i, i) for i in range(20000)))
    loc = LocationForPath(str(path))
    assert planner.TryToScanNow(loc, "big|0|", [P], time.time()) is None
    assert mgr.fInfoCache.GetNestRecord(loc, "big|0|") is None
    assert planner._fScanQueue._FindScanPriority(loc, "big|0|", P) == 1
    assert private(planner, "__fActivePrimarySingleNestsweeps") == {}
    # With time, the scope is scanned from the start, stored and dequeued.
    assert planner.TryToScanNow(loc, "big|0|", [P], time.time() + LATER) is None
    record = mgr.fInfoCache.GetNestRecord(loc, "big|0|")
    assert record is not None and "v19999" in record.type_equivs
    assert planner._fScanQueue._FindScanPriority(loc, "big|0|", P) is None


def test_a_file_that_does_not_exist(quiet, mgr, tmp_path, counted):
    planner = quiet
    P, D = mgr.fPrimaryScanName, mgr.fDerivedScanName
    loc = LocationForPath(str(tmp_path / "none.py"))
    planner._fScanQueue.AddScanPairs([(loc, "f")], P, 2)
    assert planner.TryToScanNow(loc, "f", None, time.time() + LATER) == (False, None, None)
    assert planner._fScanQueue._FindScanPriority(loc, "f", P) is None
    assert counted == {"primary": ["f"], "derived": []}


@pytest.mark.parametrize("names", [None, ["P"], ["D"], []])
def test_an_instance_scope_is_built_whatever_the_list(quiet, mgr, source, counted, names):
    """The instance scope of Point is assembled from the records of the
    class and its methods, which the engine scans on demand through the
    planner (calls that come back in while the instance scope is built)."""
    planner = quiet
    P, D = mgr.fPrimaryScanName, mgr.fDerivedScanName
    names = None if names is None else [{"P": P, "D": D}[n] for n in names]
    instance = nf.GetInstanceNameForClass("Point|0|")
    record = planner.TryToScanNow(source, instance, names, time.time() + LATER)
    assert record is not None and record.key.for_scope == instance
    assert {"move", "show"} <= set(record.type_equivs)
    assert counted["primary"] == ["Point|0|", "Point|0|.move|0|", "Point|0|.show|0|"]
    assert counted["derived"] == []
    assert mgr.fInfoCache.GetNestRecord(source, instance) is not None
    assert_no_guards(planner)


def test_the_engine_scans_a_missing_scope_on_demand(quiet, mgr, source, counted):
    """The engine's record lookup hands its needs-scan map to the planner,
    which scans the scope at once within the lookup's deadline; asked again,
    the engine finds the record and nothing is scanned."""
    engine = mgr.fTypeSolver
    P = mgr.fPrimaryScanName
    ctx = engine.NewContext(time.time() + LATER)
    record = engine.GetNestRecord(source, "Point|0|.move|0|", ctx)
    assert record is not None and record.key.for_scope == "Point|0|.move|0|"
    assert not ctx.fIncomplete
    assert counted["primary"] == ["Point|0|.move|0|"]
    assert quiet._fScanQueue._FindScanPriority(source, "Point|0|.move|0|", P) is None
    again = engine.NewContext(time.time() + LATER)
    assert engine.GetNestRecord(source, "Point|0|.move|0|", again) is not None
    assert counted["primary"] == ["Point|0|.move|0|"]
    assert_no_guards(quiet)
