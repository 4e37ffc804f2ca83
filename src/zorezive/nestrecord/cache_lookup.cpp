// The record cache's lookups: the merged record of a scope (its primary
// record with every derived record of the file and of its secondary files),
// many scopes of a file at once, and the scope names known for a file.
// Merged records stay cached until a scope they were built from changes;
// what is missing is reported in the caller's needs-scan map.
#include <Python.h>

#include "common/args.h"
#include "common/knownhash.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/nestrecord/cache.h"

namespace zorezive::nestrecord::cache {
namespace {

namespace rm = recencymap_api;
using Record = api::NestRecordObject;


// The scope's records held in memory by the entry (0 when none).
Py_ssize_t HeldFor(Entry* entry, PyObject* scope) { return EntryOps(entry).GetSerializedDataCount(entry, scope); }

int Unread(Entry* entry, PyObject* scope) { return PySet_Contains(entry->db_scope_names_not_loaded, scope); }

int ReadOne(Cache* self, Entry* entry, PyObject* scope) {
  const PyRef names = ListOf(scope);
  if (!names) return -1;
  return Ops(self).ReadNestRecordListFromDb(self, entry, names.get());
}

int Exists(PyObject* loc) {
  const PyRef answer = PyRef::Steal(PyObject_CallMethod(loc, "DoesResourceExist", nullptr));
  return answer ? PyObject_IsTrue(answer.get()) : -1;
}

// The file is modified in memory or, asked only when it is not, exists.
int ModifiedOrExists(Entry* entry) {
  return entry->disk_mtime == api::kFileModifiedInMemoryMtime ? 1 : Exists(entry->loc);
}

int AskForPrimaryScan(Cache* self, Entry* entry, PyObject* needs, PyObject* loc, PyObject* scope) {
  return EntryOps(entry).AddToNeedsScanDict(entry, needs, loc, scope, PrimaryScanName(self));
}

// A file without records of the scope: read them when the database holds
// them, else ask for the primary scan when it is not done and the file is
// there. Used for secondary files.
int FetchOrAskForScope(Cache* self, Entry* entry, PyObject* needs, PyObject* scope) {
  const int unread = Unread(entry, scope);
  if (unread < 0 || (unread && ReadOne(self, entry, scope) < 0)) return -1;
  if (HeldFor(entry, scope) != 0) return 0;
  const int done = ScanIsDone(entry->fScansDone, PrimaryScanName(self));
  if (done != 0) return done < 0 ? -1 : 0;
  const int exists = Exists(entry->loc);
  if (exists <= 0) return exists;
  return AskForPrimaryScan(self, entry, needs, entry->loc, scope);
}

int LogArgs(Cache* self, const char* fmt, PyObject* a, PyObject* b, PyObject* c = nullptr) {
  const PyRef args = PyRef::Steal(c ? PyTuple_Pack(3, a, b, c) : PyTuple_Pack(2, a, b));
  return args ? Log(self, fmt, args.get()) : -1;
}

int LogOne(Cache* self, const char* fmt, PyObject* a) {
  const PyRef args = PyRef::Steal(PyTuple_Pack(1, a));
  return args ? Log(self, fmt, args.get()) : -1;
}

// The top level of a file whose primary scan is recorded as done has no
// record: reported, and the scan asked for again.
int ReportMissingModuleScope(Cache* self, Entry* entry, PyObject* needs, PyObject* loc, PyObject* scope) {
  const PyRef pair = PyRef::Steal(PyTuple_Pack(2, loc, scope));
  const PyRef scans = PyRef::Steal(PyTuple_Pack(1, entry->fScansDone));
  const PyRef names = PyRef::Steal(PyTuple_Pack(1, entry->all_db_scope_names));
  if (!pair || !scans || !names ||
      Critical("GetNestRecord(%r, %r): top level module scope not read when primary scan is done", pair.get()) < 0 ||
      Critical("  scans_done = %r", scans.get()) < 0 || Critical("  all_db_scope_names = %r", names.get()) < 0) {
    return -1;
  }
  return AskForPrimaryScan(self, entry, needs, loc, scope);
}

// A scope the file holds no records of: 1 when the lookup goes on
// to gather, 0 when the scope is nowhere (the answer is None), -1.
int LookForMissingScope(Cache* self, Entry* entry, PyObject* loc, PyObject* scope, PyObject* secondary,
                        PyObject* needs) {
  const int unread = Unread(entry, scope);
  if (unread < 0) return -1;
  if (unread) return ReadOne(self, entry, scope) < 0 ? -1 : 1;
  const int done = ScanIsDone(entry->fScansDone, PrimaryScanName(self));
  if (done < 0) return -1;
  int there = done ? 0 : ModifiedOrExists(entry);
  if (there < 0) return -1;
  if (!done && there) {
    if (AskForPrimaryScan(self, entry, needs, loc, scope) < 0) return -1;
  } else {
    const int top = namefacts_api::IsTopLevelModuleScope(scope);
    if (top == namefacts_api::kTruthFailed) return -1;
    const int primary_done = top ? EntryOps(entry).IsPrimaryScanDone(entry) : 0;
    if (primary_done < 0) return -1;
    there = primary_done ? ModifiedOrExists(entry) : 0;
    if (there < 0 || (there && ReportMissingModuleScope(self, entry, needs, loc, scope) < 0)) return -1;
  }
  bool nowhere = true;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(secondary); ++i) {
    const PyRef other = GetEntry(self, PyTuple_GET_ITEM(secondary, i), true);
    if (!other) return -1;
    if (HeldFor(AsEntry(other), scope) != 0) {
      nowhere = false;
      continue;
    }
    const int other_unread = Unread(AsEntry(other), scope);
    if (other_unread < 0) return -1;
    if (other_unread) nowhere = false;
    if (FetchOrAskForScope(self, AsEntry(other), needs, scope) < 0) return -1;
  }
  if (!nowhere) return 1;
  if (LogEnabled(self)) {
    if (LogArgs(self, "GetNestRecord(%r, %r): not in any file\n  needs_scan_dict = %r", loc, scope, needs) < 0 ||
        LogOne(self, "  scans_done = %r", entry->fScansDone) < 0 ||
        LogOne(self, "  all_db_scope_names = %r", entry->all_db_scope_names) < 0) {
      return -1;
    }
  }
  return 0;
}

// The records to merge: the file's primary and derived records, then each
// secondary file's, file by file. None (a new reference) when there are none.
PyRef GatherRecords(Cache* self, Entry* entry, PyObject* scope, PyObject* secondary, PyObject* seen, PyObject* needs) {
  PyRef list = PyRef::Steal(EntryOps(entry).GetInfoListToMerge(entry, scope, seen, needs));
  if (!list) return PyRef();
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(secondary); ++i) {
    const PyRef other = GetEntry(self, PyTuple_GET_ITEM(secondary, i), true);
    if (!other) return PyRef();
    if (HeldFor(AsEntry(other), scope) == 0 && FetchOrAskForScope(self, AsEntry(other), needs, scope) < 0) {
      return PyRef();
    }
    const PyRef more = PyRef::Steal(EntryOps(AsEntry(other)).GetInfoListToMerge(AsEntry(other), scope, seen, needs));
    if (!more) return PyRef();
    if (more.get() == Py_None) continue;
    if (list.get() == Py_None) {
      list = more;
    } else if (PyList_SetSlice(list.get(), PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, more.get()) < 0) {
      return PyRef();
    }
  }
  return list;
}

