"""The scan slice loop driven by the idle callback: requests carried through
test scanners or nestsweep's real primary scanners into the record cache,
and what a finished, unfinished, failing or too recent request leaves."""
import time

import pytest

from conftest import private
from vornbase.destroyable import CDestroyable
from zorezive import nestsweep
from zorezive import passplanner as pp
from zorezive.analysismgr import LocationForPath


class FakeScanner(CDestroyable):
    """A scanner whose Scan answers the states it was given, one per call
    (the last repeats), and remembers the end times it received."""
    made = []
    made_args = []
    script = [nestsweep.kFinishedScanning]
    fPartial = fPartialScopes = None  # every answer whole

    def __init__(self, *args):
        CDestroyable.__init__(self, ["scan-state-changed"])
        FakeScanner.made_args.append(args)
        self.ends = []
        self.fInfo = None
        self.fScopeDef = self.fContainingClassDef = None
        self.saved = 0
        FakeScanner.made.append(self)

    def Scan(self, end_time):
        self.ends.append(end_time)
        states = FakeScanner.script
        state = states[min(len(self.ends), len(states)) - 1]
        if isinstance(state, BaseException):
            raise state
        return state

    def SaveToInfoCache(self, can_write=False):
        self.saved += 1
        return False


@pytest.fixture
def fake(monkeypatch):
    FakeScanner.made = []
    FakeScanner.made_args = []
    FakeScanner.script = [nestsweep.kFinishedScanning]
    for name in ("CSingleScopePrimaryScanner", "CWholeFilePrimaryScanner"):
        monkeypatch.setattr(nestsweep, name, FakeScanner)
    return FakeScanner


@pytest.fixture
def project(tmp_path):
    files = {
        "a.py": "import b\n\ndef f(x):\n    return x\n",
        "b.py": "class Point:\n    def move(self, dx):\n        self.x = dx\n",
        "c.py": "VALUE = 1\n",
    }
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    return {name: LocationForPath(str(tmp_path / name)) for name in files}


def enqueue(planner, pairs, priority=1):
    """Queues primary requests past the freshness check (the files of these
    tests do not exist, and the check would drop them)."""
    planner._fScanQueue.AddScanPairs(pairs, planner.fAnaMgr.fPrimaryScanName, priority)


def run_until_end(planner, loop, limit=60.0):
    ends = []
    planner.connect("end", lambda: ends.append(time.time()))
    deadline = time.time() + limit
    while not ends:
        assert time.time() < deadline, "the run did not end"
        loop.pump()
    loop.pump()  # the deferred write
    return ends


def test_primary_scans_run_end_to_end(quiet, mgr, project, loop):
    import analysisstack
    planner = quiet
    mgr.fLogicalAnalyzer, mgr.fPyiLogicalAnalyzer = analysisstack._Analyzers(analysisstack._kRunningVersion)
    P, D = mgr.fPrimaryScanName, mgr.fDerivedScanName
    locs = list(project.values())
    planner.AddPairsToPrimaryQueue([(loc, "*") for loc in locs], first=False)
    ends = run_until_end(planner, loop)
    assert len(ends) == 1 and planner._fActiveIdleStart == -1.0
    counts = planner._fScanTripleCompletedCount
    assert all(counts[(loc, "*", P)] == 1 for loc in locs)
    cache = mgr.fInfoCache
    point = cache.GetNestRecord(project["b.py"], "Point|0|")
    assert point is not None and "move" in point.type_equivs
    assert private(planner, "__fActiveLoc") is None and planner.fActiveScanItem is None
    assert planner._fScanQueue.Empty()

    # A second run finds every file current and scans nothing.
    before = dict(counts)
    planner.AddPairsToPrimaryQueue([(loc, "*") for loc in locs], first=False)
    run_until_end(planner, loop)
    assert {k: v for k, v in counts.items() if k[2] == P} == {k: v for k, v in before.items() if k[2] == P}


def test_an_unfinished_scan_resumes_with_its_scanner(quiet, fake, files, loop):
    planner = quiet
    fake.script = [nestsweep.kTimedOut] * 3 + [nestsweep.kFinishedScanning]
    lines = []
    planner.fLog.SetOutputFile(type("W", (), {"write": lambda self, t: lines.append(t)})())
    enqueue(planner, [(files[0], "f")])
    for _ in range(3):
        assert planner._CB_DoIdleAnalysis() is True
        assert private(planner, "__fActiveLoc") is files[0]
        assert len(private(planner, "__fActivePrimarySingleNestsweeps")) == 1
    assert planner._CB_DoIdleAnalysis() is False
    assert len(fake.made) == 1 and fake.made[0].destroyed()
    assert sum("starting primary scope scan" in line for line in lines) == 1
    assert private(planner, "__fActivePrimarySingleNestsweeps") == {}


