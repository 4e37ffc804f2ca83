"""A command whose output is closed (`scripts/main index | head -1`) ends
at once and quietly, as a Ctrl-C ends it: the error of the first write that
finds the pipe closed becomes COutputClosed, which is no Exception, so that
it passes every catch-all between the write and the main job (a main-loop
callback's, the planner's, a query's) as KeyboardInterrupt does, and the
stack's own clean-up runs on the way."""
import contextlib
import os
import signal
import sys

# The exit status then: the one a shell gives a program SIGPIPE ended.
kOutputClosedStatus = 128 + signal.SIGPIPE


class COutputClosed(BaseException):
    """Standard output's reader has gone."""


class CClosedOutputGuard:
    """Standard output while a command runs: a write or flush that finds the
    pipe closed raises COutputClosed, and so does every one after it (a
    native print drops the error of its own write, the next one tells)."""

    def __init__(self, out):
        self.out = out
        self.closed = False

    def write(self, text):
        return self._Do(self.out.write, text)

    def flush(self):
        return self._Do(self.out.flush)

    def _Do(self, fn, *args):
        if self.closed:
            raise COutputClosed()
        try:
            return fn(*args)
        except BrokenPipeError:
            self.closed = True
            raise COutputClosed() from None

    def __getattr__(self, name):
        # encoding, isatty, fileno, ... are the real standard output's.
        return getattr(self.out, name)


@contextlib.contextmanager
def closed_output_ends_command():
    """While it lasts, a write to a closed standard output raises
    COutputClosed (when standard output is there at all)."""
    previous = sys.stdout
    if previous is None:
        yield
        return
    sys.stdout = CClosedOutputGuard(previous)
    try:
        yield
    finally:
        sys.stdout = previous


def end_quietly():
    """The end of a command whose output was closed: what is still buffered
    for it goes nowhere (no report of a failed flush at exit); the status."""
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
    except (OSError, AttributeError, ValueError):
        pass
    return kOutputClosedStatus
