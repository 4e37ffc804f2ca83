// Breakpoint table and loaded modules. A breakpoint's file is tied once to
// the canonical name of a loaded file (by equal name, by the same-file test
// or by checksum); at run time a frame's file is mapped through the
// loaded-module map and compared with that name.

#include "debug/tracer/breakpoints.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/tracer/dlog.h"
#include "debug/tracer/filenames.h"
#include "debug/tracer/pyaccess.h"

namespace {

// Every lookup or insertion in userbps has to pass a pointer to exactly this many bytes, so line
// numbers are narrowed to int32_t before use as keys.
constexpr unsigned kLineKeySize = sizeof(int32_t);

// One entry serves a line number across all files: breakpoints at a.py:10 and b.py:10 share the
// chain of key 10, so callers still have to compare file names.
CUt_HashEntry* FindLine(tBpOpsData* bps, int line) {
  const int32_t key = line;
  return CU_FindHashEntry(&bps->userbps, &key);
}

tBp* ChainOf(CUt_HashEntry* entry) { return static_cast<tBp*>(entry->clientData); }

// Compares the spelling given when the breakpoint was set, byte for byte. Another path to the same
// file does not match here, unlike in ModuleFileMatches.
bool SameUserFile(const tBp* bp, const char* file) { return std::strcmp(bp->user_filename, file) == 0; }

PyObject* NoMemory() {
  xpy.PyErr_SetString(xpy.PyExc_MemoryError, "Out of memory");
  return nullptr;
}

// Returns a new reference, or null if the text cannot be converted; TupleOf turns that null into a
// failed row.
PyObject* CondObject(const tBp* bp) {
  return bp->cond != nullptr ? XPy_TextFromString(bp->cond) : XPy_NewNone();
}

// Builds a tuple from new references; null (releasing them) when any is null.
PyObject* TupleOf(std::initializer_list<PyObject*> items) {
  bool complete = true;
  for (PyObject* item : items) complete = complete && item != nullptr;
  // The tuple is made only when every item exists, so a failed conversion among the arguments
  // needs no check at the call site.
  PyObject* const tuple = complete ? xpy.PyTuple_New(static_cast<Py_ssize_t>(items.size())) : nullptr;
  Py_ssize_t i = 0;
  for (PyObject* item : items) {
    if (tuple != nullptr) {
      // PyTuple_SetItem takes over the reference, so the item must not be released here as well.
      xpy.PyTuple_SetItem(tuple, i++, item);
    } else {
      // Without a tuple nobody else owns the items; some of them may be null, hence the X form.
      XPy_XDECREF(item);
    }
  }
  return tuple;
}

PyObject* Int(Py_ssize_t value) { return XPy_FromSsize_t(value); }

// (user_filename, lineno, id, enabled, temporary, cond, ignore_count, hit_count)
PyObject* __tracer_python_bp_data(const tBp* bp) {
  return TupleOf({XPy_TextFromString(bp->user_filename), Int(bp->lineno), Int(bp->id), Int(bp->enabled ? 1 : 0),
                  Int(bp->temporary ? 1 : 0), CondObject(bp), Int(bp->ignore_count), Int(bp->hit_count)});
}

// Leaves out file and line, which the caller of __tracer_get_breaks already supplied;
// FileBreaksRow adds the line because its caller named only a file.
PyObject* BreaksRow(const tBp* bp) {
  return TupleOf({Int(bp->id), Int(bp->enabled ? 1 : 0), Int(bp->temporary ? 1 : 0), CondObject(bp),
                  Int(bp->ignore_count), Int(bp->hit_count)});
}

PyObject* FileBreaksRow(const tBp* bp) {
  return TupleOf({Int(bp->lineno), Int(bp->id), Int(bp->enabled ? 1 : 0), Int(bp->temporary ? 1 : 0),
                  CondObject(bp), Int(bp->ignore_count), Int(bp->hit_count)});
}

// Appends a new reference to the list; false (after releasing it) on failure.
bool AppendOwned(PyObject* list, PyObject* item) {
  if (item == nullptr) return false;
  // PyList_Append takes a reference of its own, so ours is dropped whether or not the append
  // worked.
  const int result = xpy.PyList_Append(list, item);
  XPy_DECREF(item);
  return result == 0;
}

// tracer_any_bps caches a yes or no per code object. Those answers go stale when the set of
// breakpoints changes, and clearing them forces a new calculation.
void ClearAllFlags(tBpOpsData* bps) { ClearAnyBpsInAllCodeObjects(bps->co_pathname_table); }

// Enters `file` in the loaded-module map with a copy of `module_file`,
// replacing an earlier value; false when memory runs out (nothing entered).
bool MapLoadedModule(tBpOpsData* bps, const char* file, const char* module_file) {
  int created = 0;
  CUt_HashEntry* const entry = CU_CreateHashEntry(&bps->loaded_modules, file, &created);
  if (entry == nullptr) return false;
  // The copy is made before the old value is freed: a failure then leaves an existing entry as it
  // was, and module_file may even be that old value.
  char* const copy = strdup(module_file);
  if (copy == nullptr) {
    // Only an entry made by this call is taken out again; otherwise a key with a null value would
    // stay in the map and read as "no module".
    if (created) CU_DeleteHashEntry(entry);
    return false;
  }
  std::free(entry->clientData);
  entry->clientData = copy;
  return true;
}

// The same-file test goes first because the checksum test may call back into Python. A null or
// empty checksum skips the second test, which is how lookups for a running frame's file work.
bool ModuleFileMatches(tBpOpsData* bps, const char* user_file, const char* checksum, const char* module_file) {
  if (samefile(bps->co_pathname_table->file_ops_data, user_file, module_file)) return true;
  return checksum != nullptr && checksum[0] != 0 && bps->checksums_enabled &&
         file_matches_checksum(bps, module_file, checksum);
}

// The record must already be off its line chain and off the changed list, since neither is touched
// here. Half-built records are fine: their unset pointers are null, which free accepts.
void __tracer_free_bp(tBp* bp) {
  std::free(bp->user_filename);
  std::free(bp->user_checksum);
  std::free(bp->module_filename);
  std::free(bp->cond);
  std::free(bp);
}

void __tracer_remove_bp_from_changed(tBpOpsData* bps, tBp* bp) {
  if (!bp->changed) return;
  // Walking the address of each link, not the records, lets the head of the list be removed by the
  // same assignment as a middle one.
  tBp** link = &bps->changed_bps;
  while (*link != nullptr && *link != bp) link = &(*link)->next_changed;
  if (*link != nullptr) *link = bp->next_changed;
  bp->next_changed = nullptr;
  bp->changed = 0;
}

void ClearLoadedModules(tBpOpsData* bps) { CU_DeallocHashTable(&bps->loaded_modules); }

void FreeAllBreakpoints(tBpOpsData* bps) {
  CUt_HashSearch search;
  for (CUt_HashEntry* entry = CU_FirstHashEntry(&bps->userbps, &search); entry != nullptr;
       entry = CU_NextHashEntry(&search)) {
    tBp* bp = ChainOf(entry);
    while (bp != nullptr) {
      // Read before the record is freed, as the link lives inside it.
      tBp* const next = bp->next_user;
      // Without this the changed list would keep a pointer to freed memory, which the next report
      // would follow.
      __tracer_remove_bp_from_changed(bps, bp);
      __tracer_free_bp(bp);
      bp = next;
    }
  }
  CU_DeleteHashTable(&bps->userbps);
  // The deleted table is set up again at once, so that breakpoints can be added straight after.
  // next_bp_id is left alone, so ids go on counting.
  CU_InitHashTable(&bps->userbps, kLineKeySize);
}

}  // namespace

