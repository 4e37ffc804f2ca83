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

#include <cstddef>
#include <cstdint>

#include "common/binding.h"
#include "vornbase/destroyable/destroyable_api.h"
#include "zorezive/octetpool/octetpool_api.h"
#include "zorezive/recencymap/recencymap_api.h"
#include "zorezive/textkit/textkit_api.h"

namespace zorezive::nestrecord {
class TokenTable;  // tokentable.h
class KeyIndex;    // keyindex.h
class KeyLog;      // keylog.h
class StoredRows;  // storedrows.h
}  // namespace zorezive::nestrecord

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

// How a record is incomplete, as the stored record's last field keeps it:
// False, True, or the number kIncompleteWalkCutShort for a record one of
// whose lines a walk cut short at a limit (what is read from it is cut
// short by that limit, not by a line left for later).
inline constexpr int kComplete = 0;
inline constexpr int kIncomplete = 1;
inline constexpr int kIncompleteWalkCutShort = 2;

// A time the analysis database may hold records under: the file does not
// exist (0.0) or a real disk time (above 1.0).
inline bool ValidOnDiskMtime(double mtime) {
  return mtime == kFileDoesNotExistMtime || mtime > kFileWaitingForInspectMtime;
}

// ---- CNestRecordKey: a value class without an operation table ----

// What a key's scope name says of its scope, read once when the key is made
// (a record made for the key need not read the name again): the module's
// (empty), an instance scope's, another scope's, or not read (the name is
// not an exact ASCII str; namefacts is asked each time).
enum class ScopeNameForm : signed char { kNotRead, kModule, kInstance, kOther };

