import pytest

from zorezive.logicalcache import CLogicalLineCache
from zorezive.llinecache import SplitCodeLogicals


@pytest.fixture
def named():
    """The logical lines of a text as the analysis reads them (lines without
    tokens left out), each named with its scope by the change finder."""
    caches = []

    def name(text):
        cache = CLogicalLineCache(text, split=SplitCodeLogicals)
        caches.append(cache)
        return cache.fLogicals

    yield name
    for cache in caches:
        cache.destroy()


@pytest.fixture
def registry():
    """The script layer's registry with a fresh cache manager (and savable
    manager) for the test; the managers it had are put back afterwards."""
    from singleton import GetSingletons
    from vornutils import cachemgr, savable
    singletons = GetSingletons()
    saved = {name: getattr(singletons, name) for name in singletons.__slots__}
    singletons.fCacheMgr = cachemgr.CCacheMgr()
    singletons.fSavableMgr = savable.CSavableMgr()
    yield singletons
    for name, value in saved.items():
        setattr(singletons, name, value)


@pytest.fixture
def source(tmp_path):
    """Writes a file under the test's folder and gives its location."""
    from zorezive.analysismgr import LocationForPath

    def write(name, text):
        path = tmp_path / name
        if isinstance(text, bytes):
            path.write_bytes(text)
        else:
            path.write_text(text, encoding="utf-8")
        return LocationForPath(str(path))

    return write
