"""The text-measures command on one large file with non-ASCII text against
the same file in ASCII: the command's work is linear in the file's length
whatever its characters, so the ratio stays near 1 as the file grows.

Run by hand from the repository root:
  /usr/bin/python3 -O bench/text_measures_nonascii.py [MB ...]
The two files hold the same lines and the same number of characters, the
ASCII one with each non-ASCII character spelled in ASCII (so the non-ASCII
file is about 9% longer in bytes); MB is the ASCII file's size. The ratio is
the non-ASCII file's time over the ASCII file's, best of rounds taken in turn
(default sizes 0.3 and 1.3 MB).
"""
import argparse
import contextlib
import io
import os
import sys
import tempfile

import _paths  # noqa: F401
from _bench import best_in_turn, report
from vorn_commands.textkit import text_measures

kRow = "value_%07d = %r\n"
kWide = "caf\u00e9 \u00fcber \u03bb"
kNarrow = "cafe uber lam"


def write_file(folder, name, rows, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.writelines(kRow % (i, text) for i in range(rows))
    return path


def measure(path):
    with contextlib.redirect_stdout(io.StringIO()):
        text_measures(argparse.Namespace(project=path))


def main():
    assert len(kWide) == len(kNarrow)
    sizes = [float(arg) for arg in sys.argv[1:]] or [0.3, 1.3]
    with tempfile.TemporaryDirectory() as folder:
        for megabytes in sizes:
            rows = int(megabytes * 1e6 / len(kRow % (0, kNarrow)))
            wide = write_file(folder, "wide.py", rows, kWide)
            narrow = write_file(folder, "narrow.py", rows, kNarrow)
            best, _ = best_in_turn([("wide", measure, wide), ("narrow", measure, narrow)], rounds=5)
            report("text-measures on %.1f MB, non-ASCII vs ASCII" % megabytes, best["wide"], best["narrow"],
                   places=4)


if __name__ == "__main__":
    main()
