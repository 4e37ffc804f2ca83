"""Whole expressions resolved end to end on the fixture project, through the
analysis stack and the real record cache: attributes, calls of classes and
defs, properties, subscripts, iteration, operators, super() and
object.__new__, and the constructor found in the step log; then bad input
and the script faces' argument checks."""
import os
import shutil

import pytest

import analysisstack
from vornbase import location
from zorezive import _quickpath
from zorezive import namefacts as nf
from zorezive import typesolver as ts

FIXTURE = os.path.join(os.environ.get("VORN_SOURCE_DIR", ""), "host", "python", "zorezive", "tests",
                       "fixture_project")

# Added to a copy of the fixture: a class whose subscript calls
# object.__new__ (so the call's argument text shows in the step log), a
# class with operators, super() in the forms it takes, and a user class
# named like the types module's descriptor.
EXTRA = {
    "probe.py": (
        "class Sub:\n    __getitem__ = object.__new__\n\n\nclass Sup:\n    __getitem__ = super\n\n\n"
        "class Base:\n    pass\n\n\nclass Foo(Base):\n    pass\n\n\n"
        "x = Sub()\ny = Sup()\ni = Foo\na = Foo\nb = Foo()\n\n\n"
        "def mixed():\n    yield 1\n    yield 'a'\n\n\ndef foos():\n    yield Foo()\n\n\n"
        "def ints_and_foos():\n    yield 1\n    yield Foo()\n\n\n"
        "class It:\n    def __iter__(self):\n        return self\n\n    def next(self):\n        return 1\n\n"
        "    def __next__(self):\n        return 'a'\n"),
    "ops.py": (
        "class Num:\n"
        "    def __add__(self, other):\n        return Num()\n\n"
        "    def __mul__(self, other):\n        return Num()\n\n"
        "    def __neg__(self):\n        return Num()\n\n"
        "    def __lt__(self, other):\n        return Num()\n\n\n"
        "n = Num()\nm = Num()\ntotal = n + m\nneg = -n\nflag = n in m\nboth = n and m\nchain = n + m - n\n"
        "broken = q + n - n\ninv = ~n\nnot_n = not n\nless = n < m < n\nparens = ((n))\nmixed = (n + m) * n\n"),
    "supers.py": (
        "class B1:\n    pass\n\n\nclass B2:\n    pass\n\n\n"
        "class C(B1, B2):\n    def meth(self):\n        return super()\n\n\n"
        "class D(B1, Missing):\n    def meth(self):\n        return super()\n\n\n"
        "def plain():\n    return super()\n\n\nobj = C()\n"),
    "props.py": (
        "import types\nimport functools\nfrom types import DynamicClassAttribute\n\n\n"
        "class P:\n"
        "    @property\n    def plain(self):\n        return 1\n\n"
        "    @property.getter\n    def viaget(self):\n        return 1\n\n"
        "    @plain.getter\n    def other(self):\n        return 1\n\n"
        "    @types.DynamicClassAttribute\n    def dyn(self):\n        return 2\n\n"
        "    @DynamicClassAttribute\n    def dyn2(self):\n        return 3\n\n"
        "    @functools.cached_property\n    def cached(self):\n        return 4\n\n"
        "    def getx(self):\n        return 5\n\n"
        "    def setx(self, value):\n        pass\n\n"
        "    x = property(getx, setx)\n    empty = property()\n\n\n"
        "p = P()\n"),
    # A chain of classes longer than the term bound reaches: C0 defines x
    # and m, each Ci derives from Ci-1.
    "chain.py": (
        "class C0:\n    x = 1\n\n    def m(self):\n        return self\n\n\n"
        + "".join("class C%d(C%d):\n    pass\n\n\n" % (i, i - 1) for i in range(1, 300))
        + "obj = C299()\nv = obj.m()\ny = C299.x\n"),
    # n0 = n1, ..., n29 = n30, n30 = 1: a chain of names as long.
    "names.py": "".join("n%d = n%d\n" % (i, i + 1) for i in range(30)) + "n30 = 1\n",
    # A method with a line one node past what the analyzer's walk visits:
    # its record, and the instance record made with it, are incomplete.
    "cut.py": ("class K:\n    def m(self):\n        self.a = " + " + ".join(["1"] * 5001) + "\n"
               "        self.b = 1\n\n\nk = K()\nz = 1\n"),
    # The same method with its first line under edit (left unanalysed).
    "edited.py": "class K:\n    def m(self):\n        self.a = 1\n        self.b = 1\n\n\nk = K()\n",
}


