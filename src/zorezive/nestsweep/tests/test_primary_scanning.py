"""How the primary scanners run: the whole-file scanner's private cache and
its calls, contents that arrive later, "modified" with and without a
change, an ethereal analysis, end times already passed, what destruction
releases; the single-scope scanner waiting for data."""
import time

import pytest

import analysisstack
from singleton import GetSingletons
from zorezive import llinecache
from zorezive import nestsweep as ns
from zorezive import utils

TEXT = '''\
class A:
    def f(self):
        self.x = 1
    def g(self):
        def inner():
            pass
        return inner
def h(a=(1, 2)):
    pass
'''
SCOPES = {"", "A|0|", "A|0|.f|0|", "A|0|.g|0|", "A|0|.g|0|.inner|0|", "h|0|"}


@pytest.fixture
def stack(tmp_path):
    (tmp_path / "m.py").write_text(TEXT)
    made = analysisstack.Open(str(tmp_path))
    yield made
    made.close()


class Recorder:
    """Wraps CStanzaCache to record the calls the scanner makes."""

    def __init__(self, monkeypatch):
        self.calls = []
        self.made = []
        real = llinecache.CStanzaCache
        recorder = self

        class Cache(real):
            def __init__(self, cache_mgr, loc, max_lines):
                recorder.calls.append(("new", max_lines))
                recorder.made.append(self)
                real.__init__(self, cache_mgr, loc, max_lines)

            def Update(self):
                recorder.calls.append("Update")
                return real.Update(self)

            def SaveWordsToDb(self):
                recorder.calls.append("SaveWordsToDb")
                return real.SaveWordsToDb(self)

            def destroy(self):
                recorder.calls.append("destroy")
                return real.destroy(self)

        monkeypatch.setattr(llinecache, "CStanzaCache", Cache)


def Stored(stack, loc):
    return set(stack.mgr.fInfoCache.GetAllScopeNames(loc))


def test_private_cache_calls_in_order(stack, monkeypatch):
    rec = Recorder(monkeypatch)
    loc = stack.loc("m.py")
    scanner = ns.CWholeFilePrimaryScanner(loc)
    try:
        assert scanner.Scan(time.time() + 10) is ns.kFinishedScanning
        assert rec.calls == [("new", 300), "Update", "SaveWordsToDb", "destroy"]
        assert Stored(stack, loc) == SCOPES
        # After the end: no work, no second write.
        assert scanner.Scan(time.time() + 10) is ns.kFinishedScanning
        assert rec.calls[-1] == "destroy" and len(rec.calls) == 4
        assert scanner.GetMatchedDiskMTime() is not None
    finally:
        scanner.destroy()


def test_an_analysis_object_is_used_unless_ethereal(stack, monkeypatch):
    loc = stack.loc("m.py")
    ana = utils.GetAnalysisForLoc(loc)
    assert ana is not None
    rec = Recorder(monkeypatch)
    scanner = ns.CWholeFilePrimaryScanner(loc)
    try:
        assert scanner.Scan(time.time() + 10) is ns.kFinishedScanning
        assert rec.calls == []          # the analysis's own cache: nothing private
    finally:
        scanner.destroy()
    # The analysis going ethereal during the scan abandons it.
    scanner = ns.CWholeFilePrimaryScanner(loc)
    try:
        assert scanner.Scan(-1.0) is ns.kTimedOut
        ana.emit("etherealized", ana)
        assert scanner.Scan(time.time() + 10) is ns.kScanAbandoned
    finally:
        scanner.destroy()
    ana.fEthereal = True
    scanner = ns.CWholeFilePrimaryScanner(loc)
    try:
        assert scanner.Scan(time.time() + 10) is ns.kFinishedScanning
        assert rec.calls[0] == ("new", 300)
    finally:
        scanner.destroy()


