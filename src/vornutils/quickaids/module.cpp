// vornutils.quickaids: native callable combinators for the script layer.
#include "common/fastargs.h"
#include "common/module.h"
#include "vornutils/quickaids/quickaids.h"

namespace vornutils::quickaids {
namespace {

PyObject* Chain(PyObject* module, PyObject* args, PyObject* kwargs) {
  if (!vorn::NoKeywords("ChainSingleArgCallables", kwargs)) return nullptr;
  return ChainSingleArgCallables(module, args);
}

PyObject* AnyTest(PyObject* module, PyObject* args, PyObject* kwargs) {
  if (!vorn::NoKeywords("AnyTestCallableFromCallables", kwargs)) return nullptr;
  return AnyTestCallableFromCallables(module, args);
}

// UTF-8 bytes to text, every ill-formed sequence replaced by U+FFFD; any
// other value is returned as it is.
PyObject* AsUnicodeReplace(PyObject*, PyObject* s) {
  if (!PyBytes_Check(s)) {
    Py_INCREF(s);
    return s;
  }
  return PyUnicode_DecodeUTF8(PyBytes_AS_STRING(s), PyBytes_GET_SIZE(s), "replace");
}

PyMethodDef kFunctions[] = {
    {"ChainSingleArgCallables", vorn::MethodCast(Chain), METH_VARARGS | METH_KEYWORDS,
     "Return a function of one argument that passes it through each callable in turn."},
    {"AnyTestCallableFromCallables", vorn::MethodCast(AnyTest), METH_VARARGS | METH_KEYWORDS,
     "Return a function that is True when any callable answers true for its arguments."},
    {"AsUnicodeReplace", AsUnicodeReplace, METH_O,
     "Decode UTF-8 bytes, replacing bad sequences; other values are returned unchanged."},
    {nullptr, nullptr, 0, nullptr}};

constexpr char kDoc[] = "Native combinators of callables.";

int ExecQuickaids(PyObject* module) {
  if (InitCombinatorTypes(module) < 0) return -1;
  return vorn::AddObject(module, "codecs", PyImport_ImportModule("codecs"));
}

vorn::ModuleInfo gInfo{"vornutils.quickaids", "quickaids", ExecQuickaids};

}  // namespace
}  // namespace vornutils::quickaids

PyMODINIT_FUNC PyInit_quickaids() {
  using namespace vornutils::quickaids;
  return vorn::DefineModule<gInfo>(kDoc, kFunctions);
}
