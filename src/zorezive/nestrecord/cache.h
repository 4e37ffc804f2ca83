// Internal declarations of the record cache CInfoCache, shared by its source
// files, one per area:
//   cache.cpp            class, construction, connections, destruction, scan names
//   cache_entries.cpp    per-file entries and database reads
//   cache_lookup.cpp     lookup and merging
//   cache_store.cpp      storing and removing records
//   cache_clear.cpp      clearing and discarding records
//   cache_trim.cpp       trimming the records in memory
//   cache_invalidate.cpp invalidation of dependent scans
//   cache_write.cpp      database writing and write batching
//   cache_scans.cpp      scans-done bookkeeping
//   cache_crossfile.cpp  cross-file import and class queries
//   cache_disk.cpp       disk times and outside changes
// Each area defines its table operations (declared here) and the rows of its
// script-visible methods (kXxxRows, ended by vorn::kMethodsEnd), which
// AddInfoCacheClass (cache.cpp) joins into the class's one table.
#pragma once

#include <Python.h>

#include "common/methods.h"
#include "zorezive/nestrecord/nestrecord.h"

namespace zorezive::nestrecord::cache {

using Cache = api::InfoCacheObject;
using Entry = api::PerFileEntryObject;

inline const api::InfoCacheOps& Ops(Cache* self) { return api::InfoCacheTableOf(self); }
inline const api::PerFileEntryOps& EntryOps(Entry* entry) { return *entry->ops; }
inline const api::CrossFileDataOps& CrossOps(Cache* self) { return api::CrossFileOps(self->_fCrossFileData); }

// A subclass whose __init__ skipped CInfoCache's has no key sets or per-file
// entries to work on. 0, or -1 with RuntimeError.
inline int CheckInitialised(Cache* self) {
  if (self->_fCrossFileData && PyDict_Check(self->_fPerFileDict)) return 0;
  PyErr_SetString(PyExc_RuntimeError, "CInfoCache.__init__ was not called");
  return -1;
}

// The cache's attribute name, bound methods included.
inline PyRef Bound(Cache* self, const char* name) {
  return PyRef::Steal(PyObject_GetAttrString(AsObject(self), name));
}

// Whether the per_file argument is a _CPerFileEntry: true, or false with TypeError.
inline bool CheckEntryArg(PyObject* obj) {
  if (PyObject_TypeCheck(obj, vorn::AsType(gState->per_file_class))) return true;
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", "per_file",
               "_CPerFileEntry", Py_TYPE(obj)->tp_name);
  return false;
}

// ---- shared helpers (cache.cpp) ----

