// Storing scan results in the record cache: one record, or every record of
// one scan of one scope (removing what that scan no longer produces); the
// scans that depended on a changed scope are invalidated, listeners are told
// through "needs-scan-added" and "scopes-modified", and the records wait to
// be written. Also the removal of stored records by the script layer, and
// the instance scopes that go with discarded scopes.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/nestrecord/cache.h"

namespace zorezive::nestrecord::cache {
namespace {

namespace nf = namefacts_api;
using Record = api::NestRecordObject;
using Key = api::NestRecordKeyObject;

Record* AsRecord(PyObject* obj) { return vorn::As<Record>(obj); }
Key* AsKey(PyObject* obj) { return vorn::As<Key>(obj); }

int Equal(PyObject* a, PyObject* b) { return a == b ? 1 : PyObject_RichCompareBool(a, b, Py_EQ); }

// The key waits to be written and no longer counts as in the database.
// A stored record's key is most often there already: its entry put it there.
int MarkToWrite(Cache* self, PyObject* key) {
  const int waits = WaitsToWrite(self->_fCrossFileData, key);
  if (waits != 0) return waits < 0 ? -1 : 0;
  // (Adding it to the keys to write takes it out of those in the database.)
  return CrossOps(self).AddToWriteInfoKey(self->_fCrossFileData, key) < 0 ? -1 : 0;
}

// entry.StoreNestRecord(record): 1 changed, 0 not, -1. An entry of exactly
// _CPerFileEntry (a closed class without instance attributes) is called
// without the lookup.
int Store(Entry* entry, PyObject* record) {
  const PyRef changed = PyRef::Steal(Py_IS_TYPE(AsObject(entry), vorn::AsType(gState->per_file_class))
                                         ? StoreNestRecord(entry, record)
                                         : PyObject_CallMethod(AsObject(entry), "StoreNestRecord", "O", record));
  return changed ? PyObject_IsTrue(changed.get()) : -1;
}

// Whether the key's record is set aside until its scan is made again: 1, 0
// or -1. Reads leave such a record out (and ask for its scan).
int MarkedForScan(Cache* self, PyObject* key) {
  PyObject* const marked = self->_fCrossFileData->_fAllNeedsScanInfoKeys;
  return PySet_GET_SIZE(marked) == 0 ? 0 : PySet_Contains(marked, key);
}

// Whether an edit of the file the key was scanned from set its record
// aside, the note dropped: 1, 0 or -1.
int TakeSetAsideByEdit(Cache* self, PyObject* key) {
  PyObject* const set_aside = self->_fSetAsideByEdit;
  if (!PySet_Check(set_aside) || PySet_GET_SIZE(set_aside) == 0) return 0;
  return PySet_Discard(set_aside, key);
}

PyRef DependentKeys(Cache* self, PyObject* loc, PyObject* scope) {
  const PyRef scopes = PyRef::Steal(PySet_New(nullptr));
  if (!scopes || PySet_Add(scopes.get(), scope) < 0) return PyRef();
  return PyRef::Steal(CrossOps(self).GetDependentScanKeys(self->_fCrossFileData, loc, scopes.get()));
}

int EmitPair(Cache* self, PyObject* signal, PyObject* value, PyObject* third) {
  const PyRef args =
      PyRef::Steal(third ? PyTuple_Pack(3, AsObject(self), value, third) : PyTuple_Pack(2, AsObject(self), value));
  return args ? Emit(self, signal, args.get()) : -1;
}

int RunOrScheduleIdle(Cache* self, int allow_write) { return allow_write ? DoIdle(self) : ScheduleIdle(self); }

// The file's current time: -1.0 when its buffer is modified, else what the
// savable manager reads on disk; None when that is not one value.
PyRef CurrentTime(Cache* self, Entry* entry) {
  const PyRef buffer =
      PyRef::Steal(PyObject_CallMethod(self->fCacheMgr, "DoesCacheBufferExist", "OO", entry->loc, Py_True));
  if (!buffer) return PyRef();
  if (buffer.get() != Py_None) {
    const PyRef modified = PyRef::Steal(PyObject_CallMethod(buffer.get(), "IsModified", nullptr));
    const int is_modified = modified ? PyObject_IsTrue(modified.get()) : -1;
    if (is_modified < 0) return PyRef();
    if (is_modified) return PyRef::Steal(PyFloat_FromDouble(api::kFileModifiedInMemoryMtime));
  }
  const PyRef locs = ListOf(entry->loc);
  if (!locs) return PyRef();
  const PyRef times =
      PyRef::Steal(PyObject_CallMethod(self->fSavableMgr, "GetLastModTimes", "OO", locs.get(), Py_True));
  if (!times) return PyRef();
  const Py_ssize_t n = PyObject_Length(times.get());
  if (n < 0) return PyRef();
  return n == 1 ? PyRef::Steal(PySequence_GetItem(times.get(), 0)) : PyRef::Borrow(Py_None);
}

// A record made for another disk time than its file's: 1 when the file
// takes the record's time (or already has it), 0 when the record is refused.
int AgreeOnDiskTime(Cache* self, Entry* entry, Record* record) {
  if (record->disk_mtime == Py_None) return 1;
  const double mtime = PyFloat_AsDouble(record->disk_mtime);
  if (mtime == -1.0 && PyErr_Occurred()) return -1;
  if (mtime == entry->disk_mtime) return 1;
  const PyRef current = CurrentTime(self, entry);
  if (!current) return -1;
  const int same = current.get() == Py_None ? 0 : Equal(current.get(), record->disk_mtime);
  if (same < 0) return -1;
  if (!same) {
    entry->fStaleRecordRefused = true;
    return Log(self, "  not adding info because disk_mtime differs", nullptr) < 0 ? -1 : 0;
  }
  const double old_mtime = entry->disk_mtime;
  // The rows the file's scans derived into other files are set aside with
  // its own keys below, and removed once its scans no longer make them:
  // those the database holds must be in memory for that.
  if (api::ValidOnDiskMtime(old_mtime) && api::ValidOnDiskMtime(mtime) &&
      ReadRowsDerivedFromFile(self, entry, mtime) < 0) {
    return -1;
  }
  const PyRef changed = PyRef::Steal(PyDict_New());
  if (!changed || EntryOps(entry).UpdateDiskMtime(entry, changed.get(), mtime) < 0) return -1;
  // The file changed on disk: the rows other files' scans derived into it
  // are under the old time, and those scans make them again.
  if (api::ValidOnDiskMtime(old_mtime) && api::ValidOnDiskMtime(mtime) && RequeueScansIntoFile(self, entry) < 0) {
    return -1;
  }
  if (PyDict_GET_SIZE(changed.get()) == 0) return 1;
  PyObject* const keys = PyDict_GetItemWithError(changed.get(), entry->loc);  // borrowed
  if (!keys && PyErr_Occurred()) return -1;
  if (keys && PySet_Discard(keys, record->key) < 0) return -1;
  if (NoteSetAsideByEdit(self, changed.get()) < 0) return -1;
  const PyRef priority = PyRef::Steal(PyLong_FromLong(2));
  if (!priority || Ops(self)._InvalidateScans(self, changed.get(), 1, nullptr, priority.get(), 1) < 0) return -1;
  return 1;
}

bool IsPrimaryOf(Cache* self, Record* record, bool same_loc_too, int& answer) {
  answer = Equal(AsKey(record->key)->scan_name, PrimaryScanName(self));
  if (answer > 0) answer = Equal(api::RecordForScope(record), api::RecordScannedScope(record));
  if (answer > 0 && same_loc_too) answer = Equal(api::RecordLoc(record), api::RecordScannedLoc(record));
  return answer >= 0;
}

int SetPrimary(Entry* entry, Record* record) {
  return PyDict_SetItem(entry->primary_info_dict, api::RecordForScope(record), AsObject(record));
}

}  // namespace

int AddNestRecord(Cache* self, PyObject* record_obj, int allow_write) {
  if (!IsRecord(record_obj)) {
    vorn::RaiseExpected("CNestRecord", record_obj);
    return -1;
  }
  Record* const record = AsRecord(record_obj);
  if (LogEnabled(self)) {
    const PyRef key_args = PyRef::Steal(PyTuple_Pack(1, record->key));
    if (!key_args || Log(self, "AddNestRecord called nest_record.key %r", key_args.get()) < 0) return -1;
  }
  const PyRef entry_ref = GetEntry(self, api::RecordLoc(record), true);
  if (!entry_ref) return -1;
  Entry* const entry = AsEntry(entry_ref);
  const int agreed = AgreeOnDiskTime(self, entry, record);
  if (agreed <= 0) return agreed;
  const PyRef dep_keys = DependentKeys(self, AsKey(record->key)->for_loc, AsKey(record->key)->for_scope);
  if (!dep_keys) return -1;
  const int changed = Store(entry, record_obj);
  if (changed <= 0) return changed;
  UntrackIfInertRecord(record);  // the collector need not walk it, its frozen keys and plain maps
  const PyRef needs = PyRef::Steal(PySet_New(nullptr));
  if (!needs) return -1;
  if (PyObject_Length(dep_keys.get()) > 0 &&
      Ops(self)._MaybeInvalidateDependantScans(self, record_obj, dep_keys.get(), needs.get()) < 0) {
    return -1;
  }
  if (NoteUsedScope(self, api::RecordLoc(record), api::RecordForScope(record)) < 0 || MarkToWrite(self, record->key) < 0) return -1;
  int primary = 0;
  if (!IsPrimaryOf(self, record, false, primary) || (primary && SetPrimary(entry, record) < 0)) return -1;
  if (PySet_GET_SIZE(needs.get()) > 0 && EmitPair(self, gState->signal_needs_scan_added.get(), needs.get(), Py_None) < 0) return -1;
  const PyRef changed_dict = PyRef::Steal(PyDict_New());
  if (!changed_dict || AddToChangedDict(changed_dict.get(), entry->loc, AsKey(record->key)->for_scope) < 0 ||
      EmitScopesModified(self, changed_dict.get()) < 0) {
    return -1;
  }
  return RunOrScheduleIdle(self, allow_write) < 0 ? -1 : 1;
}

namespace {

// A derived record into a scope other than the one scanned changed: the
// scope's own derived scan read what it holds (its callers' arguments).
// 0 or -1.
int AskReaderOfOtherScope(Cache* self, Key* key, PyObject* needs) {
  int own = Equal(key->scan_name, PrimaryScanName(self));
  if (own == 0) own = Equal(key->for_loc, key->scanned_loc);
  if (own > 0) own = Equal(key->for_scope, key->scanned_scope);
  if (own != 0) return own < 0 ? -1 : 0;
  // An instance scope has no scan of its own: what its methods set is
  // derived into it.
  int instance = key->scope_form == api::ScopeNameForm::kInstance;
  if (key->scope_form == api::ScopeNameForm::kNotRead) instance = nf::IsInstanceScope(key->for_scope);
  if (instance != 0) return instance == nf::kTruthFailed ? -1 : 0;
  return AskScopeScanOfEarlierRun(self, key->for_loc, key->for_scope, key->scan_name, needs);
}

// Stores one record of the scan; the old keys lose its key.
int StoreScanRecord(Cache* self, PyObject* record_obj, PyObject* scanned_loc, PyObject* scanned_scope,
                    PyObject* scan_name, PyObject* old_keys, PyObject* changed_dict, PyObject* needs) {
  if (!IsRecord(record_obj)) {
    vorn::RaiseExpected("CNestRecord", record_obj);
    return -1;
  }
  Record* const record = AsRecord(record_obj);
  if (vorn::AssertionsEnabled()) {
    int same = Equal(api::RecordScannedLoc(record), scanned_loc);
    if (same > 0) same = Equal(api::RecordScannedScope(record), scanned_scope);
    if (same <= 0) return same < 0 ? -1 : (FailAssertion(), -1);
  }
  const PyRef key = PyRef::Steal(NewKey(api::RecordLoc(record), api::RecordForScope(record), scan_name, scanned_loc, scanned_scope));
  if (!key || PySet_Discard(old_keys, key.get()) < 0) return -1;
  const PyRef entry_ref = GetEntry(self, api::RecordLoc(record), true);
  if (!entry_ref) return -1;
  Entry* const entry = AsEntry(entry_ref);
  const int unread = PySet_Contains(entry->db_scope_names_not_loaded, api::RecordForScope(record));
  if (unread < 0) return -1;
  if (unread) {
    const PyRef names = ListOf(api::RecordForScope(record));
    if (!names) return -1;
    if (Ops(self).ReadNestRecordListFromDb(self, entry, names.get()) < 0) return -1;
  }
  const PyRef dep_keys = DependentKeys(self, AsKey(key.get())->for_loc, api::RecordForScope(record));
  const int was_marked = dep_keys ? MarkedForScan(self, key.get()) : -1;
  const int after_edit = was_marked > 0 ? TakeSetAsideByEdit(self, key.get()) : was_marked;
  if (after_edit < 0) return -1;
  const int stored = Store(entry, record_obj);
  if (stored < 0) return -1;
  // A record that an edit of the file it was scanned from set aside counts
  // as changed when its scan stores it again, also as it was: the scans
  // that read its scope meanwhile went without it, and nothing else makes
  // them again (a file's edit is rare; records set aside by a change of a
  // scope they saw are stored again the same all the time, and are not
  // counted so).
  const int changed = stored || after_edit;
  UntrackIfInertRecord(record);  // the collector need not walk it, its frozen keys and plain maps
  if (changed) {
    if (PyObject_Length(dep_keys.get()) > 0 &&
        Ops(self)._MaybeInvalidateDependantScans(self, record_obj, dep_keys.get(), needs) < 0) {
      return -1;
    }
    if (AskReaderOfOtherScope(self, AsKey(key.get()), needs) < 0) return -1;
    int primary = Equal(scan_name, PrimaryScanName(self));
    if (primary > 0) primary = Equal(api::RecordLoc(record), api::RecordScannedLoc(record));
    if (primary > 0) primary = Equal(api::RecordForScope(record), api::RecordScannedScope(record));
    if (primary < 0 || (primary && SetPrimary(entry, record) < 0)) return -1;
    if (AddToChangedDict(changed_dict, api::RecordLoc(record), api::RecordForScope(record)) < 0) return -1;
  } else if (was_marked > 0) {
    // The record was left out of every read while its scan was due: what
    // was worked out from the scope meanwhile and kept (the engine's
    // results) lacks it, and goes now that it is back as it was; no scan
    // is asked for.
    if (AddToChangedDict(changed_dict, api::RecordLoc(record), api::RecordForScope(record)) < 0) return -1;
  }
  if (MarkToWrite(self, record->key) < 0) return -1;
  return NoteUsedScope(self, api::RecordLoc(record), api::RecordForScope(record));
}

// Removes the records of the scan that it no longer produces.
int RemoveStaleRecords(Cache* self, PyObject* old_keys, PyObject* scan_name, PyObject* changed_dict, PyObject* needs) {
  const PyRef keys = PyRef::Steal(PySequence_List(old_keys));
  if (!keys) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    Key* const key = AsKey(PyList_GET_ITEM(keys.get(), i));
    const PyRef entry = GetEntry(self, key->for_loc, true);
    if (!entry) return -1;
    const int removed =
        EntryOps(AsEntry(entry))
            .RemoveSerializedRecords(AsEntry(entry), scan_name, key->for_scope, key->scanned_loc, key->scanned_scope);
    if (removed < 0 || TakeSetAsideByEdit(self, AsObject(key)) < 0) return -1;
    if (removed && (AddToChangedDict(changed_dict, key->for_loc, key->for_scope) < 0 ||
                    AskReaderOfOtherScope(self, key, needs) < 0)) {
      return -1;
    }
  }
  return 0;
}

PyRef SetOf(PyObject* item) {
  PyRef set = PyRef::Steal(PySet_New(nullptr));
  if (!set || PySet_Add(set.get(), item) < 0) return PyRef();
  return set;
}

}  // namespace

