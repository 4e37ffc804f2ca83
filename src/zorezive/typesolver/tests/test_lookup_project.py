"""Name lookup and Resolve end to end on the fixture project, through the
analysis stack: scopes scanned on demand into the real record cache, names
found through star imports, packages, bases and the builtins, and what the
names of the project resolve to."""
import os
import shutil
import subprocess
import sys

import pytest

import analysisstack
from vornbase import location
from zorezive import analysismgr
from zorezive import namefacts as nf

FIXTURE = os.path.join(os.environ.get("VORN_SOURCE_DIR", ""), "host", "python", "zorezive", "tests",
                       "fixture_project")

# Added to a copy of the fixture: a module that star-imports the package, a
# star-import cycle, a star import of a module that does not exist, a name
# bound to itself through another, and a class set up through an import.
EXTRA = {
    "main.py": "from shapes import *\n\ncount_here = 1\n\n\ndef use():\n    return count_here, len, print\n\n\n"
               "_private = 1\n",
    "shapes/extra.py": "_hidden = 1\nshown = 2\n",
    "ring_a.py": "from ring_b import *\nin_a = 1\n",
    "ring_b.py": "from ring_a import *\nin_b = 1\n",
    "lost.py": "from no_such_module import *\nhere = 1\n",
    "selfish.py": "a = b\nb = a\n",
    "setup_cls.py": "from shapes.derived import Square\n\nclass Tile(Square):\n    pass\n",
    # A source beside its stub.
    "stubbed.py": "def both():\n    pass\n",
    "stubbed.pyi": "def both() -> int: ...\n_only_stub: int\nonly_stub: int\n",
    # __all__ as a list, an empty list, a tuple, a list of byte strings and a call.
    "all_list.py": "__all__ = ['pub_a']\npub_a = 1\npub_b = 2\n",
    "all_empty.py": "__all__ = []\nx_e = 1\n",
    "all_tuple.py": "__all__ = ('t_a',)\nt_a = 1\nt_b = 1\n",
    "all_bytes.py": "__all__ = [b'y_a']\ny_a = 1\ny_b = 1\n",
    "all_call.py": "__all__ = list(('c_a',))\nc_a = 1\nc_b = 1\n",
    "star_all.py": "".join("from %s import *\n" % m for m in ("all_list", "all_empty", "all_tuple", "all_bytes",
                                                           "all_call")),
    # A module that sets its attribute path to one of two modules, which only
    # a stub describes as a module of its own, by star imports (os.path);
    # beside it a submodule of source that the package shadows with a name.
    "osish/__init__.py": "import sys\nif sys.platform == 'win32':\n    import nt_half as path\nelse:\n"
                         "    import posix_half as path\nsub = 1\n",
    "osish/path.pyi": "import sys\nif sys.platform == 'win32':\n    from nt_half import *\nelse:\n"
                      "    from posix_half import *\n",
    "osish/sub.py": "def inner():\n    pass\n",
    "nt_half.py": "def join(a):\n    pass\n",
    "posix_half.py": "def join(b):\n    pass\n",
    "uses_osish.py": "import osish.path\nimport osish.path as named\nfrom osish.path import join\n"
                     "from osish.sub import inner\nfrom compiled.ext import thing\n",
    # A package star-importing modules that star-import each other, each
    # with an __all__ that lets through fewer names than a direct star import
    # of the same module does: scanner's own star import of tokens is met
    # before the package's.
    "yamlish/__init__.py": "from .error import *\nfrom .tokens import *\nfrom .loader import *\n\n\n"
                           "def load(stream):\n    return stream\n",
    "yamlish/error.py": "__all__ = ['Mark', 'YAMLError']\n\nclass Mark:\n    pass\n\nclass YAMLError(Exception):\n"
                        "    pass\n\nclass Hidden:\n    pass\n",
    "yamlish/tokens.py": "class Token(object):\n    pass\n\nclass StreamStartToken(Token):\n    pass\n",
    "yamlish/scanner.py": "__all__ = ['Scanner']\nfrom .error import *\nfrom .tokens import *\n\nclass Scanner:\n"
                          "    pass\n",
    "yamlish/loader.py": "__all__ = ['Loader']\nfrom .scanner import *\n\nclass Loader(Scanner):\n    pass\n",
    # A cycle of star imports through __all__ lists of different names.
    "cyc_a.py": "__all__ = ['a1', 'b1']\nfrom cyc_b import *\na1 = 1\n",
    "cyc_b.py": "__all__ = ['b1']\nfrom cyc_a import *\nb1 = 1\nb2 = 1\n",
    "cyc_top.py": "from cyc_b import *\nfrom cyc_a import *\n",
    # A name rebound from itself through two assignments: a cycle of terms,
    # in two functions alike, so that each can be asked first.
    "cycle.py": "".join("def %s(func):\n    if callable(func):\n        func = func.__init__\n    else:\n"
                        "        func = getattr(func, '__call__', func)\n    return func\n\n\n" % name
                        for name in ("first", "second")),
    # A package that imports from its own submodule, which only a stub
    # describes (a compiled extension).
    "compiled/__init__.py": "from compiled.ext import thing\n",
    "compiled/ext.pyi": "thing: int\n",
}


