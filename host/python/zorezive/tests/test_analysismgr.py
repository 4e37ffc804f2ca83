"""The analysis factory stand-in: module look-ups from an interpreter's
sys.path and the standard stubs, answered from real files."""
import logging
import os
import sqlite3
import sys
import sysconfig

import pytest

from guiutils import vgtk
from vornbase import location
from zorezive import analysismgr as am


@pytest.fixture(scope="module")
def factory():
    return am.CStdlibAnalysisFactory(am.CPyConfig())


def urls(locs):
    return [loc.fUrl for loc in locs]


def stub(path):
    return "file:%s/%s" % (am.kStubDir, path)


STDLIB = sysconfig.get_paths()["stdlib"]


@pytest.mark.parametrize("name, source, stub_file", [
    ("os", "os.py", "os/__init__.pyi"), ("os.path", None, "os/path.pyi"),
    ("json.decoder", "json/decoder.py", "json/decoder.pyi"), ("typing", "typing.py", "typing.pyi"),
    ("builtins", None, "builtins.pyi")])
def test_a_module_is_its_source_then_its_stub(factory, name, source, stub_file):
    """A module's source is its primary location and its stub a secondary
    one; a module with a stub only has the stub first."""
    locs = factory.GetAllLocsForName(name, None, False)
    expected = ([] if source is None else ["file:%s/%s" % (STDLIB, source)]) + [stub(stub_file)]
    assert urls(locs) == expected
    for loc in locs:
        assert factory.GetImportNameForLocation(loc) == name
    assert factory.GetPrimaryLocation(locs[-1]) is locs[0]
    assert factory.GetSecondaryLocations(locs[0]) == locs[1:]
    assert urls(factory.GetAllLocsForName(name, None, True)) == [stub(stub_file)]


def test_builtins_typing_and_what_is_standard(factory):
    builtins = factory.FindBuiltinMod()
    assert builtins.fLocalName == "builtins" and builtins.fLocation.fUrl == stub("builtins.pyi")
    assert urls(factory.GetTypingLocations()) == ["file:%s/typing.py" % STDLIB, stub("typing.pyi")]
    os_source = factory.GetAllLocsForName("os", None, False)[0]
    assert factory.IsStdlibModule(os_source) and not factory.IsSitePackagesModule(os_source)
    assert factory.IsStdlibModule(factory.FindBuiltinMod().fLocation)
    site = am.LocationForPath(pytest.__file__)
    assert factory.IsSitePackagesModule(site) and not factory.IsStdlibModule(site)
    assert factory.GetImportNameForLocation(location.CreateFromUrl("http://x/os.py")) is None
    assert factory.fPyConfig.version_triple == tuple(sys.version_info[:3])


def test_stub_versions_follow_the_configured_interpreter(factory):
    old = am.CPyConfig()
    old.version_triple = (3, 7, 0)
    assert urls(am.CStdlibAnalysisFactory(old).GetAllLocsForName("graphlib", None, True)) == []
    assert urls(factory.GetAllLocsForName("graphlib", None, True)) == [stub("graphlib.pyi")]


def test_stubs_beside_the_projects_sources(tmp_path):
    for name in ("typed.py", "typed.pyi", "only_stub.pyi"):
        (tmp_path / name).write_text("")
    config = am.CPyConfig()
    config.sys_path.insert(0, str(tmp_path))
    factory = am.CStdlibAnalysisFactory(config)
    assert urls(factory.GetAllLocsForName("typed")) == ["file:%s/typed.py" % tmp_path, "file:%s/typed.pyi" % tmp_path]
    assert urls(factory.GetAllLocsForName("only_stub")) == ["file:%s/only_stub.pyi" % tmp_path]
    typed = factory.GetAllLocsForName("typed")
    assert factory.GetSecondaryLocations(typed[0]) == typed[1:]


def test_no_configured_version_reads_as_python_3():
    config = am.CPyConfig()
    config.version_triple = None
    factory = am.CStdlibAnalysisFactory(config)
    assert factory.FindBuiltinMod().fLocation.fUrl == stub("builtins.pyi")
    assert urls(factory.GetAllLocsForName("graphlib", None, True)) == [stub("graphlib.pyi")]  # 3.9 and later
    assert factory.GetAllLocsForName("__builtin__", None, True) == []                          # Python 2 only