def _copy(tmp_path_factory, label):
    root = shutil.copytree(FIXTURE, tmp_path_factory.mktemp(label) / "project")
    for name, text in EXTRA.items():
        (root / name).write_text(text)
    return str(root)


@pytest.fixture(scope="module")
def stack(tmp_path_factory):
    opened = analysisstack.Open(_copy(tmp_path_factory, "expr"))
    yield opened
    opened.close()


# Every test runs on the package's manual main loop, with the registry
# holding this module's stack's manager.
pytestmark = pytest.mark.usefixtures("loop", "stack_registered")


def show(stack, single):
    """A meaning as 'kind name': the class of an instance or literal, the
    leaf of a class or def's scope, the text of a hint, a module's file."""
    kind = single.kind if isinstance(single.kind, str) else chr(single.kind)
    if kind in "it":
        name = nf.SplitScopeNameFromSuffixes(single.GetClassNameOfInstance())[0]
    elif kind in "cdmU":
        name = nf.SplitScopeNameFromSuffixes(nf.LeafScopeName(single.GetDefinedScopeName()))[0]
    elif kind == "M":
        name = os.path.basename(location.PathForLocation(single.loc))
    else:
        name = single.ibytes[2:].decode()
    return "%s %s" % (kind, name)


def resolve(stack, path, expr, scope="", ctx=None):
    own = ctx is None
    ctx = ctx or stack.ctx()
    try:
        return stack.engine.Resolve(nf.FullyScopedName(stack.loc(path), scope, expr), ctx)
    finally:
        if own:
            ctx.Done()


def shown(stack, path, expr, scope=""):
    return {show(stack, single) for single in resolve(stack, path, expr, scope)}


def shown_and_reason(stack, path, expr):
    """What expr resolves to, shown, and why its answer is incomplete (None
    when complete)."""
    ctx = stack.ctx()
    try:
        found = {show(stack, single) for single in resolve(stack, path, expr, ctx=ctx)}
        return found, ctx.fReasonIncomplete if ctx.fIncomplete else None
    finally:
        ctx.Done()


def where(single):
    path = location.PathForLocation(single.loc)
    return os.path.basename(path)


def step_names(steps):
    """The names of every term in a step log, depth first."""
    names = []
    for term, _, sub_steps in steps:
        names.append(term.name)
        names.extend(step_names(sub_steps))
    return names


# ---- calls, attributes, properties ----

@pytest.mark.parametrize("path, expr, scope, expected", [
    ("flow.py", "make_circle(2)", "", {"i Circle"}),
    ("app.py", "unit()", "", {"i Shape"}),
    ("shapes/round.py", "either(1)", "", {"i Circle", "i Shape"}),
    ("flow.py", "s", "", {"i Circle"}),
    ("flow.py", "s.area", "", {"m area"}),
    ("flow.py", "s.grow().grow()", "", {"i Circle"}),
    ("flow.py", "Circle.scale", "", {"U scale"}),
    ("flow.py", "Circle", "", {"c Circle"}),
    # The class attribute of the base, read through an instance.
    ("flow.py", "s.sides", "", {"t int", "i int"}),
    ("flow.py", "s.diameter", "", {"t int", "i int"}),
    ("flow.py", "s.area()", "", {"t float", "i float"}),
    # An annotated name is its hint; an attribute of it is read on the hinted class.
    ("flow.py", "ring", "", {"y Circle"}),
    ("flow.py", "ring.grow()", "", {"i Circle"}),
    ("flow.py", "total", "", {"y int"}),
    # A loop over a class with only __getitem__.
    ("flow.py", "digit", "", {"t int", "i int"}),
    ("flow.py", "Digits()[0]", "", {"t int", "i int"}),
    ("flow.py", "Digits()[]", "", {"t int", "i int"}),
    # Generators: the item type when it is one builtin class, else Any.
    ("flow.py", "counts()", "", {"Y ().Iterator[int]"}),
    # Returns that are hints only are the answer, before the yields are read.
    ("flow.py", "labelled()", "", {"y str"}),
    ("probe.py", "mixed()", "", {"Y ().Iterator[().Any]"}),
    ("probe.py", "foos()", "", {"Y ().Iterator[().Any]"}),
    ("probe.py", "ints_and_foos()", "", {"Y ().Iterator[int]"}),
    # Python 3 (and no configured version) iterate with __next__.
    ("probe.py", "It()[]", "", {"t str", "i str"}),
    # An attribute of a literal is looked up in the builtins.
    ("flow.py", "'abc'.upper", "", {"m upper"}),
    # super() in the derived class's __init__: the base class's instance.
    ("shapes/round.py", "super()", "Circle|0|.__init__|0|", {"i Shape"}),
    ("shapes/round.py", "super().__init__", "Circle|0|.__init__|0|", {"m __init__"}),
])
def test_expressions_of_the_fixture(stack, path, expr, scope, expected):
    assert shown(stack, path, expr, scope) == expected


