"""Answers as the commands show them, on a small project: reduced as the
engine reduces them, each named by its class and the file of the class (a
file outside the project by its module), each value once; and the engine's
diagnostic reports kept out of the results, in the debug log."""
import concurrent.futures
import io
import os
import shutil
import subprocess
import sys

import pytest

HOST = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAIN = os.path.join(HOST, "vorn_demo.py")

FILES = {
    "other.py": "class Spec:\n    pass\n",
    "m.py": """\
from collections import Counter
from os.path import join
from typing import Tuple

from other import Spec


class Req:
    def __init__(self):
        self.spec: Spec = Spec()


def use(given: Spec, later: "Nowhere"):
    return given


t: Tuple[int, str] = (1, "a")
pair = (1, "a")
a = set('ab')
b = a | set('c')
c = b | a
""",
    # What hints say, and named tuples: each shown as written, once.
    "h.py": """\
import collections
import typing
from typing import Any, Callable, Dict, Iterator, List, Tuple, Union

N = collections.namedtuple("N", ["a"])
n = N(1)
S = collections.namedtuple("S", "a b")
T = typing.NamedTuple("T", [("a", int)])
t = T(1)
a: Tuple[int, Union[int, str]] = (1, 1)
e: Tuple[int, ...] = (1,)
d: Dict[str, Any] = {}
u: Dict[str, Union[bool, List[str]]] = {}
c: Callable[[int], str] = str
L = List


def it() -> Iterator[int]:
    yield 1


i = it()
""",
    # A module and its stub that say the same classes in two ways: the
    # source makes its named tuple by a call and names a generic base
    # plainly, the stub declares the fields' types and the base's subscript.
    "res.py": """\
from collections import namedtuple

_Base = namedtuple("Result", "scheme netloc")


class _MixinBase(object):
    @property
    def hostname(self):
        return None


class _Mixin(_MixinBase):
    pass


class Result(_Base, _Mixin):
    pass


def parse(url):
    return Result(url, url)
""",
    "res.pyi": """\
from typing import AnyStr, Generic, NamedTuple, Optional, overload


class _Base(NamedTuple):
    scheme: str
    netloc: str


class _BytesBase(NamedTuple):
    scheme: bytes
    netloc: bytes


class _MixinBase(Generic[AnyStr]):
    @property
    def hostname(self) -> Optional[AnyStr]: ...


class _Mixin(_MixinBase[str]): ...
class _MixinBytes(_MixinBase[bytes]): ...
class Result(_Base, _Mixin): ...
class ResultBytes(_BytesBase, _MixinBytes): ...


@overload
def parse(url: str) -> Result: ...
@overload
def parse(url: bytes) -> ResultBytes: ...
""",
    "forms.py": """\
import re
import sys
from typing import AnyStr, ClassVar, Generic, Optional

from res import parse

r = parse("http://x/y")
b = parse(b"x")


class Zone:
    utc: ClassVar["Zone"]


class G(Generic[AnyStr]):
    @property
    def p(self) -> Optional[AnyStr]:
        pass


g: G = G()


def matched(v):
    return v
""",
    # A type variable that is one member of a union.
    "unions.py": """\
from typing import Dict, Optional, TypeVar, Union

T = TypeVar("T")


def either(x: T) -> Union[int, T]:
    return x


def maybe(x: T) -> Optional[T]:
    return x


def bar(x: T) -> int | T:
    return x


def taken(x: int | T) -> T:
    pass


e: Dict[str, int] = {}
""",
}


@pytest.fixture(scope="module")
def stack(tmp_path_factory):
    import analysisstack
    from guiutils import vgtk
    root = tmp_path_factory.mktemp("answers")
    for name, text in FILES.items():
        (root / name).write_text(text)
    previous = vgtk.set_loop(vgtk.MainLoop())  # nothing runs in idle time
    opened = analysisstack.Open(str(root))
    yield opened
    opened.close()
    vgtk.set_loop(previous)


