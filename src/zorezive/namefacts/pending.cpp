// Entries of the exported table whose operations belong to the info-bytes
// records and the resolved-symbol values, which are not built yet. The table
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

PyObject* EncodeUrl(PyObject*) { return NotBuilt("EncodeUrl"); }
PyObject* PrefixWithLocationAndScope(PyObject*, PyObject*, PyObject*) { return NotBuilt("PrefixWithLocationAndScope"); }
PyObject* PopLeadingPrefixes(PyObject*) { return NotBuilt("PopLeadingPrefixes"); }
int InfoDefinesScope(PyObject*) { return NotBuilt<int>("InfoDefinesScope"); }
int InfoContains(PyObject*, PyObject*) { return NotBuilt<int>("InfoContains"); }
PyObject* ScopeNameDefinedByInfo(PyObject*) { return NotBuilt("ScopeNameDefinedByInfo"); }
PyObject* JoinInfoBytes(PyObject*, PyObject*) { return NotBuilt("JoinInfoBytes"); }
DefInfoObject* UnpackDefInfoStr(PyObject*, PyObject*, PyObject*, PyObject*) {
  return NotBuilt<DefInfoObject*>("UnpackDefInfoStr");
}
PyObject* UnpackClassInfo(PyObject*) { return NotBuilt("UnpackClassInfo"); }
PyObject* EncodeStringLiteral(PyObject*) { return NotBuilt("EncodeStringLiteral"); }
PyObject* DecodeStringLiteral(PyObject*) { return NotBuilt("DecodeStringLiteral"); }
PyObject* BuildLiteralInfo(PyObject*, PyObject*) { return NotBuilt("BuildLiteralInfo"); }
PyObject* UnpackLiteralInfo(PyObject*) { return NotBuilt("UnpackLiteralInfo"); }
PyObject* BuildDecoratorInfo(Py_ssize_t, PyObject*) { return NotBuilt("BuildDecoratorInfo"); }
PyObject* BuildArgInfo(Py_ssize_t, PyObject*) { return NotBuilt("BuildArgInfo"); }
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
