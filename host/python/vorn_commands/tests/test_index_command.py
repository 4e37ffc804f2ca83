"""The index command: the background analysis of a copy of the standard
library's json package through the main loop, in a child process as the
user runs it, its database kept between two runs; queries answered while it
runs; what it refuses before scanning; and a database that refuses every
write."""
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import sysconfig
import types

import pytest

HOST = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAIN = os.path.join(HOST, "vorn_demo.py")
JSON = os.path.join(sysconfig.get_paths()["stdlib"], "json")

END = re.compile(r"^end: (\d+) files queued, (\d+) scans run, (\d+) records stored, (\d+) slices, "
                 r"longest slice (\d+) ms, ([\d.]+) s \(([\d.]+) s of it waiting out the interval between two "
                 r"scans of a file\)$")
PROGRESS = re.compile(r"^progress: \d+s; primary: \d+ files scanned, \d+ queued; derived: \d+ files scanned, "
                      r"\d+ queued; waiting \d+ \(for the interval between two scans of their file\)$")


def run_main(*args, timeout=600):
    return subprocess.run([sys.executable, "-O", MAIN] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=timeout)


@pytest.fixture
def project(tmp_path):
    return shutil.copytree(JSON, tmp_path / "json", ignore=shutil.ignore_patterns("__pycache__"))


def end_line(done):
    assert done.returncode == 0, done.stderr
    assert "Traceback" not in done.stderr + done.stdout
    last = done.stdout.splitlines()[-1]
    match = END.match(last)
    assert match, last
    seconds, waited = float(match.group(6)), float(match.group(7))
    assert 0.0 <= waited <= seconds + 0.1, last
    return [int(n) for n in match.groups()[:5]]


def scans_done(db):
    conn = sqlite3.connect(str(db))
    try:
        return dict(conn.execute("SELECT url, scans_done FROM files").fetchall())
    finally:
        conn.close()


def test_a_package_indexed(project, tmp_path, scanned_basics):
    db = scanned_basics.copy(tmp_path / "index.db")
    # The options before the project, as the help shows them.
    first = run_main("index", "--db", str(db), "--no-follow-imports", str(project))
    files, scans, records, slices, longest = end_line(first)
    assert files == 5 and slices >= 1 and longest >= 0
    # Each progress line: per kind of scan, the files scanned so far (never
    # fewer than a second before) and the files still queued.
    scanned = [(0, 0)]
    for line in first.stdout.splitlines()[:-1]:
        assert PROGRESS.match(line), line
        counts = tuple(int(n) for n in re.findall(r"(\d+) files scanned", line))
        assert counts >= scanned[-1] and counts[0] >= scanned[-1][0] and counts[1] >= scanned[-1][1], line
        scanned.append(counts)
    # Every file of the package has its records and its derived scan done,
    # and the database holds what the summary says.
    done = scans_done(db)
    for name in os.listdir(project):
        url = next(url for url in done if url.endswith("/json/" + name))
        assert ":d" in done[url].split(","), (name, done[url])
    assert scans >= 2 * files
    conn = sqlite3.connect(str(db))
    try:
        assert conn.execute("SELECT COUNT(*) FROM records").fetchone()[0] == records > 0
        assert conn.execute("SELECT COUNT(DISTINCT file_id) FROM records").fetchone()[0] >= files
    finally:
        conn.close()


