// _CRecencyMapIter: walks a map's chain from either end by the links of the
// entry it stands on, so that changes to the map never make it fail.
#include "common/module.h"
#include "common/binding.h"
#include "zorezive/recencymap/recencymap.h"

namespace zorezive::recencymap {

using vorn::PyRef;
namespace api = recencymap_api;

PyTypeObject* gIterType = nullptr;

namespace {

constexpr int kFreeListSize = 200;
PyObject* gFreeIters[kFreeListSize];
int gFreeIterCount = 0;

CRecencyMapIter* AsIter(PyObject* obj) { return reinterpret_cast<CRecencyMapIter*>(obj); }

PyObject* NextImpl(CRecencyMapIter* self) {
  PyObject* const entry = self->next;
  if (entry == Py_None) return nullptr;
  const PyRef keep = PyRef::Borrow(entry);
  const CRecencyMapItem* item = AsItem(entry);
  Assign(self->next, self->reverse ? item->prev : item->next);
  switch (self->kind) {
    case api::kKeyIterKind:
      Py_INCREF(item->key);
      return item->key;
    case api::kValueIterKind:
      Py_INCREF(item->val);
      return item->val;
    case api::kItemIterKind:
      break;
    default:
      if (Py_OptimizeFlag == 0) {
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

PyObject* IterSelf(PyObject* self) {
  Py_INCREF(self);
  return self;
}

// The entry stored under `name` of `odict`, checked to be an entry or None.
PyObject* ReadEnd(PyObject* odict, const char* name) {
  PyRef end = PyRef::Steal(PyObject_GetAttrString(odict, name));
  if (!end || !CheckEntryOrNone(end.get())) return nullptr;
  return end.release();
}

PyObject* IterNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"odict", "reverse", "kind", nullptr};
  PyObject *odict, *reverse;
  int kind;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOi:_CRecencyMapIter", const_cast<char**>(kwlist), &odict,
                                   &reverse, &kind)) {
    return nullptr;
  }
  const int backwards = PyObject_IsTrue(reverse);
  if (backwards < 0) return nullptr;
  return NewIter(odict, backwards, kind);
}

int IterTraverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(AsIter(self)->odict);
  Py_VISIT(AsIter(self)->next);
  return 0;
}

int IterClear(PyObject* self) {
  Assign(AsIter(self)->odict, Py_None);
  Assign(AsIter(self)->next, Py_None);
  return 0;
}

void IterDealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  Py_CLEAR(AsIter(self)->odict);
  Py_CLEAR(AsIter(self)->next);
  PyTypeObject* const type = Py_TYPE(self);
  if (gFreeIterCount < kFreeListSize && type == gIterType) {
    gFreeIters[gFreeIterCount++] = self;
  } else {
    PyObject_GC_Del(self);
  }
  Py_DECREF(type);
}

PyMethodDef kMethods[] = {
    {"next", NextMethod, METH_NOARGS, "Return the next item."},
    {"__length_hint__", LengthHint, METH_NOARGS, "Length of the whole map walked."},
    {nullptr, nullptr, 0, nullptr}};

PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>("Iterator over the keys, values or items of a CRecencyMap.")},
    {Py_tp_new, reinterpret_cast<void*>(IterNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(IterDealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(IterTraverse)},
    {Py_tp_clear, reinterpret_cast<void*>(IterClear)},
    {Py_tp_iter, reinterpret_cast<void*>(IterSelf)},
    {Py_tp_iternext, reinterpret_cast<void*>(IterNext)},
    {Py_tp_methods, kMethods},
    {0, nullptr}};
PyType_Spec kSpec{"zorezive.recencymap._CRecencyMapIter", sizeof(CRecencyMapIter), 0,
                  Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, kSlots};

int AddKind(PyTypeObject* type, const char* name, int value) {
  const PyRef number = PyRef::Steal(PyLong_FromLong(value));
  return number ? PyDict_SetItemString(type->tp_dict, name, number.get()) : -1;
}

}  // namespace

PyObject* NewIter(PyObject* odict, int reverse, int kind) {
  PyRef start;
  if (Py_TYPE(odict) == gMapType) {
    start = PyRef::Borrow(reverse ? AsMap(odict)->last : AsMap(odict)->first);
  } else {
    start = PyRef::Steal(ReadEnd(odict, reverse ? "_fLast" : "_fFirst"));
    if (!start) return nullptr;
  }
  PyObject* self;
  if (gFreeIterCount > 0) {
    self = gFreeIters[--gFreeIterCount];
    PyObject_Init(self, gIterType);
  } else {
    self = reinterpret_cast<PyObject*>(PyObject_GC_New(CRecencyMapIter, gIterType));
    if (!self) return nullptr;
  }
  CRecencyMapIter* const it = AsIter(self);
  it->ops = &kOps;
  Py_INCREF(odict);
  it->odict = odict;
  it->next = start.release();
  it->kind = kind;
  it->reverse = reverse ? 1 : 0;
  PyObject_GC_Track(self);
  return self;
}

int InitIterType(PyObject* module) {
  gIterType = vorn::AddHeapType(module, &kSpec);
  if (!gIterType) return -1;
  if (AddKind(gIterType, "kKeyIterKind", api::kKeyIterKind) < 0 ||
      AddKind(gIterType, "kValueIterKind", api::kValueIterKind) < 0 ||
      AddKind(gIterType, "kItemIterKind", api::kItemIterKind) < 0) {
    return -1;
  }
  PyType_Modified(gIterType);
  return vorn::binding::PublishOpTable(gIterType, &kOps);
}

}  // namespace zorezive::recencymap
