"""The savable and savable-manager stand-ins: times from the file system,
"save-point" on every change of the modified state, and
"external-files-changed" for watched files that changed on disk."""
import os

from vornbase import location
from vornutils import savable


def Loc(path):
    return location.CreateFromUrl("file:" + str(path))


def Touch(path, mtime):
    path.write_text("x = 1\n")
    os.utime(path, (mtime, mtime))


def test_save_points_follow_the_modified_state(tmp_path):
    path = tmp_path / "a.py"
    Touch(path, 1000.0)
    s = savable.CSavable(Loc(path))
    points = []
    conn = savable.CSavable.class_connect("save-point", lambda sv, not_modified: points.append((sv, not_modified)))
    try:
        assert not s._GetInitialReadCompleted()
        s.ReadFromDisk()                      # nothing modified yet: no save point
        assert s._GetInitialReadCompleted() and s._GetLastKnownModTime() == 1000.0 and points == []
        s.Modify()
        s.Modify()                            # still modified: one save point
        s.Save()
        assert points == [(s, False), (s, True)]
        assert s._GetLastKnownModTime() == os.stat(path).st_mtime != 1000.0
    finally:
        savable.CSavable.class_disconnect(conn)


def test_last_mod_times_are_zero_for_missing_files(tmp_path):
    present, missing = tmp_path / "a.py", tmp_path / "gone.py"
    Touch(present, 1234.5)
    mgr = savable.CSavableMgr()
    remote = location.CreateFromUrl("ssh://host/p/a.py")
    # A stored name that no file can have (a NUL in it) is missing too.
    impossible = location.CreateFromUrl("file:%s/bad\x00name.py" % tmp_path)
    assert mgr.GetLastModTimes([Loc(present), Loc(missing), remote, impossible], True) == [1234.5, 0, 0, 0]


def test_external_changes_of_watched_files(tmp_path):
    a, b, c = tmp_path / "a.py", tmp_path / "b.py", tmp_path / "c.py"
    for path in (a, b, c):
        Touch(path, 1000.0)
    mgr = savable.CSavableMgr()
    reports = []
    mgr.connect("external-files-changed", lambda m, changed: reports.append((m, changed)))
    for path in (a, b, c):
        mgr.AddFileLocToWatch(Loc(path))
    mgr.RemoveLocToWatch(Loc(c))
    assert mgr.CheckForExternalChanges() == {} and reports == []
    Touch(a, 2000.0)
    b.unlink()
    Touch(c, 2000.0)                          # no longer watched
    expected = {Loc(a): (1000.0, 2000.0), Loc(b): (1000.0, 0)}
    assert mgr.CheckForExternalChanges() == expected
    assert reports == [(mgr, expected)]
    assert mgr.CheckForExternalChanges() == {} and len(reports) == 1
