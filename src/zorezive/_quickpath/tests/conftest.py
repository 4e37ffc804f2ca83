import contextlib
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
