// _CCrossFileData: the record cache's key sets that span files (known,
// needing a scan, in the database, waiting to be written, refused by the
// last write), each with indexes by location and scope name, the decoded
// source record of each key and the scans that depend on each scope.
#include <Python.h>
#include <memory>

#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/nestrecord/keyindex.h"
#include "zorezive/nestrecord/keylog.h"
#include "zorezive/nestrecord/nestrecord.h"

// The script faces refuse cross-file data whose __init__ did not run (its
// sets, dicts and dependent scans are made last there).
template <>
struct vorn::InitState<zorezive::nestrecord::api::CrossFileDataObject> {
  static constexpr const char* kClass = "_CCrossFileData";
  static bool Ready(const zorezive::nestrecord::api::CrossFileDataObject* self) {
    return self->_fDependentScans != nullptr;
  }
};

namespace zorezive::nestrecord {
namespace {

namespace ds = vornbase::destroyable_api;
using Data = api::CrossFileDataObject;
// The native indexes and key logs are plain memory holding inert objects
// only: only the deallocator lets them go.
using DataHooks = vorn::DeletesOwned<vorn::BoundBase<&ds::CDestroyableType>, &Data::fNativeByScannedLoc,
                                     &Data::fNativeByForLoc, &Data::fNativeInDatabaseByForLoc,
                                     &Data::fNativeAllKeys, &Data::fNativeAllInDatabaseKeys>;
using DataRefs =
    vorn::RefFieldsOver<Data, DataHooks, &Data::_fInfoCache, &Data::_fAllInfoKeys, &Data::_fInfoKeysByScannedLoc,
                    &Data::_fInfoKeysByForLoc, &Data::_fAllNeedsScanInfoKeys, &Data::_fNeedsScanInfoKeyByScannedLoc,
                    &Data::_fNeedsScanInfoKeyByForLoc, &Data::_fAllInDatabaseInfoKeys,
                    &Data::_fInDatabaseInfoKeysByForLoc, &Data::_fAllToWriteInfoKeys, &Data::_fToWriteInfoKeysByForLoc,
                    &Data::_fAllCouldNotWriteInfoKeys, &Data::_fExistingNestRecord, &Data::_fDependentScans,
                    &Data::fLocsWithRemovals>;

const api::CrossFileDataOps& Ops(Data* self) { return api::CrossFileOps(self); }
NestRecordKeyObject* Key(PyObject* key) { return vorn::As<NestRecordKeyObject>(key); }

bool CheckKey(PyObject* key) {
  if (IsKey(key)) return true;
  vorn::RaiseExpected("CNestRecordKey", key);
  return false;
}

// ---- the indexes by file kept natively ----

// The native form of one of the three indexes by file (nullptr when the
// index is its plain dict, as the others always are).
KeyIndex** NativeSlot(Data* self, PyObject* index) {
  if (index == self->_fInfoKeysByScannedLoc) return &self->fNativeByScannedLoc;
  if (index == self->_fInfoKeysByForLoc) return &self->fNativeByForLoc;
  if (index == self->_fInDatabaseInfoKeysByForLoc) return &self->fNativeInDatabaseByForLoc;
  return nullptr;
}

// ---- the two big key sets kept natively ----

// The native form of the known or the in-database key set (nullptr when the
// set is plain, as the others always are).
KeyLog** LogSlot(Data* self, PyObject* set) {
  if (!set) return nullptr;
  if (set == self->_fAllInfoKeys) return &self->fNativeAllKeys;
  if (set == self->_fAllInDatabaseInfoKeys) return &self->fNativeAllInDatabaseKeys;
  return nullptr;
}

// The index by for location whose keys are the members of a set kept
// natively (native itself while the set is).
KeyIndex* MembersOf(Data* self, PyObject* set) {
  return set == self->_fAllInfoKeys ? self->fNativeByForLoc : self->fNativeInDatabaseByForLoc;
}

// Makes the plain set the key set from now on, its keys added in the order
// they came. 0, or -1 with the set native and its plain set empty as before.
// Adding inert keys runs no code of a script, so nothing can change the
// data meanwhile.
int MakeSetPlain(Data* self, PyObject* set) {
  KeyLog** const slot = LogSlot(self, set);
  if (!slot || !*slot) return 0;
  if ((*slot)->FillInto(set) < 0) return -1;
  delete *slot;
  *slot = nullptr;
  return 0;
}

int MakeAllKeysPlain(Data* self) { return MakeSetPlain(self, self->_fAllInfoKeys); }
int MakeAllInDatabaseKeysPlain(Data* self) { return MakeSetPlain(self, self->_fAllInDatabaseInfoKeys); }

// Whether key is in the set, asked of the native index when the set is
// kept natively and key is inert (anything else could run a script's code
// while the index is searched: the set is made plain first). The key just
// added is the one a row read back asks about next: it needs no search.
// 1, 0, or -1.
int SetHolds(Data* self, PyObject* set, PyObject* key) {
  KeyLog** const slot = LogSlot(self, set);
  if (slot && *slot) {
    if ((*slot)->Last() == key) return 1;
    if (IsKey(key) && IsInert(key)) {
      NestRecordKeyObject* const k = Key(key);
      return MembersOf(self, set)->Contains(k->for_loc, k->for_scope, key);
    }
    if (MakeSetPlain(self, set) < 0) return -1;
  }
  return PySet_Contains(set, key);
}

int AddToByDict(Data*, PyObject* index, PyObject* loc, PyObject* scope_name, PyObject* key);

// Makes the plain dict the index from now on: every key kept natively goes
// into it in the order it came, as the plain road would have put it, after
// the key set whose members it holds is made plain. 0, or -1 with the index
// native and its dict empty as before (nothing lost). Filling it can run a
// collection, and a script's code with it: the caller holds index.
int MakePlain(Data* self, PyObject* index) {
  KeyIndex** const slot = index ? NativeSlot(self, index) : nullptr;
  if (!slot || !*slot) return 0;
  if (index == self->_fInfoKeysByForLoc && MakeAllKeysPlain(self) < 0) return -1;
  if (index == self->_fInDatabaseInfoKeysByForLoc && MakeAllInDatabaseKeysPlain(self) < 0) return -1;
  std::unique_ptr<KeyIndex> native(*slot);
  *slot = nullptr;
  if (native->FillInto(index, [self](PyObject* into, PyObject* loc, PyObject* scope, PyObject* key) {
        return AddToByDict(self, into, loc, scope, key);
      }) == 0) {
    return 0;
  }
  // Kept only while index is still this one's and no new native form took
  // its place (a script's code run meanwhile may have made the data anew).
  if (KeyIndex** const again = NativeSlot(self, index); again && !*again) {
    PyDict_Clear(index);
    *again = native.release();
  }
  return -1;
}

// Whether every item of a set is inert (a lookup of it runs no script code).
bool AllInert(PyObject* set) {
  Py_ssize_t pos = 0;
  PyObject* item;
  Py_hash_t hash;
  while (_PySet_NextEntry(set, &pos, &item, &hash)) {
    if (!IsInert(item)) return false;
  }
  return true;
}

// The dict a query of loc's keys under the scopes of scope_filter (nullptr:
// every scope) reads: the index itself when it is plain (made plain first
// when loc or a scope is not inert: looking it up could run a script's
// code), else a new dict of that part of the index as the plain road would
// hold it, the native index left as it is. A filter of a set subclass is
// read through its own iteration, which the native copy would not follow.
// A new reference, or nullptr (no index at all, before __init__, gives none
// and sets no error).
PyRef QueriedIndex(Data* self, PyObject* index, PyObject* loc, PyObject* scope_filter) {
  if (!index) return PyRef();
  PyRef held = PyRef::Borrow(index);
  // Made first: making it may run a collection, and with it a script's code
  // that makes the index plain.
  PyRef part = PyRef::Steal(PyDict_New());
  if (!part) return part;
  KeyIndex** const slot = NativeSlot(self, index);
  if (!slot || !*slot || !IsInert(loc) ||
      (scope_filter && (!PyAnySet_CheckExact(scope_filter) || !AllInert(scope_filter)))) {
    return MakePlain(self, index) < 0 ? PyRef() : held;
  }
  const auto add = [self](PyObject* into, PyObject* l, PyObject* scope, PyObject* key) {
    return AddToByDict(self, into, l, scope, key);
  };
  return (*slot)->CopyFileInto(part.get(), loc, scope_filter, add) < 0 ? PyRef() : part;
}

// The plain dict of an index by file, built now when kept natively (a new reference, or nullptr).
PyObject* PlainIndex(Data* self, PyObject* index) {
  if (!index) Py_RETURN_NONE;
  PyRef held = PyRef::Borrow(index);
  return MakePlain(self, index) < 0 ? nullptr : held.release();
}

PyObject* GetInfoKeysByScannedLocField(Data* self, void*) { return PlainIndex(self, self->_fInfoKeysByScannedLoc); }
PyObject* GetInfoKeysByForLocField(Data* self, void*) { return PlainIndex(self, self->_fInfoKeysByForLoc); }
PyObject* GetInDatabaseInfoKeysByForLocField(Data* self, void*) {
  return PlainIndex(self, self->_fInDatabaseInfoKeysByForLoc);
}

// Every native form made plain, as the plain road holds the keys: 0, or -1
// with nothing lost.
int MakeAllPlain(Data* self) {
  for (PyObject* Data::*field :
       {&Data::_fInfoKeysByScannedLoc, &Data::_fInfoKeysByForLoc, &Data::_fInDatabaseInfoKeysByForLoc}) {
    const PyRef held = PyRef::Borrow(self->*field);
    if (MakePlain(self, held.get()) < 0) return -1;
  }
  return MakeAllKeysPlain(self) < 0 || MakeAllInDatabaseKeysPlain(self) < 0 ? -1 : 0;
}

// New native forms of the three indexes and the two key sets (their plain
// dicts and sets are new and empty).
void MakeNative(Data* self) {
  for (KeyIndex** native : {&self->fNativeByScannedLoc, &self->fNativeByForLoc, &self->fNativeInDatabaseByForLoc}) {
    delete *native;
    *native = new KeyIndex();
  }
  for (KeyLog** native : {&self->fNativeAllKeys, &self->fNativeAllInDatabaseKeys}) {
    delete *native;
    *native = new KeyLog();
  }
}

// A filter that is None or holds "*" matches everything: nullptr then.
// Anything but a set or None is a TypeError. 0 or -1.
int NormalizeFilter(PyObject*& filter) {
  if (!filter || filter == Py_None) {
    filter = nullptr;
    return 0;
  }
  if (!PyAnySet_Check(filter)) {
    vorn::RaiseExpected("set", filter);
    return -1;
  }
  const int all = PySet_Contains(filter, gState->star.get());
  if (all < 0) return -1;
  if (all) filter = nullptr;
  return 0;
}

int CheckLocation(PyObject* loc) {
  if (!vorn::AssertionsEnabled()) return 0;
  const int ok = PyObject_IsInstance(loc, gState->location_class.get());
  if (ok < 0) return -1;
  return ok ? 0 : (FailAssertion() ? 0 : -1);
}

// Whether the key passes the scan-name filter (nullptr passes all): 1, 0, -1.
int PassesScan(PyObject* key, PyObject* scan_name_set) {
  if (!scan_name_set) return 1;
  return PySet_Contains(scan_name_set, Key(key)->scan_name);
}

// Calls fn(inner key set) for each inner set of loc that the scope filter
// takes. 0 or -1.
template <class Fn>
int ForEachInnerSet(PyObject* index, PyObject* loc, PyObject* scope_name_set, Fn fn) {
  PyObject* const scopes = PyDict_GetItemWithError(index, loc);
  if (!scopes) return PyErr_Occurred() ? -1 : 0;
  const PyRef keep = PyRef::Borrow(scopes);
  if (!scope_name_set) {
    PyObject *scope, *keys;
    Py_ssize_t pos = 0;
    while (PyDict_Next(scopes, &pos, &scope, &keys)) {
      if (fn(keys) < 0) return -1;
    }
    return 0;
  }
  const PyRef iter = PyRef::Steal(PyObject_GetIter(scope_name_set));
  if (!iter) return -1;
  while (const PyRef name = PyRef::Steal(PyIter_Next(iter.get()))) {
    PyObject* const keys = PyDict_GetItemWithError(scopes, name.get());
    if (!keys) {
      if (PyErr_Occurred()) return -1;
      continue;
    }
    if (fn(keys) < 0) return -1;
  }
  return PyErr_Occurred() ? -1 : 0;
}

// ---- index maintenance and queries ----

int AddToByDict(Data*, PyObject* index, PyObject* loc, PyObject* scope_name, PyObject* key) {
  PyRef scopes = PyRef::Borrow(PyDict_GetItemWithError(index, loc));
  if (!scopes) {
    if (PyErr_Occurred()) return -1;
    scopes = PyRef::Steal(PyDict_New());
    if (!scopes || PyDict_SetItem(index, loc, scopes.get()) < 0) return -1;
  }
  PyRef keys = PyRef::Borrow(PyDict_GetItemWithError(scopes.get(), scope_name));
  if (!keys) {
    if (PyErr_Occurred()) return -1;
    keys = PyRef::Steal(NewIndexSet());
    if (!keys || PyDict_SetItem(scopes.get(), scope_name, keys.get()) < 0) return -1;
  }
  return AddToIndexSet(keys.get(), key);
}

int DiscardFromByDict(Data*, PyObject* index, PyObject* loc, PyObject* scope_name, PyObject* key) {
  const PyRef scopes = PyRef::Borrow(PyDict_GetItemWithError(index, loc));
  if (!scopes) return PyErr_Occurred() ? -1 : 0;
  const PyRef keys = PyRef::Borrow(PyDict_GetItemWithError(scopes.get(), scope_name));
  if (!keys) return PyErr_Occurred() ? -1 : 0;
  if (PySet_Discard(keys.get(), key) < 0) return -1;
  if (PySet_GET_SIZE(keys.get()) != 0) return 0;
  if (PyDict_DelItem(scopes.get(), scope_name) < 0) return -1;
  return PyDict_GET_SIZE(scopes.get()) == 0 ? PyDict_DelItem(index, loc) : 0;
}

int AddKeysFromSingleScopeKeySet(Data*, PyObject* keys, PyObject* key_set, PyObject* scan_name_set) {
  if (!scan_name_set) return _PySet_Update(keys, key_set);
  const PyRef iter = PyRef::Steal(PyObject_GetIter(key_set));
  if (!iter) return -1;
  while (const PyRef key = PyRef::Steal(PyIter_Next(iter.get()))) {
    const int pass = PassesScan(key.get(), scan_name_set);
    if (pass < 0 || (pass && PySet_Add(keys, key.get()) < 0)) return -1;
  }
  return PyErr_Occurred() ? -1 : 0;
}

Py_ssize_t GetSingleScopeKeySetCount(Data*, PyObject* key_set, PyObject* scan_name_set) {
  if (!scan_name_set) return PySet_GET_SIZE(key_set);
  Py_ssize_t count = 0;
  const PyRef iter = PyRef::Steal(PyObject_GetIter(key_set));
  if (!iter) return -1;
  while (const PyRef key = PyRef::Steal(PyIter_Next(iter.get()))) {
    const int pass = PassesScan(key.get(), scan_name_set);
    if (pass < 0) return -1;
    count += pass;
  }
  return PyErr_Occurred() ? -1 : count;
}

PyObject* GetInfoKeys(Data* self, PyObject* index, PyObject* loc, PyObject* scope_name_set, PyObject* scan_name_set) {
  if (CheckLocation(loc) < 0 || NormalizeFilter(scope_name_set) < 0 || NormalizeFilter(scan_name_set) < 0) {
    return nullptr;
  }
  const PyRef queried = QueriedIndex(self, index, loc, scope_name_set);
  if (index && !queried) return nullptr;
  PyRef result = PyRef::Steal(PySet_New(nullptr));
  if (!result) return nullptr;
  const int status = ForEachInnerSet(index ? queried.get() : index, loc, scope_name_set, [&](PyObject* keys) {
    return Ops(self)._AddKeysFromSingleScopeKeySet(self, result.get(), keys, scan_name_set);
  });
  return status < 0 ? nullptr : result.release();
}

Py_ssize_t GetInfoKeyCount(Data* self, PyObject* index, PyObject* loc, PyObject* scope_name_set,
                           PyObject* scan_name_set) {
  const PyRef held = PyRef::Borrow(index);
  if (MakePlain(self, index) < 0 || CheckLocation(loc) < 0 || NormalizeFilter(scope_name_set) < 0 ||
      NormalizeFilter(scan_name_set) < 0) {
    return -1;
  }
  Py_ssize_t total = 0;
  const int status = ForEachInnerSet(index, loc, scope_name_set, [&](PyObject* keys) {
    const Py_ssize_t n = Ops(self)._GetSingleScopeKeySetCount(self, keys, scan_name_set);
    if (n < 0) return -1;
    total += n;
    return 0;
  });
  return status < 0 ? -1 : total;
}

PyObject* GetInfoKeysByForLoc(Data* self, PyObject* loc, PyObject* scopes, PyObject* scans) {
  return Ops(self)._GetInfoKeys(self, self->_fInfoKeysByForLoc, loc, scopes, scans);
}
PyObject* GetScannedLocInfoKeys(Data* self, PyObject* loc, PyObject* scopes, PyObject* scans) {
  return Ops(self)._GetInfoKeys(self, self->_fInfoKeysByScannedLoc, loc, scopes, scans);
}
PyObject* GetScannedLocNeedsScanInfoKeys(Data* self, PyObject* loc, PyObject* scopes, PyObject* scans) {
  return Ops(self)._GetInfoKeys(self, self->_fNeedsScanInfoKeyByScannedLoc, loc, scopes, scans);
}
PyObject* GetInDatabaseInfoKeys(Data* self, PyObject* loc, PyObject* scopes, PyObject* scans) {
  return Ops(self)._GetInfoKeys(self, self->_fInDatabaseInfoKeysByForLoc, loc, scopes, scans);
}
PyObject* GetToWriteInfoKeys(Data* self, PyObject* loc, PyObject* scopes, PyObject* scans) {
  return Ops(self)._GetInfoKeys(self, self->_fToWriteInfoKeysByForLoc, loc, scopes, scans);
}

Py_ssize_t GetToWriteInfoKeyCount(Data* self, PyObject* loc, PyObject* scopes, PyObject* scans) {
  const Py_ssize_t n = Ops(self)._GetInfoKeyCount(self, self->_fToWriteInfoKeysByForLoc, loc, scopes, scans);
  if (n >= 0) return n;
  const PyRef where = PyRef::Steal(PyUnicode_FromString("_CCrossFileData.GetToWriteInfoKeyCount"));
  PyErr_WriteUnraisable(where.get());
  return 0;
}

// ---- key states ----

// Adds to or discards from a set and its indexes, keyed by for and/or
// scanned location. 0 or -1.
int IndexFor(Data* self, PyObject* index, PyObject* key, bool add) {
  NestRecordKeyObject* const k = Key(key);
  const bool by_for = index == self->_fInfoKeysByForLoc || index == self->_fNeedsScanInfoKeyByForLoc ||
                      index == self->_fInDatabaseInfoKeysByForLoc || index == self->_fToWriteInfoKeysByForLoc;
  PyObject* const loc = by_for ? k->for_loc : k->scanned_loc;
  PyObject* const scope = by_for ? k->for_scope : k->scanned_scope;
  KeyIndex** const slot = NativeSlot(self, index);
  if (KeyIndex* const native = slot ? *slot : nullptr) {
    if (add) {
      // A key that is not inert (nor then its fields) takes the plain road.
      const int held = native->Add(loc, scope, key);
      if (held != 0) return held < 0 ? -1 : 0;
    } else if (IsInert(loc) && IsInert(scope)) {
      // (Anything else could run a script's code while the native index is
      // searched: see HeldOrNewKey.) A removal the native index can make as
      // the plain road would, or one that changes nothing, keeps it native.
      const int done = native->Remove(loc, scope, key);
      if (done != 0) return done < 0 ? -1 : 0;
    }
    const PyRef held = PyRef::Borrow(index);
    if (MakePlain(self, index) < 0) return -1;
    return add ? Ops(self)._AddToByDict(self, index, loc, scope, key)
               : Ops(self)._DiscardFromByDict(self, index, loc, scope, key);
  }
  return add ? Ops(self)._AddToByDict(self, index, loc, scope, key)
             : Ops(self)._DiscardFromByDict(self, index, loc, scope, key);
}

// Adds key to the known or the in-database key set and to the set's index
// by for location (index). Kept natively, the index holds the members and
// the log their order. 0 or -1.
int AddToSetAndIndex(Data* self, PyObject* set, PyObject* index, PyObject* key) {
  KeyLog** const log = LogSlot(self, set);
  if (log && *log) {
    NestRecordKeyObject* const k = Key(key);
    if ((*log)->Reserve() < 0) return -1;
    bool added = false;
    const int held = MembersOf(self, set)->Add(k->for_loc, k->for_scope, key, &added);
    if (held < 0) return -1;
    if (held > 0) {
      if (added) (*log)->Append(key);
      return 0;
    }
    // A key the index cannot hold: the set and the index go plain.
    const PyRef keep = PyRef::Borrow(index);
    if (MakePlain(self, index) < 0) return -1;
  }
  if (PySet_Add(set, key) < 0) return -1;
  return IndexFor(self, index, key, true);
}

// Discards key from the known or the in-database key set and from the set's
// index by for location. A member's removal from a set kept natively makes
// it plain first: a set's removal leaves a mark in its table that adding the
// other keys again would not. 0 or -1.
int DiscardFromSetAndIndex(Data* self, PyObject* set, PyObject* index, PyObject* key) {
  KeyLog** const log = LogSlot(self, set);
  if (log && *log) {
    const int member = SetHolds(self, set, key);
    if (member < 0 || (member && MakeSetPlain(self, set) < 0)) return -1;
  }
  if (!(log && *log) && PySet_Discard(set, key) < 0) return -1;
  return IndexFor(self, index, key, false);
}

int RemoveNeedsScanInfoKey(Data* self, PyObject* key) {
  if (!CheckKey(key) || PySet_Discard(self->_fAllNeedsScanInfoKeys, key) < 0) return -1;
  if (IndexFor(self, self->_fNeedsScanInfoKeyByForLoc, key, false) < 0) return -1;
  return IndexFor(self, self->_fNeedsScanInfoKeyByScannedLoc, key, false);
}

int RemoveInDatabaseInfoKey(Data* self, PyObject* key) {
  if (!CheckKey(key)) return -1;
  return DiscardFromSetAndIndex(self, self->_fAllInDatabaseInfoKeys, self->_fInDatabaseInfoKeysByForLoc, key);
}

int RemoveCouldNotWriteInfoKey(Data* self, PyObject* key) {
  return PySet_Discard(self->_fAllCouldNotWriteInfoKeys, key) < 0 ? -1 : 0;
}

int RemoveToWriteInfoKey(Data* self, PyObject* key) {
  if (!CheckKey(key) || Ops(self).RemoveCouldNotWriteInfoKey(self, key) < 0) return -1;
  if (PySet_Discard(self->_fAllToWriteInfoKeys, key) < 0) return -1;
  return IndexFor(self, self->_fToWriteInfoKeysByForLoc, key, false);
}

int UpdateExistingSourceInfo(Data* self, PyObject* key, PyObject* info) {
  if (!info || info == Py_None) {
    const int has = PyDict_Contains(self->_fExistingNestRecord, key);
    return has <= 0 ? has : PyDict_DelItem(self->_fExistingNestRecord, key);
  }
  if (!IsRecord(info)) {
    vorn::RaiseExpected("CNestRecord", info);
    return -1;
  }
  if (PyDict_SetItem(self->_fExistingNestRecord, key, info) < 0) return -1;
  PyObject* const seen = vorn::As<NestRecordObject>(info)->scope_seen_dict;
  if (!seen || seen == Py_None) return 0;
  api::ScopeDependantCacheObject* const deps = self->_fDependentScans;
  return deps->ops->AddToCache(deps, key, Py_True, seen);
}

PyObject* LookupExistingSourceInfo(Data* self, PyObject* key) {
  PyObject* const found = PyDict_GetItemWithError(self->_fExistingNestRecord, key);
  if (!found && PyErr_Occurred()) return nullptr;
  return vorn::NewRefOrNone(found);
}

int AddInfoKey(Data* self, PyObject* key, PyObject* info, int remove_needs_scan) {
  if (!CheckKey(key) || AddToSetAndIndex(self, self->_fAllInfoKeys, self->_fInfoKeysByForLoc, key) < 0) return -1;
  if (IndexFor(self, self->_fInfoKeysByScannedLoc, key, true) < 0) return -1;
  if (remove_needs_scan && PySet_GET_SIZE(self->_fAllNeedsScanInfoKeys) != 0) {
    const int marked = PySet_Contains(self->_fAllNeedsScanInfoKeys, key);
    if (marked < 0 || (marked && Ops(self).RemoveNeedsScanInfoKey(self, key) < 0)) return -1;
  }
  return Ops(self).UpdateExistingSourceInfo(self, key, info);
}

// A removed key leaves the dependent scans too: nothing reads a removed
// key's entry, and keeping one per removed record would grow without bound.
int RemoveInfoKey(Data* self, PyObject* key) {
  const api::CrossFileDataOps& ops = Ops(self);
  if (!CheckKey(key) || ops.RemoveNeedsScanInfoKey(self, key) < 0 || ops.RemoveInDatabaseInfoKey(self, key) < 0 ||
      ops.RemoveToWriteInfoKey(self, key) < 0 || ops.RemoveCouldNotWriteInfoKey(self, key) < 0) {
    return -1;
  }
  if (DiscardFromSetAndIndex(self, self->_fAllInfoKeys, self->_fInfoKeysByForLoc, key) < 0) return -1;
  if (IndexFor(self, self->_fInfoKeysByScannedLoc, key, false) < 0) return -1;
  if (ops.UpdateExistingSourceInfo(self, key, Py_None) < 0) return -1;
  const PyRef one = PyRef::Steal(PyTuple_Pack(1, key));
  api::ScopeDependantCacheObject* const deps = self->_fDependentScans;
  return one ? deps->ops->ScopeKeysDifferenceUpdate(deps, one.get()) : -1;
}

int AddNeedsScanInfoKey(Data* self, PyObject* key) {
  if (!CheckKey(key)) return -1;
  const int known = SetHolds(self, self->_fAllInfoKeys, key);
  if (known <= 0) return known;
  if (Ops(self).RemoveToWriteInfoKey(self, key) < 0) return -1;
  const int marked = PySet_Contains(self->_fAllNeedsScanInfoKeys, key);
  if (marked != 0) return marked < 0 ? -1 : 0;
  if (PySet_Add(self->_fAllNeedsScanInfoKeys, key) < 0) return -1;
  if (IndexFor(self, self->_fNeedsScanInfoKeyByForLoc, key, true) < 0) return -1;
  return IndexFor(self, self->_fNeedsScanInfoKeyByScannedLoc, key, true) < 0 ? -1 : 1;
}

int AddNeedsScanInfoKeySet(Data* self, PyObject* key_set) {
  const PyRef iter = PyRef::Steal(PyObject_GetIter(key_set));
  if (!iter) return -1;
  while (const PyRef key = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (Ops(self).AddNeedsScanInfoKey(self, key.get()) < 0) return -1;
  }
  return PyErr_Occurred() ? -1 : 0;
}

int InvalidateForScannedLoc(Data* self, PyObject* loc, PyObject* scope_name_set) {
  const PyRef keys = PyRef::Steal(Ops(self).GetScannedLocInfoKeys(self, loc, scope_name_set, nullptr));
  return keys ? Ops(self).AddNeedsScanInfoKeySet(self, keys.get()) : -1;
}

// An assertion on a key's membership: 0 when it holds (or assertions are
// off), -1 with AssertionError when not.
int AssertMember(Data* self, PyObject* set, PyObject* key, bool wanted) {
  if (!vorn::AssertionsEnabled()) return 0;
  const int has = SetHolds(self, set, key);
  if (has < 0) return -1;
  return (has != 0) == wanted ? 0 : (FailAssertion() ? 0 : -1);
}

int AddInDatabaseInfoKey(Data* self, PyObject* key) {
  if (!CheckKey(key) || AssertMember(self, self->_fAllToWriteInfoKeys, key, false) < 0) return -1;
  return AddToSetAndIndex(self, self->_fAllInDatabaseInfoKeys, self->_fInDatabaseInfoKeysByForLoc, key);
}

int AddToWriteInfoKey(Data* self, PyObject* key) {
  if (!CheckKey(key) || AssertMember(self, self->_fAllInfoKeys, key, true) < 0) return -1;
  if (Ops(self).RemoveInDatabaseInfoKey(self, key) < 0) return -1;
  if (PySet_Add(self->_fAllToWriteInfoKeys, key) < 0) return -1;
  return IndexFor(self, self->_fToWriteInfoKeysByForLoc, key, true);
}

int AddCouldNotWriteInfoKey(Data* self, PyObject* key) {
  if (AssertMember(self, self->_fAllToWriteInfoKeys, key, true) < 0) return -1;
  return PySet_Add(self->_fAllCouldNotWriteInfoKeys, key);
}

int AddCouldNotWriteInfoKeySet(Data* self, PyObject* key_set) {
  return _PySet_Update(self->_fAllCouldNotWriteInfoKeys, key_set);
}

PyObject* GetDependentScanKeys(Data* self, PyObject* loc, PyObject* scope_name_set) {
  api::ScopeDependantCacheObject* const deps = self->_fDependentScans;
  return deps->ops->GetDependentKeys(deps, loc, scope_name_set);
}

int Clear(Data* self) {
  PyObject* const containers[] = {self->_fAllInfoKeys,
                                  self->_fInfoKeysByScannedLoc,
                                  self->_fInfoKeysByForLoc,
                                  self->_fAllNeedsScanInfoKeys,
                                  self->_fNeedsScanInfoKeyByScannedLoc,
                                  self->_fNeedsScanInfoKeyByForLoc,
                                  self->_fAllInDatabaseInfoKeys,
                                  self->_fInDatabaseInfoKeysByForLoc,
                                  self->_fAllToWriteInfoKeys,
                                  self->_fToWriteInfoKeysByForLoc,
                                  self->_fAllCouldNotWriteInfoKeys,
                                  self->_fExistingNestRecord};
  for (KeyIndex* native : {self->fNativeByScannedLoc, self->fNativeByForLoc, self->fNativeInDatabaseByForLoc}) {
    if (native) native->Clear();
  }
  for (KeyLog* native : {self->fNativeAllKeys, self->fNativeAllInDatabaseKeys}) {
    if (native) native->Clear();
  }
  for (PyObject* c : containers) {
    if (PyDict_Check(c)) {
      PyDict_Clear(c);
    } else if (PySet_Clear(c) < 0) {
      return -1;
    }
  }
  const PyRef done = PyRef::Steal(PyObject_CallMethod(AsObject(self->_fDependentScans), "Clear", nullptr));
  return done ? 0 : -1;
}

PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

const api::CrossFileDataOps kOps{{InheritedDestroy},
                                 Clear,
                                 AddInfoKey,
                                 RemoveInfoKey,
                                 AddNeedsScanInfoKey,
                                 AddNeedsScanInfoKeySet,
                                 RemoveNeedsScanInfoKey,
                                 InvalidateForScannedLoc,
                                 GetInfoKeysByForLoc,
                                 GetScannedLocInfoKeys,
                                 GetScannedLocNeedsScanInfoKeys,
                                 AddInDatabaseInfoKey,
                                 RemoveInDatabaseInfoKey,
                                 GetInDatabaseInfoKeys,
                                 AddToWriteInfoKey,
                                 RemoveToWriteInfoKey,
                                 AddCouldNotWriteInfoKey,
                                 RemoveCouldNotWriteInfoKey,
                                 AddCouldNotWriteInfoKeySet,
                                 GetToWriteInfoKeys,
                                 GetToWriteInfoKeyCount,
                                 GetInfoKeys,
                                 AddKeysFromSingleScopeKeySet,
                                 GetInfoKeyCount,
                                 GetSingleScopeKeySetCount,
                                 AddToByDict,
                                 DiscardFromByDict,
                                 UpdateExistingSourceInfo,
                                 LookupExistingSourceInfo,
                                 GetDependentScanKeys};

// ---- construction and the script face ----

constexpr vorn::Params kInitParams{"_CCrossFileData", {"info_cache"}};

int DataInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* a[1];
  if (!kInitParams.Unpack(args, kwargs, a)) return -1;
  if (a[0] != Py_None && !PyObject_TypeCheck(a[0], vorn::AsType(gState->info_cache_class))) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(a[0])->tp_name, "CInfoCache");
    return -1;
  }
  const PyRef no_args = PyRef::Steal(PyTuple_New(0));
  if (!no_args || ds::CDestroyableType->tp_init(obj, no_args.get(), nullptr) < 0) return -1;
  Data* const self = vorn::As<Data>(obj);
  self->base.ops = &kOps.base;
  vorn::SetRef(self->_fInfoCache, vorn::NewRef(a[0]));
  // Made again: the old native forms become plain before their containers
  // are replaced, so that whatever a failure below leaves (or script code
  // the collector runs meanwhile sees) reads as on the plain road.
  if (MakeAllPlain(self) < 0) return -1;
  PyObject** const sets[] = {&self->_fAllInfoKeys, &self->_fAllNeedsScanInfoKeys, &self->_fAllInDatabaseInfoKeys,
                             &self->_fAllToWriteInfoKeys, &self->_fAllCouldNotWriteInfoKeys};
  for (PyObject** s : sets) {
    PyObject* const fresh = PySet_New(nullptr);
    if (!fresh) return -1;
    vorn::SetRef(*s, fresh);
  }
  // Kept over a second __init__: the entries keep their removed keys.
  if (!self->fLocsWithRemovals && !(self->fLocsWithRemovals = PySet_New(nullptr))) return -1;
  PyObject** const dicts[] = {
      &self->_fInfoKeysByScannedLoc,     &self->_fInfoKeysByForLoc,           &self->_fNeedsScanInfoKeyByScannedLoc,
      &self->_fNeedsScanInfoKeyByForLoc, &self->_fInDatabaseInfoKeysByForLoc, &self->_fToWriteInfoKeysByForLoc,
      &self->_fExistingNestRecord};
  for (PyObject** d : dicts) {
    PyObject* const fresh = PyDict_New();
    if (!fresh) return -1;
    vorn::SetRef(*d, fresh);
  }
  MakeNative(self);
  PyObject* const deps =
      PyObject_CallFunction(gState->cache_class.get(), "siO", "_CCrossFileData._fDependentScans", -1, Py_False);
  if (!deps) return -1;
  Py_XSETREF(self->_fDependentScans, vorn::As<api::ScopeDependantCacheObject>(deps));
  return 0;
}