// ---- Set-up ----

void __tracer_init_bp_ops_data(tBpOpsData* bps, tCOPathnameTable* table, PyObject* get_checksum_cb,
                               int checksums_enabled) {
  // Old tables, lists and the callback are overwritten without being released, so this is for a
  // fresh structure or one that __tracer_clear_bp_ops_data has just emptied.
  CU_InitHashTable(&bps->userbps, kLineKeySize);
  bps->changed_bps = nullptr;
  // Ids start at 1, which keeps them apart from the -1 that __tracer_set_break returns on failure.
  bps->next_bp_id = 1;
  CU_InitHashTable(&bps->loaded_modules, kStringKeys);
  bps->co_pathname_table = table;
  bps->resolve_bp_tmpfile[0] = 0;
  XPy_XINCREF(get_checksum_cb);
  bps->get_checksum_cb = get_checksum_cb;
  bps->checksums_enabled = checksums_enabled;
  // The only field kept from an earlier set-up, so it must be null before the very first call.
  if (bps->filestring == nullptr) bps->filestring = XPy_TextFromString("__file__");
}

void __tracer_clear_bp_ops_data(tBpOpsData* bps, tCOPathnameTable* table, PyObject* get_checksum_cb) {
  const int checksums_enabled = bps->checksums_enabled;
  __tracer_clear_all_breaks(bps);
  ClearLoadedModules(bps);
  // Keep the callback alive while it is swapped: it may be the one given.
  XPy_XINCREF(get_checksum_cb);
  XPy_CLEAR(bps->get_checksum_cb);
  // The table passed in may differ from the one in bps, whose flags __tracer_clear_all_breaks has
  // just cleared.
  ClearAnyBpsInAllCodeObjects(table);
  __tracer_init_bp_ops_data(bps, table, get_checksum_cb, checksums_enabled);
  XPy_XDECREF(get_checksum_cb);
}

