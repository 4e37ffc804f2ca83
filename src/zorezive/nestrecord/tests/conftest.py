"""Fixtures of the nestrecord tests: locations, keys and records, a
main loop of the tests' own, and the registry's serializer."""
import types

import pytest

import singleton
from guiutils import vgtk
from vornbase import location
from zorezive import nestrecord as nr


@pytest.fixture
def locs():
    """Three files (kept alive for the test: locations are interned weakly)."""
    return types.SimpleNamespace(a=location.CreateFromUrl("file:///p/a.py"),
                                 b=location.CreateFromUrl("file:///p/b.py"),
                                 c=location.CreateFromUrl("file:///p/c.py"))


@pytest.fixture
def loop():
    """A main loop that runs only when the test pumps it."""
    loop = vgtk.MainLoop(clock=vgtk.ManualClock())
    previous = vgtk.set_loop(loop)
    yield loop
    vgtk.set_loop(previous)


@pytest.fixture
def registry_serializer():
    """The registry's analysis manager holds a record cache whose serializer
    records reach through GetSerializedData."""
    registry = singleton.GetSingletons()
    previous = registry.fAnalysisMgr
    serializer = nr.CNestRecordSerializer()
    registry.fAnalysisMgr = types.SimpleNamespace(fInfoCache=types.SimpleNamespace(fInfoSerializer=serializer))
    yield serializer
    registry.fAnalysisMgr = previous