@pytest.fixture(scope="module")
def stack(tmp_path_factory):
    root = shutil.copytree(FIXTURE, tmp_path_factory.mktemp("lookup") / "project")
    for name, text in EXTRA.items():
        (root / name).parent.mkdir(exist_ok=True)
        (root / name).write_text(text)
    opened = analysisstack.Open(str(root))
    yield opened
    opened.close()


# Every test runs on the package's manual main loop, with the registry
# holding this module's stack's manager.
pytestmark = pytest.mark.usefixtures("loop", "stack_registered")


def where(stack, path, scope, name, ctx):
    """(file relative to the root or "builtins", scope) of the definition found, or None."""
    (found, key, compound), = stack.engine.LookupName(nf.FullyScopedName(stack.loc(path), scope, name), ctx)
    if found is None:
        return None
    file = location.PathForLocation(found.loc)
    if stack.mgr.fLocCache.IsBuiltinLoc(found.loc):
        return ("builtins", found.scope_name)
    return (os.path.relpath(file, stack.root) if file.startswith(str(stack.root)) else os.path.basename(file),
            found.scope_name)


@pytest.mark.parametrize("path, scope, name, expected", [
    # Star-imported through the package, which star-imports its base module.
    ("main.py", "", "Shape", ("shapes/base.py", "")),
    # Not in the package's __all__ (base's own __all__ lists it).
    ("main.py", "", "unit", None),
    # A from-import in the package's __init__ defines the name there.
    ("main.py", "", "Box", ("shapes/__init__.py", "")),
    # Used in a function, bound at module level.
    ("main.py", "use|0|", "count_here", ("main.py", "")),
    # The builtins stub.
    ("main.py", "use|0|", "len", ("builtins", "")),
    ("main.py", "use|0|", "print", ("builtins", "")),
    # Private names never come through a star import.
    ("main.py", "", "_hidden", None),
    ("main.py", "", "nothing_at_all", None),
    # An attribute of a class found in its base; of an instance in the base's instance scope.
    ("shapes/derived.py", "Square|0|", ".scale", ("shapes/base.py", "Shape|0|")),
    ("shapes/derived.py", "Square|0|:", ".name", ("shapes/base.py", "Shape|0|:")),
    ("shapes/derived.py", "Square|0|:", ".side", ("shapes/derived.py", "Square|0|:")),
    # A module's attribute, and a submodule of a package through its implicit record.
    ("shapes/base.py", "", "math.pi", ("math.pyi", "")),
    ("app.py", "", "shapes.derived", ("shapes/__init__.py", "")),
    # What __all__ lets through a star import; a call leaves every public name.
    ("star_all.py", "", "pub_a", ("all_list.py", "")),
    ("star_all.py", "", "pub_b", None),
    ("star_all.py", "", "x_e", None),
    ("star_all.py", "", "t_a", ("all_tuple.py", "")),
    ("star_all.py", "", "t_b", None),
    # A bytes literal has no literal value: like a call, it leaves every public name.
    ("star_all.py", "", "y_a", ("all_bytes.py", "")),
    ("star_all.py", "", "y_b", ("all_bytes.py", "")),
    ("star_all.py", "", "c_a", ("all_call.py", "")),
    ("star_all.py", "", "c_b", ("all_call.py", "")),
    # A star-import cycle ends.
    ("ring_a.py", "", "in_b", ("ring_b.py", "")),
    ("ring_a.py", "", "in_c", None),
    # A name is visible when any star import that reaches it lets it through,
    # also when a chain that does not was walked first.
    ("yamlish/__init__.py", "", "YAMLError", ("yamlish/error.py", "")),
    ("yamlish/__init__.py", "", "Mark", ("yamlish/error.py", "")),
    ("yamlish/__init__.py", "", "StreamStartToken", ("yamlish/tokens.py", "")),
    ("yamlish/__init__.py", "", "Token", ("yamlish/tokens.py", "")),
    ("yamlish/__init__.py", "", "Loader", ("yamlish/loader.py", "")),
    ("yamlish/__init__.py", "", "load", ("yamlish/__init__.py", "")),
    # ... and no star import on the way lets these through.
    ("yamlish/__init__.py", "", "Scanner", None),
    ("yamlish/__init__.py", "", "Hidden", None),
    ("yamlish/scanner.py", "", "Token", ("yamlish/tokens.py", "")),
    ("yamlish/loader.py", "", "Token", None),
    # A cycle whose modules are met again for other names ends too.
    ("cyc_top.py", "", "a1", ("cyc_a.py", "")),
    ("cyc_top.py", "", "b1", ("cyc_b.py", "")),
    ("cyc_top.py", "", "b2", None),
])
def test_where_names_are_found(stack, ctx, path, scope, name, expected):
    assert where(stack, path, scope, name, ctx) == expected


