"""Type hints end to end on the fixture project, through the analysis stack:
annotated names give their hints (and, reduced, the instances the hints
describe), return annotations, the hints of tuple and dict displays with the
element types pinned where they are read, and a project without builtins."""
import os
import shutil

import pytest

import analysisstack
from vornbase import location
from zorezive import namefacts as nf

FIXTURE = os.path.join(os.environ.get("VORN_SOURCE_DIR", ""), "host", "python", "zorezive", "tests",
                       "fixture_project")


@pytest.fixture(scope="module")
def stack(tmp_path_factory):
    root = shutil.copytree(FIXTURE, tmp_path_factory.mktemp("hints") / "project")
    (root / "shadow.py").write_text("class int:\n    def pair(self):\n        return self, 1\n")
    opened = analysisstack.Open(str(root))
    yield opened
    opened.close()


# Every test runs on the package's manual main loop, with the registry
# holding this module's stack's manager.
pytestmark = pytest.mark.usefixtures("loop", "stack_registered")


def where(stack, single):
    """(file relative to the root or "builtins", class name) of an instance or class."""
    name = single.GetClassNameOfInstance() if single.IsInstance() else single.GetDefinedScopeName()
    if stack.mgr.fLocCache.IsBuiltinLoc(single.loc):
        return ("builtins", name)
    return (os.path.relpath(location.PathForLocation(single.loc), stack.root), name)


def reduced(stack, resolved, ctx):
    return sorted(where(stack, s) for s in stack.engine.ReduceResolved(resolved, False, False, ctx))


def test_an_annotated_name_gives_its_hint(stack, ctx):
    (limit,) = stack.resolve("annotated.py", "", "limit")
    assert limit.IsTypeHint() and limit.GetTypeHintBytes() == b"int"
    assert reduced(stack, {limit}, ctx) == [("builtins", "int|0|")]
    (origin,) = stack.resolve("annotated.py", "", "origin")
    assert origin.GetTypeHintBytes() == b"Shape"
    assert reduced(stack, {origin}, ctx) == [("shapes/base.py", "Shape|0|")]
    # Attributes of the name are looked up in the class its hint names.
    (found, _, _), = stack.engine.LookupName(nf.FullyScopedName(stack.loc("annotated.py"), "", "origin.scale"), ctx)
    assert (os.path.basename(found.loc.fUrl), found.scope_name) == ("base.py", "Shape|0|:")
    # A parameter's annotation and a return annotation.
    assert reduced(stack, stack.resolve("annotated.py", "count_sides|0|", "shape"), ctx) == [
        ("shapes/base.py", "Shape|0|")]
    returned = stack.resolve("annotated.py", "first_shape|0|", "return")
    assert ("shapes/base.py", "Shape|0|") in reduced(stack, returned, ctx)


def subscripts(stack, single, ctx):
    """What each subscript of a specialized tuple instance means where the
    class is read (the builtins' top level)."""
    name = single.GetClassNameOfInstance()
    assert name.startswith("tuple|0|[") and name.endswith("]")
    builtins = stack.mgr.fLocCache.GetBuiltinLoc()
    meanings = []
    for piece in nf.NonNestedSplit(name[len("tuple|0|"):], ",", 1, -1, True):
        found = stack.engine.Resolve(nf.FullyScopedName(builtins, "", piece), ctx)
        meanings.append(sorted(where(stack, s) for s in found))
    return meanings


def literal_hint(stack, path, name):
    """The hint meaning of a literal bound to the name, besides its instance."""
    resolved = stack.resolve(path, "", name)
    (hint,) = [s for s in resolved if s.IsTypeHint() or (s.IsInstance() and "[" in s.GetClassNameOfInstance())]
    assert [s.GetClassNameOfInstance() for s in resolved if s.IsInstance() and s is not hint] == [
        "tuple|0|" if hint.IsInstance() else "dict|0|"]
    return hint


def hint_in(stack, path, scope, literal, ctx):
    ctx.fWholeExpr = nf.FullyScopedName(stack.loc(path), scope, "x")
    return stack.engine._TypeHintInfoForLiteral(literal, stack.loc(path), scope, ctx)


def test_tuple_and_dict_displays_carry_their_element_types(stack, ctx):
    pair = literal_hint(stack, "annotated.py", "pair")
    assert stack.mgr.fLocCache.IsBuiltinLoc(pair.loc)
    assert subscripts(stack, pair, ctx) == [[("builtins", "int|0|")], [("builtins", "str|0|")]]
    # A class of the file stays that class where the tuple class is read, and
    # a trailing comma is no element.
    mine = hint_in(stack, "annotated.py", "Holder|0|.both|0|", "(self, 1,)", ctx)
    assert subscripts(stack, mine, ctx) == [[("annotated.py", "Holder|0|")], [("builtins", "int|0|")]]
    # A class that shadows a builtin is not read as the builtin.
    shadowed = hint_in(stack, "shadow.py", "int|0|.pair|0|", "(self, 1)", ctx)
    assert subscripts(stack, shadowed, ctx) == [[("shadow.py", "int|0|")], [("builtins", "int|0|")]]
    table = literal_hint(stack, "annotated.py", "table")
    assert table.IsTypeHint() and stack.mgr.fLocCache.IsTypingLoc(table.loc)
    assert table.GetTypeHintBytes() == b"Dict[str|0|, int|0|]"


