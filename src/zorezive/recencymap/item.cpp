// _CRecencyMapItem: one entry of the chain, with a free list of released
// entries so that a busy cache does not go to the allocator for each key.
#include <cstddef>

#include "common/args.h"
#include "common/module.h"
#include "zorezive/recencymap/recencymap.h"

namespace zorezive::recencymap {

PyTypeObject* gItemType = nullptr;

namespace {

constexpr int kFreeListSize = 200;
PyObject* gFreeItems[kFreeListSize];
int gFreeItemCount = 0;

PyObject*& Slot(PyObject* self, void* offset) {
  return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + reinterpret_cast<std::size_t>(offset));
}

PyObject* GetField(PyObject* self, void* offset) {
  PyObject* const value = Slot(self, offset);
  Py_INCREF(value);
  return value;
}

// Deleting a field from a script stores None.
int SetField(PyObject* self, PyObject* value, void* offset) {
  Assign(Slot(self, offset), value ? value : Py_None);
  return 0;
}

int SetLink(PyObject* self, PyObject* value, void* offset) {
  if (value && !CheckEntryOrNone(value)) return -1;
  return SetField(self, value, offset);
}

void* Offset(std::size_t offset) { return reinterpret_cast<void*>(offset); }

PyGetSetDef kGetSet[] = {
    {"key", GetField, SetField, nullptr, Offset(offsetof(CRecencyMapItem, key))},
    {"val", GetField, SetField, nullptr, Offset(offsetof(CRecencyMapItem, val))},
    {"next", GetField, SetLink, nullptr, Offset(offsetof(CRecencyMapItem, next))},
    {"prev", GetField, SetLink, nullptr, Offset(offsetof(CRecencyMapItem, prev))},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyObject* ItemNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"key", "val", nullptr};
  PyObject *key, *val;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:_CRecencyMapItem", const_cast<char**>(kwlist), &key, &val)) {
    return nullptr;
  }
  return NewItem(key, val);
}

int ItemTraverse(PyObject* self, visitproc visit, void* arg) {
  const CRecencyMapItem* item = AsItem(self);
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(item->key);
  Py_VISIT(item->val);
  Py_VISIT(item->next);
  Py_VISIT(item->prev);
  return 0;
}

int ItemClear(PyObject* self) {
  CRecencyMapItem* const item = AsItem(self);
  for (PyObject** slot : {&item->key, &item->val, &item->next, &item->prev}) Assign(*slot, Py_None);
  return 0;
}

void ItemDealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  // Long chains release each other in turn: the trashcan keeps the C stack flat.
  Py_TRASHCAN_BEGIN(self, ItemDealloc)
  CRecencyMapItem* const item = AsItem(self);
  Py_CLEAR(item->key);
  Py_CLEAR(item->val);
  Py_CLEAR(item->next);
  Py_CLEAR(item->prev);
  PyTypeObject* const type = Py_TYPE(self);
  if (gFreeItemCount < kFreeListSize && type == gItemType) {
    gFreeItems[gFreeItemCount++] = self;
  } else {
    PyObject_GC_Del(self);
  }
  Py_DECREF(type);
  Py_TRASHCAN_END
}

PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>("One entry of a CRecencyMap: key, value and its two neighbours.")},
    {Py_tp_new, reinterpret_cast<void*>(ItemNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(ItemDealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(ItemTraverse)},
    {Py_tp_clear, reinterpret_cast<void*>(ItemClear)},
    {Py_tp_getset, kGetSet},
    {0, nullptr}};
PyType_Spec kSpec{"zorezive.recencymap._CRecencyMapItem", sizeof(CRecencyMapItem), 0,
                  Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, kSlots};

}  // namespace

PyObject* NewItem(PyObject* key, PyObject* val) {
  PyObject* self;
  if (gFreeItemCount > 0) {
    self = gFreeItems[--gFreeItemCount];
    PyObject_Init(self, gItemType);
  } else {
    self = reinterpret_cast<PyObject*>(PyObject_GC_New(CRecencyMapItem, gItemType));
    if (!self) return nullptr;
  }
  CRecencyMapItem* const item = AsItem(self);
  Py_INCREF(key);
  item->key = key;
  Py_INCREF(val);
  item->val = val;
  Py_INCREF(Py_None);
  item->next = Py_None;
  Py_INCREF(Py_None);
  item->prev = Py_None;
  PyObject_GC_Track(self);
  return self;
}

bool CheckEntryOrNone(PyObject* value) { return vorn::CheckExactArg(value, gItemType, true); }

int InitItemType(PyObject* module) {
  gItemType = vorn::AddHeapType(module, &kSpec);
  return gItemType ? 0 : -1;
}

}  // namespace zorezive::recencymap
