"""Debugging runs end to end: the server stand-in drives stepcore in a child
process of every interpreter pyenv holds, and the stops it prints are
compared with what a debugger user expects."""
import concurrent.futures
import glob
import json
import os
import re
import signal
import subprocess
import threading
import time

import pytest

from childrun import interpreter_path as interpreter

HERE = os.path.dirname(os.path.abspath(__file__))
TARGETS = os.path.join(HERE, "targets")
SOURCE = os.environ.get("VORN_SOURCE_DIR", os.path.normpath(os.path.join(HERE, "../../../..")))
BUILD = os.environ.get("VORN_BUILD_DIR", os.path.join(SOURCE, "build"))
SERVER = os.path.join(SOURCE, "host", "python", "dbgserver.py")
VERSIONS = ["2.7.18", "3.6.15", "3.7.16", "3.8.18", "3.9.18", "3.10.13"]


@pytest.fixture(params=VERSIONS)
def python(request):
    return interpreter(request.param)


def target(name):
    return os.path.join(TARGETS, name)


def debug(python, program, *options, **kw):
    """Runs program under the server, started as the debug command starts
    it; returns its events (dicts)."""
    module_dir = os.path.join(BUILD, "python")
    if not glob.glob(os.path.join(module_dir, "stepcore*.so")):
        pytest.fail("stepcore is not built in %s" % module_dir)
    env = user_env()
    cmd = [python, SERVER, "--stepcore-dir", module_dir, "--json"] + list(options) + [program]
    limit = kw.get("timeout", 120)
    try:
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, env=env, timeout=limit)
    except subprocess.TimeoutExpired:
        pytest.fail("%s did not finish within %d s" % (" ".join(cmd), limit))
    if proc.returncode != kw.get("status", 0):
        pytest.fail("%s exited %d\n%s" % (" ".join(cmd), proc.returncode, proc.stderr))
    return events_of(proc.stderr)


def events_of(stderr):
    """The debugger's JSON lines: on standard error, among the program's own."""
    return [json.loads(line) for line in stderr.splitlines() if line.startswith("{")]


def stops(events, kinds=("line", "return", "exception")):
    """(kind, file, line) of each stop."""
    return [(e["kind"], e["file"], e["line"]) for e in events if e["kind"] in kinds]


def bp_rows(events):
    return [(e["line"], e["hits"], e["ignore"]) for e in events if e["kind"] == "bp"]


LOOP = target("loop.py")


@pytest.mark.parametrize("modifiers, seen_i, rows", [
    # A condition stops once, on the visit where it holds; every visit counts.
    (["--cond", "i == 3"], ["3"], [(4, 6, 0)]),
    # Two ignored visits, then a stop at each visit left.
    (["--ignore", "2"], ["2", "3", "4", "5"], [(4, 6, 0)]),
    # A condition that raises still stops (each visit).
    (["--cond", "no_such_name > 1"], ["0", "1", "2", "3", "4", "5"], [(4, 6, 0)]),
    # A temporary breakpoint stops once and is gone afterwards.
    (["--temp"], ["0"], []),
])
def test_breakpoint_decision(python, modifiers, seen_i, rows):
    events = debug(python, LOOP, "--break", LOOP + ":4", *modifiers)
    lines = [e for e in events if e["kind"] == "line"]
    assert [(e["file"], e["line"]) for e in lines] == [("loop.py", 4)] * len(seen_i)
    assert [e["locals"]["i"] for e in lines] == seen_i
    assert bp_rows(events) == rows


RAISE_INTERRUPT = "(_ for _ in ()).throw(KeyboardInterrupt)"
# An exception the debugger has set for the thread to raise at its next event.
SET_PENDING_ERROR = ("__import__('stepcore').raise_exception(__import__('stepcore').get_current_tstate_id(), "
                     "ValueError('pending'))")


@pytest.mark.parametrize("cond", [RAISE_INTERRUPT, SET_PENDING_ERROR + " or " + RAISE_INTERRUPT],
                         ids=["alone", "over a pending error"])
def test_interrupt_in_a_condition_is_the_programs(python, cond):
    # The condition is where a Ctrl-C landed: no stop, the program gets its
    # KeyboardInterrupt at the line and ends with it, as it would alone. It
    # outranks an error the debugger had set for the thread meanwhile.
    alone = subprocess.run([python, "-c", "raise KeyboardInterrupt"], stderr=subprocess.PIPE, timeout=60)
    events = debug(python, LOOP, "--break", LOOP + ":4", "--cond", cond, status=alone.returncode)
    assert stops(events) == [("exception", "loop.py", 4)]
    assert [e["type"] for e in events if e["kind"] == "exception"] == ["KeyboardInterrupt"]
    assert bp_rows(events) == [(4, 1, 0)]


def test_temporary_breakpoint_is_reported_deleted(python):
    events = debug(python, LOOP, "--break", LOOP + ":4", "--temp")
    changed = [e for e in events if e["kind"] == "bps-changed"]
    assert changed and changed[0]["deleted"] == [1]


def test_breakpoints_left_are_told_in_id_order(tmp_path):
    # Set in an order that is neither their files' nor their lines'.
    (tmp_path / "prog.py").write_text("a = 1\nb = 2\nc = 3\nimport zmod\n")
    (tmp_path / "zmod.py").write_text("z = 1\n")
    prog, zmod = str(tmp_path / "prog.py"), str(tmp_path / "zmod.py")
    events = debug(interpreter(VERSIONS[-1]), prog, "--break", prog + ":3", "--break", zmod + ":1",
                   "--break", prog + ":1")
    assert [(e["id"], e["file"], e["line"]) for e in events if e["kind"] == "bp"] == \
        [(1, "prog.py", 3), (2, "zmod.py", 1), (3, "prog.py", 1)]


STEPS = target("steps.py")


@pytest.mark.parametrize("actions, expected", [
    # step_over runs the call through and stops at the next line.
    (["step_over"], [("line", 8), ("line", 9)]),
    # step_into stops at the callee's first line.
    (["step_into", "step_over"], [("line", 8), ("line", 2), ("line", 3)]),
    # step_out: the callee's return, then the caller's next line.
    (["step_into", "step_out", "step_over"],
     [("line", 8), ("line", 2), ("return", 3), ("line", 9)]),
    # step_over on a function's last line stops at its return.
    (["step_over", "step_over", "step_over"],
     [("line", 8), ("line", 9), ("line", 10), ("return", 10)]),
])
def test_stepping(python, actions, expected):
    options = ["--break", STEPS + ":8"]
    for action in actions:
        options += ["--do", action]
    events = debug(python, STEPS, *options)
    assert [(k, line) for k, f, line in stops(events)] == expected
    assert {f for k, f, line in stops(events)} == {"steps.py"}


