"""File status, listings and open descriptors at work on a project's tree."""
import os
import shutil
import tempfile
import time

from vorn_commands import command, step

# (size, modification time as a float): what a poll for changes compares.
SPEC = (6, 8)


def _timed(fn, *args):
    start = time.perf_counter()
    result = fn(*args)
    return result, time.perf_counter() - start


def _walk_with_os(top):
    files, dirs = [], []
    for folder, subdirs, names in os.walk(top):
        dirs.extend(os.path.join(folder, name) for name in subdirs)
        files.extend(os.path.join(folder, name) for name in names)
    return files, dirs


def _stat_with_os(paths):
    values = []
    for path in paths:
        try:
            st = os.stat(path)
        except OSError:
            values.append(None)
        else:
            values.append((st.st_size, st.st_mtime))
    return values


def _compare_with_os(paths, old_values):
    new_values = _stat_with_os(paths)
    old_values = list(old_values) + [None] * (len(paths) - len(old_values))
    return [(path, new, old) for path, new, old in zip(paths, new_values, old_values) if new != old]


def _list(top, problems):
    from vornbase.inodeview import ListFilesAndDirs

    if os.path.isfile(top):  # one file named: the project is that file
        return [top], [], (0.0, 0.0)
    (files, dirs), ours = _timed(ListFilesAndDirs, top, 1, 1)
    (os_files, os_dirs), theirs = _timed(_walk_with_os, top)
    if sorted(files) != sorted(os_files) or sorted(dirs) != sorted(os_dirs):
        problems.append("ListFilesAndDirs and os.walk list different paths")
    return files, dirs, (ours, theirs)


def _values(files, problems):
    from vornbase.inodeview import StatFileSeq

    values, ours = _timed(StatFileSeq, files, SPEC, None)
    os_values, theirs = _timed(_stat_with_os, files)
    if values != os_values:
        problems.append("StatFileSeq and os.stat disagree")
    return values, (ours, theirs)


def _changes(files, old_values, problems):
    from vornbase.inodeview import StatAndCompareFileSeq

    changed, ours = _timed(StatAndCompareFileSeq, files, SPEC, None, old_values)
    os_changed, theirs = _timed(_compare_with_os, files, old_values)
    if changed != os_changed:
        problems.append("StatAndCompareFileSeq and the comparison in Python disagree")
    return changed, (ours, theirs)


def _copy_project(top, into):
    """A copy with the same times, links kept as links; what cannot be read
    is left out."""
    copy = os.path.join(into, "project")
    if os.path.isfile(top):
        os.mkdir(copy)
        shutil.copy2(top, copy)
        return copy
    try:
        shutil.copytree(top, copy, symlinks=True)
    except shutil.Error:
        pass
    return copy


def _touch_one(files):
    """Moves the modification time of one regular file (the first .py file
    if there is one) 10 s on."""
    for path in sorted(files, key=lambda path: (not path.endswith(".py"), path)):
        if os.path.isfile(path) and not os.path.islink(path):
            st = os.stat(path)
            os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 10 * 10**9))
            return path
    return None


@command
def poll(args):
    """Polls the project's files for changes and finds one made on a copy.
    Lists the project with ListFilesAndDirs, polls every file with
    StatFileSeq and StatAndCompareFileSeq, then does the same on a temporary
    copy with one file touched; prints counts, the changed file and the times
    beside os.walk and os.stat, and ends with the open descriptors."""
    from vornutils.hostbits import GetAllOpenFDs

    top = os.path.normpath(args.project)
    problems = []
    files, dirs, list_times = _list(top, problems)
    print("files %d, folders %d" % (len(files), len(dirs)))
    values, stat_times = _values(files, problems)
    changed, compare_times = _changes(files, values, problems)
    print("  poll: %d readable, %d changed" % (sum(v is not None for v in values), len(changed)))
    print("  list: ListFilesAndDirs %.4f s, os.walk %.4f s" % list_times)
    print("  stat: StatFileSeq %.4f s, os.stat loop %.4f s" % stat_times)
    print("  compare: StatAndCompareFileSeq %.4f s, Python loop %.4f s" % compare_times)

    with tempfile.TemporaryDirectory(prefix="vorn-poll-") as scratch:
        step("copying the project to poll the copy")
        copy = _copy_project(top, scratch)
        copy_files = _list(copy, problems)[0]
        before = _values(copy_files, problems)[0]
        touched = _touch_one(copy_files)
        changed = _changes(copy_files, before, problems)[0]
        print("copy: files %d, touched %s" % (len(copy_files), touched and os.path.relpath(touched, copy)))
        for path, new, old in changed:
            # A file that appeared or vanished between the polls has no mtime on one side.
            print("  changed: %s, mtime %s -> %s" % (os.path.relpath(path, copy), old and "%.3f" % old[1],
                                                       new and "%.3f" % new[1]))
        if [path for path, _, _ in changed] != ([touched] if touched else []):
            problems.append("the poll of the copy did not find exactly the touched file")

    print("open descriptors: %s" % GetAllOpenFDs())
    for problem in problems:
        print("problem: %s" % problem)
    return 1 if problems else 0


poll.reads_any_bytes = True
