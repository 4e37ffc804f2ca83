"""The completions builder and the single-scope name finder end to end,
through the analysis stack on small files: the names offered for classes,
instances, modules and callables with their domain words, the privacy
anchor, keyword mode, and the defined, used and __future__ names of a
scope."""
import pytest

import analysisstack
from zorezive import namefacts as nf
from zorezive import typesolver as ts

FILES = {
    "comp.py": """\
from __future__ import annotations
from __futurex import odd
import os
import pkg
from enum import Enum


class Base:
    kind = 'base'
    __hidden = 1

    def describe(self):
        return self.kind


class C(Base):
    count = 0
    hinted: int

    def __init__(self, a):
        self.a = a
        self.__secret = 1

    def meth(self, a, *args, b, **kw):
        return a

    def other(self, b, c):
        return b

    @property
    def size(self):
        return 1


def top(x):
    return x


class Color(Enum):
    RED = 1
    GREEN = 2


def uses():
    global g
    print(undefined_name)
    g = 1
""",
    "pkg/__init__.py": "x = 1\n",
    "lib.py": "def stubbed(__a, b):\n    pass\n",
    "lib.pyi": "def stubbed(__a, b) -> int: ...\n",
}


@pytest.fixture(scope="module")
def stack(tmp_path_factory):
    root = tmp_path_factory.mktemp("completions")
    for name, text in FILES.items():
        (root / name).parent.mkdir(exist_ok=True)
        (root / name).write_text(text)
    opened = analysisstack.Open(str(root))
    yield opened
    opened.close()


# Every test runs on the package's manual main loop, with the registry
# holding this module's stack's manager.
pytestmark = pytest.mark.usefixtures("loop", "stack_registered")


def loc(stack):
    return stack.loc("comp.py")


def single(stack, expr, scope=""):
    (found,) = stack.resolve("comp.py", scope, expr)
    return found


def instance(stack, cls="C|0|"):
    return nf.CreateSingleResolvedForInstance(loc(stack), cls)


def completions(stack, ctx, resolved, **options):
    builder = ts._CCompletionsBuilder(stack.engine, **options)
    builder.Build(resolved, ctx)
    return builder.GetCompletionsDict()


def words(table, name):
    return sorted(table[name])


# ---- construction ----

# (options, for_attrib, leaf_only, include_builtins)
DEFAULTS = [
    ({}, True, False, False),
    ({"invocation_keyword_args_only": True}, False, True, True),
    ({"for_attrib": False}, False, False, True),
    ({"for_attrib": True, "include_builtins": True}, True, False, True),
    ({"invocation_keyword_args_only": True, "leaf_only": False}, False, False, True),
]


@pytest.mark.parametrize("options, for_attrib, leaf_only, include_builtins", DEFAULTS)
def test_the_builders_defaults(stack, options, for_attrib, leaf_only, include_builtins):
    builder = ts._CCompletionsBuilder(stack.engine, **options)
    assert (builder._fForAttrib, builder._fLeafOnly, builder._fIncludeBuiltins) == (for_attrib, leaf_only,
                                                                                  include_builtins)
    assert (builder._fIncludeUsed, builder._fIncludePosOnlyArgs, builder._fOnlyTheseNames) == (False, False, None)
    assert builder.GetCompletionsDict() == {} and builder.GetCompletionsDict() is builder._fCompletionsDict


def test_the_builder_refuses_wrong_argument_types(stack):
    class Mine(dict):
        pass
    for args, kwargs in [(("engine",), {}), ((stack.engine, "not a name"), {}),
                         ((stack.engine,), {"fully_scoped_dict": []}), ((stack.engine,), {"resolved_dict": Mine()})]:
        with pytest.raises(TypeError):
            ts._CCompletionsBuilder(*args, **kwargs)
    with pytest.raises(TypeError):
        ts._CCompletionsBuilder()
    with pytest.raises(AttributeError):
        ts._CCompletionsBuilder(stack.engine)._fForAttrib = False   # read only


