"""Another process writes the analysis database the record cache reads: the
database's own check reports the file, and the cache drops the file's
records and reads what is stored now."""
import os
import subprocess
import sys
import textwrap

import pytest

from diskfixtures import Database, Rec, cache, files, secondary, signals  # noqa: F401

# Another process stores a.py's record f anew ("save") or deletes what is
# stored for a.py ("clear").
kOtherProcess = textwrap.dedent("""
    import sys
    from analysisdb import CAnalysisDb
    from vornbase import location
    from zorezive import nestrecord as nr
    db_path, url, write = sys.argv[1:]
    loc = location.CreateFromUrl(url)
    db = CAnalysisDb(db_path)
    if write == "save":
        record = nr.CNestRecord(nr.CNestRecordKey(loc, "f", ":p", loc, "f"), b"", 1000.0, False)
        record.type_equivs = {"x": b":n2"}
        blob = nr.CNestRecordSerializer().WriteNestRecord(record)
        done = db.SaveDataForFile(loc, [(loc, "f", ":p", loc, "f", None, b"", b"", blob, -1)], ":p", 1000.0)
    else:
        done = db.ClearInfoForFiles([loc])
    db.destroy()
    sys.exit(0 if done else "the write was refused")
""")


def WriteInOtherProcess(db_path, loc, write):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    subprocess.run([sys.executable, "-O", "-c", kOtherProcess, str(db_path), loc.fUrl, write], env=env,
                   check=True, timeout=60)


def TypeEquivs(cache, loc, scope):
    record = cache.GetNestRecord(loc, scope)
    return None if record is None else record.type_equivs


@pytest.mark.parametrize("write, a_reads_back", [("save", {"x": b":n2"}), ("clear", None)])
def test_another_process_s_write_is_found_and_drops_the_file_s_records(tmp_path, cache, files, signals,
                                                                       write, a_reads_back):
    for record in (Rec(files.a, "f", 1000.0), Rec(files.b, "g", 2000.0)):
        cache.AddNestRecord(record)
    cache.WriteToDatabase()
    db = Database(cache)
    assert db.CheckForExternalChanges() == set()      # the cache's own writes
    signals.Reset()

    WriteInOtherProcess(tmp_path / "analysis.db", files.a, write)
    assert db.CheckForExternalChanges() == {files.a}
    entry = cache._fPerFileDict[files.a]
    assert entry.serialized_data_dict == {} and entry.fDatabaseChanged
    assert cache._fPerFileDict[files.b].serialized_data_dict
    assert signals.modified == [{files.a: {"*"}}]
    assert TypeEquivs(cache, files.a, "f") == a_reads_back
    assert TypeEquivs(cache, files.b, "g") == {"x": b":n1"}

    # Nothing more to report, and the cache's records stay.
    signals.Reset()
    assert db.CheckForExternalChanges() == set()
    assert signals.modified == []
