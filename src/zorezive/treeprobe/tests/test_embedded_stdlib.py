"""Every f-string of the standard library splits into parts, and the names
its expression parts use are the names ast finds in the same f-string, with
one expression part per replacement field. The library of the interpreter
under test is read, and 3.12's when pyenv has it: f-strings that reuse the
outer quotes inside a field (3.12 syntax) are cut into several tokens by
the tokenizer; they are split too, but only tokens this interpreter reads
as one f-string are compared."""
import glob
import json
import os
import subprocess
import sys
import sysconfig

import pytest

from conftest import HERE, sprout_stdlib


def python312_library():
    root = os.path.dirname(os.path.dirname(sprout_stdlib.pyenv_python38()[0]))  # versions/3.8.18
    found = sorted(glob.glob(os.path.join(os.path.dirname(root), "3.12*", "lib", "python3.12")))
    return found[-1] if found else None


LIBRARIES = [("own", sysconfig.get_paths()["stdlib"]), ("3.12", python312_library())]


@pytest.fixture(scope="module")
def outcomes():
    """Both libraries read at once, each in a child process."""
    children = {name: subprocess.Popen([sys.executable, "-O", os.path.join(HERE, "embedded_stdlib.py"), path],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for name, path in LIBRARIES if path and os.path.isdir(path)}
    results = {}
    for name, child in children.items():
        out, err = child.communicate(timeout=300)
        results[name] = (child.returncode, out, err)
    return results


@pytest.mark.parametrize("name, minimum", [("own", 500), ("3.12", 3000)])
def test_the_expressions_of_every_library_fstring_agree_with_ast(outcomes, name, minimum):
    if name not in outcomes:
        pytest.skip("no %s standard library" % name)
    returncode, out, err = outcomes[name]
    assert returncode == 0, err
    result = json.loads(out)
    assert result["mismatches"] == []
    assert result["fstrings"] >= minimum and result["fields"] > result["fstrings"]
    # Lines whose code was looked for whole (f-strings, type comments, annotation strings).
    assert result["code_parts"] >= result["lines_with_code"] > 0
