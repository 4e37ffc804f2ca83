import pytest

from singleton import GetSingletons


@pytest.fixture(scope="session")
def _stdlib_mgr():
    import analysisstack
    from zorezive import analysismgr
    factory = analysismgr.CStdlibAnalysisFactory(analysismgr.CPyConfig())
    stack = analysisstack.OpenFor(analysismgr.CAnalysisMgr(factory))
    # Display names infer within half a second: the builtins and typing are
    # scanned first, under a budget of their own.
    ctx = stack.ctx(60.0)
    cache = stack.mgr.fLocCache
    for loc in (cache.GetBuiltinLoc(), cache.GetTypingLoc(), cache.GetTypingPyiLoc()):
        stack.engine.GetNestRecord(loc, "", ctx)
    ctx.Done()
    yield stack.mgr
    stack.close()


@pytest.fixture
def stdlib_mgr(_stdlib_mgr):
    """The analysis manager of the interpreter at hand (its stand-in factory,
    location cache, record cache and engine), published in the registry for
    the test."""
    registry = GetSingletons()
    previous = registry.fAnalysisMgr
    registry.fAnalysisMgr = _stdlib_mgr
    yield _stdlib_mgr
    registry.fAnalysisMgr = previous
