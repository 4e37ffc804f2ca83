// Internal declarations of zorezive.nestrecord, shared by its source files.
#pragma once

#include <Python.h>

#include <vector>

#include "common/module.h"
#include "common/pyref.h"
#include "zorezive/nestrecord/nestrecord_api.h"
#include "zorezive/octetpool/octetpool_api.h"
#include "zorezive/recencymap/recencymap_api.h"
#include "zorezive/textkit/textkit_api.h"

namespace zorezive::nestrecord {

namespace api = nestrecord_api;
namespace textkit = textkit_api;
namespace octetpool = octetpool_api;
using api::NestRecordKeyObject;
using api::NestRecordObject;
using api::NestRecordSerializerObject;
using api::ScopeDependantCacheObject;
using vorn::PyRef;

// What the module owns.
struct State {
  PyRef key_class;         // CNestRecordKey
  PyRef record_class;      // CNestRecord
  PyRef serializer_class;  // CNestRecordSerializer
  PyRef cache_class;       // CScopeDependantCache
  PyRef info_cache_class;  // CInfoCache
  PyRef cross_file_class;  // _CCrossFileData
  PyRef per_file_class;    // _CPerFileEntry
  PyRef row_reader_class;  // CStoredRowReader
  PyRef file_rows_class;   // CStoredFileRows
  // Outside modules and what is read of them.
  PyRef singleton;       // the registry module
  PyRef vgtk;            // the main-loop module
  PyRef location_class;  // vornbase.location.CResourceLocation
  PyRef local_location_class;  // its subclass of local files, CLocalFileLocation (None when there is none)
  PyRef isbasestring;    // vornbase.pyutils.isbasestring
  // Interned texts and shared bytes.
  PyRef empty_bytes;      // b""
  PyRef semicolon_bytes;  // b";"
  PyRef star_bytes;       // b"*"
  PyRef space_bytes;      // b" "
  PyRef star;             // "*"
  PyRef underscore;       // "_"
  // Interned attribute names of the store path.
  PyRef name_get_singletons;   // "GetSingletons"
  PyRef name_analysis_mgr;     // "fAnalysisMgr"
  PyRef name_info_cache;       // "fInfoCache"
  PyRef name_info_serializer;  // "fInfoSerializer"
  PyRef name_max_info_count;   // "kMaxInfoCount"
  PyRef name_url;              // "fUrl"
  PyRef stub_suffix;           // ".pyi"
  // Interned names of the analysis database's reads.
  PyRef name_database_module;   // "analysisdb.database"
  PyRef name_database_class;    // "CAnalysisDb"
  PyRef name_reader;            // "_fReader"
  PyRef name_read_stored_file;  // "ReadStoredFile"
  PyRef name_scans_into_file;   // "ScansIntoFile"
  PyRef name_scopes_derived_from;  // "ScopesDerivedFrom"
  PyRef name_scopes_derived_from_scope;  // "ScopesDerivedFromScope"
  PyRef name_takes_writes;      // "TakesWrites"
  PyRef name_reads_one_by_one;  // "_kReadsOneByOne"
  PyRef names_one_by_one[3];    // the reads it names, in its order
  // The record cache's signals.
  PyRef signal_scopes_modified;   // "scopes-modified"
  PyRef signal_needs_scan_added;  // "needs-scan-added"
};
extern vorn::ModuleState<State> gState;

// The exported entries (module.cpp holds the constants).
PyObject* MergeNestRecordSeq(PyObject* primary_info, PyObject* other_info_seq, PyObject* inst_info_seq);
extern PyObject* kEmptyFrozenset;
extern int kVerifyScopesWritten;

// ---- helpers (helpers.cpp) ----

// textkit's AsStr and AsUtf8 of the whole value.
PyRef AsText(PyObject* s);
PyRef AsBytes(PyObject* s);
// An object struct as the object it is.
inline PyObject* AsObject(void* p) { return static_cast<PyObject*>(p); }
// A field that may have been deleted reads as None (borrowed).
inline PyObject* OrNone(PyObject* field) { return field ? field : Py_None; }
// Writes one line to sys.stdout. 0 or -1.
int PrintLine(PyObject* text);
// `fmt` formatted with str.format and the arguments, printed. 0 or -1.
int PrintFormatted(const char* fmt, PyObject* args);
// Logs `message` % (item,) as a warning on the "vorn.nestrecord" logger,
// with the exception being raised, when there is one, as its exc_info
// (the exception is taken: none is set afterwards). A log that fails is
// reported as unraisable: the caller goes on either way.
void LogWarning(const char* message, PyObject* item);
// Whether needle (not None) occurs in repr(key): 1, 0 or -1.
int ReprContains(PyObject* key, PyObject* needle);

// Adds to the set `into` the instance scopes whose records are put together
// from the named scopes' own (namefacts' InstanceScopesBuiltFrom; names that
// name no class give instance scopes no record is kept for). 0 or -1.
int AddInstanceScopesBuiltFrom(PyObject* names, PyObject* into);

// Whether the location is a stub's (its URL ends with ".pyi"): 1, 0 or -1.
int IsStubFile(PyObject* loc);
// AssertionError with no message; false.
bool FailAssertion();
// TypeError "object of type '%.200s' has no len()".
void RaiseNoLen(PyObject* value);
// The result of a method that answers None: None for 0, nullptr for -1.
inline PyObject* NoneOr(int status) {
  if (status < 0) return nullptr;
  Py_RETURN_NONE;
}
// Calls fn(item) (borrowed) for each item of an iterable, stopping at the
// first that answers -1. 0 or -1.
template <class Fn>
int ForEachItem(PyObject* iterable, Fn fn) {
  const PyRef iter = PyRef::Steal(PyObject_GetIter(iterable));
  if (!iter) return -1;
  while (const PyRef item = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (fn(item.get()) < 0) return -1;
  }
  return PyErr_Occurred() ? -1 : 0;
}

// ---- objects kept out of the collector ----

// Whether obj can never be part of a reference cycle: None, exact text,
// bytes and numbers, an interned location (its fields are its URL and a
// time; the local-file subclass too), and tuples, frozen sets and keys the collector does not track (they
// hold only such objects). A cold read keeps several of these per record;
// left tracked, each full collection walks them all.
inline bool IsInert(PyObject* obj) {
  PyTypeObject* const type = Py_TYPE(obj);
  if (obj == Py_None || type == &PyUnicode_Type || type == &PyBytes_Type || type == &PyFloat_Type ||
      type == &PyLong_Type || type == &PyBool_Type || AsObject(type) == gState->location_class.get() ||
      AsObject(type) == gState->local_location_class.get()) {
    return true;
  }
  return (type == &PyTuple_Type || type == &PyFrozenSet_Type || AsObject(type) == gState->key_class.get()) &&
         !PyObject_GC_IsTracked(obj);
}

// Stops the collector tracking an immutable container (an exact tuple or
// frozen set, or a key) whose items are all inert, as Python itself does
// for a tuple of plain values; any other object is left as it is.
inline void UntrackIfInert(PyObject* obj) {
  PyTypeObject* const type = Py_TYPE(obj);
  if (!PyObject_GC_IsTracked(obj)) return;
  if (type == &PyTuple_Type) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(obj); ++i) {
      if (!IsInert(PyTuple_GET_ITEM(obj, i))) return;
    }
  } else if (type == &PyFrozenSet_Type) {
    Py_ssize_t pos = 0;
    PyObject* item;
    Py_hash_t hash;
    while (_PySet_NextEntry(obj, &pos, &item, &hash)) {
      if (!IsInert(item)) return;
    }
  } else {
    return;
  }
  PyObject_GC_UnTrack(obj);
}