@pytest.mark.parametrize("ago, runs", [(3.0, False), (5.2, True)])
def test_a_recent_scan_is_set_aside_to_run_later(quiet, fake, files, ago, runs):
    planner = quiet
    P = planner.fAnaMgr.fPrimaryScanName
    private(planner, "__fLastScanCompleted")[files[0]] = {("f", P): time.time() - ago}
    enqueue(planner, [(files[0], "f"), (files[1], "g")])
    planner.__DoScans(time.time() + 5)
    assert (len(fake.made) >= 1) == runs
    assert planner._fScanQueue.LocationInQueue(files[1]) is (not runs)  # the slice ended on the set-aside
    assert not planner._fScanQueue.LocationInQueue(files[0])


def test_a_recent_request_waits_and_runs_once_its_time_has_passed(quiet, fake, files, loop, heard):
    planner = quiet
    P = planner.fAnaMgr.fPrimaryScanName
    # A second of margin: a slice starts with a collection, which in a
    # process full of other tests' objects may take a while.
    private(planner, "__fLastScanCompleted")[files[0]] = {("f", P): time.time() - 4.0}
    enqueue(planner, [(files[0], "f")])
    planner._ScheduleIdle()
    loop.pump()
    # Set aside, not lost: nothing scanned, no slice spinning on it, and the
    # run not over while it waits.
    assert fake.made == [] and planner._fIdleProcId is None
    assert planner._fScanQueue.GetWaitingCount() == 1 and not planner.QueuesEmpty(True)
    assert ("end",) not in heard
    loop.pump()
    assert fake.made == [] and ("end",) not in heard
    # A second request of the same triple meanwhile joins the waiting one.
    enqueue(planner, [(files[0], "f")])
    planner._ScheduleIdle()
    loop.pump()
    assert fake.made == [] and planner._fScanQueue.GetWaitingCount() == 1 and planner._fIdleProcId is None
    time.sleep(1.05)
    loop.clock.advance(1.0)
    run_until_end(planner, loop, limit=10.0)
    assert len(fake.made) == 1 and planner._fScanTripleCompletedCount[(files[0], "f", P)] == 1
    assert planner.QueuesEmpty(True) and heard.count(("end",)) == 1


@pytest.mark.parametrize("scope, derived, waits", [
    ("f", False, True),  # a scope's scan reads the file: it waits out the interval
    ("C|0|:", False, False),  # an instance scope is put together from records: at once
    ("C|0|:", True, False),  # a derived scan reads records: never held by the clock
])
def test_which_recent_requests_wait(quiet, fake, files, scope, derived, waits):
    planner = quiet
    name = planner.fAnaMgr.fDerivedScanName if derived else planner.fAnaMgr.fPrimaryScanName
    private(planner, "__fLastScanCompleted")[files[0]] = {(scope, name): time.time() - 1.0}
    planner._fScanQueue.AddScanPairs([(files[0], scope)], name, 1)
    planner.__DoScans(time.time() + 5)
    assert planner._fScanQueue.GetWaitingCount() == (1 if waits else 0)
    assert planner._fScanTripleCompletedCount[(files[0], scope, name)] == (0 if waits else 1)


def test_a_recent_derived_request_goes_behind_the_others(quiet, fake, files):
    planner = quiet
    queue = planner._fScanQueue
    derived, primary = planner.fAnaMgr.fDerivedScanName, planner.fAnaMgr.fPrimaryScanName
    private(planner, "__fLastScanCompleted")[files[0]] = {("f", derived): time.time() - 1.0}
    queue.AddScanPairs([(files[0], "f")], derived, pp.kInteractivePriority)
    queue.AddScanPairs([(files[1], "g")], primary, pp.kBackgroundPriority)
    fake.script = [nestsweep.kTimedOut, nestsweep.kFinishedScanning]
    planner.__DoScans(time.time() + 5)  # g's scan is left unfinished: the slice ends
    assert queue._FindScanPriority(files[0], "f", derived) == pp.kRecentDerivedPriority
    assert planner._fScanTripleCompletedCount[(files[0], "f", derived)] == 0
    assert queue.GetWaitingCount() == 0 and len(fake.made) == 1
    # Once the requests ahead of it are served, it runs, its interval not
    # over yet.
    planner.__DoScans(time.time() + 5)
    assert planner._fScanTripleCompletedCount[(files[0], "f", derived)] == 1 and queue.Empty()


