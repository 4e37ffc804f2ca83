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
  log-reuse   the file-size limit stops a save; the Python connection then
              commits into the log from its start, and another save follows
              (log-reuse-lifted: with the limit lifted before that commit)
"""
import json
import logging
import os
import resource
import signal
import sqlite3
import subprocess
import sys

from dbfixtures import Key, Loc, OpenDb, Row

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


def LogReuse(scenario, folder, path, out):
    """A save the limit stops, then a commit of the Python connection where
    that save's frames would have gone, then one more save."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    db = OpenDb(path)
    files = [Loc("/p/f%d.py" % i) for i in range(10)]
    for loc in files:
        assert db.SaveDataForFile(loc, [Row(loc, "s%d" % i) for i in range(20)], ":p", 1.0)
    db._fConn.execute("PRAGMA wal_checkpoint(TRUNCATE)").fetchall()
    _soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (os.path.getsize(path) + 4096, hard))
    big = Loc("/p/big.py")
    out["big save"] = db.SaveDataForFile(big, [Row(big, "b%d" % i, blob=b"b" * 2000) for i in range(45)], ":p", 1.0)
    if scenario == "log-reuse-lifted":
        resource.setrlimit(resource.RLIMIT_FSIZE, (hard, hard))
    db.TryWritesAgain()
    out["remove"] = db.RemoveDataRecords(files[0], [Key(files[0], "s0", ":p", files[0], "s0")], 1.0)
    db.TryWritesAgain()
    one = Loc("/p/one.py")
    out["one-row save"] = db.SaveDataForFile(one, [Row(one, "o")], ":p", 1.0)
    resource.setrlimit(resource.RLIMIT_FSIZE, (hard, hard))
    db.destroy()
    # Read back by a connection of its own, as the next run would.
    conn = sqlite3.connect(path)
    out["integrity"] = [row[0] for row in conn.execute("PRAGMA integrity_check")]
    conn.close()
    db = OpenDb(path)
    out["rows"] = {loc.fUrl: sorted(db.ReadScopeNames(loc, ":p", 1.0)) for loc in files + [big, one]}
    db.destroy()


def main(scenario, folder):
    lines = Lines()
    logging.getLogger("vorn.analysisdb").addHandler(lines)
    out = {}
    path = os.path.join(folder, "analysis.db")
    if scenario.startswith("log-reuse"):
        LogReuse(scenario, folder, path, out)
    else:
        (Full if scenario.startswith("full") else ReadOnly)(scenario, folder, path, out)
    out["log"] = lines.lines
    print(json.dumps(out))


if __name__ == "__main__":
    main(*sys.argv[1:])