// Stops the collector tracking a dict whose keys and values are all inert
// (tuple keys of inert items untracked first), as the interpreter's own full
// collections do for a dict of plain values: a record's maps of names to
// info bytes are such dicts, tracked only because the scan that filled them
// once held sets in them. A dict takes itself back into the collector when
// it is given anything that could lead back to it. Any other object is left
// as it is.
inline void UntrackIfInertMap(PyObject* map) {
  if (!PyDict_CheckExact(map) || !PyObject_GC_IsTracked(map)) return;
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(map, &pos, &key, &value)) {
    if (Py_IS_TYPE(key, &PyTuple_Type)) UntrackIfInert(key);
    if (!IsInert(key) || !IsInert(value)) return;
  }
  PyObject_GC_UnTrack(map);
}

// A new empty set for an index of keys, untracked: a cold read makes a few
// per record, each holding inert keys only. A new reference, or nullptr.
inline PyObject* NewIndexSet() {
  PyObject* const set = PySet_New(nullptr);
  if (set) PyObject_GC_UnTrack(set);
  return set;
}

// Adds item to a set (one of NewIndexSet's among them); a set left untracked
// is tracked again once it holds an item that could lead back to it. 0 or -1.
inline int AddToIndexSet(PyObject* set, PyObject* item) {
  if (PySet_Add(set, item) < 0) return -1;
  if (!IsInert(item) && !PyObject_GC_IsTracked(set)) PyObject_GC_Track(set);
  return 0;
}

