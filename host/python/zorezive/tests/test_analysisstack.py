"""The analysis stack end to end on the fixture project: the native engine
over the real location cache, record cache and database, with scopes
scanned on demand and in the background through the harness's pass
planner; records walked into resolved symbols; module names; and what
close() leaves behind."""
import os
import time
import shutil
import sqlite3

import pytest

import analysisstack
import singleton
from guiutils import vgtk
from vornbase import location
from zorezive import namefacts as nf
from zorezive import nestsweep

FIXTURE = os.path.join(os.path.dirname(__file__), "fixture_project")


@pytest.fixture(autouse=True)
def loop():
    previous = vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
    yield
    vgtk.set_loop(previous)


@pytest.fixture
def root(tmp_path):
    """A copy of the fixture project that a test may change."""
    return shutil.copytree(FIXTURE, tmp_path / "project")


@pytest.fixture
def stack(root):
    opened = analysisstack.Open(str(root))
    yield opened
    opened.close()


@pytest.fixture
def ctx(stack):
    ctx = stack.ctx()
    yield ctx
    ctx.Done()


def scanned(stack):
    """The files whose primary scan ran, relative to the root."""
    return [os.path.relpath(location.PathForLocation(loc), stack.root) for loc in stack.mgr.fPassPlanner.fScansRun]


def scopes_scanned(stack):
    """(file relative to the root, scope) of each primary scan that ran."""
    return [(os.path.relpath(location.PathForLocation(loc), stack.root), scope)
            for loc, scope in stack.mgr.fPassPlanner.fScopesScanned]


def singles(stack, ibytes, loc, scope, ctx):
    it = stack.engine.SingleResolvedIter(ibytes, loc, scope, None, ctx)
    try:
        return [(single.ibytes, single.loc, single.scope_name) for single in it]
    finally:
        it.Done()


def test_open_builds_the_stack_in_the_registry(stack):
    mgr = stack.mgr
    assert singleton.GetSingletons().fAnalysisMgr is mgr
    assert mgr.fPyConfig is mgr.fAnalysisFactory.fPyConfig and mgr.fPyConfig.sys_path[0] == stack.root
    assert (mgr.fPrimaryScanName, mgr.fDerivedScanName) == (":p", ":d")
    assert list(mgr.fInfoCache.fScanNames) == [":p", ":d"]
    assert mgr.fPassPlanner.fAnaMgr is mgr
    assert mgr.fTypeSolver._fNativeEngine is stack.engine
    assert mgr.fTypeSolver._fTypingGenericSupport is stack.engine._fTypingGenericSupport
    assert type(mgr.fLogicalAnalyzer).__name__ == type(mgr.fPyiLogicalAnalyzer).__name__ == "CPGenAnalyzerImpl"
    assert stack.loc("shapes/base.py") is stack.loc(os.path.join(stack.root, "shapes", "base.py"))


def test_scopes_are_scanned_on_demand(stack, ctx):
    base = stack.loc("shapes/base.py")
    assert scanned(stack) == []
    module = stack.engine.GetNestRecord(base, "", ctx)
    assert module is not None and scopes_scanned(stack) == [("shapes/base.py", "")]
    # Each scope asked for is scanned on its own, once; an instance scope
    # is built from the records of its class and methods.
    assert stack.engine.GetNestRecord(base, "Shape|0|.scale|0|", ctx) is not None
    assert stack.engine.GetNestRecord(base, "Shape|0|.scale|0|", ctx) is not None
    assert stack.engine.GetNestRecord(base, "Shape|0|:", ctx) is not None
    done = scopes_scanned(stack)
    assert len(done) == len(set(done)) and ("shapes/base.py", "Shape|0|.scale|0|") in done
    assert {scope for _, scope in done} >= {"", "Shape|0|", "Shape|0|.scale|0|"}
    # A scope the file does not have: its scan finds nothing and the engine
    # answers None.
    assert stack.engine.GetNestRecord(base, "Missing|0|", ctx) is None
    assert scopes_scanned(stack) == done + [("shapes/base.py", "Missing|0|")]
    assert not ctx.fIncomplete