def test_stepping_onto_breakpoints_counts_each_visit_once(python):
    options = ["--break", STEPS + ":9", "--break", STEPS + ":10", "--do", "step_into", "--do", "step_into"]
    events = debug(python, STEPS, *options)
    assert [(k, line) for k, f, line in stops(events)] == [("line", 9), ("line", 10), ("return", 10)]
    # The stop at the return is no second visit of line 10.
    assert sorted((line, hits) for line, hits, ignore in bp_rows(events)) == [(9, 1), (10, 1)]


def test_stop_at_entry_then_step(python):
    events = debug(python, STEPS, "--stop-at-entry", "--do", "step_over", "--do", "step_over",
                   "--do", "step_into")
    # First line, the next two statements of the module, then into caller().
    assert stops(events) == [("line", "steps.py", 1), ("line", "steps.py", 6),
                             ("line", "steps.py", 13), ("line", "steps.py", 7)]


def test_step_out_return_carries_value(python):
    events = debug(python, STEPS, "--break", STEPS + ":3", "--do", "step_out")
    returns = [e for e in events if e["kind"] == "return"]
    assert [(e["line"], e["value"]) for e in returns] == [(3, "2")]


EXCEPTIONS = target("exceptions.py")


@pytest.mark.parametrize("options, expected", [
    # Unhandled only: the handled exception is silent, the other one is
    # reported once, at its own traceback entry.
    (["--exc-mode", "2"], [("KeyError", 9)]),
    (["--exc-mode", "2", "--always-stop", "ValueError"], [("ValueError", 3), ("KeyError", 9)]),
    (["--exc-mode", "2", "--never-stop", "KeyError"], []),
    (["--exc-mode", "0"], []),
    (["--exc-mode", "1"], [("ValueError", 3), ("KeyError", 9)]),
])
def test_exception_policy(python, options, expected):
    events = debug(python, EXCEPTIONS, *options, status=1)
    reported = [(e["type"], e["line"]) for e in events if e["kind"] == "exception"]
    assert reported == expected
    assert {e["file"] for e in events if e["kind"] == "exception"} <= {"exceptions.py"}


@pytest.mark.parametrize("options, expected", [
    # sys.exit is the program's end, no stop: as without the debugger.
    ([], []),
    # A stop when asked for: by its type, or at every raise.
    (["--always-stop", "SystemExit"], [("SystemExit", 3)]),
    (["--exc-mode", "1"], [("SystemExit", 3)]),
])
def test_exit_stops_only_when_asked_for(python, options, expected, tmp_path):
    program = tmp_path / "prog.py"
    program.write_text("import sys\nx = 1\nsys.exit(3)\n")
    events = debug(python, str(program), *options, status=3)
    assert [(e["type"], e["line"]) for e in events if e["kind"] == "exception"] == expected


THREADS = target("threads.py")


@pytest.mark.parametrize("options", [[], ["--no-eval-frame"]])
def test_breakpoint_in_new_thread(python, options):
    events = debug(python, THREADS, "--break", THREADS + ":6", *options)
    lines = [e for e in events if e["kind"] == "line"]
    # The thread's name, as threading gives it, not its function's.
    assert [(e["file"], e["line"], e["thread"]) for e in lines] == [("threads.py", 6, "alpha")]
    assert lines[0]["locals"] == {"x": "41"}


# 2.7 has no frame-evaluation hook: its threads need the thread hooks.
@pytest.mark.parametrize("version", [v for v in VERSIONS if not v.startswith("2.")])
def test_eval_frame_hook_alone_traces_new_thread(version):
    python = interpreter(version)
    events = debug(python, THREADS, "--break", THREADS + ":6", "--no-thread-hooks")
    assert stops(events) == [("line", "threads.py", 6)]


COND_THREADS = target("cond_threads.py")
SPIN_LINE = 19
HELPER_LINE = 5


@pytest.mark.parametrize("cond, options, helper_stops", [
    # The condition starts a thread and waits until it has started.
    ("__import__('threading').Thread(target=int).start() or True", [], False),
    # The condition calls a function that starts a thread and joins it.
    ("start_and_join()", [], False),
    # The joined thread stops at a breakpoint of its own while the condition waits for it.
    ("start_and_join(helper)", ["--break", COND_THREADS + ":%d" % HELPER_LINE], True),
    ("start_and_join(helper)", ["--break", COND_THREADS + ":%d" % HELPER_LINE, "--no-eval-frame"], True),
])
def test_condition_that_starts_a_thread_runs_on(python, cond, options, helper_stops):
    events = debug(python, COND_THREADS, "--break", COND_THREADS + ":%d" % SPIN_LINE, "--cond", cond,
                   *options, timeout=60)
    visit = [("line", "cond_threads.py", SPIN_LINE)]
    if helper_stops:
        visit = [("line", "cond_threads.py", HELPER_LINE)] + visit
    assert stops(events) == visit * 2
    spins = [e for e in events if e["kind"] == "line" and e["line"] == SPIN_LINE]
    assert [(e["locals"]["i"], e["thread"]) for e in spins] == [("0", "MainThread"), ("1", "MainThread")]
    if helper_stops:
        assert {e["thread"] for e in events if e["kind"] == "line" and e["line"] == HELPER_LINE} == {"helper"}
    assert sorted(line for line, hits, ignore in bp_rows(events)) == sorted(
        [SPIN_LINE] + ([HELPER_LINE] if helper_stops else []))
    assert all(hits == 2 for line, hits, ignore in bp_rows(events))


def test_condition_code_makes_no_stops_of_its_own(python):
    # helper() runs only inside the condition: its breakpoint is never reached.
    events = debug(python, COND_THREADS, "--break", COND_THREADS + ":%d" % SPIN_LINE, "--cond", "helper() == 7",
                   "--break", COND_THREADS + ":%d" % HELPER_LINE, timeout=60)
    assert stops(events) == [("line", "cond_threads.py", SPIN_LINE)] * 2
    assert sorted(bp_rows(events)) == [(HELPER_LINE, 0, 0), (SPIN_LINE, 2, 0)]


TEMP_RACE = target("temp_race.py")