def test_a_file_that_is_not_python_leaves_the_queue(quiet, fake, tmp_path, monkeypatch):
    planner = quiet
    monkeypatch.setattr(type(planner.fCacheMgr), "GetAnalysis", lambda self, loc, create: None)
    text = tmp_path / "notes.txt"
    text.write_text("plain\n")
    stub = LocationForPath(str(tmp_path / "m.pyi"))
    note = LocationForPath(str(text))
    enqueue(planner, [(note, "*"), (stub, "*")])
    planner.__DoScans(time.time() + 5)
    assert [args[0] for args in fake.made_args] == [stub]
    assert planner._fScanQueue.Empty()


def test_a_failing_scan_leaves_the_queue_and_the_next_request_is_served(quiet, fake, files):
    planner = quiet
    fake.script = [nestsweep.kTimedOut, RuntimeError("boom")]
    enqueue(planner, [(files[0], "f"), (files[1], "g")])
    planner.__DoScans(time.time() + 5)  # unfinished: the scanner is kept
    # The failure costs its file, not the slice: the next request is served
    # (its scanner's first turn is unfinished too).
    planner.__DoScans(time.time() + 5)
    assert list(planner.fFailedScans) == [files[0]] and not planner._fScanQueue.LocationInQueue(files[0])
    assert fake.made[0].destroyed() and (files[0], "f") not in private(planner, "__fActivePrimarySingleNestsweeps")
    fake.script = [nestsweep.kFinishedScanning]
    planner.__DoScans(time.time() + 5)
    assert planner._fScanQueue.Empty() and planner.fActiveScanItem is None
    assert private(planner, "__fActiveLoc") is None and private(planner, "__fActivePrimarySingleNestsweeps") == {}


def test_a_scanner_is_destroyed_when_saving_fails(quiet, fake, files, monkeypatch):
    planner = quiet

    def failing_save(self, can_write=False):
        raise OSError("disk full")
    monkeypatch.setattr(fake, "SaveToInfoCache", failing_save)
    enqueue(planner, [(files[0], "f")])
    planner.__DoScans(time.time() + 5)
    assert fake.made[0].destroyed() and list(planner.fFailedScans) == [files[0]]


@pytest.mark.parametrize("then", ["kFinishedScanning", "kScanAbandoned"])
def test_a_waiting_scan_comes_back_when_its_scanner_changes(quiet, fake, files, loop, then):
    planner = quiet
    fake.script = [nestsweep.kWaitingForData, getattr(nestsweep, then)]
    enqueue(planner, [(files[0], "f")], 2)
    assert planner._CB_DoIdleAnalysis() is False  # only a waiting request left: no "end"
    queue = planner._fScanQueue
    assert queue.GetWaitingCount() == 1 and queue.Empty(False)
    scanner = fake.made[0]
    scanner.emit("scan-state-changed", scanner)
    assert queue.GetWaitingCount() == 0 and queue.First().priority == 2
    assert planner._fIdleProcId is not None
    scanner.emit("scan-state-changed", scanner)  # later changes are ignored
    assert queue.First().loc is files[0]
    planner.__DoScans(time.time() + 5)
    assert len(fake.made) == 1 and queue.Empty()


def _without_the_whole_file_scanner(monkeypatch, fake, mgr):
    monkeypatch.delattr(nestsweep, "CWholeFileSecondaryScanner", raising=False)


def _without_the_builtins(monkeypatch, fake, mgr):
    for name in ("CSingleScopeSecondaryScanner", "CWholeFileSecondaryScanner"):
        monkeypatch.setattr(nestsweep, name, fake)
    # The factory finds no builtins module.
    monkeypatch.setattr(mgr.fAnalysisFactory, "FindBuiltinMod", lambda: None)
    assert mgr.fInfoCache.fLocCache.GetBuiltinLoc() is None


