import pytest

from singleton import GetSingletons


@pytest.fixture(scope="session")
def _stdlib_mgr():
    import analysisstack
    from zorezive import analysismgr
    factory = analysismgr.CStdlibAnalysisFactory(analysismgr.CPyConfig())
    stack = analysisstack.OpenFor(analysismgr.CAnalysisMgr(factory))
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