# ---- what is offered ----

def test_an_instance_offers_its_class_and_instance_names(stack, ctx):
    table = completions(stack, ctx, {instance(stack)})
    assert words(table, "meth") == ["attrib", "class", "method"]
    assert words(table, "a") == ["attrib"]                   # an instance name: no "class"
    assert words(table, "describe") == ["attrib", "class", "inherited", "method"]
    assert "instance" in table["count"] and "int" in table["count"] and "class" in table["count"]
    assert "class" not in table["size"] and "attrib" in table["size"]   # a property
    assert "return" not in table and not any("." in name or "[" in name for name in table)
    assert "__init__" in table                               # not private: ends with "__"


def test_a_class_offers_its_names_and_its_bases(stack, ctx):
    table = completions(stack, ctx, {single(stack, "C")})
    assert {"meth", "count", "describe", "kind"} <= set(table)
    assert "a" not in table                                   # instance names come with instances only
    assert "inherited" in table["kind"] and "inherited" not in table["count"]


@pytest.mark.parametrize("scope, name, secret, hidden", [
    ("C|0|", "meth|0|", True, False),    # a method of the class: that class's own privates only
    ("", "top|0|", False, False),        # a top-level function: no privates at all
    (None, None, True, True),            # no anchor: privates of every record
])
def test_the_privacy_anchor(stack, ctx, scope, name, secret, hidden):
    visible_from = None if scope is None else nf.FullyScopedName(loc(stack), scope, name)
    table = completions(stack, ctx, {instance(stack)}, visible_from=visible_from)
    assert ("__secret" in table, "__hidden" in table) == (secret, hidden)
    assert "meth" in table


def test_a_module_offers_its_names(stack, ctx):
    table = completions(stack, ctx, {single(stack, "os")})
    assert "path" in table and "getcwd" in table
    own = completions(stack, ctx, {nf.SingleResolvedInfo(b":M", loc(stack), "", None)})
    assert {"Base", "C", "top", "os", "pkg"} <= set(own)
    assert "module" in own["os"] and "package" not in own["os"]
    assert {"module", "package"} <= set(own["pkg"])
    assert words(own, "C") == ["class"] and words(own, "top") == ["function"]


def test_a_set_that_reduces_to_nothing_offers_nothing(stack, ctx):
    assert completions(stack, ctx, set()) == {}
    builder = ts._CCompletionsBuilder(stack.engine)
    builder.Build({instance(stack)}, None)    # a context of its own
    assert "meth" in builder.GetCompletionsDict()


def test_a_name_already_added_keeps_its_words(stack, ctx):
    builder = ts._CCompletionsBuilder(stack.engine)
    builder._fCompletionsDict["count"] = ("mine",)
    builder.Build({instance(stack)}, ctx)
    assert builder.GetCompletionsDict()["count"] == ("mine",)
    term = nf.FullyScopedName(loc(stack), "", "count")
    builder._AddFullyScopedToDicts(term, {"extra", "mine"}, None)
    assert sorted(builder.GetCompletionsDict()["count"]) == ["extra", "mine"]


def test_the_callers_dicts_are_filled_in_place(stack, ctx):
    scoped, resolved = {}, {}
    builder = ts._CCompletionsBuilder(stack.engine, fully_scoped_dict=scoped, resolved_dict=resolved)
    builder.Build({instance(stack)}, ctx)
    assert builder._fFullyScopedDict is scoped and builder._fResolvedDict is resolved
    assert scoped["meth"].name == "meth" and scoped["meth"].loc is loc(stack)
    assert [s.GetDefinedScopeName() for s in resolved["meth"]] == ["C|0|.meth|0|"]
    term = nf.FullyScopedName(loc(stack), "", "meth")
    builder._AddFullyScopedToDicts(term, (), {instance(stack)})
    assert len(resolved["meth"]) == 2 and scoped["meth"] is not term   # the first name stays