@pytest.mark.parametrize("take_away, scopes", [
    (_without_the_whole_file_scanner, ["*"]),
    (_without_the_builtins, ["*", "f"]),
], ids=["without-a-scanner", "without-the-builtins"])
def test_derived_requests_that_cannot_run_are_done_unscanned(quiet, fake, files, mgr, monkeypatch, take_away,
                                                             scopes):
    planner = quiet
    D = mgr.fDerivedScanName
    take_away(monkeypatch, fake, mgr)
    pairs = list(zip(files, scopes))
    planner.AddPairsToSecondaryQueue(pairs)
    planner.__DoScans(time.time() + 5)
    assert fake.made == [] and planner._fScanQueue.Empty()
    assert {loc for loc, _ in pairs} <= private(planner, "__fCompletedLocs")
    # Counted done in the loop, but not as a scan that ran.
    counts = planner._fScanTripleCompletedCount
    assert [counts[(loc, scope, D)] for loc, scope in pairs] == [0] * len(pairs)


def test_derived_scans_that_keep_asking_for_each_other_end(quiet, files, monkeypatch):
    """Two files whose derived scans each change what the other read, and so
    ask for it again, for ever: the loop runs each a bounded number of times
    while no file changes, then drops the request and the queue empties. A
    change of another file changes nothing of that; a change of one of the
    two lets its scans run again, and the other's, which its scan asks for
    again: that one reads what changed, and dropped, it would keep records
    made from the old text for good."""
    from zorezive.analysis import CZoReziveAnalysis
    planner = quiet
    runs = []
    lines = []
    planner.fLog.SetOutputFile(type("W", (), {"write": lambda self, t: lines.append(t)})())
    completed = private(planner, "__fLastScanCompleted")
    guard = 400  # the test's own bound, should the loop have none

    class Asking(CDestroyable):
        fPartial = fPartialScopes = None  # every answer whole

        def __init__(self, loc, log):
            CDestroyable.__init__(self, ["scan-state-changed"])
            self.loc = loc

        def Scan(self, end_time):
            runs.append(self.loc)
            # Each request may run again at once: only the bound ends the
            # exchange, not the interval between two scans of a file.
            for times in completed.values():
                for key in times:
                    times[key] -= 10.0
            if len(runs) < guard:
                other = files[1] if self.loc is files[0] else files[0]
                planner.AddPairsToSecondaryQueue([(other, "*")], False, 2)
            return nestsweep.kFinishedScanning

    def ask(loc):
        del runs[:]
        planner.AddPairsToSecondaryQueue([(loc, "*")], False, 2)
        planner.__DoScans(time.time() + 60)
        queue = planner._fScanQueue
        assert queue.Empty() and queue.GetWaitingCount() == 0
        return list(runs)

    def modified(loc):
        ana = CZoReziveAnalysis(loc, logical_cache=object())
        ana.emit("modified", ana)

    monkeypatch.setattr(nestsweep, "CWholeFileSecondaryScanner", Asking)
    first = ask(files[0])
    bound = 16  # derived runs of a triple while no file changes
    assert first == [files[0], files[1]] * bound
    assert sum("Dropping scan" in line for line in lines) == 1
    # Asked again with no file changed, or after a change of a file neither
    # read: dropped unscanned.
    assert ask(files[1]) == []
    modified(files[5])
    assert ask(files[0]) == []
    # files[0] changed: both run again, each as often as in the first round.
    modified(files[0])
    again = ask(files[0])
    assert again[:2] == [files[0], files[1]] and again.count(files[0]) == again.count(files[1]) == bound, again


def test_scopes_of_a_changed_file_that_keep_asking_for_each_other_end(quiet, module, monkeypatch):
    """Two scopes of one file whose derived scans each ask for the other's:
    the bound drops them after as many runs each while no file changes.
    After the file changes they run as often again, and no more, though no
    whole-file derived scan of the file comes to settle the change."""
    from zorezive.analysis import CZoReziveAnalysis
    planner = quiet
    D = planner.fAnaMgr.fDerivedScanName
    completed = private(planner, "__fLastScanCompleted")
    scopes = ["", "f|0|"]
    runs = []
    guard = 2000  # the test's own bound, should the loop have none

    class Asking(CDestroyable):
        fPartial = fPartialScopes = None  # every answer whole

        def __init__(self, primary, log, shared, mgr):
            CDestroyable.__init__(self, ["scan-state-changed"])

        def Scan(self, end_time):
            scope = planner.fActiveScanItem.scope_name
            runs.append(scope)
            for times in completed.values():
                for key in times:
                    times[key] -= 10.0
            if len(runs) < guard:
                other = scopes[1 - scopes.index(scope)]
                planner.AddPairsToSecondaryQueue([(module, other)], False, 2)
            return nestsweep.kFinishedScanning

    def ask():
        del runs[:]
        planner.AddPairsToSecondaryQueue([(module, scopes[0])], False, 2)
        planner.__DoScans(time.time() + 60)
        assert planner._fScanQueue.Empty()
        return list(runs)

    monkeypatch.setattr(nestsweep, "CSingleScopeSecondaryScanner", Asking)
    assert ask() == scopes * 16
    ana = CZoReziveAnalysis(module, logical_cache=object())
    ana.emit("modified", ana)
    assert ask() == scopes * 16
    assert planner._fScanTripleCompletedCount[(module, "", D)] == 32