struct NestRecordKeyObject {
  // The hash and the scope name's form first: with the reference count and
  // the type they share a line of memory, which is all of the key that a
  // decode (a record made for the key) or a hash of it reads.
  PyObject_HEAD Py_hash_t hash;  // of the fields, kept once known for a key of inert fields (0: not yet)
  ScopeNameForm scope_form;
  PyObject* for_loc;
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

// The fields a record seldom sets (a specialization's copy, a record written
// once, a merge, a star import's view), in a block of their own made when
// one of them is first set: without them a record is two lines of memory
// with the collector's header. Read them through the accessors below.
struct NestRecordRare {
  PyObject* specialized_cls_name;  // str or None
  PyObject* _serialized_data;      // bytes or None
  PyObject* _merged_info_list;     // list of CNestRecord, or None
  PyObject* import_all_set;        // set of str, or None
};

struct NestRecordObject {
  PyObject_HEAD const NestRecordOps* ops;
  // The key's fields the record shows (loc, for_scope, scanned_loc,
  // scanned_scope) are read through the key: see RecordLoc and the others.
  PyObject* key;               // CNestRecordKey
  PyObject* disk_mtime;        // normally a float
  PyObject* type_equivs;       // dict str -> bytes
  PyObject* _domains;          // dict str -> bytes, or None
  PyObject* inst_type_equivs;  // dict str -> bytes, or None
  PyObject* _inst_domains;     // dict str -> bytes, or None
  PyObject* scope_seen_dict;   // dict (loc, scope) -> mtime, or None (set on every scanned record)
  PyObject* scope_ibytes;      // bytes
  PyObject* merged_keys;       // frozenset of CNestRecordKey
  NestRecordRare* rare;        // nullptr while none of its fields was set (each is None)
  // The small fields share the last word: a decode makes thousands of
  // records, and each word less keeps one in a smaller size class of the
  // allocator (128 bytes with the collector's header).
  bool does_not_exist;
  bool incomplete;
  bool walk_cut_short;  // incomplete because a walk of one of its lines stopped at a limit
  bool from_import_star;
  signed char scope_kind;  // an info-bytes kind code, 0 for none
};
static_assert(sizeof(NestRecordObject) == offsetof(NestRecordObject, does_not_exist) + sizeof(void*),
              "the small fields of a record take one word");

// The key's fields as the record shows them: the key's own objects (a key
// never changes its fields), None for an unset one, nullptr once the
// collector has cleared the record. Borrowed.
inline const NestRecordKeyObject* RecordKeyFields(const NestRecordObject* self) {
  return reinterpret_cast<const NestRecordKeyObject*>(self->key);
}
inline PyObject* KeyFieldOrNone(PyObject* field) { return field ? field : Py_None; }

// How the record is incomplete: kComplete, kIncomplete or
// kIncompleteWalkCutShort.
inline int IncompleteKind(const NestRecordObject* self) {
  if (!self->incomplete) return kComplete;
  return self->walk_cut_short ? kIncompleteWalkCutShort : kIncomplete;
}
inline PyObject* RecordLoc(const NestRecordObject* self) {
  return self->key ? KeyFieldOrNone(RecordKeyFields(self)->for_loc) : nullptr;
}
inline PyObject* RecordForScope(const NestRecordObject* self) {
  return self->key ? KeyFieldOrNone(RecordKeyFields(self)->for_scope) : nullptr;
}
inline PyObject* RecordScannedLoc(const NestRecordObject* self) {
  return self->key ? KeyFieldOrNone(RecordKeyFields(self)->scanned_loc) : nullptr;
}
inline PyObject* RecordScannedScope(const NestRecordObject* self) {
  return self->key ? KeyFieldOrNone(RecordKeyFields(self)->scanned_scope) : nullptr;
}

// A seldom set field (NestRecordRare), borrowed: None while the block is
// not made (as each field held None before one was set), nullptr when the
// field was deleted or the collector cleared the record (it reads as None).
inline PyObject* RecordRareField(const NestRecordObject* self, PyObject* NestRecordRare::*field) {
  return self->rare ? self->rare->*field : Py_None;
}

// Stores value (a new reference, stolen; nullptr unsets the field) in a
// seldom set field. The block is made, its fields None, when something
// other than None is first stored; the old value is released after.
// 0, or -1 with MemoryError (value released).
inline int SetRecordRareField(NestRecordObject* self, PyObject* NestRecordRare::*field, PyObject* value) {
  if (!self->rare) {
    if (value == Py_None) {
      Py_DECREF(value);
      return 0;
    }
    NestRecordRare* const made = static_cast<NestRecordRare*>(PyMem_Malloc(sizeof(NestRecordRare)));
    if (!made) {
      Py_XDECREF(value);
      PyErr_NoMemory();
      return -1;
    }
    for (PyObject** none_field :
         {&made->specialized_cls_name, &made->_serialized_data, &made->_merged_info_list, &made->import_all_set}) {
      Py_INCREF(Py_None);
      *none_field = Py_None;
    }
    self->rare = made;
  }
  PyObject* const old = self->rare->*field;
  self->rare->*field = value;
  Py_XDECREF(old);
  return 0;
}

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
  nestrecord::TokenTable* fTokens;  // the tokens of the blob being written (tokentable.h)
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
  bool fModified;
  PyObject* fIdleTrimTag;       // the pending idle trim's tag, or None
  int fTrimCount;               // the size limit; 0 or less: never trimmed
  PyObject* _fCacheKeysForLoc;  // loc -> scope name -> set of keys
  PyObject* fClassConnList;     // list of (class, connection id)
  PyObject* fLogIfInKeyRepr;    // None, or text whose keys are reported
  bool _fEnableValidityChecks;
  // _fCacheKeysForLoc kept natively while only stores fill it (depcache.cpp),
  // or nullptr once it is the plain dict.
  nestrecord::KeyIndex* fNativeKeysForLoc;
};

// ---- _CCrossFileData: the record cache's key sets that span files ----
//
// An index is a dict location -> scope name -> set of keys. A filter pair
// (scope_name_set, scan_name_set) is two sets or None (nullptr reads as
// None); None, or a set holding "*", matches everything.

struct CrossFileDataObject;

