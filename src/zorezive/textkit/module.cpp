// zorezive.textkit: conversions between str and UTF-8 bytes, UTF-8 measures
// and text positions. Module set-up.
#include "common/binding.h"
#include "common/methods.h"
#include "common/module.h"
#include "zorezive/textkit/textkit.h"

namespace zorezive::textkit {

vorn::ModuleState<State> gState;

namespace {

namespace api = textkit_api;

PyDoc_STRVAR(kModuleDoc, "Conversions between str and UTF-8 bytes, UTF-8 measures and text positions.");

int ExecTextkit(PyObject* module) {
  if (AddTextPosInfoClass(module) < 0 || !VORN_EXPORT_ENTRIES(module, ZOREZIVE_TEXTKIT_ENTRIES)) return -1;
  // GetOneByte is the very function object of _GetOneByteForPythonCode.
  PyObject* const get_one_byte = PyObject_GetAttrString(module, "_GetOneByteForPythonCode");
  return vorn::AddObject(module, "GetOneByte", get_one_byte);
}

vorn::ModuleInfo gInfo{
    .qualified_name = api::kModuleName, .short_name = "textkit", .exec = ExecTextkit, .state = &gState};

}  // namespace

}  // namespace zorezive::textkit

PyMODINIT_FUNC PyInit_textkit() {
  using namespace zorezive::textkit;
  return vorn::DefineModule<gInfo>(kModuleDoc, vorn::JoinRows({kConvertRows, kMeasureRows, kTextPosRows}));
}
