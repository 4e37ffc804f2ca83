// _CPerFileEntry: the record cache's bookkeeping of one file: its records in
// stored (encoded) form by scope, the primary records already decoded, the
// disk time they belong to, what the database holds for the file and the
// flags of the next database write. The cache reaches other files' entries
// and its own fields (scan names, logger, serializer) by attribute.
#include <Python.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/nestrecord/nestrecord.h"
#include "zorezive/nestrecord/storedrows.h"

namespace zorezive::nestrecord {
namespace {

namespace nf = namefacts_api;
using Entry = api::PerFileEntryObject;
using Data = api::CrossFileDataObject;
// The rows kept natively are plain memory holding inert objects only: only
// the deallocator lets them go.
using EntryHooks = vorn::DeletesOwned<vorn::NoRefs, &Entry::fNativeStored>;
using EntryRefs = vorn::RefFieldsOver<Entry, EntryHooks, &Entry::fInfoCache, &Entry::loc, &Entry::primary_info_dict,
                                  &Entry::all_db_scope_names, &Entry::db_scope_names_not_loaded,
                                  &Entry::serialized_data_dict, &Entry::fScansDone, &Entry::_fCrossFileData,
                                  &Entry::fRemovedKeys, &Entry::fStoredFileRows>;

const api::CrossFileDataOps& Cross(Entry* self) { return api::CrossFileOps(self->_fCrossFileData); }
NestRecordKeyObject* Key(PyObject* key) { return vorn::As<NestRecordKeyObject>(key); }
bool IsEntry(PyObject* obj) { return PyObject_TypeCheck(obj, vorn::AsType(gState->per_file_class)); }

PyRef CacheAttr(Entry* self, const char* name) { return PyRef::Steal(PyObject_GetAttrString(self->fInfoCache, name)); }

// The owning cache itself when it is a CInfoCache and no subclass: its
// fields then read as their attributes do. nullptr otherwise.
api::InfoCacheObject* PlainCache(Entry* self) {
  PyObject* const cache = self->fInfoCache;
  return Py_IS_TYPE(cache, vorn::AsType(gState->info_cache_class)) ? vorn::As<api::InfoCacheObject>(cache) : nullptr;
}

// A record read under a key whose scopes seen are of another time than
// their files' (one of them changed on disk since) is set aside until its
// scan is made again: the cache notes it as set aside by an edit. 0 or -1.
int NoteKeySetAsideByEdit(Entry* self, PyObject* key) {
  PyObject* const cache = self->fInfoCache;
  if (!PyObject_TypeCheck(cache, vorn::AsType(gState->info_cache_class))) return 0;
  PyObject* const set_aside = vorn::As<api::InfoCacheObject>(cache)->_fSetAsideByEdit;
  return set_aside && PySet_Check(set_aside) ? PySet_Add(set_aside, key) : 0;
}

// The cache's scan names (its attribute fScanNames), read in place when it can be.
PyRef CacheScanNames(Entry* self) {
  api::InfoCacheObject* const cache = PlainCache(self);
  return cache && cache->fScanNames ? PyRef::Borrow(cache->fScanNames) : CacheAttr(self, "fScanNames");
}

// The cache's per-file entries (its attribute _fPerFileDict), read in place when they can be.
PyRef CachePerFileDict(Entry* self) {
  api::InfoCacheObject* const cache = PlainCache(self);
  return cache && cache->_fPerFileDict ? PyRef::Borrow(cache->_fPerFileDict) : CacheAttr(self, "_fPerFileDict");
}

// The cache's record serializer (its attribute fInfoSerializer), read in place when it can be.
PyRef CacheSerializer(Entry* self) {
  api::InfoCacheObject* const cache = PlainCache(self);
  return cache && cache->fInfoSerializer ? PyRef::Borrow(AsObject(cache->fInfoSerializer))
                                         : CacheAttr(self, "fInfoSerializer");
}

// The stored record's item i (borrowed); the record must be a 6-tuple.
bool CheckStored(PyObject* record) {
  if (!PyTuple_Check(record)) {
    vorn::RaiseExpected("tuple", record);
    return false;
  }
  if (PyTuple_GET_SIZE(record) != 6) {
    PyErr_Format(PyExc_ValueError, "a stored record has 6 items, got %zd", PyTuple_GET_SIZE(record));
    return false;
  }
  return true;
}
PyObject* Item(PyObject* record, Py_ssize_t i) { return PyTuple_GET_ITEM(record, i); }

// The list of stored records of a scope (borrowed), nullptr when there is
// none (check PyErr_Occurred). A value that is not a list is a TypeError.
PyObject* StoredList(Entry* self, PyObject* scope_name) {
  if (MakeStoredPlain(self) < 0) return nullptr;
  PyObject* const list = PyDict_GetItemWithError(self->serialized_data_dict, scope_name);
  if (list && !PyList_Check(list)) {
    vorn::RaiseExpected("list", list);
    return nullptr;
  }
  return list;
}

// A new stored list (scope -> its records' tuples), kept out of the
// collector: its tuples are mostly inert (text, bytes, an interned
// location), and a cold read keeps one list per scope. Stored puts it back
// in the collector once it holds a tuple that is not.
PyObject* NewStoredList() {
  PyObject* const list = PyList_New(0);
  if (list) PyObject_GC_UnTrack(list);
  return list;
}

// Called once record is in the stored list.
void Stored(PyObject* list, PyObject* record) {
  if (!IsInert(record) && !PyObject_GC_IsTracked(list)) PyObject_GC_Track(list);
}

// Equality with the identity shortcut: 1, 0 or -1.
int Same(PyObject* a, PyObject* b) { return PyObject_RichCompareBool(a, b, Py_EQ); }

// Logs through the cache's logger: fLog(fmt, *args). 0 or -1.
int Log(Entry* self, const char* fmt, PyObject* args) {
  const PyRef log = CacheAttr(self, "fLog");
  const PyRef text = log ? PyRef::Steal(PyUnicode_FromString(fmt)) : PyRef();
  const PyRef head = text ? PyRef::Steal(PyTuple_Pack(1, text.get())) : PyRef();
  const PyRef all = head ? PyRef::Steal(PySequence_Concat(head.get(), args)) : PyRef();
  return all && PyRef::Steal(PyObject_Call(log.get(), all.get(), nullptr)) ? 0 : -1;
}

// The four parts of a stored record's data, at its last three NUL bytes: 1.
// A record blob may hold NUL bytes of its own (the text of a source line
// that has one); the equivalents after it and the flag never do
// (StoreNestRecord). 0 when the data has not that form; -1 with the error
// of a failure.
int SplitFour(PyObject* data, PyRef (&parts)[4]) {
  if (!PyBytes_Check(data)) return 0;
  const char* const start = PyBytes_AS_STRING(data);
  const char* stop = start + PyBytes_GET_SIZE(data);
  for (int i = 3; i > 0; --i) {
    const char* const nul = static_cast<const char*>(memrchr(start, 0, stop - start));
    if (!nul) return 0;
    parts[i] = PyRef::Steal(PyBytes_FromStringAndSize(nul + 1, stop - nul - 1));
    if (!parts[i]) return -1;
    stop = nul;
  }
  parts[0] = PyRef::Steal(PyBytes_FromStringAndSize(start, stop - start));
  return parts[0] ? 1 : -1;
}

// ---- small operations ----

int UpdateScopeNamesNotLoaded(Entry* self) {
  const Py_ssize_t n = PyObject_Size(self->all_db_scope_names);
  if (n < 0) return -1;
  if (n == 0) {
    vorn::SetRef(self->db_scope_names_not_loaded, vorn::NewRef(kEmptyFrozenset));
    return 0;
  }
  PyRef names = PyRef::Steal(PySet_New(self->all_db_scope_names));
  if (!names) return -1;
  if (StoredRows* const native = self->fNativeStored) {
    // The scopes in the order the plain dict would list them.
    for (size_t i = 0; i < native->ScopeCount(); ++i) {
      const PyRef scope = PyRef::Borrow(native->At(i).name);
      if (PySet_Discard(names.get(), scope.get()) < 0) return -1;
    }
  }
  PyObject *scope, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(self->serialized_data_dict, &pos, &scope, &value)) {
    if (PySet_Discard(names.get(), scope) < 0) return -1;
  }
  if (PyFrozenSet_Check(self->all_db_scope_names)) {
    names = PyRef::Steal(PyFrozenSet_New(names.get()));
    if (!names) return -1;
  }
  vorn::SetRef(self->db_scope_names_not_loaded, names.release());
  return 0;
}

int ClearAllInfo(Entry* self, int clear_db) {
  PyDict_Clear(self->primary_info_dict);
  if (self->fNativeStored) self->fNativeStored->Clear();
  PyDict_Clear(self->serialized_data_dict);
  Data* const data = self->_fCrossFileData;
  const PyRef keys = PyRef::Steal(Cross(self).GetInfoKeysByForLoc(data, self->loc, nullptr, nullptr));
  if (!keys) return -1;
  const PyRef iter = PyRef::Steal(PyObject_GetIter(keys.get()));
  if (!iter) return -1;
  while (const PyRef key = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (Cross(self).RemoveInfoKey(data, key.get()) < 0) return -1;
  }
  if (PyErr_Occurred()) return -1;
  if (clear_db) self->clear_db = true;
  return self->ops->_UpdateScopeNamesNotLoaded(self);
}

// ---- invalidation ----

// Whether the flag that ends an item is "0" (the text's last character, or
// a bytes value's last byte): 1, 0 or -1.
int EndsUnmodified(PyObject* item) {
  if (PyBytes_Check(item)) {
    const Py_ssize_t n = PyBytes_GET_SIZE(item);
    return n > 0 && PyBytes_AS_STRING(item)[n - 1] == '0';
  }
  const PyRef last = PyRef::Steal(PySequence_GetItem(item, -1));
  if (!last) return -1;
  return PyUnicode_Check(last.get()) && PyUnicode_CompareWithASCIIString(last.get(), "0") == 0;
}

// Drops every triple of items whose third ends in "0". 0 or -1.
int RemoveUnmodifiedSerializedData(Entry*, PyObject* items) {
  if (!PyList_Check(items)) {
    vorn::RaiseExpected("list", items);
    return -1;
  }
  Py_ssize_t i = 2;
  while (i < PyList_GET_SIZE(items)) {
    const PyRef item = PyRef::Borrow(PyList_GET_ITEM(items, i));
    const int unmodified = EndsUnmodified(item.get());
    if (unmodified < 0) return -1;
    if (!unmodified) {
      i += 3;
    } else if (PyList_SetSlice(items, i - 2, i + 1, nullptr) < 0) {
      return -1;
    }
  }
  return 0;
}

// Deletes from the scope's stored records those this file's scans of the
// discarded scopes produced; other files' and other scopes' stay. Memory
// only: their keys stay known (the caller has marked them for a rescan).
int RemoveScannedDependantData(Entry* self, PyObject* scope_name, PyObject* scanned_scopes) {
  const PyRef list = PyRef::Borrow(StoredList(self, scope_name));
  if (!list) return PyErr_Occurred() ? -1 : 0;
  Py_ssize_t i = 0;
  while (i < PyList_GET_SIZE(list.get())) {
    PyObject* const record = PyList_GET_ITEM(list.get(), i);
    if (!CheckStored(record)) return -1;
    int own = Same(Item(record, api::kSerializedRecordScannedLocationIndex), self->loc);
    if (own > 0) own = PySequence_Contains(scanned_scopes, Item(record, api::kSerializedRecordScopeScannedIndex));
    if (own < 0) return -1;
    if (!own) {
      ++i;
    } else if (PySequence_DelItem(list.get(), i) < 0) {
      return -1;
    }
  }
  return 0;
}

// A key still marked after its scan finished names a record the scan did
// not produce again. When its stored form is gone from memory already (a
// discard of the scopes it was scanned from), the key is forgotten here so
// that its database row, too, leaves at the file's next write. 0 or -1.
int ForgetKeyWithoutRecord(Entry* entry, PyObject* key) {
  Data* const data = entry->_fCrossFileData;
  const int known = HoldsKnownKey(data, key);
  if (known <= 0) return known;
  if (Cross(entry).RemoveInfoKey(data, key) < 0) return -1;
  return PySet_Add(entry->fRemovedKeys, key) < 0 ? -1 : NoteRemovedRecords(data, entry->loc);
}

int RemoveInvalidScans(Entry* self, PyObject* scope_names, PyObject* scan_names, PyObject* changed) {
  if (!PyAnySet_Check(scan_names)) {
    vorn::RaiseExpected("set", scan_names);
    return -1;
  }
  const PyRef keys = PyRef::Steal(
      Cross(self).GetScannedLocNeedsScanInfoKeys(self->_fCrossFileData, self->loc, scope_names, scan_names));
  if (!keys) return -1;
  return ForEachItem(keys.get(), [&](PyObject* key) {
    if (!IsKey(key)) {
      vorn::RaiseExpected("CNestRecordKey", key);
      return -1;
    }
    NestRecordKeyObject* const k = Key(key);
    const int named = PySequence_Contains(scan_names, k->scan_name);
    if (named <= 0) return named;
    const PyRef other = PyRef::Steal(self->ops->_GetOtherPerFile(self, k->for_loc, 0));
    if (!other) return -1;
    if (other.get() != Py_None) {
      if (!IsEntry(other.get())) {
        vorn::RaiseExpected("_CPerFileEntry", other.get());
        return -1;
      }
      Entry* const entry = vorn::As<Entry>(other.get());
      const int removed =
          entry->ops->RemoveSerializedRecords(entry, k->scan_name, k->for_scope, k->scanned_loc, k->scanned_scope);
      if (removed < 0 || (!removed && ForgetKeyWithoutRecord(entry, key) < 0)) return -1;
    }
    return AddToChangedDict(changed, k->for_loc, k->for_scope);
  });
}

// Checks that each name the dependent-data walk gets is a str or None. 0 or -1.
int CheckScopeName(PyObject* name) {
  if (name == Py_None || PyUnicode_Check(name)) return 0;
  vorn::RaiseExpected("str", name);
  return -1;
}

int DiscardInfoForScannedScopes(Entry* self, PyObject* scope_names, int invalidate) {
  Data* const data = self->_fCrossFileData;
  const PyRef names = PyRef::Steal(PySequence_List(scope_names));  // walked more than once
  const PyRef scopes = names ? PyRef::Steal(PySet_New(names.get())) : PyRef();
  if (!scopes) return -1;
  // Their pending writes go: what waits of a discarded scope is not written.
  const PyRef to_write = PyRef::Steal(Cross(self).GetToWriteInfoKeys(data, self->loc, scopes.get(), nullptr));
  if (!to_write || ForEachItem(to_write.get(), [&](PyObject* key) {
        return Cross(self).RemoveCouldNotWriteInfoKey(data, key) < 0 ? -1 : Cross(self).RemoveToWriteInfoKey(data, key);
      }) < 0) {
    return -1;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    if (PyDict_DelItem(self->primary_info_dict, PyList_GET_ITEM(names.get(), i)) == 0) continue;
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) return -1;
    PyErr_Clear();
  }
  if (!invalidate) return 0;
  const PyRef dependents = PyRef::Steal(Cross(self).GetDependentScanKeys(data, self->loc, scopes.get()));
  if (!dependents || Cross(self).AddNeedsScanInfoKeySet(data, dependents.get()) < 0) return -1;
  // Each name once; the walk only reads the set it passes on.
  return ForEachItem(scopes.get(), [&](PyObject* name) {
    return CheckScopeName(name) < 0 ? -1 : self->ops->RemoveScannedDependantData(self, name, scopes.get());
  });
}