class Line:
    def __init__(self, line_type):
        self.fType = line_type


class Info:
    def __init__(self, type_equivs, incomplete=False):
        self.type_equivs = type_equivs
        self.incomplete = incomplete


@pytest.mark.parametrize("scope, scope_def, containing, instance", [
    ("Point|0|", "class", None, "Point|0|"),
    ("Point|0|.move|0|", "def", "class", "Point|0|"),
    ("helper|0|", "def", None, None),
])
def test_the_follow_ups_of_a_changed_scope(quiet, fake, files, mgr, monkeypatch, scope, scope_def, containing,
                                           instance):
    from zorezive import namefacts as nf
    from zorezive import stanza
    planner = quiet
    planner._fAnalyzeFoundImports = True
    P, D = mgr.fPrimaryScanName, mgr.fDerivedScanName
    kinds = {"class": stanza.kClassDef, "def": stanza.kDef if hasattr(stanza, "kDef") else object()}

    def changed(self, can_write=False):
        self.fInfo = Info({"a": nf.kImportPrefix + b"os;" + nf.kFromImportPrefix + b"x.y f(a;b)", "b": b":tint|0|:"})
        self.fScopeDef = Line(kinds[scope_def])
        self.fContainingClassDef = Line(kinds[containing]) if containing else None
        return True
    monkeypatch.setattr(fake, "SaveToInfoCache", changed)
    asked = []
    monkeypatch.setattr(type(mgr.fAnalysisFactory), "_FindPrimaryLocsForNames",
                        lambda self, names, d, f: asked.append(set(names)) or [], raising=False)
    enqueue(planner, [(files[0], scope)], 2)
    queue = planner._fScanQueue
    assert planner._DoSingleScan(queue.First(), time.time() + 5) is False
    # A ";" inside brackets does not split; what is no dotted name is dropped.
    assert asked == [{"os", "x.y", "x"}]
    assert queue._FindScanPriority(files[0], scope, D) == 2
    instances = [name for name in queue.GetPendingDictForLoc(files[0]) if nf.IsInstanceScope(name[0])]
    if instance is None:
        assert instances == []
    else:
        assert queue._FindScanPriority(files[0], nf.GetInstanceNameForClass(instance), P) == 2


def test_two_waits_for_one_request_and_none_after_destroy(quiet, fake, files):
    planner = quiet
    fake.script = [nestsweep.kWaitingForData]
    enqueue(planner, [(files[0], "f")], 2)
    planner.__DoScans(time.time() + 5)
    scanner, item = fake.made[0], pp.CScanItem(files[0], "f", planner.fAnaMgr.fPrimaryScanName, 2)
    planner._WaitForScannerToBeReady(scanner, item)  # a second handler; the item waits once
    queue = planner._fScanQueue
    assert queue.GetWaitingCount() == 1
    scanner.emit("scan-state-changed", scanner)
    assert queue.GetWaitingCount() == 0 and queue._FindScanPriority(files[0], "f", item.scan_name) == 2

    enqueue(planner, [(files[1], "g")], 2)
    queue.RemoveScanTriple((files[0], "f", item.scan_name))
    planner.__DoScans(time.time() + 5)
    other = [s for s in fake.made if s is not scanner][0]
    assert queue.GetWaitingCount() == 1
    planner.destroy()
    other.emit("scan-state-changed", other)  # the connection ended with the planner
    assert queue.GetWaitingCount() == 1


@pytest.mark.parametrize("budget, suffix, slice_length", [
    (0.5, ".so", 0.05), (0.5, ".py", 0.1), (10, ".so", 0.05), (10, ".py", 0.1), (86400, ".py", 86400.0)])