# (resolved single, words)
DOMAIN_CASES = [
    ("int|0|", "i", ["instance", "int"]), ("str|0|", "i", ["instance", "string"]),
    ("ValueError|0|", "i", ["exception", "instance"]), ("dict|0|", "c", ["class", "dict"]),
]


@pytest.mark.parametrize("cls, kind, expected", DOMAIN_CASES)
def test_domain_words_of_builtin_meanings(stack, cls, kind, expected):
    builtins = stack.mgr.fLocCache.GetBuiltinLoc()
    if kind == "i":
        meaning = nf.CreateSingleResolvedForInstance(builtins, cls)
    else:
        meaning = nf.SingleResolvedInfo(b":c" + cls.encode() + b"()", builtins, "", None)
    domains = set()
    ts._CCompletionsBuilder(stack.engine)._AddToDomainsFromSingleNameResolved(domains, {meaning})
    assert sorted(domains) == expected


def test_an_error_class_outside_the_builtins_is_only_an_instance(stack):
    domains = set()
    ts._CCompletionsBuilder(stack.engine)._AddToDomainsFromSingleNameResolved(
        domains, {nf.CreateSingleResolvedForInstance(loc(stack), "MyError|0|")})
    assert domains == {"instance"}


def test_where_each_meaning_is_walked(stack, ctx):
    builder = ts._CCompletionsBuilder(stack.engine)
    literal = nf.SingleResolvedInfo(nf.BuildLiteralInfo("str|0|", "'x'"), loc(stack), "", None)
    assert builder._GetScopeIter(literal, ctx).fLeafScope == "str|0|:"
    assert builder._GetScopeIter(nf.SingleResolvedInfo(b":M", loc(stack), "", None), ctx).fLeafScope == ""
    assert builder._GetScopeIter(nf.SingleResolvedInfo(b":yC", loc(stack), "", None), ctx).fLeafScope == "C:"
    assert builder._GetScopeIter(nf.SingleResolvedInfo(b":yList[int]", loc(stack), "", None), ctx) is None
    assert builder._GetScopeIter(single(stack, "C"), ctx).fLeafScope == "C|0|"


def test_an_enums_members(stack, ctx):
    resolved = {}
    builder = ts._CCompletionsBuilder(stack.engine, resolved_dict=resolved)
    builder.Build({single(stack, "Color")}, ctx)
    assert builder.GetCompletionsDict()["RED"] == ("instance",)
    assert [s.GetClassNameOfInstance() for s in resolved["RED"]] == ["Color|0|"]


# ---- keyword mode ----

def test_keyword_names_of_callables(stack, ctx):
    builder = ts._CCompletionsBuilder(stack.engine, invocation_keyword_args_only=True)
    method = nf.SingleResolvedInfo(b":mC|0|.meth|0|(self,a,*args,b,**kw)", loc(stack), "C|0|", None)
    unbound = nf.SingleResolvedInfo(b":UC|0|.meth|0|(self,a,*args,b,**kw)", loc(stack), "C|0|", None)
    assert builder._FindInvocationKeywordArgs({method}) == {"a", "b"}
    assert builder._FindInvocationKeywordArgs({unbound}) == {"self", "a", "b"}
    stub = nf.SingleResolvedInfo(b":dstubbed|0|(__a,b)", stack.loc("lib.pyi"), "", None)
    assert builder._FindInvocationKeywordArgs({stub}) == {"b"}
    builtins = stack.mgr.fLocCache.GetBuiltinLoc()
    init = nf.SingleResolvedInfo(b":mint|0|.__init__|0|(self,x)", builtins, "int|0|", None)
    assert builder._FindInvocationKeywordArgs({init}) == set()
    with pytest.raises(TypeError):
        builder._FindInvocationKeywordArgs([method])


def test_keyword_completions_of_a_bound_method(stack, ctx):
    bound = nf.SingleResolvedInfo(b":mC|0|.meth|0|(self,a,*args,b,**kw)", loc(stack), "C|0|", None)
    table = completions(stack, ctx, {bound}, invocation_keyword_args_only=True)
    assert sorted(table) == ["a", "b"]


