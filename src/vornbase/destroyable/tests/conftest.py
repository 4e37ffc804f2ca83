import os
import subprocess
import sys

import pytest

from vornbase import destroyable


@pytest.fixture
def make_class():
    """A fresh CDestroyable subclass per call: signal sets are fixed per class."""
    made = []

    def make(signals=("changed",), base=destroyable.CDestroyable, **body):
        def __init__(self, *args, **kwargs):
            destroyable.CDestroyable.__init__(self, signals)

        ns = {"__init__": __init__}
        ns.update(body)
        cls = type("Emitter%d" % len(made), (base,), ns)
        made.append(cls)
        return cls

    return make


def run_child(code, optimize):
    """Runs `code` in a child interpreter (with -O when optimize) and returns it."""
    args = [sys.executable] + (["-O"] if optimize else []) + ["-c", code]
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    return subprocess.run(args, capture_output=True, text=True, env=env, timeout=120)
