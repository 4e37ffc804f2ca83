"""Imports as Python resolves them, through the commands in a child process:
a package folder given as the project answers its own absolute imports and
an installed package's name; a file of a package finds its package's modules
in complete and overloads; relative imports are followed to the files they
name."""
import os
import sqlite3
import subprocess
import sys

HOST = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAIN = os.path.join(HOST, "vorn_demo.py")


def run_main(*args, timeout=600):
    done = subprocess.run([sys.executable, "-O", MAIN] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=timeout)
    assert done.returncode == 0, done.stderr
    assert "Traceback" not in done.stdout + done.stderr
    return done.stdout


def write(root, files):
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def answers(out):
    """{query text: what follows its arrow}."""
    found = {}
    for line in out.splitlines():
        if line.startswith("query ") and " -> " in line:
            head, _, answer = line.partition(" -> ")
            found[head.split(": ", 1)[1]] = answer
    return found


def test_a_package_folder_answers_its_own_absolute_imports_and_installed_packages(tmp_path, scanned_basics):
    write(tmp_path, {
        "pkg/__init__.py": "",
        "pkg/util.py": "def helper():\n    return 1\n",
        "pkg/main.py": "from pkg.util import helper\nimport pytest\n",
    })
    db = scanned_basics.copy(tmp_path / "index.db")
    out = run_main("index", "--db", db, "--no-follow-imports", "--query", "main.py::helper", "--query",
                   "main.py::pytest", str(tmp_path / "pkg"))
    got = answers(out)
    assert got["main.py::helper"].startswith("def helper (util.py)"), out
    assert got["main.py::pytest"].startswith("module pytest (pytest)"), out  # outside the project: by its module


# The package pkg.sub imports from its parent and from itself; a mod.py one
# folder above it is what `from . import mod` names when its dots are joined
# as `..mod`.
RELATIVE = {
    "pkg/__init__.py": "",
    "pkg/base.py": "x = 1\n",
    "pkg/leaf.py": "y = 2\n",
    "pkg/mod.py": "decoy = 1\n",
    "pkg/sub/__init__.py": "from ..base import x\nfrom .. import leaf\nfrom . import mod\n",
    "pkg/sub/mod.py": "z = 3\n",
}
# The files the imports of pkg/sub/__init__.py name, the packages of their
# dots with them (the package "." is the importing file itself).
RELATIVE_FOLLOWED = {"pkg/__init__.py", "pkg/base.py", "pkg/leaf.py", "pkg/sub/__init__.py", "pkg/sub/mod.py"}


def test_relative_imports_are_followed(tmp_path, scanned_basics):
    """pkg/sub/__init__.py alone is the project: the files its relative
    imports name are scanned because they are imported, and no other (the
    database holds the basic modules already)."""
    write(tmp_path, RELATIVE)
    db = scanned_basics.copy(tmp_path / "index.db")
    run_main("index", "--db", db, str(tmp_path / "pkg" / "sub" / "__init__.py"))
    conn = sqlite3.connect(db)
    try:
        with_records = {row[0] for row in conn.execute(
            "SELECT DISTINCT files.url FROM records JOIN files ON files.file_id = records.file_id")}
    finally:
        conn.close()
    ours = {rel for rel in RELATIVE if "file:%s" % (tmp_path / rel) in with_records}
    assert ours == RELATIVE_FOLLOWED


def test_relative_import_follow_ups_name_the_imported_files(tmp_path):
    """The import records of a file, as the analyzer writes them, give the
    planner's follow-ups: the files queued for a scan are the ones Python
    would import, in no time and without scanning anything."""
    import analysisstack
    from vornbase import location
    from zorezive import utils
    write(tmp_path, RELATIVE)
    importer = "pkg/sub/__init__.py"
    stack = analysisstack.Open(str(tmp_path / "pkg" / "sub"))
    try:
        analyzer = analysisstack._Analyzers(analysisstack._kRunningVersion)[0]
        records = []
        for line in utils.GetLogicalsFromText(RELATIVE[importer]):
            assert analyzer.AnalyzeSingleLogical(line, False) is None
            records += [ibytes for _, ibytes in line.fTypeEquivs]
        assert {b":f..base x", b":f.. leaf", b":f. mod"} <= set(records)
        planner = stack.mgr.fPassPlanner
        planner._fAnalyzeFoundImports = True
        planner.__AddImportEquivsToQueue(records, stack.loc(str(tmp_path / importer)).GetParentDir(), 1)
        queued = {os.path.relpath(location.PathForLocation(loc), str(tmp_path)) for loc, _ in planner.fPrimaryQueue}
    finally:
        stack.close()
    assert queued == RELATIVE_FOLLOWED


def test_a_file_of_a_package_finds_its_packages_modules(tmp_path):
    write(tmp_path, {
        "pkg/__init__.py": "",
        "pkg/util.py": "def helper():\n    return 1\n",
        "pkg/main.py": "from pkg import util\nutil.helper()\n",
    })
    main = str(tmp_path / "pkg" / "main.py")
    completions = run_main("complete", main, "", "util").splitlines()
    assert "helper  function" in completions, completions
    calls = run_main("overloads", main)
    assert "1 of 1 overloads: helper|0|()" in calls, calls