def test_a_missing_star_source_marks_only_what_is_not_found(stack):
    found_ctx, missing_ctx = stack.ctx(), stack.ctx()
    try:
        assert where(stack, "lost.py", "", "here", found_ctx) == ("lost.py", "")
        assert not found_ctx.fIncomplete
        assert where(stack, "lost.py", "", "absent", missing_ctx) is None
        assert missing_ctx.fIncomplete and missing_ctx.fReasonIncomplete == "missing-import-star"
    finally:
        found_ctx.Done()
        missing_ctx.Done()


def kinds(resolved):
    return sorted((chr(s.kind), s.GetClassNameOfInstance() if s.IsInstance() else s.GetDefinedScopeName())
                  for s in resolved)


def test_what_names_resolve_to(stack):
    assert kinds(stack.resolve("shapes/derived.py", "", "Square")) == [("c", "Square|0|")]
    assert kinds(stack.resolve("shapes/derived.py", "Square|0|.__init__|0|", "self")) == [("i", "Square|0|")]
    assert kinds(stack.resolve("app.py", "", "tell")) == [("d", "describe|0|")]   # the def behind the as
    assert kinds(stack.resolve("app.py", "", "Box")) == [("c", "Square|0|")]
    (module,) = stack.resolve("app.py", "", "shapes")
    assert module.IsModule() and location.PathForLocation(module.loc).endswith("shapes/__init__.py")
    assert kinds(stack.resolve("setup_cls.py", "", "Tile")) == [("c", "Tile|0|")]
    assert stack.resolve("selfish.py", "", "a") == set()


def test_an_answer_on_a_cycle_is_the_same_whatever_was_asked_before(stack):
    # Asked first, `func` meets `func.__init__` while looking for itself; an
    # answer kept for `func.__init__`, asked on its own, was worked out while
    # `func` was not looked for, and must not change `func`'s answer.
    def meanings(scope, expr):
        return sorted(repr(s) for s in stack.resolve("cycle.py", scope, expr))

    cold = meanings("first|0|", "func")
    assert meanings("first|0|", "func.__init__") and meanings("first|0|", "func") == cold
    assert meanings("second|0|", "func.__init__") and meanings("second|0|", "func") == cold


@pytest.mark.parametrize("expr", ["join", "osish.path.join", "named.join"])
def test_a_module_only_a_stub_describes_is_its_parents_attribute(stack, expr):
    # The name imported from osish.path, its attribute through the package
    # and through the module imported under another name: both halves' join.
    found = stack.resolve("uses_osish.py", "", expr)
    assert sorted((os.path.basename(location.PathForLocation(s.loc)), s.GetDefinedScopeName()) for s in found) == [
        ("nt_half.py", "join|0|"), ("posix_half.py", "join|0|")]


def test_a_submodule_is_imported_whatever_its_package_binds(stack):
    assert kinds(stack.resolve("uses_osish.py", "", "inner")) == [("d", "inner|0|")]
    # The package's attribute leads back to the import being resolved: the
    # stub answers.
    (thing,) = stack.resolve("uses_osish.py", "", "thing")
    assert thing.ibytes == b":yint" and location.PathForLocation(thing.loc).endswith("compiled/ext.pyi")


