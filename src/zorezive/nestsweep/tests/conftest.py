import os
import shutil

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


@pytest.fixture(scope="session")
def scanned_basics(tmp_path_factory):
    """copy(folder): the path of a new copy, in folder, of an analysis
    database that holds the records of the modules every first scan reads
    (builtins, typing and what they import). They are scanned once for the
    session: a new database spends seconds on them before its first file."""
    import analysisstack
    folder = tmp_path_factory.mktemp("basics")
    (folder / "proj").mkdir()
    (folder / "proj" / "m.py").write_text("x = 1\n")
    db_path = str(folder / "basics.db")
    stack = analysisstack.Open(str(folder / "proj"), db_path=db_path)
    try:
        assert stack.ScanFile("m.py")
        assert stack.mgr.fInfoCache.GetNestRecord(stack.mgr.fLocCache.GetBuiltinLoc(), "") is not None
    finally:
        stack.close()

    def copy(into):
        path = str(into / "analysis.db")
        # Closed, the database is one file; a log left beside it goes along.
        for suffix in ("", "-wal"):
            if os.path.exists(db_path + suffix):
                shutil.copyfile(db_path + suffix, path + suffix)
        return path

    return copy


@pytest.fixture
def basics_db(scanned_basics, tmp_path_factory):
    """basics_db(): the path of a new copy of the session's database of the
    basic modules, for one stack to open and write; the copies go after the
    test (their stacks closed first: fixtures that use this one end first)."""
    folders = []

    def copy():
        folders.append(tmp_path_factory.mktemp("db"))
        return scanned_basics(folders[-1])

    yield copy
    for folder in folders:
        shutil.rmtree(str(folder), ignore_errors=True)
