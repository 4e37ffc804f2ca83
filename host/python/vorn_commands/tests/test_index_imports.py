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


def test_a_package_folder_answers_its_own_absolute_imports_and_installed_packages(tmp_path):
    write(tmp_path, {
        "pkg/__init__.py": "",
        "pkg/util.py": "def helper():\n    return 1\n",
        "pkg/main.py": "from pkg.util import helper\nimport pytest\n",
    })
    out = run_main("index", "--no-follow-imports", "--query", "main.py::helper", "--query", "main.py::pytest",
                   str(tmp_path / "pkg"))
    got = answers(out)
    assert got["main.py::helper"].startswith("def helper (util.py)"), out
    assert got["main.py::pytest"].startswith("module pytest (pytest)"), out  # outside the project: by its module


def test_relative_imports_are_followed(tmp_path):
    """pkg/sub/__init__.py alone is the project: the files its relative
    imports name are scanned because they are imported."""
    write(tmp_path, {
        "pkg/__init__.py": "",
        "pkg/mod.py": "x = 1\n",
        "pkg/leaf.py": "y = 2\n",
        "pkg/sub/__init__.py": "from ..mod import x\nfrom .. import leaf\n",
    })
    db = tmp_path / "index.db"
    run_main("index", "--db", str(db), str(tmp_path / "pkg" / "sub" / "__init__.py"))
    conn = sqlite3.connect(str(db))
    try:
        with_records = {row[0] for row in conn.execute(
            "SELECT DISTINCT files.url FROM records JOIN files ON files.file_id = records.file_id")}
    finally:
        conn.close()
    for rel in ("pkg/mod.py", "pkg/leaf.py", "pkg/__init__.py"):
        assert "file:%s" % (tmp_path / rel) in with_records, sorted(u for u in with_records if str(tmp_path) in u)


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
