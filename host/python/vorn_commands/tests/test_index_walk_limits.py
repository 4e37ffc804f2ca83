"""An answer read from a line the analyzer's walks cut short at one of
their limits (too many nodes, nesting too deep): the scope's record is
incomplete, and every answer read from it says so, "too-many-terms", on the
first query, when asked again in the same run (the caches), and in a later
run over the same database, which holds the record as partial and scans
nothing until the file changes. Each run is a child process, as the user
runs it."""
import os
import re
import textwrap

import pytest

from test_index_after_edit import ASK_AT_END
from test_index_command import END
from test_index_interrupted import child

# Each line just past a limit of the walk (test_deep_nesting.py and
# test_long_lines.py take them far past).
CUT_SHORT = {
    "nodes": "x = " + " + ".join(["1"] * 5001) + "\n",
    "depth": "x = " + "[" * 39 + "1" + "]" * 39 + "\n",
    "tuple": "x = (" + ", ".join(map(str, range(12000))) + ")\n",
}


# The queries answered once the scan has ended, however soon it ends: asked
# during it, a query may walk the cut line itself before the scan does, and
# be counted among the walks cut short.
AFTER_THE_SCAN = "from vorn_commands import index; index.kQueryDelayMs = 10 ** 9"


def answers(done):
    """(query text, its state) of each query line, in order."""
    found = []
    for line in done.stdout.splitlines():
        match = re.match(r"^query (?:during|after) scan: (\S+) -> .* \[\d+ ms, (complete|incomplete: [\w-]+)\]$",
                         line)
        if match:
            found.append(match.groups())
    return found


@pytest.mark.parametrize("limit", sorted(CUT_SHORT))
def test_an_answer_from_a_line_cut_short_is_incomplete_every_time(tmp_path, scanned_basics, limit):
    (tmp_path / "p").mkdir()
    (tmp_path / "p" / "m.py").write_text(CUT_SHORT[limit] + "y = 1\n")
    (tmp_path / "p" / "n.py").write_text("z = 1\n")
    db = scanned_basics.copy(tmp_path / "index.db")
    queries = ["m.py::x", "m.py::x", "m.py::y", "n.py::z"]
    args = ["index", "--db", db, "--no-follow-imports"]
    for query in queries:
        args += ["--query", query]
    for run in ("first", "from the stored database", "after an edit"):
        if run == "after an edit":
            m = tmp_path / "p" / "m.py"
            m.write_text(m.read_text() + "w = 2\n")
            later = m.stat().st_mtime + 10
            os.utime(m, (later, later))
        done = scanned_basics.run(*args, str(tmp_path / "p"), timeout=300, prelude=AFTER_THE_SCAN)
        assert done.returncode == 0 and done.stderr == "", (run, done.stdout, done.stderr)
        # A busy machine adds a progress line each second.
        lines = [line for line in done.stdout.splitlines() if not line.startswith("progress: ")]
        if run == "from the stored database":
            # The unchanged file is settled: nothing is scanned, and the run
            # prints its answers and its end line, nothing else.
            assert END.match(lines[-1]).group(2) == "0", (run, lines[-3:])
            assert len(lines) == len(queries) + 1, (run, done.stdout)
        else:
            assert END.match(lines[-2]) and lines[-1] == "walks cut short at their limits: 1", (run, lines[-3:])
            assert END.match(lines[-2]).group(2) != "0", (run, lines[-3:])
        # The record of m.py's module scope lacks what the walk did not
        # reach: what is read from it is cut short; n.py is whole.
        cut = "incomplete: too-many-terms"
        assert answers(done) == [("m.py::x", cut), ("m.py::x", cut), ("m.py::y", cut), ("n.py::z", "complete")], \
            (run, done.stdout)


# A def of 10,000 annotated parameters: a walk cuts its line short, so the
# scope holding it is cut short, and so is what a call made there derives
# (the argument record of f's a). That record is stored with what it has,
# named cut short as the file's own partial record is: every run answers
# from it alike, saying so, and a run over the stored database scans
# nothing. Kept out, it was answered in the first run only, and the later
# ones, which found the scan done, answered nothing, "complete".
DEF_CUT_SHORT = "def g(" + ", ".join("a%d: int" % i for i in range(10000)) + "):\n    return len(str(a0))\n"
F = "def f(a):\n    return a\n"
CALLS_FROM_A_SCOPE_CUT_SHORT = {
    "into its own file": ({"m.py": F + DEF_CUT_SHORT + "y = f(1)\n"}, "m.py:f|0|:a"),
    "into another file": ({"m.py": "import n\n" + DEF_CUT_SHORT + "r = n.f(1)\n", "n.py": F}, "n.py:f|0|:a"),
}


# A machine so busy that each read of the clock finds 5 ms gone: the
# deadlines pass inside the inferences, also inside one that a scope cut
# short has already made incomplete for that reason. Such an answer lacked
# the callee its time cut off, and the record it gave was called final.
BUSY_CLOCK = textwrap.dedent("""
    import time
    _real, _reads = time.time, [0]

    def _busy():
        _reads[0] += 1
        return _real() + 0.005 * _reads[0]

    time.time = _busy
""")


@pytest.mark.parametrize("clock", ["real", "busy"])
@pytest.mark.parametrize("call", sorted(CALLS_FROM_A_SCOPE_CUT_SHORT))
def test_what_a_scope_cut_short_derives_is_answered_alike_in_every_run(tmp_path, scanned_basics, call, clock):
    files, query = CALLS_FROM_A_SCOPE_CUT_SHORT[call]
    project = tmp_path / "p"
    project.mkdir()
    for name, source in files.items():
        (project / name).write_text(source)
    db = scanned_basics.copy(tmp_path / "index.db")
    for run in ("first", "second", "third"):
        # Each run asks once its scans are done, from what its caches hold.
        done = child((BUSY_CLOCK if clock == "busy" else "") + ASK_AT_END, db, project, query)
        assert done.returncode == 0, (run, done.stdout, done.stderr)
        ends = [END.match(line) for line in done.stdout.splitlines() if END.match(line)]
        assert len(ends) == 1 and (ends[0].group(2) == "0") == (run != "first"), (run, done.stdout)
        said = [re.sub(r"\[\d+ ms, ", "[", line) for line in done.stdout.splitlines() if line.startswith("query")]
        assert said == ["query after scan: %s -> instance int (builtins) [incomplete: too-many-terms]" % query], \
            (run, done.stdout)
