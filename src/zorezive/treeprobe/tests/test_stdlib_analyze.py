"""Every logical line of the Python 3.8 standard library is analysed without
an internal failure, and no line of valid 3.8 code gives a SyntaxError (a
line may give one only where its file is no valid 3.8 code or where our
tokenizer reads it otherwise than Python's own, or where a string annotation
is no expression, which the analyzer warns of on purpose)."""
import json
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.environ.get("VORN_SOURCE_DIR", os.path.join(HERE, "..", "..", "..", "..")),
                                "host", "native", "sprout", "tests"))

import test_stdlib_lines as sprout_stdlib  # noqa: E402  (the sprout test's classification of failures)


def test_every_logical_line_of_the_standard_library_is_analysed():
    python38, stdlib = sprout_stdlib.pyenv_python38()
    if not os.path.isdir(stdlib) or not os.path.isfile(python38):
        pytest.skip("no Python 3.8 standard library at %s" % stdlib)
    child = subprocess.run([sys.executable, "-O", os.path.join(HERE, "stdlib_analyze.py"), stdlib],
                           capture_output=True, text=True, timeout=600)
    assert child.returncode == 0, child.stderr
    result = json.loads(child.stdout)
    report = sprout_stdlib.explain_failures(result, python38, stdlib)
    print("records %d, walks cut short at their limits %d, visits not built yet %s"
          % (result["records"], result["limits"], result["not_built"]))
    print("string annotations that are no expression: %d" % len(result["hints_not_code"]))
    for path, lineno, toks, _, error in result["hints_not_code"]:
        print("    %s:%d: %s (%s)" % (os.path.relpath(path, stdlib), lineno, " ".join(toks), error))
    assert result["lines"] > 100000
    if not result["not_built"]:  # every line that walks records something, most several things
        assert result["records"] > result["lines"]
    assert result["internal"] == []
    assert report["unexplained"] == []