@pytest.mark.slow
def test_a_progress_line_comes_every_second_while_the_planners_reports_pause(project, tmp_path, scanned_basics):
    # The planner stops its status reports whenever every request left waits
    # out the interval between two scans of its file (at the end of a large
    # run, for seconds); here they stop after their first tick, and a file
    # changed before its derived scan, one of its scopes scanned again then,
    # makes the run end with that wait.
    from test_index_interrupted import CHANGED_AT_POINT
    code = ("import harnessplanner\nharnessplanner.CHarnessPassPlanner._CB_UpdateStatus = lambda self: False\n"
            + CHANGED_AT_POINT)
    db = scanned_basics.copy(tmp_path / "index.db")
    done = subprocess.run([sys.executable, "-O", "-c", code, "derived-before-then-scope-asked",
                           str(project / "encoder.py"), "\n# changed\n", "index", "--db", db, "--no-follow-imports",
                           str(project)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, timeout=600)
    end_line(done)
    seconds, waited = END.match(done.stdout.splitlines()[-1]).group(6, 7)
    seconds = float(seconds)
    # Each line after the first that finds nothing queued but the wait
    # stands for a second of it, however late a busy machine makes it.
    lines = [line for line in done.stdout.splitlines() if PROGRESS.match(line)]
    idle = [line for line in lines if re.search(r"primary: \d+ files scanned, 0 queued; derived: \d+ files scanned, "
                                                 r"0 queued; waiting [1-9]", line)]
    assert len(idle) >= 2 and float(waited) >= len(idle) - 1, done.stdout
    shown = [int(line.split()[1][:-2]) for line in lines]
    # At least one line past the planner's last report, and about one a second.
    assert shown == sorted(set(shown)) and len(shown) >= int(seconds * 0.75) >= 2, done.stdout


def test_a_second_run_finds_every_file_current(project, tmp_path, scanned_basics):
    db = scanned_basics.copy(tmp_path / "index.db")
    files, _scans, records, _, _ = end_line(run_main("index", "--db", str(db), "--no-follow-imports", str(project)))
    done = scans_done(db)
    assert all(sorted(done[url].split(",")) == [":d", ":p"] for url in done if "/json/" in url), done
    second = run_main("index", "--db", str(db), "--no-follow-imports", str(project))
    again = end_line(second)
    assert again[0] == files and again[1] == 0, second.stdout
    assert again[2] == records


def run_main_asking_at_once(*args, timeout=600):
    """run_main with the queries answered before the first slice runs."""
    code = ("import sys; sys.argv[0] = %r; sys.path.insert(0, %r); import vorn_demo; "
            "from vorn_commands import index; index.kQueryDelayMs = 0; "
            "sys.exit(vorn_demo.main(sys.argv[1:]))" % (MAIN, HOST))
    return subprocess.run([sys.executable, "-O", "-c", code] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=timeout)


def test_queries_during_the_scan(project, tmp_path, scanned_basics):
    # Asked once the files are queued and before the first slice runs. Later
    # on, an answer may be incomplete whatever the query scans itself: the
    # background's derived scans infer with scanning forbidden, and what they
    # found incomplete for a scope not yet scanned ("cannot-scan") is kept in
    # the engine's caches and handed to every later inference that reuses it,
    # until that scope is scanned (see the test below). Where the slices
    # stand at a given moment varies from run to run; before the first one
    # nothing of that kind is kept.
    db = scanned_basics.copy(tmp_path / "index.db")
    done = run_main_asking_at_once("index", "--db", db, "--no-follow-imports", "--query", "__init__.py::JSONDecoder",
                                   "--query", "decoder.py:JSONDecoder|0|:self.parse_object", str(project))
    end_line(done)
    lines = done.stdout.splitlines()
    asked = [line for line in lines if line.startswith("query ")]
    assert len(asked) == 2
    # Answered well within a second, while files were still queued; the
    # class where it is defined, every scope it needs scanned on demand.
    match = re.match(r"^query during scan: __init__.py::JSONDecoder -> class JSONDecoder \(decoder.py\) "
                     r"\[(\d+) ms, complete\]$", asked[0])
    assert match, asked[0]
    assert int(match.group(1)) < 1000
    assert asked[1].startswith("query during scan: decoder.py:JSONDecoder|0|:self.parse_object -> ")
    # The scan went on to its end after the queries.
    assert lines.index(asked[-1]) < len(lines) - 1


def test_a_query_is_during_the_scan_only_when_a_scan_runs(project, tmp_path, scanned_basics):
    """Asked before the first slice, while the files are queued: during the
    scan in a first run, after it in a second run, whose queued requests
    only find the files current and scan nothing."""
    db = scanned_basics.copy(tmp_path / "index.db")
    for run, scans, when in (("first", r"[1-9]\d*", "during"), ("second", "0", "after")):
        done = run_main_asking_at_once("index", "--db", db, "--no-follow-imports", "--query",
                                       "__init__.py::JSONDecoder", str(project))
        lines = done.stdout.splitlines()
        assert re.match(r"^end: \d+ files queued, %s scans run, " % scans, lines[-1]), (run, lines[-1])
        asked = [line for line in lines if line.startswith("query ")]
        assert len(asked) == 1 and asked[0].startswith("query %s scan: " % when), (run, asked)


# Queries whose answers once took the run down or said nothing: meanings
# whose class names hold a location (a tuple, a generic instance, a file
# object), and queries that cannot be answered; good ones after them. An
# answer is followed by its time and state (during the scan, whether it is
# complete depends on where the slices stand).
QUERY_TABLE = [
    ("m.py::pair", r"instance tuple\[int, str\] \(builtins\)"),
    ("m.py::boxes", r"instance list\[int\] \(builtins\)"),
    ("m.py::out", r".*instance TextIOWrapper \(io\).*"),
    ("m.py:Bad|0|:x", r"\(failed: m\.py has no scope Bad\|0\|\)"),
    ("m.py:names:x", r"\(failed: not a scope name: names \(.*\)\)"),
    ("m.py:A|0|.nope|0|:x", r"\(failed: m\.py has no scope A\|0\|\.nope\|0\|\)"),
    ("m.py::(", r"\(failed: not a Python expression: \(\)"),
    ("m.py:A|0|.m|0|:self", r"instance A \(m\.py\)"),
    ("m.py::A", r"class A \(m\.py\)"),
]
kFixture = ("from typing import List\n"
            "pair = (1, 'a')\n"
            "boxes: List[int] = []\n"
            "out = open('f', 'w')\n"
            "class A:\n"
            "    def m(self):\n"
            "        return self\n")


def test_every_query_is_answered_or_fails_on_its_own_line(tmp_path, scanned_basics):
    # Each query, whatever it meets, has its line; the run goes to its end
    # and its exit status tells that some failed. Twice over one database:
    # the second run finds the file current and ends before the queries'
    # time, and answers them after the scan.
    (tmp_path / "p").mkdir()
    (tmp_path / "p" / "m.py").write_text(kFixture)
    args = ["index", "--db", scanned_basics.copy(tmp_path / "index.db"), "--no-follow-imports"]
    for query, _ in QUERY_TABLE:
        args += ["--query", query]
    for run in ("first", "second"):
        done = run_main(*args, str(tmp_path / "p"))
        assert "Traceback" not in done.stdout + done.stderr, done.stderr
        assert done.returncode == 1, (run, done.stdout, done.stderr)
        assert done.stderr.strip() == "scripts/main index: 4 of 9 queries failed", done.stderr
        lines = done.stdout.splitlines()
        asked = [line for line in lines if line.startswith("query ")]
        assert len(asked) == len(QUERY_TABLE), (run, done.stdout)
        for line, (query, answer) in zip(asked, QUERY_TABLE):
            state = r" \[\d+ ms, (complete|incomplete: [\w-]+)\]" if not answer.startswith(r"\(failed") else ""
            pattern = r"^query (during|after) scan: %s -> %s%s$" % (re.escape(query), answer, state)
            assert re.match(pattern, line), (run, line)
        assert END.match(lines[-1]), lines[-1]
    assert all(line.startswith("query after scan: ") for line in asked), asked
    assert END.match(lines[-1]).group(2) == "0"


def test_a_query_too_deep_for_the_parser_fails_in_a_line_of_readable_length(tmp_path, scanned_basics):
    (tmp_path / "p").mkdir()
    (tmp_path / "p" / "m.py").write_text("a = 1\n")
    deep = "+".join(["a"] * 5000)
    done = run_main("index", "--db", scanned_basics.copy(tmp_path / "index.db"), "--no-follow-imports",
                    "--query", "m.py::" + deep, str(tmp_path / "p"))
    assert (done.returncode, done.stderr) == (1, "scripts/main index: 1 of 1 queries failed\n"), done.stderr
    (line,) = [line for line in done.stdout.splitlines() if line.startswith("query ")]
    assert re.match(r"query (during|after) scan: m\.py::(a\+)+.*\.\.\. -> \(failed: an expression nested too "
                    r"deeply for Python's parser: (a\+)+.*\.\.\.\)$", line), line
    assert len(line) < 500, line


@pytest.mark.parametrize("blind_first, answer", [(False, (["B|0|"], None)), (True, ([], "cannot-scan"))],
                         ids=["nothing-kept", "kept-by-a-blind-inference"])
def test_a_query_that_may_scan_meets_what_an_inference_without_scanning_kept(tmp_path, blind_first, answer,
                                                                             scanned_basics):
    # The point a query can meet between two slices: a derived scan (which
    # infers with scanning forbidden) has resolved a name in a scope whose
    # primary scan is still to come. Its incomplete result is kept with its
    # reason, and a query that may scan reuses it as it stands: it scans
    # nothing and is incomplete too, until the scope is scanned; then the
    # kept result goes and the query is answered in full.
    import analysisstack
    from zorezive import _quickpath
    from zorezive import namefacts as nf
    (tmp_path / "b.py").write_text("class B:\n    pass\n")
    (tmp_path / "a.py").write_text("from b import B\n")
    stack = analysisstack.Open(str(tmp_path), db_path=scanned_basics.copy(tmp_path / "index.db"))
    try:
        planner = stack.mgr.fPassPlanner
        term = nf.FullyScopedName(stack.loc("a.py"), "", "B")

        def ask(dont_scan=False):
            ctx = stack.engine.NewContext(_quickpath.GetNowTime() + 10.0, dont_scan=dont_scan)
            try:
                found = stack.engine.Resolve(term, ctx)
                return sorted(single.GetDefinedScopeName() for single in found or ()), ctx.fReasonIncomplete
            finally:
                ctx.Done()

        if blind_first:
            assert ask(dont_scan=True) == ([], "cannot-scan")
        assert ask() == answer
        assert bool(planner.fScansRun) is not blind_first
        # The background scans a.py: what was kept for its scope goes.
        assert stack.ScanFile("a.py")
        assert ask() == (["B|0|"], None)
    finally:
        stack.close()


@pytest.mark.parametrize("args, message", [
    (["--db", "{missing}/index.db"], "no such folder for the database"),
    (["--db", "{folder}"], "is a folder, not a database file"),
    (["--db"], "expected one argument"),
    (["--query"], "expected one argument"),
    (["--query", "decoder.py:JSONDecoder"], "not FILE:SCOPE:EXPR"),
    (["--query", ":JSONDecoder:x"], "not FILE:SCOPE:EXPR"),
    (["--query", "nowhere.py::x"], "not in the project: nowhere.py"),
    (["--query", "../outside.py::x"], "not in the project"),
], ids=["db-folder-missing", "db-is-folder", "db-without-value", "query-without-value", "query-two-parts",
        "query-no-file", "query-file-missing", "query-file-outside"])
def test_bad_options_stop_before_scanning(project, tmp_path, args, message):
    names = {"missing": str(tmp_path / "no-such-folder"), "folder": str(tmp_path)}
    (tmp_path / "outside.py").write_text("x = 1\n")
    # The project first, so that an option left without its value is last.
    done = run_main("index", str(project), *[arg.format(**names) for arg in args])
    assert done.returncode == 2, (done.stdout, done.stderr)
    assert done.stderr.startswith("usage: ") and message in done.stderr, done.stderr
    assert "Traceback" not in done.stderr and done.stdout == ""
    assert not os.path.exists(os.path.join(names["missing"], "index.db"))


def test_a_file_that_cannot_be_decoded_is_named_and_left_out(tmp_path, scanned_basics):
    root = tmp_path / "proj"
    root.mkdir()
    (root / "good.py").write_text("def f(a):\n    return a\n")
    # Latin-1 without a coding line: the interpreter refuses it too.
    (root / "latin.py").write_bytes(b"x = 'caf\xe9'\n")
    done = scanned_basics.run("index", "--no-follow-imports", str(root))
    assert done.returncode == 0 and "Traceback" not in done.stderr, done.stderr
    assert done.stderr.splitlines() == ["skipped %s: cannot be decoded: invalid or missing encoding declaration"
                                        % (root / "latin.py")]
    lines = done.stdout.splitlines()
    assert END.match(lines[-2]).group(1) == "1"
    assert lines[-1] == "files skipped: 1 (they cannot be read or decoded; each is named on standard error)"


def test_a_file_holding_nul_bytes_is_stored_whole_and_a_second_run_scans_nothing(tmp_path, scanned_basics):
    # NUL bytes in a string, on a line of their own, and in the text of a
    # base class, an annotation and a default: the records' texts hold them.
    root = tmp_path / "proj"
    root.mkdir()
    (root / "nul.py").write_bytes(b"a = 1\nb = 'x\x00y'\nclass N:\n    pass\n\x00\nc = N()\n")
    (root / "bases.py").write_bytes(b"from typing import List\nclass K(List['a\x00b']):\n"
                                    b"    def f(self, a: 'st\x00r' = b'\x00'):\n        return a\nz = K\n")
    db = scanned_basics.copy(tmp_path / "index.db")
    args = ["index", "--db", db, "--no-follow-imports", "--query", "nul.py::N", "--query", "bases.py::z", str(root)]
    runs = [scanned_basics.run(*args, timeout=300) for _ in range(2)]
    for done in runs:
        assert done.returncode == 0 and "Traceback" not in done.stderr, (done.stdout, done.stderr)
        lines = done.stdout.splitlines()
        assert [line for line in lines if not line.startswith(("progress: ", "query ", "end: "))] == [], lines
        assert [re.sub(r"^query \w+ scan: ", "", line.split(" [")[0]) for line in lines
                if line.startswith("query ")] == ["nul.py::N -> class N (nul.py)", "bases.py::z -> class K (bases.py)"]
    assert END.match(runs[1].stdout.splitlines()[-1]).group(2) == "0"
    conn = sqlite3.connect(db)
    try:
        stored = conn.execute("SELECT f.url, f.scans_done, r.class_equivs, r.import_equivs FROM files f"
                              " JOIN records r USING (file_id) WHERE r.for_scope = '' AND r.scan_name = ':p'"
                              " AND f.url LIKE ? ORDER BY f.url", ("file:%s/%%" % root,)).fetchall()
    finally:
        conn.close()
    # The equivalents as the module's record has them, a NUL made "?".
    assert stored == [("file:%s/bases.py" % root, ":d,:p", b":cK|0|(List['a?b'])", b":ftyping List"),
                      ("file:%s/nul.py" % root, ":d,:p", b":cN|0|()", b"")]


def test_a_database_that_refuses_every_write_is_told(project, tmp_path, monkeypatch, capsys, scanned_basics):
    # In this process, on a loop whose clock moves only when it has nothing
    # to run: the record cache's retries with their growing back-off pass
    # at once, the slices themselves still run on the wall clock.
    import vorn_demo
    from analysisdb import database
    from guiutils import vgtk
    from vorn_commands import index as index_module
    vorn_demo.load_commands()
    monkeypatch.setattr(database.CAnalysisDb, "_Write", lambda self, work: False)
    previous = vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
    try:
        args = types.SimpleNamespace(project=str(project), db=scanned_basics.copy(tmp_path / "busy.db"),
                                     no_follow_imports=True, query=[], rest=[])
        status = index_module.index(args)
    finally:
        vgtk.set_loop(previous)
    out, err = capsys.readouterr()
    assert status == 1
    assert END.match(out.splitlines()[-1])
    assert re.search(r"scripts/main index: the analysis database .*busy\.db stayed busy: [1-9]\d* records were not written",
                     err), err


def test_the_main_job_without_a_command(project, scanned_basics):
    # Index with imports followed, then a class, a def and an imported name
    # of the largest file from the finished analysis, then the debugger demo.
    done = scanned_basics.run(str(project))
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    ends = [line for line in lines if line.startswith("end: ")]
    assert len(ends) == 1 and END.match(ends[0])
    at = lines.index("queries of the largest file with a class, a def and an import, encoder.py:")
    assert lines.index(ends[0]) < at
    asked = lines[at + 1:at + 4]
    patterns = [r"class JSONEncoder \(encoder\.py\)", r"def py_encode_basestring \(encoder\.py\)",
                r"module re \(re\)"]
    for line, (name, pattern) in zip(asked, zip(["JSONEncoder", "py_encode_basestring", "re"], patterns)):
        assert re.match(r"^query after scan: encoder\.py::%s -> %s \[\d+ ms, complete\]$" % (name, pattern), line), line
    assert "== debug (demo program)" in lines[at + 4:]


def test_the_main_job_says_what_the_file_it_asks_lacks(tmp_path, scanned_basics):
    (tmp_path / "two.py").write_text("import os\n\ndef f():\n    return os.sep\n")
    done = scanned_basics.run(str(tmp_path))
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    at = lines.index("queries of the largest file with a def and an import (no file has a class, a def and an "
                     "import), two.py:")
    assert [line.split(" -> ")[0] for line in lines[at + 1:at + 3]] == ["query after scan: two.py::f",
                                                                       "query after scan: two.py::os"]


def test_sample_names_of_a_module():
    import ast
    from vorn_commands.index import SampleNames
    cases = [
        ("import os.path\nfrom a import *\nfrom b import c as d\ndef f(): pass\nclass K: pass\nclass L: pass\n",
         ["K", "f", "os"]),
        ("from a import *\nfrom b import c as d\n", ["d"]),
        ("x = 1\nif x:\n    def hidden(): pass\n", []),
        ("async def g(): pass\n", ["g"]),
    ]
    for text, names in cases:
        assert SampleNames(ast.parse(text)) == names, text


def test_the_main_job_asks_the_largest_file_that_has_a_class_a_def_and_an_import(tmp_path):
    from vorn_commands.index import _Largest
    files = {"data.py": "topics = %r\n" % ("x" * 5000),               # the largest: none of the three
             "two.py": "import os\ndef f(): pass\n" + "#\n" * 1000,  # two of them
             "all.py": "import os\ndef f(): pass\nclass K: pass\n",  # all three, the smallest
             "bad.py": "def (\n" * 2000}                                # ast cannot read it
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    paths = [str(tmp_path / name) for name in files]
    assert _Largest(paths)[0] == str(tmp_path / "all.py")
    assert _Largest([p for p in paths if not p.endswith("all.py")])[0] == str(tmp_path / "two.py")
    assert _Largest([str(tmp_path / "data.py"), str(tmp_path / "bad.py")]) == (None, None)


def test_the_tour_asks_about_json_only_where_the_project_has_it(tmp_path):
    from vorn_commands.index import _TourArguments
    with_json = tmp_path / "lib"
    (with_json / "json").mkdir(parents=True)
    (with_json / "json" / "__init__.py").write_text("")
    without = tmp_path / "other"
    without.mkdir()
    (without / "m.py").write_text("")
    for root, queries in [(with_json, [("json/__init__.py", "", "JSONDecoder")]), (without, []),
                          (without / "m.py", [])]:
        args = _TourArguments(types.SimpleNamespace(project=str(root), python=None))
        assert [(q.file, q.scope, q.expr) for q in args.query] == queries
        assert (args.project, args.db, args.no_follow_imports, args.rest) == (str(root), None, False, [])


def test_a_project_s_own_typing_module_is_analysed(tmp_path):
    # A typing.py that binds Union is enough (a copy of the standard
    # library's does): a class the engine then makes up, which no file
    # holds, met the check of whether a base written in a stub names a
    # stub's class. From a new database: one that holds the standard typing
    # module's records already does not reach that check.
    root = tmp_path / "proj"
    root.mkdir()
    (root / "typing.py").write_text("Union = 1\n")
    done = run_main("index", "--no-follow-imports", "--db", str(tmp_path / "index.db"), str(root))
    assert end_line(done)[0] == 1 and done.stderr == ""