def test_full_module_names_and_files_of_one_module(tmp_path):
    (tmp_path / "pkg").mkdir()
    for name in ("pkg/__init__.py", "pkg/m.py", "pkg/m.pyi", "other.py"):
        (tmp_path / name).write_text("")
    config = am.CPyConfig()
    config.sys_path.insert(0, str(tmp_path))
    factory = am.CStdlibAnalysisFactory(config)
    loc = lambda rel: am.LocationForPath(str(tmp_path / rel))
    assert factory._GetFullModuleName(loc("pkg/m.py")) == "pkg.m"
    assert factory._GetFullModuleName(loc("pkg/__init__.py")) in ("pkg", "pkg.__init__")
    assert factory._GetFullModuleName(location.CreateFromUrl("http://x/os.py")) is None
    assert factory.LocationsForSameModule(loc("pkg/m.py"), loc("pkg/m.pyi"))
    assert not factory.LocationsForSameModule(loc("pkg/m.py"), loc("other.py"))
    stray = location.CreateFromUrl("http://x/os.py")
    assert factory.LocationsForSameModule(stray, stray)
    assert not factory.LocationsForSameModule(stray, location.CreateFromUrl("http://x/sys.py"))


def test_relative_names_and_package_listing(tmp_path, factory):
    pkg = tmp_path / "pkg"
    (pkg / "sub").mkdir(parents=True)
    for name in ("__init__.py", "a.py", "b.pyi", "sub/__init__.py", "not-a-name.py", "data.txt"):
        (pkg / name).write_text("")
    (pkg / "folder").mkdir()
    a = am.LocationForPath(pkg / "a.py")
    assert urls(factory.GetAllLocsForName(".b", a, False)) == ["file:%s/b.pyi" % pkg]  # a stub alone
    assert urls(factory.GetAllLocsForName(".a", a, True)) == []
    assert urls(factory.GetAllLocsForName(".sub", a, False)) == ["file:%s/sub/__init__.py" % pkg]
    assert urls(factory.GetAllLocsForName(".", a, False)) == ["file:%s/__init__.py" % pkg]
    assert factory.GetAllLocsForName(".x", None, False) == []
    modules, packages = factory.ListAllModuleNamesInDir(a.GetParentDir(True))
    assert modules == {"__init__", "a", "b"} and packages == {"sub"}


def test_changing_the_interpreter_emits_import_resolution_changed():
    seen = []
    own = am.CStdlibAnalysisFactory(None)
    assert own.FindBuiltinMod().fLocalName == "builtins"  # no interpreter: every stub counts
    own.connect("import-resolution-changed", lambda: seen.append(own.fPyConfig))
    config = am.CPyConfig()
    own.SetPyConfig(config)
    assert seen == [config]


@pytest.mark.parametrize("version", ["3.9.18", "2.7.18"])
def test_another_interpreter_is_asked_for_its_path(version):
    root = os.environ.get("PYENV_ROOT") or os.path.expanduser("~/.pyenv")
    executable = os.path.join(root, "versions", version, "bin", "python")
    if not os.path.isfile(executable):
        pytest.skip("no interpreter %s here" % version)
    config = am.CPyConfig(executable)
    assert config.version_triple == tuple(int(p) for p in version.split("."))
    factory = am.CStdlibAnalysisFactory(config)
    assert factory.GetAllLocsForName("os", None, False)[0].fUrl.startswith("file:" + root)
    assert (factory.FindBuiltinMod() is None) == (version[0] == "2")  # the stubs hold no Python 2 builtins
    assert "len" in config.builtins_set and ("unicode" in config.builtins_set) == (version[0] == "2")


def test_the_builtins_names_of_the_running_interpreter_and_the_managers_config(factory):
    import builtins
    assert factory.fPyConfig.builtins_set == frozenset(vars(builtins))
    assert am.CAnalysisMgr(factory).fPyConfig is factory.fPyConfig