// The list [item].
inline PyRef ListOf(PyObject* item) {
  PyRef list = PyRef::Steal(PyList_New(1));
  if (list) PyList_SET_ITEM(list.get(), 0, vorn::NewRef(item));
  return list;
}
// The (loc, scope) pair, as the used-scope map keys it; untracked when it
// holds an interned location and text.
inline PyRef NewPair(PyObject* loc, PyObject* scope) {
  PyRef pair = PyRef::Steal(PyTuple_Pack(2, loc, scope));
  if (pair) UntrackIfInert(pair.get());
  return pair;
}
// How many (loc, scope) pairs the used-scope map holds.
inline Py_ssize_t UsedScopes(Cache* self) { return recencymap_api::CRecencyMapTable->length(self->_fUsedScopesDict); }
// The primary scan name, borrowed.
inline PyObject* PrimaryScanName(Cache* self) { return PyList_GET_ITEM(self->fScanNames, 0); }
// The pair (loc, scope) enters the used scopes at the least recently used
// end; an existing pair keeps its value and place. 0 or -1.
int NoteUsedScope(Cache* self, PyObject* loc, PyObject* scope);
// The (loc, scope) pairs of the list leave the used scopes; absent ones are skipped. 0 or -1.
int ForgetUsedScopes(Cache* self, PyObject* pairs);
// Emits a signal of the cache (its name, one of the state's) with these
// arguments. 0 or -1.
int Emit(Cache* self, PyObject* signal, PyObject* args);
// changed[loc] = {"*"}, a set of its own: every scope of the file changed. 0 or -1.
int NoteAllScopesChanged(PyObject* changed, PyObject* loc);
// Adds the primary files of the changed files to changed (loc -> scope
// names), then emits "scopes-modified" with it. 0 or -1.
int EmitScopesModified(Cache* self, PyObject* changed);
// Whether fLog writes anything (its output file is set): 1, 0.
bool LogEnabled(Cache* self);
// fLog(fmt, *args); args is a tuple or nullptr. 0 or -1.
int Log(Cache* self, const char* fmt, PyObject* args);
// CriticalLog(fmt, *args); args is a tuple or nullptr. 0 or -1.
int Critical(const char* fmt, PyObject* args);
// The scans-done text without the scan names of the set (cache_scans.cpp).
PyRef ScansDoneWithout(PyObject* scans_done, PyObject* names);
// Whether scan_name is one of the ","-separated names of scans_done: 1, 0, -1.
int ScanIsDone(PyObject* scans_done, PyObject* scan_name);
// The analysis database, read afresh from the analysis manager.
PyRef Database(Cache* self);
// The per-file entry of loc as its struct, or nullptr (None without create, or an error: check PyErr_Occurred).
PyRef GetEntry(Cache* self, PyObject* loc, bool create);
inline Entry* AsEntry(const PyRef& ref) { return vorn::As<Entry>(ref.get()); }

// ---- per-file entries and database reads (cache_entries.cpp) ----
PyObject* GetPerFile(Cache* self, PyObject* loc, int create);
int ReadNestRecordListFromDb(Cache* self, Entry* entry, PyObject* names);
PyObject* GetScopeNamesToReadFromDb(Cache* self, Entry* entry, PyObject* name);
extern const PyMethodDef kEntriesRows[];

// ---- lookup and merging (cache_lookup.cpp) ----
PyObject* GetNestRecord(Cache* self, PyObject* loc, PyObject* scope_name, int merge_secondary,
                        PyObject* needs_scan_dict);
extern const PyMethodDef kLookupRows[];

// ---- storing (cache_store.cpp) ----
int AddNestRecord(Cache* self, PyObject* record, int allow_write);
int AddNestRecordListForSingleScan(Cache* self, PyObject* scanned_loc, PyObject* scanned_scope, PyObject* scan_name,
                                   PyObject* records, int allow_write);
int AddInstanceScopesToDiscard(Cache* self, PyObject* scope_names);
extern const PyMethodDef kStoreRows[];

// ---- clearing and discarding (cache_clear.cpp) ----
int Clear(Cache* self);
int DiscardNestRecord(Cache* self, Entry* entry, PyObject* scope_names, int invalidate_dependents, int may_drop_entry);
extern const PyMethodDef kClearRows[];

// ---- trimming (cache_trim.cpp) ----
int TrimTotalInfoCount(Cache* self, Py_ssize_t count);
int TrimNotModified(Cache* self, Py_ssize_t count, Entry* reading);
extern const PyMethodDef kTrimRows[];

// ---- invalidation of dependent scans (cache_invalidate.cpp) ----
int AddPrimaryFileToChangedDict(Cache* self, PyObject* changed);
int MaybeInvalidateDependantScans(Cache* self, PyObject* record, PyObject* dep_keys, PyObject* needs_scan);
int InvalidateScans(Cache* self, PyObject* changed_keys, int all_scopes, PyObject* needs_scan, PyObject* priority,
                    int emit_needs_scan_added);
