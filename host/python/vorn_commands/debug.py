"""The debugger half of the main job: a Python program run under the tracer."""
import glob
import os
import pwd
import signal
import stat
import subprocess
import sys

from vorn_commands import command, file_problem, given_name, program_name, read_file

HOST = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = os.path.join(HOST, "dbgserver.py")
# By its real path, which the "debugging" line names: the file in the
# sources, not its name through the build's link to the script layer.
DEMO = os.path.join(os.path.realpath(HOST), "debug_demo.py")
# Stops of the demo: a conditional breakpoint in the worker thread, a step
# into the called function and out of it again.
DEMO_OPTIONS = ["--break", DEMO + ":13", "--cond", "i == 2",
                "--do", "step_into", "--do", "step_out", "--do", "step_over"]
# The interpreters debug runs the tracer under, newest first: without
# --python the newest of them that pyenv holds runs the program.
SUPPORTED = ("3.10", "3.9", "3.8", "3.7", "3.6", "2.7")
SUPPORTED_TEXT = "2.7 and 3.6-3.10"


def home_folder():
    """$HOME, or without one (env -i) the home the password database gives."""
    if os.environ.get("HOME"):
        return os.environ["HOME"]
    try:
        return pwd.getpwuid(os.getuid()).pw_dir
    except KeyError:
        return "/"


def pyenv_root():
    """pyenv's folder, as pyenv itself names it, or where it would be. pyenv
    looks under $HOME: without one it is told the same home as the answer
    without pyenv on the PATH uses."""
    home = home_folder()
    try:
        return subprocess.check_output(["pyenv", "root"], universal_newlines=True,
                                       env=dict(os.environ, HOME=home)).strip()
    except (OSError, subprocess.CalledProcessError):
        return os.environ.get("PYENV_ROOT") or os.path.join(home, ".pyenv")


def pyenv_versions():
    return sorted(glob.glob(os.path.join(pyenv_root(), "versions", "*", "bin", "python")))


def version_key(version):
    """A version's numbers for ordering ("3.10.13" after "3.10.9")."""
    return [int(part) if part.isdigit() else -1 for part in version.split(".")]


def choose_interpreter(wanted):
    """A path, or a version prefix ("2.7", "3.10.13") among pyenv's
    interpreters, the newest that matches; without one, the newest supported
    one installed."""
    if wanted and os.path.sep in wanted:
        return wanted if os.path.isfile(wanted) and os.access(wanted, os.X_OK) else None
    found = [(path.split(os.path.sep)[-3], path) for path in pyenv_versions()]
    for prefix in ([wanted] if wanted else SUPPORTED):
        matching = [(version_key(version), path) for version, path in found
                    if version == prefix or version.startswith(prefix + ".")]
        if matching:
            return max(matching)[1]
    return None


def stepcore_dir():
    for entry in sys.path:
        if entry and glob.glob(os.path.join(entry, "stepcore*.so")):
            return entry
    return None


# The server's options: those that take a value, and flags.
VALUE_OPTIONS = {
    "--python": "VERSION", "--break": "FILE:LINE", "--cond": "EXPR", "--ignore": "N", "--do": "ACTION",
    "--exc-mode": "N", "--always-stop": "NAME", "--never-stop": "NAME", "--log": "FILE",
}
FLAG_OPTIONS = ("--temp", "--stop-at-entry", "--imports", "--no-thread-hooks", "--no-eval-frame", "--json")