def CheckOtherProcessesWrites(mgr, loc):
    """The main loop checks the database every kDbCheckIntervalMs: a clear by
    another connection reaches the cache at the next check."""
    from analysisdb import CAnalysisDb
    loop = vgtk.get_loop()
    loop.pump()
    other = CAnalysisDb(mgr.fAnalysisDb.fPath)
    try:
        assert other.ClearInfoForFiles([loc])
    finally:
        other.destroy()
    loop.clock.advance(am.kDbCheckIntervalMs / 1000.0 - 0.01)
    loop.pump()
    assert mgr.fInfoCache._fPerFileDict[loc].serialized_data_dict        # not checked yet
    loop.clock.advance(0.02)
    loop.pump()
    assert mgr.fInfoCache._fPerFileDict[loc].serialized_data_dict == {}
    assert mgr.fInfoCache.GetNestRecord(loc, "") is None


def test_the_record_cache_keeps_its_records_in_the_database(tmp_path):
    import singleton
    registry = singleton.GetSingletons()
    saved = (registry.fAnalysisMgr, registry.fSavableMgr, registry.fCacheMgr)
    previous_loop = vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
    try:
        mgr = am.CreateAnalysisMgr()
        source = tmp_path / "m.py"
        source.write_text("x = 1\n")
        loc = am.LocationForPath(str(source))
        cache = mgr.OpenRecordCache(str(tmp_path / "analysis.db"))
        from zorezive import nestrecord as nr
        assert mgr.fInfoCache is cache and cache.fLocCache is mgr.fLocCache and cache.fScanNames == [":p", ":d"]
        assert (mgr.fPrimaryScanName, mgr.fDerivedScanName) == (":p", ":d")
        # Only a scanning stack builds these.
        assert (mgr.fLogicalAnalyzer, mgr.fPyiLogicalAnalyzer, mgr.fPassPlanner) == (None, None, None)
        record = nr.CNestRecord(nr.CNestRecordKey(loc, "", ":p", loc, ""), b"", cache.GetDiskModTimeUsed(loc),
                                False, False)
        record.type_equivs = {"x": b":n1"}
        assert cache.AddNestRecord(record)
        mgr.CloseRecordCache()                      # writes what waits
        assert mgr.fInfoCache is None and mgr.fAnalysisDb is None
        again = mgr.OpenRecordCache(str(tmp_path / "analysis.db"))
        assert again.GetNestRecord(loc, "").type_equivs == {"x": b":n1"}
        CheckOtherProcessesWrites(mgr, loc)
        mgr.CloseRecordCache()
        assert vgtk.get_loop().pending() == 0       # no check outlives the database
    finally:
        vgtk.set_loop(previous_loop)
        registry.fAnalysisMgr, registry.fSavableMgr, registry.fCacheMgr = saved


@pytest.fixture
def opened(tmp_path):
    """An analysis manager with its record cache open over tmp/analysis.db,
    on a main loop of the test's."""
    import singleton
    registry = singleton.GetSingletons()
    saved = (registry.fAnalysisMgr, registry.fSavableMgr, registry.fCacheMgr)
    previous_loop = vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
    mgr = am.CreateAnalysisMgr()
    mgr.OpenRecordCache(str(tmp_path / "analysis.db"))
    yield mgr
    mgr.CloseRecordCache()
    vgtk.set_loop(previous_loop)
    registry.fAnalysisMgr, registry.fSavableMgr, registry.fCacheMgr = saved


def test_a_failed_check_is_reported_and_the_checks_go_on(opened, tmp_path, caplog, monkeypatch):
    from analysisdb import CAnalysisDb
    db, loop = opened.fAnalysisDb, vgtk.get_loop()
    failures = [sqlite3.OperationalError("disk I/O error")]
    check = db.CheckForExternalChanges

    def CheckOnceFailing():
        if failures:
            raise failures.pop()
        return check()

    monkeypatch.setattr(db, "CheckForExternalChanges", CheckOnceFailing)
    heard = []
    db.connect("external-db-contents-changed", lambda _db, locs: heard.append(locs))
    loc = am.LocationForPath(str(tmp_path / "m.py"))
    other = CAnalysisDb(db.fPath)
    try:
        assert other.SaveDataForFile(loc, [], "", 1000.0)
    finally:
        other.destroy()
    loop.pump()
    with caplog.at_level(logging.ERROR, logger="vorn.reflect"):
        loop.clock.advance(am.kDbCheckIntervalMs / 1000.0)
        loop.pump()
    (report,) = [r for r in caplog.records if r.name == "vorn.reflect"]
    assert "other processes' writes" in report.getMessage() and "disk I/O error" in report.exc_text
    assert heard == [] and loop.pending() == 1          # the check stays armed
    loop.clock.advance(am.kDbCheckIntervalMs / 1000.0)
    loop.pump()
    assert heard == [{loc}]


