// Exception stop policy: the exception mode, the always-stop and never-stop
// types, ignored exception locations, per-frame exception records and the
// catch-info table describing functions that print what they catch.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug/tracer/conames.h"
#include "debug/tracer/core_internal.h"
#include "debug/tracer/dlog.h"
#include "debug/tracer/filenames.h"
#include "debug/tracer/module_rows.h"
#include "debug/tracer/pyaccess.h"
#include "debug/tracer/xpy_rows.h"

namespace {

// Keeps the data by which exceptions are judged and answers the event code's questions about it.
// Ignored locations sit in a hash table keyed by line plus column, where filters with equal keys
// are chained and then compared by file and position. Exceptions are remembered in a dictionary
// keyed by frame, and storing or forgetting one also sweeps out records whose frames are no longer
// in use. Catch information is grouped by function name, so a search reads only the entries for
// the frame's own code name. The module functions at the end change the settings and tables held
// in gSelf.
enum Sym { kSymCoName, kSymModName, kSymPrints, kSymParent, kSymName, kSymContainingClass };
// Must stay in the order of Sym, whose values index both this array and data->syms.
constexpr const char* kSymTexts[] = {"co_name", "mod_name", "prints", "parent", "__name__", "containing_class"};

// Builds the string on first use and keeps it in its slot, so later lookups reuse one object. The
// result is borrowed, and null when the string could not be made.
PyObject* sym(tExcData* data, Sym which) {
  PyObject*& slot = data->syms[which];
  if (slot == nullptr) slot = XPy_TextFromString(kSymTexts[which]);
  return slot;
}

// Gives a new reference, which callers hold in an XPyRef, or null when the name or the attribute
// cannot be had.
PyObject* get_attr(tExcData* data, PyObject* obj, Sym which) {
  PyObject* name = sym(data, which);
  return name == nullptr ? nullptr : xpy.PyObject_GetAttr(obj, name);
}

// Limits what one sweep removes, and so the time it adds to an exception event; dead records
// beyond this number wait for a later sweep.
constexpr int kMaxCollected = 100;
// Beyond this length ref_count_in_tb gives up with -1, and record_is_dead then keeps the record.
constexpr int kMaxTracebackEntries = 1000;

// ---- Ignored locations ----

// A location is a line number or a (line, column) pair.
bool location_parts(PyObject* location, Py_ssize_t* line, Py_ssize_t* column, bool* is_pair) {
  *is_pair = XPy_IsTuple(location);
  if (*is_pair) {
    // Only the first two items are read, so a longer tuple is accepted and its other items have no
    // effect.
    if (xpy.PyTuple_Size(location) < 2) {
      xpy.PyErr_SetString(xpy.PyExc_TypeError, "exception location must be a line or a (line, column) pair");
      return false;
    }
    *line = XPy_AsSsize_t(xpy.PyTuple_GetItem(location, 0));
    *column = XPy_AsSsize_t(xpy.PyTuple_GetItem(location, 1));
  } else {
    *line = XPy_AsSsize_t(location);
    *column = 0;
  }
  // The conversions report failure through the pending error, so one test covers them all. An
  // error pending on entry would also give false, so callers should come in with none.
  return !xpy.PyErr_Occurred();
}

bool exc_ignore_hash_number(PyObject* location, int* hash) {
  Py_ssize_t line = 0, column = 0;
  bool is_pair = false;
  if (!location_parts(location, &line, &column, &is_pair)) return false;
  *hash = static_cast<int>(static_cast<int32_t>(line) + static_cast<int32_t>(column));
  return true;
}

// Locations are the same when both are lines and equal, or both are pairs
// with equal lines and equal columns: (3, 5) is not (4, 4).
bool same_location(PyObject* a, PyObject* b) {
  Py_ssize_t la = 0, ca = 0, lb = 0, cb = 0;
  bool pa = false, pb = false;
  // A location that cannot be read equals nothing; its error is cleared so that a search along a
  // chain can go on.
  if (!location_parts(a, &la, &ca, &pa) || !location_parts(b, &lb, &cb, &pb)) {
    xpy.PyErr_Clear();
    return false;
  }
  return pa == pb && la == lb && ca == cb;
}

// Releases the location reference and the copied file name along with the filter. It does not
// touch the chain, so the caller must already have unlinked the filter or saved its next_exc.
void free_exc_filter(tExcFilter* filter) {
  XPy_XDECREF(filter->lineno_or_pos);
  std::free(filter->module_filename);
  std::free(filter);
}

tExcFilter* add_exc_filter(CUt_HashTable* table, tFileOpsData* file_ops, const char* file, PyObject* location) {
  // Adding a location twice returns the filter already there, so one deletion is enough to undo
  // repeated additions.
  if (tExcFilter* found = __tracer_exc_filtered(table, file_ops, file, location)) return found;
  // The lookup returns null for a bad location too; the pending error tells that apart from not
  // found.
  if (xpy.PyErr_Occurred()) return nullptr;
  int hash = 0;
  if (!exc_ignore_hash_number(location, &hash)) return nullptr;
  auto* filter = static_cast<tExcFilter*>(std::calloc(1, sizeof(tExcFilter)));
  char* name = strdup(file);
  // Both allocations are checked before the table is touched, so a failure leaves no entry with an
  // empty chain. No Python error is set here; tracer_ignore_exception_loc supplies the
  // MemoryError.
  if (filter == nullptr || name == nullptr) {
    std::free(filter);
    std::free(name);
    return nullptr;
  }
  int is_new = 0;
  CUt_HashEntry* entry = CU_CreateHashEntry(table, &hash, &is_new);
  if (entry == nullptr) {
    xpy.PyErr_SetString(xpy.PyExc_MemoryError, "Out of memory");
    std::free(filter);
    std::free(name);
    return nullptr;
  }
  XPy_INCREF(location);
  filter->lineno_or_pos = location;
  filter->module_filename = name;
  filter->next_exc = static_cast<tExcFilter*>(entry->clientData);
  entry->clientData = filter;
  return filter;
}

void del_exc_filter(CUt_HashTable* table, const char* file, PyObject* location) {
  int hash = 0;
  // Nothing can be stored under an unreadable location, so there is nothing to delete and the
  // error is dropped.
  if (!exc_ignore_hash_number(location, &hash)) {
    xpy.PyErr_Clear();
    return;
  }
  CUt_HashEntry* entry = CU_FindHashEntry(table, &hash);
  if (entry == nullptr) return;
  // link points at the pointer that leads to the current filter, at first the entry's own
  // clientData, so unlinking the head and unlinking a later filter are the same assignment.
  auto** link = reinterpret_cast<tExcFilter**>(&entry->clientData);
  for (; *link != nullptr; link = &(*link)->next_exc) {
    tExcFilter* filter = *link;
    if (std::strcmp(filter->module_filename, file) != 0 || !same_location(filter->lineno_or_pos, location))
      continue;
    *link = filter->next_exc;
    free_exc_filter(filter);
    break;
  }
  // An entry whose chain has become empty is removed, so entries stay in the table only while they
  // hold filters.
  if (entry->clientData == nullptr) CU_DeleteHashEntry(entry);
}

// ---- Per-frame exception records ----

int ref_count_in_tb(PyObject* frame, PyObject* tb) {
  // For each traceback entry, walks from its frame out through the callers and counts the places
  // where the given frame turns up.
  int count = 0;
  int entries = 0;
  for (PyObject* entry = tb; entry != nullptr; entry = borrow_traceback_next(entry)) {
    if (++entries > kMaxTracebackEntries) return -1;
    for (PyObject* f = borrow_traceback_frame(entry); f != nullptr; f = frame_back(f))
      if (f == frame) count += 1;
  }
  return count;
}

bool record_is_dead(PyObject* frame, PyObject* exc_info) {
  // The dictionary's key holds one reference, so a count of 1 means nothing else holds the frame.
  if (XPy_REFCNT(frame) < 2) return true;
  // Without a usable traceback there is nothing to subtract, so a frame with other references
  // counts as live.
  if (!IsExactTuple(exc_info) || xpy.PyTuple_Size(exc_info) <= 2) return false;
  PyObject* tb = xpy.PyTuple_GetItem(exc_info, 2);
  if (tb == nullptr || !XPy_IsTraceback(tb)) return false;
  const int occurrences = ref_count_in_tb(frame, tb);
  // The traceback was too long to count; keeping the record is the cautious answer.
  if (occurrences < 0) return false;
  // Sets aside the frame's occurrences in its own recorded traceback. With 4 references and 3
  // occurrences 1 is left, the dictionary's, and the record is dead; with 5 references 2 are left
  // and it stays.
  return XPy_REFCNT(frame) - occurrences <= 1;
}

// Recorded tracebacks refer to frames, so without this sweep the records themselves could keep
// finished frames alive. Returns -1 with the error pending if a deletion fails.
int gc_exc_info_for_frame(tExcData* data) {
  PyObject* dict = data->exc_info_for_frame;
  if (dict == nullptr) return 0;
  std::vector<XPyRef> dead;
  Py_ssize_t pos = 0;
  PyObject* frame = nullptr;
  PyObject* exc_info = nullptr;
  // Dead frames are gathered first and deleted afterwards, because a dictionary must not change
  // size while PyDict_Next walks it.
  while (static_cast<int>(dead.size()) < kMaxCollected && xpy.PyDict_Next(dict, &pos, &frame, &exc_info)) {
    if (record_is_dead(frame, exc_info)) dead.push_back(XPyRef::Borrowed(frame));
  }
  xpy.PyErr_Clear();
  for (const XPyRef& f : dead) {
    if (xpy.PyDict_DelItem(dict, f.get()) != 0) return -1;
  }
  return 0;
}

// ---- Catch information ----

bool mod_name_matches(tExcData* data, PyObject* mod_name, PyFrameObject* frame, bool* failed) {
  // An entry with * applies to code from any module, so the frame's globals are not consulted.
  const char* text = _pystring_to_c_string(mod_name);
  if (text != nullptr && std::strcmp(text, "*") == 0) return true;
  PyObject* globals = borrow_frame_globals(frame);
  // A frame whose globals lack __name__ sets failed, which the caller treats differently from a
  // plain mismatch.
  PyObject* name = globals != nullptr ? xpy.PyDict_GetItem(globals, sym(data, kSymName)) : nullptr;
  if (name == nullptr) {
    *failed = true;
    return false;
  }
  return string_objects_equal(mod_name, name) == 1;
}

bool containing_class_matches(PyObject* class_name, PyFrameObject* frame, bool* failed) {
  const char* text = _pystring_to_c_string(class_name);
  if (text != nullptr && std::strcmp(text, "*") == 0) return true;
  XPyRef cls(GetContainingClass(borrow_frame_code(frame), borrow_frame_globals(frame)));
  if (!cls) {
    *failed = true;
    return false;
  }
  // None is a mismatch and not a failure: an entry that names a class does not fit such a frame,
  // but one with * has already been accepted above.
  if (cls.get() == xpy.Py_None) return false;
  XPyRef name(GetPyClassName(cls.get()));
  if (!name) {
    *failed = true;
    return false;
  }
  return string_objects_equal(class_name, name.get()) == 1;
}

// Returns a new reference to the first entry whose module and class both fit the frame, or null.
// Entries are tried in the order they had in the debugger's list, so a specific entry must precede
// a general one to take effect.
PyObject* find_catch_info(tExcData* data, PyFrameObject* frame) {
  do_dprintf(kLogExceptions, "find_catch_info\n");
  if (data->catch_info_dict == nullptr || !IsFrame(frame)) {
    do_dprintf(kLogExceptions, "  null dict or not frame\n");
    return nullptr;
  }
  PyObject* code = borrow_frame_code(frame);
  PyObject* code_name = code != nullptr ? borrow_code_name(code) : nullptr;
  PyObject* info_list = code_name != nullptr ? xpy.PyDict_GetItem(data->catch_info_dict, code_name) : nullptr;
  if (info_list == nullptr) {
    do_dprintf(kLogExceptions, "  null info_list; looking for %s\n", dprint_check_pystr(code_name));
    xpy.PyErr_Clear();
    return nullptr;
  }
  if (!XPy_IsList(info_list)) {
    do_dprintf(kLogExceptions, "  not list\n");
    do_dprintf(kLogExceptions, "  failure\n");
    xpy.PyErr_Clear();
    return nullptr;
  }
  const Py_ssize_t n = xpy.PyList_Size(info_list);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* entry = xpy.PyList_GetItem(info_list, i);
    if (entry == nullptr) continue;
    bool failed = false;
    XPyRef mod_name(get_attr(data, entry, kSymModName));
    if (!mod_name) failed = true;
    // A module name that is not text merely skips this entry, whereas a class name that is not
    // text, tested below, ends the search.
    if (!failed && !XPy_IsText(mod_name.get())) continue;
    // failed is tested twice on purpose: the call in the middle can set it. A plain mismatch moves
    // on to the next entry, while a failure falls through to the block that ends the search.
    if (!failed && !mod_name_matches(data, mod_name.get(), frame, &failed) && !failed) continue;
    if (!failed) {
      do_dprintf(kLogExceptions, "  match1\n");
      XPyRef class_name(get_attr(data, entry, kSymContainingClass));
      if (!class_name || !XPy_IsText(class_name.get())) failed = true;
      if (!failed && !containing_class_matches(class_name.get(), frame, &failed) && !failed) continue;
    }
    // A failure gives up on the whole list, so later entries are not tried, and the caller sees
    // the same null as for no match.
    if (failed) {
      do_dprintf(kLogExceptions, "  failure\n");
      xpy.PyErr_Clear();
      return nullptr;
    }
    do_dprintf(kLogExceptions, "  match2\n");
    return XPy_NewRef(entry);
  }
  return nullptr;
}

