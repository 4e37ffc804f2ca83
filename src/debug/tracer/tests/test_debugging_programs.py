"""Real programs under the debug server, on every interpreter pyenv holds:
forks (with threads running, a fork pool), code that runs after the main
code (a late thread, an atexit handler), a thread that fails, the exception
modes, code without a file and named threads. Each program of the table is
given with the stops it must give; one test an interpreter runs its table."""
import concurrent.futures
import json
import os
import signal
import subprocess

import pytest

from test_debugging_run import BUILD, SERVER, VERSIONS, interpreter, user_env

# Threads of a library (its stops are not counted: how many come before
# the end is the scheduler's choice) stop again and again while the main
# thread forks: one of them is inside a stop, holding the debugger, at
# nearly every fork. They give up after a bounded number of turns, however
# slowly they come, so that a child that hangs makes no flood of stops in
# the parent.
FORK_WITH_THREADS = """import os, sys, threading
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import spinner

def in_child():
    c = 1
    return c

for i in range(4):
    threading.Thread(target=spinner.spin, name="spin%d" % i).start()
for i in range(20):
    pid = os.fork()
    if pid == 0:
        in_child()
        os._exit(0)
    os.waitpid(pid, 0)
spinner.done.append(1)
"""
SPINNER = """import time
done = []

def spin():
    turns = 0
    while not done and turns < 5000:
        turns = turns + 1
        n = time.sleep(0.001)
"""

FORK = """import os, sys

def both(who):
    z = who
    return z

pid = os.fork()
both("child" if pid == 0 else "parent")
if pid == 0:
    sys.exit(0)
os.waitpid(pid, 0)
"""

FORK_POOL = """import multiprocessing

def square(x):
    y = x * x
    return y

if __name__ == "__main__":
    if hasattr(multiprocessing, "get_context"):
        pool = multiprocessing.get_context("fork").Pool(2)
    else:
        pool = multiprocessing.Pool(2)  # fork alone on 2.7
    print(pool.map(square, range(5)))
    pool.close()
    pool.join()
"""

AFTER_MAIN = """import atexit, threading, time

def late():
    time.sleep(0.2)
    x = 1
    return x

def bye():
    y = 2
    return y

atexit.register(bye)
threading.Thread(target=late, name="late").start()
"""

FAILING_THREAD = """import threading

def bad():
    raise ValueError("from a thread")

t = threading.Thread(target=bad, name="alpha")
t.start()
t.join()
"""

# A generator left in the thread's local data is closed as the thread ends,
# with no frame running: no failure of the program's.
CLOSED_AT_THREAD_END = """import threading
local = threading.local()

def gen():
    yield 1
    yield 2

def work():
    local.g = gen()
    next(local.g)

t = threading.Thread(target=work)
t.start()
t.join()
"""

DEEP = """def dive(n):
    if n == 0:
        raise ValueError("deep")
    return dive(n - 1)

try:
    dive(20)
except ValueError:
    pass
dive(3)
"""

# The program's own handler prints through traceback (no handler the
# tracer is told of); the code module's runcode catches and prints.
PRINTED = """import code, traceback

def fail():
    raise KeyError("k")

try:
    fail()
except KeyError:
    traceback.print_exc()
code.InteractiveInterpreter().runcode(compile("fail()", "<input>", "exec"))
"""

# Stepping off the end of the main code, with an atexit handler to come.
STEP_OFF_THE_END = """import atexit
def bye():
    z = 3
atexit.register(bye)
x = 1
y = 2
"""

RAISING_AT_EXIT = """import atexit

def bye():
    raise ValueError("in bye")

atexit.register(bye)
"""

NO_FILE = """exec(compile("x = 1\\ny = x / 0\\n", "<string>", "exec"))
"""

