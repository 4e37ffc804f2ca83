import contextlib
import subprocess
import sys

import pytest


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
