"""What is saved comes back as it was, under the one time the file is
stored at, and only for the names asked."""
import collections
import os

import pytest

from analysisdb import CAnalysisDb
from dbfixtures import Loc, OpenDb, ReadBack, Row

Key = collections.namedtuple("Key", "for_loc for_scope scan_name scanned_loc scanned_scope")
SCANS = [":p", ":d"]


def KeyOf(row):
    return Key(*row[:5])


def Sorted(rows):
    return sorted(rows, key=lambda row: (row[1], row[2], row[3].fUrl, row[4]))


def Stored(db, loc, mtime, names=("*",)):
    return Sorted(db.ReadScopeDataRecords(loc, SCANS, list(names), mtime))


def test_records_come_back_equal_through_a_fresh_connection(db, db_path):
    a, b = Loc("/p/a.py"), Loc("/p/b.py")
    a_rows = [
        Row(a, "", seen={(a, ""): 10.0, (b, "f"): 20.0, (b, "g"): 21.5}, classes=b":cC", imports=b":p os"),
        Row(a, "C", seen={}, blob=b"\x85\x80\x00\xff"),
        Row(a, "f", scan=":d", scanned_loc=b, scanned_scope="g", blob=None),
    ]
    b_rows = [Row(b, "g", seen={(a, "C"): 10.0})]
    assert db.SaveDataForFile(a, a_rows, ":d,:p", 10.0) is True
    assert db.SaveDataForFile(b, b_rows, ":p", 21.5) is True

    fresh = OpenDb(db_path)
    try:
        got = Stored(fresh, a, 10.0)
        assert got == Sorted(ReadBack(row) for row in a_rows)
        assert got[0][5] == {(a, "*"): 10.0, (b, "*"): 21.5}
        # Locations come back as the interned objects, and the seen map's keys too.
        assert got[2][3] is b and next(iter(got[0][5]))[0] is a
        assert Stored(fresh, b, 21.5) == [ReadBack(b_rows[0])]
        assert fresh.ReadScopeNames(a, ":p", 10.0) == ["", "C", "f"]
        assert fresh.GetScansDone({a: 10.0, b: 21.5, Loc("/p/c.py"): 1.5}) == {a: ":d,:p", b: ":p"}
        assert fresh.ReadScopeDataRecords(a, [":d"], ["f", "C"], 10.0) == [ReadBack(a_rows[2])]
    finally:
        fresh.destroy()


NAMES = ["a%b", "axb", "a_b", "a", "b", "%", "_", "it's", 'say "hi"', "a*", "ab", "[ab]", "a?",
         "", "\u00e9.\u00fc", "a\\b", "x'; DROP TABLE records; --"]


def test_names_are_plain_text(db):
    loc = Loc("/tmp/100%_it's \"q\".py")
    decoy = Loc("/tmp/100X_it's \"q\".py")
    rows = [Row(loc, name, scan=":p%") for name in NAMES]
    assert db.SaveDataForFile(loc, rows, ":p%", 3.0)
    assert db.SaveDataForFile(decoy, [Row(decoy, "a")], ":p%", 3.0)
    assert db.ReadScopeNames(loc, ":p%", 3.0) == sorted(NAMES)
    for name, row in zip(NAMES, rows):
        assert db.ReadScopeDataRecords(loc, [":p%"], [name], 3.0) == [row], name
    # The scan filter is exact too: "_" and "%" match nothing but themselves.
    assert db.ReadScopeDataRecords(loc, [":p_", ":p"], ["*"], 3.0) == []
    assert len(db.ReadScopeDataRecords(loc, [":p%"], ["a", "*"], 3.0)) == len(NAMES)
    # Asked together, each scope's rows come in the order of the names asked.
    asked = NAMES[::-1] + ["missing"] + NAMES[:3]
    assert db.ReadScopeDataRecords(loc, [":p%"], asked, 3.0) == rows[::-1]