def test_an_instance_scope_asked_first(stack, ctx):
    # The planner reads the class and its methods through the engine, whose
    # own miss has the file scanned, once.
    derived = stack.loc("shapes/derived.py")
    inst = stack.engine.GetNestRecord(derived, "Square|0|:", ctx)
    assert set(inst.inst_type_equivs) == {"__class__", "side"} and not ctx.fIncomplete
    assert set(scanned(stack)) == {"shapes/derived.py"}
    done = scopes_scanned(stack)
    assert len(done) == len(set(done))


def test_module_class_and_instance_records(stack, ctx):
    base = stack.loc("shapes/base.py")
    module = stack.engine.GetNestRecord(base, "", ctx)
    assert module.scope_ibytes == b""
    # Body positions count the body's logical lines (blank lines are none).
    assert module.type_equivs["Shape"] == b":cShape|0|();:n2"
    assert module.type_equivs["unit"] == b":dunit|0|();:n3"
    assert module.type_equivs["__name__"] == b":tstr|0|:;:n-1"
    assert module._domains["math"] == b"imported"

    cls = stack.engine.GetNestRecord(base, "Shape|0|", ctx)
    assert cls.scope_ibytes == b":cShape|0|()"
    assert cls.type_equivs["return"] == b":i"
    assert cls.type_equivs["area"] == b":UShape|0|.area|0|(self) @property;:n3"
    assert cls.type_equivs["scale"].startswith(b':UShape|0|.scale|0|(self,factor: float=1.0)->"Shape";')

    method = stack.engine.GetNestRecord(base, "Shape|0|.scale|0|", ctx)
    assert method.type_equivs["self"] == b":a0;:l;:n-1;:g0"
    assert method.type_equivs["factor"].startswith(b":a1;:sShape|0| :yfloat;")
    assert method._domains["factor"] == b"argument"

    inst = stack.engine.GetNestRecord(base, "Shape|0|:", ctx)
    assert inst.scope_ibytes == b":iShape|0|()"
    assert inst.inst_type_equivs["__class__"] == b":n;:s :cShape|0|"
    # Attributes set through self in every method; an attribute of an
    # attribute (self.name.upper) is none of the instance's.
    assert set(inst.inst_type_equivs) == {"__class__", "name", "_area", "factor"}
    assert inst.inst_type_equivs["factor"] == b":sShape|0|.scale|0| :n0;:sShape|0|.scale|0| factor"


def test_an_instance_scope_of_a_specialized_class(stack, ctx):
    base = stack.loc("shapes/base.py")
    plain = stack.engine.GetNestRecord(base, "Shape|0|:", ctx)
    special = stack.engine.GetNestRecord(base, "Shape|0|[int]:", ctx)
    assert special is not plain and special.specialized_cls_name == "Shape|0|[int]"
    assert special.inst_type_equivs == plain.inst_type_equivs and plain.specialized_cls_name is None


def test_no_configured_version_reads_as_python_3(root):
    stack = analysisstack.Open(str(root), python_version=None)
    try:
        assert stack.mgr.fPyConfig.version_triple is None
        builtins = stack.mgr.fAnalysisFactory.FindBuiltinMod().fLocation
        assert builtins.fUrl.endswith("/builtins.pyi")
        ctx = stack.ctx()
        assert "Shape" in stack.engine.GetNestRecord(stack.loc("shapes/base.py"), "", ctx).type_equivs
        ctx.Done()
    finally:
        stack.close()


def test_derived_class_static_and_class_methods(stack, ctx):
    derived = stack.loc("shapes/derived.py")
    module = stack.engine.GetNestRecord(derived, "", ctx)
    assert module.type_equivs["Square"].startswith(b":cSquare|0|(Shape);")
    assert b":f.base Shape" in module.type_equivs["Shape"]
    make = stack.engine.GetNestRecord(derived, "Square|0|.make|0|", ctx)
    assert make.scope_ibytes == b":USquare|0|.make|0|(side) @staticmethod"
    assert make.type_equivs["side"].split(b";")[:2] == [b":a0", b":n-1"]  # no self meaning
    build = stack.engine.GetNestRecord(derived, "Square|0|.build|0|", ctx)
    assert b"Square|0|" in build.type_equivs["cls"].split(b";")  # the class itself
    inst = stack.engine.GetNestRecord(derived, "Square|0|:", ctx)
    assert inst.scope_ibytes == b":iSquare|0|(Shape)"
    assert set(inst.inst_type_equivs) == {"__class__", "side"}