// Both attributes must exist and have a truth value. The outputs are written only on success, so
// on false the caller's initial values stand.
bool get_prints_and_parent(tExcData* data, PyObject* info, bool* prints, bool* parent) {
  XPyRef p(get_attr(data, info, kSymPrints));
  if (!p) return false;
  const int p_true = xpy.PyObject_IsTrue(p.get());
  XPyRef q(get_attr(data, info, kSymParent));
  if (!q || p_true < 0) return false;
  const int q_true = xpy.PyObject_IsTrue(q.get());
  if (q_true < 0) return false;
  *prints = p_true == 1;
  *parent = q_true == 1;
  return true;
}

int set_catch_info_list(tExcData* data, PyObject* list) {
  // The old table goes first, so an empty list simply switches catch information off. If a later
  // step fails, the old table is already gone.
  XPy_CLEAR(data->catch_info_dict);
  if (!XPy_IsList(list) || xpy.PyList_Size(list) == 0) return 0;
  data->catch_info_dict = xpy.PyDict_New();
  if (data->catch_info_dict == nullptr) return -1;
  const Py_ssize_t n = xpy.PyList_Size(list);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = xpy.PyList_GetItem(list, i);
    if (item == nullptr) {
      if (xpy.PyErr_Occurred()) return -1;
      continue;
    }
    XPyRef name(get_attr(data, item, kSymCoName));
    if (!name) return -1;
    // Items with the same co_name share one list. Three items named f, g and f give f a list of
    // two, in their original order, and g a list of one.
    PyObject* entries = xpy.PyDict_GetItem(data->catch_info_dict, name.get());
    if (entries == nullptr) {
      XPyRef fresh(xpy.PyList_New(0));
      if (!fresh || xpy.PyDict_SetItem(data->catch_info_dict, name.get(), fresh.get()) != 0) return -1;
      // Borrowed from here on: fresh lets go of its reference at the end of this block, and the
      // dictionary's reference keeps the list alive for the append.
      entries = fresh.get();
    }
    if (xpy.PyList_Append(entries, item) != 0) return -1;
  }
  return 0;
}