// ---- CNestRecordKey (key.cpp) ----

// The form of a scope name read in place from an exact ASCII str, as
// namefacts tells the module's scope (empty) and an instance scope (ending
// with ":" or starting with ":i"); kNotRead for any other name.
inline api::ScopeNameForm ReadScopeNameForm(PyObject* scope_name) {
  if (!PyUnicode_CheckExact(scope_name) || !PyUnicode_IS_READY(scope_name) || !PyUnicode_IS_ASCII(scope_name)) {
    return api::ScopeNameForm::kNotRead;
  }
  const Py_ssize_t n = PyUnicode_GET_LENGTH(scope_name);
  const Py_UCS1* const text = PyUnicode_1BYTE_DATA(scope_name);
  if (n == 0) return api::ScopeNameForm::kModule;
  const bool inst = text[n - 1] == ':' || (n >= 2 && text[0] == ':' && text[1] == 'i');
  return inst ? api::ScopeNameForm::kInstance : api::ScopeNameForm::kOther;
}

int AddKeyClass(PyObject* module);
inline bool IsKey(PyObject* obj) { return PyObject_TypeCheck(obj, vorn::AsType(gState->key_class)); }
// A new key from the five fields (checked and converted as the constructor does).
PyObject* NewKey(PyObject* for_loc, PyObject* for_scope, PyObject* scan_name, PyObject* scanned_loc,
                 PyObject* scanned_scope);
// Whether the key's five fields equal these, in order: 1, 0 or -1.
int KeyHasFields(PyObject* key, PyObject* for_loc, PyObject* for_scope, PyObject* scan_name, PyObject* scanned_loc,
                 PyObject* scanned_scope);

// ---- CNestRecord (record.cpp, merge.cpp) ----

int AddRecordClass(PyObject* module);
inline bool IsRecord(PyObject* obj) { return PyObject_TypeCheck(obj, vorn::AsType(gState->record_class)); }
// A new record as the constructor makes it.
NestRecordObject* NewRecord(PyObject* key, PyObject* scope_ibytes, PyObject* disk_mtime, bool incomplete,
                            bool does_not_exist);
// The assertion checks of FinishedBuilding (nothing when assertions are off),
// then the record's maps of plain entries are left to reference counting. 0 or -1.
int FinishedBuilding(NestRecordObject* self);
// Leaves the record's set of merged keys, its maps and scopes-seen map to
// reference counting where they hold inert entries only.
void UntrackInertParts(NestRecordObject* self);
// A stored record's inert parts are left to reference counting
// (UntrackInertParts); then a record of the class itself that holds only
// inert objects and maps of inert entries that it alone holds is too, as the interpreter leaves a tuple of plain
// values: nothing it holds can lead back to it. Every road that gives a
// script one of its maps or lists, or stores what a caller gave it, takes it
// back into the collector first (TrackAgain).
void UntrackIfInertRecord(NestRecordObject* self);
inline void TrackAgain(NestRecordObject* self) {
  if (!PyObject_GC_IsTracked(AsObject(self))) PyObject_GC_Track(AsObject(self));
}
// GetSerializedData: the record's blob, made (and kept) on first need. A new reference, or nullptr.
PyObject* GetSerializedData(NestRecordObject* self);
extern const api::NestRecordOps kRecordOps;

// ---- CNestRecordSerializer (serializer.cpp) ----

int AddSerializerClass(PyObject* module);
// WriteNestRecord: the record blob of a record, or nullptr.
PyObject* WriteNestRecord(NestRecordSerializerObject* self, PyObject* record);

// What a blob may decode to at most: a floor plus a multiple of its length.
// Each token is stored once and referenced by a byte or two, so a blob that
// refers to one long token many times asks for about n*n/4 bytes (a 100 KB
// blob for gigabytes). Real records are nowhere near: over every scope of
// the standard library with its tests (72 000 records) the largest decodes
// to 32 KB and the largest decoded/blob ratio is 2.9, so the floor is some
// 500 times the one and the multiple some 20 times the other.
inline constexpr uint64_t kDecodeBudgetFloor = uint64_t{16} << 20;
inline constexpr uint64_t kDecodeBudgetPerBlobByte = 64;

