// Clearing the record cache (everything, or chosen files with or without
// their database copy) and discarding the records of one file's scopes from
// memory. The trims that discard least recently used scopes are in
// cache_trim.cpp.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/nestrecord/cache.h"

namespace zorezive::nestrecord::cache {
namespace {

// The list ["*"]: every scope of a file.
PyRef AllScopes() { return ListOf(gState->star.get()); }

// Whether scope_names is exactly ["*"]; a longer sequence holding "*" is a
// list of names. 1, 0 or -1.
int NamesAllScopes(PyObject* scope_names, Py_ssize_t count) {
  if (count != 1) return 0;
  const PyRef first = PyRef::Steal(PySequence_GetItem(scope_names, 0));
  if (!first) return -1;
  return PyUnicode_Check(first.get()) ? PyObject_RichCompareBool(first.get(), gState->star.get(), Py_EQ) : 0;
}

// With kVerifyScopesWritten: the named scopes' records should be either in
// the database or waiting to be written, not both; say so when they are.
int ReportWrittenAndWaiting(Cache* self, Entry* entry, PyObject* scope_names) {
  const PyRef scopes = PyRef::Steal(PySet_New(scope_names));
  if (!scopes) return -1;
  api::CrossFileDataObject* const data = self->_fCrossFileData;
  const PyRef in_db = PyRef::Steal(CrossOps(self).GetInDatabaseInfoKeys(data, entry->loc, scopes.get(), nullptr));
  const PyRef to_write =
      in_db ? PyRef::Steal(CrossOps(self).GetToWriteInfoKeys(data, entry->loc, scopes.get(), nullptr)) : PyRef();
  if (!to_write) return -1;
  if (PySet_GET_SIZE(in_db.get()) == 0 || PySet_GET_SIZE(to_write.get()) == 0) return 0;
  const PyRef lines[] = {PyRef::Steal(PyUnicode_FromFormat("len(to_write) = %zd", PySet_GET_SIZE(to_write.get()))),
                         PyRef::Steal(PyUnicode_FromFormat("len(in_db) = %zd", PySet_GET_SIZE(in_db.get()))),
                         PyRef::Steal(PyUnicode_FromFormat("to_write = %R", to_write.get())),
                         PyRef::Steal(PyUnicode_FromFormat("in_db = %R", in_db.get()))};
  for (const PyRef& line : lines) {
    if (!line || PrintLine(line.get()) < 0) return -1;
  }
  return 0;
}

// Whether the names cover every primary scope of the file while none of the
// file's records waits to be written: then the whole entry can go. The sizes
// are compared first, the pending writes counted last. 1, 0 or -1.
int NamesWholeFile(Cache* self, Entry* entry, PyObject* scope_names, Py_ssize_t count) {
  if (count < PyDict_GET_SIZE(entry->primary_info_dict)) return 0;
  const PyRef names = PyRef::Steal(PySet_New(scope_names));
  if (!names) return -1;
  PyObject *scope, *record;
  for (Py_ssize_t pos = 0; PyDict_Next(entry->primary_info_dict, &pos, &scope, &record);) {
    const int named = PySet_Contains(names.get(), scope);
    if (named <= 0) return named;
  }
  return CrossOps(self).GetToWriteInfoKeyCount(self->_fCrossFileData, entry->loc, nullptr, nullptr) == 0;
}

// Appends (loc, scope) for every scope the entry holds records of, decoded
// or stored: emptying the entry leaves none of them in use.
int AppendHeldScopes(Entry* entry, PyObject* keys) {
  const PyRef stored = PyRef::Steal(StoredScopeNames(entry));
  if (!stored) return -1;
  for (PyObject* const held : {entry->primary_info_dict, stored.get()}) {
    PyObject *scope, *value;
    for (Py_ssize_t pos = 0; PyDict_Next(held, &pos, &scope, &value);) {
      const PyRef pair = NewPair(entry->loc, scope);
      if (!pair || PyList_Append(keys, pair.get()) < 0) return -1;
    }
  }
  return 0;
}

int AppendNamedScopes(Entry* entry, PyObject* names, PyObject* keys) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names); ++i) {
    const PyRef pair = NewPair(entry->loc, PyList_GET_ITEM(names, i));
    if (!pair || PyList_Append(keys, pair.get()) < 0) return -1;
  }
  return 0;
}

// The entry leaves the cache, and its file is no longer watched. 0 or -1.
int DropEntry(Cache* self, Entry* entry) {
  if (EntryOps(entry).ClearAllInfo(entry, 0) < 0 || PyDict_DelItem(self->_fPerFileDict, entry->loc) < 0) return -1;
  return PyRef::Steal(PyObject_CallMethod(self->fSavableMgr, "RemoveLocToWatch", "O", entry->loc)) ? 0 : -1;
}

}  // namespace

