// The record cache's per-file entries and its reads of stored records from
// the analysis database: an entry learns the file's stored scope names and
// scans done when it is made (and again after an outside change), and the
// records of a scope are read on demand, many names per read.
#include <Python.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/nestrecord/cache.h"

namespace zorezive::nestrecord::cache {
namespace {

// The scans-done text the database holds for the entry's file ("" when none).
PyRef StoredScansDone(Entry* entry, PyObject* db) {
  const PyRef mtime = PyRef::Steal(PyFloat_FromDouble(entry->disk_mtime));
  const PyRef query = mtime ? PyRef::Steal(PyDict_New()) : PyRef();
  if (!query || PyDict_SetItem(query.get(), entry->loc, mtime.get()) < 0) return PyRef();
  const PyRef done = PyRef::Steal(PyObject_CallMethod(db, "GetScansDone", "O", query.get()));
  PyRef text = done ? PyRef::Steal(PyObject_CallMethod(done.get(), "get", "Os", entry->loc, "")) : PyRef();
  if (!text) return PyRef();
  if (text.get() == Py_None) return PyRef::Steal(PyUnicode_FromString(""));
  if (!PyUnicode_Check(text.get())) {
    vorn::RaiseExpected("str", text.get());
    return PyRef();
  }
  return text;
}

// A primary scan recorded as done without a stored module scope: reported
// and repaired by forgetting the scans done.
int RepairScansDone(Entry* entry) {
  const int done = EntryOps(entry).IsPrimaryScanDone(entry);
  if (done <= 0) return done;
  const PyRef module_scope = PyRef::Steal(PyUnicode_FromString(""));
  const int has_module = module_scope ? PySet_Contains(entry->all_db_scope_names, module_scope.get()) : -1;
  if (has_module != 0) return has_module < 0 ? -1 : 0;
  // Said in the log, never on a command's output.
  const PyRef url = PyRef::Steal(PyObject_GetAttrString(entry->loc, "fUrl"));
  if (!url) return -1;
  LogWarning("record cache: %s is stored with its primary scan done and no record of its module scope; "
             "its scans are done again", url.get());
  const PyRef empty = PyRef::Steal(PyUnicode_FromString(""));
  return empty ? EntryOps(entry).SetScansDone(entry, empty.get()) : -1;
}

// Whether each of db's reads one by one is the class's own method
// (_kReadsOneByOne), not replaced on its class or on db: 1, 0 or -1.
int OwnReadsOneByOne(PyObject* db, PyObject* cls) {
  const PyRef own = PyRef::Steal(PyObject_GetAttr(cls, gState->name_reads_one_by_one.get()));
  if (!own) return -1;
  if (!PyTuple_Check(own.get()) || PyTuple_GET_SIZE(own.get()) != static_cast<Py_ssize_t>(std::size(gState->names_one_by_one))) return 0;
  for (size_t i = 0; i < std::size(gState->names_one_by_one); ++i) {
    const PyRef method = PyRef::Steal(PyObject_GetAttr(db, gState->names_one_by_one[i].get()));
    if (!method) return -1;
    if (!PyMethod_Check(method.get()) || PyMethod_GET_SELF(method.get()) != db ||
        PyMethod_GET_FUNCTION(method.get()) != PyTuple_GET_ITEM(own.get(), i)) {
      return 0;
    }
  }
  return 1;
}

// The analysis database's native reader (a new reference in reader) when
// db is an analysisdb.database.CAnalysisDb itself, no subclass, with its
// reads one by one its own (an override's answers are its own to give, a
// test's spy is told of each read), and holds one; reader left empty else.
// 0 or -1.
int StandInReader(PyObject* db, PyRef& reader) {
  const PyRef module = PyRef::Steal(PyImport_GetModule(gState->name_database_module.get()));
  if (!module) return PyErr_Occurred() ? -1 : 0;
  const PyRef cls = PyRef::Steal(PyObject_GetAttr(module.get(), gState->name_database_class.get()));
  if (!cls) return -1;
  if (AsObject(Py_TYPE(db)) != cls.get()) return 0;
  const int own = OwnReadsOneByOne(db, cls.get());
  if (own <= 0) return own;
  PyRef held = PyRef::Steal(PyObject_GetAttr(db, gState->name_reader.get()));
  if (!held) return -1;
  if (IsRowReader(held.get())) reader = std::move(held);
  return 0;
}

// The entry's scope names and scans done read with its rows in one read of
// the database (ReadStoredFile), when the database is the stand-in itself
// with its native reader; the entry keeps the rows for its reads of rows.
// skipped_once watches the reader and is lent to the read, so that the read
// one by one after a failed one does not report again the scope names it
// left out (RefreshFromDatabase lends it to that read). 1 read so; 0 not
// (another database, or an error of the file, which the reads one by one
// then meet and answer as they do); -1 (an error of a lock included: the
// reads one by one would meet it again and raise as this one does).
int RefreshAtOnce(Cache* self, Entry* entry, PyObject* db, PyObject* mtime, SkippedOnce& skipped_once) {
  PyRef reader;
  if (StandInReader(db, reader) < 0) return -1;
  if (!reader) return 0;
  skipped_once.Watch(reader.get());
  PyObject* const call[] = {db, entry->loc, PrimaryScanName(self), mtime};
  PyRef answer;
  {
    const SkippedOnce::Lend lend(skipped_once, entry->loc, entry->disk_mtime);
    answer = PyRef::Steal(PyObject_VectorcallMethod(gState->name_read_stored_file.get(), call, 4, nullptr));
  }
  if (!answer) {
    if (!IsStoreReadError() || IsLockTimeout()) return -1;
    PyErr_Clear();
    return 0;
  }
  if (answer.get() == Py_None) return 0;  // no native reader after all
  if (!PyTuple_Check(answer.get()) || PyTuple_GET_SIZE(answer.get()) != 3) {
    vorn::RaiseExpected("(scope names, scans done, rows)", answer.get());
    return -1;
  }
  PyObject* const names = PySet_New(PyTuple_GET_ITEM(answer.get(), 0));
  if (!names) return -1;
  vorn::SetRef(entry->all_db_scope_names, names);
  if (EntryOps(entry)._UpdateScopeNamesNotLoaded(entry) < 0) return -1;
  PyObject* const done = PyTuple_GET_ITEM(answer.get(), 1);
  if (PySet_GET_SIZE(names) == 0 || done == Py_None) {
    const PyRef empty = PyRef::Steal(PyUnicode_FromString(""));
    if (!empty || EntryOps(entry).SetScansDone(entry, empty.get()) < 0) return -1;
  } else if (!PyUnicode_Check(done)) {
    vorn::RaiseExpected("str", done);
    return -1;
  } else {
    vorn::SetRef(entry->fScansDone, vorn::NewRef(done));
    if (RepairScansDone(entry) < 0) return -1;
  }
  PyObject* const rows = PyTuple_GET_ITEM(answer.get(), 2);
  if (rows != Py_None) vorn::SetRef(entry->fStoredFileRows, vorn::NewRef(rows));
  return 1;
}

// What the entry knows of the database, asked afresh.
int ReadFromDatabase(Cache* self, Entry* entry) {
  entry->fDatabaseChanged = false;
  Py_CLEAR(entry->fStoredFileRows);
  const PyRef db = Database(self);
  const PyRef mtime = db ? PyRef::Steal(PyFloat_FromDouble(entry->disk_mtime)) : PyRef();
  SkippedOnce skipped_once;  // over the read at once and the read of names one by one after it
  const int at_once = mtime ? RefreshAtOnce(self, entry, db.get(), mtime.get(), skipped_once) : -1;
  if (at_once != 0) {
    if (at_once < 0) return -1;
    entry->fScansDoneNeedsToBeWritten = false;
    return 0;
  }
  PyRef stored;
  if (mtime) {
    const SkippedOnce::Lend lend(skipped_once, entry->loc, entry->disk_mtime);
    stored = PyRef::Steal(
        PyObject_CallMethod(db.get(), "ReadScopeNames", "OOO", entry->loc, PrimaryScanName(self), mtime.get()));
  }
  PyObject* const names = stored ? PySet_New(stored.get()) : nullptr;
  if (!names) return -1;
  vorn::SetRef(entry->all_db_scope_names, names);
  if (EntryOps(entry)._UpdateScopeNamesNotLoaded(entry) < 0) return -1;
  if (PySet_GET_SIZE(names) == 0) {
    const PyRef empty = PyRef::Steal(PyUnicode_FromString(""));
    if (!empty || EntryOps(entry).SetScansDone(entry, empty.get()) < 0) return -1;
  } else {
    PyRef done = StoredScansDone(entry, db.get());
    if (!done) return -1;
    vorn::SetRef(entry->fScansDone, done.release());
    if (RepairScansDone(entry) < 0) return -1;
  }
  entry->fScansDoneNeedsToBeWritten = false;
  return 0;
}

// What the entry knows of the database, asked afresh. A file the database
// holds nothing of at the entry's time may hold rows of its old text that
// other files' scans derived: those scans are asked for again. And other
// files may hold rows its old text's scans derived: they are set aside
// until its scans make them again.
int RefreshFromDatabase(Cache* self, Entry* entry) {
  if (ReadFromDatabase(self, entry) < 0) return -1;
  const bool none_at_time = PyAnySet_Check(entry->all_db_scope_names) && PySet_GET_SIZE(entry->all_db_scope_names) == 0;
  if (!none_at_time) return 0;
  return RequeueScansIntoFile(self, entry) < 0 ? -1 : SetAsideRowsDerivedFromFile(self, entry);
}

// A new entry for a file the cache has not seen, watched from now on.
PyRef MakeEntry(Cache* self, PyObject* loc) {
  double mtime = 0.0;
  if (Ops(self).GetDiskMTime(self, loc, &mtime) < 0) return PyRef();
  PyRef entry = PyRef::Steal(PyObject_CallFunction(gState->per_file_class.get(), "OOd", AsObject(self), loc, mtime));
  if (!entry || PyDict_SetItem(self->_fPerFileDict, loc, entry.get()) < 0) return PyRef();
  const PyRef watched = PyRef::Steal(PyObject_CallMethod(self->fSavableMgr, "AddFileLocToWatch", "O", loc));
  return watched ? entry : PyRef();
}

}  // namespace

PyObject* GetPerFile(Cache* self, PyObject* loc, int create) {
  PyRef entry = PyRef::Borrow(PyDict_GetItemWithError(self->_fPerFileDict, loc));
  if (!entry) {
    if (PyErr_Occurred()) return nullptr;
    if (!create) Py_RETURN_NONE;
    entry = MakeEntry(self, loc);
    if (!entry) return nullptr;
  } else if (!PyObject_TypeCheck(entry.get(), vorn::AsType(gState->per_file_class))) {
    vorn::RaiseExpected("_CPerFileEntry", entry.get());
    return nullptr;
  }
  Entry* const e = AsEntry(entry);
  if (api::ValidOnDiskMtime(e->disk_mtime) && e->fDatabaseChanged && RefreshFromDatabase(self, e) < 0) return nullptr;
  return entry.release();
}

PyObject* GetScopeNamesToReadFromDb(Cache* self, Entry* entry, PyObject* name) {
  const Py_ssize_t room = self->_fMaxInfoCount - UsedScopes(self);
  PyRef names = PyRef::Steal(PyList_New(0));
  if (!names) return nullptr;
  if (!Py_IS_TYPE(entry->all_db_scope_names, &PySet_Type)) return names.release();
  const int stored = PySet_Contains(entry->all_db_scope_names, name);
  if (stored <= 0) return stored < 0 ? nullptr : names.release();
  const Py_ssize_t n = PySet_GET_SIZE(entry->all_db_scope_names);
  const Py_ssize_t primaries = PyDict_Size(entry->primary_info_dict);
  if (primaries < 0) return nullptr;
  if (room >= n && n < self->_fMaxForAllScopeRead && self->_fMaxForAllScopeRead * 0.5 > primaries) {
    return PyList_Append(names.get(), gState->star.get()) < 0 ? nullptr : names.release();
  }
  const PyRef module_scope = PyRef::Steal(PyUnicode_FromString(""));
  if (!module_scope) return nullptr;
  const int top = namefacts_api::IsTopLevelModuleScope(name);
  if (top == namefacts_api::kTruthFailed) return nullptr;
  if (top) return PyList_Append(names.get(), module_scope.get()) < 0 ? nullptr : names.release();
  if (PyList_Append(names.get(), name) < 0) return nullptr;
  const Py_ssize_t limit = std::min(self->_fMaxForAllScopeRead, room);
  PyObject* const not_loaded = entry->db_scope_names_not_loaded;
  if (limit > 0) {
    const int module_unread = PySet_Contains(not_loaded, module_scope.get());
    if (module_unread < 0 || (module_unread && PyList_Append(names.get(), module_scope.get()) < 0)) return nullptr;
  }
  if (PyList_GET_SIZE(names.get()) >= limit) return names.release();
  if (PySet_GET_SIZE(not_loaded) == 0) return PyList_New(0);
  const PyRef iter = PyRef::Steal(PyObject_GetIter(not_loaded));
  if (!iter) return nullptr;
  while (PyRef item = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (!PyUnicode_Check(item.get())) {
      vorn::RaiseExpected("str", item.get());
      return nullptr;
    }
    const PyRef scope = AsText(item.get());
    if (!scope) return nullptr;
    if (PyUnicode_GET_LENGTH(scope.get()) == 0) continue;
    const int same = PyUnicode_Compare(scope.get(), name);
    if (same == -1 && PyErr_Occurred()) return nullptr;
    if (same == 0) continue;
    const int in_memory = HoldsStored(entry, scope.get());
    if (in_memory < 0) return nullptr;
    if (in_memory) continue;
    if (PyList_Append(names.get(), scope.get()) < 0) return nullptr;
    if (PyList_GET_SIZE(names.get()) >= limit) break;
  }
  return PyErr_Occurred() ? nullptr : names.release();
}

namespace {

// Whether one of the file times of a row's scopes seen (scope -> time) is not
// a time on disk: 1, 0 or -1. A dict, as the database gives, is walked in place.
int SawTimeNotOnDisk(PyObject* scopes_seen) {
  const auto not_on_disk = [](PyObject* time) {
    const double t = PyFloat_AsDouble(time);
    if (t == -1.0 && PyErr_Occurred()) return -1;
    return api::ValidOnDiskMtime(t) ? 0 : 1;
  };
  if (PyDict_CheckExact(scopes_seen)) {
    PyObject *scope, *time;
    for (Py_ssize_t pos = 0; PyDict_Next(scopes_seen, &pos, &scope, &time);) {
      const PyRef held = PyRef::Borrow(time);
      const int status = not_on_disk(held.get());
      if (status != 0) return status;
    }
    return 0;
  }
  const PyRef times = PyRef::Steal(PyObject_CallMethod(scopes_seen, "values", nullptr));
  const PyRef iter = times ? PyRef::Steal(PyObject_GetIter(times.get())) : PyRef();
  if (!iter) return -1;
  while (PyRef time = PyRef::Steal(PyIter_Next(iter.get()))) {
    const int status = not_on_disk(time.get());
    if (status != 0) return status;
  }
  return PyErr_Occurred() ? -1 : 0;
}

// One stored row into the entry (its items as the row tuple lays them out,
// `size` of them): known, in the database, stored encoded.
int StoreRowItems(Cache* self, Entry* entry, PyObject* const* row, Py_ssize_t size, bool wildcard) {
  if (size < 5) {
    PyErr_Format(PyExc_ValueError, "need more than %zd values to unpack", size);
    return -1;
  }
  const PyRef key = PyRef::Steal(NewKey(row[0], row[1], row[2], row[3], row[4]));
  if (!key) return -1;
  if (vorn::AssertionsEnabled() && row[0] != entry->loc) {
    const int same = PyObject_RichCompareBool(row[0], entry->loc, Py_EQ);
    if (same <= 0) return same < 0 ? -1 : (FailAssertion(), -1);
  }
  // The row of a record removed since the last write is still there until
  // that write deletes it; read back, the record would come back as current.
  if (PySet_GET_SIZE(entry->fRemovedKeys) != 0) {  // mostly empty: no hash of the new key here
    const int removed = PySet_Contains(entry->fRemovedKeys, key.get());
    if (removed != 0) return removed < 0 ? -1 : 0;
  }
  const int known = HoldsKnownKey(self->_fCrossFileData, key.get());
  if (known < 0) return -1;
  if (known) {
    if (wildcard) return 0;
    const PyRef args = PyRef::Steal(PyTuple_Pack(1, key.get()));
    return args ? PrintFormatted("Read key already in memory: {}", args.get()) : -1;
  }
  if (size < 9) {
    PyErr_SetString(PyExc_IndexError, "tuple index out of range");
    return -1;
  }
  PyObject* const blob = row[8];
  PyObject* const scopes_seen = row[5];
  if (blob != Py_None && !PyBytes_Check(blob)) {
    vorn::RaiseExpected("bytes", blob);
    return -1;
  }
  if (blob == Py_None) {
    // The database may hold a row without data; the cache never writes
    // one, and a record needs its data: the row is left out, alone.
    LogWarning("record cache: left out a stored record without data: %r", key.get());
    return 0;
  }
  // The key joins the key sets in SetSerializedRecord (which also clears a
  // stale needs-scan mark); it must be known as in the database first, so
  // that storing it does not schedule a write of what was just read.
  api::CrossFileDataObject* const data = self->_fCrossFileData;
  if (CrossOps(self).AddInDatabaseInfoKey(data, key.get()) < 0) return -1;
  if (StoreReadRow(entry, key.get(), blob, scopes_seen) < 0) return -1;
  if (scopes_seen != Py_None) {
    const int stale = SawTimeNotOnDisk(scopes_seen);
    if (stale < 0 || (stale && CrossOps(self).AddNeedsScanInfoKey(data, key.get()) < 0)) return -1;
  }
  return NoteUsedScope(self, row[0], row[1]);
}

// One row tuple the database gave into the entry.
int StoreRow(Cache* self, Entry* entry, PyObject* row, bool wildcard) {
  if (!PyTuple_Check(row)) {
    vorn::RaiseExpected("tuple", row);
    return -1;
  }
  return StoreRowItems(self, entry, &PyTuple_GET_ITEM(row, 0), PyTuple_GET_SIZE(row), wildcard);
}

// Whether names is a list of exact text.
bool IsPlainNames(PyObject* names) {
  if (!PyList_CheckExact(names)) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names); ++i) {
    if (!PyUnicode_CheckExact(PyList_GET_ITEM(names, i))) return false;
  }
  return true;
}

