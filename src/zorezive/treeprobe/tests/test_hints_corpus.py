"""Every annotation and type comment of the installed standard library and
of the standard-library stubs that Debian's python3-mypy ships goes through
the type-hint walker without an internal error, and no valid hint there is
refused as a SyntaxError."""
import glob
import os

import pytest

from conftest import run_library_child

STDLIB = "/usr/lib/python3.11"


def typeshed_stdlib():
    found = glob.glob("/usr/lib/python3/dist-packages/mypy/typeshed/stdlib")
    return found[0] if found else None


@pytest.mark.parametrize("root, min_lines", [(STDLIB, 100000), (typeshed_stdlib(), 30000)],
                         ids=["stdlib", "typeshed"])
def test_every_hint_of_the_corpus_walks(root, min_lines):
    if not root or not os.path.isdir(root):
        pytest.skip("not installed: %s (scripts/setup.sh installs it)" % root)
    result = run_library_child("hints_corpus.py", root, timeout=600)
    assert result["failures"] == []
    assert result["syntax_errors"] == []
    assert result["lines"] > min_lines
    # The walks record hints: annotations everywhere, signature comments in
    # the library's own sources.
    assert result["pairs"]["line"] > 400
