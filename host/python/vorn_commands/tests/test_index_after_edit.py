"""`index` after a file of the project was edited between two runs: what
other files' scans derived into the edited file's scopes (b.py's call
a.f(1) gives f's x the type int) is made again on the first run after the
edit, also when that run is killed right after the edited file's records
were written; what the edited file's scans derived into other files, and
what those files derive from it in turn, comes back as a clean run makes
it, and the process that made it again answers from it; and a run killed
right after b.py was stored with its derived scan done."""
import os
import shutil
import textwrap

import pytest

from conftest import derived_rows
from test_index_interrupted import END, KILLED_AFTER_MARK, RUN, child

QUERIES = ("--query", "a.py:f|0|:x", "--query", "b.py::r")


def index(project, db, *extra):
    done = child(RUN, "index", "--db", db, "--no-follow-imports", *extra, project)
    assert done.returncode == 0 and "Traceback" not in done.stdout + done.stderr, (done.stdout, done.stderr)
    return done.stdout.splitlines()


def ask_at_end(project, db, *queries):
    """index, then the queries asked in the same process once the run has
    ended (ASK_AT_END), whatever the moment a scan ends: its lines."""
    done = child(ASK_AT_END, db, project, *queries)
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
    assert answers(ask_at_end(project, db, *QUERIES[1::2])) == ["instance int (builtins)"] * 2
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


# A chain through the edited file: a.py's gen calls B.opt with a str, and
# B.opt passes its lib on to B.other; B.opt also calls a.helper, so that a
# row of b.py's lies in a.py. After a.py is touched, b.py's scan of B.opt
# is asked again (its row in a.py is under the old time) while what gen
# derived into B.opt waits for gen's scan to be made again: B.opt then
# reads lib without it, and gen stores that record as it was.
CHAIN = {
    "a.py": textwrap.dedent("""\
        import b


        def helper(x):
            return x


        def gen():
            maker = b.B()
            return maker.opt("m")
        """),
    "b.py": textwrap.dedent("""\
        import a


        class B:
            def opt(self, lib):
                a.helper(1)
                return self.other(lib)

            def other(self, name):
                return name
        """),
}
CHAIN_QUERIES = ("b.py:B|0|.other|0|:name", "b.py:B|0|.opt|0|:lib")

# The child: index, then the queries asked in the same process once the
# run has ended, from what its record cache holds.
ASK_AT_END = textwrap.dedent("""
    import sys
    from vorn_commands import index
    def after(run):
        for text in sys.argv[3:]:
            print(run.Answer(index.CQuery(text)))
    sys.exit(index.RunIndex(sys.argv[2], db_path=sys.argv[1], follow_imports=False, after=after))
""")


@pytest.mark.slow
def test_a_chain_through_the_edited_file_is_made_again_as_a_clean_run_makes_it(tmp_path, scanned_basics):
    project = tmp_path / "chain"
    project.mkdir()
    for name, text in CHAIN.items():
        (project / name).write_text(text)
    db = scanned_basics.copy(tmp_path / "index.db")
    clean = child(ASK_AT_END, db, project, *CHAIN_QUERIES)
    assert clean.returncode == 0, (clean.stdout, clean.stderr)
    assert answers(clean.stdout.splitlines()) == ["instance str (builtins)"] * 2, clean.stdout
    rows = derived_rows(db, project)
    assert ("b.py", "B|0|.other|0|", "b.py", "B|0|.opt|0|") in [row[:4] for row in rows]
    touch(project / "a.py")
    edited = child(ASK_AT_END, db, project, *CHAIN_QUERIES)
    assert edited.returncode == 0 and "Traceback" not in edited.stdout + edited.stderr, (edited.stdout, edited.stderr)
    assert derived_rows(db, project) == rows
    assert answers(edited.stdout.splitlines()) == ["instance str (builtins)"] * 2, edited.stdout
    # And a later run finds everything current.
    again = index(project, db, *("--query", CHAIN_QUERIES[0], "--query", CHAIN_QUERIES[1]))
    assert answers(again) == ["instance str (builtins)"] * 2
    assert END.match(again[-1]).group(2) == "0", again[-1]


# a.py's scans derive into b.py's scopes: an attribute of b's class K and
# the argument of b's f.
DERIVER = {"a.py": "import b\nb.K.attr = 1\nb.f(2)\n", "b.py": "class K:\n    pass\n\n\ndef f(x):\n    return x\n"}


@pytest.mark.parametrize("edited", ["x = 1\n", ""], ids=["rewritten", "truncated"])
def test_what_an_edited_file_derives_no_more_in_other_files_is_removed(tmp_path, scanned_basics, edited):
    """Once a.py makes those calls no more, the rows it derived into b.py go
    in the run that sees the edit (the run's process never read them from
    the database before), and b.py's answers are complete."""
    project = tmp_path / "p"
    project.mkdir()
    for name, text in DERIVER.items():
        (project / name).write_text(text)
    db = scanned_basics.copy(tmp_path / "index.db")
    index(project, db)
    assert [row[:4] for row in derived_rows(db, project)] == [("b.py", "K|0|", "a.py", ""),
                                                              ("b.py", "f|0|", "a.py", "")]
    (project / "a.py").write_text(edited)
    touch(project / "a.py")
    lines = ask_at_end(project, db, "b.py:f|0|:x", "b.py::K.attr")
    assert derived_rows(db, project) == []
    asked = [line for line in lines if line.startswith("query ")]
    assert len(asked) == 2 and all(" -> (nothing) [" in line and line.endswith(", complete]") for line in asked), lines
    # And it stays so: the next run finds everything current.
    again = index(project, db)
    assert END.match(again[-1]).group(2) == "0", again[-1]
