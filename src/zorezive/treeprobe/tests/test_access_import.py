"""Import statements: module texts, star imports and CAsName records."""
import pytest

from lines import parse  # noqa: F401 (fixture)
from vorntest import treeprobeprobe as probe
from zorezive import treeprobe as tp


@pytest.mark.parametrize("source, names", [
    ("import a", [("a", None)]), ("import a.b", [("a.b", None)]), ("import a.b as c", [("a.b", "c")]),
    ("import a.b, c as d", [("a.b", None), ("c", "d")])])
def test_import_names(parse, source, names):
    tree = parse(source)
    assert type(tree) is tp.CImportNamesStmt and probe.as_names(tree.GetAsNameList()) == names


@pytest.mark.parametrize("source, module, star, names", [
    ("from m import x", "m", False, [("x", None)]),
    ("from a.b import c as d", "a.b", False, [("c", "d")]),
    ("from . import x", ".", False, [("x", None)]),
    ("from .. import x", "..", False, [("x", None)]),
    ("from ..m import (a as b, c)", "..m", False, [("a", "b"), ("c", None)]),
    ("from ..m import (a as b)", "..m", False, [("a", "b")]),
    ("from . . m import x", "..m", False, [("x", None)]),
    ("from ...m import x", "...m", False, [("x", None)]),
    ("from m import (a,)", "m", False, [("a", None)]),
    ("from m import (x)", "m", False, [("x", None)]),
    ("from m import *", "m", True, [("*", None)])])
def test_from_import(parse, source, module, star, names):
    tree = parse(source)
    assert type(tree) is tp.CFromImportStmt
    assert tree.GetFromString() == module and tree.GetImportStar() is star
    assert probe.as_names(tree.GetAsNameList()) == names


def test_a_redefined_import_index_is_used():
    class Shifted(tp.CFromImportStmt):
        def _GetImportIndex(self):
            return 1

    assert Shifted().GetFromString() is None


def test_module_functions(parse):
    tree = parse("from a.b import c")
    assert tp._GetMatchingChildToken(tree, "import") == 2 and tp._GetMatchingChildToken(tree, "from") == 0
    assert tp._GetMatchingChildToken(tree, "nothing") == -1
    assert tp._GetMatchingChildToken(tree.GetChild(0), "from") == -1  # a leaf
    assert tp._TextForImportName([]) == "" and tp._TextForImportName(tree.fChildren[:2]) == "froma.b"
    assert probe.as_names([tp._ProcessSingleModuleNameAs(tree.GetChild(1))]) == [("a.b", None)]
    assert probe.as_names(tp._ProcessAsNamesList(tree.GetChild(3))) == [("c", None)]
    with pytest.raises(AttributeError):
        tp._TextForImportName([None])


@pytest.mark.parametrize("call", [lambda: tp._ProcessAsNamesList(1), lambda: tp._ProcessSingleModuleNameAs("x"),
                                  lambda: tp._GetMatchingChildToken(1.5, "x")])
def test_a_non_node_argument_is_a_type_error(call):
    with pytest.raises(TypeError, match=r"^Argument 'node' has incorrect type \(expected zorezive.treeprobe.CNode, "):
        call()


def test_the_text_argument_must_be_text(parse):
    with pytest.raises(TypeError, match="Argument 'text'"):
        tp._GetMatchingChildToken(parse("import a"), b"import")


def test_as_name_records_take_no_arguments():
    assert probe.as_names([tp.CAsName()]) == [(None, None)]
    with pytest.raises(TypeError):
        tp.CAsName(1)
