// zorezive.nestsweep: the scanner framework (scan states, the scanner type
// and base), the per-file scan state, the scope stack items with their free
// list, the indentation-based scope body finder and the cache of scope
// bodies. The set-up runs in the order the other modules rely on: the
// exported states, the classes in their fixed order, the bindings of the
// neighbouring modules, the modules reached by attribute, then the
// module-level objects.
#include "common/methods.h"
#include "common/module.h"
#include "zorezive/nestsweep/nestsweep.h"
#include "zorezive/nestsweep/secondary.h"
#include "zorezive/nestsweep/single.h"

namespace zorezive::nestsweep {

vorn::ModuleState<State> gState;

namespace {

using vorn::Interned;

PyDoc_STRVAR(kModuleDoc,
             "The scanner framework and the scope body finder: scan states, the scanner base, the per-file scan\n"
             "state, scope stack items, the body finder and the cache of scope bodies.");

int MakeNames() {
  State& s = *gState;
  const std::pair<PyRef*, const char*> names[] = {
      {&s.name_is_scope_def, "IsScopeDef"},
      {&s.name_get_full_name_for_scope_def, "GetFullNameForScopeDef"},
      {&s.name_get_analysis_for_loc, "GetAnalysisForLoc"},
      {&s.name_get_singletons, "GetSingletons"},
      {&s.name_emit, "emit"},
      {&s.name_scan_state_changed, "scan-state-changed"},
      {&s.name_destroy, "destroy"},
      {&s.name_update_from_cache, "UpdateFromCache"},
      {&s.name_logical_cache, "fLogicalCache"},
      {&s.name_logical_list, "_fLogicalList"},
      {&s.name_scope_def_for_full_name, "_GetScopeDefForFullName"},
      {&s.name_index_for_lineno, "_IndexForLineno"},
      {&s.name_connect_while_alive, "connect_while_alive"},
      {&s.name_active_lineno_changed, "active-edit-lineno-changed"},
      {&s.name_active_edit_lineno, "fActiveEditLineno"},
      {&s.name_lineno_handler, "_CB_ActiveEditLinenoChanged"},
      {&s.name_cache_size, "kCacheSize"}};
  for (const auto& [slot, text] : names) {
    *slot = Interned(text);
    if (!*slot) return -1;
  }
  return 0;
}

// The classes in the module's order: the single-scope primary scanner after
// _CScannerBase, the whole-file one after _CScopeBodyFinder; the places of
// the secondary scanners with their shared objects (at the end) are kept.
int AddClasses(PyObject* module) {
  if (ds::Bind() < 0) return -1;  // before the first class deriving from CDestroyable
  return AddScannerClass(module) < 0 || AddStackItemClass(module) < 0 || AddBlockStoreClass(module) < 0 ||
                 AddPerFileClass(module) < 0 || AddScannerBaseClass(module) < 0 ||
                 AddSingleScannerClass(module) < 0 || AddFinderClass(module) < 0 ||
                 AddWholeFileScannerClass(module) < 0 || AddSecondaryClasses(module) < 0 ||
                 AddSecondaryWholeClass(module) < 0
             ? -1
             : 0;
}

int BindNativeModules() {
  const bool bound = textkit_api::Bind() == 0 && qp::Bind() == 0 && st::Bind() == 0 && namefacts_api::Bind() == 0 &&
                     treeprobe_api::Bind() == 0 && nr::Bind() == 0 && typesolver_api::Bind() == 0 &&
                     BindLineTypes() == 0;
  return bound ? 0 : -1;
}

int ImportScriptModules() {
  State& s = *gState;
  const std::pair<PyRef*, const char*> imports[] = {{&s.singleton, "singleton"},
                                                    {&s.vgtk, "guiutils.vgtk"},
                                                    {&s.typesolver, "zorezive.typesolver"},
                                                    {&s.namefacts, "zorezive.namefacts"},
                                                    {&s.nestblockstore, "zorezive.nestblockstore"},
                                                    {&s.utils, "zorezive.utils"},
                                                    {&s.package, "zorezive"}};
  for (const auto& [slot, name] : imports) {
    *slot = vorn::Import(name);
    if (!*slot) return -1;
  }
  return 0;
}

int ExecNestsweep(PyObject* module) {
  State& s = *gState;
  s.module_dict = PyRef::Borrow(PyModule_GetDict(module));
  s.is_scope_def = PyRef::Borrow(PyDict_GetItemString(s.module_dict.get(), "IsScopeDef"));
  if (!s.module_dict || !s.is_scope_def || MakeNames() < 0) return -1;
  if (ExportStates(module) < 0 || AddClasses(module) < 0 || BindNativeModules() < 0) return -1;
  if (ImportScriptModules() < 0) return -1;
  return MakeModuleObjects(module);
}

vorn::ModuleInfo gInfo{
    .qualified_name = api::kModuleName, .short_name = "nestsweep", .exec = ExecNestsweep, .state = &gState};

}  // namespace

}  // namespace zorezive::nestsweep

PyMODINIT_FUNC PyInit_nestsweep() {
  namespace here = zorezive::nestsweep;
  return vorn::DefineModule<here::gInfo>(here::kModuleDoc, vorn::JoinRows({here::kLinesRows, here::kStackItemRows, here::kInstanceRows}));
}
