"""Instance scopes assembled from stored records of the class and its
methods, the scans queued for what is missing, and names that are no
instance scope names."""
import collections
import textwrap
import time

import pytest

from zorezive import namefacts as nf
from conftest import scan_whole_file
from harnessplanner import DrainQueue
from zorezive.analysismgr import LocationForPath


@pytest.fixture
def source(tmp_path, mgr):
    import analysisstack
    mgr.fLogicalAnalyzer, mgr.fPyiLogicalAnalyzer = analysisstack._Analyzers(analysisstack._kRunningVersion)
    """b.py scanned: a class Point with two methods, a module-level def."""
    path = tmp_path / "b.py"
    path.write_text("class Point:\n    def move(self, dx):\n        self.x = dx\n"
                    "    def show(self):\n        return self.x\n\ndef helper():\n    pass\n")
    loc = LocationForPath(str(path))
    scan_whole_file(loc)
    return loc


def queued(planner, loc):
    return planner._fScanQueue.GetPendingDictForLoc(loc)


def test_built_from_the_class_and_its_methods(planner, mgr, source):
    record = planner.BuildInstanceScopeNoScanning(source, nf.GetInstanceNameForClass("Point|0|"), 0)
    assert record is not None and not record.does_not_exist
    assert record.key.for_scope == nf.GetInstanceNameForClass("Point|0|")
    stored = mgr.fInfoCache.GetNestRecord(source, nf.GetInstanceNameForClass("Point|0|"))
    assert stored is not None and set(record.type_equivs) <= set(stored.type_equivs)
    assert planner.BuildInstanceScopeNoScanning(source, nf.GetInstanceNameForClass("Point|0|"), 0) is not None


def test_a_class_that_does_not_exist(planner, mgr, source):
    record = planner.BuildInstanceScopeNoScanning(source, nf.GetInstanceNameForClass("Nothing"), 0)
    assert record.does_not_exist and record.key.for_scope == nf.GetInstanceNameForClass("Nothing")
    assert mgr.fInfoCache.GetNestRecord(source, "Nothing").does_not_exist


def test_missing_records_are_queued(planner, mgr, tmp_path):
    loc = LocationForPath(str(tmp_path / "none.py"))
    P = mgr.fPrimaryScanName
    assert planner.BuildInstanceScopeNoScanning(loc, nf.GetInstanceNameForClass("Point|0|"), 0) is None
    assert planner._fScanQueue._FindScanPriority(loc, "", P) == 1


def test_a_name_that_is_no_instance_scope(planner, source, run_optimized):
    with pytest.raises(AssertionError):
        planner.BuildInstanceScopeNoScanning(source, "Point", 0)
    out = run_optimized(textwrap.dedent("""
        import os, tempfile
        from singleton import GetSingletons
        from zorezive import analysismgr, passplanner
        mgr = analysismgr.CreateAnalysisMgr()
        GetSingletons().fAnalysisMgr = mgr
        folder = tempfile.mkdtemp()
        mgr.OpenRecordCache(os.path.join(folder, "a.db"))
        planner = passplanner.CPassPlanner(200, mgr)
        loc = analysismgr.LocationForPath(os.path.join(folder, "m.py"))
        print(planner.BuildInstanceScopeNoScanning(loc, "Point", 0),
              planner._TryToScanInstanceScopeNow(loc, "Point", 0),
              planner._fScanQueue.Empty(), mgr.fInfoCache.GetNestRecord(loc, "Point"))
        planner.destroy()
        mgr.CloseRecordCache()
    """))
    assert out.split() == ["None", "None", "True", "None"]


def test_an_instance_record_holds_its_own_files_members_whatever_was_scanned_first(planner, mgr, tmp_path):
    # b.pyi speaks for b.py and gives Point a member b.py lacks. However the
    # instance record is assembled (by the whole-file scan, from the cache,
    # through the engine), the record stored under b.py lists b.py's members
    # alone: a stub scanned before or after b.py does not change it.
    import analysisstack
    mgr.fLogicalAnalyzer, mgr.fPyiLogicalAnalyzer = analysisstack._Analyzers(analysisstack._kRunningVersion)
    (tmp_path / "b.py").write_text("class Point:\n    def move(self, dx):\n        self.x = dx\n")
    (tmp_path / "b.pyi").write_text("class Point:\n    z: int\n    def move(self, dx: int) -> None: ...\n")
    source, stub = (LocationForPath(str(tmp_path / name)) for name in ("b.py", "b.pyi"))
    mgr.fAnalysisFactory.GetSecondaryLocations = lambda loc: [stub] if loc is source else []
    scan_whole_file(stub)
    scan_whole_file(source)
    cache, instance = mgr.fInfoCache, nf.GetInstanceNameForClass("Point|0|")
    own = sorted(cache.GetNestRecord(source, instance, False).type_equivs.items())
    assert "z" in cache.GetNestRecord(source, "Point|0|").type_equivs  # the class's merged record has it
    assert "z" not in dict(own)
    built = planner.BuildInstanceScopeNoScanning(source, instance, 0)
    assert sorted(built.type_equivs.items()) == own
    assert sorted(cache.GetNestRecord(source, instance, False).type_equivs.items()) == own
    assert planner._TryToScanInstanceScopeNow(source, instance, time.time() + 5.0) is not None
    assert sorted(cache.GetNestRecord(source, instance, False).type_equivs.items()) == own
    # A reader still sees the stub's member: the stub's own instance record is
    # merged in when the record is read.
    assert "z" in cache.GetNestRecord(source, instance).type_equivs


