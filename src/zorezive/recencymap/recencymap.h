// Shared declarations of the recencymap module's own files.
#pragma once

#include <Python.h>

#include "common/pyref.h"
#include "zorezive/recencymap/recencymap_api.h"

namespace zorezive::recencymap {

using recencymap_api::CRecencyMap;
using recencymap_api::CRecencyMapItem;
using recencymap_api::CRecencyMapIter;

extern PyTypeObject* gMapType;
extern PyTypeObject* gItemType;
extern PyTypeObject* gIterType;

inline CRecencyMapItem* AsItem(PyObject* obj) { return reinterpret_cast<CRecencyMapItem*>(obj); }
inline CRecencyMap* AsMap(PyObject* obj) { return reinterpret_cast<CRecencyMap*>(obj); }

// item.cpp
int InitItemType(PyObject* module);
// A new unlinked entry, from the free list when it has one.
PyObject* NewItem(PyObject* key, PyObject* val);
// TypeError unless `value` is an entry or None.
bool CheckEntryOrNone(PyObject* value);

// iter.cpp
int InitIterType(PyObject* module);
PyObject* NewIter(PyObject* odict, int reverse, int kind);

// map.cpp
int InitMapType(PyObject* module);

// Releases the old value of an owned slot after storing the new one.
inline void Assign(PyObject*& slot, PyObject* value) {
  Py_INCREF(value);
  vorn::SetRef(slot, value);
}

}  // namespace zorezive::recencymap