HELP = """usage: %(prog)s [OPTIONS] [PROGRAM [ARGUMENTS...]]

Runs a Python program under the tracer and prints each stop: its kind,
place, thread and local variables. PROGRAM is any file of Python source,
whatever its name; it runs in an interpreter that debug runs the tracer
under (Python 2.7 and 3.6-3.10 from pyenv) as the interpreter alone runs it:
as the module __main__, with the same standard input and output, arguments
and exit status, no interpreter flag of the debugger's (assert holds) and
the user's environment (PYTHONPATH as set; the debugger's own folder is on
no path of the program or its children). Everything after PROGRAM is
handed to the program as its arguments; the debugger's options stand before
it. Without a PROGRAM a small demonstration runs (a conditional breakpoint in
a worker thread, then a step in and out of a call).

options:
  --python VERSION       the interpreter: a version among pyenv's (2.7, 3.9,
                         3.10.13; the newest that matches) or a path
                         (default: the newest of 3.10, 3.9, 3.8, 3.7, 3.6
                         and 2.7 that pyenv holds)
  --break FILE:LINE      a breakpoint; --cond EXPR, --ignore N and --temp
                         change the --break before them
  --do ACTION            what to do at the next stop, one --do a stop in
                         order (continue when none is left): continue (run
                         to the next breakpoint), step_over (the next line
                         of this function), step_over_line (as step_over,
                         past every part of this line), step_into (the next
                         line, entering calls), step_out (the return of this
                         function), stop (pause again at the thread's very
                         next event)
  --exc-mode N           which exceptions stop: 2 (the default) those the
                         program leaves unhandled (also one that ends a
                         thread), 1 each once where it is raised, 0 none; 4
                         and 5 also stop where a library handler catches and
                         prints one (code's runcode, socketserver, asyncio
                         callbacks; not the program's own print_exc)
  --always-stop NAME     a builtin exception type that always stops
  --never-stop NAME      a builtin exception type that never stops
  --stop-at-entry        stop at the program's first line
  --imports              report the modules imported from the program's folder
  --no-thread-hooks      do not follow new threads through threading's hooks
  --no-eval-frame        do not use the frame-evaluation hook
  --json                 the same lines as JSON objects, one a line, for tools
  --log FILE             the tracer's debug log

The debugger's lines go to standard error, the program's output stays on
standard output alone:
  debugging PROGRAM under PYTHON
                         the program and the interpreter that runs it
  line FILE:LINE  locals={...}  thread=NAME
                         a stop before the line runs, with the frame's
                         variables (their reprs, cut at 60 characters)
  return FILE:LINE  ...  value=VALUE
                         a stop at a function's return, with its value
  exception FILE:LINE  ...  type=NAME  value=VALUE
                         a stop for an exception (sys.exit is the program
                         ending, no stop, unless asked for with
                         --exc-mode 1 or --always-stop SystemExit)
  import FILE  module=NAME
                         a module of the program's folder (also of a
                         package in it), by its full name, once, as it is
                         first imported
                         (--imports)
  bps-changed  changed=[[LINE, ID, IGNORE, HITS], ...]  deleted=[ID, ...]
                         breakpoints whose counts changed since the last
                         such line (IGNORE: visits still to pass over, HITS:
                         visits so far), and temporary ones deleted after
                         their stop
  quit                   the program has ended (after its other threads
                         and atexit handlers, which may stop before)
  bp FILE:LINE  hits=N  id=N  ignore=N  temp=0|1
                         after the end, each breakpoint left, in the
                         order of their ids: hits counts
                         every visit of its line, also those that did not
                         stop because the condition was false or the visit
                         was ignored
FILE is the file's name for files in the program's folder, else its full
path (<string> and the like for code without a file). A forked child's
lines carry pid=ITS_PID; each process that ends normally tells its end.
The program's interpreter takes this command's place: a Ctrl-C or any
signal sent to the command is the program's, and the command ends as the
program does, with its exit status or by the signal that ended it (a
Ctrl-C before the program's first line ends the command as any other); a
SIGINT ignored when debug started stays ignored in the program.
"""


def usage_error(prog, message):
    print("usage: %s [OPTIONS] [PROGRAM [ARGUMENTS...]]" % prog, file=sys.stderr)
    print("%s: %s" % (prog, message), file=sys.stderr)
    raise SystemExit(2)


# The tracer's exception modes: none stops, each where raised, those left
# unhandled; 4 and 5 also stop where a handler prints the exception.
EXC_MODES = ("0", "1", "2", "4", "5")


def option_value_problem(options):
    """Why an option's value cannot be used (text), or None: an empty
    interpreter, an exception mode the tracer does not have, a breakpoint
    on no line of a regular file, a log that cannot be a file. (The server,
    in the program's interpreter, checks that a condition compiles.)"""
    at = 0
    while at < len(options):
        name = options[at]
        if name not in VALUE_OPTIONS:
            at += 1
            continue
        value, at = options[at + 1], at + 2
        if name == "--python" and not value:  # else taken as no choice: the default one
            return "--python takes a version or an interpreter's path, got ''"
        if name == "--exc-mode" and value.strip() not in EXC_MODES:
            return "--exc-mode takes one of %s, got %r" % (", ".join(EXC_MODES), value)
        problem = break_problem(value) if name == "--break" else log_problem(value) if name == "--log" else None
        if problem is not None:
            return "%s %s: %s" % (name, given_name(value), problem)
    return None