// Operation table of _CCrossFileData, in slot order (after the inherited
// destroy). 0 or -1 unless said otherwise.
struct CrossFileDataOps {
  vornbase::destroyable_api::CDestroyableOps base;
  int (*Clear)(CrossFileDataObject* self);
  int (*AddInfoKey)(CrossFileDataObject* self, PyObject* key, PyObject* info, int remove_needs_scan);
  int (*RemoveInfoKey)(CrossFileDataObject* self, PyObject* key);
  // 1 when newly marked, 0 when not, -1.
  int (*AddNeedsScanInfoKey)(CrossFileDataObject* self, PyObject* key);
  int (*AddNeedsScanInfoKeySet)(CrossFileDataObject* self, PyObject* key_set);
  int (*RemoveNeedsScanInfoKey)(CrossFileDataObject* self, PyObject* key);
  int (*InvalidateForScannedLoc)(CrossFileDataObject* self, PyObject* loc, PyObject* scope_name_set);
  // New sets.
  PyObject* (*GetInfoKeysByForLoc)(CrossFileDataObject* self, PyObject* loc, PyObject* scope_name_set,
                                   PyObject* scan_name_set);
  PyObject* (*GetScannedLocInfoKeys)(CrossFileDataObject* self, PyObject* loc, PyObject* scope_name_set,
                                     PyObject* scan_name_set);
  PyObject* (*GetScannedLocNeedsScanInfoKeys)(CrossFileDataObject* self, PyObject* loc, PyObject* scope_name_set,
                                              PyObject* scan_name_set);
  int (*AddInDatabaseInfoKey)(CrossFileDataObject* self, PyObject* key);
  int (*RemoveInDatabaseInfoKey)(CrossFileDataObject* self, PyObject* key);
  PyObject* (*GetInDatabaseInfoKeys)(CrossFileDataObject* self, PyObject* loc, PyObject* scope_name_set,
                                     PyObject* scan_name_set);
  int (*AddToWriteInfoKey)(CrossFileDataObject* self, PyObject* key);
  int (*RemoveToWriteInfoKey)(CrossFileDataObject* self, PyObject* key);
  int (*AddCouldNotWriteInfoKey)(CrossFileDataObject* self, PyObject* key);
  int (*RemoveCouldNotWriteInfoKey)(CrossFileDataObject* self, PyObject* key);
  int (*AddCouldNotWriteInfoKeySet)(CrossFileDataObject* self, PyObject* key_set);
  PyObject* (*GetToWriteInfoKeys)(CrossFileDataObject* self, PyObject* loc, PyObject* scope_name_set,
                                  PyObject* scan_name_set);
  // Never raises: a failure is reported as unraisable and counts 0.
  Py_ssize_t (*GetToWriteInfoKeyCount)(CrossFileDataObject* self, PyObject* loc, PyObject* scope_name_set,
                                       PyObject* scan_name_set);
  PyObject* (*_GetInfoKeys)(CrossFileDataObject* self, PyObject* index, PyObject* loc, PyObject* scope_name_set,
                            PyObject* scan_name_set);
  int (*_AddKeysFromSingleScopeKeySet)(CrossFileDataObject* self, PyObject* keys, PyObject* key_set,
                                       PyObject* scan_name_set);
  // Counts: >= 0, or -1 with an exception set.
  Py_ssize_t (*_GetInfoKeyCount)(CrossFileDataObject* self, PyObject* index, PyObject* loc, PyObject* scope_name_set,
                                 PyObject* scan_name_set);
  Py_ssize_t (*_GetSingleScopeKeySetCount)(CrossFileDataObject* self, PyObject* key_set, PyObject* scan_name_set);
  int (*_AddToByDict)(CrossFileDataObject* self, PyObject* index, PyObject* loc, PyObject* scope_name, PyObject* key);
  int (*_DiscardFromByDict)(CrossFileDataObject* self, PyObject* index, PyObject* loc, PyObject* scope_name,
                            PyObject* key);
  int (*UpdateExistingSourceInfo)(CrossFileDataObject* self, PyObject* key, PyObject* info);
  // The key's source record or None (a new reference).
  PyObject* (*LookupExistingSourceInfo)(CrossFileDataObject* self, PyObject* key);
  PyObject* (*GetDependentScanKeys)(CrossFileDataObject* self, PyObject* loc, PyObject* scope_name_set);
};

