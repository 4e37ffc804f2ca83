"""Two `index` runs on one database: while the first holds it, a second is
refused at once in one line (exit 2) and writes nothing, whatever name
of the file it is given (a link, a hard link); the first then
ends as a run alone does, and a first run that is killed leaves no lock
behind. The first run pauses through a hook right after its first write,
so the two certainly overlap."""
import os
import signal
import subprocess
import sys
import textwrap

import pytest

from test_index_database_path import project, run_index, scans_and_records  # noqa: F401 (project: the fixture)
from test_index_interrupted import stored


# The child: index, paused right after its first committed write until a
# line comes on its standard input; "paused" on standard error says so.
PAUSE_AFTER_FIRST_WRITE = textwrap.dedent("""
    import sys
    from analysisdb import database
    save = database.CAnalysisDb.SaveDataForFile
    paused = []

    def SaveThenPause(self, *args):
        saved = save(self, *args)
        if saved and not paused:
            paused.append(True)
            print("paused", file=sys.__stderr__, flush=True)
            sys.stdin.readline()
        return saved

    database.CAnalysisDb.SaveDataForFile = SaveThenPause
    import vorn_demo
    sys.exit(vorn_demo.main(sys.argv[1:]))
""")


def index_command(project, db):
    return ["index", "--db", str(db), "--no-follow-imports", str(project)]


def snapshot(db):
    """The bytes of the database and its log, and every name beside them."""
    data = []
    for path in (str(db), str(db) + "-wal"):
        if os.path.exists(path):
            with open(path, "rb") as f:
                data.append(f.read())
    return data, sorted(os.listdir(os.path.dirname(str(db))))


def same_path(db, other):
    return db


def link_to_it(db, other):
    os.symlink(str(db), str(other / "link.db"))
    return other / "link.db"


def hard_link(db, other):
    os.link(str(db), str(other / "hard.db"))
    return other / "hard.db"


@pytest.mark.parametrize("first_ends, second_name", [("on its own", same_path), ("killed", same_path),
                                                     ("killed", link_to_it), ("killed", hard_link)],
                         ids=["on its own", "killed", "killed, a link to it", "killed, a hard link"])
def test_a_second_run_is_refused_while_the_first_runs(project, tmp_path, first_ends, second_name, scanned_basics):
    # The runs start from the basic modules already scanned: the database
    # is held all the same.
    db = scanned_basics.copy(tmp_path / "index.db")
    other = tmp_path / "other"
    other.mkdir()
    second_db = second_name(db, other)
    first = subprocess.Popen([sys.executable, "-O", "-c", PAUSE_AFTER_FIRST_WRITE] + index_command(project, db),
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             universal_newlines=True)
    try:
        said = []
        for line in first.stderr:
            said.append(line)
            if line == "paused\n":
                break
        assert said[-1:] == ["paused\n"], said
        before = snapshot(db), sorted(os.listdir(str(other)))
        second = run_index(project, second_db)
        assert second.returncode == 2, (second.stdout, second.stderr)
        assert second.stdout == ""
        assert second.stderr == ("scripts/main index: --db %s: in use by another run; try again when it has ended\n"
                                 % second_db)
        assert (snapshot(db), sorted(os.listdir(str(other)))) == before
        if first_ends == "killed":
            first.send_signal(signal.SIGKILL)
            first.wait(timeout=60)
        else:
            out, err = first.communicate("\n", timeout=120)
            assert first.returncode == 0 and "Traceback" not in out + err, (out, err)
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()
    if first_ends == "killed":
        # Its lock went with it: the next run goes ahead.
        scans_and_records(run_index(project, db))[0]
        return
    # The first run's records are a run's alone: a clean run's, and current.
    clean = scanned_basics.copy(tmp_path / "clean.db")
    scans_and_records(run_index(project, clean))[0]
    # Each project file's time and scans done, and its records' keys.
    assert stored(db, "%s/" % project) == stored(clean, "%s/" % project)
    assert scans_and_records(run_index(project, db))[0] == 0
    assert not os.path.exists(str(db) + "-lock")