// Null stands for no types set, so the getters turn it into an empty tuple. Either way the caller
// gets a new reference.
PyObject* held_tuple_or_empty(PyObject* held) {
  if (held != nullptr) {
    return XPy_NewRef(held);
  }
  return xpy.PyTuple_New(0);
}

void store_tuple(PyObject** slot, PyObject* tuple) {
  XPy_CLEAR(*slot);
  // An empty tuple leaves the slot null, which lets the stop policy skip the matching call with a
  // simple null test.
  if (xpy.PyTuple_Size(tuple) > 0) XPy_Replace(*slot, tuple);
}

}  // namespace

// Overwrites the pointers without releasing them, so it is for data that holds nothing yet;
// reset_exc_data is the one that releases.
void init_exc_data(tExcData* data) {
  data->exc_info_for_frame = nullptr;
  data->catch_info_dict = nullptr;
  for (int i = kSymCoName; i <= kSymParent; ++i) data->syms[i] = nullptr;
  data->to_be_ignored = 0;
}

void reset_exc_data(tExcData* data) {
  // Dropping the dictionary also drops its hold on the recorded frames and tracebacks;
  // set_frame_exc_info makes a new one when next needed.
  XPy_CLEAR(data->exc_info_for_frame);
  for (int i = kSymCoName; i <= kSymParent; ++i) XPy_CLEAR(data->syms[i]);
}