def test_many_names_read_in_their_order(db):
    # More names than one statement takes: every row comes back, in the
    # order of the names, each scope's rows together.
    loc = Loc("/p/many.py")
    names = ["s%04d" % i for i in range(1234)]
    rows = [Row(loc, name, scan=scan) for name in names for scan in (":d", ":p")]
    assert db.SaveDataForFile(loc, rows, ":d,:p", 4.0)
    asked = names[::-3] + ["absent"] + names[:7]
    got = db.ReadScopeDataRecords(loc, SCANS, asked, 4.0)
    wanted = list(dict.fromkeys(asked))
    assert [row[1] for row in got] == [name for name in wanted if name != "absent" for _ in (0, 1)]
    assert sorted(got, key=lambda row: (row[1], row[2])) == [row for row in rows if row[1] in wanted]


def test_one_time_per_file(db):
    a = Loc("/p/a.py")
    # (rows saved, scans done, time) -> scope names and scans done then stored at each time
    steps = [
        ([Row(a, "x"), Row(a, "y")], "s1", 5.0, {5.0: (["x", "y"], "s1"), 6.0: ([], None)}),
        ([Row(a, "z")], "s2", 6.0, {5.0: ([], None), 6.0: (["z"], "s2")}),
        ([Row(a, "z", blob=b"new"), Row(a, "w")], "s3", 6.0, {6.0: (["w", "z"], "s3")}),
        ([], "s4", 6.0, {6.0: (["w", "z"], "s4")}),
        ([], "", 7.0, {6.0: ([], None), 7.0: ([], "")}),
    ]
    for saved, scans_done, mtime, expected in steps:
        assert db.SaveDataForFile(a, saved, scans_done, mtime)
        for t, (names, done) in expected.items():
            assert db.ReadScopeNames(a, ":p", t) == names
            assert db.GetScansDone({a: t}) == ({} if done is None else {a: done})
    db.SaveDataForFile(a, [Row(a, "z", blob=b"new"), Row(a, "w")], "", 8.0)
    # A row of the same key is replaced, not added.
    assert [row[8] for row in Stored(db, a, 8.0)] == [b"blob", b"new"]


@pytest.mark.parametrize("native", [True, False], ids=["native writer", "connection"])
def test_rows_other_files_derived_go_with_the_time_and_their_scans_are_undone(db, native):
    if not native:
        db._fWriter.Close()
        db._fWriter = None
    assert (db._fWriter is not None) is native
    a, b, c = Loc("/p/a.py"), Loc("/p/b.py"), Loc("/p/c.py")
    for other in (b, c):
        assert db.SaveDataForFile(other, [Row(other, "")], ":d,:p", 5.0)
    assert db.SaveDataForFile(a, [Row(a, ""), Row(a, "f", scan=":d", scanned_loc=b, scanned_scope="g")], ":d,:p", 5.0)
    # Which other files' scans made rows of a.py stored under another time.
    assert db.ScansIntoFile(a, 5.0) == []
    assert db.ScansIntoFile(a, 6.0) == [(b, "g", ":d")]
    # Saved again under its time, the file keeps them and nothing is undone.
    assert db.SaveDataForFile(a, [Row(a, "")], ":p", 5.0)
    assert db.GetScansDone({b: 5.0, c: 5.0}) == {b: ":d,:p", c: ":d,:p"}
    # Under a new time they go, and b.py's derived scan, which alone makes
    # them again, is no longer done; c.py made none and keeps its scans.
    assert db.SaveDataForFile(a, [Row(a, "")], ":p", 6.0)
    assert db.GetScansDone({b: 5.0, c: 5.0}) == {b: ":p", c: ":d,:p"}
    assert db.ScansIntoFile(a, 7.0) == []