// Affects later matching only: breakpoints already tied to a module file, and synonyms already in
// the map, stay as they are.
void __tracer_enable_checksums(tBpOpsData* bps, int enabled) { bps->checksums_enabled = enabled; }

// ---- Breakpoint records ----

tBp* __tracer_create_bp(tBpOpsData* bps, const char* file, const char* checksum, int line, int enabled,
                        int temporary, PyObject* cond, int ignore_count) {
  // The id is used up even if creation fails below, so numbers may have gaps but are not handed
  // out twice between set-ups. The break decision relies on this when it looks a breakpoint up
  // again by id.
  const int id = bps->next_bp_id++;
  auto* const bp = static_cast<tBp*>(std::calloc(1, sizeof(tBp)));
  // Zeroed memory gives the starting state: no module file, no condition, no hits, not changed,
  // not deleted, on no list.
  if (bp == nullptr) return nullptr;
  bp->id = id;
  bp->user_filename = strdup(file);
  // The checksum must not be null; an empty string stands for none.
  bp->user_checksum = strdup(checksum);
  bp->lineno = line;
  bp->enabled = enabled ? 1 : 0;
  bp->temporary = temporary ? 1 : 0;
  bp->ignore_count = ignore_count;
  bool complete = bp->user_filename != nullptr && bp->user_checksum != nullptr;
  if (complete && cond != nullptr && cond != xpy.Py_None) {
    bp->cond = _pystring_to_c_string_copy(cond);
    complete = bp->cond != nullptr;
  }
  if (!complete) {
    __tracer_free_bp(bp);
    return nullptr;
  }
  return bp;
}

namespace {

// Returns 0 with the breakpoint out of the table again, so the caller still owns it and has to
// free it.
int __tracer_add_userbp(tBpOpsData* bps, tBp* bp) {
  const int32_t key = bp->lineno;
  int created = 0;
  CUt_HashEntry* const entry = CU_CreateHashEntry(&bps->userbps, &key, &created);
  if (entry == nullptr) return 0;
  // New breakpoints go to the head: adding id 5 to a line that holds id 3 gives 5, then 3. A fresh
  // entry has a null clientData, which ends the chain.
  bp->next_user = ChainOf(entry);
  entry->clientData = bp;
  // A code object cached as having no breakpoints would hide the new one, so failing to clear the
  // flags fails the whole addition.
  if (ClearAnyBpsInAllCodeObjects(bps->co_pathname_table) != 0) {
    __tracer_del_userbp(bps, bp);
    return 0;
  }
  return 1;
}

}  // namespace

