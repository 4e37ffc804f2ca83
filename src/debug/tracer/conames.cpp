// Code-object name table. An entry is a two-item list [pathname, flag]; the
// dictionary keyed by the code object's address owns the entries and one
// reference to each code object, so that the address is never reused while
// its entry lives. From 3.6 on, the entry is also kept in the code object's
// extra slot, which makes the hot lookup a direct read.

#include "debug/tracer/conames.h"

#include <cstring>
#include <utility>
#include <vector>

#include "debug/tracer/dlog.h"
#include "debug/tracer/filenames.h"
#include "debug/tracer/pyaccess.h"

namespace {

// Counted calls between two sweeps for dead code objects. The count rises in CountAndMaybeCollect,
// so lookups answered from the cache or the extra slot do not bring a sweep nearer.
constexpr int kCollectEvery = 5000;
// Size of the stack arrays in CollectGarbage, not a limit on what a sweep removes: 250 dead
// entries go in passes of 100, 100 and 50.
constexpr int kCollectBatch = 100;
// Bounds the recursion through nested classes. The module's globals are walked at depth 0 and
// their functions are checked at depth 1. A class dictionary at depth 9 is still walked, but its
// functions would be at depth 10 and are passed over.
constexpr int kMaxWalkDepth = 10;
constexpr Py_ssize_t kPathnameItem = 0;  // as BorrowCOEntryPathname reads it
constexpr Py_ssize_t kFlagItem = 1;      // as BorrowCOEntryFlag reads it

#if defined(__APPLE__)
constexpr bool kCodeExtraSlotUsable = false;
#else
constexpr bool kCodeExtraSlotUsable = true;
#endif

}  // namespace

// Static storage starts out all null, so an unused slot never compares equal to a real code
// object. Each address has exactly one slot, and two code objects that share it evict each other.
tCOEntryCacheSlot gCOEntryCache[kCOEntryCacheSize];

