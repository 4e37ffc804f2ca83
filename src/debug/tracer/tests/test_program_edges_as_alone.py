"""The edges of a program's run under the debug command against the same
program alone: the interpreter's teardown (finalizers of the program's
module-level objects), a forked child's descriptors when the command's
standard output and error are one file, and a Ctrl-C that lands before the
program's first line or while the traceback of its end is printed."""
import concurrent.futures
import subprocess

import pytest

from test_debugging_run import SERVER, interpreter, program_part, user_env
from test_debugging_run import sigint_at_default  # noqa: F401 (an autouse fixture)
from test_program_as_alone import LIMIT, VERSIONS, debug_command

# A module-level object whose finalizer uses the module's globals at the
# interpreter's teardown.
FINALIZED_AT_TEARDOWN = """import os
class Scratch(object):
    def __init__(self, path):
        self.path = path
        open(path, "w").close()
    def __del__(self):
        os.remove(self.path)
scratch = Scratch("scratch.tmp")
x = 1
print(os.path.exists("scratch.tmp"))
"""
# The program's own descriptor 100 on its standard output, inherited by a
# child it forks.
FORKED_WITH_DESCRIPTOR_100 = """import os, sys
os.dup2(1, 100)
pid = os.fork()
if pid == 0:
    try:
        os.write(100, b"child ok\\n")
        code = 0
    except OSError as exc:
        sys.stderr.write("child: %s\\n" % exc)
        code = 1
    os._exit(code)
x = 1
print("child status %d" % (os.waitpid(pid, 0)[1] >> 8))
"""

# (id, program, the debugger's options, standard error on standard output
# as "2>&1" puts it, files the program must have removed by its end).
EDGE_CASES = [
    ("finalizer at teardown", FINALIZED_AT_TEARDOWN, [], False, ["scratch.tmp"]),
    ("finalizer at teardown after a stop", FINALIZED_AT_TEARDOWN, ["--break", "prog.py:9"], False, ["scratch.tmp"]),
    ("forked child's descriptor 100 under 2>&1", FORKED_WITH_DESCRIPTOR_100, [], True, []),
    ("forked child's descriptor 100 under 2>&1, stopped in the child", FORKED_WITH_DESCRIPTOR_100,
     ["--break", "prog.py:6"], True, []),
]


def run_both_ways(folder, argv, env, merged):
    """(stdout, stderr, status) of argv run in folder; merged: standard
    error goes where standard output goes, the pipe both are read from."""
    proc = subprocess.run(argv, cwd=str(folder), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT if merged else subprocess.PIPE,
                          universal_newlines=True, env=env, timeout=LIMIT)
    return proc.stdout, proc.stderr or "", proc.returncode


@pytest.mark.parametrize("version", VERSIONS)
def test_program_edges_are_as_alone(version, tmp_path):
    python = interpreter(version)
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for name, source, options, merged, removed in EDGE_CASES:
            for which, argv, env in (("alone", [python, "prog.py"], user_env()),
                                     ("debug", debug_command(python, "prog.py", options),
                                      dict(user_env(), VORN_MAIN_NAME="scripts/main"))):
                folder = tmp_path / which / "".join(c if c.isalnum() else "_" for c in name)
                folder.mkdir(parents=True)
                (folder / "prog.py").write_text(source)
                jobs[name, which] = folder, pool.submit(run_both_ways, folder, argv, env, merged)
    failures = []
    for name, source, options, merged, removed in EDGE_CASES:
        (_, alone), (folder, debugged) = jobs[name, "alone"], jobs[name, "debug"]
        alone, debugged = alone.result(), debugged.result()
        # The debugger's lines (JSON objects) left out of what the program
        # wrote, also where they share its pipe.
        seen = (program_part(debugged[0]), program_part(debugged[1]), debugged[2])
        if seen != alone:
            failures.append("%s: %r under debug, %r alone" % (name, seen, alone))
        left = [path for path in removed if (folder / path).exists()]
        if left:
            failures.append("%s: %s left under debug" % (name, left))
    assert not failures, "\n".join(failures)


