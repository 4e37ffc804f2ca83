// Code-object name table: per code object, the full file name under which
// breakpoints are matched (its pathname) and the cached any-breakpoints flag.
// Entries live in a dictionary keyed by the code object's address and, where
// the interpreter offers it (3.6 and later), in the code object's extra slot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "debug/tracer/pyaccess.h"
#include "debug/tracer/xpy_api.h"

struct tFileOpsData;

inline constexpr int kCodeFileSize = 32001;  // at most 32000 bytes of name and a terminator

struct tCOPathnameTable {
  PyObject* filename_for_co;  // address (int) -> entry [pathname bytes or None, flag]
  int collect_count;
  tFileOpsData* file_ops_data;
  char codefile[kCodeFileSize];
  PyObject* filestring;  // "__file__" in the interpreter's text type
};

void InitCOPathnameTable(tCOPathnameTable* table, tFileOpsData* file_ops_data);
const char* LookupCOPathname(tCOPathnameTable* table, PyObject* co);
int RegisterCOPathname(tCOPathnameTable* table, PyObject* co, const char* pathname, int force);
int RegisterMatchingCodeValues(tCOPathnameTable* table, const char* pathname, PyObject* globals, int force);
PyObject* GetAnyBpsInCodeObject(tCOPathnameTable* table, PyObject* co);
int SetAnyBpsInCodeObject(tCOPathnameTable* table, PyObject* co, PyObject* flag);
int ClearAnyBpsInAllCodeObjects(tCOPathnameTable* table);

// Entries of recently looked-up code objects, by address, in front of the
// table: the call and return events of hot code find them with one compare.
// A slot holds a reference to its code object, so that the address cannot be
// reused while it is cached, and one to the entry (the table's own list,
// whose items the table updates in place).
struct tCOEntryCacheSlot {
  PyObject* code;
  PyObject* entry;
};
inline constexpr std::size_t kCOEntryCacheSize = 1024;
[[gnu::visibility("hidden")]] extern tCOEntryCacheSlot gCOEntryCache[kCOEntryCacheSize];

inline tCOEntryCacheSlot& COEntryCacheSlotFor(const PyObject* co) {
  const auto address = reinterpret_cast<std::uintptr_t>(co);
  return gCOEntryCache[((address >> 4) ^ (address >> 14)) & (kCOEntryCacheSize - 1)];
}
// The cached entry of a code object (borrowed), or null when it is not cached.
inline PyObject* BorrowCachedCOEntry(const PyObject* co) {
  const tCOEntryCacheSlot& slot = COEntryCacheSlotFor(co);
  return slot.code == co ? slot.entry : nullptr;
}
// The entry's items: the registered pathname (bytes, or None) and the
// any-breakpoints flag (True, False, or None when not computed).
// Entries are the table's own two-item lists, never resized: their items
// are read in place (a list's item array follows its size field).
inline PyObject* BorrowCOEntryItem(PyObject* entry, int index) {
  const Py_ssize_t items = xpy.pyobject_offsets.type + static_cast<Py_ssize_t>(sizeof(PyObject*) + sizeof(Py_ssize_t));
  return XPy_FieldAt<PyObject**>(entry, items)[index];
}
inline PyObject* BorrowCOEntryPathname(PyObject* entry) { return BorrowCOEntryItem(entry, 0); }
inline PyObject* BorrowCOEntryFlag(PyObject* entry) { return BorrowCOEntryItem(entry, 1); }
void ClearCOEntryCache();

PyObject* GetContainingClass(PyObject* co, PyObject* globals);
PyObject* GetPyClassName(PyObject* obj);