def test_package_star_import_all_and_import_as(stack, ctx):
    init = stack.engine.GetNestRecord(stack.loc("shapes/__init__.py"), "", ctx)
    assert b":f.derived Square" in init.type_equivs["Box"]
    assert init.type_equivs["__all__"].startswith(b':tlist|0|: ["Shape","Box","describe"]')
    assert any(name.startswith("*") or b":f.base *" in value for name, value in init.type_equivs.items())
    app = stack.engine.GetNestRecord(stack.loc("app.py"), "", ctx)
    assert b":fshapes describe" in app.type_equivs["tell"]


def test_a_source_beside_its_stub(stack, ctx):
    source, stub = stack.loc("typed.py"), stack.loc("typed.pyi")
    record = stack.engine.GetNestRecord(source, "", ctx)
    # Both files scanned; the stub's records merged behind its location.
    assert sorted(scanned(stack)) == ["typed.py", "typed.pyi"]
    parts = record.type_equivs["measure"].split(b";")
    assert parts[0] == b":dmeasure|0|(value)"
    assert nf.PrefixWithLocationAndScope(b":dmeasure|0|(value: str)->int", stub, "") in parts
    assert stack.engine.GetIsDef(source, "measure|0|", ctx) is True


def test_records_walked_into_resolved_symbols(stack, ctx):
    base = stack.loc("shapes/base.py")
    module = stack.engine.GetNestRecord(base, "", ctx)
    assert singles(stack, module.type_equivs["Shape"], base, "", ctx)[0] == (b":cShape|0|()", base, "")
    assert singles(stack, module.type_equivs["unit"], base, "", ctx)[0] == (b":dunit|0|()", base, "")
    cls = stack.engine.GetNestRecord(base, "Shape|0|", ctx)
    assert singles(stack, cls.type_equivs["area"], base, "Shape|0|", ctx)[0] == (
        b":UShape|0|.area|0|(self) @property", base, "Shape|0|")

    builtins = stack.mgr.fAnalysisFactory.FindBuiltinMod().fLocation
    top = stack.engine.GetNestRecord(builtins, "", ctx)
    assert singles(stack, top.type_equivs["int"], builtins, "", ctx)[0][0].startswith(b":cint|0|(")
    assert singles(stack, top.type_equivs["len"], builtins, "", ctx)[0][0].startswith(b":dlen|0|(")
    str_cls = stack.engine.GetNestRecord(builtins, "str|0|", ctx)
    upper = singles(stack, str_cls.type_equivs["upper"], builtins, "str|0|", ctx)[0]
    assert upper[0].startswith(b":Ustr|0|.upper|0|(self)") and upper[1:] == (builtins, "str|0|")


def test_a_file_changed_on_disk_is_scanned_again_from_the_queue(stack, root):
    base = stack.loc("shapes/base.py")
    ctx = stack.ctx()
    assert stack.engine.GetNestRecord(base, "unit|0|", ctx) is not None
    ctx.Done()
    cache, planner = stack.mgr.fInfoCache, stack.mgr.fPassPlanner
    before = cache.GetDiskModTimeUsed(base)
    path = root / "shapes" / "base.py"
    path.write_text(path.read_text().replace("def unit():", "def other():"))
    os.utime(path, (before + 5, before + 5))
    registry = singleton.GetSingletons()
    registry.fSavableMgr.emit("external-files-changed", registry.fSavableMgr, {base: (before, before + 5)})
    assert (base, "*") in planner.fPrimaryQueue
    whole = (base, "*", stack.mgr.fPrimaryScanName)
    assert stack.RunQueuedScans() >= 1 and planner.fPrimaryQueue == []
    assert planner._fScanTripleCompletedCount[whole] == 1
    ctx = stack.ctx()
    # The scope the file no longer has is gone; the new one and the rest are there.
    assert stack.engine.GetNestRecord(base, "unit|0|", ctx) is None
    assert stack.engine.GetNestRecord(base, "other|0|", ctx).scope_ibytes == b":dother|0|()"
    assert "other" in stack.engine.GetNestRecord(base, "", ctx).type_equivs
    assert set(stack.engine.GetNestRecord(base, "Shape|0|:", ctx).inst_type_equivs) == {
        "__class__", "name", "_area", "factor"}
    for scope in ("Shape|0|", "Shape|0|.__init__|0|", "Shape|0|.scale|0|"):
        assert stack.engine.GetNestRecord(base, scope, ctx).disk_mtime == before + 5
    assert not ctx.fIncomplete
    ctx.Done()
    # The scope asked for at once; the whole file from the queue (above).
    assert scopes_scanned(stack)[:1] == [("shapes/base.py", "unit|0|")]