// A new CNestRecord decoded from the record blob at the front of data
// (bytes); nullptr with ValueError set when it is damaged or decodes past
// the budget (recordblob.cpp).
PyObject* DecodeRecordBlob(PyObject* key, PyObject* disk_mtime, int incomplete, PyObject* data);
inline bool IsSerializer(PyObject* obj) { return PyObject_TypeCheck(obj, vorn::AsType(gState->serializer_class)); }

// ---- _CCrossFileData (crossfile.cpp) ----

// The known key with these five fields when the cross-file data holds one
// (keys are immutable, so every record of it can share that one object),
// else a new key as NewKey makes it. A new reference, or nullptr.
PyObject* HeldOrNewKey(api::CrossFileDataObject* data, PyObject* for_loc, PyObject* for_scope, PyObject* scan_name,
                       PyObject* scanned_loc, PyObject* scanned_scope);
// Whether key is among the known keys (_fAllInfoKeys) or the keys in the
// database (_fAllInDatabaseInfoKeys), kept natively or not: 1, 0, or -1.
int HoldsKnownKey(api::CrossFileDataObject* data, PyObject* key);
// Notes that loc's entry added keys to its fRemovedKeys (fLocsWithRemovals).
int NoteRemovedRecords(api::CrossFileDataObject* data, PyObject* loc);
int HoldsInDatabaseKey(api::CrossFileDataObject* data, PyObject* key);
// Whether moving key out of the in-database keys into those waiting to be
// written (RemoveInDatabaseInfoKey, AddToWriteInfoKey) would change nothing:
// an inert key already waiting, in the waiting set and its index by for
// location, and not in the database's keys, kept natively. 1; 0 when not,
// or when telling would need a script's code; -1. Nothing here runs a
// script's code that the moves would not have run.
int WaitsToWrite(api::CrossFileDataObject* data, PyObject* key);

// ---- CScopeDependantCache (depcache.cpp) ----

int AddScopeDependantCacheClass(PyObject* module);
// AddToCache, the caller giving up its reference to value: a new entry and
// the value (a tuple the caller made), held by nothing else, are left to
// the cache's map, out of the collector until something reads them.
int AddToCacheGivingUp(ScopeDependantCacheObject* self, PyObject* key, PyObject* value, PyObject* scopes_seen);
// The entry stored under key, borrowed and read in place (not handed out:
// do not keep it or give it on), moved to most recently used as
// LookupInCache moves it; nullptr when missing, with an error set only on
// failure.
PyObject* PeekInCache(ScopeDependantCacheObject* self, PyObject* key);

// ---- CStoredRowReader (dbrows.cpp) ----

int AddStoredRowReaderClass(PyObject* module);
// Whether obj is a CStoredRowReader (no subclass).
bool IsRowReader(PyObject* obj);
// A stored row as the record cache files it: the items of its row tuple but
// the file's location, the equivalents and the unused last item.
struct FiledRow {
  PyRef for_scope, scan_name, scanned_loc, scanned_scope, scopes_seen, blob;
};
// The reader (borrowed) and time of a CStoredFileRows (ReadFile's third
// answer); nullptr, nothing set, when rows is not one.
PyObject* FileRowsReader(PyObject* rows, double* mtime);
// The file's rows of the scan names (a list) and of the scope names (a list,
// in their order, each once) or of every scope (None), as the reader's
// ReadRows gives them, appended to found. 0 or -1.
int ReadFileRows(PyObject* rows, PyObject* scan_names, PyObject* scope_names, std::vector<FiledRow>& found);
// Whether the error set is one the analysis database takes as its file's
// (sqlite3.DatabaseError or UnicodeDecodeError: store.kErrors).
bool IsStoreReadError();
// Whether the error set is an SQLite error of a lock (SQLITE_BUSY or
// SQLITE_LOCKED, as store.IsBusy tells them by their code) rather than of
// the file: SQLITE_BUSY once the reader's busy timeout ran out on a lock
// another connection held, SQLITE_LOCKED at once, without a wait (a
// conflict within a shared cache). A read that meets one is not made again
// one by one: a lock is not the file's to mend.
bool IsLockTimeout();

// A watch over the reads of one file that take up one another (a read at
// once that failed, then the read one by one after it), lent to each of
// them in turn (Lend). Such a read gives its skipped callback what it leaves
// out (a row, a scope name) as always, save the n-th time it leaves out the
// same thing while an earlier read under the watch left it out n times or
// more: each row left out is reported once, two alike in one read twice.
class SkippedOnce {
 public:
  SkippedOnce() = default;
  SkippedOnce(const SkippedOnce&) = delete;
  SkippedOnce& operator=(const SkippedOnce&) = delete;

