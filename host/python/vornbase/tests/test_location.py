"""The location stand-in: one object per URL, ordered by URL."""
import pickle

import pytest

from vornbase import location


def test_one_object_per_url():
    a = location.CreateFromUrl("file:/p/a.py")
    assert location.CreateFromUrl("file:/p/a.py") is a
    assert a == location.CreateFromUrl("file:/p/a.py") and a.fUrl == "file:/p/a.py"
    assert a != location.CreateFromUrl("file:/p/b.py")
    assert len({a, location.CreateFromUrl("file:/p/a.py")}) == 1
    assert isinstance(a, location.CResourceLocation)


def test_locations_order_by_url_and_survive_pickling():
    b = location.CreateFromUrl("file:/p/b.py")
    a = location.CreateFromUrl("file:/p/a.py")
    assert sorted([b, a]) == [a, b] and a < b and b >= a
    assert pickle.loads(pickle.dumps(a)) is a


def test_url_must_be_text():
    with pytest.raises(TypeError):
        location.CreateFromUrl(b"file:/p/a.py")


@pytest.mark.parametrize("url, path, parent_url", [
    ("file:/p/pkg/__init__.py", "/p/pkg", "file:/p/pkg"),
    ("file:/p/pkg/", "/p", "file:/p"),
    ("file:/a.py", "/", "file:/"),
])
def test_parent_dir_of_a_local_file(url, path, parent_url):
    loc = location.CreateFromUrl(url)
    assert loc.GetParentDir(False) == path
    assert loc.GetParentDir() is loc.GetParentDir(True) is location.CreateFromUrl(parent_url)


@pytest.mark.parametrize("url", ["http://example.com/a.py", "file:", "nourl"])
def test_parent_dir_of_anything_else_is_none(url):
    assert location.CreateFromUrl(url).GetParentDir(True) is None


def test_resource_existence_and_asynchronous_inspection(tmp_path):
    path = tmp_path / "a.py"
    path.write_text("")
    here = location.CreateFromUrl("file:" + str(path))
    gone = location.CreateFromUrl("file:" + str(tmp_path / "gone.py"))
    remote = location.CreateFromUrl("ssh://host/p/a.py")
    assert here.DoesResourceExist() and not gone.DoesResourceExist() and not remote.DoesResourceExist()
    assert location.IsAsyncInspectLocation(remote) and not location.IsAsyncInspectLocation(here)
    assert remote.fInspectTime == 0
    remote.fInspectTime = 5.0                 # the inspection reported
    assert location.CreateFromUrl("ssh://host/p/a.py").fInspectTime == 5.0


class _NoUrl:
    pass


@pytest.mark.parametrize("loc, path", [
    (location.CreateFromUrl("file:/p/a.py"), "/p/a.py"),
    (location.CreateFromUrl("file:"), None),
    (location.CreateFromUrl("ssh://host/p/a.py"), None),
    (location.CreateFromUrl("nourl"), None),
    (None, None),
    (_NoUrl(), None),
])
def test_path_of_a_local_file_only(loc, path):
    assert location.PathForLocation(loc) == path


def test_all_parent_dirs_nearest_first():
    from vornbase import location as L
    cases = [
        ("file:///a/b/c.py", ["file:///a/b", "file:///a", "file:///"]),
        ("file:///c.py", ["file:///"]),
        ("ssh://host/r/f.py", ["ssh://host/r", "ssh://host/"]),
        ("file:///a/b/", ["file:///a", "file:///"]),
        ("file:relative.py", []),
        ("nothing", []),
    ]
    for url, parents in cases:
        got = L.AllParentDirs(L.CreateFromUrl(url))
        assert [p.fUrl for p in got] == parents, url
        assert all(p is L.CreateFromUrl(p.fUrl) for p in got)
    odd = L.CreateFromUrl("file:///d\udcff/x.py")  # a name that is not UTF-8 survives
    assert [p.fUrl for p in L.AllParentDirs(odd)] == ["file:///d\udcff", "file:///"]


def test_the_local_name_is_the_file_name():
    assert location.GetLocalName(location.CreateFromUrl("file:///p/pkg/__init__.py")) == "__init__.py"
    assert location.GetLocalName(location.CreateFromUrl("file:///p/mod.py")) == "mod.py"
    assert location.GetLocalName(location.CreateFromUrl("file:///p/dir/")) == "dir"
    assert location.GetLocalName(location.CreateFromUrl("ssh://host/a/b.pyi")) == "b.pyi"
    assert location.GetLocalName(location.CreateFromUrl("nourl")) == ""


def test_last_modification_time_is_the_disk_time_or_zero(tmp_path):
    import os
    path = tmp_path / "a\udcff.py"              # a name that is not UTF-8
    path.write_text("")
    os.utime(path, (1000.0, 1234.5))
    assert location.CreateFromUrl("file:" + str(path)).GetLastModificationTime() == 1234.5
    for url in ("file:" + str(tmp_path / "gone.py"), "ssh://host/p/a.py", "file:"):
        assert location.CreateFromUrl(url).GetLastModificationTime() == 0


def test_local_files_are_local_locations_and_need_no_inspection():
    local = location.CreateFromUrl("file:/p/a.py")
    remote = location.CreateFromUrl("ssh://host/p/a.py")
    assert isinstance(local, location.CLocalFileLocation)
    assert not isinstance(remote, location.CLocalFileLocation)
    assert repr(local) == "CResourceLocation('file:/p/a.py')"
    assert pickle.loads(pickle.dumps(local)) is local
    heard = []
    location._WaitForInspectMultiple([local], heard.append)
    assert heard == [False]