// Keys are the size of an int, which is why the lookups pass the address of their hash number.
void __tracer_init_exception_filters(CUt_HashTable* table) { CU_InitHashTable(table, sizeof(int)); }

// Frees the filters chain by chain before their entries go, because the entries hold nothing but
// the chain's head pointer.
void __tracer_clear_exception_filters(CUt_HashTable* table) {
  CUt_HashSearch search;
  for (CUt_HashEntry* entry = CU_FirstHashEntry(table, &search); entry != nullptr;
       entry = CU_NextHashEntry(&search)) {
    for (auto* filter = static_cast<tExcFilter*>(entry->clientData); filter != nullptr;) {
      // Read before the filter is freed, since the link lives inside it.
      tExcFilter* next = filter->next_exc;
      free_exc_filter(filter);
      filter = next;
    }
    CU_DeleteHashEntry(entry);
  }
  CU_DeleteHashTable(table);
  // Set up again at once, so the table can take new filters straight after a clear.
  __tracer_init_exception_filters(table);
}

// Returns the matching filter, still owned by the table, or null. Null with an error pending means
// the location was unreadable, so a caller that cares must check PyErr_Occurred.
tExcFilter* __tracer_exc_filtered(CUt_HashTable* table, tFileOpsData* file_ops, const char* filename,
                                  PyObject* location) {
  int hash = 0;
  if (!exc_ignore_hash_number(location, &hash)) return nullptr;
  CUt_HashEntry* entry = CU_FindHashEntry(table, &hash);
  if (entry == nullptr) return nullptr;
  for (auto* filter = static_cast<tExcFilter*>(entry->clientData); filter != nullptr; filter = filter->next_exc) {
    if (samefile(file_ops, filter->module_filename, filename) && same_location(filter->lineno_or_pos, location))
      return filter;
  }
  return nullptr;
}

