// Shared declarations of the recencymap module's own files.
#pragma once

#include <Python.h>

#include "common/module.h"
#include "common/pyref.h"
#include "common/types.h"
#include "zorezive/recencymap/recencymap_api.h"

namespace zorezive::recencymap {

using recencymap_api::CRecencyMap;
using recencymap_api::CRecencyMapItem;
using recencymap_api::CRecencyMapIter;

// What the module owns.
struct State {
  vorn::PyRef map_class;   // CRecencyMap
  vorn::PyRef item_class;  // _CRecencyMapItem
  vorn::PyRef iter_class;  // _CRecencyMapIter
};
extern vorn::ModuleState<State> gState;

inline CRecencyMapItem* AsItem(PyObject* obj) { return reinterpret_cast<CRecencyMapItem*>(obj); }
inline CRecencyMap* AsMap(PyObject* obj) { return reinterpret_cast<CRecencyMap*>(obj); }

// Releases the old value of an owned slot after storing the new one.
inline void Assign(PyObject*& slot, PyObject* value) { vorn::SetRef(slot, vorn::PyRef::Borrow(value).release()); }

// The interpreter's conversion of an argument to a C int: TypeError without
// an integer conversion, OverflowError outside the range. False with the
// error set.
bool AsInt(PyObject* value, int* out);

// item.cpp
int AddItemClass(PyObject* module);
// A new unlinked entry, from the free list when it has one.
PyObject* NewItem(PyObject* key, PyObject* val);
// TypeError unless `value` is an entry or None.
bool CheckEntryOrNone(PyObject* value);

// iter.cpp
int AddIterClass(PyObject* module);
PyObject* NewIter(PyObject* odict, int reverse, int kind);

// map.cpp
int AddMapClass(PyObject* module);

}  // namespace zorezive::recencymap
