import pytest

from vornbase import location
from zorezive import passplanner as pp
from zorezive.analysismgr import CLocationDataCache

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
