"""The record cache's needs-scan requests: grouped by scan name, queued at
the given or the interactive priority, and the idle callback scheduled."""
import logging

import pytest

from conftest import D, P


def emit(mgr, requests, priority=None):
    mgr.fInfoCache.emit("needs-scan-added", mgr.fInfoCache, requests, priority)


def test_an_empty_set_still_schedules_the_idle_callback(planner, mgr, heard):
    emit(mgr, set())
    assert planner._fScanQueue.Empty() and heard == [("scheduled",)]


@pytest.mark.parametrize("priority, expected", [(None, 1), (0, 0), (2, 2)])
def test_requests_are_grouped_by_scan_name(planner, mgr, files, priority, expected):
    a, b = files[:2]
    queue = planner._fScanQueue
    requests = [(a, "f", D), (b, "", P), (a, "g", D), (b, "h", P)]
    emit(mgr, requests, priority)
    assert [queue._FindScanPriority(loc, scope, scan) for loc, scope, scan in requests] == [expected] * 4
    status = planner.GetStatus().queue_status_list
    assert sorted((s.scan_name, s.file_count) for s in status) == [(D, 1), (P, 1)]


def test_a_request_that_is_not_a_triple(planner, mgr, files, caplog):
    with pytest.raises(ValueError, match="unpack"):
        planner._CB_NeedsScanAdded(mgr.fInfoCache, [(files[0], "f")], None)
    heard = []
    mgr.fInfoCache.connect("needs-scan-added", lambda *args: heard.append(args))
    with caplog.at_level(logging.DEBUG):
        emit(mgr, [(files[0], "f", P, 4)])
    assert len(heard) == 1  # the emission went on with the other handlers
    assert "Error during emit" in caplog.text and "unpack" in caplog.text


def test_the_handler_takes_exactly_three_positional_arguments(planner, mgr):
    with pytest.raises(TypeError):
        planner._CB_NeedsScanAdded(mgr.fInfoCache, set())
    with pytest.raises(TypeError):
        planner._CB_NeedsScanAdded(info_cache=mgr.fInfoCache, needs_scan_added=set(), priority=None)