int __tracer_exc_filtered_hack(const char* filename, int lineno) {
  if (filename == nullptr) return 0;
  const size_t len = std::strlen(filename);
  // The name is 12 characters long, and the length test keeps the pointer from landing before the
  // start of a shorter path. For /lib/sre_parse.py, 17 characters, the comparison starts at offset
  // 5, so the directory plays no part.
  if (len < 12 || std::strcmp(filename + len - 12, "sre_parse.py") != 0) return 0;
  struct Known {
    int major, minor, line;
  };
  static constexpr Known kKnown[] = {{1, 5, 116}, {2, 0, 132}, {2, 1, 132}, {2, 2, 138}, {2, 3, 138},
                                     {2, 4, 131}, {2, 5, 137}, {2, 6, 139}, {2, 7, 139}, {3, 0, 134},
                                     {3, 1, 134}};
  for (const Known& k : kKnown)
    if (k.major == xpy.major_version && k.minor == xpy.minor_version && k.line == lineno) return 1;
  return 0;
}

// Remembers the latest exception seen in the frame; a second one for the same frame replaces the
// first. The dictionary is made on first use.
int set_frame_exc_info(tExcData* data, PyFrameObject* frame, PyObject* exc_info) {
  do_dprintf(kLogExceptions, "set_frame_exc_info\n");
  if (data->exc_info_for_frame != nullptr) {
    // Sweeping before each store keeps old records from piling up. A failed sweep is no reason not
    // to store the new record.
    if (gc_exc_info_for_frame(data) != 0) xpy.PyErr_Clear();
  } else {
    data->exc_info_for_frame = xpy.PyDict_New();
    if (data->exc_info_for_frame == nullptr) return -1;
  }
  return xpy.PyDict_SetItem(data->exc_info_for_frame, frame, exc_info) == 0 ? 0 : -1;
}