PyObject* GetOtherPerFile(Entry* self, PyObject* loc, int create) {
  if (loc == self->loc) return vorn::NewRef(AsObject(self));
  const PyRef per_file = CachePerFileDict(self);
  if (!per_file) return nullptr;
  PyObject* const found = PyDict_GetItemWithError(per_file.get(), loc);
  if (found) return vorn::NewRef(found);
  if (PyErr_Occurred()) return nullptr;
  if (!create) Py_RETURN_NONE;
  return PyObject_CallMethod(self->fInfoCache, "_GetPerFile", "OO", loc, Py_True);
}

// The scan names of the ","-separated scans-done text contain name: 1, 0, -1.
int ScansDoneHolds(PyObject* scans_done, PyObject* name) {
  const PyRef comma = PyRef::Steal(PyUnicode_FromString(","));
  const PyRef names = comma ? PyRef::Steal(PyUnicode_Split(scans_done, comma.get(), -1)) : PyRef();
  return names ? PySequence_Contains(names.get(), name) : -1;
}

// The primary scan counts as done only when its own name is listed: a scan
// whose name merely contains it is another scan.
int IsPrimaryScanDone(Entry* self) {
  const PyRef names = CacheScanNames(self);
  if (!names) return -1;
  const Py_ssize_t n = PyObject_Size(names.get());
  if (n <= 0) return n < 0 ? -1 : 0;
  const PyRef primary = PyRef::Steal(PySequence_GetItem(names.get(), 0));
  if (!primary) return -1;
  if (!PyUnicode_Check(primary.get())) {
    vorn::RaiseExpected("str", primary.get());
    return -1;
  }
  return ScansDoneHolds(self->fScansDone, primary.get());
}

int SetScansDone(Entry* self, PyObject* scans_done) {
  if (!PyUnicode_Check(scans_done)) {
    vorn::RaiseExpected("str", scans_done);
    return -1;
  }
  const int same = PyUnicode_Compare(scans_done, self->fScansDone);
  if (same == -1 && PyErr_Occurred()) return -1;
  if (same == 0) return 0;
  vorn::SetRef(self->fScansDone, vorn::NewRef(scans_done));
  self->fScansDoneNeedsToBeWritten = true;
  return 0;
}

PyObject* GetScopeNamesInMemory(Entry* self) {
  // Made from a dict, which sizes the set at once: one grown name by name
  // could list the names in another order.
  const PyRef names = PyRef::Steal(StoredScopeNames(self));
  return names ? PySet_New(names.get()) : nullptr;
}

// ---- stored records and the database write-out ----

PyObject* GetRecordKey(Entry* self, PyObject* for_scope, PyObject* record) {
  if (!CheckStored(record)) return nullptr;
  return HeldOrNewKey(self->_fCrossFileData, self->loc, for_scope, Item(record, 0), Item(record, 1), Item(record, 2));
}

int IncompletenessOfStored(PyObject* value);

// ---- partial records ----
//
// A file's own primary record one of whose lines a walk cut short at its
// limit is written with what it has, as the unchanged file will give no
// more; the file's scans-done text then names its scope after kPartialMark,
// so that the record reads back cut short in a later run, which has no
// reason to scan the file again. A new time of the file empties the text,
// the names with it. Any other record a walk cut short (one a derived scan
// made from a scope cut short, say) is written and named so too, by its
// whole key. A record incomplete for any other reason (the line under
// edit) is not written: a later scan may not meet it again.
constexpr Py_UCS4 kPartialMark = '!';

// Whether the key is of the entry's own primary record of its scope: 1, 0, -1.
int IsOwnPrimaryKey(Entry* self, NestRecordKeyObject* k) {
  const PyRef names = CacheScanNames(self);
  const PyRef primary = names && PyObject_Size(names.get()) > 0 ? PyRef::Steal(PySequence_GetItem(names.get(), 0))
                                                                : PyRef();
  if (!primary) return PyErr_Occurred() ? -1 : 0;
  int same = Same(k->scan_name, primary.get());
  if (same > 0) same = Same(k->scanned_loc, self->loc);
  if (same > 0) same = Same(k->scanned_scope, k->for_scope);
  return same;
}

PyRef PartialName(PyObject* scope) { return PyRef::Steal(PyUnicode_FromFormat("%c%U", kPartialMark, scope)); }

// The partial name of a record other than the file's own primary one: its
// scope, scan name, scanned scope and scanned file's URL after
// kPartialMark, joined by tabs (no name holds one), with "%" and "," of the
// URL escaped so that the name holds no comma of the text's.
PyRef KeyPartialName(NestRecordKeyObject* k) {
  PyRef url = PyRef::Steal(PyObject_GetAttrString(k->scanned_loc, "fUrl"));
  if (url && !PyUnicode_Check(url.get())) url = PyRef::Steal(PyObject_Str(url.get()));
  for (const auto& [from, to] : {std::pair{"%", "%25"}, std::pair{",", "%2C"}}) {
    const PyRef a = url ? PyRef::Steal(PyUnicode_FromString(from)) : PyRef();
    const PyRef b = a ? PyRef::Steal(PyUnicode_FromString(to)) : PyRef();
    url = b ? PyRef::Steal(PyUnicode_Replace(url.get(), a.get(), b.get(), -1)) : PyRef();
  }
  return url ? PyRef::Steal(PyUnicode_FromFormat("%c%S\t%S\t%S\t%U", kPartialMark, k->for_scope, k->scan_name,
                                                 k->scanned_scope, url.get()))
             : PyRef();
}

// The partial name of the key's record: own says whether it is the file's
// own primary record.
PyRef PartialNameOfKey(NestRecordKeyObject* k, int own) {
  return own ? PartialName(k->for_scope) : KeyPartialName(k);
}

bool MayNamePartial(PyObject* scans_done) {
  return PyUnicode_Check(scans_done) &&
         PyUnicode_FindChar(scans_done, kPartialMark, 0, PyUnicode_GET_LENGTH(scans_done), 1) >= 0;
}

// Names the key's record in the scans-done text as partial, or takes its
// name out. 0 or -1.
int NoteKeyPartial(Entry* self, NestRecordKeyObject* k, int own, bool partial) {
  if (!partial && !MayNamePartial(self->fScansDone)) return 0;
  const PyRef name = PartialNameOfKey(k, own);
  const PyRef comma = name ? PyRef::Steal(PyUnicode_FromString(",")) : PyRef();
  const PyRef pieces = comma ? PyRef::Steal(PyUnicode_GET_LENGTH(self->fScansDone)
                                                ? PyUnicode_Split(self->fScansDone, comma.get(), -1)
                                                : PyList_New(0))
                             : PyRef();
  if (!pieces) return -1;
  const int held = PySequence_Contains(pieces.get(), name.get());
  if (held < 0) return -1;
  if (held == partial) return 0;
  const PyRef names = PyRef::Steal(PySet_New(pieces.get()));
  if (!names || (partial ? PySet_Add(names.get(), name.get()) : PySet_Discard(names.get(), name.get())) < 0) {
    return -1;
  }
  const PyRef sorted = PyRef::Steal(PySequence_List(names.get()));
  if (!sorted || PyList_Sort(sorted.get()) < 0) return -1;
  const PyRef text = PyRef::Steal(PyUnicode_Join(comma.get(), sorted.get()));
  return text ? self->ops->SetScansDone(self, text.get()) : -1;
}

