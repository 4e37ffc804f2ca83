// Entries of the exported table whose operations belong to the
// resolved-symbol values, which are not built yet. The table
// is complete so that importers bind against its final form; until the
// operations exist, each entry raises NotImplementedError naming itself.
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

PyObject* CreateSingleResolvedForInstance(PyObject*, PyObject*) { return NotBuilt("CreateSingleResolvedForInstance"); }
PyObject* CreateSingleResolvedForClass(PyObject*, PyObject*) { return NotBuilt("CreateSingleResolvedForClass"); }
SingleResolvedInfoObject* SingleResolvedInfo(PyObject*, PyObject*, PyObject*, PyObject*) {
  return NotBuilt<SingleResolvedInfoObject*>("SingleResolvedInfo");
}
PyObject* FullyScopedName(PyObject*, PyObject*, PyObject*) { return NotBuilt("FullyScopedName"); }
FullyScopedNameObject* FullyScopedForScopeName(PyObject*, PyObject*) {
  return NotBuilt<FullyScopedNameObject*>("FullyScopedForScopeName");
}

}  // namespace zorezive::namefacts