PyObject* GetSecondaryFiles(Cache* self, PyObject* loc);
// The file's rows that scans of other files derived into it are held by the
// database under another time than the entry's: a save under the entry's
// time replaces them, and only those scans make them again. Each such scan
// is marked not done for its file and asked for again ("needs-scan-added",
// background priority). 0 or -1.
int RequeueScansIntoFile(Cache* self, Entry* entry);
// The rows that scans of the entry's file derived into other files' scopes,
// read from the database where they are not in memory yet, when it holds
// the file under a time other than mtime: the file changed on disk, and
// its keys (those of what its scans made, in memory) are set aside until
// its scans make them again, which removes what they make no more. 0 or -1.
int ReadRowsDerivedFromFile(Cache* self, Entry* entry, double mtime);
// The same for a file the database holds nothing of at the entry's time
// (it was stored under another): what is read is set aside (marked as
// needing its scan) until the file's scans make it again. 0 or -1.
int SetAsideRowsDerivedFromFile(Cache* self, Entry* entry);
// A derived record stored, changed or removed in loc's scope: what the
// scope's callers pass changed, and the scope's own derived scan (scan_name)
// read it. Where that scan was made in an earlier run (its file's scan
// done, no result of it held here), nothing in memory knows it read the
// scope: the rows it derived are read from the database, set aside, and the
// scan is asked for again (added to needs) and marked not done for its
// file; and so on down the chain, for each scope those rows are in, once.
// 0 or -1.
int AskScopeScanOfEarlierRun(Cache* self, PyObject* loc, PyObject* scope, PyObject* scan_name, PyObject* needs);
// The scope's scan (scanned loc, scope, scan name) stored its results here,
// or its results left memory. 0 or -1.
int NoteScopeScanHeld(Cache* self, PyObject* request, bool held);
// Notes the keys of changed (loc -> keys) as set aside by an edit of the
// file they were scanned from. 0 or -1.
int NoteSetAsideByEdit(Cache* self, PyObject* changed);
extern const PyMethodDef kInvalidateRows[];

// ---- database writing and batching (cache_write.cpp) ----
int ScheduleWriteToDatabaseTimeout(Cache* self);
int CancelWriteToDatabaseTimeout(Cache* self);
int CB_WriteToDatabaseTimeout(Cache* self);
// Writes what waits for the files of loc_seq (nullptr or None: every file). 0 or -1.
int WriteToDatabase(Cache* self, PyObject* loc_seq);
// The idle step now, or scheduled for an idle moment. 0 or -1.
int DoIdle(Cache* self);
int ScheduleIdle(Cache* self);
extern const PyMethodDef kWriteRows[];

// ---- scans-done bookkeeping (cache_scans.cpp) ----
extern const PyMethodDef kScansRows[];

// ---- cross-file queries (cache_crossfile.cpp) ----
extern const PyMethodDef kCrossFileRows[];

// ---- disk times and outside changes (cache_disk.cpp) ----
int GetDiskMTime(Cache* self, PyObject* loc, double* mtime);
// Files changed on disk: changed_keys maps each file to its keys made stale;
// their scans are asked for again in the background. 0 or -1.
int InvalidateChangedOnDisk(Cache* self, PyObject* changed_keys);
// Whether the entry's file is gone from the disk now: a file deleted or
// renamed since its scan, before the file watcher says so, is taken as gone
// here as the watcher's report would take it (its time that of no file, its
// scans asked for again), so that its records are not written under a name
// no file has. 1 gone, 0 there, -1.
int NoteIfGone(Cache* self, Entry* entry);
PyObject* GetDiskModTimeUsed(Cache* self, PyObject* loc, int read_if_needed);
int CB_ExternalDatabaseChanged(Cache* self, PyObject* db, PyObject* changed_loc_set);
extern const PyMethodDef kDiskRows[];

}  // namespace zorezive::nestrecord::cache

// The script faces refuse a cache whose __init__ did not run.
template <>
struct vorn::InitState<zorezive::nestrecord::api::InfoCacheObject> {
  static constexpr const char* kClass = "CInfoCache";
  static bool Ready(const zorezive::nestrecord::api::InfoCacheObject* self) {
    return self->_fCrossFileData && self->_fPerFileDict && PyDict_Check(self->_fPerFileDict);
  }
};