def test_contents_arriving_later(stack, monkeypatch):
    rec = Recorder(monkeypatch)
    loc = stack.loc("m.py")
    llinecache.HoldContents(loc)
    changes = []
    scanner = ns.CWholeFilePrimaryScanner(loc)
    scanner.connect("scan-state-changed", lambda s: changes.append(s.fScanState))
    try:
        assert scanner.Scan(time.time() + 10) is ns.kWaitingForData
        assert scanner.Scan(time.time() + 10) is ns.kWaitingForData
        assert changes == [ns.kWaitingForData]
        llinecache.ReleaseContents(loc)     # the contents arrive: "modified" from the cache
        assert changes == [ns.kWaitingForData, ns.kReadyToScan]
        calls = list(rec.calls)
        assert scanner.Scan(time.time() + 10) is ns.kFinishedScanning
        assert rec.calls[len(calls):] == ["SaveWordsToDb", "destroy"]   # no second update
        assert Stored(stack, loc) == SCOPES
    finally:
        llinecache.ReleaseContents(loc)
        scanner.destroy()


@pytest.mark.parametrize("added, removed, other_time, abandoned", [
    ((), (), False, False),
    (("x",), (), False, True),
    ((), ("x",), False, True),
    ((), (), True, True),
])
def test_modified_abandons_only_a_change(stack, monkeypatch, added, removed, other_time, abandoned):
    rec = Recorder(monkeypatch)
    loc = stack.loc("m.py")
    scanner = ns.CWholeFilePrimaryScanner(loc)
    try:
        assert scanner.Scan(-1.0) is ns.kTimedOut
        assert scanner.Scan(-1.0) is ns.kTimedOut          # the update made
        cache = rec.made[0]
        if other_time:
            cache.fMatchedDiskMTime = (cache.fMatchedDiskMTime or 0) + 1
        cache.EmitModified(added, removed)
        state = scanner.Scan(time.time() + 10)
        assert state is (ns.kScanAbandoned if abandoned else ns.kFinishedScanning)
    finally:
        scanner.destroy()
    # An abandoned scan's private cache is destroyed unsaved when the scanner goes.
    if abandoned:
        assert rec.calls[-1] == "destroy" and "SaveWordsToDb" not in rec.calls


def test_an_end_time_already_passed_still_makes_progress(stack, monkeypatch):
    rec = Recorder(monkeypatch)
    loc = stack.loc("m.py")
    scanner = ns.CWholeFilePrimaryScanner(loc)
    try:
        assert scanner.Scan(-1.0) is ns.kTimedOut
        assert rec.calls == [("new", 300)]                   # right after obtaining the cache
        assert scanner.Scan(-1.0) is ns.kTimedOut
        assert rec.calls == [("new", 300), "Update"]         # right after the update
        calls = 2
        while scanner.Scan(-1.0) is ns.kTimedOut:
            calls += 1
            assert calls < 500
        assert scanner.fScanState is ns.kFinishedScanning
    finally:
        scanner.destroy()
    assert Stored(stack, loc) == SCOPES


def test_destroying_an_unfinished_scan_releases_what_it_holds(stack, monkeypatch):
    rec = Recorder(monkeypatch)
    loc = stack.loc("m.py")
    free = len(ns._gStackItemFreeList) if hasattr(ns, "_gStackItemFreeList") else None
    scanner = ns.CWholeFilePrimaryScanner(loc)
    for _ in range(5):
        scanner.Scan(-1.0)
    scanner.destroy()
    assert rec.calls[-1] == "destroy" and "SaveWordsToDb" not in rec.calls
    if free is not None:
        assert len(ns._gStackItemFreeList) >= free