PyObject* DataNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyRef obj = PyRef::Steal(ds::CDestroyableType->tp_new(type, args, kwargs));
  if (!obj) return nullptr;
  Data* const self = vorn::As<Data>(obj.get());
  self->base.ops = &kOps.base;
  return obj.release();
}

constexpr vorn::Params kInDatabaseParams{"GetInDatabaseInfoKeys", {"loc", "scope_name_set", "scan_name_set"}, 1};
constexpr vorn::Params kToWriteParams{"GetToWriteInfoKeys", {"loc", "scope_name_set", "scan_name_set"}, 1};
constexpr vorn::Params kCountParams{"GetToWriteInfoKeyCount", {"loc", "scope_name_set", "scan_name_set"}, 1};

// The script face checks the filters itself: sets or None.
bool UnpackQuery(const vorn::Params<3>& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                 PyObject* (&a)[3]) {
  if (!params.Unpack(args, nargs, kwnames, a)) return false;
  for (int i = 1; i < 3; ++i) {
    if (!a[i]) a[i] = Py_None;
    if (a[i] != Py_None && !PyAnySet_Check(a[i])) {
      vorn::RaiseExpected("set", a[i]);
      return false;
    }
  }
  return true;
}

PyObject* PyGetInDatabaseInfoKeys(Data* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  return UnpackQuery(kInDatabaseParams, args, nargs, kwnames, a)
             ? Ops(self).GetInDatabaseInfoKeys(self, a[0], a[1], a[2])
             : nullptr;
}

