#include "common/types.h"

#include <cstring>

#include "common/pyref.h"

namespace vorn {

void DeallocPlainHeapObject(PyObject* self) {
  PyTypeObject* const type = Py_TYPE(self);
  if (type->tp_weaklistoffset) PyObject_ClearWeakRefs(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// 3.9 takes the bases only as a tuple.
static PyRef BasesTuple(PyObject* base) {
  if (!base || PyTuple_Check(base)) return PyRef::Borrow(base);
  return PyRef::Steal(PyTuple_Pack(1, base));
}

#if PY_VERSION_HEX < 0x030A0000
// 3.9 keeps a heap type's doc without the text signature it begins with, so
// that inspect.signature() finds none for the class: the whole doc is put
// back (__doc__, made from it already, stays without the signature).
static int KeepTextSignature(PyTypeObject* type, const PyType_Spec* spec) {
  for (const PyType_Slot* slot = spec->slots; slot->slot; ++slot) {
    if (slot->slot != Py_tp_doc || !slot->pfunc) continue;
    const char* const doc = static_cast<const char*>(slot->pfunc);
    if (type->tp_doc && std::strcmp(type->tp_doc, doc) == 0) return 0;
    const std::size_t size = std::strlen(doc) + 1;
    char* const copy = static_cast<char*>(PyObject_Malloc(size));
    if (!copy) {
      PyErr_NoMemory();
      return -1;
    }
    std::memcpy(copy, doc, size);
    PyObject_Free(const_cast<char*>(type->tp_doc));
    type->tp_doc = copy;
  }
  return 0;
}
#endif

static PyTypeObject* MakeHeapType(PyObject* module, PyType_Spec* spec, PyObject* base) {
  const PyRef bases = BasesTuple(base);
  if (base && !bases) return nullptr;
  PyTypeObject* const type = reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, spec, bases.get()));
#if PY_VERSION_HEX < 0x030A0000
  if (type && KeepTextSignature(type, spec) < 0) {
    Py_DECREF(type);
    return nullptr;
  }
#endif
  return type;
}

PyTypeObject* AddHeapType(PyObject* module, PyType_Spec* spec, PyObject* base) {
  PyRef type = PyRef::Steal(reinterpret_cast<PyObject*>(MakeHeapType(module, spec, base)));
  if (!type) return nullptr;
  const char* const short_name = reinterpret_cast<PyTypeObject*>(type.get())->tp_name;
  const char* const dot = std::strrchr(short_name, '.');
  if (PyModule_AddObject(module, dot ? dot + 1 : short_name, type.NewRef()) < 0) {
    Py_DECREF(type.get());
    return nullptr;
  }
  return reinterpret_cast<PyTypeObject*>(type.release());
}

PyTypeObject* NewInternalHeapType(PyObject* module, PyType_Spec* spec, PyObject* base) {
  PyTypeObject* const type = MakeHeapType(module, spec, base);
  // What Py_TPFLAGS_DISALLOW_INSTANTIATION does from 3.10 on: the type's
  // dictionary holds no __new__, so calling the type raises TypeError.
  if (type) type->tp_new = nullptr;
  return type;
}

}  // namespace vorn
