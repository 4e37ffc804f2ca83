"""The forms a hint is written in, end to end on a small project over the
standard-library stubs: unions written with "|" (beside Optional and
Union), names declared with TypeAlias, hints written as one string literal,
and methods of stub classes that return "X | None"; each expression's
answer after reduction. Expressions that are no hints (an operator record
"a | b", None) answer as before."""
import re

import pytest

import analysisstack
from zorezive import namefacts as nf

FILES = {
    "m.py": """\
import os
import re
import shutil
from typing import Mapping, Optional, TypeAlias, Union

IntAlias: TypeAlias = int
AnyPath: TypeAlias = "str | bytes"
Nothing = None
low = 1
high = 2
mask = low | high


class Version:
    def bump(self) -> "Version": ...


def parse(text: str) -> "Version": ...
def maybe() -> int | None: ...
def optional() -> Optional[int]: ...
def union() -> Union[int, None]: ...
def either() -> int | str: ...


def use(s: str, b: int | None, o: Optional[int], alias: IntAlias, path: AnyPath, n: None,
        d: dict[str, int], m: Mapping[str, bytes], nested: dict[str, int | None], ahead: "Version | None",
        ahead_in: dict[str, "Version"], ahead_list: list["Version"]):
    pass
""",
}


@pytest.fixture(scope="module")
def stack(tmp_path_factory):
    root = tmp_path_factory.mktemp("hint_forms")
    for name, text in FILES.items():
        (root / name).write_text(text)
    opened = analysisstack.Open(str(root))
    yield opened
    opened.close()


# Every test runs on the package's manual main loop, with the registry
# holding this module's stack's manager.
pytestmark = pytest.mark.usefixtures("loop", "stack_registered")


def described(stack, single):
    """'module.Class' of an instance or literal (scope indexes dropped,
    subscripts kept), 'class module.Class' of a class."""
    if single.IsInstance() or single.IsLiteral():
        name, what = single.GetClassNameOfInstance(), ""
    elif single.IsClass():
        name, what = single.GetDefinedScopeName(), "class "
    else:
        return repr(single)
    if single.loc is None or stack.mgr.fLocCache.IsBuiltinLoc(single.loc):
        module = "builtins"
    else:
        module = stack.mgr.fAnalysisFactory._GetFullModuleName(single.loc)
    return "%s%s.%s" % (what, module, re.sub(r"\|\d+\|", "", name))


def answer(stack, scope, text):
    ctx = stack.ctx()
    try:
        found = stack.engine.Resolve(nf.FullyScopedName(stack.loc("m.py"), scope, text), ctx)
        return {described(stack, s) for s in stack.engine.ReduceResolved(found, False, False, ctx)}
    finally:
        ctx.Done()


INT, STR, BYTES, VERSION = {"builtins.int"}, {"builtins.str"}, {"builtins.bytes"}, {"m.Version"}

ANSWERS = [
    # "|" beside Optional and Union; None adds nothing.
    ("use|0|", "b", INT),
    ("use|0|", "o", INT),
    ("use|0|", "maybe()", INT),
    ("use|0|", "optional()", INT),
    ("use|0|", "union()", INT),
    ("use|0|", "either()", INT | STR),
    ("use|0|", "b.bit_length()", INT),
    ("use|0|", "n", set()),
    ("", "Nothing", set()),
    # "|" within subscripts, as a specialized class carries them.
    ("use|0|", "nested['k']", INT),
    ("use|0|", "nested.get('k')", INT),
    # Methods of stub classes and functions of stub modules returning "X | None".
    ("use|0|", "re.match('a', s)", {"re.Match[str]"}),
    ("use|0|", "d.get('k')", INT),
    ("use|0|", "m.get('k')", BYTES),
    ("use|0|", "shutil.which('ls')", STR),
    # TypeAlias: the alias means its value, read as a hint; the stubs' path
    # aliases choose among os.path.join's overloads.
    ("", "IntAlias", {"class builtins.int"}),
    ("use|0|", "alias", INT),
    ("use|0|", "path", STR | BYTES),
    ("use|0|", "os.path.join('a', 'b')", STR),
    ("use|0|", "os.path.join(b'a', b'b')", BYTES),
    # A hint written as one string literal.
    ("use|0|", "parse('1.0')", VERSION),
    ("use|0|", "Version().bump()", VERSION),
    ("use|0|", "Version().bump().bump()", VERSION),
    ("use|0|", "ahead", VERSION),
    # A string literal among a class's subscripts names a type too.
    ("use|0|", "ahead_in['k']", VERSION),
    ("use|0|", "ahead_in.get('k')", VERSION),
    ("use|0|", "ahead_list[0]", VERSION),
    # An operator record is an operator, and expression text no hint.
    ("", "mask", INT),
    ("", "low | high", set()),
]


@pytest.mark.parametrize("scope, text, expected", ANSWERS, ids=[text for _, text, _ in ANSWERS])
def test_the_answer_after_reduction(stack, scope, text, expected):
    assert answer(stack, scope, text) == expected


def hint_meanings(stack, ctx, text):
    """What a hint text written at m.py's top level describes."""
    term = nf.FullyScopedName(stack.loc("m.py"), "", text)
    return {described(stack, s) for s in stack.engine._ResolveTypeHintTerm(term, ctx)}


def pinned(stack, text):
    """The hint text in the parentheses and prefixes that pin it to m.py's
    top level, as subscripts carried to another place are."""
    return "(%s)" % nf.PrefixWithLocationAndScope(text.encode(), stack.loc("m.py"), "").decode()


@pytest.mark.parametrize("text, expected", [
    ("int|None", INT), ("int | str", INT | STR), ("None | int", INT), ("Version|0|", VERSION),
    ("Version|0||None", VERSION), ("(int|None)", INT), ("'int'", INT), ('"int | None"', INT),
    ("Optional[int | str]", INT | STR), ("Union[int | None, bytes]", INT | BYTES),
    # No hint of one type: a part missing, an unended literal, a list.
    ("|None", set()), ("int|", set()), ("int||str", set()), ("'int", set()), ("int|None, str", set()),
])
def test_hint_texts(stack, ctx, text, expected):
    assert hint_meanings(stack, ctx, text) == expected


def test_a_pinned_hint_is_read_where_it_was_written(stack, ctx):
    assert hint_meanings(stack, ctx, pinned(stack, "Version|None")) == VERSION
    assert hint_meanings(stack, ctx, pinned(stack, "'Version'")) == VERSION
