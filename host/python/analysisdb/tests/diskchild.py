"""Runs one disk scenario of the analysis database in this (child) process
and prints what happened as JSON: python diskchild.py SCENARIO FOLDER.

Scenarios:
  full-fsize  the process's file-size limit stops a write, then is lifted
  full-tmpfs  a small tmpfs mounted at FOLDER fills up, then has room again
              (run in a mount namespace of its own: the mount goes with it)
  ro-existing a database in FOLDER, which is then made read-only (a read-only
              bind mount of itself, in a namespace of its own, or chmod 555
              when run as another user than root)
  ro-none     FOLDER made read-only with no database in it
"""
import json
import logging
import os
import resource
import signal
import subprocess
import sys

from dbfixtures import Loc, OpenDb, Row

A, B = Loc("/p/a.py"), Loc("/p/b.py")
BIG = b"z" * 300000


class Lines(logging.Handler):
    def __init__(self):
        logging.Handler.__init__(self)
        self.lines = []

    def emit(self, record):
        self.lines.append(record.getMessage())


def Mount(*args):
    subprocess.run(["mount"] + list(args), check=True)


def MakeReadOnly(folder):
    if os.geteuid() == 0:
        Mount("--bind", folder, folder)
        Mount("-o", "remount,bind,ro", folder)
    else:
        os.chmod(folder, 0o555)


def Full(scenario, folder, path, out):
    if scenario == "full-tmpfs":
        Mount("-t", "tmpfs", "-o", "size=256k", "tmpfs", folder)
    db = OpenDb(path)
    out["small"] = db.SaveDataForFile(A, [Row(A, "a")], ":p", 1.0)
    if scenario == "full-fsize":
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        _soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
        biggest = max(os.path.getsize(path + suffix) for suffix in ("", "-wal") if os.path.exists(path + suffix))
        resource.setrlimit(resource.RLIMIT_FSIZE, (biggest + 8192, hard))
        lift = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (hard, hard))
    else:
        filler = os.path.join(folder, "filler")
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(fd, b"f" * 4096):
                pass
        except OSError:
            pass
        os.close(fd)
        lift = lambda: os.unlink(filler)
    out["big while full"] = [db.SaveDataForFile(B, [Row(B, "b", blob=BIG)], ":p", 2.0) for _ in range(2)]
    out["log while full"] = os.path.getsize(path + "-wal") if os.path.exists(path + "-wal") else 0
    out["takes writes while full"] = db.TakesWrites()
    out["small read while full"] = db.ReadScopeNames(A, ":p", 1.0)
    lift()
    out["takes writes after"] = db.TakesWrites()
    out["big after"] = db.SaveDataForFile(B, [Row(B, "b", blob=BIG[:100000])], ":p", 2.0)
    out["big read after"] = [len(row[8]) for row in db.ReadScopeDataRecords(B, [":p"], ["*"], 2.0)]
    db.destroy()


def ReadOnly(scenario, folder, path, out):
    if scenario == "ro-existing":
        db = OpenDb(path)
        assert db.SaveDataForFile(A, [Row(A, "a")], ":p", 1.0)
        db.destroy()
    MakeReadOnly(folder)
    db = OpenDb(path)
    out["opened as"] = db.fOpenedAs
    out["read"] = db.ReadScopeNames(A, ":p", 1.0)
    out["saves"] = [db.SaveDataForFile(B, [Row(B, "b")], ":p", 2.0) for _ in range(2)]
    out["read new"] = db.ReadScopeNames(B, ":p", 2.0)
    out["changes"] = sorted(loc.fUrl for loc in db.CheckForExternalChanges())
    db.destroy()
    out["folder"] = sorted(os.listdir(folder))


def main(scenario, folder):
    lines = Lines()
    logging.getLogger("vorn.analysisdb").addHandler(lines)
    out = {}
    path = os.path.join(folder, "analysis.db")
    (Full if scenario.startswith("full") else ReadOnly)(scenario, folder, path, out)
    out["log"] = lines.lines
    print(json.dumps(out))


if __name__ == "__main__":
    main(*sys.argv[1:])