def test_where_the_meanings_are(stack):
    scale, = resolve(stack, "flow.py", "Circle.scale")
    assert where(scale) == "base.py"
    area, = resolve(stack, "flow.py", "s.area")
    assert where(area) == "round.py"
    upper, = resolve(stack, "flow.py", "'abc'.upper")
    assert stack.mgr.fLocCache.IsBuiltinLoc(upper.loc)


def test_annotated_returns(stack):
    assert shown(stack, "flow.py", "size()") == {"i int"}
    assert shown(stack, "flow.py", "1 < 2") == {"i bool"}
    # A unary operator is a parse node (the driver leaves operator
    # expressions to it): its slot method's annotated return.
    for text in ("-1", "~1"):
        resolved = set()
        ctx = stack.ctx()
        try:
            stack.engine._AddResolvedsForNode(resolved, ts.ParseTextToNode(text), stack.loc("flow.py"), "", ctx)
        finally:
            ctx.Done()
        assert {show(stack, single) for single in resolved} == {"i int"}, text


@pytest.mark.parametrize("expr, expected", [
    ("p.plain", {"t int", "i int"}),
    ("p.viaget", {"t int", "i int"}),
    ("p.other", {"m other"}),
    ("p.dyn", {"t int", "i int"}),
    ("p.dyn2", {"t int", "i int"}),
    ("p.x", {"t int", "i int"}),
    ("p.empty", set()),
    # Not a property: the method itself, bound.
    ("p.cached", {"m cached"}),
    ("p.getx", {"m getx"}),
])
def test_properties(stack, expr, expected):
    assert shown(stack, "props.py", expr) == expected


# ---- subscripts and the call text they make ----

@pytest.mark.parametrize("expr, arg_text, expected", [
    ("x[1:2]", "slice()", set()),
    ("x[:]", "slice()", set()),
    ("x[::2]", "slice()", set()),
    ("x[{1: 2}]", "slice()", set()),
    ("x[i]", "i", {"i Foo"}),
    ("y[a, b]", "a", {"i Base"}),
    # Iteration without __iter__ calls __getitem__ with -1.
    ("x[]", "-1", set()),
])
def test_subscripts_call_getitem(stack, expr, arg_text, expected):
    ctx = stack.ctx()
    try:
        found = resolve(stack, "probe.py", expr, ctx=ctx)
        names = step_names(ctx.GetResolutionStepList())
    finally:
        ctx.Done()
    assert {show(stack, single) for single in found} == expected
    assert arg_text in names


# ---- operators and parsed parts ----

BOOL = {"t bool", "i bool"}


@pytest.mark.parametrize("name, expected", [
    ("total", {"i Num"}),
    ("neg", {"i Num"}),
    ("inv", set()),  # no __invert__
    ("less", {"i Num"}),
    ("flag", BOOL),
    ("not_n", BOOL),
    ("both", set()),
    ("chain", set()),  # no __sub__: nothing, although n + m resolved
    ("broken", set()),
    ("parens", {"i Num"}),
    ("mixed", {"i Num"}),
])
def test_operators_of_stored_expressions(stack, name, expected):
    assert shown(stack, "ops.py", name) == expected


