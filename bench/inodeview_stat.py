"""Polling the standard library's files with inodeview against the same work
in Python, and listing open descriptors with hostbits against /proc and an
fcntl loop. Each figure is the best of several rounds."""

import errno
import fcntl
import os
import resource
import sys

import _paths  # noqa: F401
from _bench import best_of as bench_best_of, library_root, report as bench_report
from vornbase.inodeview import ListFilesAndDirs, StatAndCompareFileSeq, StatFileSeq
from vornutils.hostbits import GetAllOpenFDs

SPEC = (6, 8)
ROUNDS = 20


def report(name, ours, baseline, what):
    bench_report(name, ours, baseline, places=5, ratio_places=2, note=" (baseline: %s)" % what)


def best_of(fn, *args):
    return bench_best_of(fn, *args, rounds=ROUNDS)


def stat_loop(paths):
    values = []
    for path in paths:
        try:
            st = os.stat(path)
        except OSError:
            values.append(None)
        else:
            values.append((st.st_size, st.st_mtime))
    return values


def compare_loop(paths, old_values):
    changed = []
    for i, value in enumerate(stat_loop(paths)):
        old = old_values[i] if i < len(old_values) else None
        if value != old:
            changed.append((paths[i], value, old))
    return changed


def walk(top):
    files, dirs = [], []
    for folder, subdirs, names in os.walk(top):
        dirs.extend(os.path.join(folder, name) for name in subdirs)
        files.extend(os.path.join(folder, name) for name in names)
    return files, dirs


def fcntl_loop():
    fds = []
    for fd in range(resource.getrlimit(resource.RLIMIT_NOFILE)[0]):
        try:
            fcntl.fcntl(fd, fcntl.F_GETFD)
        except OSError as exc:
            if exc.errno == errno.EBADF:
                continue
        fds.append(fd)
    return fds


def proc_listing():
    return sorted(int(name) for name in os.listdir("/proc/self/fd"))


def main():
    top = library_root(sys.argv)
    files = walk(top)[0]

    ours, values = best_of(StatFileSeq, files, SPEC, None)
    baseline, os_values = best_of(stat_loop, files)
    assert values == os_values
    report("inodeview_stat StatFileSeq (%d files)" % len(files), ours, baseline, "os.stat loop")

    ours, changed = best_of(StatAndCompareFileSeq, files, SPEC, None, values)
    baseline, os_changed = best_of(compare_loop, files, values)
    assert changed == os_changed == []
    report("inodeview_stat StatAndCompareFileSeq (unchanged)", ours, baseline, "comparison in Python")

    ours, (listed, dirs) = best_of(ListFilesAndDirs, top, 1, 1)
    baseline, (walked, walked_dirs) = best_of(walk, top)
    assert sorted(listed) == sorted(walked) and sorted(dirs) == sorted(walked_dirs)
    report("inodeview_stat ListFilesAndDirs(stdlib, 1, 1)", ours, baseline, "os.walk")

    opened = [os.open(top, os.O_RDONLY) for _ in range(1000)]
    try:
        ours, fds = best_of(GetAllOpenFDs)
        baseline, proc_fds = best_of(proc_listing)
        # The /proc listing in Python also names the descriptor reading it.
        assert set(fds) <= set(proc_fds) and len(proc_fds) - len(fds) <= 1
        report("inodeview_stat GetAllOpenFDs (%d open)" % len(fds), ours, baseline, "os.listdir /proc/self/fd")
        baseline, loop_fds = best_of(fcntl_loop)
        assert fds == loop_fds
        soft = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
        report("inodeview_stat GetAllOpenFDs (%d open)" % len(fds), ours, baseline,
               "fcntl loop up to the soft limit %d" % soft)
    finally:
        for fd in opened:
            os.close(fd)


if __name__ == "__main__":
    main()