// The result is borrowed from the dictionary, so a caller that goes on to run Python code must
// take its own reference, as dispatch_exception_return does.
PyObject* find_frame_exc_info(tExcData* data, PyFrameObject* frame) {
  if (data->exc_info_for_frame == nullptr) return nullptr;
  return xpy.PyDict_GetItem(data->exc_info_for_frame, frame);
}

// A frame without a record is not an error. The result is 0 in all cases, because failures inside
// are cleared.
int forget_frame_exc_info(tExcData* data, PyFrameObject* frame) {
  if (data->exc_info_for_frame == nullptr) return 0;
  // Forgetting can happen while the program's own exception is pending, and the dictionary calls
  // and clears below must not lose it.
  XPySavedError keep_error;
  if (xpy.PyDict_GetItem(data->exc_info_for_frame, frame) != nullptr &&
      xpy.PyDict_DelItem(data->exc_info_for_frame, frame) != 0)
    xpy.PyErr_Clear();
  // An emptied dictionary has no dead records to collect.
  if (xpy.PyDict_Size(data->exc_info_for_frame) > 0 && gc_exc_info_for_frame(data) != 0) xpy.PyErr_Clear();
  // Once empty the dictionary is dropped, so later finds and forgets end at their first null test.
  if (!XPy_IsDict(data->exc_info_for_frame) || xpy.PyDict_Size(data->exc_info_for_frame) == 0)
    XPy_CLEAR(data->exc_info_for_frame);
  return 0;
}

// Tells whether the frame's function itself prints what it catches. A missing entry or a failed
// attribute lookup counts as no, with the error cleared.
int frame_prints_exc(tExcData* data, PyFrameObject* frame) {
  XPyRef info(find_catch_info(data, frame));
  do_dprintf(kLogExceptions, "frame_prints_exc");
  if (!info) {
    do_dprintf(kLogExceptions, "catch_info == NULL\n");
    return 0;
  }
  bool prints = false, parent = false;
  if (!get_prints_and_parent(data, info.get(), &prints, &parent)) {
    do_dprintf(kLogExceptions, "get_prints_and_parent failed\n");
    xpy.PyErr_Clear();
    return 0;
  }
  do_dprintf(kLogExceptions, "prints=%i, parent=%i\n", prints ? 1 : 0, parent ? 1 : 0);
  // The parent flag moves the stop: with prints alone the stop comes while the exception is in
  // this frame, and with both set it is left to parent_frame_prints_exc when the frame returns.
  return prints && !parent ? 1 : 0;
}

int parent_frame_prints_exc(tExcData* data, PyFrameObject* frame) {
  XPyRef info(find_catch_info(data, frame));
  // A frame without a caller has no parent that could handle the exception, so the answer is yes
  // even without a catch entry.
  if (IsFrame(frame) && frame_back(frame) == nullptr) return 1;
  if (!info) return 0;
  bool prints = false, parent = false;
  if (!get_prints_and_parent(data, info.get(), &prints, &parent)) {
    xpy.PyErr_Clear();
    return 0;
  }
  return prints && parent ? 1 : 0;
}

// Returns a new reference to the frame of the last traceback entry, or None for None. It can also
// return null with an error pending, so the caller must test the result before using it.
PyObject* __find_inner_frame(PyObject* traceback) {
  if (traceback == xpy.Py_None) return XPy_NewNone();
  XPyRef entry = XPyRef::Borrowed(traceback);
  for (;;) {
    // An object without tb_next ends the walk, and the entry reached so far is used.
    PyObject* next = xpy.PyObject_GetAttrString(entry.get(), "tb_next");
    if (next == nullptr) {
      xpy.PyErr_Clear();
      break;
    }
    if (next == xpy.Py_None) {
      XPy_DECREF(next);
      break;
    }
    // Hands over the new reference from the attribute lookup and lets go of the previous entry, so
    // one entry is held at a time.
    entry.reset(next);
  }
  return xpy.PyObject_GetAttrString(entry.get(), "tb_frame");
}

// ---- Module functions ----

