import contextlib
import subprocess
import sys
import types

import pytest

from guiutils import vgtk
from vornbase import location


@contextlib.contextmanager
def _catching():
    seen = []
    previous = sys.unraisablehook
    sys.unraisablehook = lambda info: seen.append((info.object, info.exc_value))
    try:
        yield seen
    finally:
        sys.unraisablehook = previous


@pytest.fixture
def unraisable():
    """`with unraisable() as seen:` collects (where, exception) of every
    unraisable error reported in the block (set inside the test body, where
    pytest's own hook would otherwise take them)."""
    return _catching


@pytest.fixture
def run_optimized():
    """Runs code in a child `python -O` (assertions off, as the product
    runs) and gives its standard output."""
    def run(code):
        done = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, text=True, check=False)
        assert done.returncode == 0, done.stderr
        return done.stdout
    return run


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