# A tracer that stands in for stepcore while the server imports it, at a
# known point of the server's start: a Ctrl-C lands there.
INTERRUPTED_TRACER_IMPORT = """import os, signal
os.kill(os.getpid(), signal.SIGINT)
"""
# The program ends by a Ctrl-C (raised at line 14), and a second one lands
# while its traceback is printed: its standard error's writer sends it, and
# meets it.
SECOND_CTRL_C_WHILE_PRINTED = """import os, signal, sys
class SignallingWriter(object):
    def __init__(self, stream):
        self.stream = stream
        self.sent = False
    def write(self, text):
        if not self.sent:
            self.sent = True
            os.kill(os.getpid(), signal.SIGINT)
        self.stream.write(text)
    def flush(self):
        self.stream.flush()
sys.stderr = SignallingWriter(sys.stderr)
raise KeyboardInterrupt
"""


@pytest.mark.parametrize("version", VERSIONS)
def test_a_ctrl_c_shows_none_of_the_debuggers_code(version, tmp_path):
    python = interpreter(version)
    (tmp_path / "tracer").mkdir()
    (tmp_path / "tracer" / "stepcore.py").write_text(INTERRUPTED_TRACER_IMPORT)
    (tmp_path / "prog.py").write_text(SECOND_CTRL_C_WHILE_PRINTED)
    # While the server starts, the run is the command's: its interrupt line.
    started = subprocess.run([python, SERVER, "--stepcore-dir", str(tmp_path / "tracer"), "--json", "prog.py"],
                             cwd=str(tmp_path), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             universal_newlines=True, env=dict(user_env(), VORN_DEBUG_MAIN_NAME="scripts/main"),
                             timeout=LIMIT)
    assert (started.stdout, started.stderr, started.returncode) == ("", "scripts/main: interrupted\n", 130)
    # Once the program has run, its end as alone: the second Ctrl-C cuts the
    # printing of its traceback short (in the program's writer), and none of
    # the debugger's code shows.
    alone = subprocess.run([python, "prog.py"], cwd=str(tmp_path), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, universal_newlines=True, env=user_env(), timeout=LIMIT)
    debugged = subprocess.run(debug_command(python, "prog.py", []), cwd=str(tmp_path), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True,
                              env=dict(user_env(), VORN_MAIN_NAME="scripts/main"), timeout=LIMIT)
    assert program_part(debugged.stderr) == alone.stderr and "dbgserver" not in debugged.stderr
    assert (debugged.stdout, debugged.returncode) == (alone.stdout, alone.returncode)


# The user's sitecustomize, which the program's interpreter imports as it
# starts (before the server's first line): a Ctrl-C lands there (not in the
# debug command's question of the interpreter's version).
INTERRUPTING_SITECUSTOMIZE = """import os, signal
with open("/proc/self/cmdline") as command:
    if "dbgserver" in command.read():
        os.kill(os.getpid(), signal.SIGINT)
"""


@pytest.mark.parametrize("version", [v for v in VERSIONS if not v.startswith("2.")])
def test_a_ctrl_c_as_the_programs_interpreter_starts_is_the_commands(version, tmp_path):
    # Handed over blocked, it waits for the server's handler: the line any
    # command gives on a Ctrl-C. (2.7 has no way to let it through.)
    (tmp_path / "site").mkdir()
    (tmp_path / "site" / "sitecustomize.py").write_text(INTERRUPTING_SITECUSTOMIZE)
    (tmp_path / "prog.py").write_text("print('ran')\n")
    env = dict(user_env(), VORN_MAIN_NAME="scripts/main", PYTHONPATH=str(tmp_path / "site"))
    debugged = subprocess.run(debug_command(interpreter(version), "prog.py", []), cwd=str(tmp_path),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, env=env,
                              timeout=LIMIT)
    assert (debugged.stdout, debugged.stderr, debugged.returncode) == ("", "scripts/main: interrupted\n", 130)