def test_the_manager_holds_the_native_engine_over_its_record_cache(tmp_path):
    import singleton
    from zorezive import typesolver
    registry = singleton.GetSingletons()
    saved = (registry.fAnalysisMgr, registry.fSavableMgr, registry.fCacheMgr)
    previous_loop = vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
    try:
        mgr = am.CreateAnalysisMgr()
        first = mgr.fTypeSolver
        assert isinstance(first, am.CScriptTypeSolver)
        assert type(first._fNativeEngine) is typesolver.CNativeTypeSolverImpl
        assert first._fTypingGenericSupport is first._fNativeEngine._fTypingGenericSupport
        assert first._fNativeEngine._fInfoCache is None
        cache = mgr.OpenRecordCache(str(tmp_path / "analysis.db"))
        second = mgr.fTypeSolver
        assert second is not first and first._fNativeEngine is None          # the old engine was destroyed
        assert second._fNativeEngine._fInfoCache is cache
        mgr.CloseRecordCache()
        assert mgr.fTypeSolver is not second and mgr.fTypeSolver._fNativeEngine._fInfoCache is None
        mgr.fTypeSolver.destroy()
    finally:
        vgtk.set_loop(previous_loop)
        registry.fAnalysisMgr, registry.fSavableMgr, registry.fCacheMgr = saved


def test_no_module_imports_the_old_engine_stand_in():
    import pathlib
    root = pathlib.Path(am.__file__).resolve().parents[3]
    this = pathlib.Path(__file__).resolve()
    offenders = [str(path) for folder in ("host", "src", "bench") for path in (root / folder).rglob("*.py")
                 if path.resolve() != this and "standin_engine" in path.read_text(errors="replace")]
    assert offenders == []


@pytest.fixture(scope="module")
def layout(tmp_path_factory):
    """A path folder with the shapes a look-up walks through: nested
    packages, a module beside a package of its name, a folder without
    __init__, a package with a stub only, a linked folder and a broken
    link."""
    root = tmp_path_factory.mktemp("path")
    for rel in ("a/__init__.py", "a/b/__init__.py", "a/b/c.py", "a/b/c.pyi", "twin.py", "twin/__init__.py",
                "twin/inner.py", "plain/mod.py", "stubbed/__init__.pyi", "stubbed/part.pyi", "mod.py",
                "target/__init__.py", "target/leaf.py"):
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_text("")
    os.symlink(root / "target", root / "linked")
    os.symlink(root / "missing", root / "broken")
    config = am.CPyConfig()
    config.sys_path.insert(0, str(root))
    return root, am.CStdlibAnalysisFactory(config)


@pytest.mark.parametrize("name, expected", [
    ("a", ["a/__init__.py"]),
    ("a.b.c", ["a/b/c.py", "a/b/c.pyi"]),
    ("a.b.missing", []),
    ("twin", ["twin.py"]),                      # the module file before the package of its name
    ("twin.inner", ["twin/inner.py"]),
    ("plain.mod", ["plain/mod.py"]),            # a folder without __init__
    ("stubbed", ["stubbed/__init__.pyi"]),
    ("stubbed.part", ["stubbed/part.pyi"]),
    ("mod.attr", []),                           # a name below a module file is no module
    ("linked.leaf", ["linked/leaf.py"]),
    ("broken", []), ("broken.x", []),
])
def test_look_ups_through_folders_and_files(layout, name, expected):
    """What the path folder holds for the name (a standard module's stub,
    found after it, is left out)."""
    root, factory = layout
    found = [location.PathForLocation(loc) for loc in factory.GetAllLocsForName(name)]
    assert [path for path in found if path.startswith(str(root))] == [str(root / rel) for rel in expected]