def test_the_scopes_a_files_scans_derived_rows_into_under_another_time(db):
    a, b, c = Loc("/p/a.py"), Loc("/p/b.py"), Loc("/p/c.py")
    # Rows of b.py only name a.py: a file stored under no time is not read for.
    assert db.SaveDataForFile(b, [Row(b, ""), Row(b, "g", scan=":d", scanned_loc=a, scanned_scope="")], ":p", 5.0)
    assert db.ScopesDerivedFrom(a, 6.0) == []
    # Stored under 4.0, each scope of another file is named once, whatever
    # scope of a.py derived into it; a.py's rows in its own scopes are not.
    assert db.SaveDataForFile(a, [Row(a, ""), Row(a, "f", scan=":d", scanned_loc=a, scanned_scope="")], ":p", 4.0)
    assert db.SaveDataForFile(b, [Row(b, ""), Row(b, "g", scan=":d", scanned_loc=a, scanned_scope=""),
                                  Row(b, "g", scan=":d", scanned_loc=a, scanned_scope="f")], ":p", 5.0)
    assert db.SaveDataForFile(c, [Row(c, "h", scan=":d", scanned_loc=a, scanned_scope="f")], ":p", 5.0)
    assert db.ScopesDerivedFrom(a, 6.0) == [(b, "g"), (c, "h")]
    # Asked at the time it is stored under, nothing: its scans made them.
    assert db.ScopesDerivedFrom(a, 4.0) == []
    assert db.ScopesDerivedFrom(c, 6.0) == []
    # A row stored since the last answer is in the next one.
    d = Loc("/p/d.py")
    assert db.SaveDataForFile(d, [Row(d, "k", scan=":d", scanned_loc=a, scanned_scope="f")], ":p", 5.0)
    assert db.ScopesDerivedFrom(a, 6.0) == [(b, "g"), (c, "h"), (d, "k")]


def test_the_scopes_one_scopes_scans_derived_rows_into_in_any_file(db):
    a, b, c = Loc("/p/a.py"), Loc("/p/b.py"), Loc("/p/c.py")
    assert db.ScopesDerivedFromScope(a, "f") == []
    # Rows in a.py's own scopes count, but for the scanned scope's own
    # (a primary scan's); another scope's scans are not asked for.
    assert db.SaveDataForFile(a, [Row(a, "f"), Row(a, "g", scan=":d", scanned_loc=a, scanned_scope="f"),
                                  Row(a, "f", scan=":d", scanned_loc=a, scanned_scope="f")], ":p", 4.0)
    assert db.SaveDataForFile(b, [Row(b, "h", scan=":d", scanned_loc=a, scanned_scope="f"),
                                  Row(b, "k", scan=":d", scanned_loc=a, scanned_scope="")], ":p", 5.0)
    assert db.ScopesDerivedFromScope(a, "f") == [(a, "g"), (b, "h")]
    assert db.ScopesDerivedFromScope(a, "") == [(b, "k")]
    assert db.ScopesDerivedFromScope(b, "h") == []
    # A row stored since the last answer is in the next one.
    assert db.SaveDataForFile(c, [Row(c, "m", scan=":d", scanned_loc=a, scanned_scope="f")], ":p", 5.0)
    assert db.ScopesDerivedFromScope(a, "f") == [(a, "g"), (b, "h"), (c, "m")]


def test_the_scopes_derived_into_are_read_once_for_many_files_until_a_write(db):
    # Many changed files met in one run read the table once, not once a
    # file: each read goes through every row.
    locs = [Loc("/p/m%d.py" % i) for i in range(20)]
    for i, loc in enumerate(locs):
        target = locs[(i + 1) % len(locs)]
        assert db.SaveDataForFile(target, [Row(target, "f%d" % i, scan=":d", scanned_loc=loc, scanned_scope="")],
                                  ":p", 4.0)
    reads = []
    db._fConn.set_trace_callback(lambda sql: reads.append(sql) if "scanned_file_id != r.file_id" in sql else None)
    answers = [db.ScopesDerivedFrom(loc, 6.0) for loc in locs]
    assert answers == [[(locs[(i + 1) % len(locs)], "f%d" % i)] for i in range(len(locs))]
    assert len(reads) == 1
    assert db.SaveDataForFile(locs[0], [Row(locs[0], "g", scan=":d", scanned_loc=locs[5], scanned_scope="")],
                              ":p", 4.0)
    assert db.ScopesDerivedFrom(locs[5], 6.0) == [(locs[0], "g"), (locs[6], "f5")]
    assert len(reads) == 2