@pytest.mark.parametrize("text, expected", [
    ("(n)", {"i Num"}),
    ("((n))", {"i Num"}),
    ("n + m", {"i Num"}),
    ("n + 1", {"i Num"}),
    ("-n", {"i Num"}),
    ("+n", set()),
    ("n < m", {"i Num"}),
    ("n in m", BOOL),
    ("n not in m", BOOL),
    ("n is m", BOOL),
    ("n is not m", BOOL),
    ("n + m in q", BOOL),
    ("q in n", set()),
    ("n or m", set()),
    ("not q", BOOL),
    ("1.5", {"i float"}),
    ("1", {"i int"}),
    ("b'x'", {"i bytes"}),
    ("u'x'", {"i str"}),
    ("[n, m]", set()),
    ("lambda: n", set()),
    ("n", {"i Num"}),
    ("Num().__add__", {"m __add__"}),
])
def test_parse_nodes(stack, text, expected):
    resolved = set()
    ctx = stack.ctx()
    try:
        stack.engine._AddResolvedsForNode(resolved, ts.ParseTextToNode(text), stack.loc("ops.py"), "", ctx)
    finally:
        ctx.Done()
    assert {show(stack, single) for single in resolved} == expected


@pytest.mark.parametrize("expr, expected", [
    # A part led by a literal but longer than it is parsed, not typed by
    # its first token.
    ("1 if n else 'a'", set()),
    ("(n + m) * n", set()),  # the driver cuts ' * n' off as a trailer of nothing
    # One literal stays a literal.
    ("(1, 2)", {"i tuple"}),
    ("[1, 2]", {"i list"}),
    ("{1: 2}", {"i dict"}),
    ("{1, 2}", {"i set"}),
    ("1.5", {"i float"}),
    ("'a'", {"i str"}),
    ("(n).__add__", {"m __add__"}),
])
def test_literal_led_parts(stack, expr, expected):
    assert {s for s in shown(stack, "ops.py", expr) if not s.startswith("Y ")} == expected


def test_literal_led_comparison_is_not_an_int(stack):
    assert shown(stack, "ops.py", "1 < 2") == {"i bool"}


def test_python_2_literals(tmp_path_factory):
    # A builtins module of the project's own stands in for Python 2's.
    root = _copy(tmp_path_factory, "py2")
    with open(os.path.join(root, "__builtin__.py"), "w") as out:
        out.write("".join("class %s(object):\n    pass\n\n\n" % name for name in ("int", "str", "unicode")) +
                  "class object:\n    pass\n\n\nclass super(object):\n    pass\n")
    stack = analysisstack.Open(root, python_version=(2, 7, 18))
    try:
        for text, expected in (("b'x'", "i str"), ("u'x'", "i unicode"), ("'x'", "i str"), ("1", "i int")):
            resolved = set()
            stack.engine._AddResolvedsForNode(resolved, ts.ParseTextToNode(text), stack.loc("ops.py"), "", None)
            assert {show(stack, single) for single in resolved} == {expected}, text
        # Python 2 has no argumentless super(), and iterates with next().
        assert shown(stack, "supers.py", "super()", "C|0|.meth|0|") == set()
        assert shown(stack, "probe.py", "It()[]") == {"t int", "i int"}
    finally:
        stack.close()


def test_without_builtins(tmp_path_factory):
    stack = analysisstack.Open(_copy(tmp_path_factory, "nobuiltins"), python_version=(2, 7, 18))
    try:
        assert stack.mgr.fLocCache.GetBuiltinLoc() is None
        literal = nf.SingleResolvedInfo(b":tstr", None, "", None)
        assert stack.engine._ResolveGetAttr({literal}, ".upper", None) == set()
        # Without a builtin bool, "not" adds nothing (its operand is never resolved).
        loc = stack.loc("ops.py")
        assert stack.engine._FindResolvedForUnaryOperator("not", ts.ParseTextToNode("n"), loc, "", None) == set()
    finally:
        stack.close()


BAD_INPUT_SCENARIO = r'''
import os, sys
import analysisstack
from guiutils import vgtk
from zorezive import namefacts as nf
vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
stack = analysisstack.Open(%r)
results = []
for expr in ("s[", "s[]]", "()()", ".x.", "+", "s.(", ":", "x[{1: 2}"):
    ctx = stack.ctx()
    found = stack.engine.Resolve(nf.FullyScopedName(stack.loc("flow.py"), "", expr), ctx)
    ctx.Done()
    results.append(type(found).__name__)
print(" ".join(results))
stack.close()
'''


