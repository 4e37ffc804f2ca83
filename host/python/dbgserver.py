# Debugger server: runs a Python program under stepcore.
#
# The debugger's own server script lives outside this repository; this is a
# small stand-in that drives the tracer the same way: it imports stepcore into
# the debugged process, calls init with real callbacks, sets breakpoints,
# starts the trace and runs the program as the module __main__, as the
# interpreter runs a script (the server itself moves to another name in
# sys.modules). At each stop it prints the stop's kind, file, line, thread
# name and locals, then carries out the next action given on the command line
# (continue when none is left). Its lines go to standard error; standard
# output is the program's alone.
#
# Runs under every interpreter the tracer supports here (2.7, 3.6 and later).
#
#     python dbgserver.py [options] [--] program.py [program args...]
#
# Options (repeatable where it makes sense):
#     --break FILE:LINE        set a breakpoint; the modifiers below apply to
#                              the most recent --break
#     --cond EXPR              its condition
#     --ignore N               its ignore count
#     --temp                   make it temporary
#     --do ACTION              next action at a stop (in order, one a stop;
#                              continue when none is left): continue (run to
#                              the next breakpoint), step_over (the next line
#                              of this function), step_over_line (as step_over,
#                              but past every part of this line), step_into
#                              (the next line, entering calls), step_out (the
#                              return of this function), stop (pause again at
#                              the thread's very next event)
#     --exc-mode N             exception mode (default 2: unhandled only)
#     --always-stop NAME       exception type (a builtin name) that always stops
#     --never-stop NAME        exception type that never stops
#     --stop-at-entry          stop at the program's first line
#     --imports                report modules imported from the program's folder
#                              (their names and files)
#     --no-thread-hooks        do not install the threading hooks
#     --no-eval-frame          do not use the frame-evaluation hook
#     --json                   one JSON object a line (on standard error), for
#                              tools and tests
#     --log FILE               tracer debug log
#     --stepcore-dir DIR       the folder stepcore is imported from; it is on
#                              sys.path only for that import, so that the
#                              program's path and environment stay its own
#                              (without it, stepcore comes from sys.path)

# Until the program's first line the run is the debug command's own: a
# Ctrl-C ends it at once with the line any command gives on one, never a
# traceback of the server's. Its handler is set first, with modules the
# interpreter has loaded before this file's first line. A Ctrl-C still
# pending from the interpreter's own start (compiling this file) is raised
# in the try, whose first step the interpreter never interrupts: at its
# next step up to 3.9, after the call in it on 3.10 (which looks only at
# calls and jumps). The finally tells it as the handler would.
try:
    import os
    import sys
    if sys.version_info[0] >= 3:
        import _signal as signal
    else:
        import signal
    _sigint_at_start = signal.getsignal(signal.SIGINT)
finally:
    # The main job's name ("scripts/main"), given by the debug command that
    # started the server, in a variable taken out of the environment before
    # the program's first line.
    MAIN_NAME_VARIABLE = "VORN_DEBUG_MAIN_NAME"

    def end_by_interrupt_at_start(signum=None, frame=None):
        """SIGINT's handler while the server starts: "NAME: interrupted"
        on standard error and status 130 (a second Ctrl-C meanwhile does
        not write the line twice)."""
        global _interrupt_told
        import os  # loaded already; the try may have been cut short before it
        if not globals().get("_interrupt_told"):
            _interrupt_told = True
            name = globals().get("MAIN_NAME") or os.environ.get(MAIN_NAME_VARIABLE) or "dbgserver"
            line = "%s: interrupted\n" % name
            if not isinstance(line, bytes):
                line = line.encode("utf-8", "replace")
            try:
                os.write(2, line)
            except OSError:
                pass  # no standard error: the status tells it
        os._exit(130)  # as a shell shows a Ctrl-C: 128 + SIGINT

    if "_sigint_at_start" not in globals():
        end_by_interrupt_at_start()
    # Left alone when ignored: a SIGINT ignored when debug started (a job a
    # script starts in the background) stays ignored.
    if _sigint_at_start is signal.default_int_handler:
        signal.signal(signal.SIGINT, end_by_interrupt_at_start)
    # The debug command hands SIGINT over blocked where this can let it
    # through: a Ctrl-C since its exec has waited for the handler above.
    if hasattr(signal, "pthread_sigmask"):
        signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGINT])

MAIN_NAME = os.environ.pop(MAIN_NAME_VARIABLE, None)
# What the server's one-line errors begin with: the main job's debug
# command that started it, else the server's own name.
ERRORS_NAME = "%s debug" % MAIN_NAME if MAIN_NAME else "dbgserver"

# The rest under that handler: an import is interrupted as anything else.
import atexit
import fcntl
import json
import threading
import types

