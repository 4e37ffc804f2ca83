// zorezive.treeprobe: the parse-tree node model and the parser driver.
// Module init and the module's functions; the set-up runs in the order
// other modules rely on (exported entries, classes, bindings, script-level
// imports, constants, then FinishedWithNode last).
#include "common/module.h"

#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/treeprobe/access/access.h"
#include "zorezive/treeprobe/analyze/analyzer.h"
#include "zorezive/treeprobe/embedded/embedded.h"
#include "zorezive/treeprobe/text/nodetext.h"
#include "zorezive/treeprobe/treeprobe.h"
#include "zorezive/treeprobe/walk/hintwalker.h"
#include "zorezive/treeprobe/walk/walker.h"

namespace zorezive::treeprobe {

// Sets up the extension module: one exec function fills the shared state, exports the native
// entries, then adds classes, constants and accessors step by step, stopping with -1 at the first
// step that fails. Everything it makes for later use is kept in gState, so filling the state comes
// before any other step. Two Python functions hand a tree back to the node pools through one
// shared helper and differ only in how strictly they check their argument. Most function tables
// are joined when the module is defined; the last one is added as the final step of exec.
vorn::ModuleState<State> gState;

using vorn::PyRef;

// ---- exported entries ----

PyObject* FinishedWithNodeEntry(CNode* node, Py_ssize_t depth) { return FinishedWithNode(node, depth); }

namespace {

using vorn::Interned;

PyDoc_STRVAR(kModuleDoc,
             "Parse trees of logical lines: the node classes, their kinds and free lists, the node factory\n"
             "and the parser driver CPGenParserImpl.");

// ---- module functions ----

PyObject* ReturnTree(PyObject* node) {
  // None must be caught before AsNode, so it is turned into a null node pointer below. Depth 0
  // marks the given node as the root of the walk.
  if (!CheckNode(node, true)) return nullptr;
  return FinishedWithNode(node == Py_None ? nullptr : AsNode(node), 0);
}

constexpr vorn::Params kFinishedParams{"FinishedWithNode", {"node"}};
PyObject* PyFinishedWithNode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kFinishedParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // The argument must be an instance of the node class held in gState before ReturnTree makes its
  // own check; a failure names the parameter "node".
  if (!CheckInstanceArg(arg[0], vorn::AsType(gState->node_class), "node")) return nullptr;
  return ReturnTree(arg[0]);
}

constexpr vorn::Params kNotCompiledParams{"NotCompiledFinishedWithNode", {"node"}};
// Goes straight from unpacking to ReturnTree, without the instance check that PyFinishedWithNode
// makes first.
PyObject* PyNotCompiledFinishedWithNode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kNotCompiledParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return ReturnTree(arg[0]);
}

PyMethodDef kModuleRows[] = {
    vorn::Method<&PyNotCompiledFinishedWithNode>(kNotCompiledParams, "Returns the tree under node to the node pools."),
    vorn::kMethodsEnd};

// Registered last, after every class and constant.
PyMethodDef kLastRows[] = {
    vorn::Method<&PyFinishedWithNode>(kFinishedParams, "Returns the tree under node to the node pools."),
    vorn::kMethodsEnd};

// ---- set-up ----

