"""Peak memory of the statements command on one large file: the command as
built (statements and logical lines read a chunk at a time) against reading
the same file whole (ReadStatementList and one Parse of the whole text).

    /usr/bin/python3 -O bench/statements_memory.py [MB]

Builds a file of about MB megabytes (default 50) from the standard library's
sources in a temporary folder, runs each way in a child process and prints
the children's peak resident sizes and their ratio.
"""
import io
import os
import subprocess
import sys
import sysconfig
import tempfile
import tokenize

import _paths

OURS = """
import argparse, sys
from vorn_commands import statements
statements.statements(argparse.Namespace(project=sys.argv[1]))
"""

BASELINE = """
import io, os, sys
import parsetools.stanza as parser
from zorezive import clausewalk, stanza
for name in os.listdir(sys.argv[1]):
    source = open(os.path.join(sys.argv[1], name), "rb").read()
    statements = clausewalk.CStatementReader(io.BytesIO(source).readline).ReadStatementList(0)
    lines = parser.CreateStanzaParser().Parse(source.decode("utf-8"))
    print("statements %d, logical lines %d" % (len(statements), len(lines)))
"""


def write_big_file(path, megabytes):
    size = 0
    with open(path, "wb") as out:
        while size < megabytes * 1e6:
            for folder, dirs, files in os.walk(sysconfig.get_paths()["stdlib"]):
                dirs[:] = sorted(d for d in dirs if d not in ("__pycache__", "site-packages", "test"))
                for name in sorted(f for f in files if f.endswith(".py")):
                    with open(os.path.join(folder, name), "rb") as f:
                        raw = f.read()
                    try:
                        encoding, _ = tokenize.detect_encoding(io.BytesIO(raw).readline)
                        data = raw.decode(encoding).lstrip("\ufeff").encode("utf-8") + b"\n"
                    except (SyntaxError, UnicodeDecodeError):
                        continue
                    out.write(data)
                    size += len(data)
                    if size >= megabytes * 1e6:
                        return size
    return size


def peak_of_child(code, folder):
    """(peak resident MB, first output line) of code run in a child."""
    path = [os.path.join(_paths.BUILD, "python"), os.path.join(_paths.ROOT, "host", "python")]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(path))
    code += "import resource\nprint(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)\n"
    run = subprocess.run([sys.executable, "-O", "-c", code, folder], env=env, capture_output=True, text=True)
    if run.returncode:
        sys.exit(run.stderr)
    out = run.stdout.splitlines()
    return int(out[-1]) / 1024, out[0]


def main(megabytes):
    with tempfile.TemporaryDirectory() as folder:
        size = write_big_file(os.path.join(folder, "big.py"), megabytes)
        ours, ours_out = peak_of_child(OURS, folder)
        base, base_out = peak_of_child(BASELINE, folder)
        print("statements_memory: file %.1f MB; ours peak %.0f MB (%s); whole file read at once %.0f MB (%s);"
              " ratio %.3f" % (size / 1e6, ours, ours_out, base, base_out, ours / base))


if __name__ == "__main__":
    main(float(sys.argv[1]) if len(sys.argv) > 1 else 50)