def break_problem(where):
    """Why FILE:LINE names no line of a regular file (text), or None (the
    server tells a value that is not FILE:LINE)."""
    filename, sep, line = where.rpartition(":")
    if not (sep and line.isdigit()):
        return None
    problem = file_problem(filename)
    if problem is not None:
        return "%s: %s" % (problem, given_name(filename))
    if int(line) < 1:
        return "lines are numbered from 1"
    try:
        data = read_file(filename)
    except OSError as exc:
        return "cannot read %s: %s" % (filename, exc.strerror or exc)
    count = data.count(b"\n") + (1 if data and not data.endswith(b"\n") else 0)
    if int(line) > count:
        return "%s has %d lines" % (filename, count)
    return None


def log_problem(path):
    """Why the tracer's log cannot be written at path (text), or None. A
    pipe is refused: opening it would wait for a reader."""
    if not path:  # else the current folder's name
        return "an empty name names no file"
    if os.path.isdir(path):
        return "is a folder"
    try:
        folder = os.path.dirname(os.path.abspath(path))
    except OSError:  # a relative name, and the current folder was removed
        return "no such folder: the current folder was removed"
    if not os.path.isdir(folder):
        return "no such folder: %s" % folder
    if os.path.exists(path) and not (os.path.isfile(path) or stat.S_ISCHR(os.stat(path).st_mode)):
        return "not a regular file"
    return None


def split_arguments(argv, prog):
    """(the debugger's options, the program or None, the program's
    arguments); a usage error exits with status 2."""
    options, at = [], 0
    while at < len(argv):
        arg = argv[at]
        if arg in ("-h", "--help"):
            print(HELP % {"prog": prog}, end="")
            raise SystemExit(0)
        if arg == "--":
            at += 1
            break
        if not arg.startswith("-"):
            break
        if arg == "--verbose":  # the launcher's own option
            at += 1
            continue
        name, eq, value = arg.partition("=")
        if name in VALUE_OPTIONS:
            if not eq:
                if at + 1 >= len(argv):
                    usage_error(prog, "%s needs a value" % name)
                value = argv[at + 1]
                at += 1
            options += [name, value]
        elif name in FLAG_OPTIONS and not eq:
            options.append(name)
        else:
            usage_error(prog, "unknown option %r" % arg)
        at += 1
    program = argv[at] if at < len(argv) else None
    return options, program, argv[at + 1:]


def interpreter_version(python):
    """(major, minor) of an interpreter, or None when it does not run."""
    try:
        out = subprocess.check_output([python, "-c", "import sys; print('%d %d' % sys.version_info[:2])"],
                                      universal_newlines=True, stderr=subprocess.DEVNULL)
        major, minor = (int(part) for part in out.split())
    except (OSError, subprocess.CalledProcessError, ValueError):
        # ValueError also where it printed anything but two numbers (/bin/true: nothing).
        return None
    return major, minor


def run_debugger(argv, in_place=False):
    """The debug command on argv. in_place: the program's interpreter takes
    this process's place once everything is checked (it does not return
    then); else this process waits for the program's end and returns its
    status."""
    main_name = program_name()
    prog = "%s debug" % main_name
    options, program, program_args = split_arguments(list(argv), prog)
    problem = option_value_problem(options)
    if problem is not None:
        print("%s: %s" % (prog, problem), file=sys.stderr)
        return 2
    wanted = None
    if "--python" in options:
        at = options.index("--python")
        wanted = options[at + 1]
        del options[at:at + 2]
    if program is None:
        program = DEMO
        options = DEMO_OPTIONS + options
    else:
        # Told before anything starts: a pipe is never opened to wait on.
        problem = file_problem(program)
        if problem is not None:
            print("%s: %s: %s" % (prog, given_name(program), problem), file=sys.stderr)
            return 2
    python = choose_interpreter(wanted)
    if python is None:
        what = "no interpreter matches %r" % wanted if wanted else "pyenv holds no interpreter"
        print("%s: %s (debug runs the tracer under Python %s)" % (prog, what, SUPPORTED_TEXT), file=sys.stderr)
        return 2
    version = interpreter_version(python)
    if version is None or "%d.%d" % version not in SUPPORTED:
        print("%s: the tracer does not run under %s (Python %s); it runs under Python %s"
              % (prog, python, "%d.%d" % version if version else "of unknown version",
                 SUPPORTED_TEXT), file=sys.stderr)
        return 2
    module_dir = stepcore_dir()
    if module_dir is None:
        print("%s: stepcore is not built" % prog, file=sys.stderr)
        return 2
    # The server tells what it debugs once the program is ready to run; its
    # lines go to standard error, standard output is the program's alone.
    sys.stdout.flush()
    sys.stderr.flush()
    # The program gets its path as the user gave it, as in sys.argv[0]. Its
    # interpreter runs with no flag of the debugger's, in the user's own
    # environment: the server imports stepcore from the build's folder
    # itself and takes that folder off sys.path before the program starts.
    env = program_environment()
    # The server's errors begin with "NAME debug", its interrupt line with
    # NAME; the variable leaves no trace in the program.
    env[MAIN_NAME_VARIABLE] = main_name
    command = [python, SERVER, "--stepcore-dir", module_dir] + options + ["--", program] + program_args
    if in_place:
        become_program(command, env, prog, hold_interrupts=version >= (3, 3))
    job = ForegroundJob()
    return job.exit_status(job.run(command, env))


