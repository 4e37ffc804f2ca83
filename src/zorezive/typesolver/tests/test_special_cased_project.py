"""The special-cased supports end to end on small files, through the analysis
stack over the running interpreter's library and the stub collection:
enum members, named tuples from class bodies and calls, and TypeVar calls,
asked of the supports with what the engine resolves, and as whole
expressions, whose trailers ask the dispatcher."""
import contextlib
import os

import pytest

import analysisstack
from zorezive import namefacts as nf

FILES = {
    "fake_enum.py": "class Enum:\n    pass\n",
    "colors.py": (
        "import enum\n"
        "from enum import Enum, IntEnum, Flag, IntFlag\n"
        "import fake_enum\n"
        "\n"
        "class Color(Enum):\n"
        "    RED = 1\n"
        "    GREEN = 2\n"
        "    from os import path\n"
        "    def shade(self):\n"
        "        return 0\n"
        "    class Inner:\n"
        "        pass\n"
        "\n"
        "class Num(IntEnum):\n"
        "    ONE = 1\n"
        "\n"
        "class Perm(Flag):\n"
        "    R = 4\n"
        "\n"
        "class Bits(IntFlag):\n"
        "    B = 1\n"
        "\n"
        "class Fake(fake_enum.Enum):\n"
        "    A = 1\n"
        "\n"
        "class Shades(Enum):\n"
        "    DARK = 1\n"
        "\n"
        "class MoreShades(Shades):\n"
        "    pass\n"
        "\n"
        "class Plain:\n"
        "    RED = 1\n"
        "\n"
        "member = Color.RED\n"
    ),
    "points.py": (
        "import collections\n"
        "from collections import namedtuple\n"
        "from typing import NamedTuple, TypeVar, List\n"
        "\n"
        "class Point(NamedTuple):\n"
        "    y: str\n"
        "    x: int = 0\n"
        "    z = 1\n"
        "    def norm(self):\n"
        "        return 0\n"
        "\n"
        "class Point3(Point):\n"
        "    pass\n"
        "\n"
        "class NotNamed:\n"
        "    x: int\n"
        "\n"
        "p = Point('a', 1)\n"
        "P2 = NamedTuple('P2', [('a', int), ('b', str)])\n"
        "q = P2(1, 'b')\n"
        "C3 = collections.namedtuple('C3', 'u v')\n"
        "T = TypeVar('T', str, bytes)\n"
        "\n"
        "def f():\n"
        "    Inner = NamedTuple('Inner', [('z', int)])\n"
        "    return Inner\n"
    ),
    "indexes.py": (
        "zero = 0\n"
        "one = 1\n"
        "yes = True\n"
        "text = 'a'\n"
        "both = 0\n"
        "both = 1\n"
        "two = 0\n"
        "two = 2\n"
        "three = 0\n"
        "three = 1\n"
        "three = 2\n"
    ),
}


@pytest.fixture(scope="module")
def root(tmp_path_factory):
    folder = tmp_path_factory.mktemp("special") / "project"
    folder.mkdir()
    for name, text in FILES.items():
        (folder / name).write_text(text)
    return str(folder)


@contextlib.contextmanager
def Opened(root, registry, **options):
    stack = analysisstack.Open(root, **options)
    saved = registry.fAnalysisMgr
    registry.fAnalysisMgr = stack.mgr
    try:
        yield stack
    finally:
        registry.fAnalysisMgr = saved
        stack.close()


@pytest.fixture(scope="module")
def stack(root):
    opened = analysisstack.Open(root)
    yield opened
    opened.close()


# Every test runs on the package's manual main loop, with the registry
# holding this module's stack's manager.
pytestmark = pytest.mark.usefixtures("loop", "stack_registered")