// Only unlinks; the record stays allocated. The caller frees it, or, for a temporary breakpoint
// that fired, the changed list does after reporting it. A breakpoint not on its chain is ignored.
void __tracer_del_userbp(tBpOpsData* bps, tBp* bp) {
  CUt_HashEntry* const entry = FindLine(bps, bp->lineno);
  if (entry == nullptr) return;
  // The entry's data slot is treated as the first link, so removing the head updates the table
  // directly.
  tBp** link = reinterpret_cast<tBp**>(&entry->clientData);
  while (*link != nullptr && *link != bp) link = &(*link)->next_user;
  if (*link == nullptr) return;
  *link = bp->next_user;
  bp->next_user = nullptr;
  // An entry without a chain must not remain: tracer_any_bps takes zero entries to mean no
  // breakpoints at all.
  if (entry->clientData == nullptr) CU_DeleteHashEntry(entry);
}

tBp* __tracer_line_bps(tBpOpsData* bps, int line) {
  CUt_HashEntry* const entry = FindLine(bps, line);
  return entry != nullptr ? ChainOf(entry) : nullptr;
}

// ---- The changed list ----

void __tracer_add_changed_bp(tBpOpsData* bps, tBp* bp) {
  // A breakpoint is listed once however often it changes. Its row is built at report time, so
  // three hits between two reports give one row with the latest hit_count.
  if (bp->changed) return;
  bp->next_changed = bps->changed_bps;
  bps->changed_bps = bp;
  bp->changed = 1;
}

namespace {

void __tracer_clear_changed_bps(tBpOpsData* bps) {
  tBp* bp = bps->changed_bps;
  // The list is detached before its records are reset or freed, so its head never points at a
  // freed one.
  bps->changed_bps = nullptr;
  while (bp != nullptr) {
    tBp* const next = bp->next_changed;
    bp->changed = 0;
    bp->next_changed = nullptr;
    // Fired temporary breakpoints left their line chain when marked deleted, so this list holds
    // the last pointer to them.
    if (bp->deleted) __tracer_free_bp(bp);
    bp = next;
  }
}

}  // namespace

// Returns a pair: the ids of deleted breakpoints, and full rows for the changed ones still in
// place. On failure the list is kept, so a later call can report the same changes.
PyObject* __tracer_get_changed_bps_lists(tBpOpsData* bps) {
  const XPyRef deleted(xpy.PyList_New(0));
  const XPyRef changed(xpy.PyList_New(0));
  if (!deleted || !changed) return NoMemory();
  for (const tBp* bp = bps->changed_bps; bp != nullptr; bp = bp->next_changed) {
    const bool ok = bp->deleted ? AppendOwned(deleted.get(), Int(bp->id))
                                : AppendOwned(changed.get(), __tracer_python_bp_data(bp));
    if (!ok) return NoMemory();
  }
  // TupleOf consumes one reference to each list while the XPyRef holders drop their own on return,
  // hence the extra references.
  PyObject* const result = TupleOf({XPy_NewRef(deleted.get()), XPy_NewRef(changed.get())});
  if (result == nullptr) return NoMemory();
  __tracer_clear_changed_bps(bps);
  return result;
}

// ---- Operations of the module functions ----