// A list of exact text, each once in the order of its first time (as
// list(dict.fromkeys(names)) makes it), in names; left empty when names_in
// is not a list of exact text. 0 or -1.
int PlainNames(PyObject* names_in, PyRef& names) {
  if (!IsPlainNames(names_in)) return 0;
  const Py_ssize_t n = PyList_GET_SIZE(names_in);
  if (n < 2) {
    names = PyRef::Borrow(names_in);
    return 0;
  }
  const PyRef seen = PyRef::Steal(PySet_New(nullptr));
  PyRef unique = seen ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!unique) return -1;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const name = PyList_GET_ITEM(names_in, i);
    const int known = PySet_Contains(seen.get(), name);
    if (known < 0) return -1;
    if (!known && (PySet_Add(seen.get(), name) < 0 || PyList_Append(unique.get(), name) < 0)) return -1;
  }
  names = std::move(unique);
  return 0;
}

// The rows of the names (every row when wildcard) read through the rows the
// entry kept from its first read (ReadFileRows: no row tuples), when the
// stand-in's reader that read them is still the database's, at the entry's
// time, and the cache's scan names and the names are plain lists of text;
// skipped_once watches the reader and is lent to the read, as RefreshAtOnce
// has it (ReadNestRecordListFromDb lends it to the read after). 1 read and
// stored; 0 not read so (an error of the file included: the database's own
// read then meets it and answers as it does); -1 (an error of a lock
// included, as in RefreshAtOnce).
int StoreRowsAtOnce(Cache* self, Entry* entry, PyObject* db, PyObject* names_in, bool wildcard,
                    SkippedOnce& skipped_once) {
  if (!entry->fStoredFileRows) return 0;
  // Held: the lookups below run script code, which may refresh the entry.
  const PyRef rows = PyRef::Borrow(entry->fStoredFileRows);
  double mtime = 0.0;
  PyObject* const rows_reader = FileRowsReader(rows.get(), &mtime);
  if (!rows_reader || mtime != entry->disk_mtime) return 0;
  PyRef reader;
  if (StandInReader(db, reader) < 0) return -1;
  if (reader.get() != rows_reader) return 0;
  // The scan names only match: the same name twice matches as once. Names
  // that are not all text go to the database's own read, which says so.
  if (!IsPlainNames(self->fScanNames) || !IsPlainNames(names_in)) return 0;
  PyRef names;
  if (!wildcard && PlainNames(names_in, names) < 0) return -1;
  std::vector<FiledRow> found;
  skipped_once.Watch(reader.get());
  int read;
  {
    const SkippedOnce::Lend lend(skipped_once, entry->loc, mtime);
    read = ReadFileRows(rows.get(), self->fScanNames, wildcard ? Py_None : names.get(), found);
  }
  if (read < 0) {
    if (!IsStoreReadError() || IsLockTimeout()) return -1;
    PyErr_Clear();
    return 0;
  }
  for (const FiledRow& row : found) {
    PyObject* const items[] = {entry->loc,      row.for_scope.get(),   row.scan_name.get(),
                               row.scanned_loc.get(), row.scanned_scope.get(), row.scopes_seen.get(),
                               nullptr,         nullptr,               row.blob.get()};
    if (StoreRowItems(self, entry, items, std::size(items), wildcard) < 0) return -1;
  }
  // Every row is in memory now: later reads find nothing left to read.
  if (wildcard && entry->fStoredFileRows == rows.get()) Py_CLEAR(entry->fStoredFileRows);
  return 1;
}

}  // namespace

