// _CRecencyMapIter: walks a map's chain from either end by the links of the
// entry it stands on, so that changes to the map never make it fail.
#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/types.h"
#include "zorezive/recencymap/recencymap.h"

namespace zorezive::recencymap {

using vorn::PyRef;
namespace api = recencymap_api;

namespace {

constexpr int kFreeListSize = 200;
PyObject* gFreeIters[kFreeListSize];  // released memory, not objects: no state holds it
int gFreeIterCount = 0;

// The memory of a released iterator goes to the free list while it has
// room (the class is final: every instance has the size the list is for).
struct IterHooks : vorn::NoRefs {
  static void FreeMemory(PyObject* self) noexcept {
    if (gFreeIterCount < kFreeListSize) {
      gFreeIters[gFreeIterCount++] = self;
    } else {
      Py_TYPE(self)->tp_free(self);
    }
  }
};

using IterRefs = vorn::RefFieldsOver<CRecencyMapIter, IterHooks, &CRecencyMapIter::odict, &CRecencyMapIter::next>;

CRecencyMapIter* AsIter(PyObject* obj) { return vorn::As<CRecencyMapIter>(obj); }

PyObject* NextImpl(CRecencyMapIter* self) {
  PyObject* const entry = self->next;
  if (entry == Py_None) return nullptr;
  const PyRef keep = PyRef::Borrow(entry);
  const CRecencyMapItem* item = AsItem(entry);
  Assign(self->next, self->reverse ? item->prev : item->next);
  TrackItem(self->next);  // the iterator holds it from outside the map
  switch (self->kind) {
    case api::kKeyIterKind:
      return vorn::NewRef(item->key);
    case api::kValueIterKind:
      return vorn::NewRef(item->val);
    case api::kItemIterKind:
      break;
    default:
      if (vorn::AssertionsEnabled()) {
        PyErr_SetNone(PyExc_AssertionError);
        return nullptr;
      }
  }
  return PyTuple_Pack(2, item->key, item->val);
}

const api::CRecencyMapIterOps kOps{NextImpl};

PyObject* IterNext(PyObject* self) { return NextImpl(AsIter(self)); }

PyObject* NextMethod(PyObject* self, PyObject*) {
  PyObject* const value = NextImpl(AsIter(self));
  if (!value && !PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
  return value;
}

PyObject* LengthHint(PyObject* self, PyObject*) {
  const Py_ssize_t n = PyObject_Length(AsIter(self)->odict);
  return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}

PyObject* IterSelf(PyObject* self) { return vorn::NewRef(self); }

// The entry stored under `name` of `odict`, checked to be an entry or None.
PyObject* ReadEnd(PyObject* odict, const char* name) {
  PyRef end = PyRef::Steal(PyObject_GetAttrString(odict, name));
  if (!end || !CheckEntryOrNone(end.get())) return nullptr;
  return end.release();
}

constexpr vorn::Params kNewParams{"_CRecencyMapIter", {"odict", "reverse", "kind"}};

PyObject* IterNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  PyObject* arg[3];
  int kind;
  if (!kNewParams.Unpack(args, kwargs, arg) || !AsInt(arg[2], &kind)) return nullptr;
  const int backwards = PyObject_IsTrue(arg[1]);
  if (backwards < 0) return nullptr;
  return NewIter(arg[0], backwards, kind);
}

// Hand-written: a cleared iterator holds None, as the layout promises, and
// so is at its end.
int IterClear(PyObject* self) {
  Assign(AsIter(self)->odict, Py_None);
  Assign(AsIter(self)->next, Py_None);
  return 0;
}

PyMethodDef kIterRows[] = {vorn::MethodNoArgs<&NextMethod>("next", "Return the next item."),
                           vorn::MethodNoArgs<&LengthHint>("__length_hint__", "Length of the whole map walked."),
                           vorn::kMethodsEnd};

PyType_Slot kSlots[] = {
    vorn::DocSlot("_CRecencyMapIter", kNewParams, "Iterator over the keys, values or items of a CRecencyMap."),
    {Py_tp_new, vorn::SlotFn<&IterNew>},
    {Py_tp_dealloc, vorn::SlotFn<&IterRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&IterRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&IterClear>},
    {Py_tp_iter, vorn::SlotFn<&IterSelf>},
    {Py_tp_iternext, vorn::SlotFn<&IterNext>},
    {Py_tp_methods, kIterRows},
    {0, nullptr}};
PyType_Spec kSpec{.name = "zorezive.recencymap._CRecencyMapIter",
                  .basicsize = sizeof(CRecencyMapIter),
                  .flags = vorn::kFinalGcTypeFlags,
                  .slots = kSlots};

int AddKind(PyTypeObject* type, const char* name, int value) {
  const PyRef number = PyRef::Steal(PyLong_FromLong(value));
  return number ? PyDict_SetItemString(type->tp_dict, name, number.get()) : -1;
}

}  // namespace

PyObject* NewIter(PyObject* odict, int reverse, int kind) {
  PyRef start;
  if (Py_TYPE(odict) == vorn::AsType(gState->map_class)) {
    HandOutEntries(AsMap(odict));
    start = PyRef::Borrow(reverse ? AsMap(odict)->last : AsMap(odict)->first);
  } else {
    start = PyRef::Steal(ReadEnd(odict, reverse ? "_fLast" : "_fFirst"));
    if (!start) return nullptr;
  }
  PyTypeObject* const type = vorn::AsType(gState->iter_class);
  PyObject* self;
  if (gFreeIterCount > 0) {
    self = gFreeIters[--gFreeIterCount];
    PyObject_Init(self, type);
  } else {
    self = reinterpret_cast<PyObject*>(PyObject_GC_New(CRecencyMapIter, type));
    if (!self) return nullptr;
  }
  CRecencyMapIter* const it = AsIter(self);
  it->ops = &kOps;
  it->odict = vorn::NewRef(odict);
  TrackItem(start.get());  // an entry of a map of another kind
  it->next = start.release();
  it->kind = kind;
  it->reverse = reverse ? 1 : 0;
  PyObject_GC_Track(self);
  return self;
}

int AddIterClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kSpec);
  if (!type) return -1;
  gState->iter_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  if (AddKind(type, "kKeyIterKind", api::kKeyIterKind) < 0 ||
      AddKind(type, "kValueIterKind", api::kValueIterKind) < 0 ||
      AddKind(type, "kItemIterKind", api::kItemIterKind) < 0) {
    return -1;
  }
  PyType_Modified(type);
  return vorn::binding::PublishOpTable(type, &kOps);
}

}  // namespace zorezive::recencymap