try:
    from _thread import get_ident as _get_ident
except ImportError:  # Python 2
    from thread import get_ident as _get_ident

try:
    import __builtin__ as builtins
except ImportError:
    import builtins

_SELF = os.path.abspath(__file__)
if _SELF.endswith((".pyc", ".pyo")):
    _SELF = _SELF[:-1]

ACTIONS = ("continue", "step_over", "step_over_line", "step_into", "step_out", "stop")
EXC_MODE_NONE = 0    # the exception mode that never stops
EXC_MODE_RAISED = 1  # the exception mode that stops wherever one is raised
EXC_MODE_UNHANDLED = 2
EXC_MODES_PRINTED = (4, 5)  # also where a handler prints one


class CatchInfo(object):
    """A function that catches what reaches it and prints it (prints), as
    the tracer's catch information reads it; parent: the printing happens
    in its caller, as the exception leaves it."""

    def __init__(self, co_name, mod_name, containing_class, prints=True, parent=False):
        self.co_name = co_name
        self.mod_name = mod_name
        self.containing_class = containing_class
        self.prints = prints
        self.parent = parent


# Where an exception ends a thread or a process of the program: left
# unhandled there, printed by the interpreter's library.
UNHANDLED_AT = [
    CatchInfo("_bootstrap_inner", "threading", "*"),   # 3.x
    CatchInfo("__bootstrap_inner", "threading", "*"),  # 2.7
    # An atexit handler's: 2.7 runs them from Python (3.x from C, where
    # nothing catches what escapes one).
    CatchInfo("_run_exitfuncs", "atexit", "*"),
    CatchInfo("_bootstrap", "multiprocessing.process", "*"),
]
# The library's handlers that catch what reaches them, print it and go on.
PRINTING_HANDLERS = [
    CatchInfo("runcode", "code", "*"),
    CatchInfo("_handle_request_noblock", "socketserver", "*"),
    CatchInfo("_handle_request_noblock", "SocketServer", "*"),
    CatchInfo("process_request_thread", "socketserver", "*"),
    CatchInfo("process_request_thread", "SocketServer", "*"),
    CatchInfo("_run", "asyncio.events", "Handle"),
]

# The server's name in sys.modules once the program runs as "__main__".
SERVER_MODULE = "vorn_dbgserver"

# The server's own descriptor of standard error is taken at or above this
# number, away from those a program opens (the lowest free) and numbers.
OWN_STREAM_LOWEST_FD = 100


def file_identity(fd):
    """The file a descriptor is open on (device, inode); None when closed."""
    try:
        info = os.fstat(fd)
    except (IOError, OSError):
        return None
    return info.st_dev, info.st_ino


def closes_on_exec(fd):
    """Whether the descriptor is marked close-on-exec; False when closed."""
    try:
        return bool(fcntl.fcntl(fd, fcntl.F_GETFD) & fcntl.FD_CLOEXEC)
    except (IOError, OSError):
        return False


class LineWriter(object):
    """Whole lines written straight to a descriptor: no buffer, and so no
    buffer's lock that a thread of the program could hold as another one
    forks.

    A program may close any descriptor and open its own files under the
    number freed, or dup2 its own onto it: a line goes out only through a
    descriptor that is still open on the command's standard error (the same
    file), so that none ever lands in a file of the program's. The server's
    own comes first; once the program has taken it, never written or closed
    again, the lines go through descriptor 2 while that is the command's
    standard error; when neither is, they are lost.

    The file alone cannot tell the server's descriptor from one the program
    put under its number when both are on the command's standard error
    (its standard output, with "2>&1", a pipe or a terminal for both): the
    server's own is marked close-on-exec, which dup2 never leaves on the
    descriptor it makes."""

    def __init__(self, fd, encoding):
        self.fd = fd
        self.encoding = encoding
        self.identity = file_identity(fd)

    def owns_fd(self):
        """Whether self.fd is still the server's own descriptor."""
        return file_identity(self.fd) == self.identity and closes_on_exec(self.fd)

    def target(self):
        if self.fd is not None:
            if self.owns_fd():
                return self.fd
            self.fd = None  # the program's now
        return 2 if file_identity(2) == self.identity else None

    def write_line(self, text):
        fd = self.target()
        if fd is None:
            raise IOError("the command's standard error is no longer open")
        data = text + "\n"
        if not isinstance(data, bytes):
            data = data.encode(self.encoding, "backslashreplace")
        while data:
            data = data[os.write(fd, data):]

    def let_go(self):
        """In a forked child: the child keeps no descriptor of the
        server's, so that one that closes its standard streams (a daemon
        detaching) no longer holds the command's standard error, a pipe's
        reader waiting for its end, as it would alone. Its lines go through
        its descriptor 2 while that is the command's standard error."""
        if self.fd is not None and self.owns_fd():
            os.close(self.fd)
        self.fd = None


