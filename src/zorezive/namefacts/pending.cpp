// Operations of CSingleResolvedInfo's table that are not built yet. The
// table is complete so that importers bind against its final form; until an
// operation exists, it raises NotImplementedError naming itself.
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

// The accessors of CSingleResolvedInfo's record, in its operation table.
int ClassNameMatches(SingleResolvedInfoObject*, PyObject*) {
  return NotBuilt<int>("CSingleResolvedInfo.ClassNameMatches");
}
int SingleClassNameMatches(SingleResolvedInfoObject*, PyObject*) {
  return NotBuilt<int>("CSingleResolvedInfo._SingleClassNameMatches");
}
PyObject* GetImportName(SingleResolvedInfoObject*) { return NotBuilt("CSingleResolvedInfo.GetImportName"); }
PyObject* GetClassNameOfInstance(SingleResolvedInfoObject*) {
  return NotBuilt("CSingleResolvedInfo.GetClassNameOfInstance");
}
PyObject* GetDefinedScopeName(SingleResolvedInfoObject*) {
  return NotBuilt("CSingleResolvedInfo.GetDefinedScopeName");
}
PyObject* GetTypeHintBytes(SingleResolvedInfoObject*) { return NotBuilt("CSingleResolvedInfo.GetTypeHintBytes"); }
int IsClassHint(SingleResolvedInfoObject*) { return NotBuilt<int>("CSingleResolvedInfo.IsClassHint"); }
PyObject* GetInstanceHintFromClassHint(SingleResolvedInfoObject*) {
  return NotBuilt("CSingleResolvedInfo.GetInstanceHintFromClassHint");
}
PyObject* GetPlainEquivBytes(SingleResolvedInfoObject*) { return NotBuilt("CSingleResolvedInfo.GetPlainEquivBytes"); }
PyObject* UnpackSetInfo(SingleResolvedInfoObject*) { return NotBuilt("CSingleResolvedInfo.UnpackSetInfo"); }
PyObject* UnpackDecoratorInfo(SingleResolvedInfoObject*) {
  return NotBuilt("CSingleResolvedInfo.UnpackDecoratorInfo");
}
PyObject* GetNamedTupleName(SingleResolvedInfoObject*, PyObject*) {
  return NotBuilt("CSingleResolvedInfo.GetNamedTupleName");
}
PyObject* GetDefinitionFullyScoped(SingleResolvedInfoObject*, PyObject*) {
  return NotBuilt("CSingleResolvedInfo.GetDefinitionFullyScoped");
}
int HasSubscripts(SingleResolvedInfoObject*) { return NotBuilt<int>("CSingleResolvedInfo.HasSubscripts"); }
PyObject* GetFullyScopedSubscripts(SingleResolvedInfoObject*) {
  return NotBuilt("CSingleResolvedInfo.GetFullyScopedSubscripts");
}

}  // namespace zorezive::namefacts
