"""The to-check list of the primary feeding is the same list in the same
order, and the freshness check takes the same chunks from it, whether a
script reads it before, in the middle of or after the work, or never."""
import io
import sys
import time

import pytest

from conftest import private
from vornbase import location


def feed(planner, files, steps, read_at):
    """Runs the steps, reading the list after step `read_at` (None: never
    during the work); the list as it ends, and the lists read on the way."""
    seen = []
    for i, step in enumerate(steps):
        step(planner, files)
        if i == read_at:
            seen.append(private(planner, "__fWholeFilesToCheck"))
    final = private(planner, "__fWholeFilesToCheck")
    return [list(final)] + [list(s) for s in seen], all(s is final for s in seen)


STEPS = [
    lambda p, f: p.AddPairsToPrimaryQueue([(f[0], "*"), (f[1], "b"), (f[2], "*")]),
    lambda p, f: p.AddPairsToPrimaryQueue([(f[3], "*"), (f[1], "a")], False),
    lambda p, f: p.AddPairsToPrimaryQueue([(f[1], "b"), (f[4], "c")], True, 0),   # a better priority moves b
    lambda p, f: p.AddPairsToSecondaryQueue([(f[5], "*")], False),
    lambda p, f: p.AddPairsToPrimaryQueue([(f[0], "*"), (f[3], "*")], False),     # queued already: nothing
    lambda p, f: p.AddPairsToPrimaryQueue([(f[6], "*"), (f[7], "*")], True, 1),
]


@pytest.mark.parametrize("read_at", [None, 0, 2, 5])
def test_the_same_list_whenever_it_is_read(planner, files, read_at):
    (final, *seen), same = feed(planner, files, STEPS, read_at)
    a, b, c, d, e, f, g, h = files
    assert final == [(h, 1), (g, 1), (e, 0), (b, 0), (c, 1), (b, 1), (a, 1), (d, 2), (b, 2)]
    assert same and all(s == final for s in seen)


def test_reading_the_list_moves_the_locations_references(planner, files):
    # Each pair of the list holds its location as the planner's own queue
    # held it: reading the list neither adds a reference nor drops one.
    for step in STEPS:
        step(planner, files)
    held = [sys.getrefcount(f) for f in files]
    listed = private(planner, "__fWholeFilesToCheck")
    assert [sys.getrefcount(f) for f in files] == held
    assert [sum(pair[0] is f for pair in listed) for f in files] == [1, 3, 1, 1, 1, 0, 1, 1]


@pytest.mark.parametrize("read_first", [False, True])
def test_the_freshness_check_takes_the_same_chunks(planner, files, monkeypatch, read_first):
    started = []
    monkeypatch.setattr(location, "_WaitForInspectMultiple", lambda locs, cb, force=False: started.append(list(locs)))
    out = io.StringIO()
    planner.fLog.SetOutputFile(out)
    if read_first:
        private(planner, "__fWholeFilesToCheck")
    pairs = [(files[i % 8], "s%d" % i) for i in range(60)]
    planner.AddPairsToPrimaryQueue(pairs[:30], False)
    planner.AddPairsToPrimaryQueue(pairs[30:], True)
    expected = [(loc, 1) for loc, _ in reversed(pairs[30:])] + [(loc, 2) for loc, _ in pairs[:30]]
    assert planner.__CheckWholeFiles(time.time() + 60) is False
    assert started == [[loc for loc, _ in expected[:50]], [loc for loc, _ in expected[50:]]]
    checked = [line for line in out.getvalue().splitlines() if "Checking whole files" in line]
    assert checked == ["IdleAnalysis: Checking whole files: %r" % (expected[:50],),
                       "IdleAnalysis: Checking whole files: %r" % (expected[50:],)]
    assert private(planner, "__fWholeFilesToCheck") == []


@pytest.mark.parametrize("read_before", [False, True])
def test_a_flush_starts_a_new_list(planner, files, read_before):
    planner.AddPairsToPrimaryQueue([(files[0], "*")])
    old = private(planner, "__fWholeFilesToCheck") if read_before else None
    planner.FlushQueue()
    planner.AddPairsToPrimaryQueue([(files[1], "*")], False)
    now = private(planner, "__fWholeFilesToCheck")
    assert now == [(files[1], 2)] and now is private(planner, "__fWholeFilesToCheck")
    if read_before:
        assert old == [(files[0], 1)] and old is not now