// The head copied (key reduced to location and scope), the rest merged into it.
PyRef Merge(PyObject* list) {
  const PyRef head = PyRef::Steal(PySequence_GetItem(list, 0));
  if (!head || PySequence_DelItem(list, 0) < 0) return PyRef();
  Record* const primary = vorn::As<Record>(head.get());
  const PyRef copy = PyRef::Steal(AsObject(primary->ops->Copy(primary, 0, 0, 0, Py_None)));
  const PyRef no_instances = copy ? PyRef::Steal(PyList_New(0)) : PyRef();
  return no_instances ? PyRef::Steal(MergeNestRecordSeq(copy.get(), list, no_instances.get())) : PyRef();
}

// Whether pair is the exact 2-tuple (loc, scope): the same location object
// and the same text (compared by identity first).
bool IsPairOf(PyObject* pair, PyObject* loc, PyObject* scope) {
  if (!PyTuple_CheckExact(pair) || PyTuple_GET_SIZE(pair) != 2 || PyTuple_GET_ITEM(pair, 0) != loc) return false;
  PyObject* const other = PyTuple_GET_ITEM(pair, 1);
  if (other == scope) return true;
  return PyUnicode_CheckExact(other) && PyUnicode_CheckExact(scope) && PyUnicode_Compare(other, scope) == 0;
}

