"""Every annotation and type comment of the installed standard library and
of the standard-library stubs that Debian's python3-mypy ships goes through
the type-hint walker without an internal error, and no valid hint there is
refused as a SyntaxError."""
import glob
import json
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
STDLIB = "/usr/lib/python3.11"


def typeshed_stdlib():
    found = glob.glob("/usr/lib/python3/dist-packages/mypy/typeshed/stdlib")
    return found[0] if found else None


@pytest.mark.parametrize("root, min_lines", [(STDLIB, 100000), (typeshed_stdlib(), 30000)],
                         ids=["stdlib", "typeshed"])
def test_every_hint_of_the_corpus_walks(root, min_lines):
    if not root or not os.path.isdir(root):
        pytest.skip("not installed: %s (scripts/setup.sh installs it)" % root)
    child = subprocess.run([sys.executable, "-O", os.path.join(HERE, "hints_corpus.py"), root],
                           capture_output=True, text=True, timeout=600)
    assert child.returncode == 0, child.stderr
    result = json.loads(child.stdout.splitlines()[-1])
    assert result["failures"] == []
    assert result["syntax_errors"] == []
    assert result["lines"] > min_lines
    # The walks record hints: annotations everywhere, signature comments in
    # the library's own sources.
    assert result["pairs"]["line"] > 400