namespace {

// The records of the discarded scopes of the entry's file (all of them when
// all_scopes) leave memory: the note that an edit set them aside goes with
// them, so that what is read again later counts from what it is then (a
// read of rows under another time notes it again). 0 or -1.
int ForgetSetAsideOf(Cache* self, Entry* entry, PyObject* scope_names, bool all_scopes) {
  PyObject* const set_aside = self->_fSetAsideByEdit;
  if (!PySet_Check(set_aside) || PySet_GET_SIZE(set_aside) == 0) return 0;
  const PyRef keys = PyRef::Steal(PySequence_List(set_aside));
  if (!keys) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    PyObject* const key = PyList_GET_ITEM(keys.get(), i);
    if (!IsKey(key)) continue;
    auto* const k = vorn::As<NestRecordKeyObject>(key);
    int hit = PyObject_RichCompareBool(k->for_loc, entry->loc, Py_EQ);
    if (hit > 0 && !all_scopes) hit = PySequence_Contains(scope_names, k->for_scope);
    if (hit < 0 || (hit && PySet_Discard(set_aside, key) < 0)) return -1;
  }
  return 0;
}

// The derived scans whose records the entry holds are no longer held
// whole once its keys go (with what those records read): a change of what
// they read finds them through the database again. 0 or -1.
int ForgetScansOfHeldRecords(Cache* self, Entry* entry) {
  if (!PyDict_Check(self->_fScopeScans) || PyDict_GET_SIZE(self->_fScopeScans) == 0) return 0;
  const PyRef keys =
      PyRef::Steal(CrossOps(self).GetInfoKeysByForLoc(self->_fCrossFileData, entry->loc, nullptr, nullptr));
  if (!keys) return -1;
  return ForEachItem(keys.get(), [&](PyObject* key) {
    if (!IsKey(key)) return 0;
    auto* const k = vorn::As<NestRecordKeyObject>(key);
    const PyRef request = PyRef::Steal(PyTuple_Pack(3, k->scanned_loc, k->scanned_scope, k->scan_name));
    return request ? NoteScopeScanHeld(self, request.get(), false) : -1;
  });
}

}  // namespace

int DiscardNestRecord(Cache* self, Entry* entry, PyObject* scope_names, int invalidate_dependents,
                      int may_drop_entry) {
  if (CheckInitialised(self) < 0) return -1;
  const PyRef hold = PyRef::Borrow(AsObject(entry));  // it may leave the per-file dict below
  const Py_ssize_t count = PyObject_Length(scope_names);
  if (count < 0) return -1;
  if (kVerifyScopesWritten && entry->disk_mtime > 0.0 && ReportWrittenAndWaiting(self, entry, scope_names) < 0) {
    return -1;
  }
  const int all_scopes = NamesAllScopes(scope_names, count);
  if (all_scopes < 0) return -1;
  bool whole_file = false;
  bool keep_entry = true;
  if (may_drop_entry && !entry->clear_db) {
    if (entry->disk_mtime == api::kFileDoesNotExistMtime) {
      // A missing file's scans-done text is never written.
      entry->fScansDoneNeedsToBeWritten = false;
      whole_file = true;
      keep_entry = false;
    } else if (!entry->fScansDoneNeedsToBeWritten && PySet_GET_SIZE(entry->fRemovedKeys) == 0) {
      // An entry whose removed records' rows still wait to leave the database
      // stays, or a later read would bring those records back.
      const int whole = all_scopes ? 1 : NamesWholeFile(self, entry, scope_names, count);
      if (whole < 0) return -1;
      whole_file = whole != 0;
      keep_entry = !whole_file;
    }
  }
  const PyRef keys = PyRef::Steal(PyList_New(0));
  if (!keys) return -1;
  PyRef names;
  if (all_scopes) {
    whole_file = true;
  } else {
    names = PyRef::Steal(PySequence_List(scope_names));
    if (!names || Ops(self)._AddInstanceScopesToDiscard(self, names.get()) < 0 ||
        AppendNamedScopes(entry, names.get(), keys.get()) < 0) {
      return -1;
    }
  }
  if (whole_file && (AppendHeldScopes(entry, keys.get()) < 0 || ForgetScansOfHeldRecords(self, entry) < 0)) return -1;
  if (ForgetUsedScopes(self, keys.get()) < 0) return -1;
  if (ForgetSetAsideOf(self, entry, names ? names.get() : scope_names, whole_file) < 0) return -1;
  if (!whole_file) return EntryOps(entry).DiscardInfoForScannedScopes(entry, names.get(), invalidate_dependents);
  if (!keep_entry) return DropEntry(self, entry);
  return EntryOps(entry).ClearAllInfo(entry, entry->clear_db);
}