def test_temporary_breakpoint_fires_once_while_other_threads_run_a_condition(python):
    # Newest first: the temporary breakpoint fires, then the older one's
    # condition lets the other three threads reach the same line meanwhile.
    where = TEMP_RACE + ":5"
    events = debug(python, TEMP_RACE, "--break", where, "--cond", "__import__('time').sleep(0.05)",
                   "--break", where, "--temp", timeout=60)
    assert stops(events) == [("line", "temp_race.py", 5)]
    # The older breakpoint's hit counts may be reported in a later notice,
    # depending on when the other threads pass; the deletion comes once.
    assert [n for e in events if e["kind"] == "bps-changed" for n in e["deleted"]] == [2]
    assert bp_rows(events) == [(5, 4, 0)]


IMPORTS = target("imports.py")
HELPER = os.path.join(TARGETS, "pkg", "helper_mod.py")


def test_import_callback_and_breakpoint_before_import(python):
    events = debug(python, IMPORTS, "--imports", "--break", HELPER + ":2")
    imported = [e for e in events if e["kind"] == "import"]
    assert [(e["module"], os.path.basename(e["file"])) for e in imported] == [
        ("helper_mod", "helper_mod.py")]
    lines = [e for e in events if e["kind"] == "line"]
    assert [(os.path.basename(e["file"]), e["line"], e["locals"]) for e in lines] == [
        ("helper_mod.py", 2, {"n": "2"})]


# A package beside the program; yacc imports lex again, relatively.
PACKAGE_FILES = {
    "prog.py": "import ply.lex, ply.yacc\nimport ply.lex\nfrom ply import yacc\nprint(yacc.N + ply.lex.N)\n",
    "ply/__init__.py": "",
    "ply/lex.py": "N = 1\n",
    "ply/yacc.py": "from . import lex\nN = lex.N + 1\n",
}


def test_each_import_names_the_module_it_imports(python, tmp_path):
    write_files(str(tmp_path), PACKAGE_FILES)
    events = debug(python, str(tmp_path / "prog.py"), "--imports")
    imported = [(e["module"], os.path.relpath(os.path.join(str(tmp_path), e["file"]), str(tmp_path)))
                for e in events if e["kind"] == "import"]
    assert imported == [("ply", "ply/__init__.py"), ("ply.lex", "ply/lex.py"), ("ply.yacc", "ply/yacc.py")]


def test_breakpoint_through_symlinked_path(python, tmp_path):
    link = tmp_path / "linked"
    link.symlink_to(os.path.join(TARGETS, "pkg"))
    events = debug(python, IMPORTS, "--break", str(link / "helper_mod.py") + ":2")
    assert [(os.path.basename(f), line) for k, f, line in stops(events)] == [("helper_mod.py", 2)]


MAIN_JOB = os.path.join(SOURCE, "host", "python", "vorn_demo.py")
LAUNCHER = os.path.join(BUILD, "build-files", "launcher")


def child_env():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.join(BUILD, "python"),
                                                       os.path.join(SOURCE, "host", "python")]),
               PYTHONDONTWRITEBYTECODE="1")
    env.pop("PYTHONHOME", None)
    return env


@pytest.mark.parametrize("version, full_version", [("3.9", "3.9.18"), ("2.7", "2.7.18")])
def test_main_job_debug_command(version, full_version):
    interpreter(full_version)  # skips when it is not installed
    out = subprocess.run(["/usr/bin/python3", "-O", MAIN_JOB, "debug", "--python", version],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                         env=child_env(), timeout=120)
    assert out.returncode == 0, out.stderr
    stops = [line.split("  ")[:2] for line in out.stderr.splitlines()
             if line.startswith(("line ", "return "))]
    # The demo's conditional breakpoint in the worker thread, a step into the
    # called function, its return, and the caller's next line.
    assert stops == [["line", "debug_demo.py:13"], ["line", "debug_demo.py:6"],
                     ["return", "debug_demo.py:7"], ["line", "debug_demo.py:12"]]
    assert "thread=worker" in out.stderr
    # Standard output is the program's alone.
    assert out.stdout == "demo result: 100\n"


def test_the_demo_is_named_where_the_readme_says():
    """Run as scripts/main runs it, through the launcher, the "debugging"
    line names the demo by the path the README's example gives."""
    python = interpreter("3.10.13")  # skips when it is not installed
    if not os.path.isfile(LAUNCHER):
        pytest.fail("the launcher is not built: %s" % LAUNCHER)
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        shown = re.search(r"^    debugging /path/to/vorn/(\S+) under ", f.read(), re.M).group(1)
    out = subprocess.run([LAUNCHER, "debug", "--python", python], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         universal_newlines=True, env=dict(os.environ, VORN_MAIN_NAME="scripts/main"), timeout=120)
    assert out.returncode == 0, out.stderr
    expected = "debugging %s under %s" % (os.path.realpath(os.path.join(SOURCE, shown)), python)
    assert out.stderr.splitlines()[0] == expected, out.stderr


INTERRUPTED = ("import sys, time; sys.stdout.write('started\\n'); sys.stdout.flush(); time.sleep(60)\n")
POOL = """import multiprocessing
def square(x):
    return x * x
if __name__ == "__main__":
    # The spawn start method where there is one; 2.7 has fork alone.
    if hasattr(multiprocessing, "get_context"):
        pool = multiprocessing.get_context("spawn").Pool(2)
    else:
        pool = multiprocessing.Pool(2)
    print(pool.map(square, range(5)))
    pool.close()
    pool.join()
"""
PICKLE = """import pickle, sys
class Point(object):
    def __init__(self, x, y):
        self.x, self.y = x, y
p = pickle.loads(pickle.dumps(Point(1, 2), 2))
print("%s %s %s %s" % (type(p).__name__, p.x, p.y, sys.modules["__main__"].Point is Point))
print(sorted(globals()))
print("%s %s %s" % (__package__, type(globals().get("__loader__")).__name__, globals().get("__annotations__")))
"""
# What a child process of the program sees: its variables (their names, a
# digest of their values) and its path.
CHILD_ENVIRONMENT = """import subprocess, sys
child = ("import hashlib, os, sys\\n"
         "data = repr(sorted(os.environ.items()))\\n"
         "print(sorted(os.environ))\\n"
         "print(os.environ.get('PYTHONPATH'))\\n"
         "print(hashlib.sha1(data.encode('utf-8') if sys.version_info[0] > 2 else data).hexdigest())\\n"
         "print(sys.path)\\n")
sys.stdout.write(subprocess.check_output([sys.executable, "-c", child]).decode())
"""

# Nothing more is printed before the interrupt: the first line alone is read first.
IGNORING = """import signal, sys
print("started")
sys.stdout.flush()
print(len(sys.stdin.read()))
print([signal.getsignal(number) == signal.SIG_IGN for number in (signal.SIGINT, signal.SIGQUIT)])
"""