int __tracer_set_break(tBpOpsData* bps, const char* file, const char* checksum, int line, int enabled,
                       int temporary, PyObject* cond, int ignore_count) {
  // Returns the new id, or -1 with nothing left in the table.
  tBp* const bp = __tracer_create_bp(bps, file, checksum, line, enabled, temporary, cond, ignore_count);
  if (bp == nullptr) return -1;
  if (!__tracer_add_userbp(bps, bp)) {
    __tracer_free_bp(bp);
    return -1;
  }
  do_dprintf(kLogBreakpoints, "FINDING BP FILENAME SYNONYMS\n");
  const char* const module_file = __tracer_find_module(bps, bp->user_filename, bp->user_checksum);
  if (module_file == nullptr) {
    do_dprintf(kLogBreakpoints, "No loaded module for the bp... exiting find_bp_filename_synonyms\n");
    // Not an error: the breakpoint waits with a null module_filename, which matches no file, until
    // __tracer_resolve_bp_filenames sees its module.
    return bp->id;
  }
  // A copy of its own, because the string found belongs to the map, which may free it when the
  // entry is replaced.
  bp->module_filename = strdup(module_file);
  if (bp->module_filename == nullptr) {
    xpy.PyErr_SetString(xpy.PyExc_MemoryError, "Out of memory");
    __tracer_del_userbp(bps, bp);
    __tracer_free_bp(bp);
    return -1;
  }
  if (dlog_enabled(kLogBreakpoints)) {
    do_dprintf(kLogBreakpoints, "bp->module_filename = %s\n", dprint_check_str(bp->module_filename));
    do_dprintf(kLogBreakpoints, "Added bp %s, %i\n", dprint_check_str(bp->user_filename), bp->lineno);
  }
  return bp->id;
}

// Removes every breakpoint that the file has on the line. They vanish without a report, as they
// are also taken off the changed list.
void __tracer_clear_breaks(tBpOpsData* bps, const char* file, int line) {
  CUt_HashEntry* const entry = FindLine(bps, line);
  if (entry == nullptr) return;
  tBp** link = reinterpret_cast<tBp**>(&entry->clientData);
  while (*link != nullptr) {
    tBp* const bp = *link;
    if (SameUserFile(bp, file)) {
      *link = bp->next_user;
      __tracer_remove_bp_from_changed(bps, bp);
      __tracer_free_bp(bp);
    } else {
      // Advance only past a record that is kept; after a removal the link already names the next
      // one.
      link = &bp->next_user;
    }
  }
  if (entry->clientData == nullptr) CU_DeleteHashEntry(entry);
  ClearAllFlags(bps);
}

// The cached flags need no clearing here, because any_bp_on_line counts disabled breakpoints too.
void __tracer_enable_breaks(tBpOpsData* bps, const char* file, int line, int enabled) {
  for (tBp* bp = __tracer_line_bps(bps, line); bp != nullptr; bp = bp->next_user) {
    if (SameUserFile(bp, file)) bp->enabled = enabled ? 1 : 0;
  }
}

void __tracer_ignore_breaks(tBpOpsData* bps, const char* file, int line, int ignore_count) {
  for (tBp* bp = __tracer_line_bps(bps, line); bp != nullptr; bp = bp->next_user) {
    // Replaces whatever remained of the old count. With 2, the next two hits that meet the
    // condition pass and the third stops.
    if (SameUserFile(bp, file)) bp->ignore_count = ignore_count;
  }
}

void __tracer_set_breaks_cond(tBpOpsData* bps, const char* file, int line, PyObject* cond) {
  for (tBp* bp = __tracer_line_bps(bps, line); bp != nullptr; bp = bp->next_user) {
    if (!SameUserFile(bp, file)) continue;
    // This can run from within a condition being evaluated, which is why the break decision works
    // on a copy of the text.
    std::free(bp->cond);
    bp->cond = cond != nullptr && cond != xpy.Py_None ? _pystring_to_c_string_copy(cond) : nullptr;
  }
}

void __tracer_clear_all_breaks(tBpOpsData* bps) {
  FreeAllBreakpoints(bps);
  ClearAllFlags(bps);
}

// Gives an empty list when nothing matches; null means failure, and the partly filled list is then
// released.
PyObject* __tracer_get_breaks(tBpOpsData* bps, const char* file, int line) {
  XPyRef rows(xpy.PyList_New(0));
  if (!rows) return NoMemory();
  for (const tBp* bp = __tracer_line_bps(bps, line); bp != nullptr; bp = bp->next_user) {
    if (SameUserFile(bp, file) && !AppendOwned(rows.get(), BreaksRow(bp))) return NoMemory();
  }
  return rows.release();
}

