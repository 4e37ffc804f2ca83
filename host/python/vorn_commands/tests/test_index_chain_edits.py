"""`index` after an edit at the head of a chain of calls through parameters
(a value passed on from function to function, in one file or across
files): the run that meets the edit brings every hop of the chain up to
date, also the hops whose derived scans ran in an earlier run, and what it
stores is what a clean run of the edited tree stores; the run after scans
nothing. A ring of modules that pass a value round and back to the first
one loses the old value everywhere, not only where the edit is."""
import concurrent.futures
import os

import pytest

from conftest import derived_rows


def touch(path):
    """Moves the file's time 5 s on, as a later save would."""
    st = os.stat(str(path))
    os.utime(str(path), ns=(st.st_atime_ns, st.st_mtime_ns + 5 * 10 ** 9))


def write(root, files):
    for name, source in files.items():
        (root / name).write_text(source)


def index(scanned_basics, db, root, *queries):
    asked = [arg for query in queries for arg in ("--query", query)]
    done = scanned_basics.run("index", "--db", db, "--no-follow-imports", *asked, str(root))
    assert done.returncode == 0 and "Traceback" not in done.stdout + done.stderr, (done.stdout, done.stderr)
    return done.stdout


def answers(out):
    """{query: answer} of the run's output, each answer its type and
    whether it is complete, without the time it took."""
    found = {}
    for line in out.splitlines():
        if line.startswith("query"):
            query, answer = line.split(": ", 1)[1].split(" -> ", 1)
            found[query] = "%s [%s" % (answer.split(" [")[0], answer.rsplit(", ", 1)[1])
    return found


def edited_then_clean(tmp_path, scanned_basics, before, after, queries):
    """The project before indexed twice, edited to after, indexed once more:
    the answers of the run after that one (which must scan nothing), its
    derived rows, and those of a clean run of the tree after."""
    root = tmp_path / "proj"
    root.mkdir()
    write(root, before)
    db = scanned_basics.copy(tmp_path / "index.db")
    index(scanned_basics, db, root)
    index(scanned_basics, db, root)
    changed = {name: source for name, source in after.items() if before.get(name) != source}
    write(root, changed)
    for name in changed:
        touch(root / name)
    index(scanned_basics, db, root)
    # The run after it and the clean run read the same tree, side by side.
    clean_db = scanned_basics.copy(tmp_path / "clean.db")
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        after_it = pool.submit(index, scanned_basics, db, root, *queries)
        clean = pool.submit(index, scanned_basics, clean_db, root)
        out = after_it.result()
        clean.result()
    assert ", 0 scans run," in out, out
    return answers(out), derived_rows(db, root), derived_rows(clean_db, root)


def chain(hops, split, head):
    """A chain of hops functions, f1 returning its parameter and each other
    passing its own on to the one before, and the head of the chain, a
    module's line ("{f}" for the last function): {file name: source}, and
    each hop's parameter as a query. The head is in z.py; the functions in
    m.py, or with split in files of their own (a.py, b.py, ...)."""
    module = {i: chr(ord("a") + i - 1) for i in range(1, hops + 1)}
    if not split:
        defs = ["def f1(p):\n    return p\n"]
        defs += ["def f%d(p):\n    return f%d(p)\n" % (i, i - 1) for i in range(2, hops + 1)]
        files = {"m.py": "\n\n".join(defs), "z.py": "import m\n\n%s\n" % head.format(f="m.f%d" % hops)}
        return files, ["m.py:f%d|0|:p" % i for i in range(1, hops + 1)]
    files = {"a.py": "def f1(p):\n    return p\n"}
    for i in range(2, hops + 1):
        files[module[i] + ".py"] = "import %s\n\n\ndef f%d(p):\n    return %s.f%d(p)\n" % (
            module[i - 1], i, module[i - 1], i - 1)
    files["z.py"] = "import %s\n\n%s\n" % (module[hops], head.format(f="%s.f%d" % (module[hops], hops)))
    return files, ["%s.py:f%d|0|:p" % (module[i], i) for i in range(1, hops + 1)]


# The edit at the head of the chain: the call's argument of another type,
# or the call gone.
EDITS = [("value-changed", "{f}('s')", "instance str (builtins)"),
         ("call-removed", "X = 0", "(nothing)")]


@pytest.mark.parametrize("split", [False, True], ids=["chain-in-one-file", "chain-across-files"])
@pytest.mark.parametrize("hops", [2, 3])
@pytest.mark.parametrize("edit", EDITS, ids=[edit[0] for edit in EDITS])
def test_an_edit_at_the_head_of_a_chain_reaches_every_hop_in_the_run_that_meets_it(tmp_path, scanned_basics, hops,
                                                                                   split, edit):
    _name, head, expected = edit
    before, queries = chain(hops, split, "{f}(1)")
    after, _queries = chain(hops, split, head)
    got, edited, clean = edited_then_clean(tmp_path, scanned_basics, before, after, queries)
    for query in queries:
        assert got[query] == expected + " [complete]", (after, got)
    assert edited == clean, (after, got)


def ring(size, head):
    """size modules, each function passing its parameter on to the next
    module's and keeping it where that returns nothing, the last calling
    the first's: the ring closes. The first module calls its function with
    head."""
    files = {}
    for i in range(size):
        following = (i + 1) % size
        files["m%d.py" % i] = ("import m%d\n\n\ndef f%d(x):\n    y = m%d.f%d(x)\n    return y if y else x\n"
                               % (following, i, following, following))
    files["m0.py"] += "\n\nR = f0(%s)\n" % head
    return files


def test_an_edit_that_changes_what_goes_round_a_ring_of_calls_leaves_no_old_value(tmp_path, scanned_basics):
    size = 8
    queries = ["m%d.py:f%d|0|:x" % (i, i) for i in range(size)]
    got, edited, clean = edited_then_clean(tmp_path, scanned_basics, ring(size, "1"), ring(size, "b'x'"), queries)
    for query in queries:
        assert got[query] == "instance bytes (builtins) [complete]", got
    assert edited == clean
