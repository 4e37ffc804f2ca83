// Module definition shared by every extension module.
//
// Modules use the interpreter's two-phase initialisation. Creation hands back
// the module already made when there is one; execution refuses a second
// initialisation with a different module, warns when the running interpreter
// is not the one the module was built for, runs the module's own set-up and,
// when that fails, forgets the module and leaves an ImportError naming it.
//
//   static vorn::ModuleInfo gInfo{"zorezive.textkit", "textkit", ExecTextkit};
//   PyMODINIT_FUNC PyInit_textkit() {
//     return vorn::DefineModule<gInfo>(kDoc, kMethods);
//   }
#pragma once

#include <Python.h>

#include "common/pyref.h"

namespace vorn {

struct ModuleInfo {
  const char* qualified_name;  // "zorezive.textkit"
  const char* short_name;      // "textkit"
  int (*exec)(PyObject* module);  // the module's own set-up: 0, or -1 with an error set
  PyObject* slot = nullptr;  // the module, once execution has begun (borrowed: sys.modules owns it)
};

PyObject* CreateModule(ModuleInfo& info, PyObject* spec, PyModuleDef* def);
int ExecModule(ModuleInfo& info, PyObject* module);

template <ModuleInfo& Info>
PyObject* DefineModule(const char* doc, PyMethodDef* methods) {
  static PyModuleDef_Slot slots[] = {
      {Py_mod_create, reinterpret_cast<void*>(+[](PyObject* spec, PyModuleDef* def) {
         return CreateModule(Info, spec, def);
       })},
      {Py_mod_exec, reinterpret_cast<void*>(+[](PyObject* module) { return ExecModule(Info, module); })},
      {0, nullptr}};
  static PyModuleDef def = {PyModuleDef_HEAD_INIT, Info.qualified_name, doc, 0, methods, slots,
                            nullptr, nullptr, nullptr};
  return PyModuleDef_Init(&def);
}

// Adds a ready type to the module under its short name. Returns 0 or -1.
int AddType(PyObject* module, PyTypeObject* type, const char* name);

// Creates a heap type from `spec` (with an optional base) and adds it to the
// module. Returns a new reference, or nullptr with an error set.
PyTypeObject* AddHeapType(PyObject* module, PyType_Spec* spec, PyObject* base = nullptr);

// Creates a heap type whose instances only this module makes (not added to
// the module). Scripts cannot instantiate it: a heap type without tp_new
// would otherwise take object's, leaving every field of the new object empty.
// Returns a new reference, or nullptr with an error set.
PyTypeObject* NewInternalHeapType(PyObject* module, PyType_Spec* spec);

// tp_dealloc for heap types whose instances hold no references of their own.
void DeallocPlainHeapObject(PyObject* self);

// Adds an object to the module, taking over the reference. Returns 0 or -1.
int AddObject(PyObject* module, const char* name, PyObject* owned);

}  // namespace vorn
