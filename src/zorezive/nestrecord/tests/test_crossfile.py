"""_CCrossFileData: the key states and their indexes, the filtered queries
and counts, source records and the scans that depend on scopes."""
import pytest

from recordfixtures import Key, Record, TableOps
from vornbase import location
from vorntest import nestrecordprobe as probe
from zorezive import nestrecord as nr


@pytest.fixture
def data():
    d = nr._CCrossFileData(None)
    yield d
    d.destroy()


@pytest.fixture
def keys(locs):
    """Keys of file a: two scopes, two scans, one derived from file b."""
    return {"f": Key(locs.a, "f"), "f:d": Key(locs.a, "f", scan=":d"), "g": Key(locs.a, "g"),
            "from_b": Key(locs.a, "h", scanned_loc=locs.b, scanned_scope="k")}


def add_all(data, keys):
    for key in keys.values():
        data_ops(data).AddInfoKey(key, None)


def data_ops(data):
    return TableOps(data)


def test_a_new_instance_is_empty_and_refuses_other_caches():
    d = nr._CCrossFileData(info_cache=None)
    assert d._fInfoCache is None and d._fAllInfoKeys == set() and d._fExistingNestRecord == {}
    assert d._fDependentScans.fName == "_CCrossFileData._fDependentScans"
    with pytest.raises(TypeError, match="Cannot convert int to CInfoCache"):
        nr._CCrossFileData(3)
    with pytest.raises(AttributeError):
        d._fAllInfoKeys = set()


@pytest.mark.parametrize("scopes, scans, wanted", [
    (None, None, {"f", "f:d", "g", "from_b"}),
    ({"*", "zz"}, None, {"f", "f:d", "g", "from_b"}),   # "*" among names is no filter
    ({"f"}, None, {"f", "f:d"}),
    ({"nothing"}, None, set()),
    (None, {":d"}, {"f:d"}),
    (None, {"*"}, {"f", "f:d", "g", "from_b"}),
    (None, set(), set()),                               # an empty scan filter matches nothing
    ({"f", "g"}, {":p"}, {"f", "g"}),
])
def test_filtered_queries_and_counts_agree(data, keys, locs, scopes, scans, wanted):
    ops = data_ops(data)
    for key in keys.values():
        ops.AddInfoKey(key, None)
        ops.AddToWriteInfoKey(key)
    expected = {keys[name] for name in wanted}
    assert ops.GetInfoKeysByForLoc(locs.a, scopes, scans) == expected
    assert data.GetToWriteInfoKeys(locs.a, scopes, scans) == expected
    assert data.GetToWriteInfoKeyCount(locs.a, scopes, scans) == len(expected)
    assert data.GetToWriteInfoKeys(locs.c, scopes, scans) == set()
    assert data.GetToWriteInfoKeyCount(locs.c) == 0


def test_script_filters_must_be_sets(data, locs):
    with pytest.raises(TypeError):
        data.GetToWriteInfoKeys(locs.a, ["f"])
    with pytest.raises(TypeError):
        data.GetInDatabaseInfoKeys(locs.a, None, "p")


def test_a_derived_key_is_listed_under_both_files(data, keys, locs):
    add_all(data, keys)
    ops = data_ops(data)
    assert keys["from_b"] in ops.GetInfoKeysByForLoc(locs.a)
    assert ops.GetScannedLocInfoKeys(locs.b) == {keys["from_b"]}
    assert ops.GetScannedLocInfoKeys(locs.a, {"k"}) == set()


