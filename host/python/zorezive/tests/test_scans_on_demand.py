"""The engine's queries on the fixture project with nothing scanned
beforehand: the pass planner scans the scopes they need at once, within the
query's budget, and stores their records; the same query again scans
nothing."""
import os
import shutil

import pytest

import analysisstack
from guiutils import vgtk
from vornbase import location
from zorezive import namefacts as nf
from zorezive import typesolver

FIXTURE = os.path.join(os.path.dirname(__file__), "fixture_project")


@pytest.fixture
def stack(tmp_path):
    previous = vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
    opened = analysisstack.Open(str(shutil.copytree(FIXTURE, tmp_path / "project")))
    yield opened
    opened.close()
    vgtk.set_loop(previous)


def resolve(stack, path, scope, expr):
    """The answers and the context's incompleteness, under the top-level
    budget."""
    ctx = stack.ctx(typesolver.kMaxInferenceTime)
    try:
        answers = stack.engine.Resolve(nf.FullyScopedName(stack.loc(path), scope, expr), ctx)
        return answers, (ctx.fIncomplete, ctx.fReasonIncomplete)
    finally:
        ctx.Done()


@pytest.mark.parametrize("path, scope, expr, is_instance, ibytes, defined_in", [
    ("app.py", "", "box", True, b":i", "shapes/derived.py"),  # an instance of Square
    ("app.py", "", "tell", False, b":ddescribe|0|(shape)", "shapes/__init__.py"),
    ("shapes/derived.py", "Square|0|.build|0|", "cls", False, b":cSquare|0|(Shape)", "shapes/derived.py"),
])
def test_queries_scan_what_they_need_on_demand(stack, path, scope, expr, is_instance, ibytes, defined_in):
    planner, cache = stack.mgr.fPassPlanner, stack.mgr.fInfoCache
    assert planner.fScopesScanned == []
    answers, incomplete = resolve(stack, path, scope, expr)
    assert incomplete == (False, None)  # answered within the budget
    assert [(a.IsInstance(), a.ibytes, a.loc) for a in answers] == [(is_instance, ibytes, stack.loc(defined_in))]
    scanned = list(planner.fScopesScanned)
    assert (stack.loc(path), scope) in scanned
    # Every scope scanned has its record in the cache, none scanned twice.
    assert len(set(scanned)) == len(scanned)
    for loc, scope_name in scanned:
        record = cache.GetNestRecord(loc, scope_name)
        assert record is not None, (location.PathForLocation(loc), scope_name)
    # Nothing is left half done: no guard, no primary scan queued for these.
    assert (planner._fPendingScanNowTriples, planner._fActiveScanNowTriples) == (set(), set())
    assert not set(planner.fPrimaryQueue) & set(scanned)

    again, incomplete = resolve(stack, path, scope, expr)
    assert incomplete == (False, None)
    assert [(a.IsInstance(), a.ibytes, a.loc) for a in again] == [(a.IsInstance(), a.ibytes, a.loc) for a in answers]
    assert planner.fScopesScanned == scanned
