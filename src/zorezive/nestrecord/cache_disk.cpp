// Disk modification times of the record cache's files, and its reactions to
// saves and edits of buffers, to files changed on disk and to other
// processes' database writes.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/nestrecord/cache.h"

namespace zorezive::nestrecord::cache {
namespace {

// The truth of obj.<name>(*args). 1, 0 or -1.
int TruthOfCall(PyObject* obj, const char* name, PyObject* arg) {
  const PyRef result =
      PyRef::Steal(arg ? PyObject_CallMethod(obj, name, "O", arg) : PyObject_CallMethod(obj, name, nullptr));
  return result ? PyObject_IsTrue(result.get()) : -1;
}

// A number as a double; -1 with an error set when it is none.
int AsDouble(PyObject* value, double* out) {
  *out = PyFloat_AsDouble(value);
  return *out == -1.0 && PyErr_Occurred() ? -1 : 0;
}

// Whether the location is inspected asynchronously and has not been yet.
int WaitingForInspection(PyObject* loc) {
  const PyRef location = vorn::Import("vornbase.location");
  const int async_loc = location ? TruthOfCall(location.get(), "IsAsyncInspectLocation", loc) : -1;
  if (async_loc <= 0) return async_loc;
  const PyRef inspected = PyRef::Steal(PyObject_GetAttrString(loc, "fInspectTime"));
  const PyRef zero = inspected ? PyRef::Steal(PyLong_FromLong(0)) : PyRef();
  return zero ? PyObject_RichCompareBool(inspected.get(), zero.get(), Py_EQ) : -1;
}

}  // namespace

int InvalidateChangedOnDisk(Cache* self, PyObject* changed_keys) {
  if (PyDict_GET_SIZE(changed_keys) == 0) return 0;
  if (NoteSetAsideByEdit(self, changed_keys) < 0) return -1;
  const PyRef background = PyRef::Steal(PyLong_FromLong(2));
  return background ? Ops(self)._InvalidateScans(self, changed_keys, 1, nullptr, background.get(), 1) : -1;
}

int NoteIfGone(Cache* self, Entry* entry) {
  double mtime;
  if (Ops(self).GetDiskMTime(self, entry->loc, &mtime) < 0) return -1;
  if (mtime != api::kFileDoesNotExistMtime) return 0;
  const PyRef changed_keys = PyRef::Steal(PyDict_New());
  if (!changed_keys || EntryOps(entry).UpdateDiskMtime(entry, changed_keys.get(), mtime) < 0) return -1;
  return InvalidateChangedOnDisk(self, changed_keys.get()) < 0 ? -1 : 1;
}

int GetDiskMTime(Cache* self, PyObject* loc, double* mtime) {
  const int modified = TruthOfCall(self->fCacheMgr, "IsBufferModified", loc);
  if (modified != 0) {
    *mtime = api::kFileModifiedInMemoryMtime;
    return modified < 0 ? -1 : 0;
  }
  const int waiting = WaitingForInspection(loc);
  if (waiting != 0) {
    *mtime = api::kFileWaitingForInspectMtime;
    return waiting < 0 ? -1 : 0;
  }
  const PyRef locs = ListOf(loc);
  if (!locs) return -1;
  const PyRef times =
      PyRef::Steal(PyObject_CallMethod(self->fSavableMgr, "GetLastModTimes", "OO", locs.get(), Py_True));
  const PyRef first = times ? PyRef::Steal(PySequence_GetItem(times.get(), 0)) : PyRef();
  if (!first || AsDouble(first.get(), mtime) < 0) return -1;
  if (*mtime == 0.0) *mtime = api::kFileDoesNotExistMtime;  // also -0.0
  return 0;
}

PyObject* GetDiskModTimeUsed(Cache* self, PyObject* loc, int read_if_needed) {
  const PyRef entry = GetEntry(self, loc, false);
  if (entry) return PyFloat_FromDouble(AsEntry(entry)->disk_mtime);
  if (PyErr_Occurred()) return nullptr;
  if (!read_if_needed) Py_RETURN_NONE;
  double mtime;
  return Ops(self).GetDiskMTime(self, loc, &mtime) < 0 ? nullptr : PyFloat_FromDouble(mtime);
}

int CB_ExternalDatabaseChanged(Cache* self, PyObject*, PyObject* changed_loc_set) {
  const PyRef changed = PyRef::Steal(PyDict_New());
  const PyRef iter = changed ? PyRef::Steal(PyObject_GetIter(changed_loc_set)) : PyRef();
  if (!iter) return -1;
  while (const PyRef loc = PyRef::Steal(PyIter_Next(iter.get()))) {
    const PyRef found = PyRef::Borrow(PyDict_GetItemWithError(self->_fPerFileDict, loc.get()));
    if (!found) {
      if (PyErr_Occurred()) return -1;
      continue;
    }
    Entry* const entry = AsEntry(found);
    // A modified buffer's records, or those of a file still to be
    // inspected, are not the database's.
    if (!api::ValidOnDiskMtime(entry->disk_mtime)) continue;
    entry->fDatabaseChanged = true;
    if (EntryOps(entry).ClearAllInfo(entry, 0) < 0) return -1;
    if (NoteAllScopesChanged(changed.get(), entry->loc) < 0) return -1;
  }
  if (PyErr_Occurred()) return -1;
  if (PyDict_GET_SIZE(changed.get()) == 0) return 0;
  return EmitScopesModified(self, changed.get());
}

namespace {

// ---- handlers and the script face ----

constexpr vorn::Params kDiskMTimeParams{"__GetDiskMTime", {"loc"}};

PyObject* PyGetDiskMTime(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!kDiskMTimeParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  double mtime;
  return Ops(self).GetDiskMTime(self, a[0], &mtime) < 0 ? nullptr : PyFloat_FromDouble(mtime);
}

constexpr vorn::Params kUsedParams{"GetDiskModTimeUsed", {"loc", "read_if_needed=True"}, 1};

PyObject* PyGetDiskModTimeUsed(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kUsedParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  const int read_if_needed = a[1] ? PyObject_IsTrue(a[1]) : 1;
  if (read_if_needed < 0) return nullptr;
  return Ops(self).GetDiskModTimeUsed(self, a[0], read_if_needed);
}

constexpr vorn::Params kSavePointParams{"__CB_SavableSavePoint", {"savable", "not_modified"}};

// A buffer became modified, or equal to its file again. Becoming modified,
// the file's records stay and take the time -1.0, with its stored scopes not
// yet loaded read first (their database copy is under the old time). Back to
// the saved state from -1.0, the records are written under the new time. A
// save point that moves the file from one disk time to another is a change
// on disk: the file's scans are asked for again.
PyObject* PySavableSavePoint(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kSavePointParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  const PyRef loc = PyRef::Steal(PyObject_GetAttrString(a[0], "fLocation"));
  const PyRef entry = loc ? GetEntry(self, loc.get(), false) : PyRef();
  if (!entry) {
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
  }
  const int read = TruthOfCall(a[0], "_GetInitialReadCompleted", nullptr);
  if (read < 0) return nullptr;
  if (!read) Py_RETURN_NONE;
  const int not_modified = PyObject_IsTrue(a[1]);
  if (not_modified < 0) return nullptr;
  double mtime = api::kFileModifiedInMemoryMtime;
  if (not_modified) {
    const PyRef known = PyRef::Steal(PyObject_CallMethod(a[0], "_GetLastKnownModTime", nullptr));
    if (!known || AsDouble(known.get(), &mtime) < 0) return nullptr;
  }
  Entry* const e = AsEntry(entry);
  if (e->disk_mtime == mtime) Py_RETURN_NONE;
  if (mtime == api::kFileModifiedInMemoryMtime) {
    const PyRef names = PyRef::Steal(PySequence_List(e->db_scope_names_not_loaded));
    if (!names) return nullptr;
    if (PyList_GET_SIZE(names.get()) > 0 && Ops(self).ReadNestRecordListFromDb(self, e, names.get()) < 0) {
      return nullptr;
    }
  }
  const PyRef changed_keys = PyRef::Steal(PyDict_New());
  if (!changed_keys || EntryOps(e).UpdateDiskMtime(e, changed_keys.get(), mtime) < 0) return nullptr;
  return NoneOr(InvalidateChangedOnDisk(self, changed_keys.get()));
}

constexpr vorn::Params kExternalParams{"__CB_ExternalChanges", {"s_mgr", "locs_changed"}};

// Files changed on disk (created and deleted included): each file the cache
// holds, unless its buffer is modified, takes its new time, and the scans of
// those whose time moved are asked for again in the background (priority 2).
PyObject* PyExternalChanges(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kExternalParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  PyObject* const locs_changed = a[1];
  const PyRef keys = PyRef::Steal(PyMapping_Keys(locs_changed));
  const PyRef locs = keys ? PyRef::Steal(PyFrozenSet_New(keys.get())) : PyRef();
  const PyRef held = locs ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!held) return nullptr;
  const PyRef iter = PyRef::Steal(PyObject_GetIter(locs.get()));
  if (!iter) return nullptr;
  while (const PyRef loc = PyRef::Steal(PyIter_Next(iter.get()))) {
    const int known = PyDict_Contains(self->_fPerFileDict, loc.get());
    if (known < 0 || (known && PyList_Append(held.get(), loc.get()) < 0)) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  if (PyList_GET_SIZE(held.get()) == 0) Py_RETURN_NONE;
  const PyRef changed_keys = PyRef::Steal(PyDict_New());
  const PyRef one = changed_keys ? PyRef::Steal(PyLong_FromLong(1)) : PyRef();
  if (!one) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(held.get()); ++i) {
    PyObject* const changed_loc = PyList_GET_ITEM(held.get(), i);
    const PyRef entry = PyRef::Borrow(PyDict_GetItemWithError(self->_fPerFileDict, changed_loc));
    if (!entry) {
      if (PyErr_Occurred()) return nullptr;
      continue;  // dropped while an earlier file was handled
    }
    Entry* const e = AsEntry(entry);
    if (e->disk_mtime == api::kFileModifiedInMemoryMtime) continue;  // the buffer governs its records
    const PyRef record = PyRef::Steal(PyObject_GetItem(locs_changed, changed_loc));
    const PyRef new_time = record ? PyRef::Steal(PyObject_GetItem(record.get(), one.get())) : PyRef();
    double mtime;
    if (!new_time || AsDouble(new_time.get(), &mtime) < 0) return nullptr;
    if (mtime < 0.0) mtime = api::kFileDoesNotExistMtime;
    if (mtime != api::kFileDoesNotExistMtime && mtime == e->disk_mtime) continue;
    // What the file's scans derived into other files is set aside with its
    // own keys: the database's part of it is read first.
    if (api::ValidOnDiskMtime(e->disk_mtime) && api::ValidOnDiskMtime(mtime) &&
        ReadRowsDerivedFromFile(self, e, mtime) < 0) {
      return nullptr;
    }
    if (EntryOps(e).UpdateDiskMtime(e, changed_keys.get(), mtime) < 0) return nullptr;
    // What other files' scans derived into the file's scopes not loaded
    // goes with its rows under the old time: those scans run again.
    if (api::ValidOnDiskMtime(mtime) && RequeueScansIntoFile(self, e) < 0) return nullptr;
  }
  return NoneOr(InvalidateChangedOnDisk(self, changed_keys.get()));
}

constexpr vorn::Params kDbChangedParams{"_CB_ExternalDatabaseChanged", {"db", "changed_loc_set"}};

PyObject* PyExternalDatabaseChanged(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kDbChangedParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  return NoneOr(Ops(self)._CB_ExternalDatabaseChanged(self, a[0], a[1]));
}

PyObject* PyCheckForDatabaseChanges(Cache* self, PyObject*) {
  const PyRef db = Database(self);
  const PyRef result = db ? PyRef::Steal(PyObject_CallMethod(db.get(), "CheckForExternalChanges", nullptr)) : PyRef();
  const PyRef text = result ? PyRef::Steal(PyObject_Str(result.get())) : PyRef();
  return text ? NoneOr(PrintLine(text.get())) : nullptr;
}

}  // namespace

const PyMethodDef kDiskRows[] = {
    vorn::PrivateMethod<&PyGetDiskMTime>("CInfoCache", kDiskMTimeParams, "The file's current time."),
    vorn::Method<&PyGetDiskModTimeUsed>(kUsedParams, "Returns the disk mtime used for current entries"),
    vorn::PrivateMethod<&PySavableSavePoint>("CInfoCache", kSavePointParams, "A buffer was modified or saved."),
    vorn::PrivateMethod<&PyExternalChanges>("CInfoCache", kExternalParams, "Files changed on disk."),
    vorn::Method<&PyExternalDatabaseChanged>(kDbChangedParams,
                                             "Another process changed these files' stored records."),
    vorn::MethodNoArgs<&PyCheckForDatabaseChanges>("_CheckForDatabaseChanges",
                                                   "Check to see if database has been changed."),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestrecord::cache
