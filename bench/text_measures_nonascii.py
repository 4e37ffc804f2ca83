"""The text-measures command on one large file with non-ASCII text against
the same file in ASCII: the command's work is linear in the file's length
whatever its characters, so the ratio stays near 1 as the file grows.

Run by hand from the repository root:
  /usr/bin/python3 -O bench/text_measures_nonascii.py [MB ...]
The ratio is the non-ASCII file's time over the ASCII file's (default sizes
0.3 and 1.3 MB).
"""
import argparse
import contextlib
import io
import os
import sys
import tempfile

import _paths  # noqa: F401
from _bench import best_of, report
from vorn_commands.textkit import text_measures


def write_file(folder, name, megabytes, text):
    line = "value_%07d = %r\n"
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        size, i = 0, 0
        while size < megabytes * 1e6:
            row = line % (i, text)
            f.write(row)
            size += len(row.encode("utf-8"))
            i += 1
    return path


def measure(path):
    with contextlib.redirect_stdout(io.StringIO()):
        text_measures(argparse.Namespace(project=path))


def main():
    sizes = [float(arg) for arg in sys.argv[1:]] or [0.3, 1.3]
    with tempfile.TemporaryDirectory() as folder:
        for megabytes in sizes:
            wide = write_file(folder, "wide.py", megabytes, "caf\u00e9 \u00fcber \u03bb")
            narrow = write_file(folder, "narrow.py", megabytes, "cafe uber lam")
            report("text-measures on %.1f MB, non-ASCII vs ASCII" % megabytes,
                   best_of(measure, wide)[0], best_of(measure, narrow)[0])


if __name__ == "__main__":
    main()