// Whether the key's record, as the database holds it, was stored partial:
// its file's scans-done text names it so (the file's own primary record by
// its scope, another by its key). A record made since, still to be
// written, carries its own incompleteness. 1, 0 or -1.
int StoredPartial(Entry* self, PyObject* key) {
  if (!MayNamePartial(self->fScansDone) || !IsKey(key)) return 0;
  const int waiting = PySet_Contains(self->_fCrossFileData->_fAllToWriteInfoKeys, key);
  if (waiting != 0) return waiting < 0 ? -1 : 0;
  NestRecordKeyObject* const k = Key(key);
  const int own = IsOwnPrimaryKey(self, k);
  const PyRef name = own < 0 ? PyRef() : PartialNameOfKey(k, own);
  return name ? ScansDoneHolds(self->fScansDone, name.get()) : -1;
}

// Whether a record of this incompleteness goes to the database: a complete
// one, and one cut short by a walk's limit (named partial as it goes).
bool IsWritable(int incomplete) {
  return incomplete == api::kComplete || incomplete == api::kIncompleteWalkCutShort;
}

// Whether the key's stored record goes to the database as a row: its
// incompleteness writable, its data of four parts, the last "1" (modified
// since written). 1 with parts, *incomplete and *own set; 0; -1.
int RowParts(Entry* self, NestRecordKeyObject* k, PyObject* record, PyRef (&parts)[4], int* incomplete, int* own) {
  *incomplete = IncompletenessOfStored(Item(record, api::kSerializedRecordIncompleteIndex));
  if (*incomplete < 0) return -1;
  // Only the file's own primary record names its scope partial or takes
  // the name out: another record of the scope goes by its key.
  const bool asks_own = *incomplete == api::kIncompleteWalkCutShort ||
                        (*incomplete == api::kComplete && MayNamePartial(self->fScansDone));
  *own = asks_own ? IsOwnPrimaryKey(self, k) : 0;
  if (*own < 0) return -1;
  if (!IsWritable(*incomplete)) return 0;
  const int split = SplitFour(Item(record, api::kSerializedRecordSerializedDataIndex), parts);
  if (split <= 0) return split;
  return PyBytes_GET_SIZE(parts[3].get()) == 1 && PyBytes_AS_STRING(parts[3].get())[0] == '1';
}

PyObject* GetDatabaseRecords(Entry* self, PyObject* keys) {
  Data* const data = self->_fCrossFileData;
  const PyRef rows = PyRef::Steal(PyList_New(0));
  PyRef no_row;
  const PyRef minus_one = PyRef::Steal(PyLong_FromLong(-1));
  const PyRef iter = rows && minus_one ? PyRef::Steal(PyObject_GetIter(keys)) : PyRef();
  if (!iter) return nullptr;
  while (const PyRef key = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (!IsKey(key.get())) {
      vorn::RaiseExpected("CNestRecordKey", key.get());
      return nullptr;
    }
    NestRecordKeyObject* const k = Key(key.get());
    if (vorn::AssertionsEnabled()) {
      const int stale = PySet_GET_SIZE(data->_fAllNeedsScanInfoKeys) == 0
                          ? 0
                          : PySet_Contains(data->_fAllNeedsScanInfoKeys, key.get());
      if (stale < 0 || (stale && !FailAssertion())) return nullptr;
    }
    bool appended = false;
    const PyRef list = PyRef::Borrow(StoredList(self, k->for_scope));
    if (!list && PyErr_Occurred()) return nullptr;
    for (Py_ssize_t i = 0; list && i < PyList_GET_SIZE(list.get()); ++i) {
      const PyRef record = PyRef::Borrow(PyList_GET_ITEM(list.get(), i));
      const PyRef record_key = PyRef::Steal(self->ops->_GetRecordKey(self, k->for_scope, record.get()));
      if (!record_key) return nullptr;
      const int match = Same(record_key.get(), key.get());
      if (match < 0) return nullptr;
      if (!match) continue;
      PyRef parts[4];
      int incomplete = 0, own = 0;
      const int yields = RowParts(self, k, record.get(), parts, &incomplete, &own);
      if (yields < 0) return nullptr;
      if (!yields) continue;
      if (NoteKeyPartial(self, k, own, incomplete != api::kComplete) < 0) return nullptr;
      const PyRef row =
          PyRef::Steal(PyTuple_Pack(10, self->loc, k->for_scope, k->scan_name, k->scanned_loc, k->scanned_scope,
                                    Item(record.get(), api::kSerializedRecordScopesSeenIndex), parts[1].get(),
                                    parts[2].get(), parts[0].get(), minus_one.get()));
      if (!row || PyList_Append(rows.get(), row.get()) < 0) return nullptr;
      appended = true;
    }
    if (appended) continue;
    if (!no_row) {
      no_row = PyRef::Steal(PySet_New(nullptr));
      if (!no_row) return nullptr;
    }
    if (PySet_Add(no_row.get(), key.get()) < 0) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  return PyTuple_Pack(2, rows.get(), no_row ? no_row.get() : Py_None);
}

// The stored record with its data's last byte (the modified flag) set to flag.
PyObject* WithFlag(PyObject* record, char flag) {
  PyObject* const data = Item(record, api::kSerializedRecordSerializedDataIndex);
  if (!PyBytes_Check(data) || PyBytes_GET_SIZE(data) == 0) {
    vorn::RaiseExpected("bytes", data);
    return nullptr;
  }
  PyRef fresh = PyRef::Steal(PyBytes_FromStringAndSize(PyBytes_AS_STRING(data), PyBytes_GET_SIZE(data)));
  if (!fresh) return nullptr;
  PyBytes_AS_STRING(fresh.get())[PyBytes_GET_SIZE(data) - 1] = flag;
  PyObject* const written = PyTuple_Pack(6, Item(record, 0), Item(record, 1), Item(record, 2), fresh.get(),
                                         Item(record, 4), Item(record, 5));
  if (written) UntrackIfInert(written);
  return written;
}

int AfterSuccessfulDatabaseWrite(Entry* self, PyObject* records) {
  const PyRef iter = PyRef::Steal(PyObject_GetIter(records));
  if (!iter) return -1;
  while (const PyRef row = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (!PyTuple_Check(row.get()) || PyTuple_GET_SIZE(row.get()) < 5) {
      vorn::RaiseExpected("tuple", row.get());
      return -1;
    }
    PyObject* const for_scope = PyTuple_GET_ITEM(row.get(), 1);
    const PyRef list = PyRef::Borrow(StoredList(self, for_scope));
    if (!list) {
      if (PyErr_Occurred()) return -1;
      if (!vorn::AssertionsEnabled()) continue;
      const PyRef message = PyRef::Steal(PyUnicode_FromFormat("scope is missing: %S", for_scope));
      if (message) PyErr_SetObject(PyExc_AssertionError, message.get());
      return -1;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
      PyObject* const record = PyList_GET_ITEM(list.get(), i);
      if (!CheckStored(record)) return -1;
      int match = 1;
      for (Py_ssize_t f = 0; f < 3 && match > 0; ++f) match = Same(Item(record, f), PyTuple_GET_ITEM(row.get(), 2 + f));
      if (match < 0) return -1;
      if (!match) continue;
      PyObject* const data = Item(record, api::kSerializedRecordSerializedDataIndex);
      if (vorn::AssertionsEnabled() && PyBytes_Check(data) &&
          (PyBytes_GET_SIZE(data) == 0 || PyBytes_AS_STRING(data)[PyBytes_GET_SIZE(data) - 1] != '1')) {
        return FailAssertion() ? 0 : -1;
      }
      PyObject* const written = WithFlag(record, '0');
      if (!written || PyList_SetItem(list.get(), i, written) < 0) return -1;
      Stored(list.get(), written);
      break;
    }
  }
  return PyErr_Occurred() ? -1 : 0;
}

// Asserts what a stored record needs: a scanned location and scope, data,
// and no None location in the scopes-seen map. 0 or -1.
int AssertStorable(PyObject* key, PyObject* serialized, PyObject* scopes_seen) {
  if (!vorn::AssertionsEnabled()) return 0;
  NestRecordKeyObject* const k = Key(key);
  const int empty = PyObject_Not(serialized);
  if (empty < 0) return -1;
  if (k->scanned_loc == Py_None || k->scanned_scope == Py_None || empty) return FailAssertion() ? 0 : -1;
  if (!scopes_seen || scopes_seen == Py_None || !PyDict_Check(scopes_seen)) return 0;
  PyObject *pair, *time;
  Py_ssize_t pos = 0;
  while (PyDict_Next(scopes_seen, &pos, &pair, &time)) {
    if (PyTuple_Check(pair) && PyTuple_GET_SIZE(pair) > 0 && PyTuple_GET_ITEM(pair, 0) == Py_None) {
      PyErr_SetObject(PyExc_AssertionError, scopes_seen);
      return -1;
    }
  }
  return 0;
}

// The data part: blob, class equivs, import equivs and the flag, joined by NULs.
PyObject* JoinData(PyObject* serialized, PyObject* class_equivs, PyObject* imports_equivs, int modified) {
  PyObject* const pieces[] = {serialized, class_equivs, imports_equivs};
  Py_ssize_t size = 3 + 1;
  for (PyObject* piece : pieces) {
    if (!PyBytes_Check(piece)) {
      vorn::RaiseExpected("bytes", piece);
      return nullptr;
    }
    size += PyBytes_GET_SIZE(piece);
  }
  PyObject* const data = PyBytes_FromStringAndSize(nullptr, size);
  if (!data) return nullptr;
  char* out = PyBytes_AS_STRING(data);
  for (PyObject* piece : pieces) {
    std::memcpy(out, PyBytes_AS_STRING(piece), PyBytes_GET_SIZE(piece));
    out += PyBytes_GET_SIZE(piece);
    *out++ = '\0';
  }
  *out = modified ? '1' : '0';
  return data;
}

// Whether two data parts differ in anything but their last byte: 1, 0.
int DataChanged(PyObject* old_data, PyObject* new_data) {
  if (!PyBytes_Check(old_data) || PyBytes_GET_SIZE(old_data) != PyBytes_GET_SIZE(new_data)) return 1;
  const Py_ssize_t n = PyBytes_GET_SIZE(new_data);
  return n > 0 && std::memcmp(PyBytes_AS_STRING(old_data), PyBytes_AS_STRING(new_data), n - 1) != 0;
}

// A record read from the database brings no decoded record, so its key's
// dependencies come from the row's scopes-seen map: otherwise a change of a
// scope it saw would never ask for its scan again.
int RegisterRowDependencies(Entry* self, PyObject* key, PyObject* info, PyObject* scopes_seen) {
  if ((info && info != Py_None) || !scopes_seen || scopes_seen == Py_None) return 0;
  api::ScopeDependantCacheObject* const deps = self->_fCrossFileData->_fDependentScans;
  return deps->ops->AddToCache(deps, key, Py_True, scopes_seen);
}

// A record is about to be kept under key: a scope that had none is in memory
// now, and a key removed before is not any more. 0 or -1.
int BeforeRecordKept(Entry* self, PyObject* key, PyObject* scope, bool new_scope) {
  PyObject* const not_loaded = self->db_scope_names_not_loaded;
  if (new_scope && Py_IS_TYPE(not_loaded, &PySet_Type) && PySet_Discard(not_loaded, scope) < 0) return -1;
  return PySet_GET_SIZE(self->fRemovedKeys) != 0 && PySet_Discard(self->fRemovedKeys, key) < 0 ? -1 : 0;
}

// A record kept after those of its scope: its key is known, and waits to be
// written unless the database holds it already. 1 (the stored records
// changed), or -1.
int AfterRecordAdded(Entry* self, PyObject* key, PyObject* info, PyObject* scopes_seen) {
  Data* const data = self->_fCrossFileData;
  if (Cross(self).AddInfoKey(data, key, info, 1) < 0) return -1;
  if (RegisterRowDependencies(self, key, info, scopes_seen) < 0) return -1;
  if (api::ValidOnDiskMtime(self->disk_mtime)) {
    const int in_db = HoldsInDatabaseKey(data, key);
    if (in_db < 0 || (!in_db && Cross(self).AddToWriteInfoKey(data, key) < 0)) return -1;
  }
  return 1;
}

// A caller's incompleteness as one of kComplete, kIncomplete and
// kIncompleteWalkCutShort (a script's true value is kIncomplete).
int IncompletenessOfKind(int incomplete) {
  if (incomplete == api::kComplete || incomplete == api::kIncompleteWalkCutShort) return incomplete;
  return api::kIncomplete;
}

// The stored record's last field for an incompleteness: False, True, or
// the number kIncompleteWalkCutShort.
PyRef StoredIncompleteness(int incomplete) {
  switch (IncompletenessOfKind(incomplete)) {
    case api::kComplete:
      return PyRef::Borrow(Py_False);
    case api::kIncomplete:
      return PyRef::Borrow(Py_True);
    default:
      return PyRef::Steal(PyLong_FromLong(api::kIncompleteWalkCutShort));
  }
}

// The incompleteness a stored record's last field keeps, or -1.
int IncompletenessOfStored(PyObject* value) {
  if (value == Py_False) return api::kComplete;
  if (value == Py_True) return api::kIncomplete;
  if (PyLong_CheckExact(value)) {
    const long kind = PyLong_AsLong(value);
    if (kind == api::kIncompleteWalkCutShort) return kind;
    if (kind == -1 && PyErr_Occurred()) return -1;
  }
  if (vorn::AssertionsEnabled()) {
    FailAssertion();
    return -1;
  }
  const int truth = PyObject_IsTrue(value);
  return truth < 0 ? -1 : truth ? api::kIncomplete : api::kComplete;
}

int SetSerializedRecord(Entry* self, PyObject* key, PyObject* serialized, PyObject* class_equivs,
                        PyObject* imports_equivs, int modified, PyObject* scopes_seen, int incomplete, PyObject* info) {
  if (!IsKey(key)) {
    vorn::RaiseExpected("CNestRecordKey", key);
    return -1;
  }
  if (AssertStorable(key, serialized, scopes_seen) < 0) return -1;
  NestRecordKeyObject* const k = Key(key);
  Data* const data = self->_fCrossFileData;
  const PyRef joined = PyRef::Steal(JoinData(serialized, class_equivs, imports_equivs, modified));
  const PyRef kind = joined ? StoredIncompleteness(incomplete) : PyRef();
  const PyRef record =
      kind ? PyRef::Steal(PyTuple_Pack(6, k->scan_name, k->scanned_loc, k->scanned_scope, joined.get(),
                                       scopes_seen ? scopes_seen : Py_None, kind.get()))
           : PyRef();
  if (!record) return -1;
  UntrackIfInert(record.get());
  PyRef list = PyRef::Borrow(StoredList(self, k->for_scope));
  const bool new_scope = !list;
  if (new_scope) {
    if (PyErr_Occurred()) return -1;
    list = PyRef::Steal(NewStoredList());
    if (!list || PyDict_SetItem(self->serialized_data_dict, k->for_scope, list.get()) < 0) return -1;
  }
  if (BeforeRecordKept(self, key, k->for_scope, new_scope) < 0) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
    PyObject* const old = PyList_GET_ITEM(list.get(), i);
    if (!CheckStored(old)) return -1;
    int match = 1;
    for (Py_ssize_t f = 0; f < 3 && match > 0; ++f) match = Same(Item(old, f), Item(record.get(), f));
    if (match < 0) return -1;
    if (!match) continue;
    const PyRef old_record = PyRef::Borrow(old);
    const int changed = DataChanged(Item(old, 3), joined.get());
    Py_INCREF(record.get());
    PyList_SetItem(list.get(), i, record.get());  // steals the new reference, drops the old record
    Stored(list.get(), record.get());
    if (Cross(self).AddInfoKey(data, key, info, 1) < 0) return -1;
    if (RegisterRowDependencies(self, key, info, scopes_seen) < 0) return -1;
    if (self->disk_mtime != api::kFileModifiedInMemoryMtime) {
      const int in_db = changed ? 0 : HoldsInDatabaseKey(data, key);
      if (in_db < 0 || (!in_db && Cross(self).AddToWriteInfoKey(data, key) < 0)) return -1;
    }
    const int was_incomplete = IncompletenessOfStored(Item(old_record.get(), api::kSerializedRecordIncompleteIndex));
    if (was_incomplete < 0) return -1;
    return changed || was_incomplete != IncompletenessOfKind(incomplete);
  }
  if (PyList_Append(list.get(), record.get()) < 0) return -1;
  Stored(list.get(), record.get());
  return AfterRecordAdded(self, key, info, scopes_seen);
}

