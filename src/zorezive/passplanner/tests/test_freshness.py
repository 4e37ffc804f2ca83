"""Whole-file freshness checks and import follow-ups: chunks, the outcomes
of a check by what the record cache has recorded, the locations not
examined since they changed, and the module names an import names."""
import time

import pytest

from conftest import private
from singleton import GetSingletons
from vornbase import location
from zorezive import namefacts as nf


class FakeSavables:
    def __init__(self, times):
        self.times = times
        self.asked = []

    def GetLastModTimes(self, locs, flag):
        self.asked.append(list(locs))
        return [self.times.get(loc, 1.0) for loc in locs]


class FakeCache:
    """The record cache's answers about scans done and imports."""

    def __init__(self, done, imports=()):
        self.done = done
        self.imports = list(imports)
        self.asked = []

    def GetScansDoneForMultipleFiles(self, times):
        self.asked.append(dict(times))
        return {loc: self.done[loc] for loc in times if loc in self.done}

    def GetAllImports(self, locs):
        return [t for t in self.imports if t[0] in locs]


@pytest.fixture
def gathering(monkeypatch):
    """Inspections complete at once; the calls are noted."""
    calls = []

    def wait(locs, callback, force=False):
        calls.append((list(locs), force))
        callback(False)
    monkeypatch.setattr(location, "_WaitForInspectMultiple", wait)
    return calls


@pytest.fixture
def savables():
    registry = GetSingletons()
    previous = registry.fSavableMgr
    fake = registry.fSavableMgr = FakeSavables({})
    yield fake
    registry.fSavableMgr = previous


def test_chunks_of_fifty(planner, files, monkeypatch):
    started = []
    monkeypatch.setattr(location, "_WaitForInspectMultiple", lambda locs, cb, force=False: started.append(len(locs)))
    pending = private(planner, "__fWholeFilesToCheck")
    pending.extend([(files[i % 8], 2) for i in range(120)])
    assert planner.__CheckWholeFiles(time.time() + 60) is False
    assert started == [50, 50, 20] and pending == []
    pending.extend([(files[i % 8], 2) for i in range(120)])
    started.clear()
    assert planner.__CheckWholeFiles(time.time() - 1) is True
    assert started == [50] and len(pending) == 70
    assert planner.__CheckWholeFiles(0) is True and planner.__CheckWholeFiles(0) is True
    assert planner.__CheckWholeFiles(0) is False and started == [50, 50, 20]


def test_the_outcomes_of_a_check(planner, mgr, gathering, tmp_path):
    from zorezive.analysismgr import LocationForPath
    P, D = mgr.fPrimaryScanName, mgr.fDerivedScanName
    names = ["gone", "both", "primary_only", "no_answer", "other", "longer"]
    for name in names[1:]:
        (tmp_path / (name + ".py")).write_text("x = 1\n")
    locs = [LocationForPath(str(tmp_path / (name + ".py"))) for name in names]
    gone, both, primary_only, no_answer, other, longer = locs
    cache = mgr.fInfoCache
    for loc, done in [(both, [P, D]), (primary_only, [P]), (other, [D]), (longer, [P + "x", D + "y"])]:
        for name in done:
            cache.ChangeScansDone(loc, name, True)
    queue = planner._fScanQueue
    for loc in locs:
        queue.AddScanPairs([(loc, "f"), (loc, "*")], P, 2)
    private(planner, "__fWholeFilesToCheck").extend([(loc, 2) for loc in locs] + [(primary_only, 0)])
    planner.__CheckWholeFiles(time.time() + 60)
    assert private(planner, "__fMTimeAtLastCheck")[gone] == 0
    left = {loc for loc in locs if queue.LocationInQueue(loc, scan_name=P)}
    # Only names count as done: a longer name containing the primary one does not.
    assert left == {no_answer, other, longer}
    assert queue._FindScanPriority(primary_only, "*", D) == 0  # the file's later pair wins
    assert queue._FindScanPriority(both, "*", D) is None
    assert all(loc in private(planner, "__fMTimeAtLastCheck") for loc in locs)


def test_modified_buffers_count_as_minus_two(planner, files, gathering, savables, monkeypatch):
    class Buffer:
        def __init__(self, modified):
            self.modified = modified

        def IsModified(self):
            return self.modified

        def _GetLastKnownModTime(self):
            return 7.5
    buffers = {files[0]: Buffer(True), files[1]: Buffer(False)}
    monkeypatch.setattr(type(planner.fCacheMgr), "DoesCacheBufferExist", lambda self, loc, flag: buffers.get(loc))
    heard, got = [], []
    planner.connect("modtimes-updated", lambda times: heard.append(times))
    planner.__GetModtimes([files[2], files[0], files[1]], got.append)
    assert got == heard and list(got[0].items()) == [(files[0], -2), (files[1], 7.5), (files[2], 1.0)]
    assert type(got[0][files[0]]) is int


def test_locations_not_examined(planner, files, gathering, savables):
    N, U, M = files[:3]
    last = private(planner, "__fMTimeAtLastCheck")
    last.update({U: 1.0, M: 3.0})
    got = []
    planner.__LocationsNotExamined([None, N, U, M], got.append)
    assert got == [[N, M]] and gathering == [([U, M], True)]
    assert last == {U: 1.0, M: 3.0}