namespace {

constexpr XParams kSetExceptionModeParams{"set_exception_mode", {"mode"}, "i", XErrorName::kTracerPrefixed};

PyObject* tracer_set_exception_mode(PyObject*, PyObject* args) {
  int mode = 0;
  if (!kSetExceptionModeParams.Parse(args, &mode)) return nullptr;
  // The number is stored as given, with no range check; the exception events compare it with 1, 4
  // and 5.
  gSelf.exception_mode = mode;
  return XPy_NewNone();
}

constexpr XParams<0> kGetExceptionModeParams{"get_exception_mode"};

PyObject* tracer_get_exception_mode(PyObject*, PyObject*) { return XPy_FromSsize_t(gSelf.exception_mode); }

constexpr XParams kSetAlwaysStopExceptsParams{"set_always_stop_excepts", {"types"}, "O!"};

PyObject* tracer_set_always_stop_excepts(PyObject*, PyObject* args) {
  PyObject* tuple = nullptr;
  // The O! format checks the type, taking the expected type just before the output pointer, so
  // store_tuple can rely on getting a tuple.
  if (!kSetAlwaysStopExceptsParams.Parse(args, xpy.PyTuple_Type_ptr, &tuple)) return nullptr;
  store_tuple(&gSelf.always_stop_excepts, tuple);
  return XPy_NewNone();
}

constexpr XParams<0> kGetAlwaysStopExceptsParams{"get_always_stop_excepts", ""};

PyObject* tracer_get_always_stop_excepts(PyObject*, PyObject* args) {
  if (!kGetAlwaysStopExceptsParams.Parse(args)) return nullptr;
  // Hands out the stored tuple itself, which is harmless because tuples cannot be changed.
  return held_tuple_or_empty(gSelf.always_stop_excepts);
}

constexpr XParams kSetNeverStopExceptsParams{"set_never_stop_excepts", {"types"}, "O!"};

PyObject* tracer_set_never_stop_excepts(PyObject*, PyObject* args) {
  PyObject* tuple = nullptr;
  if (!kSetNeverStopExceptsParams.Parse(args, xpy.PyTuple_Type_ptr, &tuple)) return nullptr;
  store_tuple(&gSelf.never_stop_excepts, tuple);
  return XPy_NewNone();
}

constexpr XParams<0> kGetNeverStopExceptsParams{"get_never_stop_excepts", ""};

PyObject* tracer_get_never_stop_excepts(PyObject*, PyObject* args) {
  if (!kGetNeverStopExceptsParams.Parse(args)) return nullptr;
  return held_tuple_or_empty(gSelf.never_stop_excepts);
}

constexpr XParams kIgnoreExceptionLocParams{"ignore_exception_loc", {"file", "location", "flag"}, "sOi",
                                           XErrorName::kTracerPrefixed};

// Both directions can be repeated: ignoring a location twice keeps one filter, and lifting an
// ignore that is not there does nothing.
PyObject* tracer_ignore_exception_loc(PyObject*, PyObject* args) {
  const char* file = nullptr;
  PyObject* location = nullptr;
  int ignore = 0;
  if (!kIgnoreExceptionLocParams.Parse(args, &file, &location, &ignore)) return nullptr;
  if (ignore) {
    if (add_exc_filter(&gSelf.exception_filters, gSelf.file_ops_data, file, location) == nullptr) {
      // Running out of memory in the C allocations sets no Python error, and returning null
      // without one would make the interpreter raise SystemError.
      if (!xpy.PyErr_Occurred()) xpy.PyErr_SetString(xpy.PyExc_MemoryError, "Out of memory");
      return nullptr;
    }
  } else {
    del_exc_filter(&gSelf.exception_filters, file, location);
  }
  return XPy_NewNone();
}

constexpr XParams kExceptionLocIgnoredParams{"exception_loc_ignored", {"file", "location"}, "sO",
                                             XErrorName::kTracerPrefixed};

PyObject* tracer_exception_loc_ignored(PyObject*, PyObject* args) {
  const char* file = nullptr;
  PyObject* location = nullptr;
  if (!kExceptionLocIgnoredParams.Parse(args, &file, &location)) return nullptr;
  const bool found = __tracer_exc_filtered(&gSelf.exception_filters, gSelf.file_ops_data, file, location) != nullptr;
  // Tells a malformed location, which raises, from one that is merely not ignored, which returns
  // 0.
  if (xpy.PyErr_Occurred()) return nullptr;
  return XPy_FromSsize_t(found ? 1 : 0);
}

constexpr XParams<0> kClearExceptionIgnoresParams{"clear_exception_ignores"};

PyObject* tracer_clear_exception_ignores(PyObject*, PyObject*) {
  __tracer_clear_exception_filters(&gSelf.exception_filters);
  return XPy_NewNone();
}

constexpr XParams<0> kExitingOnExceptionParams{"exiting_on_exception"};

PyObject* tracer_exiting_on_exception(PyObject*, PyObject*) {
  tThreadData* record = get_current_thread_data(&gSelf.thread_data);
  if (record == nullptr) return nullptr;
  // The flag alone is not enough: with autoquit off the answer is 0 even after an exception has
  // left the bottom frame.
  return XPy_FromSsize_t(gSelf.autoquit && record->exiting_on_exception ? 1 : 0);
}

constexpr XParams kSetIgnoredExceptionHandlersParams{"set_ignored_exception_handlers", {"handlers"}, "O"};

PyObject* tracer_set_ignored_exception_handlers(PyObject*, PyObject* args) {
  PyObject* handlers = nullptr;
  if (!kSetIgnoredExceptionHandlersParams.Parse(args, &handlers)) return nullptr;
  // The object is kept without a check of its type or contents.
  XPy_Replace(gSelf.ignored_handlers, handlers);
  return XPy_NewNone();
}

constexpr XParams kSetExcCatchInfoListParams{"set_exc_catch_info_list", {"list"}, "O!"};

PyObject* tracer_set_exc_catch_info_list(PyObject*, PyObject* args) {
  PyObject* list = nullptr;
  if (!kSetExcCatchInfoListParams.Parse(args, xpy.PyList_Type_ptr, &list)) return nullptr;
  // On failure the exception reaches the debugger, and the table holds the items added before the
  // one that failed.
  if (set_catch_info_list(&gSelf.exc_data, list) != 0) return nullptr;
  return XPy_NewNone();
}

}  // namespace

