"""Stand-in for the script layer's exception reporting."""
import logging
import sys

_kLog = logging.getLogger("vorn.reflect")


def ReportCurrentException(suppress_gui=False, extra_msg=None):
    """Reports the exception being handled, with its traceback, to the log
    "vorn.reflect" (the environment would also show a dialog unless
    suppress_gui is true) and returns. Outside an except block it does
    nothing."""
    exc_type, value, tb = sys.exc_info()
    if exc_type is None:
        return
    message = "Unexpected exception" + (": %s" % extra_msg if extra_msg else "")
    _kLog.error(message, exc_info=(exc_type, value, tb))


def RaiseWithTraceback(exc, tb):
    """Raises exc (an exception object) with the traceback tb."""
    raise exc.with_traceback(tb)
