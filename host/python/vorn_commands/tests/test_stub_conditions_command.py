"""The stub-conditions command: the conditions the scanner tracks over the
body lines of each scope, the definitions under them kept and dropped by the
condition evaluator for the configured version, and the command's report
over the whole stub collection."""
import os
import re
import sys
import textwrap

import pytest

import analysisstack
import vorn_demo
from guiutils import vgtk
from vorn_commands import conditions
from zorezive import analysismgr

STUB = textwrap.dedent("""\
    import sys
    if sys.version_info >= (3,):
        text_type = str
    else:
        text_type = unicode
    def f(): ...
    if sys.version_info >= (3, 8):  # a comment ends the header: nothing tracked
        g = 1
    if sys.version_info < (3, 10):
        def h(): ...
        if sys.version_info >= (3, 9):
            inner = 1
        else:
            inner_else = 1
    # a comment at a lower indent does not end the branch
        both = 1
    elif sys.platform == "linux":
        k = 1
    else:
        after_elif = 1
    if sys.platform == "win32":
        w = 1
    if hasattr(os, 'fork'):
        forks = 1
    if sys.version_info[0] >= (3,):
        odd = 1
    if sys.version_info >= (3, 0) or (x):
        loose = 1
    class C:
        if sys.version_info >= (3, 11):
            def m(self): ...
        else:
            def m(self, x): ...
    if sys.version_info >= (3, 9): one_line = 1
""")


@pytest.fixture(scope="module")
def stack(tmp_path_factory):
    previous = vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
    opened = analysisstack.Open(str(tmp_path_factory.mktemp("project")), python_version=(3, 9, 1))
    yield opened
    opened.close()
    vgtk.set_loop(previous)


@pytest.fixture
def stub_dir(tmp_path):
    (tmp_path / "mod.pyi").write_text(STUB)
    return tmp_path


def test_the_conditions_each_scope_tracks(stack, stub_dir):
    found = conditions.ReadConditionalDefinitions(str(stub_dir / "mod.pyi"), stack.mgr.fPyiLogicalAnalyzer)
    assert dict(found) == {
        ("", b"(sys.version_info>=(3,))"): 1,              # text_type
        ("", b"(not sys.version_info>=(3,))"): 1,
        # h, both, and the lines of the inner if and else: the outer condition only
        ("", b"(sys.version_info<(3,10))"): 4,
        ("", b"(hasattr(os,'fork'))"): 2,                  # forks, and the header's own call record
        ("", b"(sys.version_info[0]>=(3,))"): 1,           # the operator follows the first "]"
        ("", b"(sys.version_info>=(3,0)or(x))"): 1,        # only token positions are read
        ("C|0|", b"(sys.version_info>=(3,11))"): 1,
        ("C|0|", b"(not sys.version_info>=(3,11))"): 1,
    }


@pytest.mark.parametrize("toks, simple", [
    (["sys", ".", "version_info", ">=", "(", "3", ",", "0", ")"], True),
    (["sys", ".", "version_info", "<", "[", "3", ",", "8", "]"], True),
    (["sys", ".", "version_info", "[", ":", "2", "]", "==", "(", "3", ",", "5", ")"], True),
    (["hasattr", "(", "os", ",", "'fork'", ")"], True),
    (["sys", ".", "version_info", ">=", "3"], False),
    (["sys", ".", "version_info", "[", "0", "]", ">=", "3"], False),
    (["sys", ".", "version_info"], False),
    (["sys", ".", "version_info", "is", "not", "None"], False),
    (["sys", ".", "version_info", "[", "0"], False),
    (["not", "hasattr", "(", "os", ",", "'fork'", ")"], False),
    (["hasattr", "(", "os", ".", "path", ",", "'join'", ")"], False),
    (["flag"], False),
    ([], False),
])
def test_simple_conditions(toks, simple):
    assert conditions.IsSimpleCondition(toks) is simple


def test_definitions_kept_and_dropped_for_the_configured_version(stack, stub_dir):
    counts = conditions.CountStubConditions(stack, str(stub_dir))
    # Under 3.9.1: kept text_type, the four under < (3, 10), loose and the
    # class's else branch; dropped the else of text_type, the two under
    # hasattr (os.fork resolves to nothing), odd (3 >= (3,) cannot be
    # evaluated) and the class's if branch.
    assert (counts.files, counts.unreadable) == (1, 0)
    assert (counts.kept, counts.dropped) == (7, 5)
    assert counts.kinds == {"version": 7, "hasattr": 1}
    assert dict(counts.messages) == {"Bad conditional: (sys.version_info[0]>=(3,))": 1}
    again = conditions.CountStubConditions(stack, str(stub_dir))  # answers from the cache: no message
    assert (again.kept, again.dropped, dict(again.messages)) == (7, 5, {})


@pytest.mark.skipif(not os.path.isdir(analysismgr.kStubDir), reason="no stub collection installed")
def test_the_command_over_the_stub_collection(capsys):
    assert vorn_demo.main(["stub-conditions"]) == 0
    out = capsys.readouterr().out.splitlines()
    stubs = sum(1 for _ in conditions.StubFiles(analysismgr.kStubDir))
    assert out[0] == "%d stub files read (0 unreadable), Python %d.%d.%d" % ((stubs,) + sys.version_info[:3])
    kept, dropped = map(int, re.fullmatch(r"conditional definitions: (\d+) kept, (\d+) dropped", out[1]).groups())
    assert kept > 0 and dropped > 0
    assert re.fullmatch(r"distinct conditions: \d+ \(.*version \d+.*\)", out[2])
    assert re.fullmatch(r"definitions under conditions that printed a message: \d+", out[3])
    # An older version keeps fewer of the same definitions; it is the one
    # given, its micro version included.
    assert vorn_demo.main(["stub-conditions", "--python", "3.7.9"]) == 0
    older = capsys.readouterr().out.splitlines()
    assert older[0].endswith("Python 3.7.9")
    old_kept, old_dropped = map(int, re.fullmatch(r"conditional definitions: (\d+) kept, (\d+) dropped",
                                                  older[1]).groups())
    assert old_kept + old_dropped == kept + dropped and old_kept < kept