def test_needs_scan_marks(data, keys, locs):
    ops = data_ops(data)
    stranger = Key(locs.c, "x")
    assert ops.AddNeedsScanInfoKey(stranger) is False and data._fAllNeedsScanInfoKeys == set()
    add_all(data, keys)
    key = keys["f"]
    ops.AddToWriteInfoKey(key)
    ops.AddCouldNotWriteInfoKey(key)
    assert ops.AddNeedsScanInfoKey(key) is True
    assert key not in data._fAllToWriteInfoKeys and key not in data._fAllCouldNotWriteInfoKeys
    assert ops.AddNeedsScanInfoKey(key) is False
    assert ops.GetScannedLocNeedsScanInfoKeys(locs.a) == {key}
    ops.AddInfoKey(key, None, True)   # storing again clears the mark
    assert data._fAllNeedsScanInfoKeys == set() and data._fNeedsScanInfoKeyByForLoc == {}
    ops.InvalidateForScannedLoc(locs.b)
    assert data._fAllNeedsScanInfoKeys == {keys["from_b"]}


def test_write_and_database_states_exclude_each_other(data, keys, locs):
    ops = data_ops(data)
    add_all(data, keys)
    key = keys["g"]
    ops.AddInDatabaseInfoKey(key)
    assert data.GetInDatabaseInfoKeys(locs.a) == {key}
    ops.AddToWriteInfoKey(key)
    assert data.GetInDatabaseInfoKeys(locs.a) == set() and data._fInDatabaseInfoKeysByForLoc == {}
    with pytest.raises(AssertionError):
        ops.AddInDatabaseInfoKey(key)
    ops.AddCouldNotWriteInfoKey(key)
    ops.RemoveToWriteInfoKey(key)
    assert data._fAllCouldNotWriteInfoKeys == set() and data._fToWriteInfoKeysByForLoc == {}
    with pytest.raises(AssertionError):
        ops.AddCouldNotWriteInfoKey(key)
    with pytest.raises(AssertionError):
        ops.AddToWriteInfoKey(Key(locs.c, "unknown"))


def test_removing_the_last_keys_prunes_the_indexes(data, keys, locs):
    ops = data_ops(data)
    add_all(data, keys)
    ops.RemoveInfoKey(keys["f"])
    assert set(data._fInfoKeysByForLoc[locs.a]) == {"f", "g", "h"}
    ops.RemoveInfoKey(keys["f:d"])
    assert "f" not in data._fInfoKeysByForLoc[locs.a]
    for name in ("g", "from_b"):
        ops.RemoveInfoKey(keys[name])
    assert data._fInfoKeysByForLoc == {} and data._fInfoKeysByScannedLoc == {} and data._fAllInfoKeys == set()


def test_source_records_register_their_dependencies(data, locs):
    ops = data_ops(data)
    record = Record(locs.a, "f")
    record.scope_seen_dict = {(locs.b, "k"): 2000.0}
    ops.AddInfoKey(record.key, record)
    assert ops.LookupExistingSourceInfo(record.key) is record
    assert data._fDependentScans.GetDependentKeys(locs.b, {"k"}) == {record.key}
    assert ops.GetDependentScanKeys(locs.b, {"*"}) == {record.key}
    ops.AddInfoKey(record.key, None)   # dropped source record; the dependencies stay
    assert ops.LookupExistingSourceInfo(record.key) is None
    assert ops.GetDependentScanKeys(locs.b, {"k"}) == {record.key}


def test_a_removed_key_leaves_the_dependent_scans(data, locs):
    ops = data_ops(data)
    for i in range(3):
        record = Record(locs.a, "f%d" % i)
        record.scope_seen_dict = {(locs.b, "k"): 2000.0}
        ops.AddInfoKey(record.key, record)
        ops.RemoveInfoKey(record.key)
    assert ops.GetDependentScanKeys(locs.b, {"*"}) == set()
    assert len(data._fDependentScans._fCache) == 0


def test_clear_empties_everything(data, keys, locs):
    ops = data_ops(data)
    add_all(data, keys)
    ops.AddNeedsScanInfoKey(keys["f"])
    ops.AddToWriteInfoKey(keys["g"])
    ops.Clear()
    for name in ("_fAllInfoKeys", "_fInfoKeysByScannedLoc", "_fInfoKeysByForLoc", "_fAllNeedsScanInfoKeys",
                 "_fNeedsScanInfoKeyByForLoc", "_fAllToWriteInfoKeys", "_fToWriteInfoKeysByForLoc"):
        assert not getattr(data, name), name