def test_files_stored_with_one_scan_done_and_another_not(db):
    a, b, c, d, e = (Loc("/p/%s.py" % name) for name in "abcde")
    for loc, done in ((a, ":p"), (b, ":d,:p"), (c, ""), (d, ":p"), (e, ":pp,:x")):
        assert db.SaveDataForFile(loc, [Row(loc, "")], done, 5.0)
    # A cleared file has no time; a name counts whole, never as part of another.
    assert db.ClearInfoForFiles([d])
    assert db.FilesWithScanLeft(":p", ":d") == [a]
    assert db.FilesWithScanLeft(":d", ":p") == []


def test_imports_and_classes_of_the_primary_scan(db):
    a, b = Loc("/p/a.py"), Loc("/p/b.py")
    rows = [
        Row(a, "", imports=b":p os;:f os.path(join)", classes=b":cA(object);:cB"),
        Row(a, "f", imports=b":p sys", classes=b":u/p/x.py :cC"),
        Row(a, "g", scan=":d", imports=b":p derived", classes=b":cD"),
        Row(a, "h", classes=b":cE(Base[';'], m=(1; 2))"),
    ]
    assert db.SaveDataForFile(a, rows, ":p", 2.0)
    assert db.GetAllImports([b, a], ":p") == [(a, "", b":p os"), (a, "", b":f os.path(join)"), (a, "f", b":p sys")]
    assert db.GetAllClasses([a, b], ":p") == [(a, b":cA(object)"), (a, b":cB"), (a, b":cE(Base[';'], m=(1; 2))")]
    assert db.GetAllImports([], ":p") == [] and db.GetAllClasses([b], ":p") == []


def test_removed_keys_and_cleared_files_leave(db):
    a, b = Loc("/p/a.py"), Loc("/p/b.py")
    rows = [Row(a, "x"), Row(a, "x", scan=":d", scanned_loc=b, scanned_scope="y"), Row(a, "z")]
    assert db.SaveDataForFile(a, rows, ":p", 4.0) and db.SaveDataForFile(b, [Row(b, "y")], ":p", 9.0)
    # Under another time the rows are not the caller's: nothing leaves.
    assert db.RemoveDataRecords(a, [KeyOf(rows[0])], 3.0) is True
    assert len(Stored(db, a, 4.0)) == 3
    assert db.RemoveDataRecords(a, [KeyOf(rows[1]), KeyOf(rows[2]), Key(a, "q", ":p", a, "q")], 4.0) is True
    assert Stored(db, a, 4.0) == [rows[0]]
    assert db.ClearInfoForFiles([a, Loc("/p/never.py")]) is True
    assert Stored(db, a, 4.0) == [] and db.GetScansDone({a: 4.0}) == {}
    assert Stored(db, b, 9.0) == [Row(b, "y")]
    with pytest.raises(ValueError):
        db.RemoveDataRecords(a, [KeyOf(Row(b, "y"))], 4.0)