@pytest.mark.parametrize("path, scope, expr, shown", [
    # An annotated attribute whose class another module defines: not the
    # hint's text in the scope where it was written.
    ("m.py", "Req|0|.__init__|0|", "self.spec", ["instance Spec (other.py)"]),
    # A parameter's hint.
    ("m.py", "use|0|", "given", ["instance Spec (other.py)"]),
    # A hint that names nothing the engine finds is all the answer says.
    ("m.py", "use|0|", "later", ["instance Nowhere (m.py)"]),
    # An element of a tuple hint: the engine's hint in typing's Tuple.
    ("m.py", "", "t[0]", ["instance int (builtins)"]),
    # The literal and its typed form are one value.
    ("m.py", "", "pair", ["instance tuple[int, str] (builtins)"]),
    # Set unions whose element type the engine cannot tell: no subscripts
    # that stand for nothing known, none of its own text.
    ("m.py", "", "b", ["instance set (builtins)"]),
    ("m.py", "", "c", ["instance set (builtins)"]),
    # A class of a package outside the project: by its module.
    ("m.py", "", "Counter", ["class Counter (collections)"]),
    # A name imported from a module means what the module's attribute means.
    ("m.py", "", "join", ["def join (ntpath)", "def join (posixpath)"]),
    ("m.py", "", "Req", ["class Req (m.py)"]),
    # Named tuples by their own name, in the file that defines them: the
    # field list as a list and as a string, and typing's own form.
    ("h.py", "", "N", ["class N (h.py)"]),
    ("h.py", "", "n", ["instance N (h.py)"]),
    ("h.py", "", "S", ["class S (h.py)"]),
    ("h.py", "", "T", ["class T (h.py)"]),
    ("h.py", "", "t", ["instance T (h.py)"]),
    # Hints as written: every member of a union, ... and Any, a Callable's
    # parameter list; typing's Tuple in the form of the other generics.
    ("h.py", "", "a", ["instance tuple[int, Union[int, str]] (builtins)"]),
    ("h.py", "", "e", ["instance tuple[int, ...] (builtins)"]),
    ("h.py", "", "d", ["instance dict[str, Any] (builtins)"]),
    ("h.py", "", "u", ["instance dict[str, Union[bool, list[str]]] (builtins)"]),
    ("h.py", "", "c", ["instance Callable[[int], str] (typing)"]),
    # typing's List is the builtin class, without typing's alias objects.
    ("h.py", "", "L", ["class list (builtins)"]),
    # An iterator the hint reaches through typing and collections.abc: once,
    # by the module that defines the class.
    ("h.py", "", "i", ["instance Iterator[int] (_collections_abc)"]),
    # The stub's typed named tuple, not the source's call, and its
    # subscripted base: a field and a property of the one the overload
    # chose by the argument's type.
    ("forms.py", "", "r.netloc", ["instance str (builtins)"]),
    ("forms.py", "", "r.scheme", ["instance str (builtins)"]),
    ("forms.py", "", "r.hostname", ["instance str (builtins)"]),
    ("forms.py", "", "b.netloc", ["instance bytes (builtins)"]),
    ("forms.py", "", "b.hostname", ["instance bytes (builtins)"]),
    # A class attribute declared ClassVar[X] is an X.
    ("forms.py", "", "Zone.utc", ["instance Zone (forms.py)"]),
    # A tuple of None, of a class object, and of a class whose module's
    # source binds the name to a runtime value (types.TracebackType =
    # type(...)): each part as the stub says it, each of a union's tuples.
    ("forms.py", "", "sys.exc_info()", ["instance tuple[None, None, None] (builtins)",
                                        "instance tuple[type[BaseException], BaseException, TracebackType] (builtins)"]),
    # An unbound type variable stands for the types it allows, not for
    # itself.
    ("forms.py", "", "g.p", ["instance bytes (builtins)", "instance str (builtins)"]),
    # Overloads told apart by their annotated self: the receiver's, whatever
    # the argument (here unknown).
    ("forms.py", "matched|0|", 're.compile("a").match(v)', ["instance Match[str] (re)"]),
    ("forms.py", "matched|0|", 're.compile(b"a").match(v)', ["instance Match[bytes] (re)"]),
    # A type variable among a union's members, in the return hint and in a
    # parameter's, bound by the argument.
    ("unions.py", "", 'either("s")', ["instance int (builtins)", "instance str (builtins)"]),
    ("unions.py", "", 'maybe("s")', ["instance str (builtins)"]),
    ("unions.py", "", 'bar("s")', ["instance int (builtins)", "instance str (builtins)"]),
    ("unions.py", "", 'taken("s")', ["instance str (builtins)"]),
    ("unions.py", "", 'e.get("k", "s")', ["instance int (builtins)", "instance str (builtins)"]),
    ("unions.py", "", 'e.pop("k", "s")', ["instance int (builtins)", "instance str (builtins)"]),
    ("unions.py", "", 'e.get("k")', ["instance int (builtins)"]),
    ("unions.py", "", 'e.setdefault("k", 3)', ["instance int (builtins)"]),
], ids=["annotated-attribute", "hint", "unresolved-hint", "tuple-element", "one-value", "set-union", "union-of-unions",
        "outside-module", "from-os-path-import", "project-class", "namedtuple-class", "namedtuple-instance",
        "namedtuple-fields-as-text", "typing-namedtuple-class", "typing-namedtuple-instance", "union-in-tuple",
        "variadic-tuple", "dict-of-any", "nested-union", "callable", "typing-list", "iterator-through-two-modules",
        "stub-named-tuple-field", "stub-named-tuple-first-field", "stub-subscripted-base",
        "stub-bytes-named-tuple-field", "stub-bytes-subscripted-base", "class-var", "tuples-of-none-and-class-objects",
        "type-variable-not-its-own",
        "overload-of-str-receiver", "overload-of-bytes-receiver", "union-with-type-variable", "optional-type-variable", "bar-union-with-type-variable",
        "type-variable-in-union-parameter", "dict-get-default", "dict-pop-default", "dict-get", "dict-setdefault"])