def test_module_names_from_a_file_and_from_inside_the_package(stack):
    engine = stack.engine
    assert engine.GetLocForNameInImportNamespace("shapes", None) == stack.loc("shapes/__init__.py")
    assert engine.GetLocForNameInImportNamespace("shapes.derived", stack.loc("app.py")) == \
        stack.loc("shapes/derived.py")
    assert engine.GetLocForNameInImportNamespace(".base", stack.loc("shapes/__init__.py")) == \
        stack.loc("shapes/base.py")
    assert engine.GetLocForNameInImportNamespace(".base", stack.loc("shapes/derived.py")) == \
        stack.loc("shapes/base.py")
    assert engine.GetLocForNameInImportNamespace("typed", None) == stack.loc("typed.py")


def test_a_module_created_later_is_found_after_import_resolution_changes(stack, root):
    engine = stack.engine
    assert engine.GetLocForNameInImportNamespace("shapes.extra", None) is None
    (root / "shapes" / "extra.py").write_text("x = 1\n")
    assert engine.GetLocForNameInImportNamespace("shapes.extra", None) is None
    stack.mgr.fAnalysisFactory.ImportResolutionChanged()
    assert engine.GetLocForNameInImportNamespace("shapes.extra", None) == stack.loc("shapes/extra.py")


def test_a_second_stack_over_the_same_folder_starts_empty_and_may_not_scan(stack, root):
    first = stack.ctx()
    assert stack.engine.GetNestRecord(stack.loc("shapes/base.py"), "", first) is not None
    first.Done()
    second = analysisstack.Open(str(root))
    try:
        assert second.mgr.fAnalysisDb.fPath != stack.mgr.fAnalysisDb.fPath
        ctx = second.engine.NewContext(dont_scan=True)
        base = second.loc("shapes/base.py")
        assert second.engine.GetNestRecord(base, "", ctx) is None
        assert second.engine.GetNestRecord(base, "Shape|0|:", ctx) is None
        assert (ctx.fIncomplete, ctx.fReasonIncomplete) == (True, "cannot-scan")
        assert (base, "", ":p") in ctx.fNeedsScan
        ctx.Done()
        assert second.mgr.fPassPlanner.fScansRun == []
    finally:
        second.close()


def test_instance_scopes_built_from_stored_records_only(stack):
    base = stack.loc("shapes/base.py")
    planner, cache = stack.mgr.fPassPlanner, stack.mgr.fInfoCache
    records = {}  # built by the primary scanner, not stored
    for scope in ("", "Shape|0|", "Shape|0|.__init__|0|", "Shape|0|.area|0|", "Shape|0|.scale|0|"):
        scanner = nestsweep.CSingleScopePrimaryScanner(base, scope)
        assert scanner.Scan(time.time() + 10.0) is nestsweep.kFinishedScanning
        records[scope] = scanner.fInfo
        scanner.destroy()
    records["Shape|0|:"] = nestsweep.CreateClassInstInfo(
        records["Shape|0|"], [records[s] for s in records if s.startswith("Shape|0|.")], ":p")
    ours = len(planner.fScansRun)  # the scans above
    # Nothing stored: the module's scan is queued first.
    assert planner.BuildInstanceScopeNoScanning(base, "Shape|0|:", 0.0) is None
    assert planner.fPrimaryQueue == [(base, "")]
    # The module says the class exists: its own scan is queued.
    cache.AddNestRecord(records[""])
    assert planner.BuildInstanceScopeNoScanning(base, "Shape|0|:", 0.0) is None
    assert planner.fPrimaryQueue[-1] == (base, "Shape|0|")
    # Methods missing: all of them queued at once, nothing stored.
    cache.AddNestRecord(records["Shape|0|"])
    cache.AddNestRecord(records["Shape|0|.__init__|0|"])
    assert planner.BuildInstanceScopeNoScanning(base, "Shape|0|:", 0.0) is None
    assert planner.fPrimaryQueue[-2:] == [(base, "Shape|0|.area|0|"), (base, "Shape|0|.scale|0|")]
    assert cache.GetNestRecord(base, "Shape|0|:") is None
    for scope in ("Shape|0|.area|0|", "Shape|0|.scale|0|"):
        cache.AddNestRecord(records[scope])
    built = planner.BuildInstanceScopeNoScanning(base, "Shape|0|:", 0.0)
    assert built.inst_type_equivs == records["Shape|0|:"].inst_type_equivs
    assert cache.GetNestRecord(base, "Shape|0|:").inst_type_equivs == built.inst_type_equivs
    # A class the module does not have: does-not-exist records.
    missing = planner.BuildInstanceScopeNoScanning(base, "Nope|0|:", 0.0)
    assert missing.does_not_exist and missing.for_scope == "Nope|0|:"
    # Asked of the engine with scanning forbidden: the stored instance
    # record, and for a class the module lacks none, and complete.
    ctx = stack.engine.NewContext(dont_scan=True)
    assert stack.engine.GetNestRecord(base, "Shape|0|:", ctx).inst_type_equivs == built.inst_type_equivs
    assert stack.engine.GetNestRecord(base, "Unit|0|:", ctx) is None
    assert not ctx.fIncomplete
    ctx.Done()
    assert len(planner.fScansRun) == ours