def own_error_stream():
    """A writer of the server's own on what standard error is now, its
    descriptor closed in the program's children (at exec; a forked one lets
    go of it at once); None without a standard error."""
    try:
        fd = fcntl.fcntl(2, fcntl.F_DUPFD, OWN_STREAM_LOWEST_FD)
    except (IOError, OSError):
        try:
            fd = os.dup(2)  # a low limit of open files
        except OSError:
            return None
    fcntl.fcntl(fd, fcntl.F_SETFD, fcntl.fcntl(fd, fcntl.F_GETFD) | fcntl.FD_CLOEXEC)
    return LineWriter(fd, getattr(sys.stderr, "encoding", None) or "utf-8")


def _registered_thread():
    """The threading module's record of the calling thread, or None while it
    has none yet. Read without threading.current_thread(), which makes a
    record for an unknown thread under the lock that threading holds while it
    starts one: a thread stopped in its first event would wait for that lock
    while the starting thread waits for the debugger."""
    return threading._active.get(_get_ident())

class UsageError(Exception):
    pass


class Options(object):
    def __init__(self):
        self.breaks = []
        self.actions = []
        self.exc_mode = 2
        self.always_stop = []
        self.never_stop = []
        self.stop_at_entry = False
        self.imports = False
        self.thread_hooks = True
        self.eval_frame = True
        self.json = False
        self.log = None
        self.stepcore_dir = None
        self.program = None       # its absolute path, for the debugger's own use
        self.program_path = None  # its path as the user gave it
        self.program_args = []


def parse_args(argv):
    opts = Options()
    it = iter(argv)

    def value(flag):
        got = next(it, "--")  # "--" ends the options: never a value
        if got == "--":
            raise UsageError("%s needs a value" % flag)
        return got

    def last_break(flag):
        if not opts.breaks:
            raise UsageError("%s must follow --break" % flag)
        return opts.breaks[-1]

    for arg in it:
        if arg == "--break":
            where = value(arg)
            filename, sep, line = where.rpartition(":")
            if not sep or not line.isdigit():
                raise UsageError("--break takes FILE:LINE, got %r" % where)
            opts.breaks.append({"file": os.path.abspath(filename), "line": int(line),
                                "cond": None, "ignore": 0, "temp": 0})
        elif arg == "--cond":
            last_break(arg)["cond"] = condition(value(arg))
        elif arg == "--ignore":
            last_break(arg)["ignore"] = number(arg, value(arg))
        elif arg == "--temp":
            last_break(arg)["temp"] = 1
        elif arg == "--do":
            action = value(arg)
            if action not in ACTIONS:
                raise UsageError("unknown action %r (one of %s)" % (action, ", ".join(ACTIONS)))
            opts.actions.append(action)
        elif arg == "--exc-mode":
            opts.exc_mode = number(arg, value(arg))
        elif arg == "--always-stop":
            opts.always_stop.append(builtin_exception(value(arg)))
        elif arg == "--never-stop":
            opts.never_stop.append(builtin_exception(value(arg)))
        elif arg == "--stop-at-entry":
            opts.stop_at_entry = True
        elif arg == "--imports":
            opts.imports = True
        elif arg == "--no-thread-hooks":
            opts.thread_hooks = False
        elif arg == "--no-eval-frame":
            opts.eval_frame = False
        elif arg == "--json":
            opts.json = True
        elif arg == "--log":
            opts.log = value(arg)
        elif arg == "--stepcore-dir":
            opts.stepcore_dir = value(arg)
        elif arg == "--":
            # The program follows: an option left without its value then
            # never takes the program's path.
            rest = list(it)
            if rest:
                set_program(opts, rest[0], rest[1:])
        elif arg.startswith("--"):
            raise UsageError("unknown option %r" % arg)
        else:
            set_program(opts, arg, list(it))
    if opts.program is None:
        raise UsageError("no program to run")
    return opts


def set_program(opts, path, args):
    opts.program_path = path
    opts.program = os.path.abspath(path)
    opts.program_args = args


def number(flag, text):
    try:
        return int(text)
    except ValueError:
        raise UsageError("%s takes a whole number, got %r" % (flag, text))


def condition(text):
    """A breakpoint's condition, once it compiles as an expression of this
    interpreter's (it is never evaluated here)."""
    try:
        compile(text, "<--cond>", "eval")
    except (SyntaxError, ValueError, TypeError) as exc:
        raise UsageError("--cond %r: not a Python expression (%s)" % (text, getattr(exc, "msg", None) or exc))
    return text