PyObject* PyGetToWriteInfoKeys(Data* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  return UnpackQuery(kToWriteParams, args, nargs, kwnames, a) ? Ops(self).GetToWriteInfoKeys(self, a[0], a[1], a[2])
                                                              : nullptr;
}

PyObject* PyGetToWriteInfoKeyCount(Data* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!UnpackQuery(kCountParams, args, nargs, kwnames, a)) return nullptr;
  return PyLong_FromSsize_t(Ops(self).GetToWriteInfoKeyCount(self, a[0], a[1], a[2]));
}

PyMemberDef kMembers[] = {
    vorn::Member<&Data::_fInfoCache>("_fInfoCache", "The owning record cache, or None."),
    vorn::Member<&Data::_fAllNeedsScanInfoKeys>("_fAllNeedsScanInfoKeys", "Keys whose scan must be redone."),
    vorn::Member<&Data::_fNeedsScanInfoKeyByScannedLoc>("_fNeedsScanInfoKeyByScannedLoc", "Needs-scan keys by scanned location and scope."),
    vorn::Member<&Data::_fNeedsScanInfoKeyByForLoc>("_fNeedsScanInfoKeyByForLoc", "Needs-scan keys by for location and scope."),
    vorn::Member<&Data::_fAllToWriteInfoKeys>("_fAllToWriteInfoKeys", "Keys whose record waits to be written."),
    vorn::Member<&Data::_fToWriteInfoKeysByForLoc>("_fToWriteInfoKeysByForLoc", "To-write keys by for location and scope."),
    vorn::Member<&Data::_fAllCouldNotWriteInfoKeys>("_fAllCouldNotWriteInfoKeys", "To-write keys whose last write failed."),
    vorn::Member<&Data::_fExistingNestRecord>("_fExistingNestRecord", "key -> the decoded record it was stored with or read as."),
    vorn::Member<&Data::_fDependentScans>("_fDependentScans", "key -> True with the scopes its record saw."),
    vorn::kMembersEnd};

