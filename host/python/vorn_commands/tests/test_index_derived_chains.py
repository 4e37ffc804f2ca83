"""Derived records that pass along a chain of calls: a scope whose derived
scan found nothing to derive yet (its caller had not derived into it, or a
method call on a parameter found no callable) is derived again once the
caller does, in the same run, so that every hop of a chain of calls through
parameters is derived; a cycle of calls that nests an argument deeper on
each round stops growing at the bound on an argument's type text."""
import sqlite3

import pytest

from conftest import derived_rows, indexed_answers

# Loop.log comes before Loop.shell, so the whole file's derived scan reaches
# log before shell has derived stdin's type into it: log's first scan
# derives nothing into fmt.
SOURCE = """\
def fmt(fd):
    return fd


class Loop:
    def log(self, stdin):
        fmt(stdin)

    def shell(self, stdin=1):
        self.log(stdin)
"""


def derived_pairs(db):
    """(target scope, scope it was derived from) of m.py's derived rows."""
    conn = sqlite3.connect(db)
    try:
        return set(conn.execute("""SELECT r.for_scope, r.scanned_scope FROM records r JOIN files f USING (file_id)
            WHERE r.scan_name = ':d' AND f.url LIKE 'file:%/proj/m.py'"""))
    finally:
        conn.close()


def test_a_scope_that_derived_nothing_yet_is_derived_again_once_its_caller_derives_into_it(tmp_path,
                                                                                          scanned_basics):
    query = "m.py:fmt|0|:fd"
    answers, db = indexed_answers(tmp_path, scanned_basics, {"m.py": SOURCE}, [query])
    assert "-> instance int (builtins) [" in answers[query] and answers[query].endswith(", complete]"), answers
    assert derived_pairs(db) == {("Loop|0|.log|0|", "Loop|0|.shell|0|"), ("fmt|0|", "Loop|0|.log|0|")}


# Each case: a method passes a value along a call in its own file, and the
# value's type is not known on the derived scan's first try of the call.
CHAINS = [
    # A module the run does not index, its primary scan not made yet: the
    # first try lacks it and queues it.
    ("the return of a module not scanned yet", """\
import colorsys


def shown(value):
    return value


class Handler:
    def show(self):
        return shown(colorsys.rgb_to_yiq(1, 2, 3))
""", "m.py:shown|0|:value", "instance tuple[float, float, float] (builtins)"),
    # An instance attribute set from a function's return, which rests on
    # what the constructor derives into the function: read before that is
    # derived, the argument gives nothing.
    ("an instance attribute from a return derived later", """\
def name_of(level):
    return str(level)


def _check(level):
    return level


def _norm(level):
    return _check(level)


class Handler:
    def __repr__(self):
        return name_of(self.level)

    def set(self, level):
        self.level = _norm(level)

    def __init__(self, level=0):
        self.set(level)
""", "m.py:name_of|0|:level", "instance int (builtins)"),
]


@pytest.mark.parametrize("source, query, expected", [case[1:] for case in CHAINS], ids=[case[0] for case in CHAINS])
def test_a_value_passed_along_a_call_in_the_same_file_is_derived_in_a_calm_run(tmp_path, scanned_basics, source,
                                                                              query, expected):
    answers, _db = indexed_answers(tmp_path, scanned_basics, {"m.py": source}, [query])
    assert "-> %s [" % expected in answers[query] and answers[query].endswith(", complete]"), answers


# Each round of the cycle passes dup's parameter on nested one level deeper
# in the tuple pair returns (which names its items, where a tuple display
# gives the plain type), and each file's derived scan changes what the
# other's read: without the bound the rounds went on until the planner's
# bound on them dropped the scans, leaving records of about 100 kB and an
# answer cut short at its number of terms. A cycle within one file is
# derived once per scan of it: the cycle needs two files to go round.
NESTING_CYCLE = {
    "a.py": """\
import b


def pair(p):
    return p, p


def dup(x):
    b.dup(pair(x))


dup(1)
""",
    "b.py": """\
import a


def dup(x):
    a.dup(a.pair(x))
""",
}


def test_a_cycle_that_nests_an_argument_deeper_each_round_stops_at_the_bound(tmp_path, scanned_basics):
    query = "a.py:dup|0|:x"
    answers, db = indexed_answers(tmp_path, scanned_basics, NESTING_CYCLE, [query])
    # An argument gives at most 2048 bytes: no record holds much more.
    sizes = {(row[0], row[1], row[3]): len(row[4]) for row in derived_rows(db, tmp_path / "proj")}
    assert sizes and max(sizes.values()) < 4096, sizes
    # The arguments within the bound still give their types: dup(1)'s int
    # and the tuple b.py passes.
    answer = answers[query]
    assert "-> instance int (builtins), instance tuple[" in answer and answer.endswith(", complete]"), answer