def test_the_slice_a_scanner_is_given(quiet, fake, files, monkeypatch, budget, suffix, slice_length):
    from zorezive import typesolver
    planner = quiet
    monkeypatch.setattr(typesolver, "kMaxInferenceTime", budget)
    monkeypatch.setattr(typesolver, "__file__", "/lib/typesolver" + suffix)
    fake.script = [nestsweep.kTimedOut]
    enqueue(planner, [(files[0], "f")])
    before = time.time()
    planner._CB_DoIdleAnalysis()
    given = fake.made[0].ends[0]
    assert before + slice_length - 0.01 <= given <= time.time() + slice_length


# A child interpreter's planner over a fresh record cache with one request
# queued, and scanners that note the end time they are given in `ends`.
_CHILD_PLANNER = """
import os, sys, tempfile, time
from guiutils import vgtk
vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
from singleton import GetSingletons
from zorezive import analysismgr, nestsweep, typesolver, passplanner as pp
ends = []
class Recorder:
    def __init__(self, *args):
        pass
    def Scan(self, end_time):
        ends.append(end_time)
        return nestsweep.kTimedOut
    def destroy(self):
        pass
nestsweep.CSingleScopePrimaryScanner = nestsweep.CWholeFilePrimaryScanner = Recorder
mgr = analysismgr.CreateAnalysisMgr()
GetSingletons().fAnalysisMgr = mgr
mgr.OpenRecordCache(os.path.join(tempfile.mkdtemp(), "a.db"))
planner = pp.CPassPlanner(200, mgr)
planner._fScanQueue.AddScanPairs([(analysismgr.LocationForPath("/p/a.py"), "f")], mgr.fPrimaryScanName, 0)
"""


def test_the_slice_under_the_optimize_flag(run_optimized):
    out = run_optimized(_CHILD_PLANNER + """
typesolver.kMaxInferenceTime = 86400
before = time.time()
planner._CB_DoIdleAnalysis()
# Measured from a moment inside the call, however long the call took.
print(ends[0] - time.time() <= 0.05 <= ends[0] - before + 0.001)
planner.destroy()
mgr.CloseRecordCache()
""")
    assert out.split() == ["True"]


def test_scans_done_are_marked_before_the_file_is_written(quiet, fake, project, mgr, monkeypatch):
    """A finished "*" request, and the last queued scope of a scan name, mark
    the scan done and write the file: the write that reaches the database
    already names the scan. A scope finished while another scope of the
    file waits for the same scan writes nothing."""
    planner = quiet
    P, D = mgr.fPrimaryScanName, mgr.fDerivedScanName
    queue = planner._fScanQueue
    for name in ("CSingleScopeSecondaryScanner", "CWholeFileSecondaryScanner"):
        monkeypatch.setattr(nestsweep, name, fake)
    db = mgr.fAnalysisDb
    saves = []
    original = db.SaveDataForFile

    def save(loc, records, scans_done, mtime):
        # What was saved, how many scanners had been made by then, and
        # whether the file still had requests queued.
        saves.append((loc, scans_done.split(","), len(fake.made), queue.LocationInQueue(loc)))
        return original(loc, records, scans_done, mtime)
    monkeypatch.setattr(db, "SaveDataForFile", save)
    a, b = project["a.py"], project["b.py"]
    enqueue(planner, [(a, "*")])
    queue.AddScanPairs([(a, "f")], D, 2)
    planner.__DoScans(time.time() + 5)
    # At once, though a derived request of the file is still queued.
    assert saves[0] == (a, [P], 1, True)

    enqueue(planner, [(b, "f"), (b, "g")])
    planner.__DoScans(time.time() + 5)
    # Not after "f" (the third scanner), only after "g".
    assert [(done, made) for loc, done, made, _ in saves if loc is b] == [([P], 4)]
    assert queue.Empty()