// A removed record's key leaves the key sets, and is remembered so that the
// file's next write deletes its row from the database too.
int AfterRecordRemoved(Entry* self, PyObject* for_scope, PyObject* record) {
  const PyRef key = PyRef::Steal(self->ops->_GetRecordKey(self, for_scope, record));
  if (!key || Cross(self).RemoveInfoKey(self->_fCrossFileData, key.get()) < 0) return -1;
  if (PySet_Add(self->fRemovedKeys, key.get()) < 0) return -1;
  return NoteRemovedRecords(self->_fCrossFileData, self->loc);
}

int RemoveSerializedRecords(Entry* self, PyObject* scan_name, PyObject* for_scope, PyObject* scanned_loc,
                            PyObject* scanned_scope) {
  const PyRef list = PyRef::Borrow(StoredList(self, for_scope));
  if (!list) return PyErr_Occurred() ? -1 : 0;
  const int any_scan = PyUnicode_Check(scan_name) && PyUnicode_CompareWithASCIIString(scan_name, "*") == 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
    const PyRef record = PyRef::Borrow(PyList_GET_ITEM(list.get(), i));
    if (!CheckStored(record.get())) return -1;
    int match = Same(Item(record.get(), 1), scanned_loc);
    if (match > 0) match = Same(Item(record.get(), 2), scanned_scope);
    if (match > 0 && !any_scan) match = Same(Item(record.get(), 0), scan_name);
    if (match < 0) return -1;
    if (!match) continue;
    if (PySequence_DelItem(list.get(), i) < 0) return -1;
    return self->ops->_AfterRecordRemoved(self, for_scope, record.get()) < 0 ? -1 : 1;
  }
  return 0;
}

// A scope name whose hash or == could run a script's code (not an exact
// str) is looked up in the plain dict: that code could make the rows plain
// while the native table is being searched. 0 or -1.
int PlainForLookup(Entry* self, PyObject* scope) {
  return self->fNativeStored && !IsInert(scope) ? MakeStoredPlain(self) : 0;
}

Py_ssize_t CountStored(Entry* self, PyObject* scope_name) {
  if (scope_name && PlainForLookup(self, scope_name) < 0) return -1;
  if (StoredRows* const native = self->fNativeStored) {
    if (!scope_name || scope_name == Py_None) return native->RowCount();
    const int64_t found = native->Find(scope_name);
    if (found == -2) return -1;
    return found < 0 ? 0 : static_cast<Py_ssize_t>(native->At(found).Count());
  }
  if (scope_name && scope_name != Py_None) {
    PyObject* const list = StoredList(self, scope_name);
    return list ? PyList_GET_SIZE(list) : (PyErr_Occurred() ? -1 : 0);
  }
  Py_ssize_t total = 0;
  PyObject *scope, *list;
  Py_ssize_t pos = 0;
  while (PyDict_Next(self->serialized_data_dict, &pos, &scope, &list)) {
    if (!PyList_Check(list)) {
      vorn::RaiseExpected("list", list);
      return -1;
    }
    total += PyList_GET_SIZE(list);
  }
  return total;
}

// Calls fn(scan_name, scanned_loc, scanned_scope) for each stored record of
// the scope, merged or not (a record set aside until its scan runs again is
// stored all the same, and goes back to the database). 0 or -1.
template <typename Fn>
int ForEachStoredRecord(Entry* self, PyObject* scope_name, Fn fn) {
  if (PlainForLookup(self, scope_name) < 0) return -1;
  if (self->fNativeStored) {
    HeldRows rows;
    const int found = rows.Hold(*self->fNativeStored, scope_name);
    for (size_t i = 0; found > 0 && i < rows.Count(); ++i) {
      const StoredRows::Row& row = rows.At(i);
      if (fn(row.scan_name, row.scanned_loc, row.scanned_scope) < 0) return -1;
    }
    return found < 0 ? -1 : 0;
  }
  const PyRef list = PyRef::Borrow(StoredList(self, scope_name));
  if (!list) return PyErr_Occurred() ? -1 : 0;
  const PyRef records = PyRef::Steal(PySequence_List(list.get()));  // stable while compared
  if (!records) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.get()); ++i) {
    PyObject* const record = PyList_GET_ITEM(records.get(), i);
    if (!CheckStored(record) || fn(Item(record, 0), Item(record, 1), Item(record, 2)) < 0) return -1;
  }
  return 0;
}

// The stored records of a scope made by one scan: how many, and whether the
// record scanned from (scanned_loc, scanned_scope) is among them. 0 or -1.
int CountScanRecords(Entry* self, PyObject* scope_name, PyObject* scan_name, PyObject* scanned_loc,
                     PyObject* scanned_scope, Py_ssize_t* count, bool* has_scanned) {
  *count = 0;
  *has_scanned = false;
  return ForEachStoredRecord(self, scope_name, [&](PyObject* scan, PyObject* loc, PyObject* scope) {
    int match = Same(scan, scan_name);
    if (match <= 0) return match;
    ++*count;
    if (*has_scanned) return 1;
    match = Same(loc, scanned_loc);
    if (match > 0) match = Same(scope, scanned_scope);
    if (match < 0) return -1;
    *has_scanned = match > 0;
    return 1;
  });
}

// The (scanned_loc, scanned_scope) of each stored record of the scope that
// the scan made: a new list, or null.
PyObject* ScanRecordSources(Entry* self, PyObject* scope_name, PyObject* scan_name) {
  PyRef sources = PyRef::Steal(PyList_New(0));
  if (!sources) return nullptr;
  const int done = ForEachStoredRecord(self, scope_name, [&](PyObject* scan, PyObject* loc, PyObject* scope) {
    const int match = Same(scan, scan_name);
    if (match <= 0) return match;
    const PyRef source = PyRef::Steal(PyTuple_Pack(2, loc, scope));
    return source ? PyList_Append(sources.get(), source.get()) : -1;
  });
  return done < 0 ? nullptr : sources.release();
}

Py_ssize_t GetSerializedDataCount(Entry* self, PyObject* scope_name) {
  const Py_ssize_t n = CountStored(self, scope_name);
  if (n >= 0) return n;
  const PyRef where = PyRef::Steal(PyUnicode_FromString("_CPerFileEntry.GetSerializedDataCount"));
  PyErr_WriteUnraisable(where.get());
  return 0;
}

