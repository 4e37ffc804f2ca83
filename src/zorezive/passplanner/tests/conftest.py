import pytest

from vornbase import location
from zorezive import passplanner as pp
from zorezive.analysismgr import CLocationDataCache, LocationForPath

P, D = ":p", ":d"


@pytest.fixture
def cache():
    cache = CLocationDataCache()
    yield cache
    cache.destroy()


@pytest.fixture
def queue(cache, loop):
    """A queue over a fresh location data cache, the primary scan ordered
    first; its signals are emitted when the test pumps `loop`."""
    queue = pp._CScanQueue(cache)
    queue.SetScansToOrder({P: 0, D: 1})
    yield queue
    if not queue.destroyed():
        queue.destroy()


@pytest.fixture
def files():
    """Locations of local files, kept alive for the test."""
    return [location.CreateFromUrl("file:///proj/m%d.py" % i) for i in range(8)]


def order(queue):
    """Every queued request in the order the queue serves them (taken with
    First and removed), leaving the queue empty."""
    served = []
    while True:
        item = queue.First()
        if item.loc is None:
            return served
        served.append(item)
        queue.RemoveScanTriple(item[:3], item.priority)


@pytest.fixture
def mgr(tmp_path, loop):
    """The harness's analysis manager over a fresh record cache, published
    in the registry while the test runs."""
    from singleton import GetSingletons
    from zorezive import analysismgr
    registry = GetSingletons()
    previous = registry.fAnalysisMgr
    mgr = analysismgr.CreateAnalysisMgr()
    mgr.OpenRecordCache(str(tmp_path / "analysis.db"))
    yield mgr
    mgr.CloseRecordCache()
    mgr.fAnalysisFactory.destroy()
    registry.fAnalysisMgr = previous


@pytest.fixture
def planner(mgr):
    planner = pp.CPassPlanner(200, mgr)
    planner._fScanQueue.SetScansToOrder({P: 0, D: 1})
    yield planner
    if not planner.destroyed():
        planner.destroy()


@pytest.fixture
def heard(planner):
    """The planner's "scheduled" and "end" emissions, in order."""
    heard = []
    for name in ("scheduled", "end"):
        planner.connect(name, lambda *args, name=name: heard.append((name,) + args))
    return heard


def private(obj, name):
    """A field named with two leading underscores, as written."""
    return getattr(obj, name)


def planner_calls(loop, planner):
    """The names of the planner's own callbacks the loop holds, sorted."""
    names = []
    for source in list(loop._sources.values()):
        if getattr(source.callback, "__self__", None) is planner:
            names.append(source.callback.__name__)
    return sorted(names)


@pytest.fixture
def quiet(planner):
    """The planner without the basic modules or import follow-ups."""
    planner._QueueBasicModules(0)
    planner._fScanQueue.Clear()
    private(planner, "__fWholeFilesToCheck").clear()
    planner._fAnalyzeFoundImports = False
    return planner


def scan_whole_file(loc):
    """Runs the whole-file primary scan of loc to its end, outside the planner."""
    import time
    from zorezive import nestsweep
    scanner = nestsweep.CWholeFilePrimaryScanner(loc)
    try:
        while scanner.Scan(time.time() + 1.0) is nestsweep.kTimedOut:
            pass
    finally:
        scanner.destroy()


@pytest.fixture
def module(tmp_path, mgr):
    """m.py with a def f, its primary records made."""
    import analysisstack
    mgr.fLogicalAnalyzer, mgr.fPyiLogicalAnalyzer = analysisstack._Analyzers(analysisstack._kRunningVersion)
    path = tmp_path / "m.py"
    path.write_text("def f(x):\n    return x\n")
    loc = LocationForPath(str(path))
    scan_whole_file(loc)
    return loc
