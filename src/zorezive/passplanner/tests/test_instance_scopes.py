"""Instance scopes assembled from stored records of the class and its
methods, the scans queued for what is missing, and names that are no
instance scope names."""
import textwrap

import pytest

from zorezive import namefacts as nf
from conftest import scan_whole_file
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
    import time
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
