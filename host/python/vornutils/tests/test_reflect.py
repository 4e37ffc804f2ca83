"""The reflect stand-in: reporting the exception being handled and raising
with a given traceback."""
import logging
import sys

import pytest

from vornutils import reflect


def test_report_logs_the_exception_being_handled(caplog):
    with caplog.at_level(logging.ERROR, logger="vorn.reflect"):
        try:
            raise KeyError("x")
        except KeyError:
            assert reflect.ReportCurrentException(suppress_gui=True) is None
    record, = caplog.records
    assert record.exc_info[0] is KeyError


def test_report_outside_an_exception_does_nothing(caplog):
    reflect.ReportCurrentException(suppress_gui=True)
    assert caplog.records == []


def test_raise_with_traceback_keeps_the_traceback():
    try:
        raise KeyError("inner")
    except KeyError:
        tb = sys.exc_info()[2]
    with pytest.raises(ValueError) as error:
        reflect.RaiseWithTraceback(ValueError("outer"), tb)
    frames = []
    entry = error.value.__traceback__
    while entry:
        frames.append(entry.tb_frame.f_code.co_name)
        entry = entry.tb_next
    assert frames[-1] == "test_raise_with_traceback_keeps_the_traceback" and len(frames) >= 2