# Signals the interpreter sets to be ignored at its start, which an exec
# would hand on: the program starts with them at their defaults, as it does
# alone (subprocess puts them back alike).
SIGNALS_IGNORED_AT_START = tuple(getattr(signal, name) for name in ("SIGPIPE", "SIGXFZ", "SIGXFSZ")
                                 if hasattr(signal, name))


def become_program(command, env, prog, hold_interrupts=False):
    """The program's interpreter in this process's place: every signal sent
    to the command is the program's, and the command ends as the program
    does, with its status or by the signal that ended it. What this
    interpreter set at its start is undone first: the signals it ignores go
    back to their defaults and none is blocked (its handlers end with the
    exec; a SIGINT ignored when it started stays ignored). With
    hold_interrupts, SIGINT is handed over blocked: a Ctrl-C while the
    interpreter starts waits for the server's handler, which lets it
    through (from 3.3 on)."""
    for number in SIGNALS_IGNORED_AT_START:
        signal.signal(number, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_SETMASK, {signal.SIGINT} if hold_interrupts else set())
    try:
        os.execve(command[0], command, env)
    except OSError as exc:
        signal.pthread_sigmask(signal.SIG_SETMASK, set())
        print("%s: cannot run %s: %s" % (prog, command[0], exc.strerror or exc), file=sys.stderr)
        raise SystemExit(2)


# Set for the main job by scripts/main: no part of the program's environment.
MAIN_JOB_VARIABLES = ("VORN_MAIN_NAME",)
# The main job's name, for the server's one-line errors and its interrupt
# line, which it takes out of the environment before the program starts.
MAIN_NAME_VARIABLE = "VORN_DEBUG_MAIN_NAME"


def program_environment():
    """The environment the program has when the user runs it alone."""
    return {name: value for name, value in os.environ.items() if name not in MAIN_JOB_VARIABLES}


class ForegroundJob(object):
    """Runs the debugged program as a shell runs a foreground job: a SIGINT
    sent to the terminal's process group reaches the program, this process
    lets it pass, notes it and waits for the program's end. A handler that
    only takes note stands for the interrupt while the program runs: unlike
    an ignored signal, a handled one is back to its default in the program.
    A SIGINT ignored when this process started (a job a script starts in the
    background) stays ignored, in the program as well."""

    def __init__(self):
        self.interrupted = False

    def note_interrupt(self, signum, frame):
        self.interrupted = True

    def run(self, command, env):
        if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
            return subprocess.call(command, env=env)
        try:
            previous = signal.signal(signal.SIGINT, self.note_interrupt)
        except ValueError:  # not the main thread: its signals are not ours to change
            return subprocess.call(command, env=env)
        try:
            return subprocess.call(command, env=env)
        finally:
            signal.signal(signal.SIGINT, previous)

    def exit_status(self, status):
        """The status of a program that exited; for one killed by a signal,
        the status a shell gives it, 128 + the signal's number. When an
        interrupt reached both, this process ends by SIGINT as well, as a
        shell does, so that whoever started it sees the interrupt (an
        interactive shell shows status 130)."""
        if status >= 0:
            return status
        if -status == signal.SIGINT and self.interrupted:
            sys.stdout.flush()
            sys.stderr.flush()
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            os.kill(os.getpid(), signal.SIGINT)
        return 128 - status


@command
def debug(args):
    """Runs a Python program under the tracer and prints each stop. Usage: debug [OPTIONS] [PROGRAM [ARGUMENTS...]]."""
    return run_debugger(args)


debug.raw_arguments = lambda argv: run_debugger(argv, in_place=True)
debug.takes_project = False