NAMED_THREADS = """import threading

def work():
    w = 1
    return w

class T(threading.Thread):
    def run(self):
        r = 2
        return r

for thread in (threading.Thread(target=work, name="alpha"), T(name="gamma"), threading.Thread(target=work)):
    thread.start()
    thread.join()
"""

# A program beside a folder whose name begins with the program folder's.
# The child of subprocess runs the program's preexec_fn before its exec.
PREEXEC = """import subprocess
def prepare():
    x = 1
    return x
subprocess.call(["true"], preexec_fn=prepare)
"""
SIBLING_IMPORT = """import os, sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "p10"))
import othermod
import ownmod
"""


def endings(source):
    """The program ended in each way a main code ends."""
    return [("", source), (" ending with sys.exit", source + "import sys\nsys.exit(0)\n"),
            (" ending with an exception", source + "raise KeyError('end')\n")]


# (name, {file: source}, program, options, stops as (kind, file, line,
# thread, exception type or None, in a forked child), whether their order
# is given, the exit status). {dir} is the program's folder.
EXCEPTION_MODES = {
    "0": [],
    "1": [("exception", "deep.py", 3, "MainThread", "ValueError", False)] * 2,
    "2": [("exception", "deep.py", 3, "MainThread", "ValueError", False)],
    "4": [("exception", "deep.py", 3, "MainThread", "ValueError", False)],
    "5": [("exception", "deep.py", 3, "MainThread", "ValueError", False)],
}
PRINTED_MODES = {
    "0": [],
    "1": [("exception", "printed.py", 4, "MainThread", "KeyError", False),
          ("exception", "<input>", 1, "MainThread", "NameError", False)],
    "2": [],
    "4": [("exception", "<input>", 1, "MainThread", "NameError", False)],
    "5": [("exception", "<input>", 1, "MainThread", "NameError", False)],
}
# An exception escaping an atexit handler is left unhandled by the program
# (the library prints it): one stop where one stops, in every mode.
AT_EXIT_MODES = {mode: [] if mode == "0" else [("exception", "prog.py", 4, "MainThread", "ValueError", False)]
                 for mode in ("0", "1", "2", "4", "5")}
PROGRAMS = (
    [("forked child of a threaded program", {"prog.py": FORK_WITH_THREADS, "lib/spinner.py": SPINNER}, "prog.py",
      ["--break", "{dir}/lib/spinner.py:8", "--break", "{dir}/prog.py:6"],
      [("line", "prog.py", 6, "MainThread", None, True)] * 20, False, 0),
     ("fork", {"prog.py": FORK}, "prog.py", ["--break", "{dir}/prog.py:4"],
      [("line", "prog.py", 4, "MainThread", None, False), ("line", "prog.py", 4, "MainThread", None, True)],
      False, 0),
     ("fork pool", {"prog.py": FORK_POOL}, "prog.py", ["--break", "{dir}/prog.py:4"],
      [("line", "prog.py", 4, "MainThread", None, True)] * 5, False, 0),
     ("subprocess's preexec_fn", {"prog.py": PREEXEC}, "prog.py", ["--break", "{dir}/prog.py:3"],
      [("line", "prog.py", 3, "MainThread", None, True)], True, 0)]
    + [("thread and atexit handler after the main code" + how, {"prog.py": source}, "prog.py",
        ["--break", "{dir}/prog.py:5", "--break", "{dir}/prog.py:9"],
        ([("exception", "prog.py", 14, "MainThread", "KeyError", False)] if "exception" in how else [])
        + [("line", "prog.py", 5, "late", None, False), ("line", "prog.py", 9, "MainThread", None, False)],
        True, 1 if "exception" in how else 0)
       for how, source in endings(AFTER_MAIN)]
    + [("failing thread", {"prog.py": FAILING_THREAD}, "prog.py", [],
        [("exception", "prog.py", 4, "alpha", "ValueError", False)], True, 0),
       ("generator closed as its thread ends", {"prog.py": CLOSED_AT_THREAD_END}, "prog.py", [], [], True, 0)]
    + [("exception mode %s, raised deep" % mode, {"deep.py": DEEP}, "deep.py", ["--exc-mode", mode],
        expected, True, 1) for mode, expected in sorted(EXCEPTION_MODES.items())]
    + [("exception mode %s, printed by a handler" % mode, {"printed.py": PRINTED}, "printed.py",
        ["--exc-mode", mode], expected, True, 0) for mode, expected in sorted(PRINTED_MODES.items())]
    + [("exception mode %s, escaping an atexit handler" % mode, {"prog.py": RAISING_AT_EXIT}, "prog.py",
        ["--exc-mode", mode], expected, True, 0) for mode, expected in sorted(AT_EXIT_MODES.items())]
    + [("always-stop type raised deep", {"deep.py": DEEP}, "deep.py", ["--always-stop", "ValueError"],
        EXCEPTION_MODES["1"], True, 1),
       ("stepping off the end of the main code", {"prog.py": STEP_OFF_THE_END}, "prog.py",
        ["--break", "{dir}/prog.py:6"] + ["--do", "step_over"] * 4,
        [("line", "prog.py", 6, "MainThread", None, False), ("return", "prog.py", 6, "MainThread", None, False)],
        True, 0),
       ("code without a file", {"prog.py": NO_FILE}, "prog.py", [],
        [("exception", "<string>", 2, "MainThread", "ZeroDivisionError", False)], True, 1),
       ("named threads", {"prog.py": NAMED_THREADS}, "prog.py", ["--break", "{dir}/prog.py:4",
                                                                  "--break", "{dir}/prog.py:9"],
        [("line", "prog.py", 4, "alpha", None, False), ("line", "prog.py", 9, "gamma", None, False),
         ("line", "prog.py", 4, "Thread-", None, False)], True, 0)]
)