// The merged record's dependencies: the (location, scope) pairs it saw, each
// the pair the used-scopes map holds when it holds an equal one, so that a
// merged record keeps no second pair of a scope in memory. A new frozenset.
// *own is the map's pair of (loc, scope) when it was among them (borrowed
// from the frozenset), else nullptr.
PyRef DependencyPairs(Cache* self, PyObject* seen, PyObject* loc, PyObject* scope, PyObject** own) {
  *own = nullptr;
  PyRef deps = PyRef::Steal(PyFrozenSet_New(nullptr));
  if (!deps) return PyRef();
  PyObject* const used = self->_fUsedScopesDict->dict;
  Py_ssize_t pos = 0;
  PyObject* pair;
  Py_hash_t hash;
  while (_PySet_NextEntry(seen, &pos, &pair, &hash)) {
    PyObject* const item = vorn::DictGetKnownHash(used, pair, hash);  // the hash the seen set kept
    if (!item && PyErr_Occurred()) return PyRef();
    // Held while it is hashed again: the map may change meanwhile.
    const PyRef held = PyRef::Borrow(item ? vorn::As<rm::CRecencyMapItem>(item)->key : pair);
    if (PySet_Add(deps.get(), held.get()) < 0) return PyRef();  // fills the frozenset before anyone sees it
    if (item && IsPairOf(held.get(), loc, scope)) *own = held.get();
  }
  UntrackIfInert(deps.get());
  return deps;
}

// The scope's pair moves to the most recently used end of the used scopes;
// `held`, when given, is an equal pair to key it by in place of a new one.
int Touch(Cache* self, PyObject* loc, PyObject* scope, PyObject* held = nullptr) {
  const PyRef pair = held ? PyRef::Borrow(held) : NewPair(loc, scope);
  return pair ? rm::CRecencyMapTable->Set(self->_fUsedScopesDict, pair.get(), Py_True, 1) : -1;
}

// Adds the scan names of `from` to `to`, in sets of `to`'s own: the map kept
// with a merged record and the callers' maps never share a set, so that a
// caller adding to its map cannot change what later hits report.
int AddNeedsScans(PyObject* to, PyObject* from) {
  if (!PyDict_Check(from)) {
    vorn::RaiseExpected("dict", from);
    return -1;
  }
  PyObject *pair, *scans;
  for (Py_ssize_t pos = 0; PyDict_Next(from, &pos, &pair, &scans);) {
    PyObject* const held = PyDict_GetItemWithError(to, pair);  // borrowed
    if (!held && PyErr_Occurred()) return -1;
    if (held && PySet_Check(held)) {
      if (_PySet_Update(held, scans) < 0) return -1;
      continue;
    }
    const PyRef copy = PyRef::Steal(PySet_New(scans));
    if (!copy || PyDict_SetItem(to, pair, copy.get()) < 0) return -1;
  }
  return 0;
}

// A cached merge: the caller's map gets the stored entries, the record the
// entry's current disk time.
PyObject* AnswerFromCache(Cache* self, Entry* entry, PyObject* loc, PyObject* scope, PyObject* value, PyObject* needs) {
  if (!PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 2 || !IsRecord(PyTuple_GET_ITEM(value, 0))) {
    vorn::RaiseExpected("(CNestRecord, dict)", value);
    return nullptr;
  }
  if (needs && needs != Py_None && AddNeedsScans(needs, PyTuple_GET_ITEM(value, 1)) < 0) return nullptr;
  if (Touch(self, loc, scope) < 0) return nullptr;
  PyObject* const mtime = PyFloat_FromDouble(entry->disk_mtime);
  if (!mtime) return nullptr;
  Record* const record = vorn::As<Record>(PyTuple_GET_ITEM(value, 0));
  vorn::SetRef(record->disk_mtime, mtime);
  return vorn::NewRef(AsObject(record));
}

bool CheckPreconditions(Cache* self, PyObject* loc, PyObject* needs, bool& none_loc) {
  none_loc = false;
  if (vorn::AssertionsEnabled()) {
    if (loc == Py_None) return FailAssertion();
    if (needs && needs != Py_None) {
      const Py_ssize_t n = PyObject_Length(needs);
      if (n < 0) return false;
      if (n > 0) return FailAssertion();
    }
    return true;
  }
  if (loc != Py_None) return true;
  none_loc = true;
  return Log(self, "None loc passed to GetNestRecord()", nullptr) == 0;
}

}  // namespace

