"""ListFilesAndDirs against the same walk written with os.scandir."""
import errno
import os

import pytest

from vornbase.inodeview import ListFilesAndDirs, StatFileSeq


def reference_walk(top, recurse, include_hidden):
    """Entries in the order the system gives them; a subdirectory (not a link
    to one) right after its own entry."""
    files, dirs = [], []

    def walk(folder):
        with os.scandir(folder) as it:
            entries = list(it)
        for entry in entries:
            if entry.name.startswith(".") and not include_hidden:
                continue
            path = folder + "/" + entry.name
            if entry.is_dir():
                dirs.append(path)
                if recurse and not entry.is_symlink():
                    walk(path)
            else:
                files.append(path)

    walk(top)
    return files, dirs


@pytest.fixture
def tree(tmp_path):
    """Files and folders, hidden ones, a link to a folder, a dangling link and a fifo."""
    for folder in ("pkg/sub/deeper", "pkg/.cache/inner", "docs", ".git/objects"):
        (tmp_path / folder).mkdir(parents=True)
    for name in ("setup.py", ".env", "pkg/__init__.py", "pkg/sub/mod.py", "pkg/sub/deeper/leaf.py",
                 "pkg/.cache/inner/blob", "pkg/.hidden.py", "docs/index.txt", ".git/HEAD"):
        (tmp_path / name).write_text(name)
    os.symlink(tmp_path / "pkg" / "sub", tmp_path / "docs" / "sub-link")
    os.symlink(tmp_path / "nowhere", tmp_path / "dangling")
    os.mkfifo(tmp_path / "pkg" / "pipe")
    return str(tmp_path)


@pytest.mark.parametrize("recurse", [0, 1])
@pytest.mark.parametrize("include_hidden", [0, 1])
def test_same_as_reference_walk(tree, recurse, include_hidden, capsys):
    assert ListFilesAndDirs(tree, recurse, include_hidden) == reference_walk(tree, recurse, include_hidden)
    assert capsys.readouterr() == ("", "")


def test_links_fifos_and_hidden_entries(tree):
    files, dirs = ListFilesAndDirs(tree, 1, 0)
    assert tree + "/docs/sub-link" in dirs
    assert not [d for d in dirs + files if d.startswith(tree + "/docs/sub-link/")]
    assert tree + "/dangling" in files and tree + "/pkg/pipe" in files
    assert not [p for p in files + dirs if "/." in p]
    files, dirs = ListFilesAndDirs(tree, 1, 1)
    assert tree + "/pkg/.cache/inner/blob" in files and tree + "/.git" in dirs
    assert not [p for p in files + dirs if p.endswith(("/.", "/.."))]


def test_two_ignored_arguments_and_bytes_directory(tree):
    expected = reference_walk(tree, 1, 1)
    assert ListFilesAndDirs(tree, 1, 1, "ignored", None) == expected
    assert ListFilesAndDirs(tree, 1, 1, "ignored") == expected
    assert ListFilesAndDirs(os.fsencode(tree), True, True) == expected


def test_directory_of_another_type():
    with pytest.raises(TypeError, match="^arg must be an unicode object or a utf8 encoded str object$"):
        ListFilesAndDirs(3, 1, 1)


def test_missing_directory_cannot_be_read(tmp_path):
    missing = str(tmp_path / "missing")
    with pytest.raises(OSError, match="^Cannot read directory: %s$" % missing):
        ListFilesAndDirs(missing, 1, 1)
    with pytest.raises(OSError, match="^Cannot read directory: "):
        ListFilesAndDirs(str(tmp_path) + "\x00", 1, 1)


def test_link_loop_is_a_file_with_a_message(tmp_path, capsys):
    os.symlink(tmp_path / "b", tmp_path / "a")
    os.symlink(tmp_path / "a", tmp_path / "b")
    files, dirs = ListFilesAndDirs(str(tmp_path), 1, 1)
    assert sorted(files) == [str(tmp_path / "a"), str(tmp_path / "b")] and dirs == []
    out = capsys.readouterr().out
    assert "failed stat in inodeview.IsDir: errno = %d, filename = %s\n" % (errno.ELOOP, tmp_path / "a") in out


class TestNamesThatAreNotUtf8:
    """Every entry is listed, and its path reads back with StatFileSeq."""

    @pytest.fixture
    def bad_tree(self, tmp_path):
        top = os.fsencode(tmp_path)
        os.mkdir(os.path.join(top, b"dir\xfe"))
        with open(os.path.join(top, b"dir\xfe", b"bad\xff.py"), "wb") as f:
            f.write(b"1234")
        return tmp_path

    def test_listed_and_read(self, bad_tree):
        files, dirs = ListFilesAndDirs(str(bad_tree), 1, 1)
        assert dirs == [str(bad_tree) + "/dir\udcfe"]
        assert files == [str(bad_tree) + "/dir\udcfe/bad\udcff.py"]
        assert StatFileSeq(files, 6, None) == [4]

    def test_bytes_directory_keeps_its_bytes(self, bad_tree, capsys):
        top = os.path.join(os.fsencode(bad_tree), b"dir\xfe")
        assert ListFilesAndDirs(top, 1, 1) == ([os.fsdecode(top) + "/bad\udcff.py"], [])
        assert "\nInput string is: %r\n" % top in capsys.readouterr().err


def test_deep_tree_under_a_low_descriptor_limit(tmp_path, run_child):
    deepest = os.path.join(str(tmp_path), *["d"] * 300)
    os.makedirs(deepest)
    open(os.path.join(deepest, "leaf.py"), "w").close()
    child = run_child(
        "import resource\n"
        "from vornbase.inodeview import ListFilesAndDirs\n"
        "hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]\n"
        "resource.setrlimit(resource.RLIMIT_NOFILE, (64, hard))\n"
        "files, dirs = ListFilesAndDirs(%r, 1, 0)\n"
        "print(len(dirs), files == [%r])\n" % (str(tmp_path), deepest + "/leaf.py"))
    assert (child.returncode, child.stdout, child.stderr) == (0, "300 True\n", "")