def test_a_count_that_fails_is_reported_and_counts_zero(data, locs):
    import sys
    reported = []
    previous, sys.unraisablehook = sys.unraisablehook, reported.append
    try:
        assert data_ops(data).GetToWriteInfoKeyCount(locs.a, ["not a set"]) == 0
    finally:
        sys.unraisablehook = previous
    assert len(reported) == 1 and isinstance(reported[0].exc_value, TypeError)


def test_with_assertions_off_the_membership_checks_are_skipped(tmp_path):
    import os
    import subprocess
    import sys
    script = (
        "import sys; sys.path[:0] = %r\n"
        "from recordfixtures import Key, TableOps\n"
        "from vornbase import location\n"
        "from zorezive import nestrecord as nr\n"
        "loc = location.CreateFromUrl('file:///p/a.py')\n"
        "ops = TableOps(nr._CCrossFileData(None))\n"
        "key = Key(loc, 'f')\n"
        "ops.AddToWriteInfoKey(key)\n"
        "ops.AddInDatabaseInfoKey(key)\n"
        "ops.AddCouldNotWriteInfoKey(Key(loc, 'g'))\n"
        "print('went ahead')\n") % ([os.path.dirname(__file__)] + sys.path,)
    out = subprocess.run([sys.executable, "-O", "-c", script], capture_output=True, text=True, check=True).stdout
    assert out == "went ahead\n"


INDEXES_BY_FILE = ("_fInfoKeysByForLoc", "_fInfoKeysByScannedLoc", "_fInDatabaseInfoKeysByForLoc")


def indexes_in_order(data):
    """Each index by file as nested lists, in the order its dicts and sets iterate."""
    return [[(loc, [(scope, list(keys)) for scope, keys in scopes.items()]) for loc, scopes in getattr(data, name).items()]
            for name in INDEXES_BY_FILE]


class OddLocation(location.CResourceLocation):
    """A location of a class of its own: a key of it may hold anything."""


def read(keys):
    """A step: the keys read back from the database, one after another."""
    def step(ops):
        for key in keys:
            ops.AddInDatabaseInfoKey(key)
            ops.AddInfoKey(key, None, True)
    return step


def remove(keys):
    """A step: the keys removed, one after another."""
    def step(ops):
        for key in keys:
            ops.RemoveInfoKey(key)
    return step


def index_steps(locs):
    """Work on the indexes: keys read back file by file, scopes with many keys,
    keys seen again, removals, re-additions, filtered queries and a key that
    holds something other than text."""
    many = [Key(locs.a, "crowd", scan=":s%d" % i) for i in range(40)]   # one scope with many keys
    per_file = {loc: [Key(loc, "s%d" % i, scan=scan) for i in range(30) for scan in (":p", ":d")]
                for loc in (locs.a, locs.b)}
    derived = [Key(locs.a, "h%d" % i, scanned_loc=locs.b, scanned_scope="k%d" % (i % 3)) for i in range(9)]

    def query(ops):
        return (ops.GetInfoKeysByForLoc(locs.a, {"s1", "crowd"}, None), ops.GetScannedLocInfoKeys(locs.b),
                ops._obj.GetInDatabaseInfoKeys(locs.b, None, {":d"}))

    odd = Key(locs.c, "odd")
    odd_scanned = Key(locs.c, "odd", scanned_loc=OddLocation("file:///p/odd.py"))
    return [read(per_file[locs.a][:20]), read(per_file[locs.b]), read(many[:20]), read(per_file[locs.a][20:]),
            read(per_file[locs.a][:5]), read(derived), query, read(many[20:]), remove(many[3:6] + per_file[locs.b][:2]),
            read(many[4:5] + per_file[locs.b][:1]), remove([per_file[locs.a][7]]), query, read([odd]),
            read([odd_scanned]), read(derived[:2])]


