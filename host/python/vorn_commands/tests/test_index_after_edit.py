"""`index` after a file of the project was edited between two runs: what
other files' scans derived into the edited file's scopes (b.py's call
a.f(1) gives f's x the type int) is made again on the first run after the
edit, also when that run is killed right after the edited file's records
were written; and a run killed right after b.py was stored with its
derived scan done."""
import os
import shutil

import pytest

from test_index_interrupted import END, KILLED_AFTER_MARK, RUN, child

QUERIES = ("--query", "a.py:f|0|:x", "--query", "b.py::r")


def index(project, db, *extra):
    done = child(RUN, "index", "--db", db, "--no-follow-imports", *extra, project)
    assert done.returncode == 0 and "Traceback" not in done.stdout + done.stderr, (done.stdout, done.stderr)
    return done.stdout.splitlines()


def answers(lines):
    return [line.split(" -> ", 1)[1].split(" [")[0] for line in lines if line.startswith("query ")]


def touch(path):
    st = os.stat(path)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 5 * 10 ** 9))


def append_comment(path):
    with open(path, "a") as f:
        f.write("# edited\n")
    touch(path)


def write_project(project):
    project.mkdir()
    (project / "a.py").write_text("def f(x):\n    return x\n")
    (project / "b.py").write_text("import a\nr = a.f(1)\n")
    return project


@pytest.fixture(scope="module")
def indexed_once(tmp_path_factory, scanned_basics):
    """Two files, b.py calling a.py's f with an int, indexed once, from the
    basic modules already scanned."""
    root = tmp_path_factory.mktemp("edited")
    project = write_project(root / "p")
    db = scanned_basics.copy(root / "index.db")
    index(project, db)
    return project, db


@pytest.fixture
def indexed(indexed_once, tmp_path):
    """The indexed project and a copy of its database; a.py's text and time
    are put back after the test."""
    project, db = indexed_once
    a = project / "a.py"
    text, st = a.read_bytes(), os.stat(a)
    copy = tmp_path / "index.db"
    shutil.copyfile(db, copy)
    yield project, copy
    a.write_bytes(text)
    os.utime(a, ns=(st.st_atime_ns, st.st_mtime_ns))


@pytest.mark.parametrize("edit", [touch, append_comment])
@pytest.mark.parametrize("killed", [False, True], ids=["run", "killed-after-save"])
def test_what_other_files_derived_into_an_edited_file_is_made_again(indexed, edit, killed):
    project, db = indexed
    edit(project / "a.py")
    if killed:
        done = child(KILLED_AFTER_MARK, project / "a.py", "", "index", "--db", db, "--no-follow-imports", project)
        assert done.returncode == -9, (done.stdout, done.stderr)
    assert answers(index(project, db, *QUERIES)) == ["instance int (builtins)"] * 2
    # And it stays so: the next run finds everything current.
    again = index(project, db, *QUERIES)
    assert answers(again) == ["instance int (builtins)"] * 2
    assert END.match(again[-1]).group(2) == "0", again[-1]


def test_a_run_killed_right_after_a_derived_scan_was_marked_done(tmp_path, scanned_basics):
    """b.py's derived scan gives a.py's f an argument record: the record is
    in the database before b.py is stored with that scan done, so a kill
    right after that write loses nothing."""
    project = write_project(tmp_path / "p")
    db = scanned_basics.copy(tmp_path / "index.db")
    killed = child(KILLED_AFTER_MARK, project / "b.py", ":d", "index", "--db", db, "--no-follow-imports", project)
    assert killed.returncode == -9, (killed.stdout, killed.stderr)
    assert answers(index(project, db, *QUERIES)) == ["instance int (builtins)"] * 2