# Programs that must do under the debugger exactly what they do alone:
# (name, source, arguments, standard input, the versions it is written for,
# whether SIGINT goes to the process group once it has started, the
# exception stops expected, or None when they depend on the version).
PLAIN_PROGRAMS = [
    ("print statement", 'y = 3\nprint "y is", y\n', [], "", "2", False, []),
    ("print call", 'print("a", "b")\nprint(7 / 2)\n', [], "", "23", False, []),
    ("unhandled exception", 'import fractions\ndef f(x):\n    return 1 / x\nprint("start")\nf(0)\n', [], "",
     "23", False, ["ZeroDivisionError"]),
    ("exception while handling another",
     'try:\n    {}["k"]\nexcept KeyError:\n    raise ValueError("v")\n', [], "", "23", False, ["ValueError"]),
    ("exit status", 'import sys\nprint("bye")\nsys.exit(3)\n', [], "", "23", False, []),
    ("exit in a function", 'import sys\ndef end():\n    sys.exit("no more")\nend()\n', [], "", "23", False, []),
    ("arguments", 'import sys\nprint(sys.argv)\nprint(__name__)\n', ["one", "--two", "-3"], "", "23", False, []),
    ("standard input", 'import sys\nprint(sum(int(line) for line in sys.stdin))\n', [], "1\n2\n39\n", "23",
     False, []),
    ("pickling an own class", PICKLE, [], "", "23", False, []),
    ("a process pool", POOL, [], "", "23", False, []),
    # The interrupt stops where the program is (in time.sleep, whose
    # exception Python 2 hands on unnormalised), as an exception it leaves
    # unhandled.
    ("SIGINT to the process group", INTERRUPTED, [], "", "23", True, ["KeyboardInterrupt"]),
    ("SIGINT from the program itself",
     "import os, signal, time\nprint('started')\nos.kill(os.getpid(), signal.SIGINT)\ntime.sleep(5)\n",
     [], "", "23", False, ["KeyboardInterrupt"]),
    # The interpreter's flags are the program's own: assertions hold.
    ("assert", 'print(__debug__)\nassert 1 == 2, "one is not two"\n', [], "", "23", False, ["AssertionError"]),
    ("a user's PYTHONPATH", "import mylib\nprint(mylib.X)\n", [], "", "23", False, []),
    ("a child process's environment", CHILD_ENVIRONMENT, [], "", "23", False, []),
    # Ignored from the start, as in a job a script starts with "&": the
    # interrupt sent to the group while the program reads passes it by.
    ("SIGINT ignored at start", IGNORING, [], "abc\n", "23", True, []),
    ("exception state at the top", "import sys\nprint(sys.exc_info())\n", [], "", "23", False, []),
]

# How a program of the table is started where it is not started plainly,
# alone and under debug alike: files beside it, variables of the user's
# environment ({folder} is the program's folder), SIGINT ignored.
STARTS = {
    "a user's PYTHONPATH": {"files": {"libdir/mylib.py": "X = 7\n"}, "env": {"PYTHONPATH": "{folder}/libdir"}},
    "SIGINT ignored at start": {"ignore_sigint": True},
}


def user_env(folder=None, start=None):
    """The environment a user runs the program in: none of the tests' own
    module folders, with the row's variables."""
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    for name in ("PYTHONPATH", "PYTHONHOME"):
        env.pop(name, None)
    env.update((name, value.format(folder=folder)) for name, value in (start or {}).get("env", {}).items())
    return env


def ignoring_sigint(argv):
    """argv started with SIGINT and SIGQUIT ignored, as a shell starts a
    background job of a script."""
    return ["sh", "-c", 'trap "" INT QUIT; exec "$@"', "sh"] + argv


def group_states(group):
    """The state letter of each process of a process group, by pid."""
    states = {}
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                fields = f.read().rpartition(")")[2].split()
        except OSError:  # the process has ended
            continue
        if int(fields[2]) == group:
            states[int(stat.split("/")[2])] = fields[0]
    return states


def wait_until_group_sleeps(group, limit=10.0):
    """Waits until every process of the group sleeps in a system call, as a
    program does in its time.sleep. A SIGINT that lands between the
    interpreter's last check of its signals and that call is only seen when
    the call returns: a race of the interpreter's own, which the tracer's
    slower steps would make likelier than alone."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        states = group_states(group)
        if states and all(state == "S" for state in states.values()):
            return
        time.sleep(0.01)
    pytest.fail("the processes of group %d did not all sleep within %g s: %r" % (group, limit, states))


@pytest.fixture(scope="module", autouse=True)
def sigint_at_default():
    """The programs start with SIGINT at its default, also when the tests
    run as a background job, which ignores it: an ignored signal stays
    ignored in a child, a handler of this process's is reset at exec."""
    if signal.getsignal(signal.SIGINT) is not signal.SIG_IGN:
        yield
        return
    signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)


def run_in_own_group(argv, cwd, stdin, interrupt, limit=60, env=None):
    """Runs argv in a process group of its own, as a shell runs a job; with
    interrupt, SIGINT goes to the whole group once the program has printed
    its first line and the group waits. Returns (stdout, stderr, status)."""
    proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            universal_newlines=True, env=env or child_env(), start_new_session=True)
    timer = threading.Timer(limit, os.killpg, (proc.pid, signal.SIGKILL))
    timer.start()
    try:
        first = ""
        if interrupt:
            first = proc.stdout.readline()
            wait_until_group_sleeps(proc.pid)
            os.killpg(proc.pid, signal.SIGINT)
        out, err = proc.communicate(stdin)
    finally:
        timer.cancel()
    if proc.returncode == -signal.SIGKILL:
        return first + out, err + "\n(killed after %d s)" % limit, proc.returncode
    return first + out, err, proc.returncode


def program_file(name):
    return name.replace(" ", "_").replace("'", "") + ".py"


def write_files(folder, files):
    for relative, text in files.items():
        path = os.path.join(folder, relative)
        if not os.path.isdir(os.path.dirname(path)):
            os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            f.write(text)