def test_the_indexes_by_file_read_the_same_whenever_first_read(locs):
    """However late a script first reads the indexes by file, it finds what
    they would hold had it read them from the start: the same keys, their
    files and scopes in the order first filed, each set in the same order."""
    results = []
    steps = index_steps(locs)
    for first_read in (0, 1, 4, 7, 10, len(steps)):
        data = nr._CCrossFileData(None)
        ops = data_ops(data)
        answers = []
        for i, step in enumerate(steps):
            if i == first_read:
                indexes_in_order(data)
            answers.append(step(ops))
        results.append((answers, indexes_in_order(data), list(data._fAllInfoKeys), list(data._fAllInDatabaseInfoKeys)))
        assert data._fInfoKeysByForLoc is data._fInfoKeysByForLoc
        data.destroy()
    assert all(result == results[0] for result in results[1:])
    by_for = dict(results[0][1][0])
    assert [scope for scope, _ in by_for[locs.a]][:3] == ["s0", "s1", "s2"]
    assert len(dict(by_for[locs.a])["crowd"]) == 38


def key_set_steps(locs):
    """Work on the known and the in-database key sets: keys read back file by
    file (enough for the sets to grow several times), stored, written, read
    again as equal keys of their own, asked for, cleared, removed and filed
    again, and keys the indexes by file do not keep natively (a crowded scope,
    a location of a class of its own)."""
    per_file = {loc: [Key(loc, "s%d" % i, scan=scan) for i in range(40) for scan in (":p", ":d")]
                for loc in (locs.a, locs.b)}
    stored = [Key(locs.c, "t%d" % i) for i in range(30)]
    again = [Key(locs.a, "s%d" % i) for i in range(5)]    # equal to keys read, objects of their own
    crowd = [Key(locs.b, "crowd", scan=":s%d" % i) for i in range(40)]
    odd = Key(locs.c, "odd", scanned_loc=OddLocation("file:///p/odd.py"))
    unknown = [Key(locs.c, "nothing"), Key(locs.a, "s1", scan=":x")]

    def store(keys):
        def step(ops):
            for key in keys:
                ops.AddInfoKey(key, None, True)
                ops.AddToWriteInfoKey(key)
        return step

    def write(keys):
        def step(ops):
            for key in keys:
                ops.RemoveToWriteInfoKey(key)
                ops.AddInDatabaseInfoKey(key)
        return step

    def ask(keys):
        """Whether each key is known, as marking it for a scan answers."""
        return lambda ops: [ops.AddNeedsScanInfoKey(key) for key in keys]

    return [read(per_file[locs.a][:50]), store(stored[:20]), ask(unknown + stored[:2] + again[:1]),
            lambda ops: ops.Clear(), read(per_file[locs.b]), read(again), store(stored[20:]), write(stored[:10]),
            read(per_file[locs.a][50:] + again), ask(unknown + per_file[locs.a][60:62]),
            store(per_file[locs.a][:3]), write(per_file[locs.a][1:2]), remove(per_file[locs.b][5:9] + unknown),
            read(per_file[locs.b][5:7]), read(crowd), read([odd]), remove(crowd[:30] + [odd]), write(stored[10:])]


def key_sets_in_order(data):
    """The known and the in-database keys, each as the list (of the objects
    themselves) its set iterates."""
    return [[id(key) for key in getattr(data, name)] for name in ("_fAllInfoKeys", "_fAllInDatabaseInfoKeys")]


