"""Script subclasses of the statement and argument nodes: native callers
run their overrides and check the results; the script-visible methods run
the native bodies."""
import pytest

from conftest import leaf, make_factory, rule
from vorntest import treeprobeprobe as probe
from zorezive import treeprobe as tp

COMMA, STAR, NUMBER = 12, 16, 2


class Delegating(tp.CYieldArg):
    def GetValue(self):
        return self.GetChild(0)

    def IsYieldFrom(self):
        return "yes"


def test_a_yield_reads_its_argument_through_the_argument_table():
    args = make_factory(keywords=("from", "yield"), rule_class=Delegating)
    arg = rule(args, [probe.keyword(args, "from", 1), leaf(args, "g", 2)])
    exprs = make_factory(keywords=("yield",), rule_class=tp.CYieldExpr)
    expr = rule(exprs, [probe.keyword(exprs, "yield", 0), arg])
    assert expr.GetValue().fText == "from" and expr.IsYieldFrom() is True
    # The argument's own script-visible methods are the native bodies.
    assert tp.CYieldArg.GetValue(arg).fText == "g" and tp.CYieldArg.IsYieldFrom(arg) is True
    tp.FinishedWithNode(expr)


class Counted(tp.CExprStmt):
    def GetEqualCount(self):
        return 7


class Broken(tp.CExprStmt):
    def GetEqualCount(self):
        raise KeyError("broken")


def test_the_equal_count_override_and_its_failure(unraisable):
    assert probe.equal_count(Counted()) == 7
    with unraisable() as seen:
        assert probe.equal_count(Broken()) == 0
    assert len(seen) == 1 and isinstance(seen[0][1], KeyError)


def test_the_native_equal_count(factory):
    stmt = rule(make_factory(rule_class=tp.CExprStmt), [leaf(factory, "a"), probe.operator(factory, "=", 1),
                                                         leaf(factory, "1", 2, NUMBER)])
    assert probe.equal_count(stmt) == 1 and stmt.GetEqualCount() == 1
    tp.FinishedWithNode(stmt)


class Names(tp.CGlobalStmt):
    def GetUtf8NameList(self):
        return ("a",)


def test_a_name_list_override_must_give_a_list():
    with pytest.raises(TypeError, match="^Expected list, got tuple$"):
        probe.name_list(Names())
    # Without a children list the native body fails as len() of None does.
    with pytest.raises(TypeError, match="has no len"):
        probe.name_list(tp.CGlobalStmt())


def test_an_unexpected_parameter_list_child_is_an_assertion_failure(factory):
    arglist = rule(make_factory(rule_class=tp.CDefiningArglistNode),
                   [leaf(factory, "a"), probe.operator(factory, "+", 1), leaf(factory, "b", 2)])
    with pytest.raises(AssertionError, match=r"^Text is not \( or \): text = '\+', "
                                             r"type\(child\) = <class 'zorezive.treeprobe.CNode'>$"):
        tp.GetDefiningArgInfoList(arglist)
    tp.FinishedWithNode(arglist)


def test_with_assertions_off_an_unexpected_parameter_list_child_is_skipped(run_optimized):
    script = ("import sys\n"
              "sys.path.insert(0, 'src/zorezive/treeprobe/tests')\n"
              "from conftest import leaf, make_factory, rule\n"
              "from vorntest import treeprobeprobe as probe\n"
              "from zorezive import treeprobe as tp\n"
              "f = make_factory(rule_class=tp.CDefiningArglistNode)\n"
              "arglist = rule(f, [leaf(f, 'a'), probe.operator(f, '+', 1), leaf(f, 'b', 2)])\n"
              "print([info.name.fText for info in tp.GetDefiningArgInfoList(arglist)])\n")
    # Nothing separates a and b, so b's name replaces a's in the one record.
    assert run_optimized(script) == "['b']\n"


# An atom class of the parser's table whose overrides answer what no atom
# would, or hand their own node back to the pools in the middle of the walk;
# run in a child, where a read of a non-node as a node would be a crash.
BAD_ATOM = """
import sys
from zorezive import treeprobe as tp
from zorezive.utils import GetLogicalsFromText
how = sys.argv[1]
tp.reflect.ReportCurrentException = lambda *args, **kwargs: None
class Atom(tp.CAtom):
    def GetChild(self, i):
        if how == "finished":
            tp.NotCompiledFinishedWithNode(self)
            return super().GetChild(i)
        return None if how == "none" else 42
    def GetInitialBracket(self):
        if how == "finished":
            tp.NotCompiledFinishedWithNode(self)
        return super().GetInitialBracket()
for state, cls in list(tp.CPGenParserImpl.kClsForState.items()):
    if cls is tp.CAtom:
        tp.CPGenParserImpl.kClsForState[state] = Atom
analyzer = tp.CPGenAnalyzerImpl((3, 9, 0), embedded_code_ops=tp.CEmbeddedCodeOps())
for source in ["x = 'a' 'b'", "x = (1)", "a, b = (1, 2)", "x = (((a)))", "x = -(1)", "f((a))", "x = (a).b"]:
    outcome = analyzer.AnalyzeSingleLogical(GetLogicalsFromText(source + "\\n")[0], False)
    assert outcome is None or isinstance(outcome, Exception), outcome
print("done")
"""


@pytest.mark.parametrize("how", ["none", "int", "finished"])
def test_an_atom_override_answering_no_node_is_refused_not_read(how):
    import subprocess
    import sys
    child = subprocess.run([sys.executable, "-c", BAD_ATOM, how], capture_output=True, text=True, timeout=120)
    assert child.returncode == 0 and child.stdout.split()[-1:] == ["done"], child.stderr[-2000:]


def test_script_placed_children_that_are_no_nodes_are_refused(parser):
    from conftest import logical
    converter = tp.CNodeToTextConverterImpl(True, True, True)
    walker = tp.CNodeWalker((3, 9, 0))
    tree = parser.ParseToNode(logical("x = (1)"), False)
    atom = tree.fChildren[-1]
    atom.fChildren[1] = 42
    with pytest.raises(TypeError):
        converter.TextForNode(tree)
    with pytest.raises(TypeError):
        walker._TypeEquivForNode(atom, None)
    atom.fChildren[1] = tp.CNode()