PyObject* GetNestRecord(Cache* self, PyObject* loc, PyObject* scope, int merge_secondary, PyObject* needs_in) {
  bool none_loc = false;
  if (!CheckPreconditions(self, loc, needs_in, none_loc)) return nullptr;
  if (none_loc) Py_RETURN_NONE;
  const PyRef entry_ref = GetEntry(self, loc, true);
  if (!entry_ref) return nullptr;
  Entry* const entry = AsEntry(entry_ref);
  const PyRef secondary =
      merge_secondary ? PyRef::Steal(Ops(self)._GetSecondaryFiles(self, loc)) : PyRef::Steal(PyTuple_New(0));
  if (!secondary) return nullptr;
  if (!PyTuple_Check(secondary.get())) {
    vorn::RaiseExpected("tuple", secondary.get());
    return nullptr;
  }
  UntrackIfInert(secondary.get());
  const PyRef key = PyRef::Steal(PyTuple_Pack(3, loc, scope, secondary.get()));
  if (!key) return nullptr;
  UntrackIfInert(key.get());
  api::ScopeDependantCacheObject* const merged_cache = self->_fMergedInfoCache;
  // Read in place: the entry is not handed out, so that one the cache was
  // left (below) stays its own.
  PyObject* const cached = PeekInCache(merged_cache, key.get());
  if (!cached && PyErr_Occurred()) return nullptr;
  if (cached && PyTuple_GET_ITEM(cached, 0) != Py_None) {
    const PyRef held = PyRef::Borrow(cached);  // while the answer may run code
    return AnswerFromCache(self, entry, loc, scope, PyTuple_GET_ITEM(cached, 0), needs_in);
  }

  if (LogEnabled(self) && LogArgs(self, "GetNestRecord(%r, %r): not in _fMergedInfoCache", loc, scope) < 0) {
    return nullptr;
  }
  const PyRef seen = PyRef::Steal(PySet_New(nullptr));
  const PyRef needs = needs_in && needs_in != Py_None ? PyRef::Borrow(needs_in) : PyRef::Steal(PyDict_New());
  if (!seen || !needs) return nullptr;
  if (HeldFor(entry, scope) == 0) {
    const int go_on = LookForMissingScope(self, entry, loc, scope, secondary.get(), needs.get());
    if (go_on <= 0) return go_on < 0 ? nullptr : vorn::NewNone();
  }
  const PyRef list = GatherRecords(self, entry, scope, secondary.get(), seen.get(), needs.get());
  if (!list) return nullptr;
  if (list.get() == Py_None) {
    if (LogArgs(self, "GetNestRecord(%r, %r): info_list is None\n  needs_scan_dict = %r", loc, scope, needs.get()) <
        0) {
      return nullptr;
    }
    Py_RETURN_NONE;
  }
  const PyRef merged = Merge(list.get());
  // A scope reported missing is a dependency too: its record's arrival then
  // drops this merge, which would otherwise report it missing on every hit.
  if (merged && _PySet_Update(seen.get(), needs.get()) < 0) return nullptr;
  const PyRef needs_copy = merged ? PyRef::Steal(PyDict_New()) : PyRef();
  if (needs_copy && AddNeedsScans(needs_copy.get(), needs.get()) < 0) return nullptr;
  PyRef value_pair = needs_copy ? PyRef::Steal(PyTuple_Pack(2, merged.get(), needs_copy.get())) : PyRef();
  PyObject* own_pair = nullptr;  // borrowed from deps
  const PyRef deps = value_pair ? DependencyPairs(self, seen.get(), loc, scope, &own_pair) : PyRef();
  // The cache's entry and the value pair are the cache's alone: out of the
  // collector, the merged record is all a cold read leaves it.
  if (!deps || AddToCacheGivingUp(merged_cache, key.get(), value_pair.release(), deps.get()) < 0) return nullptr;
  if (Touch(self, loc, scope, own_pair) < 0) return nullptr;
  if (LogEnabled(self) && LogArgs(self, "GetNestRecord(%r, %r): returning merged_info\n  needs_scan_dict = %r", loc,
                                  scope, needs.get()) < 0) {
    return nullptr;
  }
  return merged.NewRef();
}