def open_log(path):
    try:
        return open(path, "a")
    except (IOError, OSError) as exc:
        raise UsageError("--log %s: %s" % (path, exc.strerror or exc))


def builtin_exception(name):
    exc = getattr(builtins, name, None)
    if not (isinstance(exc, type) and issubclass(exc, BaseException)):
        raise UsageError("%r is not a builtin exception type" % name)
    return exc


def short_repr(value, core, limit=60):
    try:
        text = repr(value)
    except Exception:
        if core.raised_by_signal_handler(sys.exc_info()[2]):
            raise  # the program's: the tracer raises it where the signal came
        text = "<unrepresentable>"
    return text if len(text) <= limit else text[:limit - 3] + "..."


def plain_locals(frame, core):
    """The frame's variables that are data, not the module's machinery."""
    shown = {}
    for name, value in frame.f_locals.items():
        if name.startswith("__") or callable(value) or type(value).__name__ == "module":
            continue
        shown[name] = short_repr(value, core)
    return shown


class Server(object):
    def __init__(self, opts, stepcore):
        self.opts = opts
        self.core = stepcore
        self.actions = list(opts.actions)
        self.program_dir = os.path.dirname(opts.program)
        # The debugger's lines go to standard error, never among the
        # program's own output: through a descriptor of the server's own,
        # so that a program that replaces sys.stderr, closes descriptor 2
        # or opens a file in its place does not take them over.
        self.out = own_error_stream()
        self.log_file = open_log(opts.log) if opts.log else None
        # The innermost traceback entry of the exception each thread last
        # stopped for, and the frame it stopped in (by thread id): one
        # exception gives one stop, whichever frames report it, or, while
        # the thread steps, one stop a frame it passes through.
        self.last_exception = {}
        self.stepping = {_get_ident(): opts.stop_at_entry}  # by thread id
        self.quit_told = False
        # sys.modules as the import callback last read it: its size, and
        # every name it has looked at.
        self.modules_counted = 0
        self.modules_looked_at = set()
        # The process the program started in; a forked child's lines carry
        # its own pid.
        self.first_pid = os.getpid()
        # Python 2 takes the main thread out of threading's table before
        # the atexit handlers run.
        self.main_thread = threading.current_thread()
        # (code, module) of the program once it is ready to run.
        self.program = None

    # Reporting -----------------------------------------------------------

    def emit(self, event):
        if self.out is None:
            return  # finished: a daemon thread's late callback
        if event["kind"] != "debugging" and os.getpid() != self.first_pid:
            event["pid"] = os.getpid()
        if self.opts.json:
            line = json.dumps(event, sort_keys=True)
        elif event["kind"] == "debugging":
            line = "debugging %(program)s under %(python)s" % event
        else:
            parts = [event["kind"]]
            if "line" in event:
                parts.append("%s:%s" % (event["file"], event["line"]))
            elif "file" in event:
                parts.append(event["file"])
            for key in sorted(event):
                if key not in ("kind", "file", "line"):
                    parts.append("%s=%s" % (key, event[key]))
            line = "  ".join(parts)
        try:
            self.out.write_line(line)
        except (IOError, OSError, ValueError):
            if self.core.raised_by_signal_handler(sys.exc_info()[2]):
                raise  # the program's, come while a write waited
            # Standard error gone (its reader left, the program closed or
            # replaced both the server's descriptor and its own 2): the
            # program runs on without the lines.
            self.out = None

    def announce(self):
        """The first line: the program, as the user named it, and the
        interpreter that runs it; told once the program is ready to run."""
        self.emit({"kind": "debugging", "program": self.opts.program_path, "python": sys.executable})

    def thread_name(self):
        # The threading module's name for its threads; the tracer names
        # another thread after the code it started with.
        current = _registered_thread()
        if current is not None:
            return current.name
        main = self.main_thread
        if main is not None and _get_ident() == main.ident:
            return main.name
        try:
            name = self.core.get_thread_name(self.core.get_current_tstate_id())
        except Exception:
            name = None
        if name is not None:
            return name
        return "Thread-%d" % _get_ident()

    def frame_event(self, kind, frame, **extra):
        event = {"kind": kind, "file": self.display_name(frame.f_code.co_filename),
                 "line": frame.f_lineno, "thread": self.thread_name(),
                 "locals": plain_locals(frame, self.core)}
        event.update(extra)
        return event

    def display_name(self, filename):
        if filename.startswith("<") and filename.endswith(">"):
            return filename  # code without a file: <string>, <stdin>, <frozen ...>
        full = os.path.abspath(filename)
        if os.path.dirname(full) == self.program_dir:
            return os.path.basename(full)
        return full

    def report_changed_bps(self):
        deleted, changed = self.core.get_changed_bps_lists()
        if deleted or changed:
            self.emit({"kind": "bps-changed", "deleted": sorted(deleted),
                       "changed": sorted([list(rec[1:3]) + list(rec[6:8]) for rec in changed])})

    def next_action(self):
        action = self.actions.pop(0) if self.actions else "continue"
        # A thread that steps stops at each exception event of its step,
        # whatever the exception mode.
        self.stepping[_get_ident()] = action != "continue"
        getattr(self.core, action if action != "continue" else "continue_run")()

    def main_code_ended(self):
        """A step of the main thread ends with the main code: the
        interpreter's exit code that runs next (threading's shutdown) is no
        place to stop; the program's threads and atexit handlers still stop
        at their breakpoints."""
        self.stepping[_get_ident()] = False
        self.core.continue_run()

    def is_internal(self, frame):
        return bool(self.core.is_internal_frame(frame))

    # Callbacks made by the tracer ------------------------------------------

    def install_thread_hooks(self, install):
        if not self.opts.thread_hooks:
            return
        threading.settrace(self.core.bootstrap_new_thread if install else None)

    def get_checksum(self, filename, unused):
        return None

    def idle(self):
        pass

    def on_line(self, frame):
        if self.is_internal(frame):
            # The server's own code: walk on to the program's next line.
            self.core.step_into()
            return
        self.emit(self.frame_event("line", frame))
        self.report_changed_bps()
        self.next_action()

    def on_return(self, frame, value):
        if self.is_internal(frame):
            if frame.f_code is run_program.__code__:
                # Left by an exception (sys.exit): the main code has ended
                # as surely as after its last line.
                self.main_code_ended()
            else:
                self.core.step_into()
            return
        self.emit(self.frame_event("return", frame, value=short_repr(value, self.core)))
        self.report_changed_bps()
        self.next_action()

    def on_exception(self, frame, exc_info):
        exc_type, exc_value, tb = exc_info
        if not self.stops_at(exc_type):
            return
        raised_here = tb is None or tb.tb_next is None
        while tb is not None and tb.tb_next is not None:
            tb = tb.tb_next
        # One exception keeps its innermost traceback entry as it unwinds;
        # its value cannot tell it: Python 2 hands on None or a bare
        # argument where C code raised it (a Ctrl-C in time.sleep).
        told = tb if tb is not None else exc_value
        told_before, told_frame = self.last_exception.get(_get_ident(), (None, None))
        told_before = told is not None and told_before is told
        stepping = self.stepping.get(_get_ident())
        if not stepping and self.opts.exc_mode == EXC_MODE_NONE and self.core.exiting_on_exception() \
                and not self.always_stops(exc_type):
            return  # left unhandled: the tracer tells of it in every mode
        if self.is_internal(frame):
            # On its way out through the server: told once, at the bottom
            # frame, unless the program's own frames told it already.
            if not self.core.is_botframe(frame) or told_before:
                return
        elif not stepping:
            if self.stops_where_raised(exc_type) and not raised_here:
                return  # on its way out: it stopped where it was raised
            if told_before:
                return  # told already, by a frame it left before
        elif told_before and told_frame is frame:
            return  # told already in this frame (raised there, then leaving it)
        self.last_exception[_get_ident()] = (told, frame)
        if stepping or tb is None:
            # A step stops in the frame the exception passes through.
            where, line = frame, frame.f_lineno
        else:
            # One stop an exception, named where it was raised.
            where, line = tb.tb_frame, tb.tb_lineno
        self.emit({"kind": "exception", "file": self.display_name(where.f_code.co_filename),
                   "line": line, "thread": self.thread_name(), "type": exc_type.__name__,
                   "value": short_repr(exc_value, self.core), "locals": plain_locals(where, self.core)})
        self.next_action()

    def stops_at(self, exc_type):
        """Where every exception stops, this one does. Otherwise a type that
        never stops does not, and a SystemExit is the program ending with its
        status, as it does without the debugger, a GeneratorExit a generator
        closed (also one that nothing runs: its frame has no caller): no
        stop, unless named among those that always stop."""
        if self.opts.exc_mode == EXC_MODE_RAISED:
            return True
        if self.never_stops(exc_type):
            return False  # also where the tracer tells of it without its type
        if not (isinstance(exc_type, type) and issubclass(exc_type, (SystemExit, GeneratorExit))):
            return True
        return self.always_stops(exc_type)

    def always_stops(self, exc_type):
        return isinstance(exc_type, type) and any(issubclass(exc_type, wanted) for wanted in self.opts.always_stop)

    def never_stops(self, exc_type):
        return isinstance(exc_type, type) and any(issubclass(exc_type, unwanted) for unwanted in self.opts.never_stop)

    def stops_where_raised(self, exc_type):
        """Reported at every frame it unwinds through: by the mode, or by
        its type."""
        return self.opts.exc_mode == EXC_MODE_RAISED or self.always_stops(exc_type)

    def tracer_exc_mode(self):
        """The tracer's mode and catch information for the user's mode: an
        exception that ends a thread or process of the program is left
        unhandled by it, though the library catches it to print it."""
        mode = self.opts.exc_mode
        if mode == EXC_MODE_UNHANDLED:
            return EXC_MODES_PRINTED[0], UNHANDLED_AT
        if mode in EXC_MODES_PRINTED:
            return mode, UNHANDLED_AT + PRINTING_HANDLERS
        return mode, []

    def on_quit(self, at_exit=False):
        # Told each time a thread's bottom frame is left; the program ends
        # when the interpreter does, after its threads and atexit handlers,
        # which may still stop.
        if at_exit and not self.quit_told:
            self.quit_told = True
            self.emit({"kind": "quit"})

    def forked(self):
        """In a child the program forked: the tracer debugs this process
        now; its end is told again, by the child."""
        self.core.fork_ok()
        if self.out is not None:
            self.out.let_go()
        self.quit_told = False
        self.last_exception = {}

    def on_import(self, module):
        """Tells of each module of the program's folder as it is first
        imported, by its own name: the tracer hands on what the import
        returned, the top package for "import a.b", so the modules are
        read from sys.modules, each name once (a parent before its
        children)."""
        if not self.opts.imports or len(sys.modules) == self.modules_counted:
            return
        self.modules_counted = len(sys.modules)
        # The names not looked at yet, by a set difference: a program that
        # imports thousands of modules costs little per import.
        new_names = set(sys.modules).difference(self.modules_looked_at)
        self.modules_looked_at.update(new_names)
        for name in sorted(new_names):
            filename = getattr(sys.modules.get(name), "__file__", None)
            # The program's own module and the server's are not imported by the program.
            if not filename or name in ("__main__", SERVER_MODULE):
                continue
            folder = os.path.dirname(os.path.abspath(filename))
            if folder == self.program_dir or folder.startswith(os.path.join(self.program_dir, "")):
                self.emit({"kind": "import", "module": name, "file": self.display_name(filename.rstrip("co"))})

    # Running ------------------------------------------------------------------

    def init(self):
        core = self.core
        exc_mode, catch_info = self.tracer_exc_mode()
        core.init(0.0, exc_mode, self.install_thread_hooks, self.get_checksum,
                  self.idle, self.on_line, self.on_return, self.on_exception, self.on_quit,
                  self.on_import, builtins.__import__, self.log_file, {_SELF: 1})
        core.set_use_eval_frame(1 if self.opts.eval_frame else 0)
        core.set_exc_catch_info_list(catch_info)
        if self.opts.always_stop:
            core.set_always_stop_excepts(tuple(self.opts.always_stop))
        if self.opts.never_stop:
            core.set_never_stop_excepts(tuple(self.opts.never_stop))
        for bp in self.opts.breaks:
            core.set_break(bp["file"], "", bp["line"], 1, bp["temp"], bp["cond"], bp["ignore"])

    def report_breakpoints(self):
        """A line for each breakpoint left, in the order of their ids."""
        rows = []
        for filename in set(bp["file"] for bp in self.opts.breaks):
            rows.extend((row[1], filename, row) for row in self.core.get_file_breaks(filename))
        for bp_id, filename, row in sorted(rows):
            lineno, bp_id, enabled, temporary, cond, ignore, hits = row
            self.emit({"kind": "bp", "file": self.display_name(filename), "line": lineno,
                       "id": bp_id, "hits": hits, "ignore": ignore, "temp": temporary})
        self.report_changed_bps()