def test_the_key_sets_read_the_same_whenever_first_read(locs):
    """However late a script first reads the known and the in-database key
    sets, it finds the same sets, the same objects in them, iterating in the
    same order, as it would have had it read them from the start; and the
    answers on the way are the same."""
    steps = key_set_steps(locs)
    plain, plain_answers = [], []   # read from the start: after each step
    data = nr._CCrossFileData(None)
    key_sets_in_order(data)
    for step in steps:
        plain_answers.append(step(data_ops(data)))
        plain.append(key_sets_in_order(data))
    data.destroy()
    assert max(len(known) for known, _ in plain) > 100 and plain[2] != plain[3]
    for first_read in range(len(steps)):
        data = nr._CCrossFileData(None)
        answers = []
        for i, step in enumerate(steps):
            answers.append(step(data_ops(data)))
            if i == first_read:
                assert key_sets_in_order(data) == plain[i], i
                assert data._fAllInfoKeys is data._fAllInfoKeys
        assert (answers, key_sets_in_order(data)) == (plain_answers, plain[-1]), first_read
        data.destroy()


def test_the_key_sets_stay_native_until_read(locs):
    """Reads, stores, writes, questions and a clear keep both sets native; a
    script's read of one makes that one plain; a removal of a member makes
    its set plain, one of a key it does not hold does not."""
    data = nr._CCrossFileData(None)
    ops = data_ops(data)
    for step in key_set_steps(locs)[:10]:
        step(ops)
    assert probe.native_key_sets(data) == (True, True)
    remove([Key(locs.c, "nothing")])(ops)
    assert probe.native_key_sets(data) == (True, True)
    ops.RemoveInDatabaseInfoKey(Key(locs.a, "s0"))
    assert probe.native_key_sets(data) == (True, False)
    data._fAllInfoKeys
    assert probe.native_key_sets(data) == (False, False)
    data.destroy()


def test_keys_read_again_keep_one_place_in_the_native_sets(locs):
    """Keys read back again, the same objects or equal ones of their own,
    take no more room while the sets are native: they grow with the sets,
    not with the reads."""
    data = nr._CCrossFileData(None)
    ops = data_ops(data)
    keys = [Key(locs.a, "s%d" % i) for i in range(20)]
    for _ in range(30):
        read(keys + [Key(locs.a, "s%d" % i) for i in range(20)])(ops)
    assert probe.key_log_sizes(data) == (20, 20)
    assert [id(key) for key in data._fAllInfoKeys] == [id(key) for key in data._fAllInDatabaseInfoKeys]
    assert set(map(id, data._fAllInfoKeys)) == set(map(id, keys)) and probe.key_log_sizes(data) == (None, None)
    data.destroy()


class ScopeName(str):
    """A scope name of a class of its own: looking it up may run its code."""

    def __hash__(self):
        return str.__hash__(self)


def emptying_steps(locs):
    """Removals that empty scopes and whole files, and keys filed again after
    them, in the three indexes by file: one key a scope (the removals the
    indexes can make in place), a removal of a key that is not there, then a
    scope that keeps other keys."""
    a = [Key(locs.a, "s%d" % i) for i in range(6)]
    b = [Key(locs.b, "s%d" % i) for i in range(3)]
    c = [Key(locs.c, "t%d" % i) for i in range(3)]
    derived = [Key(locs.a, "h%d" % i, scanned_loc=locs.b, scanned_scope="k") for i in range(3)]

    crowd = [Key(locs.a, "crowd", scan=":s%d" % i) for i in range(12)]   # one scope with many keys
    never_filed = location.CreateFromUrl("file:///p/never.py")

    def query(ops):
        """Each answer as the list its set iterates in."""
        answers = (ops.GetInfoKeysByForLoc(locs.a, None, None), ops.GetInfoKeysByForLoc(locs.a, {"crowd", "s3"}, None),
                   ops.GetInfoKeysByForLoc(locs.a, None, {":s3", ":s7", ":p"}), ops.GetScannedLocInfoKeys(locs.b),
                   ops._obj.GetInDatabaseInfoKeys(locs.c, None, None), ops.GetInfoKeysByForLoc(never_filed, None, None))
        return [list(answer) for answer in answers]

    def odd_query(ops):
        """A scope name of a script's class among those asked for."""
        return list(ops.GetInfoKeysByForLoc(locs.a, {ScopeName("s4"), "crowd"}, {":s2", ":p"}))

    # Files of one scope each, most of them emptied: the removed ones make way.
    one_scope = [Key(location.CreateFromUrl("file:///p/m%d.py" % i), "x") for i in range(8)]
    return [read(a), read(b), read(c), remove([a[2], a[0]]), query, remove(b), read([b[1], a[0]] + crowd), query,
            remove(c[:1]), remove([Key(locs.a, "s1", scan=":d"), Key(locs.c, "gone")]), read(c[:1] + [a[2]]),
            read(derived), query, remove(derived[1:2]), remove([a[5]]), read([a[5], b[0]]), query,
            read(one_scope), remove(one_scope[1:7]), read([one_scope[3], one_scope[1]]), query,
            remove([a[1], a[3], a[4], a[0]] + derived), query, read([a[4], a[1]]), query, odd_query]


