import ast
import os
import subprocess
import sys

import pytest


@pytest.fixture
def in_child():
    """Runs code in a fresh optimized interpreter (as the product runs) with
    only the three standard descriptors open, and returns the value of its
    last line, an expression."""

    def run(code, timeout=120):
        *body, last = code.strip().splitlines()
        script = "\n".join(body + ["print(repr((%s)))" % last])
        child = subprocess.run([sys.executable, "-O", "-c", script], stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, env=dict(os.environ), timeout=timeout)
        assert child.returncode == 0 and child.stderr == "", child.stderr
        return ast.literal_eval(child.stdout)

    return run