class Asker:
    """Resolves names and asks the supports, each under a fresh context whose
    whole expression stands in the file and scope asked about."""

    def __init__(self, stack, path, scope=""):
        self.stack, self.loc, self.scope = stack, stack.loc(path), scope
        dispatcher = stack.engine._fSpecialCasedTypesSupport
        self.enum, self.named_tuple, self.tuples, self.typevar = dispatcher._fSingleSpecialCasedList

    @contextlib.contextmanager
    def ctx(self, expr="x"):
        ctx = self.stack.ctx()
        ctx.fWholeExpr = nf.FullyScopedName(self.loc, self.scope, expr)
        try:
            yield ctx
        finally:
            ctx.Done()

    def resolve(self, expr):
        with self.ctx(expr) as ctx:
            return set(self.stack.engine.Resolve(nf.FullyScopedName(self.loc, self.scope, expr), ctx))

    def classes(self, name):
        return {single for single in self.resolve(name) if single.IsClass()}

    def ask(self, hook, left, trailer, expr="x"):
        with self.ctx(expr) as ctx:
            return hook(left, trailer, ctx)


def Instances(answer):
    return sorted((single.loc is not None, single.GetClassNameOfInstance()) for single in answer or ())


def whole(stack, path, expr, scope=""):
    """What the engine resolves the whole expression to."""
    return stack.resolve(path, scope, expr)


# ---- enum members ----

@pytest.mark.parametrize("cls, trailer, member_of", [
    ("Color", ".RED", "Color|0|"),
    ("Color", "GREEN", "Color|0|"),
    ("Num", ".ONE", "Num|0|"),
    ("Perm", ".R", "Perm|0|"),
    ("Bits", ".B", "Bits|0|"),
    ("MoreShades", ".DARK", "Shades|0|"),
])
def test_enum_members_are_instances_of_the_class_defining_them(stack, cls, trailer, member_of):
    ask = Asker(stack, "colors.py")
    left = ask.classes(cls)
    assert left
    answer = ask.ask(ask.enum.ResolveGetAttr, left, trailer)
    assert Instances(answer) == [(True, member_of)]
    assert not any(single.IsClass() for single in left)


@pytest.mark.parametrize("cls, trailer", [
    ("Color", ".shade"), ("Color", ".Inner"), ("Color", ".missing"), ("Color", ".path"), ("Fake", ".A"),
    ("Plain", ".RED"), ("Num", "._value_"), ("Perm", "._name_"),
])
def test_what_is_no_member_is_left_alone(stack, cls, trailer):
    ask = Asker(stack, "colors.py")
    left = ask.classes(cls)
    assert left
    before = set(left)
    assert ask.ask(ask.enum.ResolveGetAttr, left, trailer) is None
    assert left == before


def test_an_instance_of_an_enum_class_is_not_handled(stack):
    ask = Asker(stack, "colors.py")
    left = {nf.CreateSingleResolvedForInstance(ask.loc, "Color|0|")}
    assert ask.ask(ask.enum.ResolveGetAttr, left, ".RED") is None and len(left) == 1


def test_is_enum_subclass_answers_true_or_false(stack):
    ask = Asker(stack, "colors.py")
    typing_support = stack.engine._fTypingGenericSupport
    with ask.ctx() as ctx:
        for name, expected in (("Color", True), ("Num", True), ("MoreShades", True), ("Fake", False),
                               ("Plain", False)):
            (single,) = [s for s in ask.classes(name) if s.loc == ask.loc]
            details = typing_support.GetClassDetails(single, ctx)
            assert ask.enum._IsEnumSubClass(details) is expected
            found = ask.enum._GetClsDetailsIfEnumSubClass(single, ctx)
            assert (found is details) is expected or (found is not None) is expected
        with pytest.raises(TypeError, match="cls_details"):
            ask.enum._IsEnumSubClass("Color")


@pytest.mark.parametrize("version, member", [(None, True), ((2, 7, 18), False), ((3, 11, 2), True)])
def test_only_a_python_2_configuration_makes_enum_members_plain(root, registry, version, member):
    with Opened(root, registry, python_version=version) as other:
        ask = Asker(other, "colors.py")
        left = ask.classes("Color")
        answer = ask.ask(ask.enum.ResolveGetAttr, left, ".RED")
        assert (answer is not None) is member