def test_a_file_that_cannot_be_read_or_decoded_is_scanned_empty(quiet, mgr, tmp_path, loop):
    """Files the scanner cannot read or decode end their scans with the
    module's record empty; the run goes on to the other files and ends."""
    import analysisstack
    planner = quiet
    mgr.fLogicalAnalyzer, mgr.fPyiLogicalAnalyzer = analysisstack._Analyzers(analysisstack._kRunningVersion)
    P = mgr.fPrimaryScanName
    (tmp_path / "good.py").write_text("def f(x):\n    return x\n")
    (tmp_path / "later.py").write_text("class C:\n    pass\n")
    (tmp_path / "binary.py").write_bytes(b"x = '\xff\xfe\x80'\ndef g():\n    pass\n")
    (tmp_path / "codec.py").write_bytes(b"# -*- coding: no-such-codec -*-\ndef h():\n    pass\n")
    (tmp_path / "folder.py").mkdir()
    names = ["good", "binary", "codec", "folder", "later"]
    locs = {name: LocationForPath(str(tmp_path / (name + ".py"))) for name in names}
    planner.AddPairsToPrimaryQueue([(locs[name], "*") for name in names], first=False)
    ends = run_until_end(planner, loop)
    assert len(ends) == 1 and planner._fScanQueue.Empty()
    cache = mgr.fInfoCache
    assert "f" in cache.GetNestRecord(locs["good"], "").type_equivs
    assert "C" in cache.GetNestRecord(locs["later"], "").type_equivs
    for name in ("binary", "codec", "folder"):
        assert planner._fScanTripleCompletedCount[(locs[name], "*", P)] == 1, name
    for name in ("binary", "codec"):
        record = cache.GetNestRecord(locs[name], "")
        assert record is not None and all(key.startswith("__") for key in record.type_equivs), name


