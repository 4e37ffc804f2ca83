"""The module set-up: exported entries, constants, the modules it binds as
attributes, and the constructor default."""
import importlib

import pytest

from vorntest import treeprobeprobe as probe
from zorezive import treeprobe as tp

INSTANCE_NAMES = {"kListInstanceName": b":tlist|0|:", "kDictInstanceName": b":tdict|0|:",
                  "kSetInstanceName": b":tset|0|:", "kTupleInstanceName": b":ttuple|0|:",
                  "kStringInstanceName": b":tstr|0|:", "kUnicodeInstanceName": b":tunicode|0|:",
                  "kBytesInstanceName": b":tbytes|0|:", "kIntLiteralName": b":tint|0|:",
                  "kFloatLiteralName": b":tfloat|0|:"}


def test_the_exported_table_holds_two_entries_in_order():
    assert list(tp.__vorn_exports__) == ["__FinishedWithNode", "IsTupleLiteralNode"]


def test_the_exported_tuple_literal_test_answers_for_nodes_and_none():
    assert probe.is_tuple_literal(tp.CNode()) == 0 and probe.is_tuple_literal(None) == 0


def test_constants():
    assert (tp.kPy2DefaultGrammar, tp.kPy3DefaultGrammar) == ("Python-Grammar-2.7", "Python-Grammar-3.8")
    assert {name: getattr(tp, name) for name in INSTANCE_NAMES} == INSTANCE_NAMES
    assert tp.kLiteralPrefix == b":t"


def test_the_named_literals_are_native_only():
    assert not hasattr(tp, "kNamedLiterals")


@pytest.mark.parametrize("cls_name, expected", [("list", b":tlist|0|:"), ("a.b", b":ta|0|.b|0|:"),
                                                ("a|2|", b":ta|2|:")])
def test_builtin_instance_names(cls_name, expected):
    assert tp._GetBuiltinInstanceName(cls_name) == expected


@pytest.mark.parametrize("attribute, module", [
    ("keyword", "keyword"), ("re", "re"), ("sys", "sys"), ("token", "token"), ("os", "os"), ("time", "time"),
    ("pgen", "lib2to3.pgen2.pgen"), ("_quickpath", "zorezive._quickpath"), ("textkit", "zorezive.textkit"),
    ("config", "config"), ("stanza", "zorezive.stanza"), ("namefacts", "zorezive.namefacts"),
    ("logicalinspect", "zorezive.logicalinspect"), ("reflect", "vornutils.reflect"),
    ("sprout", "zorezive.sprout"), ("utils", "zorezive.utils")])
def test_modules_bound_as_attributes(attribute, module):
    assert getattr(tp, attribute) is importlib.import_module(module)


def test_the_default_grammar_is_fixed_at_set_up(monkeypatch):
    monkeypatch.setattr(tp, "kPy3DefaultGrammar", "No-Such-Grammar")
    assert tp.CPGenParserImpl((3, 9, 0)).ParseTokenListToNode(["x"], False) is not None


def test_finished_with_node_is_registered_last():
    assert list(vars(tp))[-1] == "FinishedWithNode"


def test_the_analyzer_interface_is_abstract():
    assert issubclass(tp.CPGenParserImpl, tp.CPGenAnalyzer) and issubclass(tp.CPGenAnalyzer, tp.sprout.NodeConverter)
    with pytest.raises(NotImplementedError):
        tp.CPGenAnalyzer().AnalyzeSingleLogical(None, False)
    with pytest.raises(TypeError, match="Argument 'logical' has incorrect type"):
        tp.CPGenAnalyzer().AnalyzeSingleLogical("x = 1", False)


@pytest.mark.parametrize("blocked", ["zorezive.logicalinspect", "vornutils.reflect", "zorezive.sprout"])
def test_a_module_that_cannot_be_imported_fails_the_import(blocked):
    import subprocess
    import sys
    code = ("import sys\n"
            "sys.modules[%r] = None\n"
            "try:\n"
            "    import zorezive.treeprobe\n"
            "except ImportError as exc:\n"
            "    print(type(exc).__name__, 'zorezive.treeprobe' in sys.modules)\n" % blocked)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out == "ModuleNotFoundError False\n"
