// An importer built against a namefacts header with one entry more than
// namefacts exports, as a module built against a newer header would be: its
// import must fail, naming the entry.
#include "common/binding.h"
#include "common/module.h"
#include "zorezive/namefacts/namefacts_api.h"

namespace newer_api {

using zorezive::namefacts_api::DefInfoObject;
using zorezive::namefacts_api::FullyScopedNameObject;
using zorezive::namefacts_api::InfoBytesBuilderObject;
using zorezive::namefacts_api::SingleResolvedInfoObject;

#define VORNTEST_NEWER_NAMEFACTS_ENTRIES(X) \
  ZOREZIVE_NAMEFACTS_ENTRIES(X)             \
  X(Function, NonNestedRFind, "NonNestedRFind", Py_ssize_t(PyObject*, PyObject*), "Py_ssize_t (PyObject *, PyObject *)")
VORN_DECLARE_ENTRIES(VORNTEST_NEWER_NAMEFACTS_ENTRIES)

inline int Bind() {
  vorn::binding::Importer importer(zorezive::namefacts_api::kModuleName);
  return VORN_BIND_ENTRIES(importer, VORNTEST_NEWER_NAMEFACTS_ENTRIES) ? 0 : -1;
}

}  // namespace newer_api

namespace {

int ExecExtraImporter(PyObject*) { return newer_api::Bind(); }

PyMethodDef kMethods[] = {{nullptr, nullptr, 0, nullptr}};

vorn::ModuleInfo gInfo{"vorntest.namefacts_extra", "namefacts_extra", ExecExtraImporter};

}  // namespace

PyMODINIT_FUNC PyInit_namefacts_extra() { return vorn::DefineModule<gInfo>("Newer-header importer.", kMethods); }
