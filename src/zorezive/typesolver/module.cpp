// zorezive.typesolver: the inference engine's module. Its set-up, in the
// order other modules and the script layer rely on: the classes in their
// fixed order, the bindings of the other analysis modules, the module-level
// code (imports, constants, tables, filters), the classes' script-visible
// methods, and last the names of other modules published here too.
#include <string_view>

#include "common/function.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/types.h"
#include "zorezive/typesolver/special/specialcased.h"
#include "zorezive/typesolver/completions/completions.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

vorn::ModuleState<State> gState;

namespace {

using vorn::Interned;

PyDoc_STRVAR(kModuleDoc,
             "The inference engine: inference contexts, the context-aware result cache, the info-bytes kind\n"
             "filter and the abstract engine other modules hold.");

// Functions are published as function objects by the set-up.
PyMethodDef kMethods[] = {vorn::kMethodsEnd};

int MakeState(PyObject* module) {
  State& s = *gState;
  s.module_dict = PyRef::Borrow(PyModule_GetDict(module));
  // The namespace names its builtins, as a module run from source does.
  const PyRef builtins = vorn::Import("builtins");
  if (!builtins || PyDict_SetItemString(s.module_dict.get(), "__builtins__", builtins.get()) < 0) return -1;
  const std::pair<PyRef*, const char*> texts[] = {{&s.out_of_time, "out-of-time"},
                                                  {&s.recursive_inference, "recursive-inference"},
                                                  {&s.cannot_scan, "cannot-scan"},
                                                  {&s.too_many_terms, "too-many-terms"},
                                                  {&s.missing_import_star, "missing-import-star"},
                                                  {&s.unresolved_base_class, "unresolved-base-class"},
                                                  {&s.log_indent, "  "},
                                                  {&s.empty_str, ""},
                                                  {&s.name_get_singletons, "GetSingletons"},
                                                  {&s.name_analysis_mgr, "fAnalysisMgr"},
                                                  {&s.name_type_solver, "fTypeSolver"},
                                                  {&s.name_log, "fLog"},
                                                  {&s.name_analysis_factory, "fAnalysisFactory"},
                                                  {&s.name_pass_planner, "fPassPlanner"},
                                                  {&s.name_py_config, "fPyConfig"},
                                                  {&s.name_builtins_set, "builtins_set"},
                                                  {&s.name_inspect_time, "fInspectTime"},
                                                  {&s.name_get_implicit_package_info, "GetImplicitPackageInfo"},
                                                  {&s.name_is_async_inspect_location, "IsAsyncInspectLocation"},
                                                  {&s.text_builtins_scope, "<builtins>"},
                                                  {&s.text_package_dir, "<dir>"},
                                                  {&s.text_star, "*"},
                                                  {&s.name_url, "fUrl"},
                                                  {&s.text_module_type, ".ModuleType"},
                                                  {&s.text_function_type, ".FunctionType"},
                                                  {&s.text_class_type, ".ClassType"},
                                                  {&s.text_type, "type"},
                                                  {&s.text_tuple, "tuple"},
                                                  {&s.name_pyi_logical_analyzer, "fPyiLogicalAnalyzer"}};
  for (const auto& [slot, text] : texts) {
    *slot = Interned(text);
    if (!*slot) return -1;
  }
  s.empty_tuple = PyRef::Steal(PyTuple_New(0));
  s.blank_bytes = PyRef::Steal(PyBytes_FromString(" "));
  s.bytes_all = PyRef::Steal(PyBytes_FromString("__all__"));
  s.empty_bytes = PyRef::Steal(PyBytes_FromString(""));
  if (!s.empty_bytes) return -1;
  if (!s.blank_bytes || !s.bytes_all) return -1;
  s.zero = PyRef::Steal(PyLong_FromLong(0));
  s.one = PyRef::Steal(PyLong_FromLong(1));
  // Native module variables hold None until the module-level code makes them.
  for (PyRef* variable : {&s.basic_type_names, &s.builtin_to_typing, &s.typing_to_builtin, &s.long_type,
                          &s.slot_for_binary_op, &s.slot_for_unary_op, &s.exhausted_iter_value,
                          &s.not_started_iter_value}) {
    *variable = PyRef::Borrow(Py_None);
  }
  return s.module_dict && s.empty_tuple && s.zero && s.one ? 0 : -1;
}

// The classes, made ready in the module's fixed order. The places of the
// classes of the engine and its supports (the iterators, class details,
// the typing, special-cased and callable supports after CSingleInfoFilter;
// the engine, value finder, condition evaluator, completions and reducer
// after _CContextAwareCache) are kept for them.
int AddClasses(PyObject* module) {
  if (AddInferContextClass(module) < 0) return -1;
  if (ds::Bind() < 0) return -1;  // before the first class deriving from CDestroyable
  if (AddTypeSolverClass(module) < 0 || AddFilterClass(module) < 0 ||
      AddInfoBytesIterClass(module) < 0 || AddSingleResolvedIterClass(module) < 0 ||
      AddNestRecordIterClass(module) < 0 ||
      AddClassDetailsClass(module) < 0 || AddSupportClasses(module) < 0) return -1;
  if (AddContextClass(module) < 0 || AddContextCacheClass(module) < 0) return -1;
  return AddEngineClass(module) < 0 || AddValueClasses(module) < 0 || AddConditionEvaluatorClass(module) < 0 ||
                 AddNamedTupleDefnClass(module) < 0 || AddCompletionsBuilderClass(module) < 0 ||
                 AddNameFinderClass(module) < 0 || AddReducerClass(module) < 0 || AddOverloadRecordClasses(module) < 0
             ? -1
             : 0;
}

// Stores a class attribute and marks the class modified.
int StoreValue(const PyRef& cls, const char* name, const PyRef& value) {
  return vorn::StoreInClass(vorn::AsType(cls), name, value.get());
}

// The parsing functions. _ParseArgsToNodes and _ParseArgs report their one
// default, (False,), as functions written in Python do.
int PublishParsingFunctions(PyObject* module) {
  const PyRef no = PyRef::Steal(PyTuple_Pack(1, Py_False));
  if (!no) return -1;
  for (const PyMethodDef* row = kParsingRows; row->ml_name; ++row) {
    const std::string_view name(row->ml_name);
    const bool defaulted = name == "_ParseArgsToNodes" || name == "_ParseArgs";
    if (vorn::PublishFunction(row, {.module = module, .defaults = defaulted ? no.get() : nullptr}) < 0) return -1;
  }
  return 0;
}

// The classes' script-visible methods (and CInferContextImpl's reasons), in
// the module-level code's order.
int PublishClassEntries(PyObject* module) {
  State& s = *gState;
  if (vorn::PublishMethods(vorn::AsType(s.infer_context_class), kInferContextRows, module) < 0) return -1;
  const std::pair<const char*, const PyRef*> reasons[] = {{"kOutOfTime", &s.out_of_time},
                                                          {"kRecursiveInference", &s.recursive_inference},
                                                          {"kCannotScan", &s.cannot_scan},
                                                          {"kTooManyTerms", &s.too_many_terms},
                                                          {"kMissingImportStar", &s.missing_import_star},
                                                          {"kUnresolvedBaseClass", &s.unresolved_base_class}};
  for (const auto& [name, value] : reasons) {
    if (StoreValue(s.context_class, name, *value) < 0) return -1;
  }
  PyMethodDef* const context_rows =
      vorn::JoinRows({kContextDoneRows, kIsolationRows, kContextTimeRows, kMarkRows, kContextScopeRows,
                      kStepLogRows, kContextDebugRows});
  if (vorn::PublishMethods(vorn::AsType(s.context_class), context_rows, module) < 0) return -1;
  if (vorn::PublishMethods(vorn::AsType(s.context_cache_class), kContextCacheRows, module) < 0) return -1;
  const std::pair<const PyRef*, PyMethodDef*> classes[] = {
      {&s.type_solver_class, kTypeSolverRows},
      {&s.info_bytes_iter_class, kInfoBytesIterRows},
      {&s.single_resolved_iter_class, kSingleResolvedIterRows},
      {&s.nest_record_iter_class, kNestRecordIterRows},
      {&s.class_details_class, ClassDetailsRows()},
      {&s.typing_support_class, TypingSupportRows()},
      {&s.callable_support_class, kCallableSupportRows},
      {&s.engine_class, EngineRows()},
      {&s.value_finder_class, kValueFinderRows},
      {&s.condition_evaluator_class, kConditionEvaluatorRows},
      {&s.completions_builder_class, kCompletionsBuilderRows},
      {&s.name_finder_class, kNameFinderRows},
      {&s.reducer_class, kReducerRows}};
  const PyRef* const iterators[] = {&s.info_bytes_iter_class, &s.single_resolved_iter_class,
                                    &s.nest_record_iter_class};
  // An iterator's __next__ takes its place among the methods, not the slot
  // wrapper's (the native slot still serves next(it)).
  for (const PyRef* iter : iterators) {
    if (PyDict_DelItemString(vorn::AsType(*iter)->tp_dict, "__next__") < 0) return -1;
  }
  for (const auto& [cls, rows] : classes) {
    if (vorn::PublishMethods(vorn::AsType(*cls), rows, module) < 0) return -1;
  }
  // Each iterator's next is the very function it holds as __next__, as a
  // class that writes "next = __next__" has.
  for (const PyRef* iter : iterators) {
    PyObject* const next = PyDict_GetItemString(vorn::AsType(*iter)->tp_dict, "__next__");  // borrowed
    if (!next) {
      PyErr_SetString(PyExc_SystemError, "an iterator class holds no __next__");
      return -1;
    }
    if (vorn::StoreInClass(vorn::AsType(*iter), "next", next) < 0) return -1;
  }
  if (PublishSpecialCasedEntries(module) < 0) return -1;
  if (vorn::PublishMethods(vorn::AsType(s.named_tuple_defn_class), kNamedTupleDefnRows, module) < 0) return -1;
  if (AnnotateCallableSupportMethods(module) < 0) return -1;
  if (vorn::PublishFunctions(module, kNestRecordIterFunctionRows) < 0) return -1;
  if (PublishParsingFunctions(module) < 0) return -1;
  return vorn::PublishFunctions(module, kSequenceOfStringsRows);
}

int ExecTypesolver(PyObject* module) {
  if (MakeState(module) < 0 || AddClasses(module) < 0 || BindNativeModules() < 0) return -1;
  if (ImportScriptModules() < 0 || DefineConstants(module) < 0) return -1;
  if (PublishClassEntries(module) < 0) return -1;
  return PublishOtherModulesNames();
}

vorn::ModuleInfo gInfo{
    .qualified_name = api::kModuleName, .short_name = "typesolver", .exec = ExecTypesolver, .state = &gState};

}  // namespace

}  // namespace zorezive::typesolver

PyMODINIT_FUNC PyInit_typesolver() {
  return vorn::DefineModule<zorezive::typesolver::gInfo>(zorezive::typesolver::kModuleDoc,
                                                        zorezive::typesolver::kMethods);
}