def run_table(python, folder):
    """Every program of the table run alone, as a user runs it, and through
    the main job's debug command as scripts/main runs it, in parallel;
    {name: (plain, debugged)} with each run's (stdout, stderr, status)."""
    if not os.path.isfile(LAUNCHER):
        pytest.fail("the launcher is not built: %s" % LAUNCHER)
    version = os.path.basename(os.path.dirname(os.path.dirname(python)))
    jobs = {}
    for name, source, args, stdin, majors, interrupt, exceptions in PLAIN_PROGRAMS:
        if version[0] not in majors:
            continue
        start = STARTS.get(name, {})
        filename = program_file(name)
        write_files(folder, dict(start.get("files", {}), **{filename: source}))
        # The program named by a relative path, as a user names it.
        plain = [python, filename] + args
        debugged = [LAUNCHER, "debug", "--python", python, "--json", filename] + args
        if start.get("ignore_sigint"):
            plain, debugged = ignoring_sigint(plain), ignoring_sigint(debugged)
        env = user_env(folder, start)
        # scripts/main names itself to the main job in its environment.
        jobs[name] = ((plain, env), (debugged, dict(env, VORN_MAIN_NAME="scripts/main")), stdin, interrupt)
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        futures = {(name, which): pool.submit(run_in_own_group, job[which][0], folder, job[2], job[3],
                                              env=job[which][1])
                   for name, job in jobs.items() for which in (0, 1)}
        return {name: (futures[name, 0].result(), futures[name, 1].result()) for name in jobs}


@pytest.fixture(scope="module")
def table_results(tmp_path_factory):
    results = {}

    def results_for(python):
        if python not in results:
            results[python] = run_table(python, str(tmp_path_factory.mktemp("programs")))
        return results[python]
    return results_for


def program_part(stderr):
    """Standard error without the debugger's own lines (JSON objects)."""
    return "".join(line for line in stderr.splitlines(True) if not line.startswith("{"))


# Each program under each interpreter of its Python majors.
TABLE_CASES = [(version,) + program for version in VERSIONS for program in PLAIN_PROGRAMS if version[0] in program[4]]


@pytest.mark.parametrize("version, name, source, args, stdin, majors, interrupt, exceptions", TABLE_CASES,
                         ids=["%s-%s" % (case[0], case[1]) for case in TABLE_CASES])
def test_program_runs_as_it_runs_alone(version, table_results, name, source, args, stdin, majors, interrupt,
                                       exceptions):
    python = interpreter(version)  # skips when it is not installed
    plain, debugged = table_results(python)[name]
    out, err, status = debugged
    # The program takes the command's place: it ends as it ends alone (by
    # SIGINT from 3.8 on after a Ctrl-C, with status 1 before).
    assert (out, program_part(err), status) == plain, err
    events = events_of(err)
    # The first line names the program as the user named it.
    assert (events[0]["kind"], events[0]["program"]) == ("debugging", program_file(name))
    assert [e["kind"] for e in events].count("quit") == 1
    if exceptions is not None:
        assert [e["type"] for e in events if e["kind"] == "exception"] == exceptions
    # No trace of the debugger's own machinery: no traceback of its own.
    assert "dbgserver" not in program_part(err) and err.count("Traceback") == plain[1].count("Traceback")


@pytest.mark.parametrize("signame", ["SIGINT", "SIGTERM"])
def test_program_killed_by_a_signal_of_its_own_ends_debug_by_it(signame, tmp_path):
    # The signal reaches the program alone; debug ends as the program does.
    python = interpreter("3.10.13")
    (tmp_path / "prog.py").write_text("import os, signal\nsignal.signal(signal.%s, signal.SIG_DFL)\n"
                                      "os.kill(os.getpid(), signal.%s)\n" % (signame, signame))
    out, err, status = run_in_own_group(["/usr/bin/python3", "-O", MAIN_JOB, "debug", "--python", python, "prog.py"],
                                        str(tmp_path), "", False)
    assert status == -getattr(signal, signame), err
    assert "Traceback" not in err


def test_program_with_a_syntax_error_is_one_line(python, tmp_path):
    program = tmp_path / "prog.py"
    program.write_text("x = 1\ndef (:\n")
    debugged = subprocess.run([python, "-O", SERVER, "--json", str(program)], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, env=child_env(), timeout=120)
    assert debugged.returncode == 2 and debugged.stdout == ""
    assert debugged.stderr.startswith("dbgserver: cannot run %s: " % program)
    assert debugged.stderr.endswith("(line 2)\n") and debugged.stderr.count("\n") == 1


def test_main_thread_is_named_after_an_import(python, tmp_path):
    program = tmp_path / "prog.py"
    program.write_text("import fractions\nimport json\nx = 1\n")
    events = debug(python, str(program), "--break", "%s:3" % program)
    assert [(e["line"], e["thread"]) for e in events if e["kind"] == "line"] == [(3, "MainThread")]


def test_stop_action_pauses_at_the_next_event(python):
    # At the loop's breakpoint, stop: the next stop is the thread's next line.
    events = debug(python, LOOP, "--break", LOOP + ":4", "--do", "stop", "--do", "continue", "--do", "continue")
    first, second = stops(events)[:2]
    assert first == ("line", "loop.py", 4) and second[0] == "line" and second[2] != 4


# ---- Stepping: one table of cases ----
#
# Every case starts at a breakpoint (temporary, so that only stepping stops
# follow unless the case says otherwise), gives its actions in order and
# lists every stop it must give. The stop rule: the stepped frame's next
# line, its return (also when an exception leaves it) and an exception event
# in it stop; calls made from it run through; a generator or coroutine that
# suspends (a yield, an await that waits) has not returned: its next line
# stops once it is resumed; once it is gone, the next line, return or
# exception event of the thread stops, wherever it is (call events never
# do). An exception stop names the frame the exception passes through. The
# same cases run under the interpreter's own bdb, with step_into and stop as
# set_step, step_over as set_next, step_over_line as set_until and step_out
# as set_return: its stops must be the same, except where a case says why
# they are not.