// ---- retrieval and freshness ----

// Calls fn(pair, loc, time) for each entry of a scopes-seen dict, whose keys
// are tuples led by a location. Walks a snapshot, as fn may run any code.
// fn returns 1 to go on, or 0 or -1 to stop with that; 1 when all went by.
template <class Fn>
int ForEachSeen(PyObject* seen, Fn fn) {
  if (!PyDict_Check(seen)) {
    vorn::RaiseExpected("dict", seen);
    return -1;
  }
  const PyRef items = PyRef::Steal(PyDict_Items(seen));
  if (!items) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* const pair = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 0);
    PyObject* const time = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1);
    if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) < 1) {
      vorn::RaiseExpected("tuple", pair);
      return -1;
    }
    const int status = fn(pair, PyTuple_GET_ITEM(pair, 0), time);
    if (status <= 0) return status;
  }
  return 1;
}

int CheckScopesSeen(Entry* self, PyObject* scopes_seen) {
  if (!PyDict_Check(scopes_seen)) {
    vorn::RaiseExpected("dict", scopes_seen);
    return -1;
  }
  const PyRef per_file = CachePerFileDict(self);
  if (!per_file) return -1;
  return ForEachSeen(scopes_seen, [&](PyObject*, PyObject* loc, PyObject* time) {
    PyRef entry = PyRef::Borrow(PyDict_GetItemWithError(per_file.get(), loc));
    if (!entry) {
      if (PyErr_Occurred()) return -1;
      entry = PyRef::Steal(self->ops->_GetOtherPerFile(self, loc, 1));
      if (!entry) return -1;
    }
    if (!IsEntry(entry.get())) {
      vorn::RaiseExpected("_CPerFileEntry", entry.get());
      return -1;
    }
    const double recorded = PyFloat_AsDouble(time);
    if (recorded == -1.0 && PyErr_Occurred()) return -1;
    const double current = vorn::As<Entry>(entry.get())->disk_mtime;
    if (recorded == current) return 1;
    const PyRef now = PyRef::Steal(PyFloat_FromDouble(current));
    const PyRef args = now ? PyRef::Steal(PyTuple_Pack(3, loc, time, now.get())) : PyRef();
    if (!args || Log(self, "mtimes mismatch for %r: %r != %r", args.get()) < 0) return -1;
    return 0;
  });
}

int AddToNeedsScanDict(Entry*, PyObject* needs_scan_dict, PyObject* loc, PyObject* scope_name, PyObject* scan_name) {
  if (!PyDict_Check(needs_scan_dict)) {
    vorn::RaiseExpected("dict", needs_scan_dict);
    return -1;
  }
  const PyRef pair = PyRef::Steal(PyTuple_Pack(2, loc, scope_name));
  if (!pair) return -1;
  PyRef scans = PyRef::Borrow(PyDict_GetItemWithError(needs_scan_dict, pair.get()));
  if (!scans) {
    if (PyErr_Occurred()) return -1;
    scans = PyRef::Steal(PySet_New(nullptr));
    if (!scans || PyDict_SetItem(needs_scan_dict, pair.get(), scans.get()) < 0) return -1;
  }
  return PySet_Add(scans.get(), scan_name);
}

// The record decoded from a stored record's data under its key, or None
// when it cannot be decoded.
PyObject* DecodeData(Entry* self, PyObject* key, int is_incomplete, PyObject* data) {
  const PyRef serializer = CacheSerializer(self);
  if (!serializer) return nullptr;
  if (!IsSerializer(serializer.get())) {
    vorn::RaiseExpected("CNestRecordSerializer", serializer.get());
    return nullptr;
  }
  // A record read back from the database was cut short when written.
  const int partial = is_incomplete ? 0 : StoredPartial(self, key);
  const PyRef mtime = partial < 0 ? PyRef() : PyRef::Steal(PyFloat_FromDouble(self->disk_mtime));
  if (!mtime) return nullptr;
  auto* const s = vorn::As<NestRecordSerializerObject>(serializer.get());
  return s->ops->ReadNestRecord(s, key, mtime.get(), partial ? api::kIncompleteWalkCutShort : is_incomplete, data);
}

// The record decoded from a stored record whose key (the one
// _GetRecordKey gives) is known, or None when it cannot be decoded.
PyObject* DecodeStored(Entry* self, PyObject* key, PyObject* record) {
  const int is_incomplete = IncompletenessOfStored(Item(record, api::kSerializedRecordIncompleteIndex));
  if (is_incomplete < 0) return nullptr;
  return DecodeData(self, key, is_incomplete, Item(record, api::kSerializedRecordSerializedDataIndex));
}

// The record decoded from a row kept natively, as DecodeStored decodes the
// stored record the row stands for. The decoder reads the blob at the front
// of the data and nothing past what it needs, so a blob that decodes alone
// decodes the same with the rest of the data behind it; only one that does
// not is decoded again from the data joined as the stored record holds it.
PyObject* DecodeRow(Entry* self, PyObject* key, PyObject* blob) {
  PyRef info = PyRef::Steal(DecodeData(self, key, 0, blob));
  if (!info || info.get() != Py_None) return info.release();
  PyObject* const empty = gState->empty_bytes.get();
  const PyRef joined = PyRef::Steal(JoinData(blob, empty, empty, 0));
  return joined ? DecodeData(self, key, 0, joined.get()) : nullptr;
}

PyObject* CreateInfoFromSerializedRecord(Entry* self, PyObject* scope_name, PyObject* record) {
  if (!CheckStored(record)) return nullptr;
  const PyRef key = PyRef::Steal(
      HeldOrNewKey(self->_fCrossFileData, self->loc, scope_name, Item(record, 0), Item(record, 1), Item(record, 2)));
  return key ? DecodeStored(self, key.get(), record) : nullptr;
}

// A stored record that cannot be decoded gives None (no assertion: it may
// come from a damaged database); the caller asks for its scan again.
PyObject* GetNestRecordForKey(Entry* self, PyObject* key, PyObject* record) {
  Data* const data = self->_fCrossFileData;
  PyRef found = PyRef::Steal(Cross(self).LookupExistingSourceInfo(data, key));
  if (!found || found.get() != Py_None) return found.release();
  found = PyRef::Steal(self->ops->CreateInfoFromSerializedRecord(self, Key(key)->for_scope, record));
  if (!found || Cross(self).UpdateExistingSourceInfo(data, key, found.get()) < 0) return nullptr;
  return found.release();
}

// A stored record's fields as the merge list reads them: a stored record
// tuple's, or a row's kept natively (record nullptr: no scopes seen, not
// incomplete, its blob alone).
struct StoredView {
  PyObject* record;
  PyObject* scan_name;
  PyObject* scanned_loc;
  PyObject* scanned_scope;
  PyObject* seen;
  PyObject* blob;
};

// Reports an undecodable record once (its key then needs a scan, so it is
// not decoded again until a scan replaces it) and asks for its scan.
int MarkUndecodable(Entry* self, PyObject* key, PyObject* needs_scan_dict, const StoredView& view) {
  const PyRef message = PyRef::Steal(PyUnicode_FromString("Could not create CNestRecord for %r"));
  const PyRef args = message ? PyRef::Steal(PyTuple_Pack(1, key)) : PyRef();
  if (!args || CriticalLog(message.get(), args.get()) < 0) return -1;
  if (Cross(self).AddNeedsScanInfoKey(self->_fCrossFileData, key) < 0) return -1;
  return self->ops->AddToNeedsScanDict(self, needs_scan_dict, view.scanned_loc, view.scanned_scope, view.scan_name);
}

// What GetInfoListToMerge builds, record by record.
struct MergeList {
  PyObject* scope_name;
  PyObject* all_scopes_seen;
  PyObject* needs_scan_dict;
  PyObject* primary_scan;
  PyObject* result;
  PyRef own_pair;  // (loc, scope), made when a primary record is taken
  bool have_primary = false;
};

// One stored record into the merge list. 0 or -1.
int TakeForMerge(Entry* self, MergeList& merge, const StoredView& view) {
  Data* const data = self->_fCrossFileData;
  PyObject* const scope_name = merge.scope_name;
  if (view.seen != Py_None) {
    if (!PyDict_Check(view.seen)) {
      vorn::RaiseExpected("dict", view.seen);
      return -1;
    }
    PyObject *pair, *time;
    Py_ssize_t pos = 0;
    while (PyDict_Next(view.seen, &pos, &pair, &time)) {
      if (PySet_Add(merge.all_scopes_seen, pair) < 0) return -1;
    }
  }
  // A row kept natively has the key _GetRecordKey would give its stored record.
  const PyRef key = PyRef::Steal(view.record ? self->ops->_GetRecordKey(self, scope_name, view.record)
                                             : HeldOrNewKey(data, self->loc, scope_name, view.scan_name,
                                                            view.scanned_loc, view.scanned_scope));
  if (!key) return -1;
  const int stale = PySet_GET_SIZE(data->_fAllNeedsScanInfoKeys) == 0
                        ? 0
                        : PySet_Contains(data->_fAllNeedsScanInfoKeys, key.get());
  if (stale < 0) return -1;
  if (stale) {
    return self->ops->AddToNeedsScanDict(self, merge.needs_scan_dict, view.scanned_loc, view.scanned_scope,
                                         view.scan_name);
  }
  PyRef info = PyRef::Steal(Cross(self).LookupExistingSourceInfo(data, key.get()));
  if (!info) return -1;
  if (info.get() == Py_None) {
    if (view.seen != Py_None) {
      const int fresh = self->ops->_CheckScopesSeen(self, view.seen);
      if (fresh < 0) return -1;
      if (!fresh) {
        const PyRef args = PyRef::Steal(PyTuple_Pack(2, view.scanned_loc, view.scanned_scope));
        if (!args || Log(self, "_CheckScopesSeen failed for %r: %r", args.get()) < 0) return -1;
        if (Cross(self).AddNeedsScanInfoKey(data, key.get()) < 0 || NoteKeySetAsideByEdit(self, key.get()) < 0) {
          return -1;
        }
        return self->ops->AddToNeedsScanDict(self, merge.needs_scan_dict, view.scanned_loc, view.scanned_scope,
                                             view.scan_name);
      }
    }
    if (view.seen != Py_None) {
      info = PyRef::Steal(self->ops->_GetNestRecordForKey(self, key.get(), view.record));
    } else {
      // What _GetNestRecordForKey gives when no code ran since the key had
      // no source record: decoded under the key just found (the one it
      // would find again), kept as the key's source record.
      info = PyRef::Steal(view.record ? DecodeStored(self, key.get(), view.record)
                                      : DecodeRow(self, key.get(), view.blob));
      if (info && info.get() != Py_None && Cross(self).UpdateExistingSourceInfo(data, key.get(), info.get()) < 0) {
        return -1;
      }
    }
    if (!info) return -1;
    if (info.get() == Py_None) return MarkUndecodable(self, key.get(), merge.needs_scan_dict, view);
  }
  int is_primary = Same(view.scanned_scope, scope_name);
  if (is_primary > 0) is_primary = Same(view.scan_name, merge.primary_scan);
  if (is_primary < 0) return -1;
  if (!is_primary) return PyList_Append(merge.result, info.get());
  if (!merge.have_primary) {
    if (PyDict_SetItem(self->primary_info_dict, scope_name, info.get()) < 0 ||
        PyList_Insert(merge.result, 0, info.get()) < 0) {
      return -1;
    }
    merge.have_primary = true;
  }
  if (!merge.own_pair) merge.own_pair = PyRef::Steal(PyTuple_Pack(2, self->loc, scope_name));
  return merge.own_pair ? PySet_Add(merge.all_scopes_seen, merge.own_pair.get()) : -1;
}