int AddNestRecordListForSingleScan(Cache* self, PyObject* scanned_loc, PyObject* scanned_scope, PyObject* scan_name,
                                   PyObject* records, int allow_write) {
  if (LogEnabled(self)) {
    const PyRef log_args = PyRef::Steal(PyTuple_Pack(2, scan_name, records));
    if (!log_args ||
        Log(self, "AddNestRecordListForSingleScan called scan_name = %r, nest_record_list = %r", log_args.get()) < 0) {
      return -1;
    }
  }
  const PyRef changed_dict = PyRef::Steal(PyDict_New());
  const PyRef needs = PyRef::Steal(PySet_New(nullptr));
  if (!changed_dict || !needs || !GetEntry(self, scanned_loc, true)) return -1;
  const PyRef scopes = SetOf(scanned_scope);
  const PyRef scans = scopes ? SetOf(scan_name) : PyRef();
  const PyRef old_keys = scans ? PyRef::Steal(CrossOps(self).GetScannedLocInfoKeys(self->_fCrossFileData, scanned_loc,
                                                                                   scopes.get(), scans.get()))
                               : PyRef();
  // What the scan read is known here now, through the records it makes,
  // unless a change it stores sets them aside (its entry goes then).
  const PyRef this_scan = old_keys ? PyRef::Steal(PyTuple_Pack(3, scanned_loc, scanned_scope, scan_name)) : PyRef();
  if (!this_scan || NoteScopeScanHeld(self, this_scan.get(), true) < 0) return -1;
  const PyRef iter = PyRef::Steal(PyObject_GetIter(records));
  if (!iter) return -1;
  while (PyRef record = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (StoreScanRecord(self, record.get(), scanned_loc, scanned_scope, scan_name, old_keys.get(), changed_dict.get(),
                        needs.get()) < 0) {
      return -1;
    }
  }
  if (PyErr_Occurred() || RemoveStaleRecords(self, old_keys.get(), scan_name, changed_dict.get(), needs.get()) < 0) {
    return -1;
  }
  // A change this scan stored may have set aside, down a cycle of calls,
  // what the scan read and made: it is then asked for again.
  PyObject* const state = PyDict_Check(self->_fScopeScans) ? PyDict_GetItemWithError(self->_fScopeScans, this_scan.get())
                                                            : nullptr;
  if (!state && PyErr_Occurred()) return -1;
  const bool held = state != Py_False;
  if (PySet_GET_SIZE(needs.get()) > 0) {
    if ((held && PySet_Discard(needs.get(), this_scan.get()) < 0) ||
        EmitPair(self, gState->signal_needs_scan_added.get(), needs.get(), Py_None) < 0) {
      return -1;
    }
  }
  if (PyDict_GET_SIZE(changed_dict.get()) > 0 && EmitScopesModified(self, changed_dict.get()) < 0) return -1;
  return RunOrScheduleIdle(self, allow_write);
}