namespace {

// -1 not yet asked, -2 not used, 0 or more the interpreter's index.
Py_ssize_t s_code_extra_index = -1;

// The interpreter calls this when a code object with a filled slot dies. It gives back the entry
// reference that CreateEntry took for the slot.
void FreeExtraCodeData(void* extra) {
  if (extra != nullptr) XPy_DECREF(static_cast<PyObject*>(extra));
}

// Puts an entry in its slot and evicts what was there. The new references are taken before the old
// ones are dropped, so caching the same pair again cannot bring a count to zero in between.
void CacheCOEntry(PyObject* co, PyObject* entry) {
  tCOEntryCacheSlot& slot = COEntryCacheSlotFor(co);
  PyObject* const old_code = slot.code;
  PyObject* const old_entry = slot.entry;
  XPy_INCREF(co);
  XPy_INCREF(entry);
  slot = {co, entry};
  // The table still holds the evicted code object, so this frees nothing.
  if (old_code != nullptr) XPy_DECREF(old_code);
  if (old_entry != nullptr) XPy_DECREF(old_entry);
}

// Leaves clearing the interpreter's error to the caller, since with no log open it returns without
// touching it.
void LogInternalFailure(const char* line) {
  if (!dlog_open()) return;
  do_dprintf(kLogInternalFailures, "%s", line);
  do_dlogexception();
}

// Drops the entries of code objects that nothing but the table refers to. Each pass first notes
// the dead ones and then deletes them, because a dictionary must not change size while PyDict_Next
// walks it.
void CollectGarbage(tCOPathnameTable* table) {
  table->collect_count = 0;
  PyObject* const dict = table->filename_for_co;
  while (true) {
    PyObject* keys[kCollectBatch];
    PyObject* codes[kCollectBatch];
    int noted = 0;
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (noted < kCollectBatch && xpy.PyDict_Next(dict, &pos, &key, &value)) {
      PyObject* const code = static_cast<PyObject*>(xpy.PyLong_AsVoidPtr(key));
      // A count of 1 is the table's own reference. A code object that also sits in the lookup
      // cache has at least 2 and survives until it is evicted or the cache is cleared.
      if (code != nullptr && XPy_REFCNT(code) == 1) {
        XPy_INCREF(key);  // keep the key alive across the deletion below
        keys[noted] = key;
        codes[noted] = code;
        ++noted;
      }
    }
    for (int i = 0; i < noted; ++i) {
      XPy_DECREF(codes[i]);  // frees the code object, and with it the slot's entry reference
      if (xpy.PyDict_DelItem(dict, keys[i]) != 0) {
        do_dprintf(kLogFilenames, "FATAL ERROR: UNEXPECTED EXCEPTION in conames, CollectGarbage (PyDict_DelItem)\n");
        xpy.PyErr_Clear();
      }
      XPy_DECREF(keys[i]);
    }
    // A full batch may have ended the walk early, so the dictionary is searched again from the
    // start. A short batch, even an empty one, proves that the walk reached the end.
    if (noted != kCollectBatch) return;
  }
}

void CountAndMaybeCollect(tCOPathnameTable* table) {
  // Without a dictionary there is nothing to sweep, and the call is not counted either.
  if (table->filename_for_co == nullptr) return;
  if (++table->collect_count >= kCollectEvery) CollectGarbage(table);
}

// A new entry list [None, None] stored under the code object's key.
PyObject* CreateEntry(tCOPathnameTable* table, PyObject* co, PyObject* key) {
  XPyRef entry(xpy.PyList_New(2));
  if (!entry) return nullptr;
  // PyList_SetItem takes over the reference it is given, so the new None reference is not released
  // here.
  xpy.PyList_SetItem(entry.get(), kPathnameItem, XPy_NewNone());
  xpy.PyList_SetItem(entry.get(), kFlagItem, XPy_NewNone());
  XPy_INCREF(co);  // the table's reference, given back by the collection
  if (xpy.PyDict_SetItem(table->filename_for_co, key, entry.get()) != 0) {
    XPy_DECREF(co);
    return nullptr;
  }
  if (s_code_extra_index >= 0) {
    // The slot needs a reference of its own, apart from the dictionary's and the caller's.
    // FreeExtraCodeData releases it when the code object dies.
    XPy_INCREF(entry.get());
    if (XPy_PyCode_SetExtra(co, s_code_extra_index, entry.get()) != 0) {
      // Only the slot's reference is taken back. The entry and the code object's reference stay in
      // the dictionary, where a later lookup can find them.
      XPy_DECREF(entry.get());
      return nullptr;
    }
  }
  return entry.release();
}

// A new reference to the code object's entry, None when it has none (and
// `can_create` is 0), or null on failure.
PyObject* LookupCodeObjectEntry(tCOPathnameTable* table, PyObject* co, int can_create) {
  // Settled once per process: 2.7 and 3.5 get -2 and use the dictionary alone, while 3.6 asks for
  // an index. If that request fails the value stays -1, and the next lookup asks again.
  if (s_code_extra_index == -1) {
    // The macOS build keeps every entry in the dictionary only.
    const bool slot_usable = kCodeExtraSlotUsable && xpy.major_version >= 3 &&
                             !(xpy.major_version == 3 && xpy.minor_version < 6);
    if (!slot_usable) {
      s_code_extra_index = -2;
    } else {
      const Py_ssize_t index = XPy_PyEval_RequestCodeExtraIndex(FreeExtraCodeData);
      if (index < 0) return nullptr;
      s_code_extra_index = index;
    }
  }
  if (co != nullptr) {
    // Like a slot read, a lookup answered here does not count towards the
    // collection (a cached code object is not collected anyway).
    if (PyObject* const cached = BorrowCachedCOEntry(co)) {
      return XPy_NewRef(cached);
    }
  }
  // The slot is tried before the dictionary because it needs no key object. An empty slot is no
  // final answer, as the entry may still be in the dictionary.
  if (s_code_extra_index >= 0 && co != nullptr) {
    void* extra = nullptr;
    if (XPy_PyCode_GetExtra(co, s_code_extra_index, &extra) != 0) return nullptr;
    if (extra != nullptr) {
      CacheCOEntry(co, static_cast<PyObject*>(extra));
      return XPy_NewRef(static_cast<PyObject*>(extra));
    }
  }
  if (table->filename_for_co != nullptr) {
    CountAndMaybeCollect(table);
  } else {
    // A mere query does not create the dictionary, so looking up code objects before anything is
    // registered costs no allocation.
    if (!can_create) return XPy_NewNone();
    table->filename_for_co = xpy.PyDict_New();
    if (table->filename_for_co == nullptr) return nullptr;
  }
  if (co == nullptr) return XPy_NewNone();
  const XPyRef key(xpy.PyLong_FromVoidPtr(co));
  if (!key) return nullptr;
  if (PyObject* const found = xpy.PyDict_GetItem(table->filename_for_co, key.get())) {
    CacheCOEntry(co, found);
    return XPy_NewRef(found);
  }
  // A null result with an error pending is not taken for a plain miss, so no entry is created on
  // top of the error.
  if (xpy.PyErr_Occurred() != nullptr) return nullptr;
  if (!can_create) return XPy_NewNone();
  PyObject* const created = CreateEntry(table, co, key.get());
  if (created != nullptr) CacheCOEntry(co, created);
  return created;
}

// Returns a new reference to the object's real attribute dictionary, not to a copy, or None when
// it has none. Callers therefore test the result with XPy_IsDict before walking it.
PyObject* GetTypeDict(PyObject* obj) {
  PyObject** const slot = xpy._PyObject_GetDictPtr(obj);
  if (xpy.PyErr_Occurred() != nullptr) {
    LogInternalFailure("Exception raised by _PyObject_GetDictPtr\n");
    xpy.PyErr_Clear();
  }
  if (slot == nullptr || *slot == nullptr) return XPy_NewNone();
  return XPy_NewRef(*slot);
}

// A function's attribute by its 3.x or 2.x name, or None after logging.
// An attribute by a name object made once: the module scan asks every
// function of every module.
PyObject* GetAttrByCachedName(PyObject* obj, const char* name, PyObject** cached_name) {
  // The name object is made on first use and kept for good. Each attribute needs its own static
  // pointer, since whatever name is stored first is used for all later calls through it.
  if (*cached_name == nullptr) {
    *cached_name = XPy_TextFromString(name);
    if (*cached_name == nullptr) return nullptr;
  }
  return xpy.PyObject_GetAttr(obj, *cached_name);
}

PyObject* GetFunctionAttribute(PyObject* function, const char* name3, const char* name2, PyObject** cached_name,
                               const char* failure) {
  // The version is fixed for the process, so one cached name per attribute is enough although two
  // spellings are passed.
  PyObject* const value = GetAttrByCachedName(function, xpy.major_version <= 2 ? name2 : name3, cached_name);
  if (value != nullptr) return value;
  LogInternalFailure(failure);
  xpy.PyErr_Clear();
  return XPy_NewNone();
}

PyObject* GetFunctionCode(PyObject* function) {
  static PyObject* name = nullptr;
  return GetFunctionAttribute(function, "__code__", "func_code", &name, "Exception in GetFunctionCode\n");
}

PyObject* GetFunctionGlobals(PyObject* function) {
  static PyObject* name = nullptr;
  return GetFunctionAttribute(function, "__globals__", "func_globals", &name, "Exception in GetFunctionGlobals\n");
}

PyObject* GetMethodFunction(PyObject* method) {
  // Both branches hand back a new reference, so the caller releases the result the same way on 2.x
  // and 3.x.
  if (xpy.major_version > 2) return XPy_NewRef(method);
  PyObject* const function = xpy.PyObject_GetAttrString(method, "im_func");
  if (function != nullptr) return function;
  LogInternalFailure("Exception in GetMethodFunction\n");
  xpy.PyErr_Clear();
  return XPy_NewNone();
}

PyObject* GetCodeConstants(PyObject* co) {
  static PyObject* name = nullptr;
  PyObject* const constants = GetAttrByCachedName(co, "co_consts", &name);
  if (constants != nullptr) return constants;
  // A failed read becomes None, which RegisterCOPathname's tuple test then treats as a code object
  // with nothing nested inside.
  LogInternalFailure("Exception in GetCodeConstants\n");
  xpy.PyErr_Clear();
  return XPy_NewNone();
}

// State shared by one walk over a module. The table, pathname and globals are borrowed from the
// caller, while seen_ids is created and released by RegisterMatchingCodeValues.
struct tRegisterMatching {
  tCOPathnameTable* table;
  const char* pathname;
  PyObject* globals;
  int force;
  PyObject* seen_ids;
};

// 1 when the object was walked before, 0 after recording it, -1 on failure.
int ObjInSeen(tRegisterMatching* walk, PyObject* obj) {
  // The address serves as the key because the walked objects are dictionaries, which cannot be
  // hashed themselves.
  const XPyRef key(xpy.PyLong_FromVoidPtr(obj));
  if (!key) return -1;
  if (xpy.PyDict_GetItem(walk->seen_ids, key.get()) != nullptr) return 1;
  return xpy.PyDict_SetItem(walk->seen_ids, key.get(), xpy.Py_None) == 0 ? 0 : -1;
}

// Registers one function's code under the walk's pathname if the function belongs to the walked
// module. Being too deep, having no code object or coming from another module counts as success,
// so that the walk goes on.
int RegisterMatchingFunction(tRegisterMatching* walk, PyObject* function, int depth) {
  if (!XPy_IsFunction(function)) {
    do_dprintf(kLogFilenames, "Non-function object passed to RegisterMatchingFunction\n");
    return -1;
  }
  if (depth >= kMaxWalkDepth) return 0;
  if (dlog_enabled(kLogFilenames)) {
    const XPyRef name(xpy.PyObject_GetAttrString(function, xpy.major_version <= 2 ? "func_name" : "__name__"));
    if (!name) xpy.PyErr_Clear();
    do_dprintf(kLogFilenames, "RegisterMatchingFunction called on %s; depth = %i\n", dprint_check_pystr(name.get()),
               depth);
  }
  const XPyRef code(GetFunctionCode(function));
  // GetFunctionCode answers None when the attribute cannot be read, and such a function is skipped
  // here.
  if (!XPy_IsCode(code.get())) return 0;
  const XPyRef globals(GetFunctionGlobals(function));
  // Functions imported from other modules keep their own module's name.
  if (globals.get() != walk->globals) return 0;
  return RegisterCOPathname(walk->table, code.get(), walk->pathname, walk->force);
}

int RegisterMatchingDictValues(tRegisterMatching* walk, PyObject* dict, int depth) {
  if (dlog_enabled(kLogFilenames)) {
    do_dprintf(kLogFilenames, "RegisterMatchingDictValues: obj = %p; pathname = %s; globals = %p; depth = %d\n", dict,
               dprint_check_str(walk->pathname), walk->globals, depth);
  }
  if (depth >= kMaxWalkDepth) return 0;
  // A class bound to several names, or one that refers back to itself, is walked only once.
  // Without this, cycles would be followed again and again down to the depth limit.
  const int seen = ObjInSeen(walk, dict);
  if (seen < 0) return -1;
  if (seen > 0) {
    do_dprintf(kLogFilenames, "  Already seen obj\n");
    return 0;
  }
  if (dlog_enabled(kLogFilenames)) {
    do_dprintf(kLogFilenames, "  Starting iteration; dict len = %d\n", static_cast<int>(xpy.PyDict_Size(dict)));
  }
  // Registration runs Python code (attribute reads) that may change the
  // dictionary: walk a snapshot of its items.
  std::vector<std::pair<XPyRef, XPyRef>> items;
  Py_ssize_t pos = 0;
  PyObject* item_key = nullptr;
  PyObject* item_value = nullptr;
  while (xpy.PyDict_Next(dict, &pos, &item_key, &item_value)) {
    items.emplace_back(XPyRef::Borrowed(item_key), XPyRef::Borrowed(item_value));
  }
  for (const auto& [key_ref, value_ref] : items) {
    PyObject* const key = key_ref.get();
    PyObject* const value = value_ref.get();
    if (XPy_IsFunction(value)) {
      // A function that cannot be registered is skipped and its error cleared. A failure while
      // walking a class, further down, ends the whole walk instead.
      if (RegisterMatchingFunction(walk, value, depth + 1) != 0) xpy.PyErr_Clear();
    } else if (XPy_IsMethod(value)) {
      const XPyRef function(GetMethodFunction(value));
      if (XPy_IsFunction(function.get()) && RegisterMatchingFunction(walk, function.get(), depth + 1) != 0) {
        xpy.PyErr_Clear();
      }
    } else if (XPy_IsClass(value)) {
      const XPyRef class_dict(GetTypeDict(value));
      if (!class_dict) return -1;
      if (XPy_IsDict(class_dict.get())) {
        if (dlog_enabled(kLogFilenames)) {
          do_dprintf(kLogFilenames, "  Recursing into type/class bound to %s\n", dprint_check_pystr(key));
        }
        if (RegisterMatchingDictValues(walk, class_dict.get(), depth + 1) != 0) return -1;
      }
    }
  }
  return 0;
}

// Looks only at functions held directly in the class's own dictionary and compares code objects by
// identity. Inherited functions and nested classes are not searched.
PyObject* FindInSingleClass(PyObject* cls, PyObject* co) {
  const XPyRef class_dict(GetTypeDict(cls));
  if (!class_dict) return nullptr;
  if (!XPy_IsDict(class_dict.get())) return XPy_NewNone();
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (xpy.PyDict_Next(class_dict.get(), &pos, &key, &value)) {
    if (!XPy_IsFunction(value)) continue;
    const XPyRef code(GetFunctionCode(value));
    if (code.get() == co) return XPy_NewRef(cls);
  }
  return XPy_NewNone();
}

// Takes the first class in the dictionary's order that holds the code object. A null from
// FindInSingleClass differs from None and so is passed on as a failure.
PyObject* ScanForContainingClass(PyObject* co, PyObject* globals) {
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (xpy.PyDict_Next(globals, &pos, &key, &value)) {
    if (!XPy_IsClass(value)) continue;
    PyObject* const found = FindInSingleClass(value, co);
    if (found != xpy.Py_None) return found;
    XPy_DECREF(found);
  }
  return XPy_NewNone();
}

}  // namespace

