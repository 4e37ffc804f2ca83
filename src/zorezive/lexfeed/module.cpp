// zorezive.lexfeed: a fragment tokenizer for Python source in UTF-8.
#include "common/binding.h"
#include "common/methods.h"
#include "common/module.h"
#include "zorezive/lexfeed/charclass.h"
#include "zorezive/lexfeed/lexfeed.h"

namespace zorezive::lexfeed {

// Sets up the zorezive.lexfeed module: PyInit_lexfeed defines it from gInfo, and ExecLexfeed fills
// it with the classes, the token type integers, the default operator table and the native entries,
// stopping at the first step that fails.
vorn::ModuleState<State> gState;

namespace {

constexpr char kModuleDoc[] =
    "Splits fragments of Python source, given as UTF-8 bytes, into tokens.\n\n"
    "CPythonTokenizer reads one fragment at a time; strings that run past the end of\n"
    "a fragment are reported as incomplete tokens and go on in the next fragment.\n"
    "Operators are known only through the operator table a tokenizer is given;\n"
    "kDefaultOperators holds Python's.";

int ExecLexfeed(PyObject* module) {
  // The row class has to be in the module state before MakeDefaultOperators runs, because that
  // function calls the class once for each default row.
  if (AddOperatorEntryClass(module) < 0 || AddTokenizerClasses(module) < 0) return -1;
  if (AddTokenTypes(module) < 0) return -1;
  if (vorn::AddObject(module, "kDefaultOperators", MakeDefaultOperators()) < 0) return -1;
  return VORN_EXPORT_ENTRIES(module, ZOREZIVE_LEXFEED_ENTRIES) ? 0 : -1;
}

vorn::ModuleInfo gInfo{
    .qualified_name = lexfeed_api::kModuleName, .short_name = "lexfeed", .exec = ExecLexfeed, .state = &gState};

}  // namespace
}  // namespace zorezive::lexfeed

PyMODINIT_FUNC PyInit_lexfeed() {
  using namespace zorezive::lexfeed;
  return vorn::DefineModule<gInfo>(kModuleDoc, kCharClassRows);
}