@pytest.mark.parametrize("literal, expected", [
    ("{}", None), ("{1, 2}", None), ("{nothing_here: nor_here}", None), ("()", None), ("( )", None),
    ("{'a': f(1)}", b"Dict[str|0|, ().Any]"), ("{'a': 1, 'b': 'x'}", b"Dict[str|0|, ().Union[int|0|, str|0|]]"),
])
def test_the_hints_of_literals(stack, ctx, literal, expected):
    ctx.fWholeExpr = nf.FullyScopedName(stack.loc("annotated.py"), "", "x")
    hint = stack.engine._TypeHintInfoForLiteral(literal, stack.loc("annotated.py"), "", ctx)
    assert (hint if hint is None else hint.GetTypeHintBytes()) == expected


def test_a_key_repeated_in_a_dict_display_is_resolved_once(stack, ctx):
    ctx.fWholeExpr = nf.FullyScopedName(stack.loc("annotated.py"), "", "x")
    loc = stack.loc("annotated.py")
    counts = []
    for literal in ("{'a': 1}", "{'a': 1, 'a': 1}", "{'a': 1, 'b': 2}"):
        before = stack.engine._fResolveCount
        stack.engine._TypeHintInfoForLiteral(literal, loc, "", ctx)
        counts.append(stack.engine._fResolveCount - before)
    assert counts[0] == counts[1] < counts[2]


def test_an_element_that_means_nothing_is_any(stack, ctx):
    ctx.fWholeExpr = nf.FullyScopedName(stack.loc("annotated.py"), "", "x")
    hint = stack.engine._TypeHintInfoForLiteral("(nothing_here, nor_here)", stack.loc("annotated.py"), "", ctx)
    name = hint.GetClassNameOfInstance()
    builtins = stack.mgr.fLocCache.GetBuiltinLoc()
    pieces = nf.NonNestedSplit(name[len("tuple|0|"):], ",", 1, -1, True)
    unwrapped = [stack.engine._UnwrapTermAndPopPrefixes(nf.FullyScopedName(builtins, "", p)).name for p in pieces]
    assert unwrapped == ["().Any", "().Any"]


def test_no_builtins_location_gives_no_tuple_hint(tmp_path):
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "m.py").write_text("x = 1\n")
    (tmp_path / "stubs").mkdir()  # a stub collection without builtins.pyi
    bare = analysisstack.Open(str(tmp_path / "src"), stub_dir=str(tmp_path / "stubs"))
    try:
        ctx = bare.ctx()
        try:
            ctx.fWholeExpr = nf.FullyScopedName(bare.loc("m.py"), "", "x")
            assert bare.engine._TypeHintInfoForLiteral("(1, 2)", bare.loc("m.py"), "", ctx) is None
            resolved = set()
            bare.engine._AddResolvedsForLiteral(resolved, "tuple|0|", "(1, 2)", bare.loc("m.py"), "", ctx)
            assert resolved == set()
        finally:
            ctx.Done()
    finally:
        bare.close()


def test_a_literal_of_an_indexed_class_adds_its_hint(stack, ctx):
    loc = stack.loc("annotated.py")
    ctx.fWholeExpr = nf.FullyScopedName(loc, "", "d")
    for cls_name, literal, count in [("dict|0|", "{'a': 1}", 2), ("dict", "{'a': 1}", 1), ("dict|0|", None, 1),
                                     ("tuple|0|", "(1, 2)", 2), ("list|0|", "[1]", 1)]:
        resolved = set()
        stack.engine._AddResolvedsForLiteral(resolved, cls_name, literal, loc, "", ctx)
        assert len(resolved) == count, (cls_name, literal)
        plain = cls_name.split("|")[0] + "|0|"
        assert [where(stack, s) for s in resolved if s.IsInstance() and s.GetClassNameOfInstance() == plain] == [
            ("builtins", plain)]


BAD_TEXTS = ["{1: 2 3}", "{1: (}", "(a b, c)", ")(", "((", "", "x" + ".y" * 50000, "{" * 300 + "}" * 300]


def test_bad_hint_texts_give_what_was_found_never_an_exception(run_optimized, tmp_path):
    (tmp_path / "m.py").write_text("x = 1\n")
    out = run_optimized(f"""
import analysisstack
from guiutils import vgtk
from zorezive import namefacts as nf
vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
stack = analysisstack.Open({str(tmp_path)!r})
try:
    loc, engine = stack.loc("m.py"), stack.engine
    for text in {BAD_TEXTS!r}:
        ctx = stack.ctx()
        ctx.fWholeExpr = nf.FullyScopedName(loc, "", "x")
        hint = engine._TypeHintInfoForLiteral(text, loc, "", ctx)
        assert hint is None or hint.IsInstance() or hint.IsTypeHint(), hint
        single = nf.SingleResolvedInfo(nf.kTypeHintPrefix + text.encode(), loc, "", None)
        resolved = {{single}}
        engine._ReplaceTypingConstructs(resolved, ctx)
        assert single not in resolved
        assert isinstance(engine._ResolveTypeHintTerm(nf.FullyScopedName(loc, "", text), ctx), set)
        assert engine._PopPrefixesFromWithinTypeHint(single, None) is single
        ctx.Done()
    print("ok")
finally:
    stack.close()
""")
    assert out.splitlines()[-1] == "ok"
