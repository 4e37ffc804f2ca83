"""Where modules are found, as Python's import finds them: the project's
import folder first (above a package given as the project), then the
interpreter's own path with its site-packages; built-in modules and the
standard modules a project shadows; compiled modules read from their stubs;
and the look-ups' cache, forgotten when imports resolve anew or files appear
or vanish."""
import importlib.machinery
import importlib.util
import os
import sysconfig

import pytest

import analysisstack
from guiutils import vgtk
from vornbase import location
from vornutils import savable
from zorezive import analysismgr as am
from zorezive import namefacts as nf
from zorezive import typesolver

STDLIB = sysconfig.get_paths()["stdlib"]


@pytest.fixture(autouse=True)
def loop():
    previous = vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
    yield
    vgtk.set_loop(previous)


def write(root, files):
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def where(singles):
    """The files of the meanings, as paths."""
    return {location.PathForLocation(single.loc) for single in singles}


@pytest.fixture
def shadowing(tmp_path):
    """A project whose builtins.py and json.py are named like standard
    modules."""
    write(tmp_path, {
        "builtins.py": "def len(obj):\n    return 0\n",
        "json.py": "def dumps(obj):\n    return ''\n",
        "main.py": "import json\nx = 1\nn = len\nloads = json.loads\ndumps = json.dumps\n",
    })
    stack = analysisstack.Open(str(tmp_path))
    yield tmp_path, stack
    stack.close()


def test_the_builtins_are_the_interpreters_and_a_shadowing_module_is_read_alone(shadowing):
    root, stack = shadowing
    factory = stack.mgr.fAnalysisFactory
    stub = os.path.join(am.kStubDir, "builtins.pyi")
    assert [location.PathForLocation(loc) for loc in factory.GetAllLocsForName("builtins")] == [stub]
    assert location.PathForLocation(factory.FindBuiltinMod().fLocation) == stub
    project_json = [location.PathForLocation(loc) for loc in factory.GetAllLocsForName("json")]
    assert project_json == [str(root / "json.py")]
    # The standard json that the project's hides is a module of its own.
    standard = am.LocationForPath(os.path.join(STDLIB, "json", "__init__.py"))
    assert factory.GetPrimaryLocation(standard) is standard
    assert not factory.LocationsForSameModule(standard, factory.GetAllLocsForName("json")[0])
    assert not factory.IsStdlibModule(factory.GetAllLocsForName("json")[0])

    stack.ScanFile("main.py")
    stack.RunQueuedScans()
    assert where(stack.resolve("main.py", "", "x")) == {stub}
    assert where(stack.resolve("main.py", "", "len")) == {stub}
    assert where(stack.resolve("main.py", "", "n")) == {stub}
    assert stack.resolve("main.py", "", "json.loads") == set()  # the project's json has none
    assert where(stack.resolve("main.py", "", "json.dumps")) == {str(root / "json.py")}


def test_a_module_built_into_the_interpreter_is_never_a_file_on_the_path(tmp_path):
    write(tmp_path, {"sys.py": "", "os.py": ""})
    config = am.CPyConfig()
    config.sys_path.insert(0, str(tmp_path))
    factory = am.CStdlibAnalysisFactory(config)
    assert "sys" in config.builtin_modules and "os" not in config.builtin_modules
    assert [loc.fUrl for loc in factory.GetAllLocsForName("sys")] == ["file:%s/sys.pyi" % am.kStubDir]
    assert [loc.fUrl for loc in factory.GetAllLocsForName("os")] == ["file:%s/os.py" % tmp_path]


def test_the_interpreters_own_path_holds_its_site_packages():
    """The running process may not show them (the launcher runs without
    the site module): the interpreter is asked as a user starts it."""
    config = am.CPyConfig()
    assert STDLIB in config.sys_path
    assert any(os.path.basename(path) in ("dist-packages", "site-packages") for path in config.sys_path)
    assert not any(path.endswith(os.path.join("host", "python")) for path in config.sys_path)
    factory = am.CStdlibAnalysisFactory(config)
    assert factory.IsSitePackagesModule(factory.GetAllLocsForName("pytest")[0])


@pytest.mark.parametrize("given, first", [
    ("top/pkg", "top"),          # a package: the folder above it
    ("top/pkg/sub", "top"),      # a package in a package
    ("top", "top"),              # not a package
    ("top/my-pkg", "top/my-pkg"),  # an __init__ but no importable name
])
def test_the_import_folder_of_a_project(tmp_path, given, first):
    write(tmp_path, {"top/pkg/__init__.py": "", "top/pkg/sub/__init__.pyi": "", "top/my-pkg/__init__.py": ""})
    assert analysisstack.ImportRoot(str(tmp_path / given)) == str(tmp_path / first)


def test_a_package_given_as_the_project_resolves_its_own_absolute_imports(tmp_path):
    write(tmp_path, {
        "pkg/__init__.py": "",
        "pkg/util.py": "def helper():\n    return 1\n",
        "pkg/main.py": "from pkg.util import helper\nimport pytest\n",
    })
    stack = analysisstack.Open(str(tmp_path / "pkg"))
    try:
        assert stack.ScanFile("main.py")
        stack.RunQueuedScans()
        assert where(stack.resolve("main.py", "", "helper")) == {str(tmp_path / "pkg" / "util.py")}
        # An installed package, from the interpreter's site-packages.
        installed = where(stack.resolve("main.py", "", "pytest"))
        assert len(installed) == 1
        assert stack.mgr.fAnalysisFactory.IsSitePackagesModule(am.LocationForPath(installed.pop()))
    finally:
        stack.close()


