"""The record cache at work: every scope record of the project's modules
(made with `ast`, as the `records` command makes them) stored in a record
cache, written to an analysis database in a temporary folder, and read back
through a fresh cache over that file; then what a change of one file on
disk asks to be scanned again, the scans finishing without producing its
records again, the file cleared from the database, and the idle trim of the
cache past half its scopes."""
import os
import tempfile
import time

from vorn_commands import ProjectFiles, command, step
from vorn_commands.records import build_records


def _project_records(project, analysismgr, nr):
    """{location: records} of every module that parses, each record at its
    file's disk time."""
    by_file = {}
    for path, raw in project:
        parsed = project.parse(path, raw)
        if parsed is None:
            continue
        loc = analysismgr.LocationForPath(path)
        by_file[loc] = build_records(nr, loc, parsed[1], path, disk_mtime=os.stat(path).st_mtime)
    return by_file


class _Registry:
    """An analysis manager with its record cache over a database file, and
    fresh savable and cache managers in the registry, put back as they were
    when done."""

    def __init__(self, db_path):
        import singleton
        from vornutils.cachemgr import CCacheMgr
        from vornutils.savable import CSavableMgr
        from zorezive import analysismgr
        self._registry = singleton.GetSingletons()
        self._saved = (self._registry.fAnalysisMgr, self._registry.fSavableMgr, self._registry.fCacheMgr)
        self._registry.fSavableMgr = CSavableMgr()
        self._registry.fCacheMgr = CCacheMgr()
        self.mgr = analysismgr.CreateAnalysisMgr()
        self.cache = self.mgr.OpenRecordCache(db_path)
        self.cache._fMaxInfoCount = 10 ** 7  # the whole project stays in memory

    def close(self):
        self.mgr.CloseRecordCache()
        self._registry.fAnalysisMgr, self._registry.fSavableMgr, self._registry.fCacheMgr = self._saved


def _same(a, b):
    return (a is not None and a.type_equivs == b.type_equivs and a._domains == b._domains
            and a.inst_type_equivs == b.inst_type_equivs and a.scope_ibytes == b.scope_ibytes)


def _store_and_write(db_path, by_file, count):
    run = _Registry(db_path)
    try:
        step("storing the records and writing the database")
        start = time.perf_counter()
        for records in by_file.values():
            for record in records:
                run.cache.AddNestRecord(record)
        stored = time.perf_counter() - start
        start = time.perf_counter()
        run.cache.WriteToDatabase()
        written = time.perf_counter() - start
        waiting = len(run.cache._fCrossFileData._fAllToWriteInfoKeys)
    finally:
        run.close()
    print("stored %d records of %d files in %.2f s; written in %.2f s, %d left waiting; database %d KB"
          % (count, len(by_file), stored, written, waiting, os.path.getsize(db_path) // 1024))


def _read_back(db_path, by_file, count):
    run = _Registry(db_path)
    try:
        step("reading the records back")
        start = time.perf_counter()
        differ = sum(1 for loc, records in by_file.items() for r in records
                     if not _same(run.cache.GetNestRecord(loc, r.for_scope, False), r))
        cold = time.perf_counter() - start
        start = time.perf_counter()
        for loc, records in by_file.items():
            for r in records:
                run.cache.GetNestRecord(loc, r.for_scope, False)
        warm = time.perf_counter() - start
        print("read back through a fresh cache: %d of %d equal, %.2f s (again from memory %.3f s)"
              % (count - differ, count, cold, warm))
        loc = _change_on_disk(run, by_file)
        _finish_scans(run, loc)
        _clear_file(run, loc, by_file[loc][0].disk_mtime)
        _trim(run)
    finally:
        run.close()
    return differ


def _trim(run):
    """The idle trim past half the scopes in memory."""
    before = len(run.cache._fUsedScopesDict)
    files = len(run.cache._fPerFileDict)
    bound = before // 2
    start = time.perf_counter()
    run.cache._CInfoCache__TrimTotalInfoCount(bound)
    took = time.perf_counter() - start
    print("idle trim past %d scopes: %d of %d kept in memory, of %d files of %d, in %.3f s; %d records waiting"
          % (bound, len(run.cache._fUsedScopesDict), before, len(run.cache._fPerFileDict), files, took,
             len(run.cache._fCrossFileData._fAllToWriteInfoKeys)))


def _scanned_from(run, loc):
    return sum(1 for key in run.cache._fCrossFileData._fAllInfoKeys if key.scanned_loc == loc)


def _finish_scans(run, loc):
    """Every scan of the changed file finishes without producing its
    records again: they leave the cache."""
    before = _scanned_from(run, loc)
    modified = []
    run.cache.connect("scopes-modified", lambda cache, changed: modified.append(changed))
    for name in run.cache.fScanNames:
        run.cache.FinishedWithScans(loc, "*", name)
    scopes = sum(len(changed.get(loc, ())) for changed in modified)
    print("its scans finished producing nothing: %d of its %d records removed, %d scopes announced modified"
          % (before - _scanned_from(run, loc), before, scopes))


def _clear_file(run, loc, mtime):
    """The file cleared from memory and from the database."""
    db = run.mgr.fAnalysisDb
    stored = len(db.ReadScopeNames(loc, run.cache.fScanNames[0], mtime))
    run.cache.ClearFiles([loc], True)
    print("ClearFiles with the database: %d scope names stored before, %d after; %s in memory"
          % (stored, len(db.ReadScopeNames(loc, run.cache.fScanNames[0], mtime)),
             "entry kept" if loc in run.cache._fPerFileDict else "nothing"))


def _change_on_disk(run, by_file):
    """The largest file reported changed on disk (a later time)."""
    loc = max(by_file, key=lambda l: len(by_file[l]))
    asked = []
    run.cache.connect("needs-scan-added", lambda cache, needs, priority: asked.append((set(needs), priority)))
    before = run.cache.GetDiskModTimeUsed(loc)
    run._registry.fSavableMgr.emit("external-files-changed", run._registry.fSavableMgr, {loc: (before, before + 1)})
    marked = len(run.cache._fCrossFileData._fAllNeedsScanInfoKeys)
    needs, priority = asked[-1] if asked else (set(), None)
    print("%s changed on disk: %d records need their scans again; asked for %s at priority %s"
          % (os.path.basename(loc.fUrl), marked, ", ".join(sorted("%s %s" % (s[1], s[2]) for s in needs)), priority))
    return loc


@command
def record_cache(args):
    """Stores every scope record in a record cache and its database. Writes
    them to an analysis database, reads them back through a fresh cache, and
    shows what a change of one file on disk asks to be scanned again."""
    from guiutils import vgtk
    from zorezive import analysismgr
    from zorezive import nestrecord as nr

    project = ProjectFiles(args.project)
    by_file = _project_records(project, analysismgr, nr)
    count = sum(map(len, by_file.values()))
    if not by_file:
        print("no modules to store")
        note = project.ast_note("they are")
        if note:
            print(note)
        return 0
    previous = vgtk.set_loop(vgtk.MainLoop())  # nothing runs in idle time: the writes are asked for
    try:
        with tempfile.TemporaryDirectory() as folder:
            db_path = os.path.join(folder, "analysis.db")
            _store_and_write(db_path, by_file, count)
            differ = _read_back(db_path, by_file, count)
    finally:
        vgtk.set_loop(previous)
    if project.skipped:
        print("skipped %d files" % project.skipped)
    note = project.ast_note("their records, which are made from its trees, are")
    if note:
        print(note)
    return 1 if differ else 0
