// What typesolver binds of the other analysis modules when it is imported,
// the modules its module-level code imports by name, and the names of other
// modules it publishes again: functions in its own namespace and two methods
// stored back into their classes.
#include "common/function.h"
#include "common/types.h"
#include "sprout/sprout_api.h"
#include "vornbase/destroyable/destroyable_api.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/nestrecord/nestrecord_api.h"
#include "zorezive/octetpool/octetpool_api.h"
#include "zorezive/recencymap/recencymap_api.h"
#include "zorezive/stanza/stanza_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/treeprobe/treeprobe_api.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

// Each Bind() takes its module's classes (with their size checks and
// tables), constants and functions; destroyable's CDestroyable was bound
// before the first class deriving from it.
int BindNativeModules() {
  const bool bound = sprout_api::Bind() == 0 && textkit_api::Bind() == 0 && _quickpath_api::Bind() == 0 &&
                     stanza_api::Bind() == 0 && ds::Bind() == 0 && namefacts_api::Bind() == 0 &&
                     treeprobe_api::Bind() == 0 && octetpool_api::Bind() == 0 && recencymap_api::Bind() == 0 &&
                     nestrecord_api::Bind() == 0;
  return bound ? 0 : -1;
}

int ImportScriptModules() {
  State& s = *gState;
  // (module, the name it is bound to), in the module-level code's order. The
  // script layer's remoteclient and proj are not imported: nothing here
  // reads them.
  static const char* const kImports[][2] = {
      {"collections", "collections"},
      {"operator", "operator"},
      {"sys", "sys"},
      {"singleton", "singleton"},
      {"vornbase.destroyable", "destroyable"},
      {"vornbase.location", "location"},
      {"vornbase.pyutils", "pyutils"},
      {"zorezive._quickpath", "_quickpath"},
      {"zorezive.recencymap", "recencymap"},
      {"zorezive.textkit", "textkit"},
      {"zorezive.namefacts", "namefacts"},
      {"zorezive.treeprobe", "treeprobe"},
      {"zorezive.nestrecord", "nestrecord"},
      {"zorezive.utils", "utils"},
      {"vornutils.callutils", "callutils"},
  };
  for (const auto& [name, attribute] : kImports) {
    const PyRef imported = vorn::Import(name);
    if (!imported || PyDict_SetItemString(s.module_dict.get(), attribute, imported.get()) < 0) return -1;
  }
  PyObject* const dict = s.module_dict.get();
  s.sys = PyRef::Borrow(PyDict_GetItemString(dict, "sys"));
  s.singleton = PyRef::Borrow(PyDict_GetItemString(dict, "singleton"));
  s.decode_url = PyRef::Steal(PyObject_GetAttrString(PyDict_GetItemString(dict, "namefacts"), "DecodeUrl"));
  if (!s.decode_url) return -1;
  PyObject* const location = PyDict_GetItemString(dict, "location");
  s.create_from_url = PyRef::Steal(PyObject_GetAttrString(location, "CreateFromUrl"));
  if (!s.create_from_url) return -1;
  s.location_module = PyRef::Borrow(location);
  return 0;
}

PyRef RegistryAnalysisMgrPath(std::initializer_list<const PyRef*> names) {
  State& s = *gState;
  PyRef obj = PyRef::Steal(PyObject_CallMethodNoArgs(s.singleton.get(), s.name_get_singletons.get()));
  if (obj) obj = PyRef::Steal(PyObject_GetAttr(obj.get(), s.name_analysis_mgr.get()));
  for (const PyRef* name : names) {
    if (!obj) break;
    obj = PyRef::Steal(PyObject_GetAttr(obj.get(), name->get()));
  }
  return obj;
}

int PublishOtherModulesNames() {
  PyObject* const dict = gState->module_dict.get();
  const PyRef test = PyRef::Steal(PyDict_New());
  if (!test || PyDict_SetItemString(dict, "__test__", test.get()) < 0) return -1;
  // The same function objects their home modules publish.
  static const struct {
    const char* module;
    std::initializer_list<const char*> names;
  } kHomes[] = {
      {"zorezive.textkit", {"OrdAt", "GetUtf8Ptr"}},
      {"zorezive._quickpath",
       {"StrInStr", "IsAlnum", "IsDigit", "PySet_InplaceOr", "ULongLongValueForDoubleBits",
        "DoubleValueForULongLongBits", "DoubleValueForPyIntBits", "GetNowTime", "OutOfTime", "LocationsEqual"}},
      {"zorezive.namefacts", {"IsTopLevelModuleScope", "IsDefKind", "GetInfoBytesKind"}},
      {"zorezive.treeprobe", {"FinishedWithNode"}},
  };
  for (const auto& home : kHomes)
    if (vorn::PublishFromModule(dict, home.module, home.names) < 0) return -1;
  // Two methods of other modules' classes, published again as functions of
  // those modules.
  if (vorn::RepublishMethod(namefacts_api::LocationCacheType, "GetBuiltinLoc", namefacts_api::kModuleName,
                            {"self"}) < 0) {
    return -1;
  }
  return vorn::RepublishMethod(nestrecord_api::NestRecordClass, "GetInfoBytes", nestrecord_api::kModuleName,
                               {"self", "name", "default", "inst"});
}

}  // namespace zorezive::typesolver
