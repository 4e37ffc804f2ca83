"""The record cache CInfoCache against plain SQLite and pickle.

Records are built from the standard library with `ast` (every module's
scopes, as the `records` command builds them), each with its file's disk
time. Storing: every record through AddNestRecord, then WriteToDatabase
into the analysis database (a fresh SQLite file), against the same rows
(blobs, equivalents and scopes-seen blobs made beforehand) written with
sqlite3.executemany in one transaction into a table of the same shape.
Reading: GetNestRecord of every scope through a fresh cache over that file
(cold: read from the database, decoded and merged) and again (warm: the
merged-record cache), against pickle.loads of the same records' fields
from a dict.

Run by hand from the repository root:
  /usr/bin/python3 -O bench/recordcache.py [folder]
Each ratio is our time over the baseline's; times are the best of three
rounds taken in turn.
"""
import ast
import os
import pickle
import sqlite3
import sys
import tempfile

import _paths  # noqa: F401  (puts the build on sys.path)
import _recordcache
from _bench import best_in_turn, library_root, report, source_paths
from _recordcache import close_cache
from guiutils import vgtk
from vorn_commands.records import build_records
from vornbase import location
from zorezive import nestrecord as nr


def library_records(root):
    """(records, module count): the primary records of every module that
    parses, each at its file's disk time."""
    records, modules = [], 0
    for path in source_paths(root):
        try:
            with open(path, "rb") as f:
                tree = ast.parse(f.read())
        except (SyntaxError, ValueError, OSError):
            continue
        modules += 1
        loc = location.CreateFromUrl("file:" + path)
        records.extend(build_records(nr, loc, tree, path, disk_mtime=os.stat(path).st_mtime))
    return records, modules


def new_cache(db_path):
    cache = _recordcache.new_cache(db_path)
    cache._fMaxInfoCount = 10 ** 7  # every scope stays in memory: no trim runs
    return cache


# ---- storing ----

def store_ours(records, folder):
    path = tempfile.mktemp(suffix=".db", dir=folder)
    cache = new_cache(path)
    for record in records:
        cache.AddNestRecord(record)
    cache.WriteToDatabase()
    waiting = len(cache._fCrossFileData._fAllToWriteInfoKeys)
    close_cache(cache)
    return path, waiting


_kTable = """CREATE TABLE records (url TEXT, for_scope TEXT, scan_name TEXT, scanned_url TEXT,
    scanned_scope TEXT, scopes_seen BLOB, class_equivs BLOB, import_equivs BLOB, record_blob BLOB,
    PRIMARY KEY (url, for_scope, scan_name, scanned_url, scanned_scope)) WITHOUT ROWID"""


def plain_rows(records):
    """The rows of the records as the database keeps them, made beforehand."""
    ser = nr.CNestRecordSerializer()
    seen = ser.SerializeScopesSeenDict(None, None)
    rows = []
    for r in records:
        classes = b";".join(v for v in r.type_equivs.values() if v.startswith(b":c"))
        imports = b";".join(v for v in r.type_equivs.values() if v.startswith((b":p", b":f")))
        rows.append((r.loc.fUrl, r.for_scope, r.key.scan_name, r.scanned_loc.fUrl, r.scanned_scope, seen,
                     classes, imports, ser.WriteNestRecord(r)))
    return rows


def store_sqlite(rows, folder):
    path = tempfile.mktemp(suffix=".db", dir=folder)
    conn = sqlite3.connect(path, isolation_level=None)
    conn.execute("PRAGMA journal_mode=WAL")
    conn.execute(_kTable)
    conn.execute("BEGIN IMMEDIATE")
    conn.executemany("INSERT INTO records VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
    conn.execute("COMMIT")
    conn.close()
    return path


# ---- reading ----

def lookups(cache, scopes):
    return [cache.GetNestRecord(loc, scope) for loc, scope in scopes]


def unpickle(pickled, scopes):
    return [pickle.loads(pickled[pair]) for pair in scopes]


def fields(r):
    return (r.scope_ibytes, r.type_equivs, r._domains, r.inst_type_equivs, r._inst_domains, r.does_not_exist)


def main():
    vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))  # idle steps never run
    records, modules = library_records(library_root(sys.argv))
    scopes = [(r.loc, r.for_scope) for r in records]
    print("recordcache (%d modules, %d records)" % (modules, len(records)))
    rows = plain_rows(records)
    with tempfile.TemporaryDirectory() as folder:
        best, results = best_in_turn([("ours", store_ours, records, folder), ("sqlite", store_sqlite, rows, folder)])
        db_path, waiting = results["ours"]
        if waiting:
            sys.exit("%d records were left waiting after the write" % waiting)
        report("store and write", best["ours"], best["sqlite"], note=" (sqlite3.executemany, one transaction)")

        pickled = {(r.loc, r.for_scope): pickle.dumps(fields(r), protocol=5) for r in records}

        def cold():
            cache = new_cache(db_path)
            try:
                return lookups(cache, scopes)
            finally:
                close_cache(cache)

        warm_cache = new_cache(db_path)
        lookups(warm_cache, scopes)
        best, results = best_in_turn([("cold", cold), ("warm", lookups, warm_cache, scopes),
                                      ("pickle", unpickle, pickled, scopes)])
        missing = sum(1 for r in results["cold"] if r is None)
        if missing:
            sys.exit("%d records were not read back" % missing)
        report("GetNestRecord cold", best["cold"], best["pickle"], note=" (pickle.loads from a dict)")
        report("GetNestRecord warm", best["warm"], best["pickle"], note=" (pickle.loads from a dict)")
        close_cache(warm_cache)


if __name__ == "__main__":
    main()