def test_bad_input_with_assertions_off(run_optimized, tmp_path_factory):
    out = run_optimized(BAD_INPUT_SCENARIO % _copy(tmp_path_factory, "optimized"))
    assert out.splitlines()[-1].split() == ["set"] * 8


# ---- super() and object.__new__() ----

@pytest.mark.parametrize("expr, scope, expected, reason", [
    ("super()", "C|0|.meth|0|", {"i B1", "i B2"}, None),
    ("super(C, self)", "C|0|.meth|0|", {"i B1", "i B2"}, None),
    ("super(C)", "", {"c B1", "c B2"}, None),
    ("super(C, obj, 1)", "", set(), None),
    ("super()", "", set(), None),
    ("super()", "plain|0|", set(), None),
    ("super()", "D|0|.meth|0|", {"i B1"}, "unresolved-base-class"),
    ("object.__new__()", "", set(), None),
    ("object.__new__(C)", "", {"i C"}, None),
    ("object.__new__(obj)", "", set(), None),
])
def test_super_and_object_new(stack, expr, scope, expected, reason):
    ctx = stack.ctx()
    try:
        found = resolve(stack, "supers.py", expr, scope, ctx)
        assert {show(stack, single) for single in found} == expected
        assert (ctx.fReasonIncomplete if ctx.fIncomplete else None) == reason
    finally:
        ctx.Done()


def test_super_without_a_configured_version_is_python_3s(tmp_path_factory):
    stack = analysisstack.Open(_copy(tmp_path_factory, "noversion"), python_version=None)
    try:
        assert shown(stack, "supers.py", "super()", "C|0|.meth|0|") == {"i B1", "i B2"}
    finally:
        stack.close()


# ---- calling one callable ----

def test_calling_hints(stack):
    engine, loc = stack.engine, stack.loc("probe.py")
    ctx = stack.ctx()
    try:
        def call(hint, kind=b":y"):
            single = nf.SingleResolvedInfo(kind + hint, loc, "", b"cond")
            return engine._ResolveSingleCallable(single, "()", ctx)
        foo, = call(b"Type[Foo]")
        assert (foo.ibytes, foo.loc, foo.scope_name, foo.conditional) == (b":yFoo", loc, "", b"cond")
        assert call(b"typing.Type[Foo]")[0].ibytes == b":yFoo"
        assert call(b"().Type[Foo]", b":Y")[0].ibytes == b":YFoo"
        assert call(b"Type[A].Type[B]")[0].ibytes == b":yB"
        for hint in (b"Type", b"List[int]", b"Optional[Type[Foo]]", b"type[Foo]"):
            assert call(hint) == ()
        module = nf.SingleResolvedInfo(nf.kModulePrefix, loc, "", None)
        assert engine._ResolveSingleCallable(module, "()", ctx) == ()
    finally:
        ctx.Done()


def test_a_missing_part_step_list_counts_as_empty(stack):
    """Called with no part open, a def whose returns are hints goes on to
    the generator and typing steps instead of failing."""
    engine = stack.engine
    ctx = stack.ctx()
    try:
        ctx.fWholeExpr = nf.FullyScopedName(stack.loc("flow.py"), "", "make_circle")
        maker, = engine.Resolve(nf.FullyScopedName(stack.loc("flow.py"), "", "make_circle"), ctx)
        assert {show(stack, s) for s in engine._ResolveSingleCallable(maker, "(1)", ctx)} == {"i Circle"}
    finally:
        ctx.Done()


# ---- the constructor of an instance, warm and cold ----

