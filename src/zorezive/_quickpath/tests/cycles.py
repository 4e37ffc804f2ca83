"""Reference cycles through each collectable class of zorezive._quickpath,
one per field a script can reach (see src/common/tests/test_every_module.py).

A cursor's text is bytes or None and a logger's name a str: no cycle passes
through them. What every instance does hold is its class, which a subclass
can make part of a cycle."""
from cycletools import through_class
from zorezive._quickpath import CBytesTokenizer, CLogger


def logger_through_output_file(canary):
    logger = CLogger("log")
    logger.SetOutputFile([logger, canary])


CYCLES = {
    "zorezive._quickpath.CBytesTokenizer": [through_class(CBytesTokenizer, b"(x)")],
    "zorezive._quickpath.CLogger": [logger_through_output_file, through_class(CLogger, "log")],
}
