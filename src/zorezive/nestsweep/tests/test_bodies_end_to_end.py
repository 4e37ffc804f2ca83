"""End to end on the analysis manager: every scope's body as the scanners
get it (nestsweep's CNestBlockStore over the file's analysis) is what
Python's ast says it is, on a small project and on standard-library files."""
import itertools
import os
import sysconfig

import pytest

from singleton import GetSingletons
from vorn_commands import python_files
from vorn_commands.bodies import CompareFile, OpenAnalysis
from zorezive import nestsweep as ns
from zorezive import utils
from zorezive.analysismgr import LocationForPath

PROJECT = {
    "pkg/__init__.py": "from .shapes import *\n__all__ = ['Shape', 'Square']\n",
    "pkg/shapes.py": (
        "import math as m\n"
        "\n"
        "class Shape(object):\n"
        "    '''A shape.'''\n"
        "    sides = 0\n"
        "\n"
        "    def __init__(self, size):\n"
        "        self.size = size  # kept\n"
        "\n"
        "    @property\n"
        "    def area(self):\n"
        "        return 0\n"
        "\n"
        "# between the classes\n"
        "class Square(Shape):\n"
        "    sides = 4\n"
        "    @property\n"
        "    def area(self):\n"
        "        def square(x): return x * x\n"
        "        return square(self.size)\n"
        "    class Corner:\n"
        "        pass\n"
        "    if m.pi > 3:\n"
        "        def bigger(self):\n"
        "            return Square(\n"
        "  self.size + 1)\n"
        "        # at the body's level\n"
        "    # at the class's level\n"
        "def make(kind=Square, *args, **kw):\n"
        "    async def later():\n"
        "        await kind(*args)\n"
        "    return lambda: kind(1)\n"),
    "pkg/shapes.pyi": "class Shape:\n    sides: int\n    def __init__(self, size: int) -> None: ...\n",
}


@pytest.fixture
def stack(tmp_path, registry):
    for name, text in PROJECT.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    stack = OpenAnalysis(str(tmp_path))
    yield stack
    stack.close()


def check_files(stack, paths):
    store = stack.mgr.fNestBlockStore
    checked = scopes = 0
    wrong = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        loc = LocationForPath(path)
        try:
            compared = CompareFile(store, loc, text)
        except SyntaxError:
            continue
        finally:
            GetSingletons().fCacheMgr.DropAnalysis(loc)
        if compared is not None:
            checked += 1
            scopes += compared[0]
            wrong.extend((path,) + item for item in compared[1])
    return checked, scopes, wrong


def test_the_fixture_project_agrees_with_ast(stack, tmp_path):
    paths = [str(tmp_path / name) for name in PROJECT]
    assert check_files(stack, paths) == (3, 1 + 11 + 3, [])


def test_the_scanners_reach_the_same_store(stack, tmp_path):
    mgr = stack.mgr
    loc = LocationForPath(str(tmp_path / "pkg/shapes.py"))
    info = ns._CPerFileInfo(loc)
    assert info.fNestBlockStore is mgr.fNestBlockStore and info.fInfoCache is mgr.fInfoCache
    assert info.fPGenAnalyzer is mgr.fLogicalAnalyzer and info.fPrimaryScanName == ":p"
    stub = ns._CPerFileInfo(LocationForPath(str(tmp_path / "pkg/shapes.pyi")))
    assert stub.fPGenAnalyzer is mgr.fPyiLogicalAnalyzer
    assert info.GetAnalysis() is utils.GetAnalysisForLoc(loc) and info.GetActiveEditLineno() == -1
    body = mgr.fNestBlockStore.GetBody(loc, "Square|0|", include_comments=False)
    assert [line.fFirstLine for line in body] == [16, 17, 18, 21, 23, 24]
    # The lines are the analyzer's: it reads them.
    assert mgr.fLogicalAnalyzer.AnalyzeSingleLogical(body[1], False) is None and body[1].fParsed


def test_closing_destroys_the_store_before_the_record_cache(tmp_path, registry):
    stack = OpenAnalysis(str(tmp_path))
    mgr, store = stack.mgr, stack.mgr.fNestBlockStore
    order = []
    store.connect("destroy", lambda *_: order.append(("store", mgr.fInfoCache is not None)))
    stack.close()
    assert order == [("store", True)] and mgr.fNestBlockStore is None and mgr.fInfoCache is None


def test_a_hundred_library_files_agree_with_ast(stack):
    root = sysconfig.get_paths()["stdlib"]
    paths = list(itertools.islice(python_files(root), 130))
    checked, scopes, wrong = check_files(stack, paths)
    assert checked >= 100 and scopes > 1000
    assert wrong == []


def test_the_harness_fixture_project_agrees_with_ast(registry):
    import analysisstack
    root = os.path.join(os.path.dirname(analysisstack.__file__), "zorezive", "tests", "fixture_project")
    paths = sorted(os.path.join(folder, name) for folder, _, names in os.walk(root) for name in names
                   if name.endswith((".py", ".pyi")))
    stack = OpenAnalysis(root)
    try:
        checked, scopes, wrong = check_files(stack, paths)
    finally:
        stack.close()
    assert checked == len(paths) >= 6 and scopes > len(paths)
    assert wrong == []