int AddInstanceScopesToDiscard(Cache*, PyObject* scope_names) {
  const PyRef instances = PyRef::Steal(PySet_New(nullptr));
  if (!instances || AddInstanceScopesBuiltFrom(scope_names, instances.get()) < 0) return -1;
  if (PySet_GET_SIZE(instances.get()) == 0) return 0;
  const PyRef extended = PyRef::Steal(PyObject_CallMethod(scope_names, "extend", "O", instances.get()));
  return extended ? 0 : -1;
}

namespace {

constexpr vorn::Params kAddParams{"AddNestRecord", {"nest_record", "allow_write=False"}, 1};
constexpr vorn::Params kAddListParams{"AddNestRecordListForSingleScan",
                                      {"scanned_loc", "scanned_scope", "scan_name", "nest_record_list",
                                       "allow_write=False"},
                                      4};

PyObject* PyAddNestRecord(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kAddParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  if (!vorn::CheckNamedArg(a[0], vorn::AsType(gState->record_class), "nest_record", true)) return nullptr;
  if (a[0] == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'key'");
    return nullptr;
  }
  const int allow = a[1] ? PyObject_IsTrue(a[1]) : 0;
  if (allow < 0) return nullptr;
  const int changed = Ops(self).AddNestRecord(self, a[0], allow);
  return changed < 0 ? nullptr : PyBool_FromLong(changed);
}

PyObject* PyAddNestRecordListForSingleScan(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[5];
  if (!kAddListParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  if (!vorn::CheckNamedArg(a[3], &PyList_Type, "nest_record_list", true)) return nullptr;
  const int allow = a[4] ? PyObject_IsTrue(a[4]) : 0;
  if (allow < 0) return nullptr;
  if (Ops(self).AddNestRecordListForSingleScan(self, a[0], a[1], a[2], a[3], allow) < 0) return nullptr;
  Py_RETURN_TRUE;
}

constexpr vorn::Params kDiscardParams{"_AddInstanceScopesToDiscard", {"scope_names"}};

PyObject* PyAddInstanceScopesToDiscard(Cache* self, PyObject* scope_names) {
  if (!PyList_Check(scope_names)) {
    vorn::RaiseExpected("list", scope_names);
    return nullptr;
  }
  if (Ops(self)._AddInstanceScopesToDiscard(self, scope_names) < 0) return nullptr;
  Py_RETURN_NONE;
}

// One item: a record, or (loc, for_scope, scanned_loc, scanned_scope).
int RemoveOne(Cache* self, PyObject* item) {
  PyRef fields;
  if (IsRecord(item)) {
    Record* const r = AsRecord(item);
    fields = PyRef::Steal(PyTuple_Pack(4, api::RecordLoc(r), api::RecordForScope(r), api::RecordScannedLoc(r), api::RecordScannedScope(r)));
  } else {
    fields = PyRef::Steal(PySequence_Tuple(item));
    if (fields && PyTuple_GET_SIZE(fields.get()) != 4) {
      const Py_ssize_t n = PyTuple_GET_SIZE(fields.get());
      if (n > 4) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", Py_ssize_t{4});
      } else {
        PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", n, n == 1 ? "" : "s");
      }
      return -1;
    }
  }
  if (!fields) return -1;
  const PyRef entry = GetEntry(self, PyTuple_GET_ITEM(fields.get(), 0), true);
  if (!entry) return -1;
  return EntryOps(AsEntry(entry))
                     .RemoveSerializedRecords(AsEntry(entry), gState->star.get(), PyTuple_GET_ITEM(fields.get(), 1),
                                              PyTuple_GET_ITEM(fields.get(), 2), PyTuple_GET_ITEM(fields.get(), 3)) < 0
             ? -1
             : 0;
}

constexpr vorn::Params kRemoveParams{"RemoveNestRecordSeq", {"items"}};

PyObject* PyRemoveNestRecordSeq(Cache* self, PyObject* items) {
  const PyRef iter = PyRef::Steal(PyObject_GetIter(items));
  if (!iter) return nullptr;
  while (PyRef item = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (RemoveOne(self, item.get()) < 0) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  Py_RETURN_NONE;
}

// The records a scan made with no entry (nothing derived yet: what the
// scan read of its own scope, the values its callers derive into it, or
// what the arguments of a call read, gave no type) are not stored, but one
// of their keys is kept as a dependant of every scope they read, the
// scan's own among them, so that what is derived into those scopes later
// (into the scan's scope by its callers, into a function whose return an
// argument is) asks for the scan again: a scan that stored nothing would
// otherwise never be made again. One key stands for the scan, each asking
// for the same scan again; it holds what all of them read, since any of
// those reads may be the one an argument waits on. Only the dependency is
// kept: a scan whose key holds a stored record keeps its own. Records that
// read nothing of their scan's own scope keep nothing. 0 or -1.
int KeepReadsOfUnstored(Cache* self, PyObject* records) {
  PyObject* key = nullptr;  // borrowed from records
  const PyRef reads = PyRef::Steal(PyDict_New());
  if (!reads) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records); ++i) {
    PyObject* const record_obj = PyList_GET_ITEM(records, i);
    if (!IsRecord(record_obj)) {
      vorn::RaiseExpected("CNestRecord", record_obj);
      return -1;
    }
    Record* const record = AsRecord(record_obj);
    PyObject* const seen = record->scope_seen_dict;
    if (!seen || !PyDict_Check(seen) || PyDict_GET_SIZE(seen) == 0) continue;
    NestRecordKeyObject* const k = AsKey(record->key);
    const PyRef own = PyRef::Steal(PyTuple_Pack(2, k->scanned_loc, k->scanned_scope));
    if (!own) return -1;
    const int has_own = PyDict_Contains(seen, own.get());
    if (has_own <= 0) {
      if (has_own < 0) return -1;
      continue;
    }
    if (!key) key = record->key;
    if (PyDict_Update(reads.get(), seen) < 0) return -1;
  }
  if (!key) return 0;
  const int stored = PySet_Contains(self->_fCrossFileData->_fAllInfoKeys, key);
  if (stored != 0) return stored < 0 ? -1 : 0;
  api::ScopeDependantCacheObject* const deps = self->_fCrossFileData->_fDependentScans;
  return deps->ops->AddToCache(deps, key, Py_True, reads.get()) < 0 ? -1 : 0;
}

