"""Answers told complete are right: star parameters, Final and ClassVar, an
alias inside a hint's subscripts, a class whose stub leaves out the source's
__init__, a method called on a call's result; and a query asked while the
scans its answer rests on are still to run says so."""
import re

import pytest

from conftest import indexed_answers

FILES = {
    # A *args parameter is a tuple and a **kw one a dict, whatever a call
    # passes; the parameters before them take the call's arguments.
    "star.py": """\
def dbg(*args, **kw):
    return args


def head(first, *rest, last=None):
    return first


dbg("x", 2)
dbg(1.5, k=3)
head(1, "a", "b")
""",
    # Final[X] is an X, under typing's name and typing_extensions'. A bare
    # Final or ClassVar says nothing of the type: the value tells it, as
    # for an assignment without a hint.
    "final.py": """\
import typing
from typing import ClassVar, Final
from typing_extensions import Final as TEFinal

f: Final[str] = "s"
g: TEFinal[int]
LIMIT: Final = 0
NAME: typing.Final = "x"
TE: TEFinal = 1.5


class K:
    Y: Final = "s"
    W: ClassVar = 2.0

    def __init__(self):
        self.v: Final = []
""",
    # A class of the project's own that is named Final is the hint's type.
    "own.py": """\
class Final:
    pass


X: Final = None
""",
    # A name bound to a builtin, read among a generic hint's subscripts.
    "alias.py": """\
from typing import List, Tuple

Pos = int


def pair() -> Tuple[Pos, str]:
    return 1, "a"


def lst() -> List[Pos]:
    return []


h = pair()
k = lst()
""",
    # A method called on the result of a call.
    "chained.py": """\
class A:
    def __init__(self, x):
        self.x = x

    def give(self, y):
        self.x = y
        return y


V = A(1).give("a")
""",
    # The stub declares the class's attributes and no __init__: what the
    # callers pass to the source's __init__ is still its parameters' type.
    "wrapped.py": """\
class SectionWrapper:
    def __init__(self, config, name):
        self.config = config
        self.name = name


class IniConfig:
    def get_section(self, name):
        return SectionWrapper(self, name)
""",
    "wrapped.pyi": """\
from typing import Final

class SectionWrapper:
    config: Final[IniConfig]
    name: Final[str]

class IniConfig:
    def get_section(self, name: str) -> SectionWrapper: ...
""",
}

# (query, what the answer shows); every answer is complete.
ANSWERS = [
    ("star.py:dbg|0|:args", "instance tuple (builtins)"),
    ("star.py:dbg|0|:kw", "instance dict (builtins)"),
    ("star.py:head|0|:first", "instance int (builtins)"),
    ("star.py:head|0|:rest", "instance tuple (builtins)"),
    ("star.py:head|0|:last", "(nothing)"),
    ("final.py::f", "instance str (builtins)"),
    ("final.py::g", "instance int (builtins)"),
    ("final.py::LIMIT", "instance int (builtins)"),
    ("final.py::NAME", "instance str (builtins)"),
    ("final.py::TE", "instance float (builtins)"),
    ("final.py::K.Y", "instance str (builtins)"),
    ("final.py::K.W", "instance float (builtins)"),
    ("final.py:K|0|.__init__|0|:self.v", "instance list (builtins)"),
    ("final.py::K().v", "instance list (builtins)"),
    ("own.py::X", "instance Final (own.py)"),
    ("alias.py::h", "instance tuple[int, str] (builtins)"),
    ("alias.py::h[0]", "instance int (builtins)"),
    ("alias.py::k[0]", "instance int (builtins)"),
    ("chained.py:A|0|.give|0|:y", "instance str (builtins)"),
    ("chained.py::V", "instance str (builtins)"),
    ("wrapped.py:SectionWrapper|0|.__init__|0|:config", "instance IniConfig (wrapped.py)"),
    ("wrapped.py:IniConfig|0|.get_section|0|:self.get_section('a').config", "instance IniConfig (wrapped.py)"),
]


@pytest.fixture(scope="module")
def answers(tmp_path_factory, scanned_basics):
    """The project indexed to its end, then every query asked on a run of
    its own (which scans nothing): {query: answer line}."""
    queries = [query for query, _shown in ANSWERS]
    return indexed_answers(tmp_path_factory.mktemp("complete"), scanned_basics, FILES, queries)[0]