def read_program(path):
    """The program's source, decoded as the interpreter decodes a script on
    Python 3 (its coding declaration, else UTF-8), checked as Python 2 checks
    one (bytes beyond ASCII need a declaration); UsageError naming the file
    when it cannot be read or is not source text."""
    try:
        with open(path, "rb") as f:
            source = f.read()
    except (IOError, OSError) as exc:
        raise UsageError("cannot read %s: %s" % (path, exc.strerror or exc))
    if b"\0" in source:
        raise UsageError("cannot run %s: not a text file (it holds NUL bytes)" % path)
    if sys.version_info[0] >= 3:
        import io
        import tokenize
        try:
            encoding, _ = tokenize.detect_encoding(io.BytesIO(source).readline)
            source = source.decode(encoding)
        except (SyntaxError, UnicodeDecodeError) as exc:
            raise UsageError("cannot run %s: not Python source text (%s)" % (path, exc))
    else:
        # compile() takes bytes beyond ASCII without a declaration, where
        # the interpreter refuses such a file.
        undeclared = undeclared_non_ascii(source)
        if undeclared is not None:
            raise UsageError("cannot run %s: not Python source text (Non-ASCII character '\\x%02x' on line %d, "
                             "but no encoding declared)" % ((path,) + undeclared))
    return source


