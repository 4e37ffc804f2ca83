// A module whose set-up fails.
#include "common/module.h"

namespace {

// Sets a ValueError and answers -1, so importing the module raises that error instead of
// succeeding.
int ExecFailInit(PyObject*) {
  PyErr_SetString(PyExc_ValueError, "set-up failed");
  return -1;
}

vorn::ModuleInfo gInfo{"vorntest.failinit", "failinit", ExecFailInit};

}  // namespace

PyMODINIT_FUNC PyInit_failinit() { return vorn::DefineModule<gInfo>(nullptr, nullptr); }