def test_two_builds_narrow_the_keyword_names(stack, ctx):
    builder = ts._CCompletionsBuilder(stack.engine, invocation_keyword_args_only=True)
    meth = nf.SingleResolvedInfo(b":mC|0|.meth|0|(self,a,*args,b,**kw)", loc(stack), "C|0|", None)
    other = nf.SingleResolvedInfo(b":mC|0|.other|0|(self,b,c)", loc(stack), "C|0|", None)
    builder.Build({meth}, ctx)
    assert builder._fOnlyTheseNames == {"a", "b"}
    builder.Build({other}, ctx)
    assert builder._fOnlyTheseNames == {"b"}
    builder._AddAllNamesFromResolved({other}, 1, ctx)    # a nested set does not narrow
    assert builder._fOnlyTheseNames == {"b"}


# ---- the single-scope name finder ----

def finder_of(stack, ctx, scope, inst_names=False):
    finder = ts.CSingleScopeNameFinder(stack.engine)
    finder.Find(stack.engine.GetNestRecord(loc(stack), scope, ctx, False), inst_names, ctx)
    return finder


def test_the_names_of_a_module_record(stack, ctx):
    finder = finder_of(stack, ctx, "")
    assert {"Base", "C", "top", "os", "pkg", "Enum", "Color", "uses"} <= finder.fDefinedNames
    assert finder.fFromFutureNames == {"annotations"}            # not "__futurex"
    assert "annotations" in finder.fNamesUsed
    assert {"Base", "C", "top"} <= finder.GetNamesForKinds(ord("c"), ord("d"))
    assert finder.GetNamesForKind(ord("f")) >= {"annotations", "odd", "Enum"}
    for kind in "nHg":
        assert finder.GetNamesForKind(ord(kind)) is None
    assert finder.GetNamesForKind(256) is None


def test_the_names_of_a_function_record(stack, ctx):
    finder = finder_of(stack, ctx, "uses|0|")
    assert {"print", "undefined_name"} <= finder.fNamesUsed
    assert "undefined_name" not in finder.fDefinedNames
    assert "g" in finder.fDefinedNames and finder.GetNamesForKind(ord("G")) == {"g"}


def test_names_for_several_kinds(stack, ctx):
    finder = finder_of(stack, ctx, "")
    classes = finder.GetNamesForKind(ord("c"))
    assert finder.GetNamesForKinds(ord("c")) is classes
    assert finder.GetNamesForKinds(ord("c"), ord("Z")) is classes      # only one kind has names
    both = finder.GetNamesForKinds(kind=ord("c"))
    assert both is classes
    merged = finder.GetNamesForKinds(ord("c"), ord("d"))
    assert merged is not classes and classes <= merged and finder.GetNamesForKind(ord("c")) == classes
    assert finder.GetNamesForKinds(ord("Z"), ord("Y")) is None


def test_the_finders_filters_and_checks(stack, ctx):
    finder = ts.CSingleScopeNameFinder(stack.engine)
    finder._fNamesToSkip.add("C")
    record = stack.engine.GetNestRecord(loc(stack), "", ctx, False)
    finder.Find(record, False, ctx)
    finder.Find(record, False, ctx)    # a second Find adds to the same sets
    assert "C" not in finder.fDefinedNames and "Base" in finder.fDefinedNames
    assert finder._IsFromFutureImportName(b":f__future__ annotations") is True
    assert finder._IsFromFutureImportName(b":f__future__x annotations") is False
    with pytest.raises(AttributeError, match="startswith"):
        finder._IsFromFutureImportName(None)
    with pytest.raises(TypeError):
        ts.CSingleScopeNameFinder("not an engine")
    with pytest.raises(TypeError):
        finder.Find("not a record", False, ctx)
    with pytest.raises(AttributeError):
        ts.CSingleScopeNameFinder().Find(record, False, ctx)   # no engine