def saves_of(mgr, loc):
    """The database's saves of the file from now on: a list that grows by
    one at each."""
    db, saves = mgr.fAnalysisDb, []
    save = db.SaveDataForFile

    def counted(where, *args):
        if where == loc:
            saves.append(where)
        return save(where, *args)
    db.SaveDataForFile = counted
    return saves


def scans_done(mgr, loc, stored=False):
    """The scans marked done for the file: in the record cache, or as the
    database holds them."""
    cache = mgr.fInfoCache
    asked = {loc: cache.GetDiskModTimeUsed(loc)}
    done = mgr.fAnalysisDb.GetScansDone(asked) if stored else cache.GetScansDoneForMultipleFiles(asked)
    return sorted(filter(None, (done.get(loc) or "").split(",")))


def test_an_instance_scope_marks_its_file_and_leaves_the_write_to_the_cache(quiet, mgr, source):
    # Its record is put together from records the cache holds; the file is
    # marked as a scope scanned alone marks it, and written with the cache's
    # next write, the record and the mark together.
    saves = saves_of(mgr, source)
    instance = nf.GetInstanceNameForClass("Point|0|")
    quiet._fScanQueue.AddScanPairs([(source, instance)], mgr.fPrimaryScanName, 2)
    quiet.__DoScans(time.time() + 5.0)
    assert quiet._fScanTripleCompletedCount[(source, instance, mgr.fPrimaryScanName)] == 1
    assert mgr.fInfoCache.GetNestRecord(source, instance) is not None
    assert scans_done(mgr, source) == [mgr.fPrimaryScanName]
    assert saves == [] and scans_done(mgr, source, stored=True) == []
    mgr.fInfoCache.WriteToDatabase()
    assert saves == [source] and scans_done(mgr, source, stored=True) == [mgr.fPrimaryScanName]
    assert mgr.fAnalysisDb.ReadScopeDataRecords(source, [mgr.fPrimaryScanName], [instance],
                                                 mgr.fInfoCache.GetDiskModTimeUsed(source))


# One class of a generated module: a call of a method on what a call gives
# asks for the class's instance scope.
CLASS = '''
class Item{i}(object):
    def __init__(self, name):
        self.values = []

    def add(self, v):
        self.values.append(v)
        return self


def make{i}(n):
    out = []
    for k in range(n):
        out.append(Item{i}("x%d" % k).add(k))
    return out
'''


def index_generated(planner, mgr, folder, classes):
    """Indexes a module of that many classes: (scans of the module by kind,
    the database's saves of it)."""
    import analysisstack
    mgr.fLogicalAnalyzer, mgr.fPyiLogicalAnalyzer = analysisstack._Analyzers(analysisstack._kRunningVersion)
    folder.mkdir()
    path = folder / "generated.py"
    path.write_text("".join(CLASS.format(i=i) for i in range(classes)))
    loc = LocationForPath(str(path))
    saves = saves_of(mgr, loc)
    planner.AddParseablesToQueue([loc])
    DrainQueue(planner)
    scans = collections.Counter()
    for (where, scope_name, scan_name), count in planner._fScanTripleCompletedCount.items():
        if where == loc:
            kind = "file" if scope_name == "*" else "instance" if nf.IsInstanceScope(scope_name) else "scope"
            scans[scan_name, kind] += count
    # Both scans stay marked done: the next run finds the file current.
    assert scans_done(mgr, loc, stored=True) == sorted([mgr.fPrimaryScanName, mgr.fDerivedScanName])
    return scans, len(saves)


def test_a_module_twice_as_large_costs_twice_the_scans_and_no_more_writes(quiet, mgr, tmp_path):
    # Each class costs one instance scope's scan; the file is written when
    # its whole-file scans end and when the cache's own batches fill, not
    # once per class: each write of a file costs in proportion to the file.
    mgr.fPassPlanner = quiet  # the derived scanners queue what they lack through it
    P, D = mgr.fPrimaryScanName, mgr.fDerivedScanName
    # The first run also scans the modules every file needs (builtins), and
    # what changes with them is derived again.
    index_generated(quiet, mgr, tmp_path / "first", 1)
    small, small_saves = index_generated(quiet, mgr, tmp_path / "small", 8)
    large, large_saves = index_generated(quiet, mgr, tmp_path / "large", 16)
    assert small[P, "instance"] == 8 and large[P, "instance"] == 16
    assert large == small + collections.Counter({(P, "instance"): 8})
    assert small[P, "file"] == small[D, "file"] == 1
    assert large_saves - small_saves <= 1
