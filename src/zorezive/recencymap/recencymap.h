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

inline CRecencyMapItem* AsItem(PyObject* obj) { return vorn::As<CRecencyMapItem>(obj); }
inline CRecencyMap* AsMap(PyObject* obj) { return vorn::As<CRecencyMap>(obj); }

// Releases the old value of an owned slot after storing the new one.
inline void Assign(PyObject*& slot, PyObject* value) { vorn::SetRef(slot, vorn::NewRef(value)); }

// The interpreter's conversion of an argument to a C int: TypeError without
// an integer conversion, OverflowError outside the range. False with the
// error set.
bool AsInt(PyObject* value, int* out);

// item.cpp
int AddItemClass(PyObject* module);
// A new unlinked entry, from the free list when it has one. It is not yet
// tracked by the collector: a map keeps the entries only it holds out of the
// collector's lists and visits their fields itself.
PyObject* NewItem(PyObject* key, PyObject* val);
// Making an entry may run the collector, and through it any finalizer.
// ReserveItem keeps a released entry at hand so that the next NewItem takes
// it and runs nothing (false with MemoryError).
bool ReserveItem();
// Hands `obj` to the collector when it is an untracked entry: done whenever
// an entry may be held from outside its map (handed out, or leaving it).
void TrackItem(PyObject* obj);
// TypeError unless `value` is an entry or None.
bool CheckEntryOrNone(PyObject* value);

// iter.cpp
int AddIterClass(PyObject* module);
PyObject* NewIter(PyObject* odict, int reverse, int kind);

// map.cpp
int AddMapClass(PyObject* module);
// Before an entry of `self` is given to anyone: the map's entries go back
// to the collector's lists (see the collector's part of map.cpp).
void HandOutEntries(CRecencyMap* self);

}  // namespace zorezive::recencymap
