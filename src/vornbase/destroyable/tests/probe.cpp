// Binds vornbase.destroyable the way an analysis module does and derives a
// native class from CDestroyable with its own operation table.
#include "common/module.h"
#include "vornbase/destroyable/destroyable_api.h"

namespace {

namespace api = vornbase::destroyable_api;
using vorn::PyRef;

struct NativeOps {
  api::CDestroyableOps base;
  long (*Answer)(api::CDestroyable* self);
};

long Answer(api::CDestroyable*) { return 42; }

NativeOps gNativeOps{};  // filled once the base table is bound
PyTypeObject* gNativeType = nullptr;
int gImplCalls = 0;

PyObject* NativeNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const self = api::CDestroyableType->tp_new(type, args, kwargs);
  if (self) reinterpret_cast<api::CDestroyable*>(self)->ops = &gNativeOps.base;
  return self;
}

PyObject* NativeDestroyImpl(PyObject*, PyObject*) {
  ++gImplCalls;
  Py_RETURN_NONE;
}

PyMethodDef kNativeMethods[] = {{"_destroy_impl", NativeDestroyImpl, METH_NOARGS, nullptr},
                                {nullptr, nullptr, 0, nullptr}};

PyType_Slot kNativeSlots[] = {{Py_tp_new, reinterpret_cast<void*>(NativeNew)},
                              {Py_tp_methods, kNativeMethods},
                              {0, nullptr}};
PyType_Spec kNativeSpec{"vorntest.destroyableprobe.Native", sizeof(api::CDestroyable), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, kNativeSlots};  // GC support is inherited

bool CheckDestroyable(PyObject* obj) {
  if (PyObject_TypeCheck(obj, api::CDestroyableType)) return true;
  PyErr_SetString(PyExc_TypeError, "expected a CDestroyable");
  return false;
}

// destroy through the object's own table, override look-up on
PyObject* DestroyViaTable(PyObject*, PyObject* obj) {
  if (!CheckDestroyable(obj)) return nullptr;
  auto* const self = reinterpret_cast<api::CDestroyable*>(obj);
  return self->ops->destroy(self, 1);
}

PyObject* AnswerViaTable(PyObject*, PyObject* obj) {
  if (!CheckDestroyable(obj)) return nullptr;
  auto* const self = reinterpret_cast<api::CDestroyable*>(obj);
  if (self->ops != &gNativeOps.base) Py_RETURN_NONE;
  return PyLong_FromLong(reinterpret_cast<const NativeOps*>(self->ops)->Answer(self));
}

// emit(obj, name, args) -> the native answer (1, 0 or -2 turned into an error)
PyObject* EmitNative(PyObject*, PyObject* args) {
  PyObject *obj, *name, *emitted;
  if (!PyArg_ParseTuple(args, "OOO!", &obj, &name, &PyTuple_Type, &emitted) || !CheckDestroyable(obj)) return nullptr;
  const int answer = api::Emit(obj, reinterpret_cast<api::CDestroyable*>(obj)->signal_catchers, name, emitted);
  return answer == -2 ? nullptr : PyLong_FromLong(answer);
}

PyObject* StackDepth(PyObject*, PyObject*) { return PyLong_FromSsize_t(PyList_GET_SIZE(*api::gEmissionStack)); }
PyObject* LogAll(PyObject*, PyObject*) { return PyLong_FromLong(*api::gLogAllEmissions); }
PyObject* ImplCalls(PyObject*, PyObject*) { return PyLong_FromLong(gImplCalls); }

// The shared tables, read through the bound addresses.
PyObject* Shared(PyObject*, PyObject*) {
  return Py_BuildValue("(OOOO)", *api::gSignalsForCls, *api::kEmptyFrozenset, *api::gClassSignalHandlers,
                       *api::gEmissionStack);
}

PyMethodDef kMethods[] = {
    {"destroy_via_table", DestroyViaTable, METH_O, nullptr},
    {"answer_via_table", AnswerViaTable, METH_O, nullptr},
    {"emit", EmitNative, METH_VARARGS, nullptr},
    {"stack_depth", StackDepth, METH_NOARGS, nullptr},
    {"log_all", LogAll, METH_NOARGS, nullptr},
    {"impl_calls", ImplCalls, METH_NOARGS, nullptr},
    {"shared", Shared, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

int ExecProbe(PyObject* module) {
  if (api::Bind() < 0) return -1;
  gNativeOps.base = *api::CDestroyableTable;
  gNativeOps.Answer = Answer;
  gNativeType = vorn::AddHeapType(module, &kNativeSpec, reinterpret_cast<PyObject*>(api::CDestroyableType));
  if (!gNativeType) return -1;
  return vorn::binding::PublishOpTable(gNativeType, &gNativeOps);
}

vorn::ModuleInfo gInfo{"vorntest.destroyableprobe", "destroyableprobe", ExecProbe};

}  // namespace

PyMODINIT_FUNC PyInit_destroyableprobe() { return vorn::DefineModule<gInfo>("destroyable binding probe.", kMethods); }
