// zorezive.clausewalk: complete statements read through a line-reading function.
#include "common/methods.h"
#include "common/module.h"
#include "zorezive/clausewalk/clausewalk.h"

namespace zorezive::clausewalk {

vorn::ModuleState<State> gState;

namespace {

constexpr char kDoc[] =
    "Complete Python statements read one at a time through a line-reading function, and their indentation.";

// The reader class comes last because adding it publishes the operation table, whose entries rely
// on the lexfeed binding and the statement class. The first step to fail ends the import with -1.
int ExecClausewalk(PyObject* module) {
  if (BindLexfeed() < 0) return -1;
  if (AddStatementClass(module) < 0) return -1;
  return AddReaderClass(module);
}

vorn::ModuleInfo gInfo{.qualified_name = clausewalk_api::kModuleName,
                       .short_name = "clausewalk",
                       .exec = ExecClausewalk,
                       .state = &gState};

}  // namespace
}  // namespace zorezive::clausewalk

PyMODINIT_FUNC PyInit_clausewalk() {
  using namespace zorezive::clausewalk;
  // Only the indentation function is passed as a module-level row; both classes are added when
  // ExecClausewalk runs.
  return vorn::DefineModule<gInfo>(kDoc, kIndentRows);
}
