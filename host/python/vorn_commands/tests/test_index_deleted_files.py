"""A file deleted from the project: the next `index` run over the project
deletes its rows, and the rows its scans made in other files' scopes, so
that the database holds what a clean run of the project as it is holds.
A deleted file outside the project (another project sharing the database)
is not the run's to judge and keeps its rows."""
import os
import sqlite3

from test_index_interrupted import index


def stored(db, root):
    """Under root: the files with data (their stored time and scans done),
    and the keys of every row that names one of them, as its file or as the
    file its scan came from."""
    conn = sqlite3.connect(str(db))
    try:
        like = "file:%s/%%" % root
        files = dict((url, (mtime, done)) for url, mtime, done in conn.execute(
            "SELECT url, mtime, scans_done FROM files WHERE url LIKE ? AND mtime IS NOT NULL", (like,)))
        keys = conn.execute("""SELECT f.url, r.for_scope, r.scan_name, s.url, r.scanned_scope
            FROM records r JOIN files f USING (file_id) JOIN files s ON s.file_id = r.scanned_file_id
            WHERE f.url LIKE ? OR s.url LIKE ? ORDER BY 1, 2, 3, 4, 5""", (like, like)).fetchall()
        return files, keys
    finally:
        conn.close()


def test_a_deleted_file_s_rows_leave_with_the_next_run(tmp_path, scanned_basics):
    project, other = tmp_path / "proj", tmp_path / "other"
    for folder in (project, other):
        folder.mkdir()
        (folder / "a.py").write_text("def f(x):\n    return x\n")
        (folder / "b.py").write_text("import a\nr = a.f(1)\n")
        (folder / "gone.py").write_text("import a\ns = a.f('s')\n")
    # The runs start from the basic modules already scanned: what is judged
    # is the project's files.
    db = scanned_basics.copy(tmp_path / "index.db")
    index(project, db)
    index(other, db)
    gone_url = "file:%s/gone.py" % project
    files, keys = stored(db, project)
    # Its own row, and the one its call made in a.f.
    assert gone_url in files and {key[0] for key in keys if key[3] == gone_url} == {gone_url, "file:%s/a.py" % project}
    other_before = stored(db, other)
    os.unlink(project / "gone.py")
    os.unlink(other / "gone.py")
    # A stored name no file can have is not taken as gone, nor stops the run.
    bad = "file:%s/bad\x00name.py" % project
    conn = sqlite3.connect(str(db))
    with conn:
        conn.execute("INSERT INTO files (url, mtime, scans_done) VALUES (?, 1.0, ':p')", (bad,))
    conn.close()
    index(project, db)
    clean = scanned_basics.copy(tmp_path / "clean.db")
    index(project, clean)
    files, keys = stored(db, project)
    assert files.pop(bad) == (1.0, ":p")
    assert (files, keys) == stored(clean, project)
    assert stored(db, other) == other_before