def undeclared_non_ascii(source):
    """Python 2 reads a file as ASCII unless it declares an encoding in one
    of its first two lines (a UTF-8 byte-order mark declares UTF-8): the
    first byte beyond ASCII of a file that declares none, and its line
    number; None when there is no such byte."""
    import re
    if source.startswith(b"\xef\xbb\xbf"):
        return None
    lines = source.split(b"\n")
    declaration = re.compile(br"^[ \t\f]*#.*?coding[:=][ \t]*[-\w.]+")
    if any(declaration.match(line) for line in lines[:2]):
        return None
    for number, line in enumerate(lines, 1):
        for byte in bytearray(line):
            if byte >= 0x80:
                return byte, number
    return None


def script_name(path):
    """The program's file name as the interpreter itself names a script in
    __file__ and its code: absolute from 3.9 on, as given before."""
    return os.path.abspath(path) if sys.version_info >= (3, 9) else path


def program_module(name):
    """A module of its own for the program, made as the interpreter makes
    the module of a script it runs."""
    module = types.ModuleType("__main__")
    module.__file__ = name
    module.__builtins__ = builtins
    module.__package__ = None
    if sys.version_info[0] >= 3:
        from importlib.machinery import SourceFileLoader
        module.__loader__ = SourceFileLoader("__main__", name)
        module.__cached__ = None
        module.__annotations__ = {}
    return module