PyGetSetDef kGetSets[] = {
    vorn::GetSet<&vorn::BuiltField<&MakeAllKeysPlain, &Data::_fAllInfoKeys>>("_fAllInfoKeys",
                                                                             "Every key whose record the cache holds."),
    vorn::GetSet<&vorn::BuiltField<&MakeAllInDatabaseKeysPlain, &Data::_fAllInDatabaseInfoKeys>>(
        "_fAllInDatabaseInfoKeys", "Keys whose current record is in the database."),
    vorn::GetSet<&GetInfoKeysByScannedLocField>("_fInfoKeysByScannedLoc", "Known keys by scanned location and scope."),
    vorn::GetSet<&GetInfoKeysByForLocField>("_fInfoKeysByForLoc", "Known keys by for location and scope."),
    vorn::GetSet<&GetInDatabaseInfoKeysByForLocField>("_fInDatabaseInfoKeysByForLoc",
                                                      "In-database keys by for location and scope."),
    vorn::kGetSetEnd};

PyMethodDef kMethods[] = {
    vorn::Method<&PyGetInDatabaseInfoKeys>(kInDatabaseParams, "The in-database keys of loc that the filters take, as a set."),
    vorn::Method<&PyGetToWriteInfoKeys>(kToWriteParams, "The to-write keys of loc that the filters take, as a set."),
    vorn::Method<&PyGetToWriteInfoKeyCount>(kCountParams, "How many to-write keys of loc the filters take."),
    vorn::kMethodsEnd};

