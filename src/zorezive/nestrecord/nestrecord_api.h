// Public interface of zorezive.nestrecord: the scope record CNestRecord and
// its key CNestRecordKey, the record serializer CNestRecordSerializer and the
// scope-dependent value cache CScopeDependantCache, with their object
// layouts and operation tables, the exported merge function and the shared
// empty frozen set.
//
// An importing module calls Bind() once while it executes. Constants are
// bound by address: read them through the pointer every time
// (`*kEmptyFrozenset`). GetInfoBytes and ValidOnDiskMtime are compiled into
// each importer; GetInfoBytes uses textkit's AsStr, so an importer that
// calls it binds textkit as well.
//
// Results: an object result is a new reference, or nullptr with an
// exception set; an int result is 0 (or a value >= 0), or -1 with an
// exception set.
#pragma once

#include <Python.h>

#include <cstdint>

#include "common/binding.h"
#include "zorezive/octetpool/octetpool_api.h"
#include "zorezive/recencymap/recencymap_api.h"
#include "zorezive/textkit/textkit_api.h"

namespace zorezive::nestrecord_api {

inline constexpr char kModuleName[] = "zorezive.nestrecord";

// Modification times that stand in the place of a disk modification time.
inline constexpr double kFileDoesNotExistMtime = 0.0;
inline constexpr double kFileModifiedInMemoryMtime = -1.0;
inline constexpr double kFileWaitingForInspectMtime = 1.0;

// Positions in a stored record tuple (six items).
inline constexpr Py_ssize_t kSerializedRecordScanNameIndex = 0;
inline constexpr Py_ssize_t kSerializedRecordScannedLocationIndex = 1;
inline constexpr Py_ssize_t kSerializedRecordScopeScannedIndex = 2;
inline constexpr Py_ssize_t kSerializedRecordSerializedDataIndex = 3;
inline constexpr Py_ssize_t kSerializedRecordScopesSeenIndex = 4;
inline constexpr Py_ssize_t kSerializedRecordIncompleteIndex = 5;

// A time the analysis database may hold records under: the file does not
// exist (0.0) or a real disk time (above 1.0).
inline bool ValidOnDiskMtime(double mtime) {
  return mtime == kFileDoesNotExistMtime || mtime > kFileWaitingForInspectMtime;
}

// ---- CNestRecordKey: a value class without an operation table ----

struct NestRecordKeyObject {
  PyObject_HEAD PyObject* for_loc;
  PyObject* for_scope;      // str
  PyObject* scan_name;      // str or None
  PyObject* scanned_loc;    // location or None
  PyObject* scanned_scope;  // str or None
};

// ---- CNestRecord ----

struct NestRecordObject;

// Operation table of CNestRecord, in slot order.
struct NestRecordOps {
  // The info bytes of name (str or UTF-8 bytes), or default_value (borrowed,
  // bytes or None; nullptr reads as None); with inst, from the instance map.
  PyObject* (*GetInfoBytes)(NestRecordObject* self, PyObject* name, PyObject* default_value, int inst);
  // The domain words of name as a list of str, or an empty tuple.
  PyObject* (*GetDomainSeq)(NestRecordObject* self, PyObject* name);
  PyObject* (*GetInstDomainSeq)(NestRecordObject* self, PyObject* name);
  // Folds src (a name map of to_merge) into dest (the same map of self). 0 or -1.
  int (*MergeTypeEquivs)(NestRecordObject* self, NestRecordObject* to_merge, PyObject* dest, PyObject* src);
  // 1 when a star import of the record's module hides name, 0 when not, -1.
  int (*IsNameFilteredOut)(NestRecordObject* self, PyObject* name);
  // Merges to_merge into self. 0 or -1.
  int (*Merge)(NestRecordObject* self, NestRecordObject* to_merge, int inst_only, int add_to_merge_list);
  // A new record; import_all_set is a set or None.
  NestRecordObject* (*Copy)(NestRecordObject* self, int inst_only, int keep_key, int from_import_star,
                            PyObject* import_all_set);
};

struct NestRecordObject {
  PyObject_HEAD const NestRecordOps* ops;
  PyObject* key;               // CNestRecordKey
  PyObject* loc;               // key.for_loc
  PyObject* for_scope;         // key.for_scope
  PyObject* disk_mtime;        // normally a float
  PyObject* scanned_loc;       // key.scanned_loc
  PyObject* scanned_scope;     // key.scanned_scope
  PyObject* type_equivs;       // dict str -> bytes
  PyObject* _domains;          // dict str -> bytes, or None
  PyObject* inst_type_equivs;  // dict str -> bytes, or None
  PyObject* _inst_domains;     // dict str -> bytes, or None
  char does_not_exist;
  char incomplete;
  PyObject* specialized_cls_name;
  PyObject* scope_seen_dict;    // dict (loc, scope) -> mtime, or None
  PyObject* _serialized_data;   // bytes or None
  PyObject* _merged_info_list;  // list of CNestRecord, or None
  signed char scope_kind;       // an info-bytes kind code, 0 for none
  PyObject* scope_ibytes;       // bytes
  PyObject* merged_keys;        // frozenset of CNestRecordKey
  char from_import_star;
  PyObject* import_all_set;  // set of str, or None
};

// The stored value of name in a name map (nullptr reads as None): a new
// reference to it or to default_value, or nullptr with an error set. A
// stored value that is neither bytes nor None is a TypeError.
inline PyObject* GetInfoBytes(NestRecordObject* self, PyObject* name, PyObject* default_value, int inst) {
  if (!default_value) default_value = Py_None;
  PyObject* const map = inst ? self->inst_type_equivs : self->type_equivs;
  PyObject* const key = textkit_api::AsStr(name, 0, textkit_api::kToEnd);
  if (!key) return nullptr;
  PyObject* found = nullptr;
  if (map && map != Py_None) {
    if (PyDict_Check(map)) {
      found = PyDict_GetItemWithError(map, key);  // borrowed
    } else {
      PyErr_Format(PyExc_TypeError, "Expected dict, got %.200s", Py_TYPE(map)->tp_name);
    }
  }
  Py_DECREF(key);
  if (!found && PyErr_Occurred()) return nullptr;
  PyObject* const result = found ? found : default_value;
  if (result != Py_None && !PyBytes_Check(result)) {
    PyErr_Format(PyExc_TypeError, "Expected bytes, got %.200s", Py_TYPE(result)->tp_name);
    return nullptr;
  }
  Py_INCREF(result);
  return result;
}

// ---- CNestRecordSerializer ----

struct NestRecordSerializerObject;

// Operation table of CNestRecordSerializer, in slot order.
struct NestRecordSerializerOps {
  // A new CNestRecord decoded from the record blob at the front of data
  // (bytes); None (a new reference) when the blob cannot be decoded.
  PyObject* (*ReadNestRecord)(NestRecordSerializerObject* self, PyObject* key, PyObject* disk_mtime, int incomplete,
                              PyObject* data);
  // The token's index in the blob being written, entering it when new; -1.
  int32_t (*GetTokenIndex)(NestRecordSerializerObject* self, PyObject* token);
  int (*WriteInt)(NestRecordSerializerObject* self, uint64_t value);
  int (*WriteStr)(NestRecordSerializerObject* self, PyObject* s);
  int (*WriteStrDict)(NestRecordSerializerObject* self, PyObject* d);
  void (*Clear)(NestRecordSerializerObject* self);
};

struct NestRecordSerializerObject {
  PyObject_HEAD const NestRecordSerializerOps* ops;
  octetpool_api::WritableOctetPoolObject* fWriteBuffer;
  octetpool_api::EncodedOctetPoolReaderObject* fEncodedReader;
  PyObject* fTokens;  // dict token bytes -> index
};

// ---- CScopeDependantCache ----

struct ScopeDependantCacheObject;

// Operation table of CScopeDependantCache, in slot order. 0 or -1 unless
// said otherwise.
struct ScopeDependantCacheOps {
  int (*ScheduleIdleTrim)(ScopeDependantCacheObject* self);
  int (*InvalidateSingleScopeKey)(ScopeDependantCacheObject* self, PyObject* scope_name, PyObject* loc_dict);
  int (*ScopeKeysDifferenceUpdate)(ScopeDependantCacheObject* self, PyObject* keys);
  int (*DiscardKeysFromKeysForLoc)(ScopeDependantCacheObject* self, PyObject* key, PyObject* scopes);
  PyObject* (*GetDependentKeys)(ScopeDependantCacheObject* self, PyObject* loc, PyObject* scope_name_set);
  int (*InvalidateScopes)(ScopeDependantCacheObject* self, PyObject* loc, PyObject* scope_names);
  int (*Trim)(ScopeDependantCacheObject* self, int count);
  // The entry (value, scopes), or (None, kEmptyFrozenset).
  PyObject* (*LookupInCache)(ScopeDependantCacheObject* self, PyObject* key);
  int (*AddToCache)(ScopeDependantCacheObject* self, PyObject* key, PyObject* value, PyObject* scopes_seen);
  int (*AssertValid)(ScopeDependantCacheObject* self);
  int (*AssertValidImpl)(ScopeDependantCacheObject* self);
};

struct ScopeDependantCacheObject {
  PyObject_HEAD const ScopeDependantCacheOps* ops;
  PyObject* fName;                       // str or None
  recencymap_api::CRecencyMap* _fCache;  // key -> (value, frozenset of (loc, scope name))
  char fModified;
  PyObject* fIdleTrimTag;       // the pending idle trim's tag, or None
  int fTrimCount;               // the size limit; 0 or less: never trimmed
  PyObject* _fCacheKeysForLoc;  // loc -> scope name -> set of keys
  PyObject* fClassConnList;     // list of (class, connection id)
  PyObject* fLogIfInKeyRepr;    // None, or text whose keys are reported
  char _fEnableValidityChecks;
};

// ---- exported entries ----
//
// MergeNestRecordSeq (primary record, list of other records, list of
// instance records): merges in place and returns the primary record (a new
// reference). kEmptyFrozenset: the one shared empty frozen set.
// kVerifyScopesWritten: whether the record cache's read-back checks run.
#define ZOREZIVE_NESTRECORD_ENTRIES(X)                                                              \
  X(Function, MergeNestRecordSeq, "MergeNestRecordSeq", PyObject*(PyObject*, PyObject*, PyObject*), \
    "PyObject *(PyObject *, PyObject *, PyObject *)")                                               \
  X(Constant, kEmptyFrozenset, "kEmptyFrozenset", PyObject*, "PyObject *")                          \
  X(Constant, kVerifyScopesWritten, "kVerifyScopesWritten", int, "int")

VORN_DECLARE_ENTRIES(ZOREZIVE_NESTRECORD_ENTRIES)

inline constexpr char kNestRecordKeyClass[] = "CNestRecordKey";
inline constexpr char kNestRecordClass[] = "CNestRecord";
inline constexpr char kNestRecordSerializerClass[] = "CNestRecordSerializer";
inline constexpr char kScopeDependantCacheClass[] = "CScopeDependantCache";

// ---- what Bind() fills (new references kept for the life of the process) ----

inline PyTypeObject* NestRecordKeyClass = nullptr;
inline PyTypeObject* NestRecordClass = nullptr;
inline const NestRecordOps* NestRecordTable = nullptr;
inline PyTypeObject* NestRecordSerializerClass = nullptr;
inline const NestRecordSerializerOps* NestRecordSerializerTable = nullptr;
inline PyTypeObject* ScopeDependantCacheClass = nullptr;
inline const ScopeDependantCacheOps* ScopeDependantCacheTable = nullptr;

// Imports zorezive.nestrecord and binds its classes, tables and entries.
// Returns 0, or -1 with the binding error set.
inline int Bind() {
  using vorn::binding::KeepType;
  vorn::binding::Importer importer(kModuleName);
  const bool ok =
      KeepType(NestRecordKeyClass, importer.Type(kNestRecordKeyClass, sizeof(NestRecordKeyObject))) &&
      KeepType(NestRecordSerializerClass,
               importer.TypeWithTable(kNestRecordSerializerClass, sizeof(NestRecordSerializerObject),
                                      NestRecordSerializerTable)) &&
      KeepType(NestRecordClass, importer.TypeWithTable(kNestRecordClass, sizeof(NestRecordObject), NestRecordTable)) &&
      KeepType(ScopeDependantCacheClass,
               importer.TypeWithTable(kScopeDependantCacheClass, sizeof(ScopeDependantCacheObject),
                                      ScopeDependantCacheTable)) &&
      VORN_BIND_ENTRIES(importer, ZOREZIVE_NESTRECORD_ENTRIES);
  return ok ? 0 : -1;
}

}  // namespace zorezive::nestrecord_api