def become_main(module):
    """Puts the program in the place of "__main__" in sys.modules, where
    pickle, multiprocessing and the program itself look for its classes and
    functions; this server moves to a name of its own and stays referenced
    there (Python 2 empties a module's globals when the module goes)."""
    server = sys.modules["__main__"]
    server.__name__ = SERVER_MODULE
    sys.modules[SERVER_MODULE] = server
    sys.modules["__main__"] = module


def clear_exception_state():
    """Python 2 keeps the last exception handled at module level (the
    server's own imports tried and failed) as sys.exc_info() until cleared:
    the program starts with none, as it does alone."""
    exc_clear = getattr(sys, "exc_clear", None)
    if exc_clear is not None:
        exc_clear()


def hand_interrupts_to_program():
    """From the program's first line on, a Ctrl-C is the program's own
    KeyboardInterrupt, as alone."""
    if signal.getsignal(signal.SIGINT) is end_by_interrupt_at_start:
        signal.signal(signal.SIGINT, signal.default_int_handler)


def run_program(server):
    # No try block here or in the frames above it: an exception the program
    # does not handle reaches the bottom frame with no handler left, which
    # is what the unhandled-exception mode looks for. The trace goes on
    # after the main code: the program's other threads and its atexit
    # handlers still run (finish, at exit, ends it).
    # The program's code and module are held by this frame alone, never by
    # the server, which the tracer's callbacks keep alive to the end: once
    # the main code is over, sys.modules is what keeps the module, and the
    # interpreter's teardown collects it with the objects it holds, their
    # finalizers seeing its globals whole, as it does alone.
    code, module = server.program
    server.program = None
    become_main(module)
    clear_exception_state()
    server.core.start_trace()
    if server.opts.stop_at_entry:
        server.core.stop()
    hand_interrupts_to_program()
    exec(code, module.__dict__)
    server.main_code_ended()


def compile_program(source, path):
    """The program's code as the interpreter alone compiles it: none of this
    server's own __future__ flags carry over (dont_inherit)."""
    try:
        return compile(source, path, "exec", 0, True)
    except SyntaxError as exc:
        raise UsageError("cannot run %s: %s (line %s)" % (path, exc.msg, exc.lineno))
    except (ValueError, TypeError) as exc:  # NUL bytes and the like
        raise UsageError("cannot run %s: %s" % (path, exc))


def program_traceback(tb):
    """The traceback without the server's frames it begins with (its module
    and run_program)."""
    while tb is not None and os.path.abspath(tb.tb_frame.f_code.co_filename) == _SELF:
        tb = tb.tb_next
    return tb


def import_stepcore(folder):
    """The tracer, from folder when one is given: first on sys.path for
    this import alone, so that the build's folder is on no path of the
    program (nor, through PYTHONPATH, of its children)."""
    if folder is None:
        import stepcore
        return stepcore
    sys.path.insert(0, folder)
    try:
        import stepcore
    finally:
        sys.path.remove(folder)
    return stepcore