def test_constructor_found_the_same_warm_and_cold(stack):
    engine = stack.engine
    answers = []
    for _ in range(2):
        ctx = stack.ctx()
        try:
            inst, = resolve(stack, "flow.py", "s", ctx=ctx)
            answers.append(engine._FindConstructorOfInstance(inst, ctx.GetResolutionStepList(), None))
        finally:
            ctx.Done()
    assert answers[0] == answers[1]
    assert answers[0] is not None and answers[0].name == "Circle(3)"
    inst, = resolve(stack, "flow.py", "s")
    assert engine._FindConstructorOfInstance(inst, [], None) is None
    parent = nf.FullyScopedName(stack.loc("flow.py"), "", "top")
    creation = (nf.FullyScopedName(inst.loc, inst.GetClassNameOfInstance(), "return"), {inst}, ())
    assert engine._FindConstructorOfInstance(inst, [creation], parent) == parent
    assert engine._FindConstructorOfInstance(inst, [creation], None) is None
    # A "return" step of another file's class scope is not the creation.
    elsewhere = (nf.FullyScopedName(stack.loc("app.py"), inst.GetClassNameOfInstance(), "return"), {inst},
                 (creation,))
    assert engine._FindConstructorOfInstance(inst, [elsewhere], parent) == elsewhere[0]
    with pytest.raises(ValueError):
        engine._FindConstructorOfInstance(inst, [(parent, {inst})], None)


def test_calls_answer_the_same_warm_and_cold(stack):
    """A call whose returns are hints only answers them when the step of the
    lookup of "return" is found, computed or taken from the cache."""
    engine = stack.engine
    answers = []
    for warm_return_first in (False, False, True):
        engine.ClearAllCaches()
        if warm_return_first:
            resolve(stack, "flow.py", "return", "labelled|0|")
        answers.append(shown(stack, "flow.py", "labelled()"))
        answers.append(shown(stack, "flow.py", "labelled()"))
    assert answers == [{"y str"}] * 6


# ---- bad input ----

@pytest.mark.parametrize("expr", [
    "s.(", "s)(", "((s", "s]", ".x.", "()()", "+", "1 +", "not", "s[", "s[]]", "s..area", ":", ":x",
    "lambda: 0", "s[::]]",
])
def test_bad_input_gives_no_exception(stack, expr):
    found = resolve(stack, "flow.py", expr)
    assert isinstance(found, set)


