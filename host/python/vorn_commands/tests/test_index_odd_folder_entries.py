"""Entries of a project's folder that cannot be read as modules: a link
that leads to itself (named as a folder or as a module), a link to the
folder above, a pipe named like a module and a dangling link. The run skips
each, names on standard error each one named like a module (and the module
look-up each one it could not look at, once), counts those among the files
skipped, and analyses every readable file. Each run is a child process with
a timeout."""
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
# The lines that name each entry: "skipped" by the project's listing when it
# is named like a module, "module look-up: skipped" when it cannot be looked
# at ({root} the project's folder).
LOOP = "Too many levels of symbolic links"
NAMED = {
    "a self-looping link": ["module look-up: skipped {root}/selfloop: " + LOOP],
    "a self-looping link named like a module": ["skipped {root}/selfloop.py: " + LOOP,
                                                "module look-up: skipped {root}/selfloop.py: " + LOOP],
    "a link to the folder above": [],
    "a pipe named like a module": ["skipped {root}/fifo.py: not a regular file"],
    "a dangling link": ["skipped {root}/dangling.py: a link to nothing"],
}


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
    named = [line for line in done.stderr.splitlines() if "skipped" in line]
    assert sorted(named) == sorted(line.format(root=root) for line in NAMED[entry]), done.stderr
    skipped = [line for line in done.stdout.splitlines() if line.startswith("files skipped: ")]
    assert skipped == (["files skipped: 1 (they cannot be read or decoded; each is named on standard error)"]
                       if entry.endswith("like a module") or entry == "a dangling link" else []), done.stdout
