"""A command's standard streams. A command whose output is closed
(`scripts/main index | head -1`) ends at once and quietly, as a Ctrl-C ends
it: the error of the first write that finds the pipe closed becomes
COutputClosed, which is no Exception, so that it passes every catch-all
between the write and the main job (a main-loop callback's, the planner's, a
query's) as KeyboardInterrupt does, and the stack's own clean-up runs on the
way. A write that fails otherwise (a full disk, `> /dev/full`) ends it the
same way as COutputFailed, told in one line. A command started without
standard output or standard error (`>&-`, `2>&-`) runs as with one sent
nowhere."""
import contextlib
import os
import signal
import sys

# The exit status then: the one a shell gives a program SIGPIPE ended.
kOutputClosedStatus = 128 + signal.SIGPIPE
# The exit status of a command whose output could not be written.
kOutputFailedStatus = 1


class COutputClosed(BaseException):
    """Standard output's reader has gone."""


class COutputFailed(BaseException):
    """A write to standard output failed (args[0]: the OSError)."""


class CClosedOutputGuard:
    """Standard output while a command runs: a write or flush that finds the
    pipe closed raises COutputClosed, one that fails otherwise COutputFailed,
    and so does every one after it (a native print drops the error of its
    own write, the next one tells)."""

    def __init__(self, out):
        self.out = out
        self._ended = None   # (exception type, args) once a write failed

    def write(self, text):
        return self._Do(self.out.write, text)

    def flush(self):
        return self._Do(self.out.flush)

    def _Do(self, fn, *args):
        if self._ended is not None:
            kind, reason = self._ended
            raise kind(*reason)
        try:
            return fn(*args)
        except BrokenPipeError:
            self._ended = (COutputClosed, ())
        except OSError as exc:
            self._ended = (COutputFailed, (exc,))
        kind, reason = self._ended
        raise kind(*reason)

    def __getattr__(self, name):
        # encoding, isatty, fileno, ... are the real standard output's.
        return getattr(self.out, name)


# The descriptors of the standard streams a command writes.
kStandardStreams = (("stdout", 1), ("stderr", 2))


def missing_streams_sent_nowhere():
    """Gives a standard stream the process started without (`2>&-`) the null
    device, on its own descriptor: the command writes there as to any stream,
    and a file it opens later never takes the descriptor of a stream that
    native code and child processes write to."""
    for name, fd in kStandardStreams:
        if getattr(sys, name) is not None:
            continue
        null = os.open(os.devnull, os.O_WRONLY)
        if null != fd:
            os.dup2(null, fd)
            os.close(null)
        setattr(sys, name, open(fd, "w", errors="backslashreplace"))


@contextlib.contextmanager
def closed_output_ends_command():
    """While it lasts, a write to standard output that finds it closed
    raises COutputClosed, one that fails otherwise COutputFailed."""
    previous = sys.stdout
    sys.stdout = CClosedOutputGuard(previous)
    try:
        yield
    finally:
        sys.stdout = previous


def drop_pending_output():
    """What is still buffered for a standard output that cannot take it goes
    nowhere: no report of a failed flush at exit."""
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
    except (OSError, AttributeError, ValueError):
        pass


def end_quietly():
    """The end of a command whose output was closed; the status."""
    drop_pending_output()
    return kOutputClosedStatus


def end_failed(failed, who):
    """The end of a command whose output could not be written (failed: the
    COutputFailed): one line on standard error that begins with who (the
    command as the user ran it); the status."""
    drop_pending_output()
    error = failed.args[0]
    print("%s: cannot write to standard output: %s" % (who, error.strerror or error), file=sys.stderr)
    return kOutputFailedStatus
