// Entries of the exported table, and operations of CSingleResolvedInfo's
// table, that are not built yet. The tables are complete so that importers
// bind against their final form; until an operation exists, it raises
// NotImplementedError naming itself.
#include <type_traits>

#include "zorezive/namefacts/namefacts.h"

namespace zorezive::namefacts {
namespace {

template <class R = PyObject*>
R NotBuilt(const char* name) {
  PyErr_Format(PyExc_NotImplementedError, "%s.%s is not built yet", api::kModuleName, name);
  if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    return kTruthFailed;
  }
}

}  // namespace

PyObject* ScopeNameDefinedByInfo(PyObject*) { return NotBuilt("ScopeNameDefinedByInfo"); }
DefInfoObject* UnpackDefInfoStr(PyObject*, PyObject*, PyObject*, PyObject*) {
  return NotBuilt<DefInfoObject*>("UnpackDefInfoStr");
}

}  // namespace zorezive::namefacts
