"""Scope records on demand, over the real record cache and a pass planner
of the test's own: what is scanned, built or left missing, and what the
context learns of it."""
import types

import pytest

from zorezive import analysis, analysismgr
from zorezive import nestrecord
from zorezive import typesolver as ts
from zorezive.logicalcache import CLogicalLineCache


class Planner:
    """A pass planner whose scans store what the test says."""

    def __init__(self, mgr, scans=None, answer=True, build=None):
        self.fAnaMgr = types.SimpleNamespace(fPrimaryScanName=":p")
        self.mgr = mgr
        self.scans = scans or {}   # scope name -> a record, or None for "does not exist"
        self.answer = answer
        self.build = build or {}   # instance scope -> what BuildInstanceScopeNoScanning answers
        self.asked = []

    def TryToScanDictNow(self, loc, scope, needs_scan, end_time):
        self.asked.append(("scan", loc, scope, dict(needs_scan), end_time))
        if scope in self.scans:
            store(self.mgr, loc, scope, does_not_exist=self.scans[scope] is None)
        return self.answer

    def BuildInstanceScopeNoScanning(self, loc, scope, end_time):
        self.asked.append(("build", loc, scope))
        built = self.build.get(scope)
        return built(loc, scope) if callable(built) else built


def key(loc, scope):
    return nestrecord.CNestRecordKey(loc, scope, ":p", loc, scope)


def store(mgr, loc, scope, does_not_exist=False, type_equivs=None):
    record = nestrecord.CNestRecord(key(loc, scope), b"", 1000.0, False, does_not_exist)
    if type_equivs:
        record.type_equivs = type_equivs
    mgr.fInfoCache.AddNestRecordListForSingleScan(loc, scope, ":p", [record])
    return record


@pytest.fixture
def stack(tmp_path, registry):
    mgr = analysismgr.CAnalysisMgr(analysismgr.CStdlibAnalysisFactory(analysismgr.CPyConfig()))
    mgr.OpenRecordCache(str(tmp_path / "records.sqlite"))
    registry.fAnalysisMgr = mgr
    path = tmp_path / "m.py"
    path.write_text("class Box:\n    pass\n")
    engine = ts.CNativeTypeSolverImpl(types.SimpleNamespace(fLog=None), mgr)
    yield types.SimpleNamespace(mgr=mgr, engine=engine, loc=analysismgr.LocationForPath(str(path)))
    engine.destroy()
    mgr.CloseRecordCache()


def with_planner(stack, **kwargs):
    stack.mgr.fPassPlanner = Planner(stack.mgr, **kwargs)
    return stack.mgr.fPassPlanner


def state(ctx):
    return ctx.fReasonIncomplete if ctx.fIncomplete else None


def test_a_missing_scope_scanned_on_demand(stack):
    planner = with_planner(stack, scans={"": True})
    ctx = stack.engine.NewContext()
    record = stack.engine.GetNestRecord(stack.loc, "", ctx)
    assert record is not None and record.for_scope == "" and not record.does_not_exist
    assert state(ctx) is None and (stack.loc, "") in ctx.fScopesSeen
    (what, loc, scope, needs_scan, end_time), = planner.asked
    assert (what, loc, scope, end_time) == ("scan", stack.loc, "", ctx.end_time)
    assert ":p" in needs_scan[(stack.loc, "")]
    ctx.Done()


def test_a_rescanned_scope_that_does_not_exist_gives_none(stack):
    with_planner(stack, scans={"Gone": None})
    ctx = stack.engine.NewContext()
    assert stack.engine.GetNestRecord(stack.loc, "Gone", ctx) is None
    assert state(ctx) is None
    ctx.Done()


@pytest.mark.parametrize("end_time, reason", [(None, "cannot-scan"), (1.0, "out-of-time")])
def test_a_scan_that_did_not_run_leaves_the_context_incomplete(stack, end_time, reason):
    """The planner could not scan: the answer is not the scope's, and must not
    be cached as complete."""
    with_planner(stack, answer=False)
    ctx = stack.engine.NewContext() if end_time is None else stack.engine.NewContext(end_time)
    assert stack.engine.GetNestRecord(stack.loc, "", ctx) is None
    assert state(ctx) == reason
    ctx.Done()


def test_a_read_after_the_scan_still_missing_the_primary_scan(stack):
    with_planner(stack, answer=True)  # says read again, but stores nothing
    ctx = stack.engine.NewContext()
    assert stack.engine.GetNestRecord(stack.loc, "", ctx) is None
    assert state(ctx) == "cannot-scan"
    ctx.Done()


def test_with_scanning_forbidden_a_missing_primary_scan(stack):
    planner = with_planner(stack)
    ctx = stack.engine.NewContext(dont_scan=True)
    assert stack.engine.GetNestRecord(stack.loc, "", ctx) is None
    assert state(ctx) == "cannot-scan"
    assert (stack.loc, "", ":p") in ctx.fNeedsScan
    assert planner.asked == []   # nothing scanned, no instance scope to build
    ctx.Done()