def test_the_single_scope_scanner_waits_for_data(stack):
    loc = stack.loc("m.py")
    ana = utils.GetAnalysisForLoc(loc)
    llinecache.HoldContents(loc)
    scanner = ns.CSingleScopePrimaryScanner(loc, "A|0|")
    try:
        if ana.UpdateFromCache():
            pytest.skip("the analysis read the file before it was held")
        assert scanner.Scan(time.time() + 10) is ns.kWaitingForData
        assert scanner.Scan(time.time() + 10) is ns.kWaitingForData
        llinecache.ReleaseContents(loc)
        assert scanner.fScanState is ns.kReadyToScan
        assert scanner.Scan(time.time() + 10) is ns.kFinishedScanning
        assert scanner.fInfo.type_equivs["f"].startswith(b":UA|0|.f|0|(self)")
    finally:
        llinecache.ReleaseContents(loc)
        scanner.destroy()


@pytest.mark.parametrize("body_ready", [True, False])
def test_a_body_not_ready_leaves_the_defining_line_alone(stack, monkeypatch, body_ready):
    # The lines are ready when the scanner looks the analysis up, and not
    # when it asks for the body: the record then comes from the class line
    # alone, and the scan still ends.
    loc = stack.loc("m.py")
    ana = utils.GetAnalysisForLoc(loc)
    real = ana.UpdateFromCache
    asked = []

    def UpdateFromCache():
        asked.append(True)
        return real() and (body_ready or len(asked) == 1)

    monkeypatch.setattr(ana, "UpdateFromCache", UpdateFromCache)
    scanner = ns.CSingleScopePrimaryScanner(loc, "A|0|")
    try:
        assert scanner.Scan(time.time() + 10) is ns.kFinishedScanning
        assert ("f" in scanner.fInfo.type_equivs) is body_ready
        # A record without its body is not the whole scope.
        assert scanner.fInfo.incomplete is not body_ready
    finally:
        scanner.destroy()


def test_the_line_under_edit_makes_the_record_incomplete(stack):
    loc = stack.loc("m.py")
    ana = utils.GetAnalysisForLoc(loc)
    assert ana.UpdateFromCache()
    if not hasattr(ana, "fActiveEditLineno"):
        pytest.skip("the analysis has no active edit line")
    ana.fActiveEditLineno = 3       # `self.x = 1`, first line numbered 1
    ana.emit("active-edit-lineno-changed", ana, 3)
    scanner = ns.CSingleScopePrimaryScanner(loc, "A|0|.f|0|")
    try:
        assert scanner.Scan(time.time() + 10) is ns.kFinishedScanning
        assert scanner.fInfo.incomplete
    finally:
        scanner.destroy()


def test_wrong_arguments(stack):
    loc = stack.loc("m.py")
    with pytest.raises(TypeError):
        ns.CSingleScopePrimaryScanner(loc, "", per_file_info=object())
    with pytest.raises(TypeError):
        ns.CSingleScopePrimaryScanner(loc, "", stack_item=object())
    with pytest.raises(TypeError):
        ns.CSingleScopePrimaryScanner(loc, b"")
    scanner = ns.CSingleScopePrimaryScanner(loc, "")
    try:
        with pytest.raises(TypeError):
            scanner._CSingleScopePrimaryScanner__AddPerName({}, b"x", b":n")
        with pytest.raises(TypeError):
            scanner._CSingleScopePrimaryScanner__AddPerName({}, "x", ":n")
    finally:
        scanner.destroy()


@pytest.mark.parametrize("cls, method, args", [
    (ns.CSingleScopePrimaryScanner, "Scan", (0.0,)),
    (ns.CSingleScopePrimaryScanner, "_AddStandardModuleNames", ()),
    (ns.CSingleScopePrimaryScanner, "SaveToInfoCache", ()),
    (ns.CWholeFilePrimaryScanner, "Scan", (0.0,)),
    (ns.CWholeFilePrimaryScanner, "GetMatchedDiskMTime", ()),
])
def test_used_before_init_raises(cls, method, args):
    scanner = cls.__new__(cls)
    with pytest.raises(RuntimeError, match="before __init__"):
        getattr(scanner, method)(*args)