struct CrossFileDataObject {
  vornbase::destroyable_api::CDestroyable base;  // base.ops points at a CrossFileDataOps
  PyObject* _fInfoCache;                         // CInfoCache or None
  PyObject* _fAllInfoKeys;
  PyObject* _fInfoKeysByScannedLoc;
  PyObject* _fInfoKeysByForLoc;
  PyObject* _fAllNeedsScanInfoKeys;
  PyObject* _fNeedsScanInfoKeyByScannedLoc;
  PyObject* _fNeedsScanInfoKeyByForLoc;
  PyObject* _fAllInDatabaseInfoKeys;
  PyObject* _fInDatabaseInfoKeysByForLoc;
  PyObject* _fAllToWriteInfoKeys;
  PyObject* _fToWriteInfoKeysByForLoc;
  PyObject* _fAllCouldNotWriteInfoKeys;
  PyObject* _fExistingNestRecord;  // key -> CNestRecord
  ScopeDependantCacheObject* _fDependentScans;
  // The three indexes by file a read of stored rows fills (known keys by
  // scanned and by for location, in-database keys by for location), kept
  // natively until a script reads them (keyindex.h); nullptr once the plain
  // dict above is the index. Only crossfile.cpp reads these or those dicts.
  nestrecord::KeyIndex* fNativeByScannedLoc;
  nestrecord::KeyIndex* fNativeByForLoc;
  nestrecord::KeyIndex* fNativeInDatabaseByForLoc;
  // The known keys and the in-database keys kept natively with the index by
  // for location of each (its keys are the members, keylog.h the order),
  // until a script reads the set; nullptr once the plain set above holds
  // them (it is empty until then), and always when the index is plain.
  // Others ask them through HoldsKnownKey and HoldsInDatabaseKey.
  nestrecord::KeyLog* fNativeAllKeys;
  nestrecord::KeyLog* fNativeAllInDatabaseKeys;
  // The locations whose entries removed records (a set; nullptr before
  // __init__): the only files whose removed rows can wait for a write, so
  // that the record cache's check of waiting writes never walks every file.
  // A location stays until that check finds its entry without removals.
  PyObject* fLocsWithRemovals;
};

inline const CrossFileDataOps& CrossFileOps(CrossFileDataObject* self) {
  return *reinterpret_cast<const CrossFileDataOps*>(self->base.ops);
}

// ---- _CPerFileEntry: the record cache's bookkeeping of one file ----

struct PerFileEntryObject;