# A guard against a run that hangs, far above any run's time also on a
# loaded machine: what the tests assert is what each run did, never how
# long it took (bench/ measures that).
HANG_LIMIT = 300


def run_debug(python, folder, program, options, env=None, limit=HANG_LIMIT):
    """The server on program, in a process group of its own (a child that
    hangs is killed with it); (events, stderr without them, status)."""
    argv = [python, SERVER, "--stepcore-dir", os.path.join(BUILD, "python"), "--json"] + options + [program]
    proc = subprocess.Popen(argv, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            universal_newlines=True, env=env or user_env(), start_new_session=True)
    try:
        out, err = proc.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        return None, "".join(err.splitlines(True)[-10:]) + "\n(killed after %d s)" % limit, proc.returncode
    lines = err.splitlines(True)
    events = [json.loads(line) for line in lines if line.startswith("{")]
    return events, "".join(line for line in lines if not line.startswith("{")), proc.returncode


def stop_of(event):
    thread = event["thread"]
    return (event["kind"], event["file"], event["line"], "Thread-" if thread.startswith("Thread-") else thread,
            event.get("type"), "pid" in event)


# Programs whose stops outside the program are not counted: a library's
# threads that stop as the scheduler lets them, every exception the
# interpreter's library raises (and catches) where each one stops.
LIBRARY_STOPS_UNCOUNTED = ("forked child of a threaded program", "exception mode 1, printed by a handler")


def in_program(filename):
    """A file of the program's folder (named by its base name) or code
    without a file that is the program's; not the interpreter's library."""
    return "/" not in filename and not filename.startswith("<frozen")