def test_color_red_as_a_whole_expression(stack):
    found = whole(stack, "colors.py", "Color.RED")
    assert Instances(found) == [(True, "Color|0|")]
    assert Instances(whole(stack, "colors.py", "member")) == [(True, "Color|0|")]


def Builder(stack, for_attrib=True):
    from zorezive import typesolver as ts
    return ts._CCompletionsBuilder(stack.engine, for_attrib=for_attrib, resolved_dict={})


def test_enum_completions_mark_members_as_instances(stack):
    ask = Asker(stack, "colors.py")
    left = ask.classes("Color")
    builder = Builder(stack)
    with ask.ctx() as ctx:
        assert ask.enum.AddCompletions(left, builder, ctx) is None
    names = builder._fCompletionsDict
    assert names["RED"] == ("instance",) and names["GREEN"] == ("instance",)
    assert names["shade"] != ("instance",) and names.get("__module__") != ("instance",)
    assert Instances(builder._fResolvedDict["RED"]) == [(True, "Color|0|")]
    assert not left


# ---- named tuples ----

def test_a_class_deriving_from_named_tuple_reads_its_annotated_fields(stack):
    ask = Asker(stack, "points.py")
    (point,) = ask.classes("Point")
    with ask.ctx() as ctx:
        defn = ask.named_tuple._GetDefnFromSubclass(point, ctx)
        assert (defn.loc, defn.cls_name) == (ask.loc, "Point|0|")
        assert (defn.field_name_list, defn.field_hint_list) == (["y", "x"], ["str", "int"])
        instance = nf.CreateSingleResolvedForInstance(ask.loc, "Point|0|")
        assert ask.named_tuple._GetDefnFromSubclass(instance, ctx).field_name_list == ["y", "x"]
        (point3,) = ask.classes("Point3")
        assert ask.named_tuple._GetDefnFromSubclass(point3, ctx).field_name_list == []
        (plain,) = ask.classes("NotNamed")
        assert ask.named_tuple._GetDefnFromSubclass(plain, ctx) is None


@pytest.mark.parametrize("trailer, hint", [(".x", b":Yint"), ("[0]", b":Ystr"), (".y", b":Ystr"), ("[1]", b":Yint")])
def test_fields_of_an_instance_by_name_and_index(stack, trailer, hint):
    ask = Asker(stack, "points.py")
    instance = nf.CreateSingleResolvedForInstance(ask.loc, "Point|0|")
    left = {instance}
    hook = ask.named_tuple.ResolveGetAttr if trailer[0] == "." else ask.named_tuple.ResolveGetItem
    assert ask.ask(hook, left, trailer) == {nf.SingleResolvedInfo(hint, ask.loc, "Point|0|", None)}
    assert left == set()


@pytest.mark.parametrize("trailer", [".norm", "._replace", ".count", ".z", "[2]", "[-1]", "[0:1]"])
def test_what_is_no_field_is_left_to_the_ordinary_resolution(stack, trailer):
    ask = Asker(stack, "points.py")
    instance = nf.CreateSingleResolvedForInstance(ask.loc, "Point|0|")
    left = {instance}
    hook = ask.named_tuple.ResolveGetAttr if trailer[0] == "." else ask.named_tuple.ResolveGetItem
    assert ask.ask(hook, left, trailer) is None
    assert left == {instance}


def test_typing_named_tuple_call_makes_a_specialized_class_in_the_stub(stack):
    ask = Asker(stack, "points.py")
    left = ask.resolve("NamedTuple")
    assert left
    answer = ask.ask(
        ask.named_tuple.ResolveCall, left, "('P2', [('a', int), ('b', str)])", "NamedTuple('P2', [])")
    assert not left
    (cls,) = answer
    assert cls.IsClass() and cls.loc == stack.mgr.fLocCache.GetTypingPyiLoc()
    defn = ask.named_tuple._GetDefnFromSpecializedClsSingle(cls)
    assert (defn.loc, defn.cls_name, defn.field_name_list) == (ask.loc, "P2", ["a", "b"])
    instance = ask.ask(ask.named_tuple.ResolveCall, {cls}, "(1, 'b')")
    (q,) = instance
    assert q.IsInstance()
    hint = ask.ask(ask.named_tuple.ResolveGetAttr, set(instance), ".a")
    assert [single.GetTypeHintBytes() for single in hint] == [b"int"]


