"""Name lookup over stored scope records: which scope answers a name, the
equivalents gathered on the way, "return" and "yield", the module itself,
private names and star imports, a missing star source, the lookup in one
record (filtered names, uses, globals, instance attributes with class-level
hints), and names that are no single name."""
import pytest

from zorezive import namefacts as nf
from zorezive import nestrecord

SET, GET, GLOBAL, HINT = nf.kSetPrefix, nf.kGetPrefix, nf.kGlobalPrefix, nf.kTypeHintPrefix


@pytest.fixture
def ctx(project):
    ctx = project.engine.NewContext()
    yield ctx
    ctx.Done()


def lookup(project, scope, name, ctx, loc=None, **flags):
    return project.engine.LookupName(nf.FullyScopedName(loc or project.m, scope, name), ctx, **flags)


def where(project, answer):
    """(file, scope) of each entry's definition and the scope of its key."""
    return [(None if found is None else (project.labels.get(found.loc, "builtins"), found.scope_name),
             None if key is None else key.for_scope, compound) for found, key, compound in answer]


@pytest.mark.parametrize("name, expected", [
    ("", True), (":a", True), (":a3", True), (":a3x", False), ("x", True), (".x", True), ("x|0|", True),
    (".x|12|", True), ("x.y", False), ("x|", False), ("x||", False), ("x|a|", False), ("x|1|2|", False),
    ("x[0]", False), ("x()", False), ("1x", False), ("é", True), ("x y", False), (".", False),
])
def test_is_single_name_to_lookup(project, name, expected):
    assert project.engine._IsSingleNameToLookup(name) is expected


def test_the_innermost_definition_wins_and_partial_equivalents_follow(project, ctx):
    project.store(project.m, "", names={"x": SET + b"1", "y": SET + b"2"}, STAR=b":f.a *;:f.b *")
    project.store(project.m, "f|0|", "d", names={"x": GET + b"x", "y": SET + b"3"})
    project.store(project.m, "f|0|.g|0|", "d", names={"x": GET + b"x"})
    assert where(project, lookup(project, "f|0|.g|0|", "x", ctx)) == [
        (("m.py", ""), "", SET + b"1;" + GET + b"x;" + GET + b"x")]
    assert where(project, lookup(project, "f|0|.g|0|", "y", ctx)) == [(("m.py", "f|0|"), "f|0|", SET + b"3")]
    assert not ctx.fIncomplete


def test_names_of_star_import_sources_and_private_names(project, ctx):
    project.store(project.a, "", names={"pub": SET + b"1", "_p": SET + b"1"}, STAR=b":f.pkg *")
    assert where(project, lookup(project, "", "pub", ctx)) == [(("a.py", ""), "", SET + b"1")]
    assert where(project, lookup(project, "", "_p", ctx)) == [(None, None, b"")]


def test_a_walk_that_finds_nothing_lists_its_partial_entries_once(project, ctx):
    project.store(project.m, "f|0|", "d", names={"nowhere": GET + b"nowhere"})
    assert where(project, lookup(project, "f|0|", "nowhere", ctx)) == [(None, None, GET + b"nowhere")]
    assert lookup(project, "f|0|", "nowhere", ctx, non_none_only=True) == []


def test_return_and_yield_belong_to_the_innermost_record(project, ctx):
    project.store(project.m, "f|0|", "d", names={"return": b":yint", "yield": b":ystr"})
    assert where(project, lookup(project, "f|0|", "return", ctx)) == [(("m.py", "f|0|"), "f|0|", b":yint")]
    assert where(project, lookup(project, "f|0|", "yield", ctx)) == [(("m.py", "f|0|"), "f|0|", b":ystr")]
    # An inner function without them: not found, and not looked for outside.
    assert where(project, lookup(project, "f|0|.g|0|", "return", ctx)) == [(None, "f|0|.g|0|", b"")]
    assert lookup(project, "f|0|.g|0|", "return", ctx, non_none_only=True) == []


