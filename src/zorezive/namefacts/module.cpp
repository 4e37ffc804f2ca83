// zorezive.namefacts: the info-bytes vocabulary and the scope-name and
// source-scanning operations of the analysis modules. The module's state,
// its set-up, and its functions joined from the rows of the area files.
#include "common/module.h"

#include "common/binding.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts.h"

namespace zorezive::namefacts {

// Filled in stages by ExecNamefacts; the area files read it through the extern declaration, so a
// field is usable only after the stage that sets it.
vorn::ModuleState<State> gState;

namespace {

using vorn::Import;
using vorn::Interned;

PyDoc_STRVAR(kModuleDoc,
             "Info-bytes kinds and markers, scope names, and finding and splitting Python source\n"
             "outside brackets and string literals.");

// ---- set-up ----

int MakeState(PyObject* module) {
  State& s = *gState;
  // PyModule_GetDict returns a borrowed reference, hence Borrow here, while the calls below that
  // create new objects use Steal.
  s.module_dict = PyRef::Borrow(PyModule_GetDict(module));
  s.saved_tokenizer_name = Interned("_gSavedTokenizer");
  s.dot = Interned(".");
  s.bar = Interned("|");
  s.colon = Interned(":");
  s.empty = Interned("");
  s.lsqb = Interned("[");
  s.closing_paren = Interned(")");
  s.comma = Interned(",");
  s.pyi_suffix = Interned(".pyi");
  s.semicolon = Interned(";");
  s.semicolon_bytes = PyRef::Steal(PyBytes_FromStringAndSize(";", 1));
  s.startswith = Interned("startswith");
  s.eval_mode = PyRef::Steal(Py_BuildValue("{s:s}", "mode", "eval"));
  // The whole step is judged once, here: a single null reference among these fields makes it
  // return -1.
  return s.module_dict && s.saved_tokenizer_name && s.dot && s.bar && s.colon && s.empty && s.lsqb && s.closing_paren &&
                 s.comma && s.pyi_suffix && s.semicolon && s.semicolon_bytes && s.startswith && s.eval_mode
             ? 0
             : -1;
}

// The interpreter-level imports, in the module's order; those used later
// are kept in the state.
int ImportModules() {
  State& s = *gState;
  // sys and typing are imported without keeping the result; if either fails, ast stays null and
  // the step ends.
  const PyRef ast = Import("sys") && Import("typing") ? Import("ast") : PyRef();
  if (!ast) return -1;
  s.ast_parse = PyRef::Steal(PyObject_GetAttrString(ast.get(), "parse"));
  s.ast_constant = s.ast_parse ? PyRef::Steal(PyObject_GetAttrString(ast.get(), "Constant")) : PyRef();
  if (!s.ast_constant || !Import("zorezive._quickpath") || !Import("zorezive.textkit")) return -1;
  // Each import from here to pyutils runs only if the one before it succeeded, so testing the last
  // covers them all. If guiutils.vgtk fails, zorezive, location and pyutils all become null and
  // the function returns -1.
  s.vgtk = Import("guiutils.vgtk");
  s.zorezive = s.vgtk ? Import("zorezive") : PyRef();
  s.location = s.zorezive ? Import("vornbase.location") : PyRef();
  s.pyutils = s.location ? Import("vornbase.pyutils") : PyRef();
  if (!s.pyutils || !Import("vornbase")) return -1;
  s.singleton = Import("singleton");
  return s.singleton ? 0 : -1;
}

int ExecNamefacts(PyObject* module) {
  // The table of exported entries first, the constants still None.
  if (MakeState(module) < 0 || ResetConstants() < 0 || !VORN_EXPORT_ENTRIES(module, ZOREZIVE_NAMEFACTS_ENTRIES)) {
    return -1;
  }
  // These classes come early because later stages rely on them: the self-check builds
  // CFullyScopedName values, and the published builder is a CInfoBytesBuilder.
  if (AddSingleResolvedInfoClass(module) < 0 || AddFullyScopedNameClass(module) < 0 || AddDefInfoClass(module) < 0 ||
      AddArgTextInfoClass(module) < 0 || AddInfoBytesBuilderClass(module) < 0) {
    return -1;
  }
  // CLocationCache extends CDestroyable, so the destroyable binding must succeed before its class
  // is made next.
  if (textkit::Bind() < 0 || quickpath::Bind() < 0 || vornbase::destroyable_api::Bind() < 0) return -1;
  if (AddLocationCacheClass(module) < 0) return -1;
  if (ImportModules() < 0 || DefineConstants(module) < 0) return -1;
  // The check runs only when assertions are enabled; a failure then aborts the import.
  if (vorn::AssertionsEnabled() && CheckFullyScopedNameSelf() < 0) return -1;
  if (PublishInfoBytesBuilder(module) < 0) return -1;
  // The tokenizer slot starts as None. PyDict_SetItem gives 0 or -1, which serves directly as the
  // result of the set-up.
  return PyDict_SetItem(gState->module_dict.get(), gState->saved_tokenizer_name.get(), Py_None);
}

vorn::ModuleInfo gInfo{
    .qualified_name = api::kModuleName, .short_name = "namefacts", .exec = ExecNamefacts, .state = &gState};

}  // namespace

}  // namespace zorezive::namefacts

PyMODINIT_FUNC PyInit_namefacts() {
  namespace nf = zorezive::namefacts;
  // A script function reaches the module only if its row array is listed here. The rows of
  // CSingleResolvedInfo's methods, such as kAccessorMethodRows, stay out because they belong to
  // the class.
  return vorn::DefineModule<nf::gInfo>(
      nf::kModuleDoc, vorn::JoinRows({nf::kFullNameRows, nf::kResolvedRows, nf::kScopeNameRows, nf::kTrailerRows,
                                      nf::kScopeBuildRows, nf::kPredicateRows, nf::kNonNestedRows, nf::kLiteralRows,
                                      nf::kKindRows, nf::kDisplayNameRows, nf::kUnwrapRows, nf::kPrefixRows,
                                      nf::kCompoundRows, nf::kRecordRows, nf::kDefRecordRows, nf::kSignatureRows}));
}
