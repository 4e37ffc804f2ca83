// zorezive.passplanner: the scan queues and the records that pass between
// them, the scanners and the script layer. The set-up runs in a fixed
// order: the native bindings of the analysis modules, the Python-level
// imports, the records and priorities, the queue classes, the status
// records, the pass planner, then the shared inline functions.
#include "common/function.h"
#include "common/methods.h"
#include "common/module.h"
#include "sprout/sprout_api.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/nestrecord/nestrecord_api.h"
#include "zorezive/nestsweep/nestsweep_api.h"
#include "zorezive/octetpool/octetpool_api.h"
#include "zorezive/passplanner/passplanner.h"
#include "zorezive/passplanner/records.h"
#include "zorezive/passplanner/planner.h"
#include "zorezive/stanza/stanza_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/treeprobe/treeprobe_api.h"
#include "zorezive/typesolver/typesolver_api.h"

namespace zorezive::passplanner {

// Builds the module at import: ExecPassplanner and its helpers fill gState, the state object they
// all share, and the module's dictionary. The order carries data from step to step:
// ImportScriptModules sets the collections reference that NamedTuple needs, and the functions that
// publish names write to the dictionary stored at the very start. A step reports failure as -1,
// and the first failure ends the set-up and with it the import.
vorn::ModuleState<State> gState;

namespace {

using vorn::Interned;

PyDoc_STRVAR(kModuleDoc,
             "The scan queues and the pass planner: scan requests ordered by priority, scan order and recency,\n"
             "with per-location bookkeeping, the documents the user sees first, remote locations held back until\n"
             "inspected and batched signals for the locations that enter or leave; the planner feeds them, runs\n"
             "them in idle time and follows the environment's events.");

// Holds just the end marker. The shared functions are put into the module's dictionary by
// PublishSharedFunctions instead.
PyMethodDef kMethods[] = {vorn::kMethodsEnd};

int MakeNames() {
  State& s = *gState;
  // Each row ties a slot of State to its text, so a new name needs both the slot and a row here.
  // Interned strings are made once and reused for lookups, which can then match by identity.
  const std::pair<PyRef*, const char*> names[] = {
      {&s.wildcard, "*"},
      {&s.name_is_location_ready, "IsLocationReady"},
      {&s.name_start_inspection, "StartInspection"},
      {&s.name_all_parent_dirs, "AllParentDirs"},
      {&s.name_idle_add, "idle_add"},
      {&s.name_idle_remove, "idle_remove"},
      {&s.name_no_arg_callback, "NoArgCallback"},
      {&s.name_emit, "emit"},
      {&s.name_connect_while_alive, "connect_while_alive"},
      {&s.name_locations_added, "locations-added"},
      {&s.name_locations_removed, "locations-removed"},
      {&s.name_now_ready, "now-ready"},
      {&s.name_inspect_failed, "inspect-failed"},
      {&s.name_changed, "changed"},
      {&s.name_active_doc_changed, "active-document-changed"},
      {&s.name_get_singletons, "GetSingletons"},
      {&s.name_gui_mgr, "fGuiMgr"},
      {&s.name_signal_emit_idle, "_SignalEmitIdle"},
      {&s.name_cb_now_ready, "_CB_LocationsNowReady"},
      {&s.name_cb_inspect_failed, "_CB_InspectFailed"},
      {&s.name_cb_singleton_changed, "_CB_SingletonChanged"},
      {&s.name_cb_active_doc_changed, "_CB_ActiveDocChanged"},
      {&s.name_get_active_document, "GetActiveDocument"},
      {&s.name_get_documents, "GetDocuments"},
      {&s.name_cache, "fCache"},
      {&s.name_location, "fLocation"},
      {&s.name_visible_only, "visible_only"},
      {&s.name_include_help, "include_help"},
      {&s.name_destroy, "destroy"},
      {&s.name_write, "write"},
      {&s.name_stdout, "stdout"},
      {&s.name_loc, "loc"},
      {&s.name_scope_name, "scope_name"},
      {&s.name_scan_name, "scan_name"},
      {&s.name_priority, "priority"},
      {&s.name_eq, "__eq__"}};
  for (const auto& [slot, text] : names) {
    *slot = Interned(text);
    if (!*slot) return -1;
  }
  return 0;
}

// Binds every module of the binding table, through its public header; a
// missing module, class or entry fails the import.
int BindNativeModules() {
  // The chain stops at the first binding that fails and keeps the order in which the calls are
  // listed.
  const bool bound = ds::Bind() == 0 && textkit_api::Bind() == 0 && _quickpath_api::Bind() == 0 &&
                     octetpool_api::Bind() == 0 && stanza_api::Bind() == 0 && rm::Bind() == 0 &&
                     namefacts_api::Bind() == 0 && treeprobe_api::Bind() == 0 && nestrecord_api::Bind() == 0 &&
                     typesolver_api::Bind() == 0 && nestsweep_api::Bind() == 0 && sprout_api::Bind() == 0;
  return bound ? 0 : -1;
}

// The Python-level imports, in order, under their names.
int ImportScriptModules() {
  State& s = *gState;
  // The first column is the full import name, the second the attribute it gets in this module:
  // "cache.textcache" is published as "textcache". The second column has to be free of repeats, or
  // a later module would replace an earlier one.
  static const char* const kImports[][2] = {
      {"bisect", "bisect"},
      {"collections", "collections"},
      {"gc", "gc"},
      {"itertools", "itertools"},
      {"sys", "sys"},
      {"time", "time"},
      {"cache.textcache", "textcache"},
      {"guiutils.vgtk", "vgtk"},
      {"zorezive.stanza", "stanza"},
      {"vornbase.destroyable", "destroyable"},
      {"vornbase.location", "location"},
      {"vornbase.mime", "mime"},
      {"vornutils.callutils", "callutils"},
      {"vornutils.reflect", "reflect"},
      {"config", "config"},
      {"singleton", "singleton"},
      {"zorezive.analysis", "analysis"},
      {"zorezive.typesolver", "typesolver"},
      {"zorezive.inferencer", "inferencer"},
      {"zorezive.prefs", "prefs"},
      {"zorezive.nestsweep", "nestsweep"},
      {"zorezive.nestrecord", "nestrecord"},
      {"zorezive.namefacts", "namefacts"},
      {"zorezive.recencymap", "recencymap"},
      {"zorezive.utils", "utils"},
      {"zorezive._quickpath", "_quickpath"},
      {"zorezive.textkit", "textkit"},
  };
  PyObject* const dict = s.module_dict.get();
  for (const auto& [name, attribute] : kImports) {
    // A dotted import gives the top package: bind the module itself.
    const PyRef top = vorn::Import(name);
    if (!top) return -1;
    // Reads the module from sys.modules, where its full dotted name is the key. A missing key
    // gives null without an exception, so the ImportError is set by hand.
    const PyRef imported = PyRef::Borrow(PyDict_GetItemString(PyImport_GetModuleDict(), name));
    if (!imported) {
      PyErr_Format(PyExc_ImportError, "cannot import name '%s'", attribute);
      return -1;
    }
    if (PyDict_SetItemString(dict, attribute, imported.get()) < 0) return -1;
  }
  const std::pair<PyRef*, const char*> kept[] = {{&s.vgtk, "vgtk"},
                                                 {&s.singleton, "singleton"},
                                                 {&s.location, "location"},
                                                 {&s.collections, "collections"},
                                                 {&s.sys, "sys"}};
  // The names are attributes that the loop above has just set, so the lookups find them. Renaming
  // one in the import table means renaming it here too.
  for (const auto& [slot, name] : kept) *slot = PyRef::Borrow(PyDict_GetItemString(dict, name));
  return 0;
}

PyRef NamedTuple(const char* name, const char* fields) {
  // Takes collections from the state, so it can run only after ImportScriptModules. An empty
  // result comes with the exception set.
  const PyRef factory = PyRef::Steal(PyObject_GetAttrString(gState->collections.get(), "namedtuple"));
  if (!factory) return factory;
  // "ss" passes two strings; the second holds all the field names, separated by blanks, which
  // namedtuple splits itself.
  return PyRef::Steal(PyObject_CallFunction(factory.get(), "ss", name, fields));
}

// The module's record types (CScanItem, the status records), its priority
// constants and its queue and location-record classes.
int MakeRecordsAndClasses(PyObject* module) {
  State& s = *gState;
  PyObject* const dict = s.module_dict.get();
  // Kept in the state as well as published, so native code reaches the class without a lookup by
  // name.
  s.scan_item_class = NamedTuple("CScanItem", "loc scope_name scan_name priority");
  if (!s.scan_item_class || PyDict_SetItemString(dict, "CScanItem", s.scan_item_class.get()) < 0) return -1;
  // One item with None in all four fields, made once the class is in place and then kept.
  s.empty_scan_item = NewScanItem(Py_None, Py_None, Py_None, Py_None);
  if (!s.empty_scan_item) return -1;
  // Every constant needs one "sL" in the format and one name and value pair below, five of each
  // now. L reads a long long from the argument list, so the constants must have that width.
  const PyRef priorities = PyRef::Steal(Py_BuildValue(
      "{sLsLsLsLsL}", "kTypingModulePriority", kTypingModulePriority, "kInteractivePriority", kInteractivePriority,
      "kBackgroundPriority", kBackgroundPriority, "kRecentDerivedPriority", kRecentDerivedPriority,
      "kPartialRetryPriority", kPartialRetryPriority));
  if (!priorities || PyDict_Update(dict, priorities.get()) < 0) return -1;
  if (AddSingleQueueClass(module) < 0 || AddScanQueueClass(module) < 0 || AddLocRecordClass(module) < 0) return -1;
  const PyRef module_name = PyRef::Steal(PyUnicode_FromString(kModuleName));
  if (!module_name) return -1;
  const std::pair<const char*, const char*> records[] = {{"CSingleQueueStatus", "scan_name priority file_count"},
                                                         {"CScanStatus", "queue_status_list waiting_count"}};
  for (const auto& [name, fields] : records) {
    const PyRef record = NamedTuple(name, fields);
    // namedtuple takes __module__ from the Python frame that calls it. Called from native code,
    // that is not this module, so the name is set by hand; pickling, for one, finds a class
    // through it.
    if (!record || PyObject_SetAttrString(record.get(), "__module__", module_name.get()) < 0 ||
        PyDict_SetItemString(dict, name, record.get()) < 0) {
      return -1;
    }
  }
  return 0;
}

// The shared inline functions, the same objects their home modules
// publish.
int PublishSharedFunctions() {
  // Scripts can then reach these functions on this module without importing their home modules.
  PyObject* const dict = gState->module_dict.get();
  static const struct {
    const char* module;
    std::initializer_list<const char*> names;
  } kHomes[] = {
      {"zorezive.textkit", {"OrdAt", "GetUtf8Ptr"}},
      {"zorezive._quickpath",
       {"StrInStr", "IsAlnum", "IsDigit", "PySet_InplaceOr", "ULongLongValueForDoubleBits",
        "DoubleValueForULongLongBits", "DoubleValueForPyIntBits", "GetNowTime", "OutOfTime", "LocationsEqual"}},
      {"zorezive.namefacts", {"IsDefKind", "GetInfoBytesKind", "IsTopLevelModuleScope"}},
      {"zorezive.treeprobe", {"FinishedWithNode"}},
  };
  for (const auto& home : kHomes)
    if (vorn::PublishFromModule(dict, home.module, home.names) < 0) return -1;
  return 0;
}

int ExecPassplanner(PyObject* module) {
  State& s = *gState;
  // Comes first because the later steps write to the dictionary through this reference.
  // PyModule_GetDict only lends its result, hence Borrow.
  s.module_dict = PyRef::Borrow(PyModule_GetDict(module));
  if (!s.module_dict || MakeNames() < 0) return -1;
  if (BindNativeModules() < 0 || ImportScriptModules() < 0) return -1;
  if (MakeRecordsAndClasses(module) < 0 || AddPlannerClass(module) < 0) return -1;
  return PublishSharedFunctions();
}

// Ties the set-up function to the state. PyInit_passplanner passes this object as a template
// argument, which requires static storage duration.
vorn::ModuleInfo gInfo{
    .qualified_name = kModuleName, .short_name = "passplanner", .exec = ExecPassplanner, .state = &gState};

}  // namespace

}  // namespace zorezive::passplanner

// The interpreter finds this function by its name, PyInit_ plus the last part of the module's
// dotted name, so it stands outside the namespaces and must be renamed together with the module.
PyMODINIT_FUNC PyInit_passplanner() {
  return vorn::DefineModule<zorezive::passplanner::gInfo>(zorezive::passplanner::kModuleDoc,
                                                         zorezive::passplanner::kMethods);
}