def prepare(argv):
    opts = parse_args(argv)
    source = read_program(opts.program_path)
    name = script_name(opts.program_path)
    code = compile_program(source, name)
    server = Server(opts, import_stepcore(opts.stepcore_dir))
    server.init()
    sys.argv = [opts.program_path] + opts.program_args
    # As the interpreter does for a script: its folder, links resolved.
    sys.path[0] = os.path.dirname(os.path.realpath(opts.program))
    server.program = code, program_module(name)  # run_program takes them
    return server


def install_excepthook(server):
    """The hook prints a traceback as the interpreter alone prints it: through
    the interpreter's own hook, the server's frames left out. So a Ctrl-C
    while it prints (an exception's str() that blocks) ends the str() as
    alone ("<exception str() failed>"). The hook stands as the original one
    too (sys.__excepthook__), as the program alone finds it: the code module,
    for one, prints through the hook only where the two differ."""
    interpreters_hook = sys.__excepthook__

    def hook(exc_type, value, tb):
        try:
            # Called by the interpreter, for an exception that ended the
            # main code (the program's own calls come from a frame of its
            # own): a step ends with the main code.
            if sys._getframe().f_back is None:
                server.main_code_ended()
            tb = program_traceback(tb)
            if sys.version_info[0] >= 3 and isinstance(value, BaseException):
                value.__traceback__ = tb  # the one the interpreter prints
            # Printing the traceback is no part of the program: not traced
            # (in this thread; the others and the atexit handlers still are).
            server.core.add_to_tstate_tracing(1)
            try:
                interpreters_hook(exc_type, value, tb)
            finally:
                server.core.add_to_tstate_tracing(-1)
        except KeyboardInterrupt:
            # A Ctrl-C between the printer's steps, in the server's code: the
            # program is ending already, and alone the interpreter meets it
            # no sooner than its end. Never a traceback of the server's.
            pass
    sys.excepthook = sys.__excepthook__ = hook


def watch_forks(server):
    """A child the program forks is debugged too, from its first line on:
    the tracer is told in the child before the program's code goes on."""
    if hasattr(os, "register_at_fork"):
        os.register_at_fork(after_in_child=server.forked)
        return
    for name in ("fork", "forkpty"):
        if hasattr(os, name):
            setattr(os, name, _forking(getattr(os, name), server))
    # 3.6's subprocess forks in C, and its child runs the program's
    # preexec_fn before the exec (2.7's forks through os.fork).
    try:
        import _posixsubprocess
    except ImportError:
        return
    _posixsubprocess.fork_exec = _forking_exec(_posixsubprocess.fork_exec, server)


def _forking(fork, server):
    def forking():
        result = fork()
        if (result[0] if isinstance(result, tuple) else result) == 0:
            server.forked()
        return result
    forking.__name__ = fork.__name__
    forking.__doc__ = fork.__doc__
    return forking


def _forking_exec(fork_exec, server):
    """fork_exec, whose last argument is the preexec_fn its child calls:
    the tracer is told in the child first."""
    def forking_exec(*args):
        preexec_fn = args[-1] if args else None
        if preexec_fn is not None:
            def in_child():
                server.forked()
                return preexec_fn()
            args = args[:-1] + (in_child,)
        return fork_exec(*args)
    forking_exec.__name__ = fork_exec.__name__
    forking_exec.__doc__ = fork_exec.__doc__
    return forking_exec


def finish(server):
    server.core.stop_trace()
    server.on_quit(at_exit=True)  # a program that ends normally ends its debugging too
    server.report_breakpoints()
    server.core.reset()
    # The tracer keeps its callbacks, and through them the server: without
    # out a daemon thread's late callback writes nothing, and the main
    # thread's object and the last exceptions, with their frames, no longer
    # keep the program's objects alive.
    server.out = server.main_thread = None
    server.last_exception = {}


if __name__ == "__main__":
    try:
        _server = prepare(sys.argv[1:])
    except UsageError as _exc:
        sys.stderr.write("%s: %s\n" % (ERRORS_NAME, _exc))
        sys.exit(2)
    except ImportError as _exc:
        # The tracer refuses interpreters it does not know.
        sys.stderr.write("%s: the tracer cannot run under Python %d.%d here (%s)\n"
                         % (ERRORS_NAME, sys.version_info[0], sys.version_info[1], _exc))
        sys.exit(2)
    # Registered before the run so that the report comes also after an
    # exception the program leaves unhandled.
    atexit.register(finish, _server)
    install_excepthook(_server)
    watch_forks(_server)
    _server.announce()
    run_program(_server)
