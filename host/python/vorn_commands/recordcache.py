"""The record cache at work: the primary record of every scope of a
project's modules is stored through the record cache and written to an
analysis database in a temporary folder; a fresh cache over the same file
then reads every scope back. Counts, sizes and times are printed."""
import os
import tempfile
import time

from vorn_commands import ProjectFiles, command
from vorn_commands.records import _RecordBuilder, parse


def _module_records(nr, loc, tree, module_name, disk_mtime):
    """The module's primary records, made for the file's disk time."""
    builder = _RecordBuilder(module_name)
    builder.visit(tree)
    records = []
    for scope in builder.scopes:
        record = nr.CNestRecord(nr.CNestRecordKey(loc, scope.name, ":p", loc, scope.name), scope.ibytes,
                                disk_mtime, False)
        record.type_equivs = {name: b";".join(sorted(set(infos))) for name, infos in scope.names.items()}
        if scope.inst:
            record.inst_type_equivs = {name: b";".join(sorted(set(infos))) for name, infos in scope.inst.items()}
        record.FinishedBuilding()
        records.append(record)
    return records


def _same(stored, read):
    return (read is not None and stored.scope_ibytes == read.scope_ibytes and stored.type_equivs == read.type_equivs
            and (stored.inst_type_equivs or None) == (read.inst_type_equivs or None))


def _timed(fn):
    start = time.perf_counter()
    result = fn()
    return result, time.perf_counter() - start


@command
def record_cache(args):
    """Stores every scope's record through the record cache, writes them to
    an analysis database and reads them back through a fresh cache."""
    import singleton
    from guiutils import vgtk
    from zorezive import analysismgr
    from zorezive import nestrecord as nr

    registry = singleton.GetSingletons()
    saved = (registry.fAnalysisMgr, registry.fSavableMgr, registry.fCacheMgr)
    previous_loop = vgtk.set_loop(vgtk.MainLoop())
    folder = tempfile.TemporaryDirectory()
    db_path = os.path.join(folder.name, "analysis.db")
    project = ProjectFiles(args.project)
    try:
        mgr = analysismgr.CreateAnalysisMgr()
        cache = mgr.OpenRecordCache(db_path)
        by_file, stored = [], 0
        build_time = store_time = 0.0
        for path, raw in project:
            tree = parse(project, path, raw)
            if tree is None:
                continue
            loc = analysismgr.LocationForPath(path)
            records, spent = _timed(lambda: _module_records(nr, loc, tree, path, cache.GetDiskModTimeUsed(loc)))
            build_time += spent
            changed, spent = _timed(lambda: sum(bool(cache.AddNestRecord(r)) for r in records))
            cache.ChangeScansDone(loc, ":p", True)
            store_time += spent
            stored += changed
            by_file.append((loc, records))
        scopes = sum(len(records) for _, records in by_file)
        _, write_time = _timed(cache.WriteToDatabase)
        mgr.CloseRecordCache()
        size = sum(os.path.getsize(db_path + suffix) for suffix in ("", "-wal") if os.path.exists(db_path + suffix))

        cache = mgr.OpenRecordCache(db_path)
        locs = [loc for loc, _ in by_file]
        imports, imports_time = _timed(lambda: cache.GetAllImports(locs))
        done = cache.GetScansDoneForMultipleFiles({loc: cache.GetDiskModTimeUsed(loc) for loc in locs})

        def read_all():
            return [(r, cache.GetNestRecord(loc, r.for_scope, False)) for loc, records in by_file for r in records]
        cold, cold_time = _timed(read_all)
        warm, warm_time = _timed(read_all)
        equal = sum(1 for r, back in cold if _same(r, back))
        same_objects = sum(1 for (_, a), (_, b) in zip(cold, warm) if a is b and a is not None)
        mgr.CloseRecordCache()
    finally:
        vgtk.set_loop(previous_loop)
        registry.fAnalysisMgr, registry.fSavableMgr, registry.fCacheMgr = saved
        folder.cleanup()

    per = 1e6 / max(1, scopes)
    print("files %d, skipped %d, scopes %d, stored %d" % (len(by_file), project.skipped, scopes, stored))
    print("built %.3f s; stored %.3f s (%.1f us per scope); written %.3f s; database %d bytes (%.0f per scope)"
          % (build_time, store_time, store_time * per, write_time, size, size / max(1, scopes)))
    print("scans done read back for %d of %d files; imports from the database: %d (%.3f s)"
          % (sum(1 for text in done.values() if text == ":p"), len(by_file), len(imports), imports_time))
    print("read back cold %.3f s (%.1f us per scope), warm %.3f s (%.1f us per scope, %d the same records)"
          % (cold_time, cold_time * per, warm_time, warm_time * per, same_objects))
    print("read back equal: %d of %d" % (equal, scopes))
    return 0 if equal == scopes else 1