STEP_FILES = {
    "helper.py": """\
def twice(k):
    r = 2 * k
    return r
""",
    "calls.py": """\
from helper import twice
class Acc:
    def __init__(self):
        self.total = 0
    def add(self, v):
        self.total += v
        return self.total
def main():
    acc = Acc()
    for k in range(2):
        acc.add(twice(k))
    return acc.total
main()
""",
    "leaving.py": """\
def fail(v):
    w = v + 1
    raise ValueError(w)
def main():
    try:
        fail(1)
    except ValueError:
        w = 0
    return w
main()
""",
    "catching.py": """\
def check(v):
    try:
        raise ValueError(v)
    except ValueError:
        v = -v
    return v
check(1)
""",
    "recursion.py": """\
def fact(n):
    if n <= 1:
        return 1
    return n * fact(n - 1)
def main():
    f = fact(3)
    return f
main()
""",
    "generator.py": """\
def countdown(n):
    while n > 0:
        yield n
        n -= 1
def main():
    total = 0
    for v in countdown(2):
        total += v
    return total
main()
""",
    "closing.py": """\
def numbers():
    a = 1
    yield a
    yield a + 1
def main():
    g = numbers()
    next(g)
    g.close()
    return 0
main()
""",
    "throwing.py": """\
def numbers():
    a = 1
    yield a
    yield a + 1
def main():
    g = numbers()
    next(g)
    try:
        g.throw(ValueError(1))
    except ValueError:
        pass
    return 0
main()
""",
    "finally.py": """\
def guarded(x):
    try:
        return x * 2
    finally:
        x = 0
def main():
    y = guarded(4)
    z = y + 1
    return z
main()
""",
    "oneline.py": """\
def spin():
    i = 0
    while i < 3: i += 1
    return i
spin()
""",
    "threads2.py": """\
import threading
def work(n):
    m = n + 1
    return m
def main():
    t = threading.Thread(target=work, args=(1,), name="second")
    t.start()
    t.join()
    work(2)
main()
""",
    "awaiting.py": """\
import asyncio
async def inner():
    x = 1
    return x
async def outer():
    y = await inner()
    z = y + 1
    return z
loop = asyncio.new_event_loop()
loop.run_until_complete(outer())
loop.close()
""",
    "exiting.py": """\
import sys
x = 1
sys.exit(0)
""",
    "suspending.py": """\
import asyncio
async def work():
    a = 1
    await asyncio.sleep(0)
    b = 2
    return a + b
loop = asyncio.new_event_loop()
loop.run_until_complete(work())
loop.close()
""",
    "raising.py": """\
def inner(v):
    raise ValueError(v)
def outer(v):
    w = v + 1
    inner(w)
def main():
    try:
        outer(1)
    except ValueError:
        pass
main()
""",
    "leaving_at_exit.py": """\
import atexit
def bye():
    raise ValueError("in bye")
atexit.register(bye)
x = 1
""",
    "delegating.py": """\
def inner():
    yield 1
    return 7
def outer():
    v = yield from inner()
    w = v + 1
    yield w
def main():
    return list(outer())
main()
""",
}

# Programs written for Python 3 alone.
PY3_STEP_FILES = {"awaiting.py", "delegating.py", "suspending.py"}

BDB_DRIVER = '''"""Runs stepping cases under the interpreter's own bdb: argv[1] names a
JSON file of [program, breakpoint file, breakpoint line, actions] rows; prints
the stops of each row ([kind, file, line] each) as one JSON line."""
import bdb
import json
import os
import sys


class Driver(bdb.Bdb):
    def __init__(self, actions, bp_file, bp_line):
        bdb.Bdb.__init__(self)
        self.actions = list(actions)
        self.stops = []
        self.breakpoint = (bp_file, bp_line)
        self.set_break(bp_file, bp_line, temporary=1)

    def told(self, kind, frame, where, line):
        if self.get_break(*self.breakpoint):
            # bdb stops at the first event; a case starts at its breakpoint,
            # which is gone once it has stopped.
            self.set_continue()
            return
        self.stops.append([kind, os.path.basename(where.f_code.co_filename), line])
        action = self.actions.pop(0) if self.actions else "continue"
        if action in ("step_into", "stop"):
            self.set_step()
        elif action == "step_over":
            self.set_next(frame)
        elif action == "step_over_line":
            self.set_until(frame)
        elif action == "step_out":
            self.set_return(frame)
        else:
            self.set_continue()

    def do_clear(self, number):
        # A temporary breakpoint, after its stop.
        self.clear_bpbynumber(number)

    def user_line(self, frame):
        self.told("line", frame, frame, frame.f_lineno)

    def user_return(self, frame, value):
        self.told("return", frame, frame, frame.f_lineno)

    def user_exception(self, frame, info):
        # Told in the frame it passes through, as a step tells it.
        self.told("exception", frame, frame, frame.f_lineno)


def run(program, bp_file, bp_line, actions):
    folder = os.path.dirname(program)
    sys.path.insert(0, folder)
    driver = Driver(actions, bp_file, bp_line)
    with open(program) as f:
        code = compile(f.read(), program, "exec")
    try:
        driver.run(code, {"__name__": "__main__", "__file__": program})
    except SystemExit:
        pass  # the program's end, not the driver's
    finally:
        driver.clear_all_breaks()
        sys.path.remove(folder)
    return driver.stops


with open(sys.argv[1]) as rows:
    for row in json.load(rows):
        print(json.dumps(run(*row)))
'''

# Why bdb stops elsewhere in some cases.
BDB_UNTRACED_CALLERS = ("bdb gives no trace function to the frames of files without breakpoints that were "
                        "running before it stopped (here main), so it misses their events once the stepped frame "
                        "is gone")
BDB_27_YIELDS = {"2.7": "bdb of 2.7 stops at a yield's return event and then in the caller", "": None}
BDB_STEP_OUT_OF_A_YIELD = ("bdb's return (set_return) passes over a yield and stops nowhere after it (3.x), or "
                           "stops at the yield (2.7)")
BDB_FINAL_RETURN = "bdb passes over a generator's or coroutine's final return event while stepping over"
BDB_GONE_GENERATOR = ("bdb passes over a generator's final return event while stepping over and keeps stepping "
                      "the frame that is gone: nothing stops after it")
BDB_CLOSED = {"2.7": BDB_27_YIELDS["2.7"],
              "": "bdb stops at the GeneratorExit that closes the generator, which is no exception of the "
                  "program's; then " + BDB_GONE_GENERATOR}
BDB_THROWN_INTO = {"2.7": BDB_27_YIELDS["2.7"], "": BDB_GONE_GENERATOR}
BDB_EXIT = "bdb stops for the SystemExit, which the debugger takes for the program's end"
BDB_AT_EXIT = "bdb's run is over before the interpreter runs the atexit handlers"
BDB_UNTIL = ("bdb's until (set_until) runs on to a line below the current one; step_over_line runs through "
             "the current line alone, so the loop's own line stops")
BDB_RETURN_VALUE = ("bdb passes over a generator's or coroutine's return event while stepping over, then stops "
                    "on purpose at the StopIteration that hands the value on, which is no exception of the "
                    "program's")

