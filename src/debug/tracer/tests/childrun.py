"""Runs snippets under the pyenv interpreters with the built stepcore importable.

stepcore binds whatever interpreter loads it, so every test runs in a child
process of the interpreter under test; the snippet prints one JSON value.
"""
import functools
import json
import os
import subprocess
import textwrap

import pytest

SUPPORTED = ["2.7.18", "3.6.15", "3.7.16", "3.8.18", "3.9.18", "3.10.13"]
TOO_NEW = ["3.11.7", "3.12.1", "3.13.0"]


# Asked once: `pyenv root` is a shell script that takes a fifth of a second
# or more, and every test asks for an interpreter.
@functools.lru_cache(maxsize=None)
def pyenv_root():
    root = os.environ.get("PYENV_ROOT")
    if root:
        return root
    try:
        return subprocess.check_output(["pyenv", "root"], universal_newlines=True).strip()
    except (OSError, subprocess.CalledProcessError):
        return os.path.expanduser("~/.pyenv")


def interpreter_path(version):
    """The interpreter's path, or a skip with the reason printed."""
    path = os.path.join(pyenv_root(), "versions", version, "bin", "python")
    if not os.access(path, os.X_OK):
        reason = "interpreter %s is not installed (%s)" % (version, path)
        print(reason)
        pytest.skip(reason)
    return path


def module_dir():
    return os.path.join(os.environ["VORN_BUILD_DIR"], "python")


def run(version, code, cwd=None, extra_env=None):
    """Runs `code` under `version`; returns (returncode, stdout, stderr)."""
    env = dict(os.environ)
    for name in list(env):
        if name.startswith("PYTHON"):
            del env[name]
    env["PYTHONPATH"] = module_dir()
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    env.update(extra_env or {})
    proc = subprocess.run(
        [interpreter_path(version), "-c", textwrap.dedent(code)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=cwd,
        universal_newlines=True)
    return proc.returncode, proc.stdout, proc.stderr


# Prelude of every snippet: stepcore imported and initialised with plain
# callables; `out(value)` prints the result.
PRELUDE = """
import json, os, sys
import stepcore

def cb(*args):
    return None

class Log(object):
    def __init__(self):
        self.lines = []
    def write(self, text):
        self.lines.append(text)
    def flush(self):
        pass

try:
    import builtins
except ImportError:
    import __builtin__ as builtins
# The interpreter's own import, taken before init puts the tracer's hook in
# its place (as the debugger does).
ORIGINAL_IMPORT = builtins.__import__

def init(log_file=None, **overrides):
    args = dict(idle=0.0, mode=2, install_thread_hooks_cb=cb, get_checksum_cb=cb, idle_cb=cb, line_cb=cb,
                return_cb=cb, exception_cb=cb, quit_cb=cb, import_cb=None, default_import=ORIGINAL_IMPORT,
                log_file=log_file, internal_modules_map={})
    args.update(overrides)
    stepcore.init(args['idle'], args['mode'], args['install_thread_hooks_cb'], args['get_checksum_cb'],
                  args['idle_cb'], args['line_cb'], args['return_cb'], args['exception_cb'], args['quit_cb'],
                  args['import_cb'], args['default_import'], args['log_file'], args['internal_modules_map'])

def out(value):
    sys.stdout.write(json.dumps(value) + "\\n")
"""


def result(version, body, cwd=None):
    """Runs PRELUDE + body, requires a clean exit with nothing on stderr,
    and returns the JSON value printed last."""
    code, stdout, stderr = run(version, PRELUDE + textwrap.dedent(body), cwd=cwd)
    assert code == 0 and stderr == "", "exit %d\nstdout:\n%s\nstderr:\n%s" % (code, stdout, stderr)
    return json.loads(stdout.strip().splitlines()[-1])