def _slice_child(optimize, rows):
    """For each (budget, typesolver suffix) row, the end time a recording
    scanner is given, less the time before and after the idle call, in a
    child interpreter with or without -O."""
    import subprocess
    import sys
    code = _CHILD_PLANNER.replace("%", "%%") + """
given = []
for budget, suffix in %r:
    typesolver.kMaxInferenceTime = budget
    typesolver.__file__ = "/lib/typesolver" + suffix
    before = time.time()
    planner._CB_DoIdleAnalysis()
    given += [ends[-1] - before, ends[-1] - time.time()]
print("ends:", " ".join("%%.4f" %% end for end in given))
planner.destroy()
mgr.CloseRecordCache()
""" % (rows,)
    flags = ["-O"] if optimize else []
    done = subprocess.run([sys.executable] + flags + ["-c", code], capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    line = [line for line in done.stdout.splitlines() if line.startswith("ends:")][-1]
    given = [float(end) for end in line.split()[1:]]
    return list(zip(given[::2], given[1::2]))


@pytest.mark.parametrize("optimize, rows", [
    # Under -O the slice is 0.05 s whatever typesolver says.
    (True, [(86400, ".py"), (0.5, ".py"), (10, ".so")]),
    # Without it: 0.05 s for a native typesolver, 0.1 s otherwise, and the
    # budget itself once it is over 10 s.
    (False, [(0.5, ".so", 0.05), (0.5, ".py", 0.1), (10, ".so", 0.05), (10, ".py", 0.1), (86400, ".py", 86400.0)]),
])
def test_the_slice_in_a_child(optimize, rows):
    expected = [0.05 if optimize else row[2] for row in rows]
    given = _slice_child(optimize, [row[:2] for row in rows])
    assert len(given) == len(expected)
    # The slice is measured from a moment inside the call.
    for (from_before, from_after), slice_length in zip(given, expected):
        assert from_after - 0.001 <= slice_length <= from_before + 0.001, (given, expected)


def test_a_run_ends_once_with_one_write(quiet, fake, files, loop, heard):
    from conftest import planner_calls
    planner = quiet
    fake.script = [nestsweep.kWaitingForData, nestsweep.kFinishedScanning]
    enqueue(planner, [(files[0], "f")])
    planner._ScheduleIdle()
    loop.pump()
    # Only a waiting request is left: the run stays open.
    assert ("end",) not in heard and planner._fActiveIdleStart >= 0
    fake.made[0].emit("scan-state-changed", fake.made[0])
    loop.pump()
    assert heard.count(("end",)) == 1 and planner._fActiveIdleStart == -1.0
    assert planner_calls(loop, planner).count("_CB_WriteToDatabase") == 1
    # A second run that empties the queue before the write ran adds none.
    fake.script = [nestsweep.kFinishedScanning]
    enqueue(planner, [(files[1], "g")])
    planner._ScheduleIdle()
    loop.pump()
    assert heard.count(("end",)) == 2 and planner._fActiveIdleStart == -1.0
    assert planner_calls(loop, planner).count("_CB_WriteToDatabase") == 1


def test_incomplete_records_are_noted_by_scope(quiet, fake, files, monkeypatch):
    """Each scope's last record says whether the file keeps it among its
    incomplete scopes; a file goes when its last incomplete scope does."""
    planner = quiet
    incomplete = planner._fIncompleteScansByLoc
    flags = {}

    def save(self, can_write=False):
        self.fInfo = Info({}, incomplete=flags[fake.made_args[fake.made.index(self)][1]])
        return False
    monkeypatch.setattr(fake, "SaveToInfoCache", save)
    loc = files[0]
    steps = [({"f": True, "g": True}, {"f", "g"}),
             ({"f": False}, {"g"}),
             ({"g": True}, {"g"}),
             ({"g": False}, None)]
    for scopes, left in steps:
        flags.clear()
        flags.update(scopes)
        private(planner, "__fLastScanCompleted").clear()
        enqueue(planner, [(loc, scope) for scope in scopes])
        planner.__DoScans(time.time() + 5)
        assert incomplete.get(loc) == left, scopes
    assert loc not in incomplete


@pytest.mark.parametrize("others", [[], [6, 7]])
def test_the_follow_ups_of_a_whole_file(quiet, fake, files, mgr, monkeypatch, others):
    planner = quiet
    P, D = mgr.fPrimaryScanName, mgr.fDerivedScanName
    factory = mgr.fAnalysisFactory
    monkeypatch.setattr(factory, "GetSecondaryLocations", lambda loc: [files[i] for i in others])
    queue = planner._fScanQueue
    enqueue(planner, [(files[0], "*")], 1)
    queue.AddScanPairs([(files[1], "*")], P, 2)  # stays: only the first request runs
    assert planner._DoSingleScan(queue.First(), time.time() + 5) is False
    assert queue._FindScanPriority(files[0], "*", D) == 1
    assert [i for i in range(2, 8) if queue._FindScanPriority(files[i], "*", P) == 1] == others


def test_the_last_scope_of_a_file_met_without_its_scan(quiet, fake, project, mgr):
    """A file the run first meets without its primary scan done is not
    marked done when the last of the scopes asked of it (as a derived scan
    of another file asks) is scanned: its whole-file scan is queued then,
    and marks it. A file met done, whose scan a change of a scope it read
    undid, is marked done again by the rescan of that scope alone."""
    planner = quiet
    P = mgr.fPrimaryScanName
    cache, queue = mgr.fInfoCache, planner._fScanQueue
    a, c = project["a.py"], project["c.py"]

    def done(loc):
        when = private(planner, "__fMTimeAtLastCheck")[loc]
        return P in cache.GetScansDoneForMultipleFiles({loc: when}).get(loc, "").split(",")

    cache.ChangeScansDone(a, P, True)
    planner.AddPairsToPrimaryQueue([(c, ""), (a, "")], first=False)
    planner.__DoScans(time.time() + 5)
    # a's scope left the queue with its file, found current; c's whole file
    # came after its scope.
    assert [args[:2] for args in fake.made_args] == [(c, ""), (c,)]
    assert queue.Empty() and done(c) and done(a)

    cache.ChangeScansDone(a, P, False)
    queue.AddScanPairs([(a, "f")], P, 2)
    planner.__DoScans(time.time() + 5)
    assert [args[:2] for args in fake.made_args[2:]] == [(a, "f")] and done(a)


@pytest.mark.parametrize("met_again", [True, False], ids=["met again by the check", "not met again"])
def test_the_last_scope_of_a_file_changed_since_it_was_met(quiet, fake, project, mgr, met_again):
    """A file met done whose text changed since (its entry made anew under
    the new time, as after the record cache let it go): the scope scanned
    last from the new text does not mark the file done under that time,
    whether or not the check met the file again (a scope queued through it);
    its whole-file scan is queued instead, which does."""
    import os
    from vornbase import location
    planner = quiet
    P = mgr.fPrimaryScanName
    cache, queue = mgr.fInfoCache, planner._fScanQueue
    a = project["a.py"]
    cache.ChangeScansDone(a, P, True)
    cache.WriteToDatabase([a])
    planner.AddPairsToPrimaryQueue([(a, "")], first=False)
    planner.__DoScans(time.time() + 5)
    assert queue.Empty() and fake.made_args == []  # found current
    cache.ClearFiles([a], False)
    path = location.PathForLocation(a)
    st = os.stat(path)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 5 * 10 ** 9))
    if met_again:
        planner.AddPairsToPrimaryQueue([(a, "f")], first=False)
    else:
        queue.AddScanPairs([(a, "f")], P, 2)
    planner.__DoScans(time.time() + 5)
    now = cache.GetDiskModTimeUsed(a)
    assert now == os.stat(path).st_mtime
    assert [args[:2] for args in fake.made_args] == [(a, "f"), (a,)]
    assert P in cache.GetScansDoneForMultipleFiles({a: now})[a].split(",")