namespace {

// Entries whose file's database data must still lose something (a deletion
// the database refused, rows of removed records) stay, emptied: dropped,
// nothing would delete that data, and later reads would bring it back.
int KeepPendingDeletions(PyObject* old, PyObject* fresh) {
  PyObject *loc, *value;
  for (Py_ssize_t pos = 0; PyDict_Next(old, &pos, &loc, &value);) {
    if (!PyObject_TypeCheck(value, vorn::AsType(gState->per_file_class))) continue;
    const PyRef held = PyRef::Borrow(value), at = PyRef::Borrow(loc);
    Entry* const entry = vorn::As<Entry>(value);
    if (!entry->clear_db && PySet_GET_SIZE(entry->fRemovedKeys) == 0) continue;
    if (EntryOps(entry).ClearAllInfo(entry, entry->clear_db) < 0 || PyDict_SetItem(fresh, at.get(), held.get()) < 0) {
      return -1;
    }
  }
  return 0;
}

}  // namespace

int Clear(Cache* self) {
  if (Log(self, "CInfoCache.Clear() called", nullptr) < 0) return -1;
  const PyRef all = PyRef::Steal(PyFrozenSet_New(nullptr));
  const PyRef changed = PyRef::Steal(PyDict_New());
  if (!all || !changed || PySet_Add(all.get(), gState->star.get()) < 0) return -1;
  PyObject* loc = nullptr;
  PyObject* entry = nullptr;
  for (Py_ssize_t pos = 0; PyDict_Next(self->_fPerFileDict, &pos, &loc, &entry);) {
    if (PyDict_SetItem(changed.get(), loc, all.get()) < 0) return -1;
  }
  const PyRef args = PyRef::Steal(PyTuple_Pack(2, AsObject(self), changed.get()));
  if (!args || Emit(self, gState->signal_scopes_modified.get(), args.get()) < 0) return -1;
  const PyRef old = PyRef::Borrow(self->_fPerFileDict);
  PyObject* const fresh = PyDict_New();
  if (!fresh) return -1;
  vorn::SetRef(self->_fPerFileDict, fresh);
  if (KeepPendingDeletions(old.get(), fresh) < 0) return -1;
  for (PyObject* held : {AsObject(self->_fUsedScopesDict), AsObject(self->_fMergedInfoCache)}) {
    if (!PyRef::Steal(PyObject_CallMethod(held, "Clear", nullptr))) return -1;
  }
  if (PySet_Check(self->_fSetAsideByEdit) && PySet_Clear(self->_fSetAsideByEdit) < 0) return -1;
  if (PyDict_Check(self->_fScansIntoPending)) PyDict_Clear(self->_fScansIntoPending);
  if (PyDict_Check(self->_fScopeScans)) PyDict_Clear(self->_fScopeScans);
  return CrossOps(self).Clear(self->_fCrossFileData);
}

namespace {

// The entries of the locations (made when create), as a list.
PyRef EntriesOf(Cache* self, PyObject* locs, bool create) {
  PyRef entries = PyRef::Steal(PyList_New(0));
  if (!entries) return entries;
  const int status = ForEachItem(locs, [&](PyObject* loc) {
    const PyRef entry = GetEntry(self, loc, create);
    if (!entry) return PyErr_Occurred() ? -1 : 0;
    return PyList_Append(entries.get(), entry.get());
  });
  return status < 0 ? PyRef() : entries;
}

// "scopes-modified" for every scope of the files the cache holds and of the
// files that have one of them among their secondary files.
int AnnounceCleared(Cache* self, PyObject* entries) {
  const PyRef changed = PyRef::Steal(PyDict_New());
  if (!changed) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries); ++i) {
    if (NoteAllScopesChanged(changed.get(), vorn::As<Entry>(PyList_GET_ITEM(entries, i))->loc) < 0) return -1;
  }
  return EmitScopesModified(self, changed.get());
}

// Discards every scope of each entry.
int DiscardAll(Cache* self, PyObject* entries, int invalidate_dependents, int may_drop_entry) {
  const PyRef all = AllScopes();
  if (!all) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries); ++i) {
    Entry* const entry = vorn::As<Entry>(PyList_GET_ITEM(entries, i));
    if (Ops(self).DiscardNestRecord(self, entry, all.get(), invalidate_dependents, may_drop_entry) < 0) return -1;
  }
  return 0;
}

