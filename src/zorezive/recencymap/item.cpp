// _CRecencyMapItem: one entry of the chain, with a free list of released
// entries so that a busy cache does not go to the allocator for each key.
#include <cstddef>

#include "common/args.h"
#include "common/guard.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/types.h"
#include "zorezive/recencymap/recencymap.h"

namespace zorezive::recencymap {

using vorn::PyRef;

namespace {

// Room for what a cache trimmed or refilled by a couple of thousand keys
// releases (128 KiB at the most): an entry made new costs an allocation and
// a step toward the next collection, one taken from here neither.
constexpr int kFreeListSize = 2048;
PyObject* gFreeItems[kFreeListSize];  // released memory, not objects: no state holds it
int gFreeItemCount = 0;

// The memory of a released entry goes to the free list while it has room.
// The class is final, so every instance has the size the list is for.
struct ItemHooks : vorn::NoRefs {
  static void FreeMemory(PyObject* self) noexcept {
    if (gFreeItemCount < kFreeListSize) {
      gFreeItems[gFreeItemCount++] = self;
    } else {
      Py_TYPE(self)->tp_free(self);
    }
  }
};

using ItemRefs = vorn::RefFieldsOver<CRecencyMapItem, ItemHooks, &CRecencyMapItem::key, &CRecencyMapItem::val,
                                     &CRecencyMapItem::next, &CRecencyMapItem::prev>;

PyObject*& Slot(PyObject* self, void* offset) {
  return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + reinterpret_cast<std::size_t>(offset));
}

// An entry handed to a script may be held from anywhere: the collector
// follows it from then on.
PyObject* GetField(PyObject* self, void* offset) {
  PyObject* const value = Slot(self, offset);
  TrackItem(value);
  return vorn::NewRef(value);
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

// The rows carry the field's offset as their closure.
template <auto Set>
PyGetSetDef FieldRow(const char* name, std::size_t offset) {
  PyGetSetDef row = vorn::GetSet<&GetField, Set>(name, nullptr);
  row.closure = reinterpret_cast<void*>(offset);
  return row;
}

PyGetSetDef kGetSet[] = {FieldRow<&SetField>("key", offsetof(CRecencyMapItem, key)),
                         FieldRow<&SetField>("val", offsetof(CRecencyMapItem, val)),
                         FieldRow<&SetLink>("next", offsetof(CRecencyMapItem, next)),
                         FieldRow<&SetLink>("prev", offsetof(CRecencyMapItem, prev)), vorn::kGetSetEnd};

constexpr vorn::Params kNewParams{"_CRecencyMapItem", {"key", "val"}};

PyObject* ItemNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  PyObject* arg[2];
  if (!kNewParams.Unpack(args, kwargs, arg)) return nullptr;
  PyObject* const self = NewItem(arg[0], arg[1]);
  if (self) PyObject_GC_Track(self);
  return self;
}

// Hand-written: a cleared entry holds None, as the layout promises (a walk
// may still reach it).
int ItemClear(PyObject* self) {
  CRecencyMapItem* const item = AsItem(self);
  for (PyObject** slot : {&item->key, &item->val, &item->next, &item->prev}) Assign(*slot, Py_None);
  return 0;
}

// Hand-written for the trashcan around the common recipe: long chains
// release each other in turn, and the trashcan keeps the C stack flat. It
// recognises the slot the type holds, the guarded trampoline.
void ItemDealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  Py_TRASHCAN_BEGIN(self, vorn::Guard<&ItemDealloc>)
  ItemRefs::Dealloc(self);
  Py_TRASHCAN_END
}

PyType_Slot kSlots[] = {
    vorn::DocSlot("_CRecencyMapItem", kNewParams, "One entry of a CRecencyMap: key, value and its two neighbours."),
    {Py_tp_new, vorn::SlotFn<&ItemNew>},
    {Py_tp_dealloc, vorn::SlotFn<&ItemDealloc>},
    {Py_tp_traverse, vorn::SlotFn<&ItemRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&ItemClear>},
    {Py_tp_getset, kGetSet},
    {0, nullptr}};
PyType_Spec kSpec{.name = "zorezive.recencymap._CRecencyMapItem",
                  .basicsize = sizeof(CRecencyMapItem),
                  .flags = vorn::kFinalGcTypeFlags,
                  .slots = kSlots};

}  // namespace

bool ReserveItem() {
  if (gFreeItemCount > 0) return true;
  PyTypeObject* const type = vorn::AsType(gState->item_class);
  PyObject* const self = reinterpret_cast<PyObject*>(PyObject_GC_New(CRecencyMapItem, type));
  if (!self) return false;
  // The allocation may have run the collector, whose releases can have
  // filled the list meanwhile: the memory goes where a released entry's would.
  ItemHooks::FreeMemory(self);
  // Released memory holds no reference to its class (see the recipe's Dealloc).
  Py_DECREF(type);
  return true;
}

PyObject* NewItem(PyObject* key, PyObject* val) {
  PyTypeObject* const type = vorn::AsType(gState->item_class);
  PyObject* self;
  if (gFreeItemCount > 0) {
    self = gFreeItems[--gFreeItemCount];
    PyObject_Init(self, type);
  } else {
    self = reinterpret_cast<PyObject*>(PyObject_GC_New(CRecencyMapItem, type));
    if (!self) return nullptr;
  }
  CRecencyMapItem* const item = AsItem(self);
  item->key = vorn::NewRef(key);
  item->val = vorn::NewRef(val);
  item->next = vorn::NewNone();
  item->prev = vorn::NewNone();
  return self;
}

void TrackItem(PyObject* obj) {
  if (Py_TYPE(obj) == vorn::AsType(gState->item_class) && !PyObject_GC_IsTracked(obj)) PyObject_GC_Track(obj);
}

bool CheckEntryOrNone(PyObject* value) {
  return vorn::CheckExactArg(value, vorn::AsType(gState->item_class), true);
}

int AddItemClass(PyObject* module) {
  gState->item_class = PyRef::Steal(reinterpret_cast<PyObject*>(vorn::AddHeapType(module, &kSpec)));
  return gState->item_class ? 0 : -1;
}

}  // namespace zorezive::recencymap