PyObject* GetInfoListToMerge(Entry* self, PyObject* scope_name, PyObject* all_scopes_seen, PyObject* needs_scan_dict) {
  HeldRows native_rows;
  PyRef list;
  if (PlainForLookup(self, scope_name) < 0) return nullptr;
  if (self->fNativeStored) {
    const int found = native_rows.Hold(*self->fNativeStored, scope_name);
    if (found < 0) return nullptr;
    if (!found) Py_RETURN_NONE;
  } else {
    list = PyRef::Borrow(StoredList(self, scope_name));
    if (!list) {
      if (PyErr_Occurred()) return nullptr;
      Py_RETURN_NONE;
    }
  }
  const PyRef names = CacheScanNames(self);
  const PyRef primary_scan = names ? PyRef::Steal(PySequence_GetItem(names.get(), 0)) : PyRef();
  PyRef result = primary_scan ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!result) return nullptr;
  MergeList merge{scope_name, all_scopes_seen, needs_scan_dict, primary_scan.get(), result.get()};
  if (!list) {
    for (size_t i = 0; i < native_rows.Count(); ++i) {
      const StoredRows::Row& row = native_rows.At(i);
      const StoredView view{nullptr, row.scan_name, row.scanned_loc, row.scanned_scope, Py_None, row.blob};
      if (TakeForMerge(self, merge, view) < 0) return nullptr;
    }
  } else {
    // The records as they stand now, stable while records are decoded: a
    // scope's one record (most scopes) is held, longer lists are copied.
    const Py_ssize_t count = PyList_GET_SIZE(list.get());
    const PyRef records = count == 1 ? PyRef::Borrow(PyList_GET_ITEM(list.get(), 0))
                                     : PyRef::Steal(PySequence_List(list.get()));
    if (!records) return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
      PyObject* const record = count == 1 ? records.get() : PyList_GET_ITEM(records.get(), i);
      if (!CheckStored(record)) return nullptr;
      const StoredView view{record, Item(record, 0), Item(record, 1), Item(record, 2),
                            Item(record, api::kSerializedRecordScopesSeenIndex), nullptr};
      if (TakeForMerge(self, merge, view) < 0) return nullptr;
    }
  }
  if (merge.have_primary) return result.release();
  if (self->ops->AddToNeedsScanDict(self, needs_scan_dict, self->loc, scope_name, primary_scan.get()) < 0) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

int UpdateScopesSeenDiskMtime(Entry* self, PyObject* record, double old_mtime) {
  if (!CheckStored(record)) return -1;
  PyObject* const seen = Item(record, api::kSerializedRecordScopesSeenIndex);
  if (seen == Py_None) return 0;
  const PyRef now = PyRef::Steal(PyFloat_FromDouble(self->disk_mtime));
  if (!now) return -1;
  const int status = ForEachSeen(seen, [&](PyObject* pair, PyObject* loc, PyObject* time) {
    if (vorn::AssertionsEnabled() && loc == Py_None) return FailAssertion() ? 1 : -1;
    if (loc != self->loc) return 1;
    const double recorded = PyFloat_AsDouble(time);
    if (recorded == -1.0 && PyErr_Occurred()) return -1;
    return recorded == old_mtime && PyDict_SetItem(seen, pair, now.get()) < 0 ? -1 : 1;
  });
  return status < 0 ? -1 : 0;
}

// A buffer saved again: the file's records go to the database under the new
// time, whose save replaces every row stored under the old one, so a record
// read back unmodified from the old rows is written again too.
int MarkModifiedForWrite(Entry* self, PyObject* scope, PyObject* list, Py_ssize_t i) {
  PyObject* const record = PyList_GET_ITEM(list, i);
  PyObject* const data = Item(record, api::kSerializedRecordSerializedDataIndex);
  if (!PyBytes_Check(data) || PyBytes_GET_SIZE(data) == 0 ||
      PyBytes_AS_STRING(data)[PyBytes_GET_SIZE(data) - 1] == '1') {
    return 0;
  }
  const PyRef key = PyRef::Steal(self->ops->_GetRecordKey(self, scope, record));
  const int stale = key ? PySet_Contains(self->_fCrossFileData->_fAllNeedsScanInfoKeys, key.get()) : -1;
  if (stale != 0) return stale < 0 ? -1 : 0;
  PyObject* const modified = WithFlag(record, '1');
  if (!modified || PyList_SetItem(list, i, modified) < 0) return -1;
  Stored(list, modified);
  return 0;
}

int UpdateDiskMtime(Entry* self, PyObject* changed, double disk_mtime) {
  if (disk_mtime == self->disk_mtime) return 0;
  Data* const data = self->_fCrossFileData;
  const double old_mtime = self->disk_mtime;
  self->disk_mtime = disk_mtime;
  vorn::SetRef(self->all_db_scope_names, vorn::NewRef(kEmptyFrozenset));
  if (self->ops->_UpdateScopeNamesNotLoaded(self) < 0) return -1;
  const PyRef in_db = PyRef::Steal(Cross(self).GetInDatabaseInfoKeys(data, self->loc, nullptr, nullptr));
  if (!in_db ||
      ForEachItem(in_db.get(), [&](PyObject* key) { return Cross(self).RemoveInDatabaseInfoKey(data, key); }) < 0) {
    return -1;
  }
  const double in_memory = api::kFileModifiedInMemoryMtime;
  if (disk_mtime != in_memory && old_mtime != in_memory) {
    const PyRef scanned = PyRef::Steal(Cross(self).GetScannedLocInfoKeys(data, self->loc, nullptr, nullptr));
    if (!scanned || Cross(self).AddNeedsScanInfoKeySet(data, scanned.get()) < 0) return -1;
    if (PyObject_SetItem(changed, self->loc, scanned.get()) < 0) return -1;
    const PyRef empty = PyRef::Steal(PyUnicode_FromString(""));
    return empty ? self->ops->SetScansDone(self, empty.get()) : -1;
  }
  if (disk_mtime != in_memory) {
    const PyRef own = PyRef::Steal(Cross(self).GetInfoKeysByForLoc(data, self->loc, nullptr, nullptr));
    const int status = own ? ForEachItem(own.get(),
                                        [&](PyObject* key) {
                                          const int stale = PySet_Contains(data->_fAllNeedsScanInfoKeys, key);
                                          if (stale != 0) return stale < 0 ? -1 : 0;
                                          return Cross(self).AddToWriteInfoKey(data, key);
                                        })
                           : -1;
    if (status < 0) return -1;
  }
  const PyRef now = PyRef::Steal(PyFloat_FromDouble(disk_mtime));
  if (!now) return -1;
  PyObject *scope, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(self->primary_info_dict, &pos, &scope, &value)) {
    if (!IsRecord(value)) {
      vorn::RaiseExpected("CNestRecord", value);
      return -1;
    }
    vorn::SetRef(vorn::As<NestRecordObject>(value)->disk_mtime, vorn::NewRef(now.get()));
  }
  if (MakeStoredPlain(self) < 0) return -1;
  pos = 0;
  while (PyDict_Next(self->serialized_data_dict, &pos, &scope, &value)) {
    if (!PyList_Check(value)) {
      vorn::RaiseExpected("list", value);
      return -1;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i) {
      if (self->ops->_UpdateScopesSeenDiskMtime(self, PyList_GET_ITEM(value, i), old_mtime) < 0) return -1;
      if (disk_mtime != in_memory && MarkModifiedForWrite(self, scope, value, i) < 0) return -1;
    }
  }
  return 0;
}

// Rows of removed records leave the database only from a file stored under
// a real disk time; until then (and while the database refuses) the keys wait.
int RemoveRecordsFromDatabase(Entry* self, PyObject* database) {
  if (PySet_GET_SIZE(self->fRemovedKeys) == 0) return 1;
  if (!(api::ValidOnDiskMtime(self->disk_mtime) && self->disk_mtime > api::kFileDoesNotExistMtime)) return 0;
  const PyRef keys = PyRef::Steal(PySequence_List(self->fRemovedKeys));
  const PyRef mtime = keys ? PyRef::Steal(PyFloat_FromDouble(self->disk_mtime)) : PyRef();
  const PyRef done =
      mtime
          ? PyRef::Steal(PyObject_CallMethod(database, "RemoveDataRecords", "OOO", self->loc, keys.get(), mtime.get()))
          : PyRef();
  if (!done) return -1;
  const int ok = PyObject_IsTrue(done.get());
  if (ok <= 0) return ok;
  return PySet_Clear(self->fRemovedKeys) < 0 ? -1 : 1;
}

const api::PerFileEntryOps kOps{ClearAllInfo,
                                UpdateScopeNamesNotLoaded,
                                RemoveUnmodifiedSerializedData,
                                RemoveScannedDependantData,
                                RemoveInvalidScans,
                                GetOtherPerFile,
                                DiscardInfoForScannedScopes,
                                GetDatabaseRecords,
                                AfterSuccessfulDatabaseWrite,
                                SetSerializedRecord,
                                RemoveSerializedRecords,
                                AfterRecordRemoved,
                                GetRecordKey,
                                GetSerializedDataCount,
                                CheckScopesSeen,
                                GetInfoListToMerge,
                                AddToNeedsScanDict,
                                GetNestRecordForKey,
                                CreateInfoFromSerializedRecord,
                                GetScopeNamesInMemory,
                                UpdateDiskMtime,
                                UpdateScopesSeenDiskMtime,
                                IsPrimaryScanDone,
                                SetScansDone,
                                RemoveRecordsFromDatabase};


// ---- StoreNestRecord: a scan's record, with its class and import equivs ----

// Whether haystack (bytes) contains needle (bytes) anywhere.
// The needles are kinds' prefixes (":" and a letter) and ";": each place of
// the needle's first byte is found with memchr, the rest compared there.
bool Contains(PyObject* haystack, PyObject* needle) {
  const Py_ssize_t m = PyBytes_GET_SIZE(needle);
  if (m == 0) return true;
  const char* const wanted = PyBytes_AS_STRING(needle);
  const char* at = PyBytes_AS_STRING(haystack);
  const char* const end = at + PyBytes_GET_SIZE(haystack);
  while (end - at >= m) {
    const auto* const hit = static_cast<const char*>(std::memchr(at, wanted[0], static_cast<size_t>(end - at - m + 1)));
    if (!hit) return false;
    if (std::memcmp(hit + 1, wanted + 1, static_cast<size_t>(m - 1)) == 0) return true;
    at = hit + 1;
  }
  return false;
}
bool StartsWith(PyObject* text, PyObject* prefix) {
  return PyBytes_GET_SIZE(text) >= PyBytes_GET_SIZE(prefix) &&
         std::memcmp(PyBytes_AS_STRING(text), PyBytes_AS_STRING(prefix), PyBytes_GET_SIZE(prefix)) == 0;
}