PyType_Slot kSlots[] = {{Py_tp_new, vorn::SlotFn<&DataNew>},
                        {Py_tp_init, vorn::SlotFn<&DataInit>},
                        {Py_tp_dealloc, vorn::SlotFn<&DataRefs::Dealloc>},
                        {Py_tp_traverse, vorn::SlotFn<&DataRefs::Traverse>},
                        {Py_tp_clear, vorn::SlotFn<&DataRefs::Clear>},
                        {Py_tp_methods, kMethods},
                        {Py_tp_members, kMembers},
                        {Py_tp_getset, kGetSets},
                        vorn::DocSlot("_CCrossFileData", kInitParams, "The record cache's key sets that span files."),
                        {0, nullptr}};

PyType_Spec kSpec{.name = "zorezive.nestrecord._CCrossFileData",
                  .basicsize = sizeof(Data),
                  .flags = vorn::kGcTypeFlags,
                  .slots = kSlots};

}  // namespace

namespace {

// Past this many keys of one scope the search is not worth its comparisons:
// a new key is made instead, so reading a scope never costs the square of
// its records.
constexpr Py_ssize_t kMaxKeysSearched = 16;

// The key of the scope's inner set of the by-location index that has these
// fields (a new reference), or nullptr: none, or an error set.
PyRef FindHeldKey(PyObject* index, PyObject* for_loc, PyObject* for_scope, PyObject* scan_name,
                  PyObject* scanned_loc, PyObject* scanned_scope) {
  if (!PyDict_CheckExact(index)) return PyRef();
  PyObject* const scopes = PyDict_GetItemWithError(index, for_loc);
  if (!scopes || !PyDict_CheckExact(scopes)) return PyRef();
  const PyRef keep_scopes = PyRef::Borrow(scopes);
  PyObject* const keys = PyDict_GetItemWithError(scopes, for_scope);
  if (!keys || !PyAnySet_CheckExact(keys) || PySet_GET_SIZE(keys) > kMaxKeysSearched) return PyRef();
  const PyRef keep_keys = PyRef::Borrow(keys);
  Py_ssize_t pos = 0;
  PyObject* item;
  Py_hash_t hash;
  while (_PySet_NextEntry(keys, &pos, &item, &hash)) {
    PyRef key = PyRef::Borrow(item);  // the comparisons may run code that changes the set
    if (!IsKey(key.get())) continue;
    const int same = KeyHasFields(key.get(), for_loc, for_scope, scan_name, scanned_loc, scanned_scope);
    if (same < 0) return PyRef();
    if (same) return key;
  }
  return PyRef();
}

}  // namespace