def test_emptied_scopes_and_files_read_the_same_whenever_first_read(locs):
    """Scopes and files emptied and filed again come where the plain dicts
    put them, however late a script first reads the indexes."""
    results = []
    steps = emptying_steps(locs)
    for first_read in range(len(steps) + 1):
        data = nr._CCrossFileData(None)
        ops = data_ops(data)
        answers = []
        native = []   # after each step, which indexes by file are still kept natively
        for i, step in enumerate(steps):
            if i == first_read:
                indexes_in_order(data)
            answers.append(step(ops))
            native.append(probe.native_indexes_by_file(data))
        results.append((indexes_in_order(data), answers))
        data.destroy()
    assert all(result == results[0] for result in results[1:])
    # In the last run, read only at the end, the indexes stayed native through
    # every removal of a scope's only key or of a key not filed and every
    # query of inert names; removing one of derived's keys from the scanned
    # scope "k" they share (steps[13]) handed the index by scanned location to
    # its plain dict, and the filter with a scope name of a script's class
    # (steps[-1]) the one by for location.
    assert native == [(True, True, True)] * 13 + [(True, False, True)] * 12 + [(False, False, True)]
    indexes, answers = results[0]
    assert len(answers[7][0]) == 17 and len(answers[7][1]) == 13 and answers[7][5] == []
    assert len(answers[-1]) == 2
    by_for = dict(indexes[0])
    assert list(by_for)[:3] == [locs.a, locs.c, locs.b]
    assert [scope for scope, _ in by_for[locs.b]] == ["s1", "s0"]
    assert [scope for scope, _ in by_for[locs.c]] == ["t1", "t2", "t0"]
    assert [loc for loc, _ in indexes[1]][:3] == [locs.a, locs.c, locs.b]
    assert [loc.fUrl[-6:] for loc in by_for][3:] == ["/m0.py", "/m7.py", "/m3.py", "/m1.py"]
    assert [scope for scope, _ in by_for[locs.a]] == ["crowd", "s2", "s5", "s4", "s1"]


class ScopeSet(set):
    """A set of a class of its own: a filter read through its own iteration."""


def read_back(ops, keys):
    """Files keys as a read of stored rows does: in the database, then known."""
    for key in keys:
        ops.AddInDatabaseInfoKey(key)
        ops.AddInfoKey(key, None, True)


def as_listed(answer):
    """A query's answer as the list its set iterates in; anything else as it is."""
    return list(answer) if isinstance(answer, set) else answer