def test_answers_as_a_user_reads_them(stack, path, scope, expr, shown):
    from vorn_commands.answers import answer_texts
    from zorezive import namefacts as nf
    ctx = stack.ctx(60.0)
    try:
        resolved = stack.engine.Resolve(nf.FullyScopedName(stack.loc(path), scope, expr), ctx)
        assert answer_texts(stack.engine, resolved, ctx, stack.mgr.fLocCache, stack.root) == shown
    finally:
        ctx.Done()


def test_a_meaning_without_a_display_name_is_shown_as_stored(stack):
    # A named tuple whose name was reduced away cannot be named: the answer
    # shows it as stored, with why, and the query does not fail.
    from vorn_commands import meaning_display
    from zorezive import namefacts as nf
    typing_loc = stack.mgr.fLocCache.GetTypingLoc()
    odd = nf.SingleResolvedInfo(b":i", typing_loc, "NamedTuple|0|[str|0|,list|0|]", None)
    text, loc = meaning_display(odd, stack.mgr.fLocCache)
    assert text.startswith("instance :iNamedTuple|0|[str|0|,list|0|] (stored form; no display name: SyntaxError")
    assert loc == typing_loc


@pytest.mark.parametrize("pieces, out, err, logged", [
    # A report and the lines that belong to it; a result line after it.
    (["Did not find primary in _FindAllClsOrDefSingles\nloc=L defined_scope_name='P|0|'\nall_singles=[]\n"
      "lookup_results=[]\nresult\n"],
     "result\n", "",
     ["Did not find primary in _FindAllClsOrDefSingles", "loc=L defined_scope_name='P|0|'", "all_singles=[]",
      "lookup_results=[]"]),
    # A line that only looks like a report's follower stays a result.
    (["loc=here\n"], "loc=here\n", "", []),
    # Written in pieces, as the engine writes a line and its end apart.
    (["Exception raised when trying to parse: '(:u'", "\n", "  token list: []", "\n", "result", "\n"],
     "result\n", "", ["Exception raised when trying to parse: '(:u'", "  token list: []"]),
    # An instance scope list's report, with its follower, and a lone one.
    (["  Returned info_list for C|0| is incomplete cannot-scan\n    needs_scan_dict: {}\n"
      "  Empty info list for D|0|\nresult\n"],
     "result\n", "",
     ["  Returned info_list for C|0| is incomplete cannot-scan", "    needs_scan_dict: {}",
      "  Empty info list for D|0|"]),
    # The record cache's reports of a file with scans done and no module
    # scope, each with the state that follows it.
    (["__WriteOneFileToDatabase error: global scope not in db when scans_done != ''\nloc = L\n"
      "scans done = ':d'\nnames_in_db = ['f|0|']\nto_write_list = [(L, b'')]\n"
      "__WriteOneFileToDatabase(L): top level module scope is missing\n  all_db_scope_names = set()\n"
      "GetNestRecord((L, '')): top level module scope not read when primary scan is done\n"
      "  scans_done = (':p',)\n  all_db_scope_names = (set(),)\nresult\nloc = here\n"],
     "result\nloc = here\n", "",
     ["__WriteOneFileToDatabase error: global scope not in db when scans_done != ''", "loc = L",
      "scans done = ':d'", "names_in_db = ['f|0|']", "to_write_list = [(L, b'')]",
      "__WriteOneFileToDatabase(L): top level module scope is missing", "  all_db_scope_names = set()",
      "GetNestRecord((L, '')): top level module scope not read when primary scan is done",
      "  scans_done = (':p',)", "  all_db_scope_names = (set(),)"]),
    # A walk cut short, which the README explains, stays in sight.
    (["depth too great\nresult\n"], "result\n", "depth too great\n", []),
], ids=["report-then-result", "look-alike", "in-pieces", "instance-lists", "module-scope-missing",
        "walk-cut-short"])