def test_files_gone_leave_with_the_rows_their_scans_made_elsewhere(db, db_path):
    a, b, c, gone = (Loc("/p/%s.py" % name) for name in ("a", "b", "c", "gone"))
    a_rows = [Row(a, "f"), Row(a, "f", scan=":d", scanned_loc=gone, scanned_scope=""),
              Row(a, "f", scan=":d", scanned_loc=b, scanned_scope="")]
    assert db.SaveDataForFile(a, a_rows, ":d,:p", 4.0)
    assert db.SaveDataForFile(gone, [Row(gone, "")], ":d,:p", 5.0)
    assert db.SaveDataForFile(c, [Row(c, "", seen={(gone, ""): 5.0})], ":p", 6.0)
    # b has rows its scan made in a, and nothing of its own.
    urls = lambda names: ["file:/p/%s.py" % name for name in names]  # noqa: E731
    assert sorted(loc.fUrl for loc in db.StoredLocations()) == urls(("a", "b", "c", "gone"))
    other = OpenDb(db_path)
    try:
        assert db.ForgetFiles([gone, Loc("/p/never.py")]) is True
        assert Stored(db, gone, 5.0) == [] and db.GetScansDone({gone: 5.0}) == {}
        # What gone's scan made in a goes; a's own rows, its time and what
        # b's scan made stay; c only saw gone, and keeps its row.
        assert Stored(db, a, 4.0) == Sorted([a_rows[0], a_rows[2]]) and db.GetScansDone({a: 4.0}) == {a: ":d,:p"}
        assert Stored(db, c, 6.0) == [ReadBack(Row(c, "", seen={(gone, ""): 5.0}))]
        assert sorted(loc.fUrl for loc in db.StoredLocations()) == urls(("a", "b", "c"))
        # Another process learns which files changed.
        assert other.CheckForExternalChanges() == {a, gone}
    finally:
        other.destroy()


def test_destroy_closes_the_file_and_the_signal_is_declared(db_path):
    # The last connection to close folds the WAL file back into the database.
    db = OpenDb(db_path)
    assert "external-db-contents-changed" in CAnalysisDb.signals()
    seen = []
    db.connect("external-db-contents-changed", lambda *args: seen.append(args))
    db.emit("external-db-contents-changed", db, {Loc("/p/a.py")})
    assert seen == [(db, {Loc("/p/a.py")})]
    assert os.path.exists(db_path + "-wal")
    db.destroy()
    assert db.destroyed() and not os.path.exists(db_path + "-wal")


@pytest.mark.parametrize("native", [False, True], ids=["codec", "native serializer"])
def test_file_ids_and_change_counts_of_saves(db_path, native):
    """File ids are given in the order saves first need them (the saved file,
    then each row's scopes seen, then its scanned file) and never change; each
    save writes its file's time and scans done and counts its changes up once."""
    import sqlite3

    a, b, c, d = (Loc("/p/%s.py" % name) for name in "abcd")
    db = CAnalysisDb(db_path) if native else OpenDb(db_path)
    try:
        saves = [
            (a, [Row(a, "", seen={(a, ""): 10.0, (c, "g"): 1.0}), Row(a, "f", scanned_loc=b, scanned_scope="g")],
             ":p", 10.0),
            (a, [Row(a, "h")], ":p", 10.0),  # a second batch under the same time
            (b, [], ":p", 21.5),  # scans done alone, for a file with an id already
            (d, [Row(d, "", scanned_loc=c)], "", 3.0),  # a new file naming a known one
            (a, [Row(a, "")], ":d,:p", 11.0),  # a new time replaces the file's rows
        ]
        for loc, rows, done, mtime in saves:
            assert db.SaveDataForFile(loc, rows, done, mtime) is True
        raw = sqlite3.connect(db_path)
        try:
            files = raw.execute("SELECT file_id, url, mtime, scans_done, changes FROM files ORDER BY file_id").fetchall()
        finally:
            raw.close()
        # a.py's row that b.py's scan made went with a.py's old time: that
        # scan is no longer done for b.py (its counter stays).
        assert files == [(1, "file:/p/a.py", 11.0, ":d,:p", 3), (2, "file:/p/c.py", None, "", 0),
                         (3, "file:/p/b.py", 21.5, "", 1), (4, "file:/p/d.py", 3.0, "", 1)]
        assert Stored(db, a, 11.0) == [ReadBack(Row(a, ""))]
        assert Stored(db, d, 3.0) == [ReadBack(Row(d, "", scanned_loc=c))]
        assert Stored(db, a, 10.0) == []
    finally:
        db.destroy()