PyObject* HeldOrNewKey(Data* data, PyObject* for_loc, PyObject* for_scope, PyObject* scan_name, PyObject* scanned_loc,
                       PyObject* scanned_scope) {
  PyRef held;
  // A location or scope name whose hash or == could run a script's code is
  // looked up in the plain index: that code could make the index plain while
  // the native one is being searched.
  if (data->fNativeByForLoc && !(IsInert(for_loc) && IsInert(for_scope)) &&
      MakePlain(data, data->_fInfoKeysByForLoc) < 0) {
    return nullptr;
  }
  if (KeyIndex* const native = data->fNativeByForLoc) {
    Py_ssize_t size = 0;
    const int status = native->ForEachKeyOf(for_loc, for_scope, kMaxKeysSearched, &size, [&](PyObject* key) {
      if (!IsKey(key)) return 0;
      const int same = KeyHasFields(key, for_loc, for_scope, scan_name, scanned_loc, scanned_scope);
      if (same > 0) held = PyRef::Borrow(key);
      return same;
    });
    if (status < 0) return nullptr;
  } else {
    held = FindHeldKey(data->_fInfoKeysByForLoc, for_loc, for_scope, scan_name, scanned_loc, scanned_scope);
  }
  if (held) return held.release();
  if (PyErr_Occurred()) return nullptr;
  return NewKey(for_loc, for_scope, scan_name, scanned_loc, scanned_scope);
}

