"""Every logical line of the Python 3.8 standard library is analysed without
an internal failure, and no line of valid 3.8 code gives a SyntaxError (a
line may give one only where its file is no valid 3.8 code or where our
tokenizer reads it otherwise than Python's own, or where a string annotation
is no expression, which the analyzer warns of on purpose)."""
import os

from conftest import python38_library, run_library_child, sprout_stdlib


def test_every_logical_line_of_the_standard_library_is_analysed():
    python38, stdlib = python38_library()
    result = run_library_child("stdlib_analyze.py", stdlib, timeout=600)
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