// A scan a call of whose parameter's member found no callable (no caller
// had derived a type into the parameter yet) is kept as a dependant of its
// own scope under a key of its own, for the scope "*" of its file, which
// no stored record is for (so that no record stored into the scope, whose
// scan may have read it, drops the key from the scans asked for again).
// The key's value names the parameters' argument keys: a record stored
// into the scope asks for the scan again only when it holds one of them
// (_MaybeInvalidateDependantScans), not at every change of the scope. 0 or
// -1.
int KeepAwaitedArguments(Cache* self, PyObject* loc, PyObject* scope, PyObject* scan_name, PyObject* arg_keys) {
  const PyRef key = PyRef::Steal(NewKey(loc, gState->star.get(), scan_name, loc, scope));
  const PyRef own = key ? PyRef::Steal(PyTuple_Pack(2, loc, scope)) : PyRef();
  const PyRef seen = own ? PyRef::Steal(PyFrozenSet_New(nullptr)) : PyRef();
  if (!seen || PySet_Add(seen.get(), own.get()) < 0) return -1;
  api::ScopeDependantCacheObject* const deps = self->_fCrossFileData->_fDependentScans;
  return deps->ops->AddToCache(deps, key.get(), arg_keys, seen.get());
}

constexpr vorn::Params kUnstoredParams{"KeepReadsOfUnstored", {"nest_record_list"}};