int NoteRemovedRecords(Data* data, PyObject* loc) {
  return data->fLocsWithRemovals ? PySet_Add(data->fLocsWithRemovals, loc) : 0;
}

int HoldsKnownKey(Data* data, PyObject* key) { return SetHolds(data, data->_fAllInfoKeys, key); }
int HoldsInDatabaseKey(Data* data, PyObject* key) { return SetHolds(data, data->_fAllInDatabaseInfoKeys, key); }

int WaitsToWrite(Data* data, PyObject* key) {
  if (!IsKey(key) || !IsInert(key) || !data->fNativeAllInDatabaseKeys) return 0;
  PyObject* const waiting = data->_fAllToWriteInfoKeys;
  PyObject* const index = data->_fToWriteInfoKeysByForLoc;
  if (!PySet_CheckExact(waiting) || !PyDict_CheckExact(index)) return 0;
  // The in-database keys are kept natively: their index holds the same keys.
  int holds = HoldsInDatabaseKey(data, key);
  if (holds != 0) return holds < 0 ? -1 : 0;
  holds = PySet_Contains(waiting, key);
  if (holds <= 0) return holds;
  NestRecordKeyObject* const k = Key(key);
  PyObject* const scopes = PyDict_GetItemWithError(index, k->for_loc);
  PyObject* const keys = scopes && PyDict_CheckExact(scopes) ? PyDict_GetItemWithError(scopes, k->for_scope) : nullptr;
  if (!keys || !PySet_CheckExact(keys)) return PyErr_Occurred() ? -1 : 0;
  holds = PySet_Contains(keys, key);
  if (holds <= 0) return holds;
  // The marking checks that the key is known; so does this answer.
  return AssertMember(data, data->_fAllInfoKeys, key, true) < 0 ? -1 : 1;
}

int AddCrossFileDataClass(PyObject* module, PyObject* destroyable_class) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kSpec, destroyable_class);
  gState->cross_file_class = PyRef::Steal(AsObject(type));
  return type ? vorn::binding::PublishOpTable(type, &kOps) : -1;
}

}  // namespace zorezive::nestrecord
