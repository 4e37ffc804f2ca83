import os
import subprocess
import sys

import pytest


@pytest.fixture
def files(tmp_path):
    """Two files of known sizes and a hidden one."""
    (tmp_path / "a.py").write_bytes(b"12345")
    (tmp_path / "b.txt").write_bytes(b"")
    (tmp_path / ".hidden").write_bytes(b"xy")
    return tmp_path


@pytest.fixture
def run_child():
    """Runs code in a fresh interpreter, optimized as the product runs unless
    the code relies on its asserts; returns the finished process."""

    def run(code, optimize=True, timeout=300):
        flags = ["-O"] if optimize else []
        return subprocess.run([sys.executable] + flags + ["-c", code], capture_output=True, text=True,
                              env=dict(os.environ), timeout=timeout)

    return run