int MakeState(PyObject* module) {
  State& s = *gState;
  // PyModule_GetDict returns a borrowed reference, hence Borrow here and Steal for the objects
  // created below.
  s.module_dict = PyRef::Borrow(PyModule_GetDict(module));
  // None holds the place of the named literals and the prefix until DefineConstants puts the real
  // objects in.
  s.named_literals = PyRef::Borrow(Py_None);
  s.literal_prefix = PyRef::Borrow(Py_None);
  s.keyword_name = Interned("KEYWORD");
  s.file_input = Interned("file_input");
  s.visit_pattern_name = Interned("_VisitPatternNode");
  s.op_table_key = Interned(vorn::binding::kOpTableKey);
  s.empty_text = PyRef::Steal(PyUnicode_FromStringAndSize("", 0));
  s.semicolon_bytes = PyRef::Steal(PyBytes_FromStringAndSize(";", 1));
  // Each pair joins a state slot to its text, so a new text needs only its field in State and a
  // row here.
  const std::pair<PyRef*, const char*> texts[] = {
      {&s.text_if, "if"},         {&s.text_pass, "pass"},     {&s.text_newline, "\n"},   {&s.text_try, "try"},
      {&s.text_finally, "finally"}, {&s.text_colon, ":"},     {&s.text_zero, "0"},       {&s.text_dot, "."},
      {&s.text_async, "async"},   {&s.text_await, "await"},   {&s.text_def, "def"},      {&s.text_function, "function"},
      {&s.text_lpar, "("},        {&s.text_rpar, ")"},        {&s.text_elif, "elif"},    {&s.text_except, "except"},
      {&s.text_else, "else"},     {&s.text_with, "with"},     {&s.text_match, "match"},  {&s.text_case, "case"},
      {&s.text_type_marker, "type:"}};
  for (const auto& [slot, text] : texts) {
    *slot = Interned(text);
    if (!*slot) return -1;
  }
  // A text and its bytes object share the same index in both arrays. PyBytes_FromString stops at
  // the first NUL, so these texts cannot contain one.
  for (std::size_t i = 0; i < std::size(kWalkerBytesTexts); ++i) {
    s.walker_bytes[i] = PyRef::Steal(PyBytes_FromString(kWalkerBytesTexts[i]));
    if (!s.walker_bytes[i]) return -1;
  }
  // The objects made singly above are tested together here; the two slots holding None need no
  // test.
  for (const PyRef* made : {&s.module_dict, &s.keyword_name, &s.file_input, &s.visit_pattern_name, &s.op_table_key,
                            &s.empty_text, &s.semicolon_bytes}) {
    if (!*made) return -1;
  }
  return 0;
}

// Registered between COperatorExpression and CStmt: the analyzer interface
// (which needs sprout's NodeConverter) and the node factory.
int AddClassesAfterOperatorExpression(PyObject* module) {
  if (sprout_api::Bind() < 0) return -1;
  // A failed analyzer class ends the step before the factory class is tried.
  return AddAnalyzerClass(module) < 0 ? -1 : AddFactoryClass(module);
}

int ExecTreeprobe(PyObject* module) {
  // The export macro is true on success, while the other steps report failure with a negative
  // number, hence the mixed tests.
  if (MakeState(module) < 0 || !VORN_EXPORT_ENTRIES(module, ZOREZIVE_TREEPROBE_ENTRIES)) return -1;
  // The roster step takes the function above as a callback, which lets the analyzer and factory
  // classes be registered partway through the node classes.
  if (AddNodeBaseClasses(module) < 0 || AddNodeRoster(module, AddClassesAfterOperatorExpression) < 0 ||
      AddParserClass(module) < 0 || AddMatchCaseParserClass(module) < 0) {
    return -1;
  }
  if (BindOtherModules() < 0 || ImportScriptModules(module) < 0 || DefineConstants(module) < 0) return -1;
  if (AddStatementAndArgumentAccessors(module) < 0) return -1;
  if (AddConverterClasses(module) < 0 || AddAnalyzerImplClass(module) < 0) return -1;
  if (AddNodeWalkerClass(module) < 0 || AddDispatchWalkerClass(module) < 0) return -1;
  // Reads node_walker_class from the state, so it has to stay after the step that adds the node
  // walker class.
  if (AddPatternVisit(vorn::AsType(gState->node_walker_class)) < 0) return -1;
  if (AddTypeHintWalkerClass(module) < 0) return -1;
  if (AddEmbeddedCode(module) < 0) return -1;
  // CPython's function objects keep pointing at their PyMethodDef rows, so the table must have
  // static lifetime. The result, 0 or -1, becomes the result of the whole set-up.
  return PyModule_AddFunctions(module, kLastRows);
}

vorn::ModuleInfo gInfo{
    .qualified_name = api::kModuleName, .short_name = "treeprobe", .exec = ExecTreeprobe, .state = &gState};

}  // namespace

}  // namespace zorezive::treeprobe

// The import system finds this function by its name, PyInit_ followed by the last part of the
// module name, so the two must change together.
PyMODINIT_FUNC PyInit_treeprobe() {
  namespace tp = zorezive::treeprobe;
  // The module's functions, from the area files that implement them
  // (FinishedWithNode comes last, at the end of the set-up).
  return vorn::DefineModule<tp::gInfo>(
      tp::kModuleDoc, vorn::JoinRows({tp::kModuleRows, tp::kConstantsRows, tp::kImportRows, tp::kArgumentRows,
                                      tp::kShapeRows, tp::kSyntaxErrorRows, tp::kQuoteRows}));
}
