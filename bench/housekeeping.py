"""The record cache's housekeeping against doing the same by hand.

Idle trim: a cache holding 20,001 written scopes in 400 files (real files in
a temporary folder, one record each) is cut to three quarters of 20,000 by
`__TrimTotalInfoCount`, which drops the 5,001 least recently used scopes,
against dropping those files with ClearFiles (memory only) and storing the
15,000 kept records again with AddNestRecord. Each round builds its cache,
and the records to store again, afresh; only the trim, or the clear and the
stores, are timed.

Outside changes: CheckForExternalChanges of an analysis database of 1,000
files that nobody changed since it was opened, against reading every file's
stored scope names with ReadScopeNames.

Run by hand from the repository root:
  /usr/bin/python3 -O bench/housekeeping.py
Each ratio is our time over the baseline's; times are the best of the
rounds, taken in turn.
"""
import os
import tempfile

import _paths  # noqa: F401  (puts the build on sys.path)
from _bench import best_in_turn, report, timed
from _recordcache import close_cache, new_cache
from analysisdb import CAnalysisDb
from guiutils import vgtk
from vornbase import location
from zorezive import nestrecord as nr
from zorezive.analysismgr import kScanNames

kTrimFiles = 400
kTrimScopes = 20001
kCheckFiles = 1000
kRowsPerCheckedFile = 10
kRounds = 3
kMtime = 1000.0


def make_files(folder, count):
    """count source files at kMtime, as locations."""
    locs = []
    for i in range(count):
        path = os.path.join(folder, "m%04d.py" % i)
        with open(path, "w") as f:
            f.write("x = 1\n")
        os.utime(path, (kMtime, kMtime))
        locs.append(location.CreateFromUrl("file:" + path))
    return locs


def record(loc, scope):
    key = nr.CNestRecordKey(loc, scope, kScanNames[0], loc, scope)
    r = nr.CNestRecord(key, b"", kMtime, False)
    r.type_equivs = {"x": b":n1", scope or "m": b":n2"}
    r.FinishedBuilding()
    return r


def scope_names(locs, total):
    """(loc, scope) pairs, spread over the files as evenly as they go."""
    return [(locs[i % len(locs)], "" if i < len(locs) else "f%d" % i) for i in range(total)]


def used_pairs(cache):
    return set(cache._fUsedScopesDict.keys())


# ---- the idle trim ----

def filled_cache(db_path, pairs):
    """A cache holding a written record of every pair."""
    cache = new_cache(db_path)
    for loc, scope in pairs:
        cache.AddNestRecord(record(loc, scope))
    cache.WriteToDatabase()
    if cache._fCrossFileData._fAllToWriteInfoKeys:
        raise SystemExit("records were left waiting after the write")
    return cache


def trim(cache):
    cache._CInfoCache__TrimTotalInfoCount(cache.kMaxInfoCount)


def clear_and_store(cache, locs, kept_records):
    cache.ClearFiles(locs, False)
    for r in kept_records:
        cache.AddNestRecord(r)


def bench_trim(folder):
    locs = make_files(folder, kTrimFiles)
    pairs = scope_names(locs, kTrimScopes)
    db_path = os.path.join(folder, "trim.db")
    print("idle trim (%d scopes in %d files)" % (len(pairs), len(locs)))
    best = {}
    kept = None
    try:
        for _ in range(kRounds):
            cache = filled_cache(db_path, pairs)
            elapsed, _ = timed(trim, cache)
            best["trim"] = min(best.get("trim", elapsed), elapsed)
            if kept is None:
                kept = used_pairs(cache)
                print("  the trim keeps %d scopes, drops %d" % (len(kept), len(pairs) - len(kept)))
            close_cache(cache)
            cache = filled_cache(db_path, pairs)
            kept_records = [record(loc, scope) for loc, scope in pairs if (loc, scope) in kept]  # built untimed
            if len(kept_records) != len(kept):
                raise SystemExit("the kept scopes are not among the stored pairs")
            elapsed, _ = timed(clear_and_store, cache, locs, kept_records)
            best["clear"] = min(best.get("clear", elapsed), elapsed)
            close_cache(cache)
    except NotImplementedError as exc:
        print("idle trim: not available (%s)" % exc)
        return
    report("idle trim", best["trim"], best["clear"], note=" (ClearFiles and storing the kept records again)")


# ---- outside changes ----

def filled_database(db_path, locs):
    db = CAnalysisDb(db_path)
    for loc in locs:
        rows = [(loc, "s%d" % i, kScanNames[0], loc, "s%d" % i, None, b"", b"", b"blob", -1)
                for i in range(kRowsPerCheckedFile)]
        if not db.SaveDataForFile(loc, rows, kScanNames[0], kMtime):
            raise SystemExit("the database refused a write")
    db.destroy()


def read_every_file(db, locs):
    return [db.ReadScopeNames(loc, kScanNames[0], kMtime) for loc in locs]


def bench_check(folder):
    locs = [location.CreateFromUrl("file:%s/c%04d.py" % (folder, i)) for i in range(kCheckFiles)]
    db_path = os.path.join(folder, "check.db")
    filled_database(db_path, locs)
    db = CAnalysisDb(db_path)
    try:
        print("CheckForExternalChanges (%d files, %d rows each)" % (len(locs), kRowsPerCheckedFile))
        best, results = best_in_turn([("check", db.CheckForExternalChanges), ("read", read_every_file, db, locs)],
                                     rounds=10)
        if results["check"]:
            raise SystemExit("an unchanged database reported changes: %r" % results["check"])
        if any(len(names) != kRowsPerCheckedFile for names in results["read"]):
            raise SystemExit("a file's scope names were not read back")
        report("unchanged database", best["check"], best["read"], places=6, ratio_places=5,
               note=" (ReadScopeNames of every file)")
    finally:
        db.destroy()


def main():
    vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))  # idle steps and timeouts never run
    with tempfile.TemporaryDirectory() as folder:
        bench_trim(folder)
        bench_check(folder)


if __name__ == "__main__":
    main()
