"""A command asked to end by SIGTERM (`kill`, `timeout`) or SIGHUP (its
terminal gone) ends as a Ctrl-C ends it: the signal raises CTerminated, a
KeyboardInterrupt, so that it passes every catch-all and every native
handler of a callback's errors on its way to the main job, and the clean-ups
on the way run (the temporary analysis database removed, a database
closed). The command then ends quietly with the status a shell gives a
program the signal ended, 128 + its number. A second such signal while the
clean-ups run ends the process at once, as a second Ctrl-C does. A signal
ignored when the command started (`nohup`) stays ignored."""
import contextlib
import os
import signal
import sys

from vorn_commands import closedpipe

# The signals that end a command this way.
kEndingSignals = tuple(getattr(signal, name) for name in ("SIGTERM", "SIGHUP") if hasattr(signal, name))


class CTerminated(KeyboardInterrupt):
    """The command was asked to end by the signal args[0]."""

    @property
    def status(self):
        return 128 + self.args[0]


def _OnEndingSignal(signum, frame):
    # The first one unwinds; from now on the next one ends the process.
    for number in kEndingSignals:
        if signal.getsignal(number) is _OnEndingSignal:
            signal.signal(number, signal.SIG_DFL)
    raise CTerminated(signum)


def _EndsAtOnceWhenLost(hook):
    """sys.unraisablehook that ends the process at once, with the status,
    when CTerminated lands where no exception can go on (a weakref
    callback, a __del__): printed and dropped, the command would run on.
    The finalizers still to run would lose it again, so the clean-ups are
    left, as after a Ctrl-C lost there. Any other goes to hook."""
    def ends(unraisable):
        if unraisable.exc_type is None or not issubclass(unraisable.exc_type, CTerminated):
            hook(unraisable)
            return
        os._exit(end_terminated(unraisable.exc_value))
    return ends


@contextlib.contextmanager
def termination_ends_command():
    """While it lasts, SIGTERM and SIGHUP at their defaults raise
    CTerminated; what was set before is set again after."""
    previous = {}
    try:
        for number in kEndingSignals:
            if signal.getsignal(number) == signal.SIG_DFL:
                previous[number] = signal.signal(number, _OnEndingSignal)
    except ValueError:  # not the main thread: its signals are not ours to set
        pass
    hook = sys.unraisablehook
    sys.unraisablehook = _EndsAtOnceWhenLost(hook)
    try:
        yield
    finally:
        sys.unraisablehook = hook
        for number, handler in previous.items():
            signal.signal(number, handler)


def end_terminated(terminated):
    """The end of a command a signal asked to end: what the standard streams
    still hold goes out as it can (what they cannot take, nowhere); the
    status."""
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except (OSError, ValueError, AttributeError):
            if stream is sys.stdout:
                closedpipe.drop_pending_output()
    return terminated.status