# (operation(data, ops, keys, locs), which indexes by file stay native after it,
# in INDEXES_BY_FILE's order), on the keys of the fixture read back.
NATIVE_AFTER = {
    "remove the only key of its scopes": (lambda d, ops, k, locs: ops.RemoveInfoKey(k["g"]), (True, True, True)),
    "remove a key derived from another file": (lambda d, ops, k, locs: ops.RemoveInfoKey(k["from_b"]),
                                               (True, True, True)),
    "remove a key not filed in a filed scope": (lambda d, ops, k, locs: ops.RemoveInfoKey(Key(locs.a, "g", scan=":x")),
                                                (True, True, True)),
    "remove a key of a file not filed": (lambda d, ops, k, locs: ops.RemoveInfoKey(Key(locs.c, "x")),
                                         (True, True, True)),
    "query every scope of a file": (
        lambda d, ops, k, locs: [as_listed(answer) for answer in (
            ops.GetInfoKeysByForLoc(locs.a), ops.GetScannedLocInfoKeys(locs.b),
            d.GetInDatabaseInfoKeys(locs.a, None, {":d"}))],
        (True, True, True)),
    "query with a filter of text": (
        lambda d, ops, k, locs: [as_listed(answer) for answer in (
            ops.GetInfoKeysByForLoc(locs.a, {"f", "nothing"}), ops.GetScannedLocInfoKeys(locs.b, {"k"}),
            d.GetInDatabaseInfoKeys(locs.a, {"g", "h"}))],
        (True, True, True)),
    "remove from a scope that keeps another key": (lambda d, ops, k, locs: ops.RemoveInfoKey(k["f"]),
                                                   (False, False, False)),
    "leave the database from a scope that keeps another key": (
        lambda d, ops, k, locs: ops.RemoveInDatabaseInfoKey(k["f:d"]), (True, True, False)),
    "query with a filter of a set subclass": (
        lambda d, ops, k, locs: as_listed(ops.GetInfoKeysByForLoc(locs.a, ScopeSet({"f"}))), (False, True, True)),
    "query the scanned files with a filter of a set subclass": (
        lambda d, ops, k, locs: as_listed(ops.GetScannedLocInfoKeys(locs.b, ScopeSet({"k"}))), (True, False, True)),
    "query the database with a filter of a set subclass": (
        lambda d, ops, k, locs: as_listed(d.GetInDatabaseInfoKeys(locs.a, ScopeSet({"g"}))), (True, True, False)),
    "query with a scope name of a script's class": (
        lambda d, ops, k, locs: as_listed(ops.GetInfoKeysByForLoc(locs.a, {ScopeName("f")})), (False, True, True)),
    "query a location of a script's class": (
        lambda d, ops, k, locs: as_listed(ops.GetInfoKeysByForLoc(OddLocation("file:///p/a.py"))),
        (False, True, True)),
    "a script reads the keys by for location": (lambda d, ops, k, locs: d._fInfoKeysByForLoc, (False, True, True)),
    "a script reads the keys by scanned location": (lambda d, ops, k, locs: d._fInfoKeysByScannedLoc,
                                                    (True, False, True)),
    "a script reads the keys in the database": (lambda d, ops, k, locs: d._fInDatabaseInfoKeysByForLoc,
                                                (True, True, False)),
}


@pytest.mark.parametrize("operation, still_native", NATIVE_AFTER.values(), ids=list(NATIVE_AFTER))
def test_which_operations_keep_the_indexes_by_file_native(keys, locs, operation, still_native):
    """A removal the indexes can make in place and a query of inert names
    leave them native; anything else hands the index concerned to its plain
    dict. Either way the answer and the indexes are what they would be had a
    script read them before."""
    runs = []
    for read_first in (True, False):
        data = nr._CCrossFileData(None)
        ops = data_ops(data)
        read_back(ops, keys.values())
        if read_first:
            indexes_in_order(data)
        assert probe.native_indexes_by_file(data) == (not read_first,) * 3
        answer = operation(data, ops, keys, locs)
        native = probe.native_indexes_by_file(data)
        runs.append((answer, indexes_in_order(data)))
        data.destroy()
    assert native == still_native
    assert runs[1] == runs[0]


def test_clearing_the_indexes_by_file_before_they_are_read(locs):
    data = nr._CCrossFileData(None)
    ops = data_ops(data)
    for step in index_steps(locs)[:3]:
        step(ops)
    ops.Clear()
    key = Key(locs.b, "late")
    ops.AddInfoKey(key, None)
    assert data._fInfoKeysByForLoc == {locs.b: {"late": {key}}} and data._fInDatabaseInfoKeysByForLoc == {}
    data.destroy()