// Appends value, or its ";"-pieces that start with one of the prefixes, to
// out, made on first need: most records keep no class or import.
int KeepPieces(PyObject* value, PyRef& out, PyObject* p1, PyObject* p2) {
  if (!out) {
    out = PyRef::Steal(PyList_New(0));
    if (!out) return -1;
  }
  if (!Contains(value, gState->semicolon_bytes.get())) return PyList_Append(out.get(), value);
  const PyRef pieces = PyRef::Steal(nf::NonNestedSplit(value, gState->semicolon_bytes.get(), 0, nf::kSplitToEnd, 0));
  if (!pieces) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pieces.get()); ++i) {
    PyObject* const piece = PyList_GET_ITEM(pieces.get(), i);
    if (!PyBytes_Check(piece)) continue;
    if ((StartsWith(piece, p1) || (p2 && StartsWith(piece, p2))) && PyList_Append(out.get(), piece) < 0) return -1;
  }
  return 0;
}

// The stored equivalences a value belongs to: classes when it holds the
// class prefix anywhere, else imports when it holds the import or the
// from-import prefix.
enum class EquivKind { kNeither, kClass, kImport };

EquivKind KindBySearch(PyObject* value) {
  if (Contains(value, *nf::kClassPrefix)) return EquivKind::kClass;
  if (Contains(value, *nf::kImportPrefix) || Contains(value, *nf::kFromImportPrefix)) return EquivKind::kImport;
  return EquivKind::kNeither;
}

// The three prefixes' letters after their common first byte (":"), when
// each is two bytes with the same first byte; otherwise `walkable` is false
// and KindBySearch answers.
struct KindLetters {
  bool walkable = false;
  char lead = 0, class_letter = 0, import_letter = 0, from_letter = 0;

  KindLetters() {
    PyObject* const prefixes[] = {*nf::kClassPrefix, *nf::kImportPrefix, *nf::kFromImportPrefix};
    char* const letters[] = {&class_letter, &import_letter, &from_letter};
    for (size_t i = 0; i < 3; ++i) {
      if (PyBytes_GET_SIZE(prefixes[i]) != 2) return;
      const char* const text = PyBytes_AS_STRING(prefixes[i]);
      if (i > 0 && text[0] != lead) return;
      lead = text[0];
      *letters[i] = text[1];
    }
    walkable = true;
  }
};

// KindBySearch in one walk over the places of the prefixes' first byte,
// the byte after each checked against the three letters.
EquivKind KindOf(PyObject* value, const KindLetters& kinds) {
  if (!kinds.walkable) return KindBySearch(value);
  const char* const data = PyBytes_AS_STRING(value);
  const Py_ssize_t starts = PyBytes_GET_SIZE(value) - 1;  // a prefix starts before the last byte
  bool import = false;
  for (Py_ssize_t at = 0; at < starts;) {
    const auto* const hit =
        static_cast<const char*>(std::memchr(data + at, kinds.lead, static_cast<size_t>(starts - at)));
    if (!hit) break;
    const char letter = hit[1];
    if (letter == kinds.class_letter) return EquivKind::kClass;
    import = import || letter == kinds.import_letter || letter == kinds.from_letter;
    at = hit - data + 1;
  }
  return import ? EquivKind::kImport : EquivKind::kNeither;
}

PyObject* JoinPieces(const PyRef& pieces) {
  const Py_ssize_t n = pieces ? PyList_GET_SIZE(pieces.get()) : 0;
  return n ? _PyBytes_Join(gState->semicolon_bytes.get(), pieces.get()) : vorn::NewRef(gState->empty_bytes.get());
}

// The equivalents (a new reference, stolen) with each NUL byte, which only a
// source line the interpreter refuses can hold, made "?": the stored data
// joins them at NUL bytes, and the record blob before them may hold some.
PyObject* WithoutNul(PyObject* equivs) {
  if (!equivs || !std::memchr(PyBytes_AS_STRING(equivs), 0, PyBytes_GET_SIZE(equivs))) return equivs;
  PyObject* const clean = PyBytes_FromStringAndSize(PyBytes_AS_STRING(equivs), PyBytes_GET_SIZE(equivs));
  Py_DECREF(equivs);
  if (clean) std::replace(PyBytes_AS_STRING(clean), PyBytes_AS_STRING(clean) + PyBytes_GET_SIZE(clean), '\0', '?');
  return clean;
}

constexpr vorn::Params kStoreParams{"StoreNestRecord", {"info"}};

PyObject* PyStoreNestRecord(Entry* self, PyObject* info) {
  if (!IsRecord(info)) {
    vorn::RaiseExpected("CNestRecord", info);
    return nullptr;
  }
  auto* const record = vorn::As<NestRecordObject>(info);
  // A record of exactly CNestRecord (its class is closed to changes, its
  // instances have no attributes of their own) is asked without the lookup.
  const PyRef serialized =
      PyRef::Steal(Py_IS_TYPE(info, vorn::AsType(gState->record_class))
                       ? GetSerializedData(record)
                       : PyObject_CallMethod(info, "GetSerializedData", nullptr));
  if (!serialized) return nullptr;
  if (serialized.get() != Py_None && !PyBytes_Check(serialized.get())) {
    vorn::RaiseExpected("bytes", serialized.get());
    return nullptr;
  }
  PyRef classes, imports;
  const int derived = PyObject_RichCompareBool(api::RecordForScope(record), api::RecordScannedScope(record), Py_NE);
  if (derived < 0) return nullptr;
  if (!derived && PyDict_Check(record->type_equivs)) {
    PyObject* const map = record->type_equivs;
    const Py_ssize_t size = PyDict_GET_SIZE(map);
    const KindLetters kinds;
    PyObject *name, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(map, &pos, &name, &value)) {
      if (!PyBytes_Check(value)) {
        vorn::RaiseExpected("bytes", value);
        return nullptr;
      }
      int status = 0;
      const EquivKind kind = KindOf(value, kinds);
      if (kind == EquivKind::kClass) {
        status = KeepPieces(value, classes, *nf::kClassPrefix, nullptr);
      } else if (kind == EquivKind::kImport) {
        status = KeepPieces(value, imports, *nf::kImportPrefix, *nf::kFromImportPrefix);
      }
      if (status < 0) return nullptr;
      if (PyDict_GET_SIZE(map) != size) {
        PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
        return nullptr;
      }
    }
  }
  const PyRef class_equivs = PyRef::Steal(WithoutNul(JoinPieces(classes)));
  const PyRef import_equivs = class_equivs ? PyRef::Steal(WithoutNul(JoinPieces(imports))) : PyRef();
  if (!import_equivs) return nullptr;
  PyObject* const blob = serialized.get() == Py_None ? gState->empty_bytes.get() : serialized.get();
  const int changed = self->ops->SetSerializedRecord(self, record->key, blob, class_equivs.get(), import_equivs.get(),
                                                     1, OrNone(record->scope_seen_dict), api::IncompleteKind(record),
                                                     info);
  if (changed < 0) return nullptr;
  return PyBool_FromLong(changed);
}

}  // namespace

PyObject* StoreNestRecord(api::PerFileEntryObject* entry, PyObject* record) { return PyStoreNestRecord(entry, record); }

namespace {

// Every row of rows into dict as the plain road would have stored them: per
// scope, in the order read, a list of stored record tuples. 0 or -1.
int FillStored(PyObject* dict, const StoredRows& rows) {
  PyObject* const empty = gState->empty_bytes.get();
  for (size_t s = 0; s < rows.ScopeCount(); ++s) {
    const StoredRows::Scope& scope = rows.At(s);
    const PyRef list = PyRef::Steal(NewStoredList());
    if (!list || PyDict_SetItem(dict, scope.name, list.get()) < 0) return -1;
    for (size_t i = 0; i < scope.Count(); ++i) {
      const StoredRows::Row& row = scope.At(i);
      const PyRef joined = PyRef::Steal(JoinData(row.blob, empty, empty, 0));
      const PyRef record = joined ? PyRef::Steal(PyTuple_Pack(6, row.scan_name, row.scanned_loc, row.scanned_scope,
                                                              joined.get(), Py_None, Py_False))
                                  : PyRef();
      if (!record) return -1;
      UntrackIfInert(record.get());
      if (PyList_Append(list.get(), record.get()) < 0) return -1;
      Stored(list.get(), record.get());
    }
  }
  return 0;
}

}  // namespace

// The rows stay native until filled in whole: a failure (out of memory)
// empties the dict again and keeps them, so that nothing is lost and a
// later read tries again.
int MakeStoredPlain(Entry* self) {
  if (!self->fNativeStored) return 0;
  std::unique_ptr<StoredRows> native(self->fNativeStored);
  self->fNativeStored = nullptr;
  PyObject* const dict = self->serialized_data_dict;
  if (!dict) return 0;  // cleared by the collector: nothing is read any more
  const PyRef held = PyRef::Borrow(dict);  // code a collection runs while filling may drop it
  if (FillStored(dict, *native) == 0) return 0;
  // Kept only while the dict is still this entry's and no new native form
  // took its place (a script's code run meanwhile may have made it anew).
  if (!self->fNativeStored && self->serialized_data_dict == dict) {
    PyDict_Clear(dict);
    self->fNativeStored = native.release();
  }
  return -1;
}

int HoldsStored(Entry* self, PyObject* scope) {
  if (PlainForLookup(self, scope) < 0) return -1;
  if (StoredRows* const native = self->fNativeStored) {
    const int64_t found = native->Find(scope);
    if (found != -1) return found == -2 ? -1 : 1;
  }
  return PyDict_Contains(self->serialized_data_dict, scope);
}

int YieldsRow(Entry* self, PyObject* key) {
  if (!IsKey(key)) return 0;
  NestRecordKeyObject* const k = Key(key);
  const PyRef list = PyRef::Borrow(StoredList(self, k->for_scope));
  if (!list) return PyErr_Occurred() ? -1 : 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
    const PyRef record = PyRef::Borrow(PyList_GET_ITEM(list.get(), i));
    const PyRef record_key = PyRef::Steal(self->ops->_GetRecordKey(self, k->for_scope, record.get()));
    const int match = record_key ? Same(record_key.get(), key) : -1;
    if (match <= 0) {
      if (match < 0) return -1;
      continue;
    }
    PyRef parts[4];
    int incomplete = 0, own = 0;
    const int row = RowParts(self, k, record.get(), parts, &incomplete, &own);
    if (row != 0) return row;
  }
  return 0;
}

PyObject* StoredScopeNames(Entry* self) {
  PyObject* const plain = self->serialized_data_dict;
  StoredRows* const native = self->fNativeStored;
  if (!plain) return PyDict_New();  // cleared by the collector: nothing is held any more
  if (!native) return vorn::NewRef(plain);
  // The scopes in the order the plain dict would list them (it is empty
  // while the rows are native: every store makes them plain first).
  PyRef names = PyRef::Steal(PyDict_New());
  for (size_t i = 0; names && i < native->ScopeCount(); ++i) {
    if (PyDict_SetItem(names.get(), native->At(i).name, Py_None) < 0) return nullptr;
  }
  return names.release();
}

int StoreReadRow(Entry* self, PyObject* key, PyObject* blob, PyObject* scopes_seen) {
  StoredRows* const native = self->fNativeStored;
  PyObject* const empty = gState->empty_bytes.get();
  // Kept natively: a row with no scopes seen, its data bytes and its key
  // inert, as every row the cache writes itself; the plain road otherwise.
  if (!native || scopes_seen != Py_None || !PyBytes_CheckExact(blob) || !IsKey(key) || !IsInert(key)) {
    return self->ops->SetSerializedRecord(self, key, blob, empty, empty, 0, scopes_seen, 0, Py_None);
  }
  if (AssertStorable(key, blob, scopes_seen) < 0) return -1;
  NestRecordKeyObject* const k = Key(key);
  bool new_scope = false;
  const int held = native->Add(k->for_scope, {k->scan_name, k->scanned_loc, k->scanned_scope, blob}, &new_scope);
  if (held <= 0) {
    return held < 0 ? -1 : self->ops->SetSerializedRecord(self, key, blob, empty, empty, 0, scopes_seen, 0, Py_None);
  }
  // What SetSerializedRecord does besides keeping the stored record.
  if (BeforeRecordKept(self, key, k->for_scope, new_scope) < 0) return -1;
  return AfterRecordAdded(self, key, Py_None, scopes_seen);
}