  // Watches the reads of reader (a CStoredRowReader; anything else is not
  // watched) from now on; a second call is ignored.
  void Watch(PyObject* reader);

  // While one lives, the watch is lent to one read: the first read of the
  // watched reader that this thread starts on the file, at mtime (the file
  // is loc until a read under the watch names its URL, then that URL). The
  // read keeps it to its end; other threads' reads, other files' and the
  // reads after that one are not watched.
  class Lend {
   public:
    Lend(SkippedOnce& watch, PyObject* loc, double mtime);
    ~Lend();
    Lend(const Lend&) = delete;
    Lend& operator=(const Lend&) = delete;

    // For the reader: the watch lent to its read of the file (loc, or
    // nullptr for a read that names only the URL) that this thread starts
    // now, taken so that no other read has it; nullptr when none is.
    static SkippedOnce* Take(PyObject* reader, PyObject* loc, PyObject* url, double mtime);

   private:
    SkippedOnce* watch_;
    PyRef loc_;
    double mtime_;
    Lend* outer_;  // the lend this thread made before this one
  };

  // For the reader: whether what it leaves out now, (what, stored), is to
  // be held back (1), else 0 (counted as given by this read); -1.
  int GivenBefore(const char* what, PyObject* stored);

 private:
  // How often a thing left out was given: the most times by one earlier
  // read, and by the read `read` (the current one, unless an earlier).
  struct Given {
    long earlier = 0, current = 0, read = 0;
  };

  bool NamesFile(PyObject* url) const;

  PyRef reader_;
  PyRef url_;                // the URL its first read named
  PyRef index_;              // (what, stored) -> its place in given_; made at need
  std::vector<Given> given_;
  long reads_ = 0;           // the reads it was lent to
};

// ---- CStoredRowWriter (dbwriter.cpp) ----

int AddStoredRowWriterClass(PyObject* module);

// ---- the record cache's classes (cacheclasses.cpp) ----

int AddRecordCacheClasses(PyObject* module, PyObject* destroyable_class);
// CInfoCache (cache.cpp).
int AddInfoCacheClass(PyObject* module, PyObject* destroyable_class);
// _CCrossFileData (crossfile.cpp) and _CPerFileEntry (perfile.cpp).
int AddCrossFileDataClass(PyObject* module, PyObject* destroyable_class);
int AddPerFileEntryClass(PyObject* module);
// _CPerFileEntry.StoreNestRecord: True or False (a new reference), or nullptr.
PyObject* StoreNestRecord(api::PerFileEntryObject* entry, PyObject* record);
// The entry's stored records in serialized_data_dict from now on: the rows
// kept natively go into it as the plain road would have put them. Anything
// that reads or changes that dict calls this first. 0 or -1.
int MakeStoredPlain(api::PerFileEntryObject* entry);
// Whether the entry holds stored records of scope: 1, 0 or -1.
int HoldsStored(api::PerFileEntryObject* entry, PyObject* scope);
// Whether a write of the entry would send the key's stored record as a row
// (GetDatabaseRecords): 1, 0 or -1. A record no write sends (incomplete,
// say) answers 0.
int YieldsRow(api::PerFileEntryObject* entry, PyObject* key);
// The scopes the entry holds stored records of, as the keys of a dict in the
// order serialized_data_dict lists them: that dict itself once plain, a new
// one while the rows are kept natively (they stay so). Read it, do not
// change it. A new reference, or nullptr.
PyObject* StoredScopeNames(api::PerFileEntryObject* entry);
// A row read back from the database stored as SetSerializedRecord stores it
// (no equivalents, not modified, complete, no record), kept natively when it
// can be. 1 when the stored record changed, 0 when not, -1.
int StoreReadRow(api::PerFileEntryObject* entry, PyObject* key, PyObject* blob, PyObject* scopes_seen);
// CInfoCache's class attributes, once the script layer's modules are in. 0 or -1.
int SetRecordCacheClassAttributes();

// ---- module functions (package.cpp, merge.cpp) ----

// Adds scope to the set of loc in a changed dict (made when missing). 0 or -1.
int AddToChangedDict(PyObject* changed_dict, PyObject* loc, PyObject* scope);
// Prints msg, or msg % args when args (a tuple, or nullptr) is not empty. 0 or -1.
int CriticalLog(PyObject* msg, PyObject* args);
// The rows of the module's functions.
extern const PyMethodDef kPackageRows[];
extern const PyMethodDef kMergeRows[];

}  // namespace zorezive::nestrecord