def test_with_scanning_forbidden_an_instance_scope_built_from_stored_records(stack):
    store(stack.mgr, stack.loc, "Box")
    built = {}

    def build(loc, scope):
        built["record"] = store(stack.mgr, loc, scope)
        return built["record"]

    planner = with_planner(stack, build={"Box:": build})
    ctx = stack.engine.NewContext(dont_scan=True)
    record = stack.engine.GetNestRecord(stack.loc, "Box:", ctx)
    assert record is built["record"] and state(ctx) is None
    assert [asked[0] for asked in planner.asked] == ["build"]
    ctx.Done()


def test_an_instance_scope_of_a_specialized_class_is_a_private_copy(stack):
    store(stack.mgr, stack.loc, "Box|0|:")
    with_planner(stack)
    ctx = stack.engine.NewContext()
    record = stack.engine.GetNestRecord(stack.loc, "Box|0|[int]:", ctx)
    cached = stack.engine.GetNestRecord(stack.loc, "Box|0|:", ctx)
    assert record is not cached and record.specialized_cls_name == "Box|0|[int]"
    assert cached.specialized_cls_name is None
    assert (stack.loc, "Box|0|:") in ctx.fScopesSeen
    ctx.Done()


def test_a_stored_record_needs_no_planner(stack):
    store(stack.mgr, stack.loc, "")
    stack.mgr.fPassPlanner = None
    assert stack.engine.GetNestRecord(stack.loc, "") is not None


def test_a_planner_answer_of_the_wrong_class_is_refused(stack):
    with_planner(stack, build={"Box:": 5})
    ctx = stack.engine.NewContext(dont_scan=True)
    with pytest.raises(TypeError, match="CNestRecord"):
        stack.engine.GetNestRecord(stack.loc, "Box:", ctx)
    ctx.Done()


def test_argument_checks(stack):
    with pytest.raises(TypeError, match="'ctx' has incorrect type"):
        stack.engine.GetNestRecord(stack.loc, "", "ctx")
    with pytest.raises(TypeError, match="'scope_name' has incorrect type"):
        stack.engine.GetNestRecord(stack.loc, None)


def test_get_is_def(stack):
    from zorezive import namefacts as nf
    with_planner(stack, answer=False)
    store(stack.mgr, stack.loc, "C|0|",
          type_equivs={"f": nf.BuildDefInfoStr(nf.kMethodPrefix, "C|0|.f|0|", "(self)", ()), "g": b":n1"})
    store(stack.mgr, stack.loc, "C|0|.f|0|")           # a record that does not give its kind
    store(stack.mgr, stack.loc, "C|0|.g|0|")
    ctx = stack.engine.NewContext()
    assert stack.engine.GetIsDef(stack.loc, "C|0|.f|0|", ctx) is True
    assert stack.engine.GetIsDef(stack.loc, "C|0|.g|0|", ctx) is False    # bound, but not by a def
    assert stack.engine.GetIsDef(stack.loc, "C|0|.h|0|", ctx) is False    # no record at all
    ctx.Done()


def test_get_is_def_of_an_empty_name_reads_nothing(stack):
    stack.mgr.fPassPlanner = None   # any read of a missing record would need it
    assert stack.engine.GetIsDef(stack.loc, "", None) is False


@pytest.mark.parametrize("read_again, set_aside", [(True, True), (False, True), (True, False)])
def test_a_derived_record_set_aside_leaves_its_scan_among_what_the_answer_needs(stack, read_again, set_aside):
    """A record another scope's scan derived into the scope, set aside until
    that scan makes it again (what it read was edited): a scan on demand runs
    primary scans only, so the answer goes without it, and the context says
    which scan it lacks (the answer is not cut short)."""
    planner = with_planner(stack, answer=read_again)
    store(stack.mgr, stack.loc, "f|0|")
    derived = nestrecord.CNestRecordKey(stack.loc, "f|0|", ":d", stack.loc, "g|0|")
    record = nestrecord.CNestRecord(derived, b"", 1000.0, False, False)
    record.type_equivs = {":a0": b":tint|0|:"}
    stack.mgr.fInfoCache.AddNestRecordListForSingleScan(stack.loc, "g|0|", ":d", [record])
    if set_aside:
        edit = analysis.CZoReziveAnalysis(stack.loc, CLogicalLineCache("", None))
        edit.ScopeLogicalsModified(["g|0|"])
        assert derived in stack.mgr.fInfoCache._fCrossFileData._fAllNeedsScanInfoKeys
    ctx = stack.engine.NewContext()
    answer = stack.engine.GetNestRecord(stack.loc, "f|0|", ctx)
    assert (":a0" in (answer.type_equivs or {})) is not set_aside and state(ctx) is None
    if set_aside:
        assert (stack.loc, "g|0|", ":d") in ctx.fNeedsScan
        assert [asked[:3] for asked in planner.asked] == [("scan", stack.loc, "f|0|")]
    else:
        assert ctx.fNeedsScan is None and planner.asked == []
    ctx.Done()
