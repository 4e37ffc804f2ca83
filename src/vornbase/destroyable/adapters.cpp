// Callback adapters: NoObjCallback drops the first argument (the emitter a
// signal passes), NoArgCallback drops them all.
#include "common/fastargs.h"
#include "common/module.h"
#include "vornbase/destroyable/destroyable.h"

namespace vornbase::destroyable {

using vorn::PyRef;

PyTypeObject* gNoObjCallbackType = nullptr;
PyTypeObject* gNoArgCallbackType = nullptr;

namespace {

struct Adapter {
  PyObject_HEAD
  PyObject* callback;
};

Adapter* AsAdapter(PyObject* obj) { return reinterpret_cast<Adapter*>(obj); }

PyObject* NoObjCall(PyObject* self, PyObject* args, PyObject* kwargs) {
  Py_ssize_t skip = 1;
  if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
    PyObject* const obj = PyDict_GetItemString(kwargs, "_obj");
    if (!obj || PyDict_GET_SIZE(kwargs) > 1) {
      PyErr_SetString(PyExc_TypeError, "<lambda>() got an unexpected keyword argument");
      return nullptr;
    }
    if (PyTuple_GET_SIZE(args) > 0) {
      PyErr_SetString(PyExc_TypeError, "<lambda>() got multiple values for argument '_obj'");
      return nullptr;
    }
    skip = 0;
  } else if (PyTuple_GET_SIZE(args) == 0) {
    PyErr_SetString(PyExc_TypeError, "<lambda>() missing 1 required positional argument: '_obj'");
    return nullptr;
  }
  const PyRef rest = PyRef::Steal(PyTuple_GetSlice(args, skip, PyTuple_GET_SIZE(args)));
  return rest ? PyObject_Call(AsAdapter(self)->callback, rest.get(), nullptr) : nullptr;
}

PyObject* NoArgCall(PyObject* self, PyObject*, PyObject* kwargs) {
  if (!vorn::NoKeywords("<lambda>", kwargs)) return nullptr;
  return PyObject_CallNoArgs(AsAdapter(self)->callback);
}

PyObject* LambdaName(PyObject*, void*) { return PyUnicode_FromString("<lambda>"); }
PyObject* NoObjQualname(PyObject*, void*) { return PyUnicode_FromString("NoObjCallback.<locals>.<lambda>"); }
PyObject* NoArgQualname(PyObject*, void*) { return PyUnicode_FromString("NoArgCallback.<locals>.<lambda>"); }

PyGetSetDef kNoObjGetSet[] = {{"__name__", LambdaName, nullptr, nullptr, nullptr},
                              {"__qualname__", NoObjQualname, nullptr, nullptr, nullptr},
                              {nullptr, nullptr, nullptr, nullptr, nullptr}};
PyGetSetDef kNoArgGetSet[] = {{"__name__", LambdaName, nullptr, nullptr, nullptr},
                              {"__qualname__", NoArgQualname, nullptr, nullptr, nullptr},
                              {nullptr, nullptr, nullptr, nullptr, nullptr}};

int AdapterTraverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(AsAdapter(self)->callback);
  return 0;
}

// A collected adapter that is still reached holds None (calling it fails).
int AdapterClear(PyObject* self) {
  Py_INCREF(Py_None);
  vorn::SetRef(AsAdapter(self)->callback, Py_None);
  return 0;
}

void AdapterDealloc(PyObject* self) {
  PyTypeObject* const type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  Py_CLEAR(AsAdapter(self)->callback);
  type->tp_free(self);
  Py_DECREF(type);
}

PyType_Slot kNoObjSlots[] = {{Py_tp_call, reinterpret_cast<void*>(NoObjCall)},
                             {Py_tp_getset, kNoObjGetSet},
                             {Py_tp_dealloc, reinterpret_cast<void*>(AdapterDealloc)},
                             {Py_tp_traverse, reinterpret_cast<void*>(AdapterTraverse)},
                             {Py_tp_clear, reinterpret_cast<void*>(AdapterClear)},
                             {0, nullptr}};
PyType_Slot kNoArgSlots[] = {{Py_tp_call, reinterpret_cast<void*>(NoArgCall)},
                             {Py_tp_getset, kNoArgGetSet},
                             {Py_tp_dealloc, reinterpret_cast<void*>(AdapterDealloc)},
                             {Py_tp_traverse, reinterpret_cast<void*>(AdapterTraverse)},
                             {Py_tp_clear, reinterpret_cast<void*>(AdapterClear)},
                             {0, nullptr}};
PyType_Spec kNoObjSpec{"destroyable._NoObjCallback", sizeof(Adapter), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
                       kNoObjSlots};
PyType_Spec kNoArgSpec{"destroyable._NoArgCallback", sizeof(Adapter), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
                       kNoArgSlots};

PyObject* MakeAdapter(PyTypeObject* type, PyObject* callback) {
  PyObject* const self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  Py_INCREF(callback);
  AsAdapter(self)->callback = callback;
  return self;
}

}  // namespace

PyObject* NoObjCallback(PyObject*, PyObject* callback) { return MakeAdapter(gNoObjCallbackType, callback); }
PyObject* NoArgCallback(PyObject*, PyObject* callback) { return MakeAdapter(gNoArgCallbackType, callback); }

int InitAdapterTypes(PyObject* module) {
  gNoObjCallbackType = vorn::NewInternalHeapType(module, &kNoObjSpec);
  if (!gNoObjCallbackType) return -1;
  gNoArgCallbackType = vorn::NewInternalHeapType(module, &kNoArgSpec);
  return gNoArgCallbackType ? 0 : -1;
}

}  // namespace vornbase::destroyable