def test_the_engines_reports_go_to_the_debug_log(pieces, out, err, logged):
    from vorn_commands.diagnostics import CEngineLines
    stdout, stderr, log = io.StringIO(), io.StringIO(), []
    lines = CEngineLines(stdout, stderr, log.append)
    for piece in pieces:
        lines.write(piece)
    assert (stdout.getvalue(), stderr.getvalue(), log) == (out, err, logged)


@pytest.mark.parametrize("text, plain", [
    ("(:u/usr/lib/re/__init__.py :s bytes)|Any", "bytes|Any"),
    # Nested: the innermost first, then the part whose scope held it.
    ("(:u/a.py :sMatch|0|[(:u/b.py :s str)] X)", "X"),
    ("Match|0|[(:u/re.py :s bytes)].group|0|(self)->AnyStr", "Match|0|[bytes].group|0|(self)->AnyStr"),
    # A default value's parentheses are no pinned part.
    ("g|0|(a=(1, 2))->int", "g|0|(a=(1, 2))->int"),
])
def test_hint_texts_without_the_engines_pins(text, plain):
    from vorn_commands.answers import hint_text
    assert hint_text(text) == plain


def test_overloads_shows_a_generic_methods_defs_and_returns_as_written(tmp_path, capsys):
    import vorn_demo
    (tmp_path / "m.py").write_text('import re\nfound = re.match("a", "a")\nfound.group(1)\n')
    assert vorn_demo.main(["overloads", str(tmp_path / "m.py")]) == 0
    (line,) = [line for line in capsys.readouterr().out.splitlines() if "found.group(1)" in line]
    assert "overloads: Match|0|[" in line and "returns " in line and "(:u" not in line, line


# Answers whose parts come from sets: unions declared and inferred, which a
# process walks in an order of its hash seed.
kSeedFiles = {
    "u.py": """\
from typing import Dict, List, Tuple, Union


class A:
    pass


class B:
    pass


class C:
    pass


u1: Tuple[int, Union[A, B, C]] = None
u2: Dict[str, Union[str, bytes, float, complex]] = {}
u3: List[Union[A, C, int, float]] = []
if input():
    v = A()
elif input():
    v = B()
else:
    v = C()
w = (1, v)
w2 = {"k": v}
""",
}

# The child of the hash-seed test: the questions' answers, one line each.
kSeedChild = """\
import sys
sys.path.insert(0, %(host)r)
import analysisstack
from guiutils import vgtk
from zorezive import namefacts as nf
from vorn_commands.answers import answer_texts
vgtk.set_loop(vgtk.MainLoop())
stack = analysisstack.Open(%(root)r, db_path=sys.argv[1])
for expr in %(questions)r:
    ctx = stack.ctx(120.0)
    try:
        resolved = stack.engine.Resolve(nf.FullyScopedName(stack.loc("u.py"), "", expr), ctx)
        print(expr, "->", ", ".join(answer_texts(stack.engine, resolved, ctx, stack.mgr.fLocCache, stack.root)))
    finally:
        ctx.Done()
stack.close()
"""


@pytest.mark.slow
def test_answers_are_the_same_under_every_hash_seed(tmp_path, scanned_basics):
    root = tmp_path / "project"
    root.mkdir()
    for name, text in kSeedFiles.items():
        (root / name).write_text(text)
    questions = ["u1", "u2", "u3", "w", "w2"]
    db = scanned_basics.copy(tmp_path / "scanned.db")
    done = subprocess.run([sys.executable, "-O", MAIN, "index", "--db", db, str(root)], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=600)
    assert done.returncode == 0, done.stderr
    code = kSeedChild % {"host": HOST, "root": str(root), "questions": questions}

    def asked_under(seed):
        # Each process asks a copy of the same database.
        copy = str(tmp_path / ("seed%s.db" % seed))
        shutil.copyfile(db, copy)
        env = dict(os.environ, PYTHONHASHSEED=seed)
        return subprocess.run([sys.executable, "-O", "-c", code, copy], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, timeout=600, env=env)

    # The processes ask side by side.
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        runs = dict(zip(("0", "1", "2"), pool.map(asked_under, ("0", "1", "2"))))
    answers = {}
    for seed, asked in runs.items():
        assert asked.returncode == 0, asked.stderr
        answers[seed] = [line for line in asked.stdout.splitlines() if " -> " in line]
    assert [line.split(" -> ")[0] for line in answers["0"]] == questions
    assert "u1 -> instance tuple[int, Union[A, B, C]] (builtins)" in answers["0"]
    assert answers["1"] == answers["0"] and answers["2"] == answers["0"]
