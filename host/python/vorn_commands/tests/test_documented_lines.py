"""Every line `index` (with a query) and `infer` print is one the README or
docs/commands.md explains, also where the engine meets re.Pattern, which
only the stub of `re` defines as a class: the engine's report of it goes to
the debug log."""
import re

import pytest

from conftest import said

# The lines each command may print, by their beginning (README: the index's
# lines; docs/commands.md: infer's).
DOCUMENTED = {
    "index": (r"progress: \d+s; primary: ", r"end: \d+ files queued, ", r"query (during|after) scan: ",
              r"files skipped: \d+ ", r"walks cut short at their limits: \d+$",
              r"files gone during the run: \d+ "),
    "infer": (r"\d+ expressions \(\d+ names, \d+ attributes\) resolved in \d+ modules ", r"meanings: ",
              r"instances by class: ", r"nothing: \d+ expressions ", r"  nothing for: ", r"incomplete answers \d+ ",
              r"expressions that failed: \d+ ", r"warm answers that differ from cold: \d+$",
              r"per expression: cold "),
}

# The child keeps the engine's debug log in a file, gives a query time
# enough to reach re.Pattern on a busy machine too, and asks the index's
# query before the first slice: during the scan, wherever it ends.
kPrelude = """
import logging
logging.basicConfig(filename=%r, level=logging.DEBUG, format="%%(name)s: %%(message)s")
from zorezive import typesolver
typesolver.kMaxInferenceTime = 60.0
from vorn_commands import index
index.kQueryDelayMs = 0
"""


@pytest.mark.slow
@pytest.mark.parametrize("args", [
    # A database of its own, scanned from nothing: its query then meets the
    # lookup of re.Pattern that finds only the stub's class.
    ["index", "--db", "{tmp}/new.db", "--no-follow-imports", "--query", "r.py::p"],
    ["infer"]], ids=["index", "infer"])
def test_only_documented_lines_where_the_engine_meets_re_pattern(scanned_basics, tmp_path, args):
    project = tmp_path / "proj"
    project.mkdir()
    (project / "r.py").write_text('import re\n\np = re.compile("a")\nm = p.match("a")\nq = re.Pattern\n')
    log = tmp_path / "debug.log"
    args = [arg.format(tmp=tmp_path) for arg in args]
    done = scanned_basics.run(*args, str(project), prelude=kPrelude % str(log))
    assert done.returncode == 0, done.stderr
    undocumented = [line for line in done.stdout.splitlines()
                    if not any(re.match(pattern, line) for pattern in DOCUMENTED[args[0]])]
    assert undocumented == [], done.stdout
    # Standard error: at most the progress a busy machine shows.
    assert said(done.stderr, args[0]) == [], done.stderr
    if args[0] == "index":
        # The report was made, and went to the debug log.
        assert "vorn.engine: Did not find primary in _FindAllClsOrDefSingles" in log.read_text().splitlines()
        assert [line for line in done.stdout.splitlines() if line.startswith("query ")][0].startswith(
            "query during scan: r.py::p -> instance Pattern[str] (re) [")
