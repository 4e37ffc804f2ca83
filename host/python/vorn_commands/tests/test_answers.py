"""Answers as the commands show them, on a small project: reduced as the
engine reduces them, each named by its class and the file of the class (a
file outside the project by its module), each value once; and the engine's
diagnostic reports kept out of the results, on standard error."""
import io
import os
import subprocess
import sys

import pytest

HOST = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAIN = os.path.join(HOST, "vorn_demo.py")

FILES = {
    "other.py": "class Spec:\n    pass\n",
    "m.py": """\
from collections import Counter
from os.path import join
from typing import Tuple

from other import Spec


class Req:
    def __init__(self):
        self.spec: Spec = Spec()


def use(given: Spec, later: "Nowhere"):
    return given


t: Tuple[int, str] = (1, "a")
pair = (1, "a")
a = set('ab')
b = a | set('c')
c = b | a
""",
}


@pytest.fixture(scope="module")
def stack(tmp_path_factory):
    import analysisstack
    from guiutils import vgtk
    root = tmp_path_factory.mktemp("answers")
    for name, text in FILES.items():
        (root / name).write_text(text)
    previous = vgtk.set_loop(vgtk.MainLoop())  # nothing runs in idle time
    opened = analysisstack.Open(str(root))
    yield opened
    opened.close()
    vgtk.set_loop(previous)


@pytest.mark.parametrize("scope, expr, shown", [
    # An annotated attribute whose class another module defines: not the
    # hint's text in the scope where it was written.
    ("Req|0|.__init__|0|", "self.spec", ["instance Spec (other.py)"]),
    # A parameter's hint.
    ("use|0|", "given", ["instance Spec (other.py)"]),
    # A hint that names nothing the engine finds is all the answer says.
    ("use|0|", "later", ["instance Nowhere (m.py)"]),
    # An element of a tuple hint: the engine's hint in typing's Tuple.
    ("", "t[0]", ["instance int (builtins)"]),
    # The literal and its typed form are one value.
    ("", "pair", ["instance tuple[int, str] (builtins)"]),
    # Set unions whose element type the engine cannot tell: no subscripts
    # that stand for nothing known, none of its own text.
    ("", "b", ["instance set (builtins)"]),
    ("", "c", ["instance set (builtins)"]),
    # A class of a package outside the project: by its module.
    ("", "Counter", ["class Counter (collections)"]),
    # A name imported from a module means what the module's attribute means.
    ("", "join", ["def join (ntpath)", "def join (posixpath)"]),
    ("", "Req", ["class Req (m.py)"]),
], ids=["annotated-attribute", "hint", "unresolved-hint", "tuple-element", "one-value", "set-union", "union-of-unions",
        "outside-module", "from-os-path-import", "project-class"])
def test_answers_as_a_user_reads_them(stack, scope, expr, shown):
    from vorn_commands.answers import answer_texts
    from zorezive import namefacts as nf
    ctx = stack.ctx(60.0)
    try:
        resolved = stack.engine.Resolve(nf.FullyScopedName(stack.loc("m.py"), scope, expr), ctx)
        assert answer_texts(stack.engine, resolved, ctx, stack.mgr.fLocCache, stack.root) == shown
    finally:
        ctx.Done()


@pytest.mark.parametrize("pieces, out, err", [
    # A report and the lines that belong to it; a result line after it.
    (["Did not find primary in _FindAllClsOrDefSingles\nloc=L defined_scope_name='P|0|'\nall_singles=[]\n"
      "lookup_results=[]\nresult\n"],
     "result\n",
     "Did not find primary in _FindAllClsOrDefSingles\nloc=L defined_scope_name='P|0|'\nall_singles=[]\n"
     "lookup_results=[]\n"),
    # A line that only looks like a report's follower stays a result.
    (["loc=here\n"], "loc=here\n", ""),
    # Written in pieces, as the engine writes a line and its end apart.
    (["Exception raised when trying to parse: '(:u'", "\n", "  token list: []", "\n", "result", "\n"],
     "result\n", "Exception raised when trying to parse: '(:u'\n  token list: []\n"),
    # An instance scope list's report, with its follower, and a lone one.
    (["  Returned info_list for C|0| is incomplete cannot-scan\n    needs_scan_dict: {}\n"
      "  Empty info list for D|0|\nresult\n"],
     "result\n",
     "  Returned info_list for C|0| is incomplete cannot-scan\n    needs_scan_dict: {}\n"
     "  Empty info list for D|0|\n"),
], ids=["report-then-result", "look-alike", "in-pieces", "instance-lists"])
def test_the_engines_reports_go_to_standard_error(pieces, out, err):
    from vorn_commands.diagnostics import CEngineLines
    stdout, stderr = io.StringIO(), io.StringIO()
    lines = CEngineLines(stdout, stderr)
    for piece in pieces:
        lines.write(piece)
    assert (stdout.getvalue(), stderr.getvalue()) == (out, err)


@pytest.mark.slow
def test_a_command_meeting_re_pattern_keeps_the_report_off_its_results(tmp_path):
    # The engine tells that only the stub defines re.Pattern; the query's
    # line alone is on standard output.
    # The query has time enough to meet it on a busy machine too.
    (tmp_path / "r.py").write_text('import re\np = re.compile("a")\n')
    code = ("import sys; sys.argv[0] = %r; sys.path.insert(0, %r); import vorn_demo; "
            "from zorezive import typesolver; typesolver.kMaxInferenceTime = 60.0; "
            "sys.exit(vorn_demo.main(sys.argv[1:]))" % (MAIN, HOST))
    done = subprocess.run([sys.executable, "-O", "-c", code, "index", "--no-follow-imports", "--query", "r.py::p",
                           str(tmp_path)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert "Did not find primary in _FindAllClsOrDefSingles" in done.stderr.splitlines()
    assert any(line.startswith("lookup_results=") for line in done.stderr.splitlines())
    assert not any(line.startswith(("Did not find", "loc=", "all_singles=", "lookup_results="))
                   for line in done.stdout.splitlines()), done.stdout
    assert [line for line in done.stdout.splitlines() if line.startswith("query ")][0].startswith(
        "query during scan: r.py::p -> instance Pattern[str] (re) [")


@pytest.mark.parametrize("text, plain", [
    ("(:u/usr/lib/re/__init__.py :s bytes)|Any", "bytes|Any"),
    # Nested: the innermost first, then the part whose scope held it.
    ("(:u/a.py :sMatch|0|[(:u/b.py :s str)] X)", "X"),
    ("Match|0|[(:u/re.py :s bytes)].group|0|(self)->AnyStr", "Match|0|[bytes].group|0|(self)->AnyStr"),
    # A default value's parentheses are no pinned part.
    ("g|0|(a=(1, 2))->int", "g|0|(a=(1, 2))->int"),
])
def test_hint_texts_without_the_engines_pins(text, plain):
    from vorn_commands.answers import hint_text
    assert hint_text(text) == plain


def test_overloads_shows_a_generic_methods_defs_and_returns_as_written(tmp_path, capsys):
    import vorn_demo
    (tmp_path / "m.py").write_text('import re\nfound = re.match("a", "a")\nfound.group(1)\n')
    assert vorn_demo.main(["overloads", str(tmp_path / "m.py")]) == 0
    (line,) = [line for line in capsys.readouterr().out.splitlines() if "found.group(1)" in line]
    assert "overloads: Match|0|[" in line and "returns " in line and "(:u" not in line, line