// Forgets the files' records and scans done, marks their database copies to
// be deleted and has the deletion written. An entry whose deletion the
// database refused stays marked, and its file's writes wait for the
// deletion to succeed.
int ClearWithDatabase(Cache* self, PyObject* locs, PyObject* entries) {
  if (DiscardAll(self, entries, 1, 0) < 0) return -1;
  const PyRef no_scans = PyRef::Steal(PyUnicode_FromString(""));
  if (!no_scans) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries); ++i) {
    Entry* const entry = vorn::As<Entry>(PyList_GET_ITEM(entries, i));
    if (EntryOps(entry).SetScansDone(entry, no_scans.get()) < 0) return -1;
    entry->clear_db = true;
  }
  if (WriteToDatabase(self, locs) < 0) return -1;
  return DiscardAll(self, entries, 1, 1);
}

// A file modified in memory whose buffer is gone no longer exists as far as
// the cache knows: its time becomes 0.0. 0 or -1.
int ForgetClosedBuffers(Cache* self, PyObject* entries) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries); ++i) {
    Entry* const entry = vorn::As<Entry>(PyList_GET_ITEM(entries, i));
    if (entry->disk_mtime != api::kFileModifiedInMemoryMtime) continue;
    const PyRef buffer =
        PyRef::Steal(PyObject_CallMethod(self->fCacheMgr, "DoesCacheBufferExist", "OO", entry->loc, Py_True));
    const int exists = buffer ? PyObject_IsTrue(buffer.get()) : -1;
    if (exists < 0) return -1;
    if (!exists) entry->disk_mtime = api::kFileDoesNotExistMtime;
  }
  return 0;
}

int ClearFiles(Cache* self, PyObject* loc_seq, int clear_db) {
  if (CheckInitialised(self) < 0) return -1;
  const PyRef locs = PyRef::Steal(PySet_New(loc_seq));
  const PyRef log_args = locs ? PyRef::Steal(Py_BuildValue("(OO)", clear_db ? Py_True : Py_False, locs.get())) : PyRef();
  if (!log_args || Log(self, "CInfoCache.ClearFiles called (clear_db=%r): %r", log_args.get()) < 0) return -1;
  const PyRef held = EntriesOf(self, locs.get(), false);
  if (!held || AnnounceCleared(self, held.get()) < 0) return -1;
  PyRef entries;
  if (clear_db) {
    entries = EntriesOf(self, locs.get(), true);
    if (!entries || ClearWithDatabase(self, locs.get(), entries.get()) < 0) return -1;
  } else {
    entries = EntriesOf(self, locs.get(), false);
    if (!entries || DiscardAll(self, entries.get(), 0, 1) < 0) return -1;
  }
  return ForgetClosedBuffers(self, entries.get());
}

// ---- the script face ----

PyObject* PyClear(Cache* self, PyObject*) { return NoneOr(Clear(self)); }

constexpr vorn::Params kClearFilesParams{"ClearFiles", {"loc_seq", "clear_db"}};

PyObject* PyClearFiles(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kClearFilesParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  const int clear_db = PyObject_IsTrue(a[1]);
  return clear_db < 0 ? nullptr : NoneOr(ClearFiles(self, a[0], clear_db));
}

constexpr vorn::Params kDiscardParams{"__DiscardNestRecord",
                                      {"per_file", "scope_names", "invalidate_dependents", "may_drop_entry"}};

PyObject* PyDiscardNestRecord(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[4];
  if (!kDiscardParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  if (a[0] == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'loc'");
    return nullptr;
  }
  if (!CheckEntryArg(a[0])) return nullptr;
  const int invalidate = PyObject_IsTrue(a[2]);
  const int may_drop = invalidate < 0 ? -1 : PyObject_IsTrue(a[3]);
  if (may_drop < 0) return nullptr;
  return NoneOr(Ops(self).DiscardNestRecord(self, vorn::As<Entry>(a[0]), a[1], invalidate, may_drop));
}

}  // namespace

const PyMethodDef kClearRows[] = {
    vorn::MethodNoArgs<&PyClear>("Clear", "Forget every record held in memory."),
    vorn::Method<&PyClearFiles>(kClearFilesParams,
                                "Forget the files' records; with clear_db, delete their data in the database too."),
    vorn::PrivateMethod<&PyDiscardNestRecord>("CInfoCache", kDiscardParams,
                                              "Drop the records of these scopes of one file from memory."),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestrecord::cache