def test_the_module_itself_and_the_empty_name_elsewhere(project, ctx):
    term = nf.FullyScopedName(project.m, "", "")
    (found, key, compound), = project.engine.LookupName(term, ctx)
    assert found is term and compound == nf.kModulePrefix
    assert key == nestrecord.CNestRecordKey(project.m, "", None, None, None)
    assert lookup(project, "f|0|", "", ctx) == [(None, None, b"")]


def test_a_builtin_and_print_are_found_in_the_builtins(project, ctx):
    project.store(project.builtins, "", names={"print": SET + b"1", "len": SET + b"1"})
    assert where(project, lookup(project, "K|0|.m|0|", "print", ctx))[0][:2] == (("builtins", ""), "")
    assert where(project, lookup(project, "", "len", ctx))[0][:2] == (("builtins", ""), "")


def test_a_missing_star_source_makes_an_unfound_name_incomplete_only(project):
    project.store(project.m, "", names={"here": SET + b"1"}, STAR=b":f.nosuch *")
    found_ctx = project.engine.NewContext()
    missing_ctx = project.engine.NewContext()
    try:
        assert where(project, lookup(project, "", "here", found_ctx))[0][0] == ("m.py", "")
        assert not found_ctx.fIncomplete
        assert lookup(project, "", "absent", missing_ctx) == [(None, None, b"")]
        assert missing_ctx.fIncomplete and missing_ctx.fReasonIncomplete == "missing-import-star"
    finally:
        found_ctx.Done()
        missing_ctx.Done()


@pytest.mark.parametrize("name", ["x[0]", "a+b", "x y", "1x", "(x)", "x|a|", "é", "\x00", "'x'", "*"])
def test_any_text_that_is_no_single_name_is_not_found(project, ctx, name):
    assert lookup(project, "f|0|", name, ctx) == [(None, None, b"")]
    assert lookup(project, "f|0|", name, ctx, non_none_only=True) == []


def test_lookup_in_one_record(project, ctx):
    in_one = project.engine.__LookupInSingleScope
    term = lambda scope, name: nf.FullyScopedName(project.m, scope, name)
    record = project.store(project.m, "f|0|", "d", names={"used": GET + b"used", "declared": GLOBAL + b"declared",
                                                          "set": SET + b"1", ":a0": b":a0"})
    assert in_one(term("f|0|", "used"), record, False, None, False, ctx) == (None, None, GET + b"used")
    assert in_one(term("f|0|", "declared"), record, False, None, False, ctx) == (None, None, GLOBAL + b"declared")
    assert in_one(term("f|0|", "missing"), record, False, None, False, ctx) == (None, None, None)
    found, secondary, compound = in_one(term("f|0|", "set"), record, False, None, False, ctx)
    assert (found.loc, found.scope_name, secondary, compound) == (project.m, "f|0|", None, SET + b"1")
    assert in_one(term("f|0|", ":a0"), record, False, None, False, ctx)[0].name == ":a0"
    # A definition in the secondary location is reported as such.
    found, secondary, _ = in_one(term("f|0|", "set"), record, False, project.m, False, ctx)
    assert found is None and secondary.loc is project.m
    # A star-import copy hides the names its __all__ leaves out.
    listed = record.Copy(False, True, True, {"used"})
    assert in_one(term("f|0|", "set"), listed, False, None, False, ctx) == (None, None, None)


def test_instance_attributes_take_the_class_level_hints(project, ctx):
    in_one = project.engine.__LookupInSingleScope
    record = project.store(project.m, "K|0|", "c", names={"attr": HINT + b"int;" + HINT + b"ClassVar[int]"},
                           inst={"attr": SET + b"2;" + SET + b"1"})
    found, secondary, compound = in_one(nf.FullyScopedName(project.m, "K|0|:", "attr"), record, True, None, False, ctx)
    assert (found.loc, found.scope_name, secondary) == (project.m, "K|0|:", None)
    hint = nf.PrefixWithLocationAndScope(HINT + b"int", None, "K|0|")
    assert compound == b";".join(sorted([SET + b"1", SET + b"2", hint]))
