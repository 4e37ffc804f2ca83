// zorezive.sprout: the grammar parser. A parser generator turns a grammar
// file into a grammar object (its tables); CreateParser makes an LL(1)
// parser over those tables that hands every token and every completed rule
// to a NodeConverter. Module init, method table and docstrings.
#include "common/methods.h"
#include "common/module.h"
#include "sprout.h"

namespace zorezive::sprout {

vorn::ModuleState<State> gState;

namespace {

using vorn::PyRef;

PyDoc_STRVAR(kModuleDoc,
             "The grammar parser: ParserGenerator(path, tok_number2name=..., op_text2number=...).make_grammar()\n"
             "reads a grammar file; CreateParser(grammar, converter, promotesinglechild) parses token\n"
             "sequences with it.");

PyMethodDef kMethods[] = {CreateParserRow(), vorn::kMethodsEnd};

// The table builder is written in Python beside the module.
int AddParserGenerator(PyObject* module) {
  const PyRef builder = PyRef::Steal(PyImport_ImportModule("zorezive._sproutgen"));
  if (!builder) return -1;
  return vorn::AddObject(module, "ParserGenerator", PyObject_GetAttrString(builder.get(), "ParserGenerator"));
}

int ExecSprout(PyObject* module) {
  if (AddNodeConverterClass(module) < 0 || AddParserClass(module) < 0 || AddParseErrorClass(module) < 0) return -1;
  return AddParserGenerator(module);
}

vorn::ModuleInfo gInfo{
    .qualified_name = sprout_api::kModuleName, .short_name = "sprout", .exec = ExecSprout, .state = &gState};

}  // namespace

}  // namespace zorezive::sprout

PyMODINIT_FUNC PyInit_sprout() {
  return vorn::DefineModule<zorezive::sprout::gInfo>(zorezive::sprout::kModuleDoc, zorezive::sprout::kMethods);
}
