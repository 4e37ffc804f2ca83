"""The tour over a project of hostile files (nesting far deeper than any
parser allows, lines of 100,000 parts, a file name that is not UTF-8, NUL
bytes, code the analyzer once took for its own failure): every command ends
without a traceback, within a time and memory limit."""
import os
import resource

import pytest

kMemoryLimit = 4 << 30  # address space; the quadratic roads took 15 GB and more
kTimeLimit = 900  # seconds, on a busy machine; the tour of these files takes well under a minute

kFiles = {
    "deep_unary.py": "x = " + "-" * 50000 + "1\n",
    "deep_braces.py": "x = " + "{" * 50000 + "}" * 50000 + "\n",
    "deep_not.py": "x = " + "not " * 50000 + "y\n",
    "long_attr.py": "x = a" + ".b" * 100000 + "\n",
    "long_sum.py": "x = " + "+".join(["a"] * 200000) + "\n",
    "long_decorator.py": "@a" + ".a" * 100000 + "\ndef f():\n    pass\n",
    "long_fstring.py": "x = f'" + "{a}" * 2000 + "'\n",
    "ellipsis.py": "a, b = 1, ...\n[a, b] = c, ...\na, b = ..., 1\n",
    "typos.py": "x = 1  # type: case:\nfor i in y:  # type: case:\n    pass\ndef f(a, b):  # type: (*) -> None\n    pass\n",
}


def _limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (kMemoryLimit, kMemoryLimit))


@pytest.mark.slow
def test_the_tour_over_hostile_files_ends_cleanly(tmp_path, scanned_basics):
    for name, text in kFiles.items():
        (tmp_path / name).write_text(text)
    (tmp_path / "nul.py").write_bytes(b"x = 1\n\0y = 2\n")
    with open(os.path.join(os.fsencode(str(tmp_path)), b"bad\xff.py"), "wb") as f:
        f.write(b"class C:\n    def m(self):\n        return 1\n")
    # The commands' analyses start from the basic modules already scanned:
    # what is hostile is the project's files.
    done = scanned_basics.run("tour", str(tmp_path), timeout=kTimeLimit, preexec_fn=_limit_memory,
                              env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    out = done.stdout + done.stderr
    assert "Traceback" not in out, done.stderr[-4000:]
    assert done.returncode == 0, (done.returncode, done.stdout[-4000:], done.stderr[-4000:])
    # Deep lines are cut short once each, never reported as the analyzer's own failures or printed raw.
    assert "internal failures 0, walks cut short at their limits" in done.stdout
    assert "depth too great" not in done.stdout
    assert "== debug" in done.stdout