// Operation table of _CPerFileEntry, in slot order. 0 or -1 unless said
// otherwise.
struct PerFileEntryOps {
  int (*ClearAllInfo)(PerFileEntryObject* self, int clear_db);
  int (*_UpdateScopeNamesNotLoaded)(PerFileEntryObject* self);
  int (*RemoveUnmodifiedSerializedData)(PerFileEntryObject* self, PyObject* scope_names);
  int (*RemoveScannedDependantData)(PerFileEntryObject* self, PyObject* scope_name, PyObject* scanned_scopes);
  int (*RemoveInvalidScans)(PerFileEntryObject* self, PyObject* scope_names, PyObject* scan_names, PyObject* changed);
  // The entry of loc (a new reference), None when there is none and not
  // create, nullptr on error.
  PyObject* (*_GetOtherPerFile)(PerFileEntryObject* self, PyObject* loc, int create);
  int (*DiscardInfoForScannedScopes)(PerFileEntryObject* self, PyObject* scope_names, int invalidate);
  // (rows, keys without a row or None).
  PyObject* (*GetDatabaseRecords)(PerFileEntryObject* self, PyObject* keys);
  int (*AfterSuccessfulDatabaseWrite)(PerFileEntryObject* self, PyObject* records);
  // 1 when the stored record changed, 0 when not, -1.
  int (*SetSerializedRecord)(PerFileEntryObject* self, PyObject* key, PyObject* serialized, PyObject* class_equivs,
                             PyObject* imports_equivs, int modified, PyObject* scopes_seen, int incomplete,
                             PyObject* info);
  // 1 when a record was removed, 0 when not, -1.
  int (*RemoveSerializedRecords)(PerFileEntryObject* self, PyObject* scan_name, PyObject* for_scope,
                                 PyObject* scanned_loc, PyObject* scanned_scope);
  int (*_AfterRecordRemoved)(PerFileEntryObject* self, PyObject* for_scope, PyObject* record);
  PyObject* (*_GetRecordKey)(PerFileEntryObject* self, PyObject* for_scope, PyObject* record);
  // Never raises: a failure is reported as unraisable and counts 0.
  Py_ssize_t (*GetSerializedDataCount)(PerFileEntryObject* self, PyObject* scope_name);
  // 1 fresh, 0 stale, -1.
  int (*_CheckScopesSeen)(PerFileEntryObject* self, PyObject* scopes_seen);
  // A new list (primary first), None, or nullptr.
  PyObject* (*GetInfoListToMerge)(PerFileEntryObject* self, PyObject* scope_name, PyObject* all_scopes_seen,
                                  PyObject* needs_scan_dict);
  int (*AddToNeedsScanDict)(PerFileEntryObject* self, PyObject* needs_scan_dict, PyObject* loc, PyObject* scope_name,
                            PyObject* scan_name);
  // A record or None (new references), nullptr on error.
  PyObject* (*_GetNestRecordForKey)(PerFileEntryObject* self, PyObject* key, PyObject* record);
  PyObject* (*CreateInfoFromSerializedRecord)(PerFileEntryObject* self, PyObject* scope_name, PyObject* record);
  PyObject* (*GetScopeNamesInMemory)(PerFileEntryObject* self);
  int (*UpdateDiskMtime)(PerFileEntryObject* self, PyObject* changed, double disk_mtime);
  int (*_UpdateScopesSeenDiskMtime)(PerFileEntryObject* self, PyObject* record, double old_mtime);
  // 1, 0 or -1.
  int (*IsPrimaryScanDone)(PerFileEntryObject* self);
  int (*SetScansDone)(PerFileEntryObject* self, PyObject* scans_done);
  // Deletes from the database the rows of the keys removed since the last
  // such call: 1 done (or nothing to do), 0 the database refused, -1.
  int (*RemoveRecordsFromDatabase)(PerFileEntryObject* self, PyObject* database);
};

struct PerFileEntryObject {
  PyObject_HEAD const PerFileEntryOps* ops;
  PyObject* fInfoCache;
  PyObject* loc;
  PyObject* primary_info_dict;  // scope name -> CNestRecord
  double disk_mtime;
  PyObject* all_db_scope_names;         // set or frozenset of str
  PyObject* db_scope_names_not_loaded;  // set or frozenset of str
  PyObject* serialized_data_dict;       // scope name -> list of stored record tuples
  bool clear_db;
  bool fDatabaseChanged;
  PyObject* fScansDone;  // str, names joined by ","
  bool fScansDoneNeedsToBeWritten;
  CrossFileDataObject* _fCrossFileData;
  PyObject* fRemovedKeys;  // keys whose records were removed since the last database removal
  // The rows read back, kept natively until anything needs serialized_data_dict
  // (storedrows.h); nullptr once that dict holds every stored record. Only
  // perfile.cpp reads it; other files reach the stored records through
  // MakeStoredPlain, HoldsStored and StoredScopeNames (nestrecord.h).
  nestrecord::StoredRows* fNativeStored;
  // The file's rows as the analysis database's reader read them with the
  // scope names (its CStoredFileRows), read from on later reads of rows;
  // nullptr when the names were read otherwise, or once every row is read.
  PyObject* fStoredFileRows;
  // A record made from a text the file no longer holds was refused (the
  // file changed while it was scanned): the next whole-file scan that ends
  // is not marked done, as it lacks that record.
  bool fStaleRecordRefused;
};

