"""A program under the debug command against the same program alone: the
signals sent to it (a Ctrl-C while the debugger's own code runs, a signal to
the command), its standard streams, its exception hook and its exit status.
Each case runs both ways, as a user runs them, and what the program shows
(output, its part of standard error, exit status) must be the same."""
import concurrent.futures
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


# Each program prints its first line once it is under way (once the loop's
# body has run: under debug, once the debugger has stopped there), then runs
# on for longer than any case waits; an interrupt ends it early.
BUSY_LOOP = """import sys, time
t0, n = time.time(), 0
while time.time() - t0 < 30:
    n += 1
    if n == 1:
        print("started")
        sys.stdout.flush()
print("finished normally")
"""
# Its case breaks at line 11, in never_called: a breakpoint never hit, so
# that the run has a breakpoint set, as a user's has, while no stop can take
# the Ctrl-C: it lands in the import callback, the only Python code of the
# debugger's that the loop runs.
IMPORT_LOOP = """import sys, time
t0, n = time.time(), 0
while time.time() - t0 < 30:
    import json, os, sys
    n += 1
    if n == 1:
        print("started")
        sys.stdout.flush()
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
    ("Ctrl-C into the stops", BUSY_LOOP, ["--break", "prog.py:4"], signal.SIGINT, True, True),
    ("Ctrl-C into a condition", BUSY_LOOP, ["--break", "prog.py:4", "--cond", "n < 0"], signal.SIGINT, True, True),
    ("Ctrl-C into the import callback", IMPORT_LOOP, ["--imports", "--break", "prog.py:11"], signal.SIGINT, True,
     True),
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
            # Stops pile up meanwhile; where the signal lands does not change what must follow.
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
    if options[:1] == ["--break"] and "--cond" not in options:
        # The debugger was stopping over and over when the interrupt came.
        assert [e["kind"] for e in events_of(err)].count("line") >= 1
    assert left == [] and alone[3] == []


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

# (id, program, the debugger's options). Stops of the debugger's are on
# lines where the program's own streams are at stake.
ALONE_CASES = [
    ("standard streams closed", "import os\nos.close(1)\nos.close(2)\nx = 1\n", ["--break", "prog.py:4"]),
    ("standard error's descriptor reused by a file", REUSED_STANDARD_ERROR, ["--break", "prog.py:4"]),
    ("the exception hook is the original one", "import sys\nprint(sys.excepthook is sys.__excepthook__)\n", []),
    # code prints the traceback itself; stepping goes on past it.
    ("a traceback code prints, stepped over", STEP_PAST_RUNSOURCE,
     ["--break", "prog.py:2", "--do", "step_over", "--do", "step_over"]),
    ("a KeyboardInterrupt from the program's SIGUSR1 handler", SIGUSR1_INTERRUPT, []),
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
        elif options and not any(e["kind"] == "line" for e in events_of(debugged[1])):
            failures.append("%s: no stop told" % name)
    assert not failures, "\n".join(failures)
    # Stepping from the line that prints the traceback goes on to the next.
    stepped = [(e["kind"], e["line"]) for e in events_of(jobs["a traceback code prints, stepped over",
                                                                "debug"].result()[1])
               if e["kind"] in ("line", "return", "exception")]
    assert stepped == [("line", 2), ("line", 3), ("line", 4)]