namespace {

constexpr vorn::Params kGetParams{
    "GetNestRecord", {"loc", "scope_name", "merge_secondary=True", "needs_scan_dict"}, 2};
constexpr vorn::Params kMultipleParams{"GetMultipleNestRecords", {"loc", "scope_name_seq", "merge_secondary=True"}, 2};
constexpr vorn::Params kNamesParams{
    "GetAllScopeNames", {"loc", "include_inst_scopes=False", "include_secondary_files=False"}, 1};

int TruthOr(PyObject* value, int fallback) { return value ? PyObject_IsTrue(value) : fallback; }

PyObject* PyGetNestRecord(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[4];
  if (!kGetParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  const int merge = TruthOr(a[2], 1);
  if (merge < 0) return nullptr;
  PyObject* const needs = a[3] ? a[3] : Py_None;
  if (!vorn::CheckNamedArg(needs, &PyDict_Type, "needs_scan_dict", true)) return nullptr;
  return Ops(self).GetNestRecord(self, a[0], a[1], merge, needs == Py_None ? nullptr : needs);
}

PyObject* PyGetMultipleNestRecords(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kMultipleParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  const int merge = TruthOr(a[2], 1);
  if (merge < 0) return nullptr;
  const PyRef names = PyRef::Steal(PySequence_List(a[1]));
  const PyRef entry = names ? GetEntry(self, a[0], true) : PyRef();
  if (!entry) return nullptr;
  // The names asked for that the entry holds no stored records of (a set's
  // discards leave the same table whatever their order).
  const PyRef missing = PyRef::Steal(PySet_New(names.get()));
  if (!missing) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    PyObject* const name = PyList_GET_ITEM(names.get(), i);
    const int held = HoldsStored(AsEntry(entry), name);
    if (held < 0 || (held && PySet_Discard(missing.get(), name) < 0)) return nullptr;
  }
  if (PySet_GET_SIZE(missing.get()) > 0) {
    const PyRef to_read = PyRef::Steal(PySequence_List(missing.get()));
    if (!to_read || Ops(self).ReadNestRecordListFromDb(self, AsEntry(entry), to_read.get()) < 0) return nullptr;
  }
  PyRef result = PyRef::Steal(PyList_New(0));
  if (!result) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    const PyRef record =
        PyRef::Steal(Ops(self).GetNestRecord(self, a[0], PyList_GET_ITEM(names.get(), i), merge, nullptr));
    if (!record || PyList_Append(result.get(), record.get()) < 0) return nullptr;
  }
  return result.release();
}

PyObject* PyGetAllScopeNames(Cache* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kNamesParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  const int inst = TruthOr(a[1], 0);
  const int with_secondary = inst < 0 ? -1 : TruthOr(a[2], 0);
  if (with_secondary < 0) return nullptr;
  const PyRef entry = GetEntry(self, a[0], true);
  const PyRef own = entry ? PyRef::Steal(PyObject_CallMethod(entry.get(), "GetAllScopeNames", nullptr)) : PyRef();
  PyRef names = own ? PyRef::Steal(PySet_New(own.get())) : PyRef();
  if (!names) return nullptr;
  if (with_secondary) {
    const PyRef secondary = PyRef::Steal(Ops(self)._GetSecondaryFiles(self, a[0]));
    const PyRef iter = secondary ? PyRef::Steal(PyObject_GetIter(secondary.get())) : PyRef();
    if (!iter) return nullptr;
    while (PyRef other = PyRef::Steal(PyIter_Next(iter.get()))) {
      const PyRef more =
          PyRef::Steal(PyObject_CallMethod(AsObject(self), "GetAllScopeNames", "OOO", other.get(), Py_False, Py_False));
      if (!more || _PySet_Update(names.get(), more.get()) < 0) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
  }
  if (inst) return names.release();
  PyRef plain = PyRef::Steal(PySet_New(nullptr));
  const PyRef iter = plain ? PyRef::Steal(PyObject_GetIter(names.get())) : PyRef();
  if (!iter) return nullptr;
  while (PyRef name = PyRef::Steal(PyIter_Next(iter.get()))) {
    const int instance = namefacts_api::IsInstanceScope(name.get());
    if (instance == namefacts_api::kTruthFailed) return nullptr;
    if (!instance && PySet_Add(plain.get(), name.get()) < 0) return nullptr;
  }
  return PyErr_Occurred() ? nullptr : plain.release();
}

}  // namespace

const PyMethodDef kLookupRows[] = {
    vorn::Method<&PyGetNestRecord>(kGetParams, "The scope's record, merged, or None."),
    vorn::Method<&PyGetMultipleNestRecords>(kMultipleParams, "The records of these scopes, as a list."),
    vorn::Method<&PyGetAllScopeNames>(kNamesParams, "The file's scope names, as a set."),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestrecord::cache