def test_a_named_tuple_made_in_a_function_keeps_its_scope(stack):
    ask = Asker(stack, "points.py", "f|0|")
    left = ask.resolve("NamedTuple")
    (cls,) = ask.ask(ask.named_tuple.ResolveCall, left, "('Inner', ['z'])", "NamedTuple('Inner', ['z'])")
    assert ask.named_tuple._GetDefnFromSpecializedClsSingle(cls).cls_name == "f|0|.Inner"
    named = cls.GetNamedTupleName()
    assert (named.loc, named.scope_name, named.name) == (ask.loc, "f|0|", "Inner")


@pytest.mark.parametrize("trailer, names", [
    ("('C3', 'u v')", ["u", "v"]), ("('C3', 'u  v')", ["u", "v"]), ("('C3', 'u, v')", ["u", "v"]),
    ("('C3', ' u , v ')", ["u", "v"]), ("('C3', ['u', 'v'])", ["u", "v"]), ("('C3', ('u', 'v'))", ["u", "v"]),
    ("('C3', 'u, v w')", ["u", "v w"]), ("('C3', 'u\\tv')", ["u\tv"]), ("('C3', '')", []), ("('C3', [])", []),
    ("('C3', 5)", None), ("('C3')", None), ("(name, 'u v')", None), ("('C3', ((((((((((", None),
])
def test_collections_namedtuple_calls(stack, trailer, names):
    ask = Asker(stack, "points.py")
    left = ask.resolve("namedtuple")
    assert any(single.IsDef() for single in left)
    answer = ask.ask(ask.named_tuple.ResolveCall, left, trailer)
    assert not any(single.IsDef() for single in left)
    if names is None:
        assert answer == set()
        return
    (cls,) = answer
    defn = ask.named_tuple._GetDefnFromSpecializedClsSingle(cls)
    assert (defn.cls_name, defn.field_name_list) == ("C3", names)


def test_named_tuple_completions(stack):
    from zorezive import typesolver as ts
    ask = Asker(stack, "points.py")
    (point,) = ask.classes("Point")
    left = {point}
    with ask.ctx() as ctx:
        ask.named_tuple.AddCompletions(left, Builder(stack, for_attrib=False), ctx)
        assert left == {point}
        builder = Builder(stack)
        ask.named_tuple.AddCompletions(left, builder, ctx)
        assert left == set() and "_replace" in builder._fCompletionsDict
        assert "x" not in builder._fCompletionsDict
        name = ask.named_tuple._GetSpecializedClassName(ts.CNamedTupleDefn(ask.loc, "P", ["b", "a"], []), ctx)
        instance = nf.CreateSingleResolvedForInstance(stack.mgr.fLocCache.GetTypingPyiLoc(), name)
        builder = Builder(stack)
        ask.named_tuple.AddCompletions({instance}, builder, ctx)
        assert list(builder._fCompletionsDict)[:2] == ["b", "a"] and "_replace" in builder._fCompletionsDict


# ---- specialized tuples ----

def Hints(answer, stack, cls="Tuple|0|[int,str]"):
    """The element texts of hint singles and the class names of sliced tuples."""
    out = []
    for single in answer:
        if single.IsTypeHint():
            assert single.scope_name == cls
            out.append(single.GetTypeHintBytes().decode())
        else:
            out.append(single.GetClassNameOfInstance())
    return sorted(out)


