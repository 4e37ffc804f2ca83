// zorezive.octetpool: the growable byte buffer and the reader of the encoded
// byte format. Module init.
#include "common/binding.h"
#include "common/module.h"
#include "zorezive/octetpool/octetpool.h"
#include "zorezive/textkit/textkit_api.h"

namespace zorezive::octetpool {

vorn::ModuleState<State> gState;

namespace {

PyDoc_STRVAR(kModuleDoc, "Growable byte buffer and reader of the encoded byte format.");

// The reader converts dict keys with textkit's AsStr; _CTextPosInfo is bound
// with it so that a textkit whose positions changed layout is refused here.
int BindTextkit() {
  namespace tk = textkit_api;
  vorn::binding::Importer textkit(tk::kModuleName);
  if (!textkit.Function("AsStr", tk::kAsStrType, tk::AsStr)) return -1;
  PyTypeObject* const type = textkit.TypeWithTable(tk::kTextPosInfoClass, sizeof(tk::TextPosInfoObject),
                                                   tk::TextPosInfoTable);
  if (!type) return -1;
  Py_XSETREF(tk::TextPosInfoClass, type);
  return 0;
}

int ExecOctetpool(PyObject* module) {
  if (AddWritableOctetPoolClass(module) < 0 || AddEncodedOctetPoolReaderClass(module) < 0) return -1;
  return BindTextkit();
}

vorn::ModuleInfo gInfo{
    .qualified_name = octetpool_api::kModuleName, .short_name = "octetpool", .exec = ExecOctetpool, .state = &gState};

}  // namespace

}  // namespace zorezive::octetpool

PyMODINIT_FUNC PyInit_octetpool() {
  return vorn::DefineModule<zorezive::octetpool::gInfo>(zorezive::octetpool::kModuleDoc, nullptr);
}