namespace {

// ---- construction and the script face ----

constexpr vorn::Params kInitParams{"_CPerFileEntry", {"info_cache", "loc", "disk_mtime"}};

PyObject* EntryNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* a[3];
  if (!kInitParams.Unpack(args, kwargs, a)) return nullptr;
  if (a[0] != Py_None && !PyObject_TypeCheck(a[0], vorn::AsType(gState->info_cache_class))) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(a[0])->tp_name, "CInfoCache");
    return nullptr;
  }
  const double mtime = PyFloat_AsDouble(a[2]);
  if (mtime == -1.0 && PyErr_Occurred()) return nullptr;
  // Compared as given, before the conversion: the in-memory time -1.
  const PyRef minus_one = PyRef::Steal(PyLong_FromLong(-1));
  const int in_memory = minus_one ? PyObject_RichCompareBool(a[2], minus_one.get(), Py_EQ) : -1;
  if (in_memory < 0) return nullptr;
  if (a[0] == Py_None) {
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", "_fCrossFileData");
    return nullptr;
  }
  const PyRef cross = PyRef::Steal(PyObject_GetAttrString(a[0], "_fCrossFileData"));
  if (!cross) return nullptr;
  if (!PyObject_TypeCheck(cross.get(), vorn::AsType(gState->cross_file_class))) {
    vorn::RaiseExpected("_CCrossFileData", cross.get());
    return nullptr;
  }
  PyRef obj = PyRef::Steal(type->tp_alloc(type, 0));
  if (!obj) return nullptr;
  Entry* const self = vorn::As<Entry>(obj.get());
  self->ops = &kOps;
  self->fInfoCache = vorn::NewRef(a[0]);
  self->loc = vorn::NewRef(a[1]);
  self->primary_info_dict = PyDict_New();
  self->disk_mtime = mtime;
  self->fDatabaseChanged = !in_memory;
  self->all_db_scope_names = vorn::NewRef(kEmptyFrozenset);
  self->db_scope_names_not_loaded = vorn::NewRef(kEmptyFrozenset);
  self->serialized_data_dict = PyDict_New();
  self->fScansDone = PyUnicode_FromString("");
  self->fScansDoneNeedsToBeWritten = true;
  self->_fCrossFileData = vorn::As<Data>(cross.get());
  Py_INCREF(cross.get());
  self->fRemovedKeys = PySet_New(nullptr);
  self->fNativeStored = new StoredRows();
  if (!self->primary_info_dict || !self->serialized_data_dict || !self->fScansDone || !self->fRemovedKeys) {
    return nullptr;
  }
  return obj.release();
}

constexpr vorn::Params kSerializedCountParams{"_DbgGetSerializedDataCount", {"scope_name"}};

PyObject* PyDbgGetSerializedDataCount(Entry* self, PyObject* scope_name) {
  return PyLong_FromSsize_t(self->ops->GetSerializedDataCount(self, scope_name));
}

constexpr vorn::Params kCountScanParams{"CountScanRecords",
                                        {"scope_name", "scan_name", "scanned_loc", "scanned_scope"}};

PyObject* PyCountScanRecords(Entry* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[4];
  if (!kCountScanParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  Py_ssize_t count = 0;
  bool has_scanned = false;
  if (CountScanRecords(self, a[0], a[1], a[2], a[3], &count, &has_scanned) < 0) return nullptr;
  return Py_BuildValue("(nO)", count, has_scanned ? Py_True : Py_False);
}

constexpr vorn::Params kScanSourcesParams{"ScanRecordSources", {"scope_name", "scan_name"}};

PyObject* PyScanRecordSources(Entry* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!kScanSourcesParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  return ScanRecordSources(self, a[0], a[1]);
}

constexpr vorn::Params kNotInMemoryParams{"GetScopeNamesNotInMemory", {"name_set"}, 0};

PyObject* PyGetScopeNamesNotInMemory(Entry* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!kNotInMemoryParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  if (self->disk_mtime == api::kFileModifiedInMemoryMtime) return PyTuple_New(0);
  if (!a[0] || a[0] == Py_None) return vorn::NewRefOrNone(self->db_scope_names_not_loaded);
  const PyRef names = PyRef::Steal(PySet_New(self->db_scope_names_not_loaded));
  if (!names) return nullptr;
  return PyNumber_And(names.get(), a[0]);
}

PyObject* PyGetAllScopeNames(Entry* self, PyObject*) {
  PyRef names = PyRef::Steal(self->ops->GetScopeNamesInMemory(self));
  if (!names || self->disk_mtime == api::kFileModifiedInMemoryMtime) return names.release();
  return _PySet_Update(names.get(), self->db_scope_names_not_loaded) < 0 ? nullptr : names.release();
}

constexpr vorn::Params kCheckScopesSeenParams{"_CheckScopesSeen", {"scopes_seen"}};

PyObject* PyCheckScopesSeen(Entry* self, PyObject* scopes_seen) {
  const int fresh = self->ops->_CheckScopesSeen(self, scopes_seen);
  return fresh < 0 ? nullptr : PyBool_FromLong(fresh);
}

constexpr vorn::Params kMergeParams{"GetInfoListToMerge", {"scope_name", "all_scopes_seen", "needs_scan_dict"}};

PyObject* PyGetInfoListToMerge(Entry* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!kMergeParams.Unpack(args, nargs, kwnames, a)) return nullptr;
  if (!PyAnySet_Check(a[1])) {
    vorn::RaiseExpected("set", a[1]);
    return nullptr;
  }
  if (!PyDict_Check(a[2])) {
    vorn::RaiseExpected("dict", a[2]);
    return nullptr;
  }
  return self->ops->GetInfoListToMerge(self, a[0], a[1], a[2]);
}

PyObject* PyGetScopeNamesInMemory(Entry* self, PyObject*) { return self->ops->GetScopeNamesInMemory(self); }

PyObject* PyIsPrimaryScanDone(Entry* self, PyObject*) {
  const int done = self->ops->IsPrimaryScanDone(self);
  return done < 0 ? nullptr : PyBool_FromLong(done);
}

constexpr vorn::Params kSetScansDoneParams{"SetScansDone", {"scans_done"}};

PyObject* PySetScansDone(Entry* self, PyObject* scans_done) {
  return NoneOr(self->ops->SetScansDone(self, scans_done));
}

PyMemberDef kMembers[] = {
    vorn::Member<&Entry::fInfoCache>("fInfoCache", "The record cache that owns the entry."),
    vorn::Member<&Entry::loc>("loc", "The file."),
    vorn::Member<&Entry::primary_info_dict>("primary_info_dict", "scope name -> the decoded primary record."),
    vorn::Member<&Entry::disk_mtime>("disk_mtime", "The disk time the file's records belong to."),
    vorn::Member<&Entry::all_db_scope_names>("all_db_scope_names", "Names of the file's scopes the database holds."),
    vorn::Member<&Entry::db_scope_names_not_loaded>("db_scope_names_not_loaded",
                                                    "Database scope names without stored records in memory."),
    vorn::Member<&Entry::clear_db>("clear_db", "Clear the file's database rows at the next write."),
    vorn::Member<&Entry::fDatabaseChanged>("fDatabaseChanged",
                                           "Read the scope names and scans done from the database before use."),
    vorn::Member<&Entry::fScansDone>("fScansDone", "The scans done, joined by \",\"."),
    vorn::Member<&Entry::fScansDoneNeedsToBeWritten>("fScansDoneNeedsToBeWritten",
                                                     "fScansDone has to be written to the database."),
    vorn::Member<&Entry::_fCrossFileData>("_fCrossFileData", "The cache's cross-file key sets."),
    vorn::Member<&Entry::fRemovedKeys>("fRemovedKeys", "Keys of records removed since their rows last left the database."),
    vorn::kMembersEnd};

PyMethodDef kMethods[] = {
    vorn::MethodO<&PyStoreNestRecord>(kStoreParams, "Store the record; whether the stored record changed."),
    vorn::MethodO<&PyDbgGetSerializedDataCount>(kSerializedCountParams,
                                                "Number of stored records of a scope (None: of the file)."),
    vorn::Method<&PyCountScanRecords>(kCountScanParams,
                                      "(how many stored records of the scope the scan made, whether the one "
                                      "scanned from (scanned_loc, scanned_scope) is among them)."),
    vorn::Method<&PyScanRecordSources>(kScanSourcesParams,
                                       "[(scanned_loc, scanned_scope)] of the stored records of the scope the scan "
                                       "made."),
    vorn::Method<&PyGetScopeNamesNotInMemory>(kNotInMemoryParams,
                                              "Names of scopes stored in the database and not in memory."),
    vorn::MethodNoArgs<&PyGetAllScopeNames>("GetAllScopeNames", "Names of every scope in memory or the database."),
    vorn::MethodO<&PyCheckScopesSeen>(kCheckScopesSeenParams,
                                      "Check whether the current mtimes match those recorded in the scopes_seen dict."),
    vorn::Method<&PyGetInfoListToMerge>(kMergeParams, "Returns list of info instances to merge"),
    vorn::MethodNoArgs<&PyGetScopeNamesInMemory>("GetScopeNamesInMemory", "Get set of names of all scopes in memory."),
    vorn::MethodNoArgs<&PyIsPrimaryScanDone>("IsPrimaryScanDone", "Whether the file's primary scan is done."),
    vorn::MethodO<&PySetScansDone>(kSetScansDoneParams, "Set fScansDone and the write flag"),
    vorn::kMethodsEnd};


PyGetSetDef kGetSets[] = {
    vorn::GetSet<&vorn::BuiltField<&MakeStoredPlain, &Entry::serialized_data_dict>>("serialized_data_dict", "scope name -> list of stored records."),
    vorn::kGetSetEnd};

PyType_Slot kSlots[] = {{Py_tp_new, vorn::SlotFn<&EntryNew>},
                        {Py_tp_dealloc, vorn::SlotFn<&EntryRefs::Dealloc>},
                        {Py_tp_traverse, vorn::SlotFn<&EntryRefs::Traverse>},
                        {Py_tp_clear, vorn::SlotFn<&EntryRefs::Clear>},
                        {Py_tp_methods, kMethods},
                        {Py_tp_members, kMembers},
                        {Py_tp_getset, kGetSets},
                        vorn::DocSlot("_CPerFileEntry", kInitParams, "The record cache's bookkeeping of one file."),
                        {0, nullptr}};

PyType_Spec kSpec{.name = "zorezive.nestrecord._CPerFileEntry",
                  .basicsize = sizeof(Entry),
                  .flags = vorn::kGcTypeFlags,
                  .slots = kSlots};

}  // namespace

int AddPerFileEntryClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kSpec);
  gState->per_file_class = PyRef::Steal(AsObject(type));
  return type ? vorn::binding::PublishOpTable(type, &kOps) : -1;
}

}  // namespace zorezive::nestrecord