PyObject* PyKeepReadsOfUnstored(Cache* self, PyObject* records) {
  if (!PyList_Check(records)) {
    vorn::RaiseExpected("list", records);
    return nullptr;
  }
  if (CheckInitialised(self) < 0) return nullptr;
  return KeepReadsOfUnstored(self, records) < 0 ? nullptr : vorn::NewNone();
}

constexpr vorn::Params kAwaitedParams{"KeepAwaitedArguments",
                                      {"scanned_loc", "scanned_scope", "scan_name", "arg_keys"}};

PyObject* PyKeepAwaitedArguments(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[4];
  if (!kAwaitedParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  if (!PyFrozenSet_CheckExact(a[3])) {
    vorn::RaiseExpected("frozenset", a[3]);
    return nullptr;
  }
  if (CheckInitialised(self) < 0) return nullptr;
  return KeepAwaitedArguments(self, a[0], a[1], a[2], a[3]) < 0 ? nullptr : vorn::NewNone();
}

}  // namespace

const PyMethodDef kStoreRows[] = {
    vorn::Method<&PyAddNestRecord>(kAddParams, "Store a record; whether the stored state changed."),
    vorn::Method<&PyAddNestRecordListForSingleScan>(kAddListParams, "Store the records one scan made."),
    vorn::MethodO<&PyAddInstanceScopesToDiscard>(kDiscardParams, "Add the instance scopes."),
    vorn::MethodO<&PyRemoveNestRecordSeq>(kRemoveParams, "Remove stored records (memory only)."),
    vorn::MethodO<&PyKeepReadsOfUnstored>(kUnstoredParams,
                                          "Keep the scopes records made with no entry read, as dependants of "
                                          "their scans (nothing is stored)."),
    vorn::Method<&PyKeepAwaitedArguments>(kAwaitedParams,
                                          "Keep a scan as a dependant of its scope, asked again when one of "
                                          "the argument keys is derived into it (nothing is stored)."),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestrecord::cache
