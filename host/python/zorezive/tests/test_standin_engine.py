"""The engine stand-in: type names resolved from real files with ast."""
import pytest

from zorezive import analysismgr, namefacts as nf


@pytest.fixture(scope="module")
def mgr():
    return analysismgr.CAnalysisMgr(analysismgr.CStdlibAnalysisFactory(analysismgr.CPyConfig()))


@pytest.fixture
def here(tmp_path, mgr):
    (tmp_path / "other.py").write_text("class Far:\n    pass\n")
    path = tmp_path / "mod.py"
    path.write_text("import sys\n"
                    "from typing import Any as Anything, Dict\n"
                    "from .other import Far\n"
                    "import typing as t\n"
                    "T = t.TypeVar('T')\n"
                    "U: object = TypeVar('U')\n"
                    "if sys.version_info >= (3,):\n"
                    "    class Near: ...\n"
                    "def f(): pass\n"
                    "x = 1\n")
    return analysismgr.LocationForPath(path)


def resolve(mgr, loc, name):
    engine = mgr.fTypeSolver
    return [(m.ibytes, m.loc, m.scope_name) for m in engine.Resolve(nf.FullyScopedName(loc, "", name),
                                                                     engine.NewContext())]


def test_names_resolve_where_they_are_defined(mgr, here, tmp_path):
    builtins = mgr.fLocCache.GetBuiltinLoc()
    typing = mgr.fLocCache.GetTypingLoc()
    assert resolve(mgr, here, "Near") == [(b":cNear|0|", here, "")]
    assert resolve(mgr, here, "f") == [(b":df|0|()", here, "")]
    assert resolve(mgr, here, "str") == [(b":cstr|0|", builtins, "")]
    assert resolve(mgr, here, "'Near'") == [(b":cNear|0|", here, "")]
    assert resolve(mgr, here, "Dict[str, int]") == [(b":cDict|0|[str, int]", typing, "")]
    assert resolve(mgr, here, "Far") == [(b":cFar|0|", analysismgr.LocationForPath(tmp_path / "other.py"), "")]
    assert resolve(mgr, here, "x") == resolve(mgr, here, "nowhere") == resolve(mgr, here, "a.b") == []
    assert resolve(mgr, here, "(") == []


@pytest.mark.parametrize("name, anything", [("Anything", True), ("T", True), ("U", True), ("Near", False),
                                            ("str", False), ("List[int]", False)])
def test_any_and_type_variables(mgr, here, name, anything):
    engine = mgr.fTypeSolver
    support = engine._fTypingGenericSupport
    assert support.IsAnything(nf.FullyScopedName(here, "", name), engine.NewContext()) is anything


def test_anything_checks_its_arguments(mgr):
    support = mgr.fTypeSolver._fTypingGenericSupport
    assert support.IsAnything(None, None) is False
    with pytest.raises(TypeError):
        support.IsAnything("T", None)
    with pytest.raises(TypeError):
        support.IsAnything(None, object())


def test_the_engine_stand_in_imports_no_analysis_manager():
    import subprocess
    import sys
    code = "import sys, zorezive.standin_engine; print('zorezive.analysismgr' in sys.modules)"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert done.stdout.strip() == "False"