// Each row takes the same parameter description that its function parses with, so the published
// name and the accepted arguments cannot drift apart. The end marker must stay last.
const XPyMethodDef kExceptionRows[] = {
    XMethod<&tracer_set_exception_mode>(kSetExceptionModeParams,
                                        "kExcNeverStop 0, kExcAlwaysStop 1, kExcUnhandledStop 2; 4 and 5 also stop "
                                        "where a handler prints the exception."),
    XMethod<&tracer_get_exception_mode>(kGetExceptionModeParams, "The exception mode."),
    XMethod<&tracer_ignore_exception_loc>(kIgnoreExceptionLocParams,
                                          "Ignore (flag 1) or no longer ignore (0) exceptions at that location, a "
                                          "line or (line, column)."),
    XMethod<&tracer_exception_loc_ignored>(kExceptionLocIgnoredParams,
                                           "1 when exceptions at that location, a line or (line, column), are "
                                           "ignored."),
    XMethod<&tracer_clear_exception_ignores>(kClearExceptionIgnoresParams,
                                             "Forgets every ignored exception location."),
    XMethod<&tracer_exiting_on_exception>(kExitingOnExceptionParams,
                                          "1 when an exception has left the calling thread's bottom frame."),
    XMethod<&tracer_set_always_stop_excepts>(kSetAlwaysStopExceptsParams,
                                             "Exception types that stop in every mode."),
    XMethod<&tracer_get_always_stop_excepts>(kGetAlwaysStopExceptsParams,
                                             "The tuple of always-stop exception types."),
    XMethod<&tracer_set_never_stop_excepts>(kSetNeverStopExceptsParams,
                                            "Exception types that never stop unless the mode is kExcAlwaysStop."),
    XMethod<&tracer_get_never_stop_excepts>(kGetNeverStopExceptsParams,
                                            "The tuple of never-stop exception types."),
    XMethod<&tracer_set_ignored_exception_handlers>(kSetIgnoredExceptionHandlersParams,
                                                    "Keeps the debugger's ignored exception handlers."),
    XMethod<&tracer_set_exc_catch_info_list>(kSetExcCatchInfoListParams,
                                             "Describes functions that catch and print exceptions."),
    kXMethodsEnd,
};