def test_the_class_details_of_a_class_set_up_through_an_import(stack, ctx):
    (tile,) = stack.resolve("setup_cls.py", "", "Tile")
    details = stack.engine._fTypingGenericSupport.GetClassDetails(tile, ctx)
    bases = [d.fDefinedScopeName for d in details.fAllBaseDetailsList]
    assert bases == ["Square|0|", "Shape|0|", "object|0|"] and details.fAllBasesResolved
    instance_list = stack.engine._GetInstanceScopeList(stack.loc("setup_cls.py"), "Tile|0|:", ctx)
    assert len(instance_list) == len(bases) + 1
    assert stack.engine._GetInstanceScopeList(stack.loc("setup_cls.py"), "Tile|0|:", ctx) is instance_list
    assert stack.engine.AllBasesResolved(tile, ctx) is True


def test_an_instance_list_is_filed_under_a_stubs_instance_scope_not_its_methods(stack, ctx):
    # object's record in the stub is put together from its twenty-odd
    # methods' records; the list is filed under the instance scope alone
    # there, and under each scope it read in the project's own files.
    stack.engine._GetInstanceScopeList(stack.loc("setup_cls.py"), "Tile|0|:", ctx)
    index = stack.engine._fInstanceScopeListCache._fScopeDependentCache._fCacheKeysForLoc
    (builtins,) = [scopes for loc, scopes in index.items() if location.PathForLocation(loc).endswith("builtins.pyi")]
    assert "object|0|:" in builtins and not [scope for scope in builtins if scope.startswith("object|0|.")]
    own = index[stack.loc("setup_cls.py")]
    assert {"Tile|0|", "Tile|0|:"} <= set(own)


def test_the_literal_values_of_all(stack, ctx):
    find = stack.engine.fValueFinder.FindValues
    term = lambda path: nf.FullyScopedName(stack.loc(path), "", "__all__")
    assert find(term("shapes/base.py"), ctx) == [["Shape", "unit"]]
    assert find(term("all_tuple.py"), ctx) == [("t_a",)]
    assert find(term("all_empty.py"), ctx) == [[]]
    assert find(term("all_call.py"), ctx) == []


@pytest.mark.parametrize("text, expected", [
    ("['a', 'b']", ["a", "b"]), ("('a',)", ("a",)), ("[]", []), ("['a', 1]", None), ("{'a'}", None), ("x", None),
])
def test_literal_string_sequences(stack, text, expected):
    from zorezive import typesolver as ts
    node = ts.ParseTextToNode(text)
    try:
        assert ts.GetLiteralStringSeqFromParseNode(node) == expected
    finally:
        ts.FinishedWithNode(node)


def test_parse_text_to_node(stack):
    from zorezive import typesolver as ts
    for text in ("x[]", "[][]", ""):
        assert ts.ParseTextToNode(text) is None
    with pytest.raises(Exception):
        ts.ParseTextToNode("a b c )")


@pytest.mark.parametrize("name", [
    "d['a.b']", "nothing.attr", "(a + b).c", "a.b.c.d", "é.x", "x." * 3, "." * (1 << 20), "f(x)[0].count",
    "[1, 2].append", "'text'.upper", "1 .real", "a.", ")(.x",
])
def test_any_text_is_looked_up_by_the_rules_never_an_exception(stack, ctx, name):
    answer = stack.engine.LookupName(nf.FullyScopedName(stack.loc("main.py"), "", name), ctx)
    assert isinstance(answer, list) and all(len(entry) == 3 for entry in answer)
    assert stack.engine.LookupName(nf.FullyScopedName(stack.loc("main.py"), "", name), ctx, True) == [
        entry for entry in answer if entry[0] is not None]


def test_an_attribute_of_nothing_is_not_found(stack, ctx):
    term = nf.FullyScopedName(stack.loc("main.py"), "", "nothing_here.attr")
    assert stack.engine.LookupName(term, ctx) == [(None, None, b"")]
    assert stack.engine.LookupName(term, ctx, True) == []


