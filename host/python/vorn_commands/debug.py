"""The debugger half of the main job: a Python program run under the tracer."""
import glob
import os
import subprocess
import sys

from vorn_commands import command

HOST = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = os.path.join(HOST, "dbgserver.py")
DEMO = os.path.join(HOST, "debug_demo.py")
# Stops of the demo: a conditional breakpoint in the worker thread, a step
# into the called function and out of it again.
DEMO_OPTIONS = ["--break", DEMO + ":13", "--cond", "i == 2",
                "--do", "step_into", "--do", "step_out", "--do", "step_over"]
SUPPORTED = ("3.9", "3.10", "3.8", "3.7", "3.6", "2.7")


def pyenv_versions():
    try:
        root = subprocess.check_output(["pyenv", "root"], universal_newlines=True).strip()
    except (OSError, subprocess.CalledProcessError):
        root = os.path.expanduser("~/.pyenv")
    return sorted(glob.glob(os.path.join(root, "versions", "*", "bin", "python")))


def choose_interpreter(wanted):
    """A path, or a version prefix ("2.7", "3.10.13") among pyenv's interpreters."""
    if wanted and os.path.sep in wanted:
        return wanted if os.path.isfile(wanted) and os.access(wanted, os.X_OK) else None
    found = pyenv_versions()
    for prefix in ([wanted] if wanted else SUPPORTED):
        for path in found:
            version = path.split(os.path.sep)[-3]
            if version == prefix or version.startswith(prefix + "."):
                return path
    return None


def stepcore_dir():
    for entry in sys.path:
        if entry and glob.glob(os.path.join(entry, "stepcore*.so")):
            return entry
    return None


@command
def debug(args):
    """Runs a program under the tracer: debug [PROGRAM.py] [--python VERSION] [--break FILE:LINE ...]."""
    rest = list(args.rest)
    wanted = None
    if "--python" in rest:
        at = rest.index("--python")
        if at + 1 == len(rest):
            print("debug: --python needs a value", file=sys.stderr)
            return 2
        wanted = rest[at + 1]
        del rest[at:at + 2]
    program = args.project
    if not program.endswith(".py"):
        program = DEMO
        rest = DEMO_OPTIONS + rest
    python = choose_interpreter(wanted)
    module_dir = stepcore_dir()
    if python is None or module_dir is None:
        print("debug: %s" % ("no interpreter matches %r" % wanted if python is None else "stepcore is not built"))
        return 2
    print("debugging %s under %s" % (program, python))
    sys.stdout.flush()
    env = dict(os.environ, PYTHONPATH=module_dir)
    return subprocess.call([python, "-O", SERVER] + rest + ["--", os.path.abspath(program)], env=env)