// ---- CInfoCache: the process-wide cache of scope records ----
//
// Disk times: 0.0 the file does not exist, -1.0 modified in memory, 1.0
// waiting for an asynchronous inspection, anything else a disk time.

struct InfoCacheObject;

// Operation table of CInfoCache, in slot order (after the inherited
// destroy). 0 or -1 unless said otherwise; object results are new
// references or nullptr with an exception set.
struct InfoCacheOps {
  vornbase::destroyable_api::CDestroyableOps base;
  // The file's entry; None when it has none and not create.
  PyObject* (*_GetPerFile)(InfoCacheObject* self, PyObject* loc, int create);
  // The file's current disk time in *mtime.
  int (*GetDiskMTime)(InfoCacheObject* self, PyObject* loc, double* mtime);
  // Drops unmodified records until `count` scopes are in use, keeping `reading`'s entry.
  int (*TrimNotModified)(InfoCacheObject* self, Py_ssize_t count, PerFileEntryObject* reading);
  int (*ReadNestRecordListFromDb)(InfoCacheObject* self, PerFileEntryObject* entry, PyObject* names);
  // A new list of the names one read asks for: empty, ["*"], or the name with others.
  PyObject* (*GetScopeNamesToReadFromDb)(InfoCacheObject* self, PerFileEntryObject* entry, PyObject* name);
  int (*DiscardNestRecord)(InfoCacheObject* self, PerFileEntryObject* entry, PyObject* scope_names,
                           int invalidate_dependents, int may_drop_entry);
  int (*_AddPrimaryFileToChangedDict)(InfoCacheObject* self, PyObject* changed);
  int (*_MaybeInvalidateDependantScans)(InfoCacheObject* self, PyObject* record, PyObject* dep_keys,
                                        PyObject* needs_scan);
  // needs_scan and priority may be nullptr (None).
  int (*_InvalidateScans)(InfoCacheObject* self, PyObject* changed_keys, int all_scopes, PyObject* needs_scan,
                          PyObject* priority, int emit_needs_scan_added);
  // A tuple of locations.
  PyObject* (*_GetSecondaryFiles)(InfoCacheObject* self, PyObject* loc);
  // 1 when the stored state changed, 0 when not, -1.
  int (*AddNestRecord)(InfoCacheObject* self, PyObject* record, int allow_write);
  int (*AddNestRecordListForSingleScan)(InfoCacheObject* self, PyObject* scanned_loc, PyObject* scanned_scope,
                                        PyObject* scan_name, PyObject* records, int allow_write);
  // A float or None.
  PyObject* (*GetDiskModTimeUsed)(InfoCacheObject* self, PyObject* loc, int read_if_needed);
  int (*_AddInstanceScopesToDiscard)(InfoCacheObject* self, PyObject* scope_names);
  // A CNestRecord or None; needs_scan_dict is a dict or nullptr (None).
  PyObject* (*GetNestRecord)(InfoCacheObject* self, PyObject* loc, PyObject* scope_name, int merge_secondary,
                             PyObject* needs_scan_dict);
  int (*_ScheduleWriteToDatabaseTimeout)(InfoCacheObject* self);
  int (*_CancelWriteToDatabaseTimeout)(InfoCacheObject* self);
  int (*_CB_WriteToDatabaseTimeout)(InfoCacheObject* self);
  int (*_CB_ExternalDatabaseChanged)(InfoCacheObject* self, PyObject* db, PyObject* changed_loc_set);
};