def check_program(name, events, expected, ordered):
    """What is wrong with the events (text), or None."""
    stops = [e for e in events if e["kind"] in ("line", "return", "exception")]
    joined = [e["file"] for e in stops if "/<" in e["file"]]
    if joined:
        return "code without a file named as a path: %s" % joined
    got = [stop_of(e) for e in stops if name not in LIBRARY_STOPS_UNCOUNTED or in_program(e["file"])]
    if not ordered:
        got, expected = sorted(got), sorted(expected)
    if got != expected:
        return "stops %s, expected %s" % (got, expected)
    # Each process that ran on to its end tells it once, after its stops.
    by_pid = {}
    for e in events:
        by_pid.setdefault(e.get("pid"), []).append(e["kind"])
    for pid, kinds in sorted(by_pid.items(), key=lambda item: item[0] or 0):
        if pid is None and kinds.count("quit") != 1:
            return "the program's end told %d times" % kinds.count("quit")
        if kinds.count("quit") > 1:
            return "the end of child %s told %d times" % (pid, kinds.count("quit"))
        if "quit" in kinds and any(k in ("line", "return", "exception") for k in kinds[kinds.index("quit"):]):
            return "a stop after the end of process %s" % pid
    return None


@pytest.mark.parametrize("version", VERSIONS)
def test_programs_stop_where_they_must(version, tmp_path):
    python = interpreter(version)
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for name, files, program, options, expected, ordered, status in PROGRAMS:
            folder = tmp_path / program_folder(name)
            folder.mkdir()
            for filename, source in files.items():
                (folder / filename).parent.mkdir(exist_ok=True)
                (folder / filename).write_text(source)
            options = [option.format(dir=folder) for option in options]
            # Run from the folder above: code without a file is not named
            # after the working folder.
            jobs[name] = pool.submit(run_debug, python, str(tmp_path), os.path.join(folder.name, program), options)
    failures = []
    for name, files, program, options, expected, ordered, status in PROGRAMS:
        events, stderr, returncode = jobs[name].result()
        if events is None or returncode != status:
            failures.append("%s: exit status %s, expected %s\n%s" % (name, returncode, status, stderr))
            continue
        wrong = check_program(name, events, expected, ordered)
        if wrong:
            failures.append("%s: %s" % (name, wrong))
    assert not failures, "\n".join(failures)


def program_folder(name):
    return "".join(c if c.isalnum() else "_" for c in name)


# An object finalized at exit whose __del__ raises: its report comes at the
# interpreter's last flush of standard error.
FINALIZED_AT_EXIT = """class C:
    def __del__(self):
        raise RuntimeError("in __del__")

keep = C()
print("main done")
"""


@pytest.mark.parametrize("version", VERSIONS)
def test_standard_error_is_the_programs_own(version, tmp_path):
    python = interpreter(version)
    (tmp_path / "prog.py").write_text(FINALIZED_AT_EXIT)
    # Standard error buffered, through a pipe, as a program's often is.
    env = user_env()
    env.pop("PYTHONUNBUFFERED", None)
    alone = subprocess.run([python, "prog.py"], cwd=str(tmp_path), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, universal_newlines=True, env=env, timeout=HANG_LIMIT)
    events, stderr, status = run_debug(python, str(tmp_path), "prog.py", [], env=env)
    assert status == alone.returncode == 0
    # The addresses in the report differ from run to run.
    assert "in __del__" in alone.stderr
    assert mask_addresses(stderr) == mask_addresses(alone.stderr)


def mask_addresses(text):
    import re
    return re.sub(r"0x[0-9a-f]+", "0x?", text)


def test_imports_of_a_sibling_folder_are_not_the_programs(tmp_path):
    python = interpreter(VERSIONS[-1])
    for folder, filename, source in (("p1", "prog.py", SIBLING_IMPORT), ("p1", "ownmod.py", "X = 1\n"),
                                     ("p10", "othermod.py", "Y = 2\n")):
        (tmp_path / folder).mkdir(exist_ok=True)
        (tmp_path / folder / filename).write_text(source)
    events, stderr, status = run_debug(python, str(tmp_path / "p1"), "prog.py", ["--imports"])
    assert status == 0, stderr
    assert [(e["module"], e["file"]) for e in events if e["kind"] == "import"] == [("ownmod", "ownmod.py")]