PyObject* __tracer_get_file_breaks(tBpOpsData* bps, const char* file) {
  XPyRef rows(xpy.PyList_New(0));
  if (!rows) return NoMemory();
  CUt_HashSearch search;
  // The table is keyed by line, so a file's breakpoints are found only by visiting every chain.
  // Rows come in table order, not sorted by line.
  for (CUt_HashEntry* entry = CU_FirstHashEntry(&bps->userbps, &search); entry != nullptr;
       entry = CU_NextHashEntry(&search)) {
    for (const tBp* bp = ChainOf(entry); bp != nullptr; bp = bp->next_user) {
      if (SameUserFile(bp, file) && !AppendOwned(rows.get(), FileBreaksRow(bp))) return NoMemory();
    }
  }
  return rows.release();
}

// ---- Files of loaded modules ----

int file_matches_checksum(tBpOpsData* bps, const char* file, const char* checksum) {
  // With no callback, or when it fails or returns something other than text, the file simply does
  // not match, and no error is left for the traced program.
  if (bps->get_checksum_cb == nullptr) return 0;
  const XPyRef name(XPy_TextFromString(file));
  if (!name) {
    xpy.PyErr_Clear();
    return 0;
  }
  const XPyRef result(do_two_arg_call(bps->get_checksum_cb, name.get(), xpy.Py_None));
  if (!result) {
    xpy.PyErr_Clear();
    return 0;
  }
  if (xpy.PyErr_Occurred() != nullptr) {
    // A result with an error left pending: the error would surface later in
    // the traced program.
    if (dlog_open()) {
      do_dprintf(kLogInternalFailures, "get_checksum_cb left an exception pending; cleared\n");
      do_dlogexception();
    }
    xpy.PyErr_Clear();
  }
  if (!XPy_IsText(result.get())) return 0;
  const char* const text = _pystring_to_c_string(result.get());
  // The text is read from the result object, so it must be compared while that reference is held.
  return text != nullptr && std::strcmp(text, checksum) == 0 ? 1 : 0;
}

// Tries the exact name, then every known module file. A synonym is entered under the name asked
// for: if /b/m.py is the same file as /a/m.py, the next lookup of /b/m.py is direct. Misses are
// not remembered, and the returned string belongs to the map.
const char* __tracer_find_module(tBpOpsData* bps, const char* file, const char* checksum) {
  if (dlog_enabled(kLogBreakpoints)) do_dprintf(kLogBreakpoints, "Finding module for %s\n", dprint_check_str(file));
  if (CUt_HashEntry* const known = CU_FindHashEntry(&bps->loaded_modules, file)) {
    return static_cast<const char*>(known->clientData);
  }
  do_dprintf(kLogBreakpoints, "Nothing found... searching for synonyms\n");
  CUt_HashSearch search;
  for (CUt_HashEntry* entry = CU_FirstHashEntry(&bps->loaded_modules, &search); entry != nullptr;
       entry = CU_NextHashEntry(&search)) {
    const char* const module_file = static_cast<const char*>(entry->clientData);
    if (!ModuleFileMatches(bps, file, checksum, module_file)) continue;
    // The map grows here: the entry just matched stays valid (entries never move).
    if (!MapLoadedModule(bps, file, module_file)) continue;
    if (dlog_enabled(kLogBreakpoints)) do_dprintf(kLogBreakpoints, "Found synonym %s\n", dprint_check_str(module_file));
    // Looked up afresh to return the new entry's own copy. Returning at once also ends the walk,
    // which must not go on after an insertion.
    return static_cast<const char*>(CU_FindHashEntry(&bps->loaded_modules, file)->clientData);
  }
  do_dprintf(kLogBreakpoints, "No synonyms found\n");
  return nullptr;
}

