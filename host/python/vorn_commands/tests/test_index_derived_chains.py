"""Derived records that pass along a chain of calls: a scope whose derived
scan found nothing to derive yet (its caller had not derived into it) is
derived again once the caller does, in the same run."""
import sqlite3

# Loop.log comes before Loop.shell, so the whole file's derived scan reaches
# log before shell has derived stdin's type into it: log's first scan
# derives nothing into fmt.
SOURCE = """\
def fmt(fd):
    return fd


class Loop:
    def log(self, stdin):
        fmt(stdin)

    def shell(self, stdin=1):
        self.log(stdin)
"""


def derived_pairs(db):
    """(target scope, scope it was derived from) of m.py's derived rows."""
    conn = sqlite3.connect(db)
    try:
        return set(conn.execute("""SELECT r.for_scope, r.scanned_scope FROM records r JOIN files f USING (file_id)
            WHERE r.scan_name = ':d' AND f.url LIKE 'file:%/proj/m.py'"""))
    finally:
        conn.close()


def test_a_scope_that_derived_nothing_yet_is_derived_again_once_its_caller_derives_into_it(tmp_path,
                                                                                          scanned_basics):
    root = tmp_path / "proj"
    root.mkdir()
    (root / "m.py").write_text(SOURCE)
    db = scanned_basics.copy(tmp_path / "index.db")
    done = scanned_basics.run("index", "--db", db, "--no-follow-imports", "--query", "m.py:fmt|0|:fd", str(root))
    assert done.returncode == 0, done.stderr
    answer = [line for line in done.stdout.splitlines() if line.startswith("query")]
    assert len(answer) == 1 and "-> instance int (builtins)" in answer[0] and "complete]" in answer[0], done.stdout
    assert derived_pairs(db) == {("Loop|0|.log|0|", "Loop|0|.shell|0|"), ("fmt|0|", "Loop|0|.log|0|")}