int ReadNestRecordListFromDb(Cache* self, Entry* entry, PyObject* names_in) {
  // The file's data in the database waits to be deleted: none of it is current.
  if (entry->clear_db) return 0;
  const PyRef db = Database(self);
  if (!db) return -1;
  if (UsedScopes(self) + 1 >= self->_fMaxInfoCount &&
      Ops(self).TrimNotModified(self, self->_fMaxInfoCount - 3 * self->_fMaxForAllScopeRead, entry) < 0) {
    return -1;
  }
  PyRef names = PyRef::Borrow(names_in);
  const Py_ssize_t count = PyObject_Length(names.get());
  if (count < 0) return -1;
  if (count == 1) {
    const PyRef name = PyRef::Steal(PySequence_GetItem(names.get(), 0));
    if (!name) return -1;
    const int unread = PySet_Contains(entry->db_scope_names_not_loaded, name.get());
    if (unread < 0) return -1;
    names = unread ? PyRef::Steal(Ops(self).GetScopeNamesToReadFromDb(self, entry, name.get()))
                   : PyRef::Steal(PyList_New(0));
    if (!names) return -1;
  }
  const Py_ssize_t asked = PyObject_Length(names.get());
  if (asked <= 0) return asked < 0 ? -1 : 0;
  const int wildcard = PySequence_Contains(names.get(), gState->star.get());
  SkippedOnce skipped_once;  // over the read at once and the database's own read after it
  const int at_once =
      wildcard >= 0 ? StoreRowsAtOnce(self, entry, db.get(), names.get(), wildcard != 0, skipped_once) : -1;
  if (at_once != 0) return at_once < 0 ? -1 : ScheduleIdle(self);
  const PyRef mtime = PyRef::Steal(PyFloat_FromDouble(entry->disk_mtime));
  if (!mtime) return -1;
  PyRef rows;
  {
    const SkippedOnce::Lend lend(skipped_once, entry->loc, entry->disk_mtime);
    rows = PyRef::Steal(PyObject_CallMethod(db.get(), "ReadScopeDataRecords", "OOOO", entry->loc, self->fScanNames,
                                            names.get(), mtime.get()));
  }
  if (!rows) return -1;
  if (!PyList_Check(rows.get())) {
    vorn::RaiseExpected("list", rows.get());
    return -1;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rows.get()); ++i) {
    const PyRef row = PyRef::Borrow(PyList_GET_ITEM(rows.get(), i));
    if (StoreRow(self, entry, row.get(), wildcard != 0) < 0) return -1;
  }
  return ScheduleIdle(self);
}