@pytest.mark.parametrize("arg, expected", [
    ("0", ["int"]), ("-1", ["str"]), ("2", []), ("-3", []), ("both", ["int", "str"]),
    ("unknown", ["int", "str"]), ("text", ["int", "str"]), ("zero", ["int"]), ("one", ["str"]),
    (":", ["Tuple|0|[int,str]"]), ("0:2", ["Tuple|0|[int,str]"]), ("-5:", ["Tuple|0|[int,str]"]),
    ("0:9", ["Tuple|0|[int,str]"]), ("1:", ["Tuple|0|[str]"]), (":1", ["Tuple|0|[int]"]), ("1:1", []),
    ("2:", []), ("1:0", []), ("::2", []), ("unknown:", []), ("three:two", []),
    ("both:two", ["Tuple|0|[int,str]", "Tuple|0|[str]"]),
    ("-" * 100000 + "1", ["int", "str"]),
])
def test_indexes_and_slices_of_a_specialized_tuple(stack, arg, expected):
    ask = Asker(stack, "indexes.py")
    single = nf.CreateSingleResolvedForInstance(stack.mgr.fLocCache.GetTypingLoc(), "Tuple|0|[int,str]")
    answer = ask.ask(
        lambda left, trailer, ctx: ask.tuples._ResolveGetItemSingleArg(single, arg, ctx), None, None)
    assert Hints(answer, stack) == expected


@pytest.mark.parametrize("cls, arg, expected", [
    ("Tuple|0|[int,...]", "1", ["int"]), ("Tuple|0|[int,...]", "5", ["int"]), ("Tuple|0|[int,...]", "x", ["int"]),
    ("Tuple|0|[int,...]", "1:", ["Tuple|0|[int,...]"]), ("Tuple|0|[int,...]", "::2", ["Tuple|0|[int,...]"]),
    ("Tuple|0|[()]", "0", []), ("Tuple|0|[()]", ":", ["Tuple|0|[()]"]), ("Tuple|0|[()]", "1:", ["Tuple|0|[()]"]),
])
def test_variadic_and_empty_tuples(stack, cls, arg, expected):
    ask = Asker(stack, "indexes.py")
    single = nf.CreateSingleResolvedForInstance(stack.mgr.fLocCache.GetTypingLoc(), cls)
    answer = ask.ask(
        lambda left, trailer, ctx: ask.tuples._ResolveGetItemSingleArg(single, arg, ctx), None, None)
    assert Hints(answer, stack, cls) == expected


def test_the_tuple_hook_takes_every_specialized_tuple_and_joins_their_answers(stack):
    ask = Asker(stack, "indexes.py")
    typing_loc = stack.mgr.fLocCache.GetTypingLoc()
    pair = nf.CreateSingleResolvedForInstance(typing_loc, "Tuple|0|[int,str]")
    triple = nf.CreateSingleResolvedForInstance(typing_loc, "Tuple|0|[float,bytes,str]")
    other = nf.CreateSingleResolvedForInstance(ask.loc, "Other|0|")
    probe = {pair}
    assert ask.ask(ask.tuples.ResolveGetItem, probe, "[0]") is not None and probe == set()  # taken by the hook
    left = {pair, triple, other}
    answer = ask.ask(ask.tuples.ResolveGetItem, left, "[1]")
    assert sorted(single.GetTypeHintBytes() for single in answer) == [b"bytes", b"str"]
    assert left == {other}
    left = {pair, other}
    assert ask.ask(ask.tuples.ResolveGetItem, left, "[1, 2]") is None
    assert left == {other}
    assert ask.ask(ask.tuples.ResolveGetItem, {other}, "[0]") is None


def test_find_int_vals_needs_a_whole_expression(stack):
    ask = Asker(stack, "indexes.py")
    with pytest.raises(AttributeError):
        ask.tuples._FindIntVals("zero", None)
    with ask.ctx() as ctx:
        assert ask.tuples._FindIntVals("both", ctx) == [0, 1]
        assert ask.tuples._FindIntVals("text", ctx) == []


# ---- TypeVar and tuples as whole expressions ----

def test_typevar_call_as_a_whole_expression(stack):
    found = whole(stack, "points.py", "T")
    assert Instances(found) == [(True, "TypeVar|0|['T',bytes,str]")]


@pytest.mark.parametrize("expr, cls", [("p", "Point|0|"), ("q.a", None), ("p.x", None), ("p[1]", None)])
def test_named_tuples_as_whole_expressions(stack, expr, cls):
    found = whole(stack, "points.py", expr)
    if cls is not None:
        assert Instances(found) == [(True, cls)]
    else:
        assert found
