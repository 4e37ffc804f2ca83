"""Records to resolved symbols and import namespaces: one record's leading
prefixes, builtins and typing records placed in their modules, the memo of
imported module names and its emptying, and dotted import names."""
import types

import pytest

from vornbase import location
from zorezive import analysismgr
from zorezive import namefacts as nf
from zorezive import typesolver as ts


@pytest.fixture
def project(tmp_path, registry):
    """A project folder first on the module path: mod.py, pkg/__init__.py and
    pkg/sub.py; its manager is the registry's."""
    (tmp_path / "mod.py").write_text("x = 1\n")
    (tmp_path / "pkg").mkdir()
    (tmp_path / "pkg" / "__init__.py").write_text("")
    (tmp_path / "pkg" / "sub.py").write_text("")
    config = analysismgr.CPyConfig()
    config.sys_path.insert(0, str(tmp_path))
    mgr = analysismgr.CAnalysisMgr(analysismgr.CStdlibAnalysisFactory(config))
    registry.fAnalysisMgr = mgr
    engine = ts.CNativeTypeSolverImpl(types.SimpleNamespace(fLog=None), mgr)
    yield types.SimpleNamespace(root=tmp_path, mgr=mgr, engine=engine,
                                loc=lambda rel: analysismgr.LocationForPath(str(tmp_path / rel)))
    engine.destroy()


@pytest.fixture
def engine(project):
    return project.engine


def test_location_and_scope_prefixes(engine):
    loc = location.CreateFromUrl("file:///p/a b.py")
    single = engine._SingleResolvedInfo(nf.PrefixWithLocationAndScope(b":d f", loc, "C"), None, None)
    assert single.loc is loc and single.scope_name == "C" and single.ibytes == b":d f"


def test_a_location_prefix_of_another_scheme_gives_its_location(engine):
    """A remote file's record keeps the location its URL names."""
    single = engine._SingleResolvedInfo(b":uhttp://example.com/x.py :sC :d f", None, "S")
    assert single.loc is location.CreateFromUrl("http://example.com/x.py")
    assert single.scope_name == "C" and single.ibytes == b":d f"


def test_a_condition_prefix_replaces_the_callers(engine):
    assert engine._SingleResolvedInfo(b":I(a) x", None, None, b"(b)").conditional == b"(a)"
    assert engine._SingleResolvedInfo(b"x", None, None, b"(b)").conditional == b"(b)"


def test_records_placed_in_the_builtins_and_typing_modules(engine, project):
    cache = project.mgr.fLocCache
    typing_loc, builtin_loc = cache.GetTypingLoc(), cache.GetBuiltinLoc()
    cases = [
        # (record, loc, scope) -> (loc, scope, record)
        ((b":Y().List[int]", None, None), (typing_loc, "", b":YList[int]")),
        ((b":y().Any", None, "S"), (typing_loc, "", b":yAny")),
        ((b":t1", None, "S"), (builtin_loc, "", b":t1")),
        ((b":Bx", None, "S"), (builtin_loc, "", b"x")),
        ((b":Tx", None, "S"), (typing_loc, "", b"x")),
    ]
    for args, (loc, scope, record) in cases:
        single = engine._SingleResolvedInfo(*args)
        assert (single.loc, single.scope_name, single.ibytes) == (loc, scope, record), args
    here = project.loc("mod.py")
    single = engine._SingleResolvedInfo(b":t1", here, "S")  # a literal with a location keeps it
    assert (single.loc, single.scope_name) == (here, "S")


def test_prefixes_kept_when_not_popped(engine):
    record = b":sC :d f"
    single = engine._SingleResolvedInfo(record, None, "S", pop_leading=False)
    assert single.ibytes == record and single.scope_name == "S"


@pytest.mark.parametrize("args", [(5, None, None), (b"x", None, None, "cond")])
def test_single_resolved_info_refuses_non_bytes(engine, args):
    with pytest.raises(TypeError, match="has incorrect type"):
        engine._SingleResolvedInfo(*args)


def test_module_names_from_a_file_and_from_inside_a_package(engine, project):
    assert engine.GetLocForNameInImportNamespace("mod", None) == project.loc("mod.py")
    assert engine.GetLocForNameInImportNamespace("pkg.sub", None) == project.loc("pkg/sub.py")
    assert engine.GetLocForNameInImportNamespace(".sub", project.loc("pkg/__init__.py")) == project.loc("pkg/sub.py")
    assert engine.GetLocForNameInImportNamespace("no_such_module", None) is None
    with pytest.raises(TypeError, match="mod_name"):
        engine.GetLocForNameInImportNamespace(b"mod", None)


def test_a_missing_name_asked_twice_asks_the_factory_once(engine, project):
    asked = []
    factory = project.mgr.fAnalysisFactory
    real = factory.GetAllLocsForName
    factory.GetAllLocsForName = lambda *args: asked.append(args) or real(*args)
    try:
        assert engine.GetLocForNameInImportNamespace("absent", None) is None
        assert engine.GetLocForNameInImportNamespace("absent", None) is None
    finally:
        del factory.GetAllLocsForName
    assert asked == [("absent", None, False, False)]


def test_a_module_created_later_is_found_once_import_resolution_changes(engine, project):
    assert engine.GetLocForNameInImportNamespace("later", None) is None
    (project.root / "later.py").write_text("")
    assert engine.GetLocForNameInImportNamespace("later", None) is None  # the memo answers
    project.mgr.fAnalysisFactory.ImportResolutionChanged()
    assert engine.GetLocForNameInImportNamespace("later", None) == project.loc("later.py")


def module_singles(resolved):
    return [(single.ibytes, single.loc, single.scope_name) for single in resolved]


def test_resolve_in_import_namespace(engine, project):
    ctx = engine.NewContext()
    try:
        assert module_singles(engine.ResolveInImportNamespace(None, "pkg.sub", False, ctx)) == [
            (b":M", project.loc("pkg/sub.py"), "")]
        assert (project.loc("pkg/sub.py"), "") in ctx.fScopesSeen
        assert engine.ResolveInImportNamespace(None, b"absent.x", True, ctx) == set()
    finally:
        ctx.Done()


def test_a_submodule_asked_while_its_attribute_is_being_resolved(engine, project):
    """The attribute .sub of pkg already being resolved: the submodule
    answers, not a recursive lookup."""
    term = nf.FullyScopedName(project.loc("pkg/__init__.py"), "", ".sub")
    ctx = engine.NewContext(terms_looked_for=[term])
    try:
        assert module_singles(engine.ResolveInImportNamespace(None, "pkg.sub", True, ctx)) == [
            (b":M", project.loc("pkg/sub.py"), "")]
    finally:
        ctx.Done()


def test_resolve_in_import_namespace_checks_its_context(engine):
    with pytest.raises(TypeError, match="'ctx' has incorrect type"):
        engine.ResolveInImportNamespace(None, "mod", False, object())
