"""What the pass planner reads of the script layer: the factory's builtins
module, module file cache and module-name look-ups, the interpreter's path
as locations, the helper-process objects, file types and Python source."""
import pytest

from vornbase import location, mime
from vornutils.fileattrib import CFileAttribMgr
from zorezive import analysismgr, utils


@pytest.fixture(scope="module")
def factory():
    factory = analysismgr.CStdlibAnalysisFactory(analysismgr.CPyConfig())
    yield factory
    factory.destroy()


def test_the_builtins_module_follows_the_interpreter(factory):
    assert factory.fBuiltinMod.fLocalName == "builtins"
    config = analysismgr.CPyConfig()
    config.version_triple = (2, 7, 18)
    other = analysismgr.CStdlibAnalysisFactory(config)
    try:
        assert other.fBuiltinMod is None  # the stubs have no Python 2 builtins
        other.SetPyConfig(analysismgr.CPyConfig())
        assert other.fBuiltinMod.fLocalName == "builtins"
    finally:
        other.destroy()


def test_only_module_names_become_locations(factory, tmp_path):
    (tmp_path / "sibling.py").write_text("")
    here = location.CreateFromUrl("file:" + str(tmp_path))
    found = factory._FindPrimaryLocsForNames(["json", ".sibling", "../../etc/passwd", "a b", "", 3], here, False)
    assert [loc.fUrl.rsplit("/", 1)[-1] for loc in found] == ["__init__.py", "sibling.py"]


def test_the_module_file_cache_signals(factory):
    cache = factory._fModFileCache
    heard = []
    cache.connect("suspend", lambda: heard.append("suspend"))
    cache.connect("unsuspend", lambda aborted: heard.append(("unsuspend", aborted)))
    cache.Suspend()
    assert cache._SuspendedForRemote()
    cache.Unsuspend(True)
    assert heard == ["suspend", ("unsuspend", True)] and not cache._SuspendedForRemote()


def test_the_path_as_locations_and_the_helper_objects():
    config = analysismgr.CPyConfig()
    assert [loc.fUrl for loc in config.python_path_locs] == ["file:" + p for p in config.sys_path]
    config.python_path_locs = []
    assert config.python_path_locs == []
    mgr = analysismgr.CAnalysisMgr(analysismgr.CStdlibAnalysisFactory(config))
    assert mgr.fDaemon is None and mgr._fAnalysisDaemonProcess is None
    heard = []
    mgr.fHelperCallbackObj.connect("scan-queue-locs-added", lambda obj, locs: heard.append(locs))
    mgr.fHelperCallbackObj.emit("scan-queue-locs-added", mgr.fHelperCallbackObj, {1})
    assert heard == [{1}]


def test_mime_types_by_name_and_python_source(tmp_path):
    script = tmp_path / "tool"
    script.write_text("#!/usr/bin/env python3\nprint(1)\n")
    shell = tmp_path / "run"
    shell.write_text("#!/bin/sh\n")
    locs = {location.CreateFromUrl("file:" + str(tmp_path / name)): None for name in ("a.py", "b.PYI", "c.txt")}
    CFileAttribMgr().GetMultipleProbableMimeTypes(locs)
    assert [t in mime.kAnalyzableMimeTypes for t in locs.values()] == [True, True, False]
    names = ["a.py", "a.pyw", "a.pyi", "a.pi", "tool", "run", "missing"]
    assert [utils.IsPythonSource(location.CreateFromUrl("file:" + str(tmp_path / n))) for n in names] == [
        True, True, True, True, True, False, False]
