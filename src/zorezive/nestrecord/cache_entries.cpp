// The record cache's per-file entries and its reads of stored records from
// the analysis database: an entry learns the file's stored scope names and
// scans done when it is made (and again after an outside change), and the
// records of a scope are read on demand, many names per read.
#include <Python.h>

#include <algorithm>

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
  const PyRef loc = PyRef::Steal(PyTuple_Pack(1, entry->loc));
  const PyRef names = PyRef::Steal(PyTuple_Pack(1, entry->all_db_scope_names));
  const PyRef scans = PyRef::Steal(PyTuple_Pack(1, entry->fScansDone));
  if (!loc || !names || !scans ||
      Critical("_GetPerFile(%r): no top level module scope in all_db_scope_names", loc.get()) < 0 ||
      Critical("  all_db_scope_names = %r", names.get()) < 0 || Critical("  fScansDone = %r", scans.get()) < 0) {
    return -1;
  }
  const PyRef empty = PyRef::Steal(PyUnicode_FromString(""));
  return empty ? EntryOps(entry).SetScansDone(entry, empty.get()) : -1;
}

// What the entry knows of the database, asked afresh.
int RefreshFromDatabase(Cache* self, Entry* entry) {
  entry->fDatabaseChanged = false;
  const PyRef db = Database(self);
  const PyRef mtime = db ? PyRef::Steal(PyFloat_FromDouble(entry->disk_mtime)) : PyRef();
  const PyRef stored = mtime ? PyRef::Steal(PyObject_CallMethod(db.get(), "ReadScopeNames", "OOO", entry->loc,
                                                                PrimaryScanName(self), mtime.get()))
                             : PyRef();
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

// One stored row into the entry: known, in the database, stored encoded.
int StoreRow(Cache* self, Entry* entry, PyObject* row, bool wildcard) {
  if (!PyTuple_Check(row)) {
    vorn::RaiseExpected("tuple", row);
    return -1;
  }
  if (PyTuple_GET_SIZE(row) < 5) {
    PyErr_Format(PyExc_ValueError, "need more than %zd values to unpack", PyTuple_GET_SIZE(row));
    return -1;
  }
  const PyRef key = PyRef::Steal(NewKey(PyTuple_GET_ITEM(row, 0), PyTuple_GET_ITEM(row, 1), PyTuple_GET_ITEM(row, 2),
                                        PyTuple_GET_ITEM(row, 3), PyTuple_GET_ITEM(row, 4)));
  if (!key) return -1;
  if (vorn::AssertionsEnabled() && PyTuple_GET_ITEM(row, 0) != entry->loc) {
    const int same = PyObject_RichCompareBool(PyTuple_GET_ITEM(row, 0), entry->loc, Py_EQ);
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
  if (PyTuple_GET_SIZE(row) < 9) {
    PyErr_SetString(PyExc_IndexError, "tuple index out of range");
    return -1;
  }
  PyObject* const blob = PyTuple_GET_ITEM(row, 8);
  PyObject* const scopes_seen = PyTuple_GET_ITEM(row, 5);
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
  return NoteUsedScope(self, PyTuple_GET_ITEM(row, 0), PyTuple_GET_ITEM(row, 1));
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
  const PyRef mtime = wildcard >= 0 ? PyRef::Steal(PyFloat_FromDouble(entry->disk_mtime)) : PyRef();
  const PyRef rows = mtime ? PyRef::Steal(PyObject_CallMethod(db.get(), "ReadScopeDataRecords", "OOOO", entry->loc,
                                                              self->fScanNames, names.get(), mtime.get()))
                           : PyRef();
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