struct InfoCacheObject {
  vornbase::destroyable_api::CDestroyable base;  // base.ops points at an InfoCacheOps
  PyObject* fScanNames;                          // list of str; element 0 the primary scan
  PyObject* fLocCache;                           // CLocationCache or None
  Py_ssize_t _fMaxInfoCount;
  Py_ssize_t _fMaxForAllScopeRead;
  PyObject* fAnaMgr;  // the analysis manager (scripts: _CInfoCache__fAnaMgr)
  PyObject* fSavableMgr;
  PyObject* fCacheMgr;
  PyObject* _fPerFileDict;  // loc -> _CPerFileEntry
  CrossFileDataObject* _fCrossFileData;
  recencymap_api::CRecencyMap* _fUsedScopesDict;  // (loc, scope name) -> bool
  ScopeDependantCacheObject* _fMergedInfoCache;
  PyObject* fSecondaryFiles;              // loc -> tuple of locations (scripts: _CInfoCache__fSecondaryFiles)
  PyObject* _fReverseSecondaryFiles;      // defaultdict(set): loc -> locations listing it
  PyObject* fIdleCallbackTag;             // None when no idle call is pending (scripts: _CInfoCache__fIdleCallbackTag)
  PyObject* _fTimeoutForWriteToDatabase;  // None when no write timeout is pending
  NestRecordSerializerObject* fInfoSerializer;
  PyObject* fLog;  // CLogger "InfoCache"
  // The keys set aside (marked for their scan) because the file they were
  // scanned from changed on disk, until their scan stores or drops them.
  PyObject* _fSetAsideByEdit;
  // The scans asked again because a file changed on disk and the rows they
  // derived into it are under its old time, until each finishes: a dict
  // (scanned loc, scan name) -> {scanned scope: set of the files owed}.
  PyObject* _fScansIntoPending;
  // What this process knows of the scans of one scope: (scanned loc, scope,
  // scan name) -> True when it stored the scan's results and holds them
  // (what the scan read is known here, and a change of it asks for the scan
  // through the scopes it saw), False when it set them aside and asked for
  // the scan again; and (loc, scan name) -> None for a file whose scan it
  // marked not done so. Any other scan of a scope of a file whose scan is
  // done was made in an earlier run.
  PyObject* _fScopeScans;
  // Interval of the write timeout in ms: 500, growing after each refused
  // write up to a bound, back to 500 after a write that succeeds.
  long _fWriteTimeoutMs;
};

inline const InfoCacheOps& InfoCacheTableOf(InfoCacheObject* self) {
  return *reinterpret_cast<const InfoCacheOps*>(self->base.ops);
}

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
inline constexpr char kCrossFileDataClass[] = "_CCrossFileData";
inline constexpr char kPerFileEntryClass[] = "_CPerFileEntry";
inline constexpr char kInfoCacheClass[] = "CInfoCache";

// ---- what Bind() fills (new references kept for the life of the process) ----

inline PyTypeObject* NestRecordKeyClass = nullptr;
inline PyTypeObject* NestRecordClass = nullptr;
inline const NestRecordOps* NestRecordTable = nullptr;
inline PyTypeObject* NestRecordSerializerClass = nullptr;
inline const NestRecordSerializerOps* NestRecordSerializerTable = nullptr;
inline PyTypeObject* ScopeDependantCacheClass = nullptr;
inline const ScopeDependantCacheOps* ScopeDependantCacheTable = nullptr;
inline PyTypeObject* CrossFileDataClass = nullptr;
inline const CrossFileDataOps* CrossFileDataTable = nullptr;
inline PyTypeObject* PerFileEntryClass = nullptr;
inline const PerFileEntryOps* PerFileEntryTable = nullptr;
inline PyTypeObject* InfoCacheClass = nullptr;
inline const InfoCacheOps* InfoCacheTable = nullptr;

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
      KeepType(CrossFileDataClass,
               importer.TypeWithTable(kCrossFileDataClass, sizeof(CrossFileDataObject), CrossFileDataTable)) &&
      KeepType(PerFileEntryClass,
               importer.TypeWithTable(kPerFileEntryClass, sizeof(PerFileEntryObject), PerFileEntryTable)) &&
      KeepType(InfoCacheClass, importer.TypeWithTable(kInfoCacheClass, sizeof(InfoCacheObject), InfoCacheTable)) &&
      VORN_BIND_ENTRIES(importer, ZOREZIVE_NESTRECORD_ENTRIES);
  return ok ? 0 : -1;
}

}  // namespace zorezive::nestrecord_api