@pytest.mark.parametrize("literal, cls", [
    ("1", "int|0|"), ("1.5", "float|0|"), ("'s'", "str|0|"), ("b's'", "bytes|0|"), ("(1, 2)", "tuple|0|"),
    ("[1]", "list|0|"), ("{}", "dict|0|"), ("{1: 2}", "dict|0|"), ("{1, 2}", "set|0|"), ("{1: 2", None),
    ("x", None),
])
def test_the_classes_of_literals(stack, ctx, literal, cls):
    resolved = set()
    stack.engine._AddResolvedsForLiteral(resolved, None, literal, stack.loc("main.py"), "", ctx)
    assert [s.GetClassNameOfInstance() for s in resolved] == ([cls] if cls else [])
    assert all(stack.mgr.fLocCache.IsBuiltinLoc(s.loc) for s in resolved)


def test_text_that_does_not_parse_gives_none_under_the_optimize_flag(run_optimized, tmp_path):
    (tmp_path / "m.py").write_text("x = 1\n")
    out = run_optimized(f"""
import analysisstack
from guiutils import vgtk
from zorezive import typesolver as ts
vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
stack = analysisstack.Open({str(tmp_path)!r})
try:
    print(ts.ParseTextToNode("a b c )"), ts.ParseTextToNode("[1]") is not None)
finally:
    stack.close()
""")
    assert out.splitlines()[-1] == "None True"


def test_text_that_does_not_parse_is_printed_and_raises_with_assertions_on(stack, capsys):
    from zorezive import typesolver as ts
    with pytest.raises(Exception):
        ts.ParseTextToNode("a b c )")
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "Exception raised when trying to parse: 'a b c )'"
    assert out[1] == "  token list: ['a', 'b', 'c', ')']"


def test_parse_args_to_nodes(stack, capsys):
    from zorezive import typesolver as ts
    assert ts._ParseArgsToNodes("  ") == []
    assert ts._ParseArgsToNodes("") == []
    assert len(ts._ParseArgsToNodes("a, b")) == 2
    assert len(ts._ParseArgsToNodes("self, x: Foo|0| = 1", True)) == 2
    assert ts._ParseArgsToNodes("a)(b") is None
    assert ts._ParseArgsToNodes("a b") is None
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "Failed to parse arguments: 'a b'" and out[1].startswith("  exc = ")
    assert out[2] == "  defining = False, token_list = ['foo', '(', 'a', 'b', ')']"


def test_a_stub_beside_its_source(stack, ctx):
    # Looked up from the stub, names are answered from the source's record
    # (the stub's merged in); a semi-private name only the stub sets stays
    # the stub's, a secondary match.
    assert where(stack, "stubbed.pyi", "", "only_stub", ctx) == ("stubbed.py", "")
    assert where(stack, "stubbed.pyi", "", "_only_stub", ctx) == ("stubbed.pyi", "")
    assert where(stack, "stubbed.py", "", "_only_stub", ctx) is None  # hidden from the source
    # The def of the source and of the stub: the source's alone.
    (both,) = stack.resolve("stubbed.py", "", "both")
    assert location.PathForLocation(both.loc).endswith("stubbed.py")


def test_no_builtins_location(tmp_path):
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "m.py").write_text("x = 1\n")
    (tmp_path / "stubs").mkdir()  # a stub collection without builtins.pyi
    bare = analysisstack.Open(str(tmp_path / "src"), stub_dir=str(tmp_path / "stubs"))
    try:
        assert bare.mgr.fLocCache.GetBuiltinLoc() is None
        ctx = bare.ctx()
        try:
            term = nf.FullyScopedName(bare.loc("m.py"), "", "x")
            for flag in (False, True):
                assert bare.engine.LookupName(term, ctx, flag) == [(None, None, b"")]
            count = bare.engine._fResolveCount
            assert bare.engine.Resolve(term, ctx) == set() and bare.engine._fResolveCount == count + 1
            assert not ctx.fIncomplete
        finally:
            ctx.Done()
    finally:
        bare.close()


def test_a_long_chain_of_bases_ends(tmp_path):
    # Each base is resolved in a sub-context of its own, so the term bound
    # does not end the chain: the depth bound of Resolve does, incomplete.
    count = 1500
    (tmp_path / "chain.py").write_text("".join("class C%d(C%d):\n    pass\n" % (i, i + 1) for i in range(count))
                                       + "class C%d:\n    pass\n" % count)
    deep = analysisstack.Open(str(tmp_path))
    try:
        ctx = deep.ctx(120.0)
        try:
            (c0,) = deep.engine.Resolve(nf.FullyScopedName(deep.loc("chain.py"), "", "C0"), ctx)
            details = deep.engine._fTypingGenericSupport.GetClassDetails(c0, ctx)
            assert details is not None and len(details.fAllBaseDetailsList) < count
        finally:
            ctx.Done()
    finally:
        deep.close()


