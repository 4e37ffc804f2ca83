"""Stand-in for the script layer's miscellaneous utilities."""

import logging
import sys


def LogException():
    """Report the exception being handled, with its traceback."""
    exc_info = sys.exc_info()
    if exc_info[0] is None:
        return
    logging.getLogger("vorn").error("Unhandled exception", exc_info=exc_info)