# In one worker: each would make the fixture of its own.
@pytest.mark.slow
@pytest.mark.xdist_group("complete-answers")
@pytest.mark.parametrize("query, shown", ANSWERS, ids=[query for query, _shown in ANSWERS])
def test_a_complete_answer_is_right(answers, query, shown):
    line = answers[query]
    assert re.search(r" -> %s \[\d+ ms, complete\]$" % re.escape(shown), line), line


def write_ring(root, size=6):
    """Each mN.py passes its parameter on to the next one's function, the
    last to the first; m0 calls its own with a number."""
    for i in range(size):
        after = (i + 1) % size
        (root / ("m%d.py" % i)).write_text(
            "import m%d\n\n\ndef f%d(x):\n    y = m%d.f%d(x)\n    return y if y else x\n"
            % (after, i, after, after) + ("\n\nR = f0(1)\n" if i == 0 else ""))


@pytest.mark.slow
def test_a_query_during_the_scan_says_the_derived_scans_it_reads_are_owed(tmp_path, scanned_basics):
    # Asked before the first slice and again from a timeout during the
    # scan: the derived scan of m0.py, whose call gives f0's parameter its
    # type, is still to run when the queries come, whichever comes first.
    root = tmp_path / "proj"
    root.mkdir()
    write_ring(root)
    db = scanned_basics.copy(tmp_path / "index.db")
    queries = ["m0.py::R", "m0.py:f0|0|:x"]
    prelude = "from vorn_commands import index; index.kQueryDelayMs = 0"
    done = scanned_basics.run("index", "--db", db, "--no-follow-imports",
                              *[arg for query in queries for arg in ("--query", query)], str(root), prelude=prelude)
    assert done.returncode == 0, done.stderr
    asked = [line for line in done.stdout.splitlines() if line.startswith("query")]
    # Before the first slice nothing is derived yet: the answers hold
    # nothing, and say that scans they read are owed.
    assert len(asked) == 2, done.stdout
    for line, query in zip(asked, queries):
        assert re.fullmatch(r"query during scan: %s -> \(nothing\) \[\d+ ms, incomplete: scan-owed\]"
                            % re.escape(query), line), line
    # Once the scan is over, the parameter has its caller's argument.
    done = scanned_basics.run("index", "--db", db, "--no-follow-imports", "--query", queries[1], str(root))
    asked = [line for line in done.stdout.splitlines() if line.startswith("query")]
    assert len(asked) == 1, done.stdout
    assert re.fullmatch(r"query after scan: m0\.py:f0\|0\|:x -> instance int \(builtins\) \[\d+ ms, complete\]",
                        asked[0]), asked[0]


@pytest.mark.slow
def test_a_query_on_a_finished_database_is_complete_after_the_scan(tmp_path, scanned_basics):
    """The project indexed twice, the second run scanning nothing; a third
    run asked before its first slice, while the freshness checks of its
    files are still queued: those find every file current, so that no scan
    is owed, and the answers come after the scan, complete."""
    root = tmp_path / "proj"
    root.mkdir()
    write_ring(root)
    db = scanned_basics.copy(tmp_path / "index.db")
    for _ in range(2):
        done = scanned_basics.run("index", "--db", db, "--no-follow-imports", str(root))
        assert done.returncode == 0, done.stderr
    queries = ["m0.py:f0|0|:x", "m3.py:f3|0|:x"]
    prelude = "from vorn_commands import index; index.kQueryDelayMs = 0"
    done = scanned_basics.run("index", "--db", db, "--no-follow-imports",
                              *[arg for query in queries for arg in ("--query", query)], str(root), prelude=prelude)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert re.match(r"end: 6 files queued, 0 scans run, ", lines[-1]), lines[-1]
    asked = [line for line in lines if line.startswith("query")]
    assert len(asked) == 2, done.stdout
    for line, query in zip(asked, queries):
        assert re.fullmatch(r"query after scan: %s -> instance int \(builtins\) \[\d+ ms, complete\]"
                            % re.escape(query), line), line