# (id, program, breakpoint FILE:LINE (temporary unless "kept" follows),
#  actions, the stops as "kind file:line", and None when bdb stops alike,
#  else why it does not). Stops that depend on the version are a dict by
#  version, "" for the others.
STEP_CASES = [
    # The fixture of the stepping fault: from the return of twice, the next
    # call of its caller stops at its first line.
    ("return step_over: the caller's lines", "calls.py", "helper.py:3", "step_over " * 5,
     ["line helper.py:3", "return helper.py:3", "line calls.py:6", "line calls.py:7", "return calls.py:7",
      "line calls.py:10"], BDB_UNTRACED_CALLERS),
    # From a line stop, on a line that calls into another file.
    ("line step_over", "calls.py", "calls.py:11", "step_over step_over",
     ["line calls.py:11", "line calls.py:10", "line calls.py:11"], None),
    ("line step_into another file", "calls.py", "calls.py:11", "step_into step_into",
     ["line calls.py:11", "line helper.py:2", "line helper.py:3"], None),
    ("line step_over_line", "calls.py", "calls.py:11", "step_over_line step_over",
     ["line calls.py:11", "line calls.py:10", "line calls.py:11"], BDB_UNTIL),
    ("line step_out", "calls.py", "calls.py:11", "step_out step_over",
     ["line calls.py:11", "return calls.py:12", "return calls.py:13"], None),
    ("line stop", "calls.py", "calls.py:11", "stop stop",
     ["line calls.py:11", "line helper.py:2", "line helper.py:3"], None),
    # From a return stop: the stepped frame is gone.
    ("return step_into", "calls.py", "helper.py:3", "step_over step_into step_into",
     ["line helper.py:3", "return helper.py:3", "line calls.py:6", "line calls.py:7"], None),
    ("return step_over_line", "calls.py", "helper.py:3", "step_over step_over_line",
     ["line helper.py:3", "return helper.py:3", "line calls.py:6"], None),
    # step_out: the caller's next event; the calls it makes run through.
    ("return step_out", "calls.py", "helper.py:3", "step_over step_out step_over",
     ["line helper.py:3", "return helper.py:3", "line calls.py:10", "line calls.py:11"], BDB_UNTRACED_CALLERS),
    ("return stop", "calls.py", "helper.py:3", "step_over stop",
     ["line helper.py:3", "return helper.py:3", "line calls.py:6"], None),
    # From an exception stop: the exception leaves the stepped frame, whose
    # return stops (with None), then the caller's exception event (told at
    # the raising line) and the caller's handler.
    ("exception step_over", "leaving.py", "leaving.py:2", "step_over " * 5,
     ["line leaving.py:2", "line leaving.py:3", "exception leaving.py:3", "return leaving.py:3",
      "exception leaving.py:6", "line leaving.py:7"], None),
    ("exception step_into", "leaving.py", "leaving.py:2", "step_over step_over step_into step_into",
     ["line leaving.py:2", "line leaving.py:3", "exception leaving.py:3", "return leaving.py:3",
      "exception leaving.py:6"], None),
    ("exception step_over_line", "leaving.py", "leaving.py:2", "step_over step_over step_over_line",
     ["line leaving.py:2", "line leaving.py:3", "exception leaving.py:3", "return leaving.py:3"], None),
    ("exception step_out", "leaving.py", "leaving.py:2", "step_over step_over step_out step_over",
     ["line leaving.py:2", "line leaving.py:3", "exception leaving.py:3", "return leaving.py:3",
      "exception leaving.py:6"], None),
    ("exception stop", "leaving.py", "leaving.py:2", "step_over step_over stop",
     ["line leaving.py:2", "line leaving.py:3", "exception leaving.py:3", "return leaving.py:3"], None),
    # An exception handled in the frame that raised it.
    ("exception caught step_over", "catching.py", "catching.py:3", "step_into step_over step_over",
     ["line catching.py:3", "exception catching.py:3", "line catching.py:4", "line catching.py:5"], None),
    ("exception caught step_out", "catching.py", "catching.py:3", "step_into step_out",
     ["line catching.py:3", "exception catching.py:3", "return catching.py:6"], None),
    # Recursion: the frame is stepped, not the function.
    ("recursion step_over the recursive call", "recursion.py", "recursion.py:4", "step_over step_over",
     ["line recursion.py:4", "return recursion.py:4", "line recursion.py:7"], None),
    ("recursion step_over from the innermost return", "recursion.py", "recursion.py:3", "step_over " * 4,
     ["line recursion.py:3", "return recursion.py:3", "return recursion.py:4", "return recursion.py:4",
      "line recursion.py:7"], None),
    ("recursion step_out", "recursion.py", "recursion.py:3", "step_out step_out step_over",
     ["line recursion.py:3", "return recursion.py:3", "return recursion.py:4", "return recursion.py:4"], None),
    # A generator resumed by a loop: a yield suspends the frame, no return;
    # the step ends at its next line once it is resumed.
    ("generator step_over from a yield", "generator.py", "generator.py:3", "step_over " * 4,
     ["line generator.py:3", "line generator.py:4", "line generator.py:2", "line generator.py:3",
      "line generator.py:4"], BDB_27_YIELDS),
    ("generator step_out from a yield", "generator.py", "generator.py:3", "step_over step_out step_over",
     ["line generator.py:3", "line generator.py:4", "line generator.py:8", "line generator.py:7"],
     BDB_STEP_OUT_OF_A_YIELD),
    ("generator step_over the loop", "generator.py", "generator.py:7", "step_over " * 3,
     ["line generator.py:7", "line generator.py:8", "line generator.py:7", "line generator.py:8"], None),
    # An exception thrown in at a yield ends the suspended generator: its
    # return stops, then the caller's lines.
    ("generator closed at a yield", "closing.py", "closing.py:2", "step_over " * 4,
     ["line closing.py:2", "line closing.py:3", "return closing.py:3", "line closing.py:9",
      "return closing.py:9"], BDB_CLOSED),
    ("generator thrown into at a yield", "throwing.py", "throwing.py:2", "step_over " * 5,
     ["line throwing.py:2", "line throwing.py:3", "exception throwing.py:3", "return throwing.py:3",
      "exception throwing.py:9", "line throwing.py:10"], BDB_THROWN_INTO),
    # A return inside try/finally: the finally block runs before the return
    # event (3.8 and 3.9 come back to the return line after it).
    ("return inside try/finally", "finally.py", "finally.py:3", "step_over " * 4,
     {"": ["line finally.py:3", "line finally.py:5", "return finally.py:5", "line finally.py:8",
           "line finally.py:9"],
      "3.8": ["line finally.py:3", "line finally.py:5", "line finally.py:3", "return finally.py:3",
              "line finally.py:8"],
      "3.9": ["line finally.py:3", "line finally.py:5", "line finally.py:3", "return finally.py:3",
              "line finally.py:8"]}, None),
    ("step_over_line runs a one-line loop through", "oneline.py", "oneline.py:3",
     "step_over step_over step_over_line",
     ["line oneline.py:3", "line oneline.py:3", "line oneline.py:3", "line oneline.py:4"], None),
    # A second thread at the same breakpoint: each thread steps on its own.
    ("second thread at the breakpoint", "threads2.py", "threads2.py:3 kept",
     "step_over step_over continue step_over",
     ["line threads2.py:3 (other thread)", "line threads2.py:4 (other thread)",
      "return threads2.py:4 (other thread)", "line threads2.py:3", "line threads2.py:4"],
     "bdb follows only the thread it was started in"),
    # Across await and yield from: the StopIteration that hands the return
    # value to the awaiting frame is no stop.
    ("await: step_over from the awaited return", "awaiting.py", "awaiting.py:4", "step_over " * 3,
     ["line awaiting.py:4", "return awaiting.py:4", "line awaiting.py:7", "line awaiting.py:8"], BDB_RETURN_VALUE),
    ("await: step_over the await", "awaiting.py", "awaiting.py:6", "step_over step_over",
     ["line awaiting.py:6", "line awaiting.py:7", "line awaiting.py:8"], None),
    ("yield from: step_over from the inner return", "delegating.py", "delegating.py:3", "step_over " * 3,
     ["line delegating.py:3", "return delegating.py:3", "line delegating.py:6", "line delegating.py:7"],
     BDB_RETURN_VALUE),
    # The main code ended by sys.exit: the step ends with it, as after its last line.
    ("step_over past sys.exit", "exiting.py", "exiting.py:2", "step_over " * 4,
     ["line exiting.py:2", "line exiting.py:3", "return exiting.py:3"], BDB_EXIT),
    # An await that suspends is no return: the step ends at the next line
    # once the coroutine is resumed.
    ("await that suspends: step_over", "suspending.py", "suspending.py:3", "step_over " * 4,
     ["line suspending.py:3", "line suspending.py:4", "line suspending.py:5", "line suspending.py:6",
      "return suspending.py:6"], BDB_FINAL_RETURN),
    # While stepping, an exception stop is in the frame it passes through.
    ("exception passing through the caller", "raising.py", "raising.py:2", "step_over " * 6,
     ["line raising.py:2", "exception raising.py:2", "return raising.py:2", "exception raising.py:5",
      "return raising.py:5", "exception raising.py:8", "line raising.py:9"], None),
    # An exception that escapes an atexit handler: one stop, then its return.
    ("an atexit handler that raises", "leaving_at_exit.py", "leaving_at_exit.py:3", "step_over step_over",
     ["line leaving_at_exit.py:3", "exception leaving_at_exit.py:3", "return leaving_at_exit.py:3"], BDB_AT_EXIT),
    ("yield from: step_over the delegation", "delegating.py", "delegating.py:5", "step_over " * 3,
     ["line delegating.py:5", "line delegating.py:6", "line delegating.py:7", "return delegating.py:7"],
     BDB_FINAL_RETURN),
]