@pytest.mark.parametrize("records, names", [
    ([nf.kImportPrefix + b"a.b"], {"a.b"}),
    ([nf.kFromImportPrefix + b"a.b c"], {"a.b.c", "a.b", "a"}),
    ([nf.kFromImportPrefix + b"a *"], {"a"}),
    ([nf.kImportPrefix + b"x;" + nf.kImportPrefix + b"y"], {"x", "y"}),
    ([nf.kImportPrefix + b"no such-name", nf.kImportPrefix + b"1x"], set()),
    # What a damaged stored record may hold is no module name either.
    ([nf.kImportPrefix + b"a..b", nf.kImportPrefix + b"a.", nf.kImportPrefix + b".a", nf.kImportPrefix],
     set()),
    ([nf.kImportPrefix + b"\xff\xfe", nf.kImportPrefix + b"os\x00x", nf.kImportPrefix + b"ok"], {"ok"}),
    ([nf.kFromImportPrefix + b"a.b c-d"], {"a.b", "a"}),
    # Relative imports, as the scanner records them: the module, a blank and
    # the name; the package of the dots comes with its submodule.
    ([nf.kFromImportPrefix + b"..mod x"], {"..mod.x", "..mod", ".."}),
    ([nf.kFromImportPrefix + b".. mod"], {"..mod", ".."}),
    ([nf.kFromImportPrefix + b". leaf", nf.kFromImportPrefix + b".leaf *"], {".leaf", "."}),
    ([nf.kFromImportPrefix + b".a.b c"], {".a.b.c", ".a.b", ".a", "."}),
    ([nf.kFromImportPrefix + b".a-b c"], {"."}),
    ([nf.kFromImportPrefix + b" c", nf.kFromImportPrefix + b"..."], {"..."}),
    # Longer than any path: no module, and no walk over its parents.
    ([nf.kFromImportPrefix + b"a." * 3000 + b"b c", nf.kImportPrefix + b"ok"], {"ok"}),
    ([b":nvalue"], set()),
])
def test_import_candidates(planner, mgr, files, records, names, monkeypatch):
    asked = []
    factory = mgr.fAnalysisFactory
    monkeypatch.setattr(type(factory), "_FindPrimaryLocsForNames",
                        lambda self, n, d, f: asked.append(set(n)) or [], raising=False)
    planner.__AddImportEquivsToQueue(records, files[0].GetParentDir(), 2)
    assert asked == ([names] if names else [])


def test_import_follow_ups_requeue_and_wait(planner, mgr, files, gathering, savables, monkeypatch, capsys):
    P = mgr.fPrimaryScanName
    factory = mgr.fAnalysisFactory
    monkeypatch.setattr(type(factory), "_FindPrimaryLocsForNames", lambda self, n, d, f: [files[0], files[1]],
                        raising=False)
    queue = planner._fScanQueue
    queue.AddScanPairs([(files[0], "*")], P, 2)
    planner.__AddImportEquivsToQueue([nf.kImportPrefix + b"m"], files[0].GetParentDir(), 1)
    assert queue._FindScanPriority(files[0], "*", P) == 1
    assert queue._FindScanPriority(files[1], "*", P) == 1  # never examined

    # A remote directory waits for its inspection; an abort drops the work.
    waits = []
    monkeypatch.setattr(location, "IsAsyncInspectLocation", lambda loc: True)
    monkeypatch.setattr(location, "_WaitForInspectMultiple", lambda locs, cb, force=False: waits.append(cb))
    planner.__AddImportEquivsToQueue([nf.kImportPrefix + b"m"], files[2].GetParentDir(), 0)
    assert queue._FindScanPriority(files[1], "*", P) == 1
    waits[0](True)
    assert "Skipping import equivs due to remote agent abort:" in capsys.readouterr().out
    assert queue._FindScanPriority(files[1], "*", P) == 1


def test_import_follow_ups_wait_for_unsuspend(planner, mgr, files, gathering, savables, monkeypatch, capsys):
    from vornbase.destroyable import CDestroyable
    P = mgr.fPrimaryScanName

    class ModFileCache(CDestroyable):
        suspended = True

        def __init__(self):
            CDestroyable.__init__(self, ["unsuspend"])

        def _SuspendedForRemote(self):
            return self.suspended
    factory = mgr.fAnalysisFactory
    cache = ModFileCache()
    monkeypatch.setattr(factory, "_fModFileCache", cache, raising=False)
    monkeypatch.setattr(type(factory), "_FindPrimaryLocsForNames", lambda self, n, d, f: [files[3]], raising=False)
    queue = planner._fScanQueue
    planner.__AddImportEquivsToQueue([nf.kImportPrefix + b"m"], files[0].GetParentDir(), 1)
    planner.__AddImportEquivsToQueue([nf.kImportPrefix + b"n"], files[0].GetParentDir(), 1)
    assert queue._FindScanPriority(files[3], "*", P) is None
    cache.emit("unsuspend", True)  # both waiters, aborted
    assert capsys.readouterr().out.count("Skipping import equiv location processing due to remote agent abort:") == 2
    assert queue._FindScanPriority(files[3], "*", P) is None
    planner.__AddImportEquivsToQueue([nf.kImportPrefix + b"m"], files[0].GetParentDir(), 1)
    cache.emit("unsuspend", False)
    cache.emit("unsuspend", False)  # runs once
    assert queue._FindScanPriority(files[3], "*", P) == 1
    cache.destroy()
