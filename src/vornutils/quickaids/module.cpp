// vornutils.quickaids: native callable combinators for the script layer.
#include "common/methods.h"
#include "common/module.h"
#include "vornutils/quickaids/quickaids.h"

namespace vornutils::quickaids {

vorn::ModuleState<State> gState;

namespace {

// UTF-8 bytes to text, every ill-formed sequence replaced by U+FFFD; any
// other value is returned as it is.
constexpr vorn::Params kAsUnicodeReplaceParams{"AsUnicodeReplace", {"s"}};

PyObject* AsUnicodeReplace(PyObject*, PyObject* s) {
  if (!PyBytes_Check(s)) return vorn::NewRef(s);
  return PyUnicode_DecodeUTF8(PyBytes_AS_STRING(s), PyBytes_GET_SIZE(s), "replace");
}

PyMethodDef kTextRows[] = {
    vorn::MethodO<&AsUnicodeReplace>(
        kAsUnicodeReplaceParams, "Decode UTF-8 bytes, replacing bad sequences; other values are returned unchanged."),
    vorn::kMethodsEnd};

constexpr char kDoc[] = "Native combinators of callables.";

int ExecQuickaids(PyObject* module) {
  if (MakeCombinatorClasses(module) < 0) return -1;
  return vorn::AddObject(module, "codecs", vorn::Import("codecs").release());
}

vorn::ModuleInfo gInfo{
    .qualified_name = "vornutils.quickaids", .short_name = "quickaids", .exec = ExecQuickaids, .state = &gState};

}  // namespace
}  // namespace vornutils::quickaids

PyMODINIT_FUNC PyInit_quickaids() {
  using namespace vornutils::quickaids;
  return vorn::DefineModule<gInfo>(kDoc, vorn::JoinRows({kCombinatorRows, kTextRows}));
}