def test_a_scan_past_the_deadline_leaves_the_context_out_of_time(stack):
    base = stack.loc("shapes/base.py")
    late = stack.ctx(-1.0)
    # The scan starts all the same, with the deadline passed: it stores
    # nothing, its scope is left queued and the answer is not read again.
    assert stack.engine.GetNestRecord(base, "", late) is None
    assert (late.fIncomplete, late.fReasonIncomplete) == (True, "out-of-time")
    late.Done()
    assert scanned(stack) == ["shapes/base.py"]
    assert stack.mgr.fPassPlanner.fPrimaryQueue == [(base, "")]
    ctx = stack.ctx()
    assert stack.engine.GetNestRecord(base, "", ctx) is not None and not ctx.fIncomplete
    ctx.Done()
    assert scanned(stack) == ["shapes/base.py"] * 2
    assert stack.mgr.fPassPlanner.fPrimaryQueue == []


def test_resolve_reaches_the_engine_and_hands_its_context_back(stack):
    ctx = stack.ctx()
    ctx.Done()
    try:
        stack.resolve("app.py", "", "box")
    except NotImplementedError as exc:
        # The engine's Resolve is not built yet: reaching it is all there is.
        assert "not available yet" in str(exc)
    again = stack.ctx()
    assert again is ctx  # the pool's last context done: resolve's own, handed back
    again.Done()


def test_resolve_a_name_of_the_fixture(stack):
    # box = Box(2), where shapes imports Square as Box.
    (box,) = stack.resolve("app.py", "", "box")
    assert box.IsInstance() and box.GetClassNameOfInstance() == "Square|0|"
    assert box.loc == stack.loc("shapes/derived.py")


def test_close_leaves_no_engine_cache_or_database(root):
    previous = singleton.GetSingletons().fAnalysisMgr
    stack = analysisstack.Open(str(root))
    ctx = stack.ctx()
    stack.engine.GetNestRecord(stack.loc("shapes/base.py"), "", ctx)
    ctx.Done()
    mgr, engine, planner = stack.mgr, stack.engine, stack.mgr.fPassPlanner
    cache, db, loc_cache = mgr.fInfoCache, mgr.fAnalysisDb, mgr.fLocCache
    folder, conn = os.path.dirname(db.fPath), db._fConn
    stack.close()
    assert engine.destroyed() and cache.destroyed() and db.destroyed() and loc_cache.destroyed()
    with pytest.raises(sqlite3.ProgrammingError):
        conn.execute("select 1")
    assert (mgr.fTypeSolver, mgr.fPassPlanner, mgr.fInfoCache, mgr.fAnalysisDb) == (None, None, None, None)
    assert planner.destroyed()
    assert not os.path.exists(folder)
    assert singleton.GetSingletons().fAnalysisMgr is previous
    assert stack.mgr is None and stack.engine is None
    stack.close()  # twice is harmless