void __tracer_resolve_bp_filenames(tBpOpsData* bps, const char* module_filename) {
  if (dlog_enabled(kLogBreakpoints)) {
    do_dprintf(kLogBreakpoints, "__tracer_resolve_bp_filenames(module_filename = %s)\n",
               dprint_check_str(module_filename));
  }
  if (module_filename == nullptr) {
    do_dprintf(kLogBreakpoints, "  returning because module_filename is NULL\n");
    return;
  }
  // A name too long for the scratch buffer is not resolved.
  if (std::strlen(module_filename) >= sizeof bps->resolve_bp_tmpfile) return;
  std::strcpy(bps->resolve_bp_tmpfile, module_filename);
  prune_py_c_or_o(bps->resolve_bp_tmpfile);
  // The checksum callback runs Python code, which may import and so resolve
  // again into the shared buffer: work on a copy of our own.
  const std::string module_name = bps->resolve_bp_tmpfile;
  const char* const module_file = module_name.c_str();
  // A known file, or a synonym of one, was matched against the waiting breakpoints when first
  // entered, and later breakpoints are looked up as they are set.
  if (__tracer_find_module(bps, module_file, nullptr) != nullptr) return;
  // The first name seen for a file maps to itself and becomes the canonical one.
  if (!MapLoadedModule(bps, module_file, module_file)) return;
  ++bps->unique_import_count;

  CUt_HashSearch search;
  for (CUt_HashEntry* entry = CU_FirstHashEntry(&bps->userbps, &search); entry != nullptr;
       entry = CU_NextHashEntry(&search)) {
    for (tBp* bp = ChainOf(entry); bp != nullptr; bp = bp->next_user) {
      if (dlog_enabled(kLogBreakpoints)) {
        do_dprintf(kLogBreakpoints, "lineno = %d, user_filename = %s, module_filename = %s\n", bp->lineno,
                   dprint_check_str(bp->user_filename), dprint_check_str(bp->module_filename));
      }
      if (bp->module_filename != nullptr) continue;
      if (!ModuleFileMatches(bps, bp->user_filename, bp->user_checksum, module_file)) continue;
      char* const resolved = strdup(module_file);
      // Both steps must succeed before the breakpoint is tied; otherwise it stays waiting with a
      // null module_filename.
      if (resolved == nullptr || !MapLoadedModule(bps, bp->user_filename, module_file)) {
        std::free(resolved);
        continue;
      }
      if (dlog_enabled(kLogBreakpoints)) do_dprintf(kLogBreakpoints, "Found synonym %s\n", dprint_check_str(module_file));
      bp->module_filename = resolved;
    }
  }
  do_dprintf(kLogBreakpoints, "Done resolving\n");
}

void __tracer_xfer_module_bps(tBpOpsData* bps, PyObject* module) {
  if (!XPy_IsModule(module)) return;
  const char* const name = xpy.PyModule_GetName(module);
  // The name serves only the log, so a module without one is still processed.
  if (name == nullptr) xpy.PyErr_Clear();
  if (dlog_enabled(kLogBreakpoints)) do_dprintf(kLogBreakpoints, "MODNAME %s\n", dprint_check_str(name));
  PyObject* const dict = xpy.PyModule_GetDict(module);
  if (dict == nullptr) {
    if (dlog_enabled(kLogBreakpoints)) do_dprintf(kLogBreakpoints, "MDICT IS NULL for %s\n", dprint_check_str(name));
    xpy.PyErr_Clear();
    return;
  }
  // A borrowed reference, so it is not released on any path.
  PyObject* const file = xpy.PyDict_GetItem(dict, bps->filestring);
  if (file == nullptr || file == xpy.Py_None || !XPy_IsText(file)) {
    do_dprintf(kLogBreakpoints, "********** NO FILE NAME ****************\n");
    return;
  }
  const char* const text = _pystring_to_c_string(file);
  if (dlog_enabled(kLogBreakpoints)) do_dprintf(kLogBreakpoints, "XFER %s\n", dprint_check_str(text));
  __tracer_resolve_bp_filenames(bps, text);
}