void ClearCOEntryCache() {
  for (tCOEntryCacheSlot& slot : gCOEntryCache) {
    const tCOEntryCacheSlot old = slot;
    // The slot is emptied before its references are dropped, so that anything run by the release
    // finds it empty and not pointing at a dying object.
    slot = {nullptr, nullptr};
    if (old.code != nullptr) XPy_DECREF(old.code);
    if (old.entry != nullptr) XPy_DECREF(old.entry);
  }
}

void InitCOPathnameTable(tCOPathnameTable* table, tFileOpsData* file_ops_data) {
  // The cache is global and does not know which table an entry came from. Left filled, it would go
  // on answering lookups with entries of an earlier table.
  ClearCOEntryCache();
  table->filename_for_co = nullptr;
  table->collect_count = 0;
  table->file_ops_data = file_ops_data;
  table->codefile[0] = 0;
  table->filestring = XPy_TextFromString("__file__");
}

const char* LookupCOPathname(tCOPathnameTable* table, PyObject* co) {
  // Looks up without creating, so asking for a name leaves no empty entry behind. The returned
  // bytes belong to the entry, and a later forced registration may free them.
  const XPyRef entry(LookupCodeObjectEntry(table, co, 0));
  if (!entry || entry.get() == xpy.Py_None) return nullptr;
  PyObject* const pathname = xpy.PyList_GetItem(entry.get(), kPathnameItem);
  if (pathname == nullptr || pathname == xpy.Py_None) return nullptr;
  // The entry (and with it the bytes) stays alive in the table.
  return xpy.PyBytes_AsString(pathname);
}