@pytest.mark.parametrize("count, reasons", [
    ((1 << 20) // 7, {"too-many-terms"}),
    (400, {None, "out-of-time"}),
])
def test_long_chains_stay_in_budget(stack, count, reasons):
    expr = "s" + ".grow()" * count
    start = _quickpath.GetNowTime()
    ctx = stack.engine.NewContext(start + 0.5)
    try:
        found = resolve(stack, "flow.py", expr, ctx=ctx)
        elapsed = _quickpath.GetNowTime() - start
        reason = ctx.fReasonIncomplete if ctx.fIncomplete else None
        assert reason in reasons
        assert {show(stack, single) for single in found} == (set() if reason else {"i Circle"})
    finally:
        ctx.Done()
    assert elapsed < 5


@pytest.mark.parametrize("op", [" + ", " * ", " < "])
def test_operator_chain_past_its_deadline_is_cut_and_says_so(stack, op):
    # Every step of the chain is answered from the result cache once one
    # short chain has been resolved, and the cache never reads the clock:
    # the fold itself must, and an answer it cut is no complete answer.
    def fold(count, end_time):
        resolved = set()
        ctx = stack.engine.NewContext(end_time)
        try:
            node = ts.ParseTextToNode(op.join(["n"] * count))
            stack.engine._AddResolvedsForNode(resolved, node, stack.loc("ops.py"), "", ctx)
            return {show(stack, single) for single in resolved}, ctx.fReasonIncomplete if ctx.fIncomplete else None
        finally:
            ctx.Done()

    assert fold(3, _quickpath.GetNowTime() + 10.0) == ({"i Num"}, None)
    assert fold(50, _quickpath.GetNowTime() - 1.0) == (set(), "out-of-time")


@pytest.mark.parametrize("path, asked", [
    # The class records of the chain are built a base at a time, deeper than
    # the bound lets a chain of terms go.
    ("chain.py", ["C299.x", "obj.m()", "v", "y", "obj.m()", "C299.x"]),
    # The context holding the top expression stays complete; its asker's
    # answer is cut short all the same.
    ("names.py", ["n0", "n1"]),
])
def test_an_answer_cut_by_the_term_bound_says_so_also_when_asked_again(stack, path, asked):
    # Every answer that needs more terms than the bound allows is cut short,
    # the first time and every time after, whatever the caches hold.
    def reason(file, expr):
        ctx = stack.ctx()
        try:
            resolve(stack, file, expr, ctx=ctx)
            return ctx.fReasonIncomplete if ctx.fIncomplete else None
        finally:
            ctx.Done()

    assert [reason(path, expr) for expr in asked * 2] == ["too-many-terms"] * len(asked) * 2
    # A chain the bound lets through is complete.
    assert shown(stack, "names.py", "n20") == {"i int", "t int"} and reason("names.py", "n20") is None


def test_an_answer_read_from_a_record_a_walk_cut_short_says_so_every_time(stack, capsys):
    # What the instance record gives is partial: its answers are cut short,
    # the first time and when asked again (the caches); the module's own
    # record is whole.
    def answer(expr):
        return shown_and_reason(stack, "cut.py", expr)

    ints = {"i int", "t int"}
    assert [answer(expr) for expr in ("k.b", "z", "k.b", "z")] == [(ints, "too-many-terms"), (ints, None)] * 2


def test_a_record_incomplete_for_the_line_under_edit_gives_no_reason(stack):
    # The record lacks the line under edit until the edit moves on; that is
    # no limit reached: what it holds is answered as complete.
    from zorezive import utils
    utils.GetAnalysisForLoc(stack.loc("edited.py")).SetActiveEditLineno(3)

    def answer(expr):
        return shown_and_reason(stack, "edited.py", expr)

    assert [answer(expr) for expr in ("k.b", "k.a", "k.b")] == [({"i int", "t int"}, None), (set(), None),
                                                                ({"i int", "t int"}, None)]


@pytest.mark.parametrize("levels, opener, expected, reason", [
    (200, "(", {"i Circle"}, None),             # as deep as Python nests
    (201, "(", set(), "too-many-terms"),
    (100000, "(", set(), "too-many-terms"),     # each level stripped once scanned the whole text
    (100000, "( ", set(), "too-many-terms"),
])
def test_parentheses_wrapping_a_name_stay_in_budget(stack, levels, opener, expected, reason):
    expr = opener * levels + "s" + ")" * levels
    start = _quickpath.GetNowTime()
    ctx = stack.engine.NewContext(start + 0.5)
    try:
        found = resolve(stack, "flow.py", expr, ctx=ctx)
        elapsed = _quickpath.GetNowTime() - start
        assert {show(stack, single) for single in found} == expected
        assert (ctx.fReasonIncomplete if ctx.fIncomplete else None) == reason
    finally:
        ctx.Done()
    assert elapsed < 5


@pytest.mark.parametrize("method, args, argument", [
    ("_ResolveGetAttr", (1, ".x", None), "base_found"),
    ("_ResolveGetAttr", (set(), 1, None), "part"),
    ("_ResolveCall", (set(), "()", 1), "ctx"),
    ("_ResolveGetItem", ([], "[1]", None), "base_resolved"),
    ("_ResolveIterItem", ((), None), "base_resolved"),
    ("_ResolveSingleCallable", ("x", "()", None), "call_info"),
    ("_ResolveSingleCallable", (None, 1, None), "trailer"),
    ("_FindConstructorOfInstance", (1, [], None), "inst_r"),
    ("_FindConstructorOfInstance", (None, [], 1), "parent_term"),
    ("_AddResolvedsForNode", (1, None, None, "", None), "resolved"),
    ("_AddResolvedsForOperatorExpressionNode", (set(), 1, None, "", None), "op_node"),
    ("_FindResolvedForUnaryOperator", (1, None, None, "", None), "op_str"),
    ("_FindResolvedsForSlotResult", (set(), 1, None, None), "slot_str"),
])
def test_script_faces_name_a_wrong_argument(stack, method, args, argument):
    with pytest.raises(TypeError, match=argument):
        getattr(stack.engine, method)(*args)


def test_trailers_of_the_wrong_form(stack):
    engine = stack.engine
    base = resolve(stack, "flow.py", "s")
    for part in (".", "x", ""):
        assert engine._ResolveGetAttr(set(base), part, None) == set()
    for trailer in ("(", ")", "x", "[1]"):
        assert engine._ResolveCall(set(base), trailer, None) == set()