namespace {

constexpr vorn::Params kGetPerFileParams{"_GetPerFile", {"loc", "create"}};
constexpr vorn::Params kReadParams{"__ReadNestRecordListFromDb", {"per_file", "scope_names"}};
constexpr vorn::Params kNamesParams{"__GetScopeNamesToReadFromDb", {"per_file", "scope_name"}};

PyObject* PyGetPerFile(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kGetPerFileParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  const int create = PyObject_IsTrue(a[1]);
  return create < 0 ? nullptr : Ops(self)._GetPerFile(self, a[0], create);
}

PyObject* PyReadNestRecordListFromDb(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kReadParams.Unpack(args, nargs, kwnames, a) || !CheckEntryArg(a[0])) return nullptr;
  if (Ops(self).ReadNestRecordListFromDb(self, vorn::As<Entry>(a[0]), a[1]) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyGetScopeNamesToReadFromDb(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kNamesParams.Unpack(args, nargs, kwnames, a) || !CheckEntryArg(a[0])) return nullptr;
  if (!PyUnicode_Check(a[1])) {
    vorn::RaiseExpected("str", a[1]);
    return nullptr;
  }
  return Ops(self).GetScopeNamesToReadFromDb(self, vorn::As<Entry>(a[0]), a[1]);
}

}  // namespace

const PyMethodDef kEntriesRows[] = {
    vorn::Method<&PyGetPerFile>(kGetPerFileParams, "The file's _CPerFileEntry, or None."),
    vorn::PrivateMethod<&PyReadNestRecordListFromDb>("CInfoCache", kReadParams,
                                                     "Read stored records of these scopes."),
    vorn::PrivateMethod<&PyGetScopeNamesToReadFromDb>("CInfoCache", kNamesParams, "The names one read asks for."),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestrecord::cache