int RegisterCOPathname(tCOPathnameTable* table, PyObject* co, const char* pathname, int force) {
  if (dlog_enabled(kLogFilenames)) {
    PyObject* const name = co != nullptr ? borrow_code_name(co) : nullptr;
    do_dprintf(kLogFilenames, "Registering %s as pathname for code object %p (%s)\n", dprint_check_str(pathname), co,
               dprint_check_pystr(name));
  }
  // Counted here as well because a cached lookup is not. With the dictionary in place, a new code
  // object counts twice, here and in the lookup, so 2500 of them are enough for a sweep.
  CountAndMaybeCollect(table);
  if (co == nullptr) {
    // This failure leaves an interpreter error set, whereas the later ones in this function clear
    // theirs and report only -1.
    xpy._PyErr_BadInternalCall("conames", __LINE__);
    return -1;
  }
  const XPyRef entry(LookupCodeObjectEntry(table, co, 1));
  if (!entry || entry.get() == xpy.Py_None) {
    xpy.PyErr_Clear();
    return -1;
  }
  if (!force) {
    PyObject* const current = xpy.PyList_GetItem(entry.get(), kPathnameItem);
    if (current == nullptr) {
      xpy.PyErr_Clear();
      return -1;
    }
    // Without force the first name wins. The return also skips the nested code objects, which keep
    // whatever they have.
    if (XPy_PyObject_TypeCheck(current, xpy.PyBytes_Type_ptr)) return 0;
  }
  PyObject* const bytes = xpy.PyBytes_FromString(pathname);
  // PyList_SetItem takes over the bytes even when it fails, so there is nothing to release. The
  // list is changed in place, and the cache and the extra slot see the new name at once because
  // they hold the same list.
  if (bytes == nullptr || xpy.PyList_SetItem(entry.get(), kPathnameItem, bytes) != 0) {
    xpy.PyErr_Clear();
    return -1;
  }
  // Functions, classes, lambdas and comprehensions defined inside take the
  // same name.
  const XPyRef constants(GetCodeConstants(co));
  if (!XPy_IsTuple(constants.get())) return 0;
  const Py_ssize_t count = xpy.PyTuple_Size(constants.get());
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* const item = xpy.PyTuple_GetItem(constants.get(), i);
    if (item == nullptr || !XPy_IsCode(item)) continue;
    // Each nested code object registers its own constants in turn, so deeper levels are covered
    // too. A failure stops the loop, but names already set remain.
    if (RegisterCOPathname(table, item, pathname, force) != 0) {
      xpy.PyErr_Clear();
      return -1;
    }
  }
  return 0;
}

