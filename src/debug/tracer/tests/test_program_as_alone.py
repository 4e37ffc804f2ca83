"""A program under the debug command against the same program alone: the
signals sent to it (a Ctrl-C while the debugger's own code runs, a signal to
the command), its standard streams, its exception hook and its exit status.
Each case runs both ways, as a user runs them, and what the program shows
(output, its part of standard error, exit status) must be the same."""
import concurrent.futures
import json
import os
import signal
import subprocess
import time

import pytest

from test_debugging_run import LAUNCHER, child_env, events_of, group_states, interpreter, program_part, user_env
from test_debugging_run import sigint_at_default  # noqa: F401 (an autouse fixture)

# The oldest and newest of each line of interpreters.
VERSIONS = ["2.7.18", "3.6.15", "3.10.13"]
# A hang guard: no case comes near it.
LIMIT = 120


def debug_command(python, program, options):
    return [LAUNCHER, "debug", "--python", python, "--json"] + options + [program]


def group_members(group):
    """The pids of the processes left in a process group."""
    return [pid for pid, state in group_states(group).items() if state != "Z"]


def run_and_signal(argv, folder, env, signum, to_group, settle):
    """Runs argv in a process group of its own; once the program has
    printed its first line and run on for settle seconds, signum goes to the
    group (as a Ctrl-C does) or to the started process alone. Returns
    (stdout, stderr, status, the pids of the group left after its end)."""
    proc = subprocess.Popen(argv, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            universal_newlines=True, env=env, start_new_session=True)
    try:
        first = proc.stdout.readline()
        time.sleep(settle)
        if to_group:
            os.killpg(proc.pid, signum)
        else:
            os.kill(proc.pid, signum)
        out, err = proc.communicate(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        err += "\n(killed after %d s)" % LIMIT
    left = group_members(proc.pid)
    if left:
        os.killpg(proc.pid, signal.SIGKILL)
    return first + out, err, proc.returncode, left


# Each of these programs prints its first line from code that the debugger
# runs, under debug, before the program itself comes to it: a local's repr
# in a stop (once: the interrupt's own stop shows it again), a breakpoint's
# condition, a module's __file__ that the import callback reads. That code
# then sleeps, so the Ctrl-C lands in the debugger's callback for certain.
# Alone, the program runs the same code itself a line later and is
# interrupted there: the same output, the same end.
IN_A_STOP = """import sys, time
class Slow(object):
    shown = False
    def __repr__(self):
        if not Slow.shown:
            Slow.shown = True
            print("started")
            sys.stdout.flush()
            time.sleep(30)
        return "slow"
slow = Slow()
x = 1
repr(slow)
print("finished normally")
"""
IN_A_CONDITION = """import sys, time
def hold():
    print("started")
    sys.stdout.flush()
    time.sleep(30)
    return False
n = 0
while n < 2:
    n += 1
    if n == 1:
        hold()
print("finished normally")
"""
# The import callback reads __file__ of each module new in sys.modules.
IN_THE_IMPORT_CALLBACK = """import sys, time
class Module(object):
    @property
    def __file__(self):
        print("started")
        sys.stdout.flush()
        time.sleep(30)
sys.modules["slow_module"] = Module()
import json
sys.modules["slow_module"].__file__
print("finished normally")
def never_called():
    pass
"""
SLEEPER = """import sys, time
print("started")
sys.stdout.flush()
try:
    time.sleep(30)
except KeyboardInterrupt:
    print("interrupted")
    raise
print("finished normally")
"""

# (id, program, the debugger's options, the signal, sent to the process
# group (else to the command's own process), whether the program ends with
# a KeyboardInterrupt). The Ctrl-Cs land where the debugger's code runs most
# of the time: in its stops, a breakpoint's condition, the import callback.
SIGNAL_CASES = [
    ("Ctrl-C in a stop", IN_A_STOP, ["--break", "prog.py:12"], signal.SIGINT, True, True),
    ("Ctrl-C in a condition", IN_A_CONDITION, ["--break", "prog.py:9", "--cond", "hold()"], signal.SIGINT, True,
     True),
    ("Ctrl-C in the import callback", IN_THE_IMPORT_CALLBACK, ["--imports", "--break", "prog.py:13"],
     signal.SIGINT, True, True),
    ("SIGINT to the command", SLEEPER, [], signal.SIGINT, False, True),
    ("SIGTERM to the command", SLEEPER, [], signal.SIGTERM, False, False),
    ("SIGHUP to the command", SLEEPER, [], signal.SIGHUP, False, False),
]


def signal_case_runs(version, tmp_path):
    """Every case alone and under debug, four at a time: {id: (alone, debugged)}."""
    python = interpreter(version)
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for name, source, options, signum, to_group, interrupted in SIGNAL_CASES:
            folder = tmp_path / "".join(c if c.isalnum() else "_" for c in name)
            folder.mkdir()
            (folder / "prog.py").write_text(source)
            runs = ([python, "prog.py"], user_env()), (debug_command(python, "prog.py", options),
                                                        dict(user_env(), VORN_MAIN_NAME="scripts/main"))
            jobs[name] = [pool.submit(run_and_signal, argv, str(folder), env, signum, to_group, 0.5)
                          for argv, env in runs]
    return {name: (alone.result(), debugged.result()) for name, (alone, debugged) in jobs.items()}


@pytest.fixture(scope="module")
def signal_results(tmp_path_factory):
    results = {}

    def results_for(version):
        if version not in results:
            results[version] = signal_case_runs(version, tmp_path_factory.mktemp("signals"))
        return results[version]
    return results_for


@pytest.mark.parametrize("version", VERSIONS)
@pytest.mark.parametrize("name, source, options, signum, to_group, interrupted", SIGNAL_CASES,
                         ids=[case[0] for case in SIGNAL_CASES])
def test_signal_reaches_the_program_as_alone(signal_results, version, name, source, options, signum, to_group,
                                             interrupted):
    alone, debugged = signal_results(version)[name]
    out, err, status, left = debugged
    assert (out, status) == (alone[0], alone[2]), err
    assert out.startswith("started\n") and "finished normally" not in out
    if interrupted:
        assert program_part(err).rstrip().endswith("KeyboardInterrupt"), err
        assert alone[1].rstrip().endswith("KeyboardInterrupt")
    else:
        assert status == -signum
    if options:
        # It landed in the debugger's callback: kept for the program, it is
        # raised at the program's line where the event was, with none of the
        # sleeping code in its traceback (alone, it is there).
        assert "time.sleep(30)" in alone[1]
        assert "time.sleep(30)" not in program_part(err), err
    assert left == [] and alone[3] == []


# An exception that ends the program, whose str() blocks while its
# traceback prints: a Ctrl-C ends the str() as alone.
BLOCKING_STR = """import sys, time
class Slow(Exception):
    def __str__(self):
        print("started")
        sys.stdout.flush()
        time.sleep(30)
        return "slow"
def fail():
    raise Slow()
fail()
"""


@pytest.mark.parametrize("version", VERSIONS)
def test_ctrl_c_reaches_a_closing_traceback_that_blocks(version, tmp_path):
    python = interpreter(version)
    (tmp_path / "prog.py").write_text(BLOCKING_STR)
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        runs = [pool.submit(run_and_signal, argv, str(tmp_path), env, signal.SIGINT, True, 0)
                for argv, env in (([python, "prog.py"], user_env()),
                                  (debug_command(python, "prog.py", []),
                                   dict(user_env(), VORN_MAIN_NAME="scripts/main")))]
        alone, debugged = (run.result() for run in runs)
    out, err, status, left = debugged
    assert (out, program_part(err), status) == alone[:3], err
    assert "slow" not in alone[1] and 'line 9, in fail' in alone[1] and left == []


# A signal the program handles, coming while the debugger's code runs: a
# timer's (SIGALRM, set by the program) whose handler raises, or a SIGTERM
# (sent to the command) whose handler prints and exits. The program's code
# that the debugger runs first holds until the signal comes: a breakpoint's
# condition, a local's repr in a stop, a module's __file__ that the import
# callback reads. Alone, the program runs the same code itself and meets the
# exception there; under debug it meets it at the line where it was, and
# the debugger goes on: the breakpoint after it stops. So too in a loop that
# meets a condition or a stop at every turn.
HANDLED_SIGNAL_PRELUDE = """import signal, sys, time
class Alarm(OSError):  # as a timeout's TimeoutError is
    pass
def on_alarm(signum, frame):
    raise Alarm()
def on_term(signum, frame):
    print("terminated")
    sys.stdout.flush()
    sys.exit(0)
signal.signal(signal.SIGALRM, on_alarm)
signal.signal(signal.SIGTERM, on_term)
def hold():
    print("started")
    sys.stdout.flush()
    if TIMER:
        signal.alarm(1)
    time.sleep(30)
    return False
"""
HANDLED_IN_A_CONDITION = """n = 0
try:
    while n < 2:
        n += 1  # held
        if n == 1:
            hold()
except Alarm:
    print("caught")
"""
HANDLED_IN_A_STOP = """class Slow(object):
    shown = False
    def __repr__(self):
        if not Slow.shown:
            Slow.shown = True
            hold()
        return "slow"
slow = Slow()
try:
    x = 1  # held
    repr(slow)
except Alarm:
    print("caught")
"""
HANDLED_IN_THE_IMPORT_CALLBACK = """class Module(object):
    @property
    def __file__(self):
        hold()
sys.modules["slow_module"] = Module()
try:
    import json  # held
    sys.modules["slow_module"].__file__
except Alarm:
    print("caught")
"""
# The signal lands wherever the loop is at the time, mostly in the
# debugger's own code: with a stop at every turn, in the write of a stop's
# line that waits for the test to read standard error.
HANDLED_AT_EVERY_TURN = """n = 0
try:
    print("started")
    sys.stdout.flush()
    if TIMER:
        signal.alarm(1)
    while True:
        n += 1  # held
except Alarm:
    print("caught")
"""
HANDLED_SIGNAL_END = """x = 2  # after
print("finished")
"""


def handled_signal_program(body, timer):
    return "TIMER = %s\n" % timer + HANDLED_SIGNAL_PRELUDE + body + HANDLED_SIGNAL_END


def line_of(source, marker):
    return next(number for number, text in enumerate(source.splitlines(), 1) if text.endswith("# " + marker))


# (id, the program's code the debugger runs first, the debugger's options
# before the breakpoint after it: "{held}" is the marked line's number).
HANDLED_SIGNAL_PATHS = [
    ("a condition", HANDLED_IN_A_CONDITION, ["--break", "prog.py:{held}", "--cond", "hold()"]),
    ("a stop", HANDLED_IN_A_STOP, ["--break", "prog.py:{held}"]),
    ("the import callback", HANDLED_IN_THE_IMPORT_CALLBACK, ["--imports"]),
    ("a condition at every turn", HANDLED_AT_EVERY_TURN, ["--break", "prog.py:{held}", "--cond", "n == -1"]),
    ("a stop at every turn", HANDLED_AT_EVERY_TURN, ["--break", "prog.py:{held}"]),
]
# (id, TIMER, the signal the test sends (0: none), the seconds from the
# program's first line to the signal, and to reading standard error, the
# program's output)
HANDLED_SIGNALS = [
    ("timer", True, 0, 2.0, "started\ncaught\nfinished\n"),
    ("SIGTERM", False, signal.SIGTERM, 0.5, "started\nterminated\n"),
]


@pytest.mark.parametrize("version", ["2.7.18", "3.10.13"])
def test_exception_of_the_programs_signal_handler_reaches_it(version, tmp_path):
    python = interpreter(version)
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for path, body, options in HANDLED_SIGNAL_PATHS:
            for kind, timer, signum, settle, expected in HANDLED_SIGNALS:
                folder = tmp_path / ("%s %s" % (path, kind)).replace(" ", "_")
                folder.mkdir()
                source = handled_signal_program(body, timer)
                (folder / "prog.py").write_text(source)
                held, after = line_of(source, "held"), line_of(source, "after")
                argv = debug_command(python, "prog.py", [option.format(held=held) for option in options] +
                                     ["--break", "prog.py:%d" % after])
                # Signal 0 tests the process and sends nothing.
                jobs[path, kind] = held, after, [
                    pool.submit(run_and_signal, command, str(folder), env, signum, False, settle)
                    for command, env in (([python, "prog.py"], user_env()),
                                         (argv, dict(user_env(), VORN_MAIN_NAME="scripts/main")))]
    failures = []
    for path, body, options in HANDLED_SIGNAL_PATHS:
        for kind, timer, signum, settle, expected in HANDLED_SIGNALS:
            held, after, runs = jobs[path, kind]
            alone, debugged = (job.result() for job in runs)
            out, err, status, left = debugged
            stopped_at = [event["line"] for event in events_of(err) if event["kind"] == "line"]
            problems = []
            if (out, program_part(err), status) != (alone[0], alone[1], alone[2]) or out != expected or status != 0:
                problems.append("%r, status %s; alone %r, status %s" % (out, status, alone[0], alone[2]))
            if "--cond" in options and held in stopped_at:
                problems.append("stopped where the condition was cut short")
            if signum == 0 and after not in stopped_at:
                problems.append("no stop after the exception: tracing ended")
            if left:
                problems.append("processes left: %s" % left)
            if problems:
                failures.append("%s, %s: %s\n%s" % (path, kind, "; ".join(problems), err[-1500:]))
    assert not failures, "\n".join(failures)


STEP_PAST_RUNSOURCE = """import code
code.InteractiveInterpreter().runsource("1/0")
x = 1
print(x)
"""
REUSED_STANDARD_ERROR = """import os
os.close(2)
f = open("reused.txt", "w")
x = f.fileno()
f.write("the program's own line\\n")
f.close()
with open("reused.txt") as f:
    print(f.read())
"""
SIGUSR1_INTERRUPT = """import os, signal, time
def on_usr1(signum, frame):
    raise KeyboardInterrupt
signal.signal(signal.SIGUSR1, on_usr1)
os.kill(os.getpid(), signal.SIGUSR1)
time.sleep(5)
"""
# A signal handler whose class is named partial but has no func, met while
# the debugger tells a stop's local whose repr fails.
PARTIAL_NAMED_HANDLER = """import signal
class partial(object):
    def __call__(self, signum, frame):
        pass
signal.signal(signal.SIGUSR2, partial())
class Unshown(object):
    def __repr__(self):
        raise ValueError("no repr")
unshown = Unshown()
x = 1
print("finished")
"""

# A signal the program sends itself while the debugger's code runs (a
# breakpoint's condition, or a local's repr at a stop, calls ring), whose
# handler raises there after changing the handlers, or is a builtin. The
# program meets the exception at the breakpoint's line, before it rings
# itself: it has rung once, as alone. The call after the kill is where 3.10
# runs the handler (it looks for signals at calls and jumps only).
RINGING = """import os, signal, sys
class Alarm(Exception):
    pass
rings = 0
def ring():
    global rings
    rings += 1
    os.kill(os.getpid(), signal.SIGALRM)
    len(())
    return False
class Ringing(object):
    def __repr__(self):
        ring()
        return "ringing"
ringing = Ringing()
def end():
    print("finished")  # after
%s
try:
    x = 1  # marked
    ring()
except BaseException as exc:
    print("caught %%s after %%d ring(s)" %% (type(exc).__name__, rings))
end()
"""
RESETS_TO_DEFAULT = """def on_alarm(signum, frame):
    signal.signal(signal.SIGALRM, signal.SIG_DFL)
    raise Alarm()
signal.signal(signal.SIGALRM, on_alarm)"""
RESETS_THEN_EXITS = """def on_alarm(signum, frame):
    signal.signal(signal.SIGALRM, signal.SIG_DFL)
    sys.exit(3)
signal.signal(signal.SIGALRM, on_alarm)"""
REPLACES_ITSELF = """def second(signum, frame):
    raise ValueError("second")
def first(signum, frame):
    signal.signal(signal.SIGALRM, second)
    raise Alarm("first")
signal.signal(signal.SIGALRM, first)"""
BUILTIN_HANDLER = "signal.signal(signal.SIGALRM, sys.exit)"  # TypeError: it takes one argument
# The stop after it, in a frame with nothing to show that rings: the
# debugger goes on.
RINGING_IN_A_CONDITION = ["--break", "prog.py:{marked}", "--cond", "ring()", "--break", "prog.py:{after}"]
RINGING_IN_A_STOP = ["--break", "prog.py:{marked}", "--break", "prog.py:{after}"]

# The debugger's descriptor (the lowest free one from 100 on) closed, then
# that number opened by the program, or taken by its dup2: a stop while the
# program's file has it.
CLOSERANGE_THEN_OPENS = """import os
os.closerange(3, 4096)
files = [open("f%03d.txt" % i, "w") for i in range(110)]
x = 1
for i, f in enumerate(files):
    f.write("file %d\\n" % i)
    f.close()
print([i for i in range(110) if open("f%03d.txt" % i).read() != "file %d\\n" % i])
"""
DUP2_ONTO_100_TO_110 = """import os
f = open("own.txt", "w")
for fd in range(100, 111):
    os.dup2(f.fileno(), fd)
x = 1
os.write(100, b"the program's line\\n")
f.close()
for fd in range(100, 111):
    os.close(fd)
print(repr(open("own.txt").read()))
"""

# (id, program, the debugger's options: "{marked}" and "{after}" are the
# numbers of the lines marked so). Stops of the debugger's are on
# lines where the program's own streams are at stake.
# The interpreter names the class of an exception the program defines with
# its module ("__main__.Failed"), where the traceback module leaves it out.
OWN_EXCEPTION_CHAINED = """class Failed(Exception):
    pass
class Inner(ValueError):
    pass
try:
    raise Inner("first")
except Inner:
    raise Failed("second")
"""
ALONE_CASES = [
    ("standard streams closed", "import os\nos.close(1)\nos.close(2)\nx = 1\n", ["--break", "prog.py:4"]),
    ("standard error's descriptor reused by a file", REUSED_STANDARD_ERROR, ["--break", "prog.py:4"]),
    ("the exception hook is the original one", "import sys\nprint(sys.excepthook is sys.__excepthook__)\n", []),
    # code prints the traceback itself; stepping goes on past it.
    ("a traceback code prints, stepped over", STEP_PAST_RUNSOURCE,
     ["--break", "prog.py:2", "--do", "step_over", "--do", "step_over"]),
    ("a KeyboardInterrupt from the program's SIGUSR1 handler", SIGUSR1_INTERRUPT, []),
    ("the debugger's descriptor closed, its number opened again", CLOSERANGE_THEN_OPENS, ["--break", "prog.py:4"]),
    ("files dup2'd onto 100 to 110", DUP2_ONTO_100_TO_110, ["--break", "prog.py:5"]),
    ("an exception of the program's own class, chained", OWN_EXCEPTION_CHAINED, []),
    ("a handler of a class named partial with no func, a local's repr failing at a stop", PARTIAL_NAMED_HANDLER,
     ["--break", "prog.py:10"]),
    ("a handler that resets to SIG_DFL and raises, in a condition", RINGING % RESETS_TO_DEFAULT,
     RINGING_IN_A_CONDITION),
    ("a handler that resets to SIG_DFL and exits, in a condition", RINGING % RESETS_THEN_EXITS,
     RINGING_IN_A_CONDITION),
    ("a handler that replaces itself and raises, in a condition", RINGING % REPLACES_ITSELF,
     RINGING_IN_A_CONDITION),
    ("a handler that replaces itself and raises, in a stop", RINGING % REPLACES_ITSELF, RINGING_IN_A_STOP),
    ("a builtin handler, in a condition", RINGING % BUILTIN_HANDLER, RINGING_IN_A_CONDITION),
    ("a builtin handler, in a stop", RINGING % BUILTIN_HANDLER, RINGING_IN_A_STOP),
]


def run_in(folder, argv, env):
    """(stdout, stderr, status) of argv run in folder, which reads as
    {folder} in its output."""
    proc = subprocess.run(argv, cwd=str(folder), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, env=env, timeout=LIMIT)
    return tuple(text.replace(str(folder), "{folder}") for text in (proc.stdout, proc.stderr)) + (proc.returncode,)


@pytest.mark.parametrize("version", VERSIONS)
def test_program_sees_what_it_sees_alone(version, tmp_path):
    python = interpreter(version)
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for name, source, options in ALONE_CASES:
            options = [option.format(marked=line_of(source, "marked"), after=line_of(source, "after"))
                       if "{" in option else option for option in options]
            for which, argv, env in (("alone", [python, "prog.py"], user_env()),
                                     ("debug", debug_command(python, "prog.py", options),
                                      dict(child_env(), VORN_MAIN_NAME="scripts/main"))):
                folder = tmp_path / which / "".join(c if c.isalnum() else "_" for c in name)
                folder.mkdir(parents=True)
                (folder / "prog.py").write_text(source)
                jobs[name, which] = pool.submit(run_in, folder, argv, env)
    failures = []
    for name, source, options in ALONE_CASES:
        alone, debugged = jobs[name, "alone"].result(), jobs[name, "debug"].result()
        seen = debugged[:1] + (program_part(debugged[1]), debugged[2])
        if seen != alone:
            failures.append("%s: %r under debug, %r alone" % (name, seen, alone))
        elif options and not {"line", "quit"} <= set(e["kind"] for e in events_of(debugged[1])):
            # The debugger's output is kept, whatever the program did with
            # its descriptors: its stops and its end are told.
            failures.append("%s: a stop or the end not told" % name)
    assert not failures, "\n".join(failures)
    # Stepping from the line that prints the traceback goes on to the next.
    stepped = [(e["kind"], e["line"]) for e in events_of(jobs["a traceback code prints, stepped over",
                                                                "debug"].result()[1])
               if e["kind"] in ("line", "return", "exception")]
    assert stepped == [("line", 2), ("line", 3), ("line", 4)]


# A daemon thread still running in the tracer (a breakpoint's condition or
# a stop at every turn) when the main thread ends: 3.9 and later end it at
# shutdown by unwinding its stack from inside the wait for the interpreter
# lock. (One thread: with several, 3.10 alone crashes at exit now and then.)
DAEMON_SPIN = """import sys, threading, time
def spin():
    n = 0
    while True:
        n += 1
t = threading.Thread(target=spin)
t.daemon = True
t.start()
print("started")
sys.stdout.flush()
time.sleep(%s)
"""
# (id, program, the debugger's options, the signal to the group once the
# program has started, or None).
DAEMON_CASES = [
    ("a condition at every turn", DAEMON_SPIN % "0.2", ["--break", "prog.py:5", "--cond", "n < 0"], None),
    ("a stop at every turn", DAEMON_SPIN % "0.2", ["--break", "prog.py:5"], None),
    ("a Ctrl-C to the main thread", DAEMON_SPIN % "30", ["--break", "prog.py:5", "--cond", "n < 0"], signal.SIGINT),
]
DAEMON_RUNS = 8


def run_to_end(argv, folder, env, signum):
    """(exit status, the end of standard error) of argv run in a process
    group of its own; signum, unless None, goes to the group half a second
    after the program's first line."""
    proc = subprocess.Popen(argv, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                            start_new_session=True)
    try:
        if signum is not None:
            # Its case makes no stops, whose lines could fill the pipe of
            # standard error meanwhile.
            proc.stdout.readline()
            time.sleep(0.5)
            os.killpg(proc.pid, signum)
        err = proc.communicate(timeout=LIMIT)[1]
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        err = proc.communicate()[1] + b"\n(killed)"
    return proc.returncode, err[-400:].decode("utf-8", "replace")


@pytest.mark.parametrize("version", ["3.9.18", "3.10.13"])
def test_daemon_threads_in_the_tracer_end_with_the_program(version, tmp_path):
    """Each run ends as the program alone does: status 0, or by the SIGINT;
    never by an abort or a crash at shutdown."""
    python = interpreter(version)
    env = dict(user_env(), VORN_MAIN_NAME="scripts/main")
    jobs = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for name, source, options, signum in DAEMON_CASES:
            folder = tmp_path / "".join(c if c.isalnum() else "_" for c in name)
            folder.mkdir()
            (folder / "prog.py").write_text(source)
            for argv in [[python, "prog.py"]] + [debug_command(python, "prog.py", options)] * DAEMON_RUNS:
                jobs.append((name, argv[0] == python, pool.submit(run_to_end, argv, str(folder), env, signum)))
    ends = {}
    for name, alone, job in jobs:
        status, err = job.result()
        ends.setdefault(name, {"alone": None, "debug": []})
        if alone:
            ends[name]["alone"] = status
        else:
            ends[name]["debug"].append((status, err) if status != ends[name]["alone"] else status)
    for name, end in ends.items():
        assert end["alone"] in (0, -signal.SIGINT), (name, end)
        assert end["debug"] == [end["alone"]] * DAEMON_RUNS, (name, end)


# 2.x tears its modules down (their globals set to None) while the threads it
# did not wait for still run: one that calls the program's function then fails
# and prints a traceback. In these programs the window is certain: a finalizer
# of a module cleared after the main one sleeps, which lets the daemon threads
# run once the functions they call are None. The finalizer, in the thread that
# ends the interpreter, says that it ended; so does the worker, a thread the
# interpreter waits for.
TEARDOWN_SPIN = """import sys, threading, time, types
def work(n):
    return n + 1
def spin():
    n = 0
    while True:
        n = work(n)
def unused():
    return None
main_ended = threading.Event()
def last_work(out=sys.stdout):
    main_ended.wait(60)
    time.sleep(0.05)
    out.write("worker ended\\n")
class SlowEnd(object):
    def __del__(self, sleep=time.sleep, out=sys.stdout):
        sleep(0.05)
        out.write("teardown ended\\n")
holder = types.ModuleType("holder")
holder.slow = SlowEnd()
sys.modules["holder"] = holder
for i in range(2):
    t = threading.Thread(target=spin, name="d%d" % i)
    t.daemon = True
    t.start()
threading.Thread(target=last_work).start()
time.sleep(0.05)
print("main ended")
main_ended.set()
"""
# A daemon thread in the middle of an import (2.x holds one lock through it),
# and a finalizer that imports.
TEARDOWN_IMPORT = """import sys, threading, time, types
def load():
    import slow
class ImportAtEnd(object):
    def __del__(self, imp=__import__, sleep=time.sleep, out=sys.stdout):
        sleep(0.05)
        imp("os")
        out.write("teardown ended\\n")
holder = types.ModuleType("holder")
holder.end = ImportAtEnd()
sys.modules["holder"] = holder
t = threading.Thread(target=load)
t.daemon = True
t.start()
time.sleep(0.1)
print("main ended")
"""
SLOW_MODULE = """import time
def pause():
    time.sleep(0.01)
for i in range(100):
    pause()
"""
# (id, program, the debugger's options)
TEARDOWN_CASES = [
    ("spinning, no breakpoint", TEARDOWN_SPIN, []),
    ("spinning, a stop at every turn", TEARDOWN_SPIN, ["--break", "prog.py:3"]),
    ("spinning, a condition at every turn", TEARDOWN_SPIN, ["--break", "prog.py:3", "--cond", "n < 0"]),
    ("spinning, a breakpoint never reached", TEARDOWN_SPIN, ["--break", "prog.py:9"]),
    ("importing, no breakpoint", TEARDOWN_IMPORT, []),
    ("importing, a stop at every turn", TEARDOWN_IMPORT, ["--break", "slow.py:3"]),
]
TEARDOWN_RUNS = 6


def test_threads_left_running_never_meet_the_modules_torn_down(tmp_path):
    """2.7 alone prints the daemon threads' tracebacks; under the debugger
    they never run again once the interpreter has begun to end (as 3.x has
    them), and hold none of its locks, in every run: the program ends as
    alone otherwise, and the debugger's last lines come."""
    python = interpreter("2.7.18")
    env = dict(user_env(), VORN_MAIN_NAME="scripts/main")
    for name, program in (("spin", TEARDOWN_SPIN), ("import", TEARDOWN_IMPORT)):
        (tmp_path / name).mkdir()
        (tmp_path / name / "prog.py").write_text(program)
        (tmp_path / name / "slow.py").write_text(SLOW_MODULE)
    folder_of = {TEARDOWN_SPIN: tmp_path / "spin", TEARDOWN_IMPORT: tmp_path / "import"}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        alone = {program: pool.submit(run_in, folder, [python, "prog.py"], env)
                 for program, folder in folder_of.items()}
        jobs = [(name, program, options,
                 pool.submit(run_in, folder_of[program], debug_command(python, "prog.py", options), env))
                for name, program, options in TEARDOWN_CASES for _ in range(TEARDOWN_RUNS)]
    for program, job in alone.items():
        out, err, status = alone[program] = job.result()
        assert out.endswith("teardown ended\n") and status == 0, (out, err, status)
        assert "Exception in thread" in err, "alone, no daemon thread met the modules torn down\n" + err
    failures = []
    for name, program, options, job in jobs:
        out, err, status = job.result()
        seen = (out, program_part(err), status)
        kinds = [event["kind"] for event in events_of(err)]
        ends = kinds[kinds.index("quit"):] if "quit" in kinds else []
        if seen != (alone[program][0], "", 0) or not ends or (options and "bp" not in ends):
            failures.append("%s: %r, the debugger's last lines %r" % (name, seen, ends))
    assert not failures, "\n".join(failures)


# Double fork, a new session, standard streams closed and /dev/null in their
# place: a daemon. It waits for the test to let it go, then says it ended.
DAEMONIZING = """import os, sys, time
x = 1
if os.fork():
    sys.exit(0)
os.setsid()
if os.fork():
    os._exit(0)
os.closerange(0, 3)
fd = os.open(os.devnull, os.O_RDWR)
os.dup2(fd, 1)
os.dup2(fd, 2)
deadline = time.time() + 60
while not os.path.exists("release") and time.time() < deadline:
    time.sleep(0.05)
open("daemon_ended", "w").close()
"""


@pytest.mark.parametrize("version", VERSIONS)
def test_daemon_lets_go_of_the_commands_pipe(version, tmp_path):
    """`debug daemon.py 2>&1 | cat`: the pipe's reader sees its end when
    the program's first process ends, while the daemon still runs, as
    alone. (The daemon's own lines, with its standard error gone, are lost.)"""
    python = interpreter(version)
    for which, argv in (("alone", [python, "prog.py"]),
                        ("debug", debug_command(python, "prog.py", ["--break", "prog.py:2", "--break", "prog.py:14"]))):
        folder = tmp_path / which
        folder.mkdir()
        (folder / "prog.py").write_text(DAEMONIZING)
        proc = subprocess.Popen(argv, cwd=str(folder), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                universal_newlines=True, env=dict(user_env(), VORN_MAIN_NAME="scripts/main"))
        try:
            out = proc.communicate(timeout=LIMIT)[0]
            ended_before_the_pipe = (folder / "daemon_ended").exists()
        finally:
            (folder / "release").touch()
        deadline = time.monotonic() + LIMIT
        while not (folder / "daemon_ended").exists():
            assert time.monotonic() < deadline, "the daemon did not end"
            time.sleep(0.05)
        assert proc.returncode == 0, out
        assert not ended_before_the_pipe, "%s: the pipe stayed open until the daemon ended\n%s" % (which, out)
        if which == "debug":
            # The first process's own lines are all there.
            kinds = [json.loads(line)["kind"] for line in out.splitlines() if line.startswith("{")]
            assert kinds[:2] == ["debugging", "line"] and "quit" in kinds, out
