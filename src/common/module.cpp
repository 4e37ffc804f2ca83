#include "common/module.h"

#include <cstdio>
#include <cstring>

// Exported by the interpreter (3.9 to 3.11) though not in the limited API:
// adds a frame named `funcname` to the pending exception's traceback.
extern "C" void _PyTraceback_Add(const char* funcname, const char* filename, int lineno);

namespace vorn {

PyObject* CreateModule(ModuleInfo& info, PyObject* spec, PyModuleDef* /*def*/) {
  if (info.slot) {
    Py_INCREF(info.slot);
    return info.slot;
  }
  const PyRef name = PyRef::Steal(PyObject_GetAttrString(spec, "name"));
  if (!name) return nullptr;
  return PyModule_NewObject(name.get());
}

// The running interpreter is compared with the one the module was built for
// on the major digit and the first digit of the minor number.
static int WarnOnVersionMismatch(const ModuleInfo& info) {
  char built[16];
  std::snprintf(built, sizeof built, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
  const char* const running = Py_GetVersion();
  if (running[0] == built[0] && running[2] == built[2]) return 0;
  char message[200];
  std::snprintf(message, sizeof message, "compiletime version %s of module '%.100s' does not match runtime version %s",
                built, info.qualified_name, running);
  return PyErr_WarnEx(PyExc_RuntimeWarning, message, 1);
}

int ExecModule(ModuleInfo& info, PyObject* module) {
  if (info.slot) {
    if (info.slot == module) return 0;
    PyErr_Format(PyExc_RuntimeError,
                 "Module '%s' has already been imported. Re-initialisation is not supported.", info.short_name);
    return -1;
  }
  if (WarnOnVersionMismatch(info) < 0) return -1;
  info.slot = module;
  if (info.exec(module) == 0) return 0;

  char where[128];
  std::snprintf(where, sizeof where, "init %s", info.qualified_name);
  if (PyErr_Occurred()) {
    _PyTraceback_Add(where, info.qualified_name, 1);
  } else {
    PyErr_SetString(PyExc_ImportError, where);
  }
  info.slot = nullptr;
  return -1;
}

int AddType(PyObject* module, PyTypeObject* type, const char* name) {
  if (PyType_Ready(type) < 0) return -1;
  Py_INCREF(type);
  return AddObject(module, name, reinterpret_cast<PyObject*>(type));
}

PyTypeObject* AddHeapType(PyObject* module, PyType_Spec* spec, PyObject* base) {
  // 3.9 takes the bases only as a tuple.
  PyRef bases = PyRef::Borrow(base);
  if (base && !PyTuple_Check(base)) {
    bases = PyRef::Steal(PyTuple_Pack(1, base));
    if (!bases) return nullptr;
  }
  PyRef type = PyRef::Steal(PyType_FromModuleAndSpec(module, spec, bases.get()));
  if (!type) return nullptr;
  const char* dot = std::strrchr(spec->name, '.');
  const char* short_name = dot ? dot + 1 : spec->name;
  if (PyModule_AddObject(module, short_name, type.NewRef()) < 0) {
    Py_DECREF(type.get());
    return nullptr;
  }
  return reinterpret_cast<PyTypeObject*>(type.release());
}

PyTypeObject* NewInternalHeapType(PyObject* module, PyType_Spec* spec) {
  PyObject* const type = PyType_FromModuleAndSpec(module, spec, nullptr);
  if (!type) return nullptr;
  // What Py_TPFLAGS_DISALLOW_INSTANTIATION does from 3.10 on: the type's
  // dictionary holds no __new__, so calling the type raises TypeError.
  reinterpret_cast<PyTypeObject*>(type)->tp_new = nullptr;
  return reinterpret_cast<PyTypeObject*>(type);
}

void DeallocPlainHeapObject(PyObject* self) {
  PyTypeObject* const type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

int AddObject(PyObject* module, const char* name, PyObject* owned) {
  if (!owned) return -1;
  if (PyModule_AddObject(module, name, owned) < 0) {
    Py_DECREF(owned);
    return -1;
  }
  return 0;
}

}  // namespace vorn