int RegisterMatchingCodeValues(tCOPathnameTable* table, const char* pathname, PyObject* globals, int force) {
  do_dprintf(kLogFilenames, "RegisterMatchingCodeValues: globals = %p\n", globals);
  // A module without a usable dictionary has nothing to register, which counts as success.
  if (globals == nullptr || !XPy_IsDict(globals)) return 0;
  tRegisterMatching walk{table, pathname, globals, force, xpy.PyDict_New()};
  if (walk.seen_ids == nullptr) return -1;
  const int result = RegisterMatchingDictValues(&walk, globals, 0);
  XPy_DECREF(walk.seen_ids);
  return result;
}

PyObject* GetAnyBpsInCodeObject(tCOPathnameTable* table, PyObject* co) {
  const XPyRef entry(LookupCodeObjectEntry(table, co, 0));
  if (!entry) return nullptr;
  // None means either that there is no entry or that the flag has not been computed. Callers
  // cannot tell the two apart and get a new reference in both cases.
  if (entry.get() == xpy.Py_None) return XPy_NewNone();
  PyObject* const flag = xpy.PyList_GetItem(entry.get(), kFlagItem);
  XPy_XINCREF(flag);
  return flag;
}

int SetAnyBpsInCodeObject(tCOPathnameTable* table, PyObject* co, PyObject* flag) {
  const XPyRef entry(LookupCodeObjectEntry(table, co, 1));
  // With creation allowed, the lookup answers None only for a null code object, and then there is
  // nowhere to keep the flag.
  if (entry && entry.get() == xpy.Py_None) return 0;
  if (entry) {
    // PyList_SetItem consumes a reference, and the caller keeps its own.
    XPy_INCREF(flag);
    if (xpy.PyList_SetItem(entry.get(), kFlagItem, flag) == 0) return 0;
  }
  LogInternalFailure("SetAnyBpsInCodeObject failed\n");
  return -1;
}

// Sets every flag in the dictionary back to None, meaning not computed. Pathnames are left alone.
int ClearAnyBpsInAllCodeObjects(tCOPathnameTable* table) {
  if (table->filename_for_co == nullptr) return 0;
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* entry = nullptr;
  // Changing an item inside an entry does not change the dictionary itself, so it is allowed
  // during this walk.
  while (xpy.PyDict_Next(table->filename_for_co, &pos, &key, &entry)) {
    if (xpy.PyList_SetItem(entry, kFlagItem, XPy_NewNone()) != 0) {
      std::fputs("failure\n", stdout);
      return -1;
    }
  }
  return 0;
}

PyObject* GetContainingClass(PyObject* co, PyObject* globals) { return ScanForContainingClass(co, globals); }

PyObject* GetPyClassName(PyObject* obj) {
  // Anything that is not a class gives None without an attribute read, so no error can arise from
  // it.
  if (!XPy_IsClass(obj)) return XPy_NewNone();
  PyObject* const name = xpy.PyObject_GetAttrString(obj, "__name__");
  if (name != nullptr) return name;
  LogInternalFailure("Exception in GetPyClassName\n");
  xpy.PyErr_Clear();
  return XPy_NewNone();
}
