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
from a dict. The cold read is also set against its floor: one SELECT per
file of the same database (the columns the cache reads) plus the same
decoder on every blob; beside it, the number of full collections the
collector ran during each cold read (gc.callbacks), the fewest and the most
over the rounds. Every reading timing starts after a full collection (not
timed), so that none pays for the survivors of another.

Run by hand from the repository root:
  /usr/bin/python3 -O bench/recordcache.py [folder]
Each ratio is our time over the baseline's; times are the best of three
rounds taken in turn.
"""
import ast
import gc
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
from vorntest import nestrecordprobe as probe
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


_kRowsOfFileSql = """SELECT r.for_scope, r.scan_name, s.url, r.scanned_scope, r.scopes_seen, r.class_equivs,
    r.import_equivs, r.record_blob FROM records r JOIN files f USING (file_id)
    LEFT JOIN files s ON s.file_id = r.scanned_file_id WHERE f.url = ?"""


def files_of(records):
    """(URL, disk time, {for scope: key}) of each file of the records."""
    files = {}
    for r in records:
        files.setdefault(r.loc.fUrl, (r.loc.fUrl, r.disk_mtime, {}))[2][r.for_scope] = r.key
    return list(files.values())


def select_and_decode(db_path, files):
    """The floor of a cold read: one SELECT per file, every blob decoded."""
    ser = nr.CNestRecordSerializer()
    conn = sqlite3.connect(db_path)
    try:
        return [probe.read_nest_record(ser, keys[row[0]], mtime, False, row[7])
                for url, mtime, keys in files for row in conn.execute(_kRowsOfFileSql, (url,))]
    finally:
        conn.close()


class FullCollections:
    """Counts the collector's full collections while active."""

    def __init__(self):
        self.fCount = 0

    def __call__(self, phase, info):
        if phase == "stop" and info["generation"] == 2:
            self.fCount += 1

    def __enter__(self):
        self.fCount = 0
        gc.callbacks.append(self)
        return self

    def __exit__(self, *exc):
        gc.callbacks.remove(self)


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

        full_collections = []

        def cold():
            cache = new_cache(db_path)
            try:
                with FullCollections() as counted:
                    found = lookups(cache, scopes)
                full_collections.append(counted.fCount)
                return found
            finally:
                close_cache(cache)

        warm_cache = new_cache(db_path)
        lookups(warm_cache, scopes)
        files = files_of(records)
        # Settled: each timing starts with no survivors of the others waiting
        # for the collector (the SELECT's records and the unpickled fields,
        # about 35,000 objects, would otherwise count towards the cold read's
        # next full collection). Six rounds: the collection that frees a closed
        # cache empties the allocator's arenas, which the system takes back,
        # and the next cold read pays their first touch again (thousands of
        # page faults in each of the first rounds, none from about the fourth),
        # while the floor, holding little, settles at its second.
        best, results = best_in_turn([("cold", cold), ("warm", lookups, warm_cache, scopes),
                                      ("pickle", unpickle, pickled, scopes),
                                      ("select", select_and_decode, db_path, files)], rounds=6, settle=True)
        missing = sum(1 for r in results["cold"] if r is None)
        if missing:
            sys.exit("%d records were not read back" % missing)
        if len(results["select"]) != len(records):
            sys.exit("the SELECTs found %d rows of %d records" % (len(results["select"]), len(records)))
        report("GetNestRecord cold", best["cold"], best["select"],
               note=" (one SELECT per file plus the same decoder; goal 2.0); full collections %d-%d (goal 1)"
               % (min(full_collections), max(full_collections)))
        report("GetNestRecord cold", best["cold"], best["pickle"], note=" (pickle.loads from a dict)")
        report("GetNestRecord warm", best["warm"], best["pickle"], note=" (pickle.loads from a dict)")
        close_cache(warm_cache)


if __name__ == "__main__":
    main()