class _CountingParser:
    """The stub analyzer, counting the texts the engine parses that start
    with a list display."""

    def __init__(self, analyzer):
        self.analyzer = analyzer
        self.lists = 0

    def ParseTokenListToNode(self, tokens, in_async):
        self.lists += tokens[:1] == ["["]
        return self.analyzer.ParseTokenListToNode(tokens, in_async)


def test_the_names_of_a_star_sources_all_are_read_once_until_it_changes(tmp_path):
    # A long __all__ is parsed for its names once, not again for every name
    # looked up through the import; an edit of the source is seen.
    (tmp_path / "src.py").write_text("__all__ = ['a']\na = 1\nb = 1\n")
    (tmp_path / "user.py").write_text("from src import *\n")
    project = analysisstack.Open(str(tmp_path))
    analyzer = project.mgr.fPyiLogicalAnalyzer
    try:
        def look(name):
            ctx = project.ctx()
            try:
                return where(project, "user.py", "", name, ctx)
            finally:
                ctx.Done()

        assert project.ScanFile("user.py") and project.ScanFile("src.py")
        parser = project.mgr.fPyiLogicalAnalyzer = _CountingParser(analyzer)
        assert look("a") == ("src.py", "") and parser.lists == 1
        assert [look(name) for name in ("b", "nothing_1", "nothing_2")] == [None] * 3
        assert parser.lists == 1
        (tmp_path / "src.py").write_text("__all__ = ['b']\na = 1\nb = 1\n")
        project.mgr.fPyiLogicalAnalyzer = analyzer
        assert project.ScanFile("src.py")
        project.mgr.fPyiLogicalAnalyzer = parser
        assert (look("a"), look("b")) == (None, ("src.py", ""))
        assert parser.lists == 2
    finally:
        project.mgr.fPyiLogicalAnalyzer = analyzer
        project.close()


# Asks for the instance scope lists of a class with bases, of a name that is
# no class, of a class under a context that may not scan (its file is not
# scanned yet) and of a class under a context already out of time; prints
# what it got after the engine's own lines.
INSTANCE_LIST_CHILD = """\
import sys
import analysisstack
import singleton
from guiutils import vgtk
from zorezive import _quickpath
vgtk.set_loop(vgtk.MainLoop())
stack = analysisstack.Open(sys.argv[1])
singleton.GetSingletons().fAnalysisMgr = stack.mgr
now = _quickpath.GetNowTime()
for path, name, end, dont_scan in [("m.py", "Tile|0|:", now + 60, False), ("m.py", "Nope|0|:", now + 60, False),
                                   ("n.py", "Tile|0|:", now + 60, True), ("m.py", "Base|0|:", now - 1, False)]:
    ctx = stack.engine.NewContext(end, dont_scan)
    found = stack.engine._GetInstanceScopeList(stack.loc(path), name, ctx)
    ctx.Done()
    print("got", path, name, len(found))
stack.close()
"""


@pytest.mark.parametrize("optimize", [False, True])
def test_instance_list_diagnostics_told_only_with_assertions(tmp_path, optimize):
    source = "class Base:\n    pass\n\nclass Tile(Base):\n    pass\n"
    for name in ("m.py", "n.py"):
        (tmp_path / name).write_text(source)
    (tmp_path / "run.py").write_text(INSTANCE_LIST_CHILD)
    flags = ["-O"] if optimize else []
    done = subprocess.run([sys.executable] + flags + [str(tmp_path / "run.py"), str(tmp_path)], capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    n_loc = repr(analysismgr.LocationForPath(str(tmp_path / "n.py")))
    told = [] if optimize else [
        "  Empty info list for Nope|0|:",
        "  Returned info_list for Tile|0|: is incomplete cannot-scan",
        "    needs_scan_dict: {(%s, '', ':p')}" % n_loc,
        "  Ran out of time when building info_list for Base|0|:",
    ]
    got = ["got m.py Tile|0|: 3", "got m.py Nope|0|: 0", "got n.py Tile|0|: 0", "got m.py Base|0|: 0"]
    expected = got[:1] + told[:1] + got[1:2] + told[1:3] + got[2:3] + told[3:] + got[3:]
    assert done.stdout.splitlines() == expected