class CountingFactory(am.CStdlibAnalysisFactory):
    """Counts the look-ups that reach the file system."""

    def __init__(self, *args):
        self.fPathLookups = 0
        am.CStdlibAnalysisFactory.__init__(self, *args)

    def _Paths(self, name):
        self.fPathLookups += 1
        return am.CStdlibAnalysisFactory._Paths(self, name)


def test_found_locations_are_kept_until_imports_or_files_change(tmp_path):
    config = am.CPyConfig()
    config.sys_path.insert(0, str(tmp_path))
    factory = CountingFactory(config)
    asked = factory.fPathLookups
    for _ in range(3):
        assert factory.GetAllLocsForName("mine") == []
    assert factory.fPathLookups == asked + 1

    # A new interpreter, or a changed path: imports resolve anew.
    write(tmp_path, {"mine.py": ""})
    factory.ImportResolutionChanged()
    assert [loc.fUrl for loc in factory.GetAllLocsForName("mine")] == ["file:%s/mine.py" % tmp_path]
    old = am.CPyConfig()
    old.version_triple = (2, 7, 18)
    factory.SetPyConfig(old)
    assert factory.GetAllLocsForName("mine") == [] and factory.fBuiltinMod is None  # no Python 2 builtins stub
    factory.SetPyConfig(config)
    assert factory.fBuiltinMod is not None and len(factory.GetAllLocsForName("mine")) == 1

    # A file on disk that appears or vanishes; a changed text changes
    # nothing that was found.
    mgr = savable.CSavableMgr()
    connection = factory.WatchFileChanges(mgr)
    mine = am.LocationForPath(str(tmp_path / "mine.py"))
    asked = factory.fPathLookups
    mgr.emit("external-files-changed", mgr, {mine: (1.0, 2.0)})
    assert factory.GetAllLocsForName("mine") == [mine] and factory.fPathLookups == asked
    os.remove(str(tmp_path / "mine.py"))
    mgr.emit("external-files-changed", mgr, {mine: (2.0, 0)})
    assert factory.GetAllLocsForName("mine") == []
    write(tmp_path, {"mine.py": ""})
    mgr.emit("external-files-changed", mgr, {mine: (0, 3.0)})
    assert factory.GetAllLocsForName("mine") == [mine]
    mgr.disconnect(connection)


def test_the_manager_watches_files_while_its_record_cache_is_open(tmp_path):
    import singleton
    write(tmp_path, {"a.py": ""})
    stack = analysisstack.Open(str(tmp_path))
    factory = stack.mgr.fAnalysisFactory
    savable_mgr = singleton.GetSingletons().fSavableMgr
    a = stack.loc("a.py")
    assert factory.GetAllLocsForName("a") == [a]
    os.remove(str(tmp_path / "a.py"))
    savable_mgr.emit("external-files-changed", savable_mgr, {a: (1.0, 0)})
    assert factory.GetAllLocsForName("a") == []
    stack.close()
    write(tmp_path, {"a.py": ""})
    savable_mgr.emit("external-files-changed", savable_mgr, {a: (0, 1.0)})
    assert factory.GetAllLocsForName("a") == []  # no longer watched


@pytest.fixture
def compiled(tmp_path):
    """A package with compiled modules (stand-ins named as the interpreter
    names extension files): _speedups with a stub beside it, _bare without
    one, and a module that imports from the first."""
    ext = importlib.machinery.EXTENSION_SUFFIXES[0]
    write(tmp_path, {
        "pkg/__init__.py": "",
        "pkg/_speedups" + ext: "not Python source",
        "pkg/_speedups.pyi": "class Fast:\n    def go(self) -> int: ...\n\ndef run() -> int: ...\n",
        "pkg/_bare" + ext: "not Python source",
        "pkg/api.py": "from pkg._speedups import *\nfrom ._speedups import run as start\n",
    })
    stack = analysisstack.Open(str(tmp_path))
    yield tmp_path, ext, stack
    stack.close()


def test_a_compiled_module_with_a_stub_is_read_from_its_stub(compiled):
    """No scan can read the compiled file: the stub is the module's primary
    location and the compiled file none of its locations, so what is
    imported from it resolves, complete, to the stub's records."""
    root, ext, stack = compiled
    factory = stack.mgr.fAnalysisFactory
    paths = lambda locs: [location.PathForLocation(loc) for loc in locs]
    stub = str(root / "pkg" / "_speedups.pyi")
    api = stack.loc("pkg/api.py")
    assert paths(factory.GetAllLocsForName("pkg._speedups")) == [stub]
    assert paths(factory.GetAllLocsForName("._speedups", api)) == [stub]
    # Without a stub the compiled file is all there is of the module.
    assert paths(factory.GetAllLocsForName("pkg._bare")) == [str(root / "pkg" / ("_bare" + ext))]

    for expr, ibytes in (("Fast", b":cFast|0|()"), ("start", b":drun|0|()->int")):
        ctx = stack.ctx(typesolver.kMaxInferenceTime)
        try:
            answers = stack.engine.Resolve(nf.FullyScopedName(api, "", expr), ctx)
            assert (ctx.fIncomplete, ctx.fReasonIncomplete) == (False, None), expr
        finally:
            ctx.Done()
        assert [(a.ibytes, location.PathForLocation(a.loc)) for a in answers] == [(ibytes, stub)]


def test_the_interpreters_compiled_modules_are_read_from_the_collections_stubs():
    """_decimal, which _pydecimal's stub star-imports, is compiled into the
    interpreter's lib-dynload folder."""
    spec = importlib.util.find_spec("_decimal")
    if spec is None or not (spec.origin or "").endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)):
        pytest.skip("this interpreter has no _decimal extension file (built in, or none)")
    factory = am.CStdlibAnalysisFactory(am.CPyConfig())
    assert [loc.fUrl for loc in factory.GetAllLocsForName("_decimal")] == ["file:%s/_decimal.pyi" % am.kStubDir]