def case_applies(version, program):
    return not (version.startswith("2.") and program in PY3_STEP_FILES)


def expected_stops(stops, version):
    if isinstance(stops, dict):
        return stops.get(".".join(version.split(".")[:2]), stops[""])
    return stops


def shown_stops(events):
    """Each stop as "kind file:line", with " (other thread)" where it is not the main thread's."""
    return ["%s %s:%d%s" % (e["kind"], os.path.basename(e["file"]), e["line"],
                            "" if e["thread"] == "MainThread" else " (other thread)")
            for e in events if e["kind"] in ("line", "return", "exception")]


def breakpoint_options(folder, where):
    location = where.split()
    options = ["--break", os.path.join(folder, location[0])]
    return options if location[1:] == ["kept"] else options + ["--temp"]


def bdb_row(folder, case):
    name, program, where, actions = case[:4]
    filename, line = where.split()[0].split(":")
    return [os.path.join(folder, program), os.path.join(folder, filename), int(line), actions.split()]


def run_step_cases(python, folder):
    """Every case of the table for python, through the debugger (in
    parallel) and the cases that bdb takes alike through bdb (one child for
    all): {id: (stops, bdb's stops or None)}."""
    version = os.path.basename(os.path.dirname(os.path.dirname(python)))
    write_files(folder, STEP_FILES)
    cases = [case for case in STEP_CASES if case_applies(version, case[1])]

    def debugged(case):
        options = breakpoint_options(folder, case[2])
        for action in case[3].split():
            options += ["--do", action]
        return shown_stops(debug(python, os.path.join(folder, case[1]), *options, timeout=60))

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        through_debug = dict(zip([case[0] for case in cases], pool.map(debugged, cases)))
    compared = [case for case in cases if expected_stops(case[5], version) is None]
    write_files(folder, {"bdb_driver.py": BDB_DRIVER,
                         "bdb_rows.json": json.dumps([bdb_row(folder, case) for case in compared])})
    proc = subprocess.run([python, os.path.join(folder, "bdb_driver.py"), os.path.join(folder, "bdb_rows.json")],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                          env=user_env(), cwd=folder, timeout=120)
    assert proc.returncode == 0, proc.stderr
    through_bdb = {case[0]: ["%s %s:%d" % tuple(stop) for stop in json.loads(line)]
                   for case, line in zip(compared, proc.stdout.splitlines())}
    return {name: (stops, through_bdb.get(name)) for name, stops in through_debug.items()}


@pytest.fixture(scope="module")
def step_results(tmp_path_factory):
    results = {}

    def results_for(python):
        if python not in results:
            results[python] = run_step_cases(python, str(tmp_path_factory.mktemp("stepping")))
        return results[python]
    return results_for


# Each case under each interpreter it is written for.
STEP_TABLE_CASES = [(version,) + case for version in VERSIONS for case in STEP_CASES if case_applies(version, case[1])]


@pytest.mark.parametrize("version, name, program, where, actions, stops, bdb_differs", STEP_TABLE_CASES,
                         ids=["%s-%s" % (case[1], case[0]) for case in STEP_TABLE_CASES])
def test_stepping_table(version, step_results, name, program, where, actions, stops, bdb_differs):
    python = interpreter(version)  # skips when it is not installed
    debugged, through_bdb = step_results(python)[name]
    assert debugged == expected_stops(stops, version)
    if expected_stops(bdb_differs, version) is None:
        assert through_bdb == debugged, "bdb stops elsewhere"