def chain_files(hops, split, callee_first):
    """A value passed through hops functions, each passing its parameter on
    to the next, the last calling a method on it: {file name: source} and
    what must be asked and answered, {query: type}: each function's
    parameter, the method's and the value the chain returns. The defs come
    callee first or caller first; split puts the class, each function and
    the call in files of their own, named so that the files sort in the
    defs' order."""
    defs = [("Tok", "class Tok:\n    def getwhile(self, n):\n        return n\n", [])]
    defs.append(("f1", "def f1(source):\n    return source.getwhile(2)\n", []))
    for i in range(2, hops + 1):
        defs.append(("f%d" % i, "def f%d(source):\n    return %%(f%d)s(source)\n" % (i, i - 1), ["f%d" % (i - 1)]))
    defs.append(("main", "X = %%(f%d)s(%%(Tok)s())\n" % hops, ["f%d" % hops, "Tok"]))
    order = defs if callee_first else defs[::-1]
    if split:
        module = {name: "%s_%s" % (chr(ord("a") + i), name.lower()) for i, (name, _text, _uses) in enumerate(order)}
        files = {}
        for name, text, uses in defs:
            imports = "".join("import %s\n" % module[used] for used in uses) + ("\n\n" if uses else "")
            files[module[name] + ".py"] = imports + text % {used: "%s.%s" % (module[used], used) for used in uses}
    else:
        module = {name: "m" for name, _text, _uses in defs}
        names = {name: name for name, _text, _uses in defs}
        files = {"m.py": "\n\n".join(text % names for _name, text, _uses in order)}
    tok = "instance Tok (%s.py)" % module["Tok"]
    expected = {"%s.py:f%d|0|:source" % (module["f%d" % i], i): tok for i in range(1, hops + 1)}
    expected["%s.py:Tok|0|.getwhile|0|:n" % module["Tok"]] = "instance int (builtins)"
    expected["%s.py::X" % module["main"]] = "instance int (builtins)"
    return files, expected


# A chain of calls through parameters three hops long, in one file and over
# several, its defs in either order: whatever order the derived scans take,
# a function whose parameter had no type yet when its scan ran (its method
# call found no callable) is scanned again once its caller derives one into
# it, in the same run. Each hop's parameter is asked: the chain's first one
# and two hops are those of a shorter chain.
@pytest.mark.parametrize("callee_first", [True, False], ids=["callee-first", "caller-first"])
@pytest.mark.parametrize("split", [False, True], ids=["one-file", "one-file-each"])
def test_every_hop_of_a_chain_of_calls_is_derived_in_one_calm_run(tmp_path, scanned_basics, split, callee_first):
    files, expected = chain_files(3, split, callee_first)
    answers, _db = indexed_answers(tmp_path, scanned_basics, files, list(expected))
    for query, answer in expected.items():
        assert "-> %s [" % answer in answers[query] and answers[query].endswith(", complete]"), (files, answers)


# Each derived scan's slice is spent before it starts, as on a machine too
# busy to give a pair the time it needs within a slice: every pair's first
# try is cut, and its final try has only the time it gets of its own.
SPENT_SLICES = """\
import time
from zorezive import nestsweep


def _spent(cls):
    class CSpent(cls):
        def Scan(self, end_time):
            return cls.Scan(self, time.time())
    return CSpent


for _name in ("CWholeFileSecondaryScanner", "CSingleScopeSecondaryScanner"):
    setattr(nestsweep, _name, _spent(getattr(nestsweep, _name)))
"""


def test_a_pair_whose_slices_are_spent_is_derived_on_its_final_try(tmp_path, scanned_basics):
    _name, source, query, expected = CHAINS[0]
    root = tmp_path / "proj"
    root.mkdir()
    (root / "m.py").write_text(source)
    db = scanned_basics.copy(tmp_path / "index.db")
    done = scanned_basics.run("index", "--db", db, "--no-follow-imports", str(root), prelude=SPENT_SLICES)
    assert done.returncode == 0, done.stderr
    done = scanned_basics.run("index", "--db", db, "--no-follow-imports", "--query", query, str(root))
    assert done.returncode == 0 and ", 0 scans run," in done.stdout, done.stdout + done.stderr
    answer = [line for line in done.stdout.splitlines() if line.startswith("query")]
    assert len(answer) == 1 and "-> %s [" % expected in answer[0] and answer[0].endswith(", complete]"), answer
