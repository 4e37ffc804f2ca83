"""Entries of a project's folder that cannot be read as modules: a link
that leads to itself (named as a folder or as a module), a link to the
folder above, a pipe named like a module and a dangling link. The run skips
each, names the ones it could not look at once on standard error, and
analyses every readable file. Each run is a child process with a timeout."""
import os
import sqlite3

import pytest

ENTRIES = {
    "a self-looping link": lambda root: os.symlink("selfloop", str(root / "selfloop")),
    "a self-looping link named like a module": lambda root: os.symlink("selfloop.py", str(root / "selfloop.py")),
    "a link to the folder above": lambda root: os.symlink("..", str(root / "up")),
    "a pipe named like a module": lambda root: os.mkfifo(str(root / "fifo.py")),
    "a dangling link": lambda root: os.symlink("nowhere", str(root / "dangling.py")),
}
# The entries that cannot be looked at, and so are named.
UNREADABLE = {"a self-looping link": "selfloop", "a self-looping link named like a module": "selfloop.py"}


@pytest.mark.parametrize("entry", list(ENTRIES))
def test_an_odd_entry_is_skipped_and_the_rest_analysed(tmp_path, scanned_basics, entry):
    # A package whose files import each other relatively: resolving them
    # lists the folder that holds the entry.
    root = tmp_path / "pkg"
    root.mkdir()
    (root / "__init__.py").write_text("from .m import f\nfrom . import m as mod\n")
    (root / "m.py").write_text("from . import n\n\ndef f(x):\n    return n.g(x)\n")
    (root / "n.py").write_text("def g(y):\n    return y\n")
    ENTRIES[entry](root)
    db = scanned_basics.copy(tmp_path / "index.db")
    done = scanned_basics.run("index", "--no-follow-imports", "--db", db, str(root), timeout=120)
    assert done.returncode == 0 and "Traceback" not in done.stderr, (done.stdout, done.stderr)
    conn = sqlite3.connect(db)
    try:
        stored = dict(conn.execute("SELECT url, scans_done FROM files WHERE url LIKE ?", ("file:%s/%%" % root,)))
    finally:
        conn.close()
    assert stored == {"file:%s/%s" % (root, name): ":d,:p" for name in ("__init__.py", "m.py", "n.py")}
    named = [line for line in done.stderr.splitlines() if "skipped" in line and str(root) in line]
    if entry in UNREADABLE:
        assert len(named) == 1 and named[0].endswith("%s/%s: Too many levels of symbolic links"
                                                     % (root, UNREADABLE[entry])), done.stderr
    else:
        assert named == [], done.stderr
