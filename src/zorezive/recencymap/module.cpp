// zorezive.recencymap: a map kept in order of use, for caches and queues.
#include "common/module.h"
#include "zorezive/recencymap/recencymap.h"

namespace zorezive::recencymap {
namespace {

PyMethodDef kFunctions[] = {{nullptr, nullptr, 0, nullptr}};

constexpr char kDoc[] = "CRecencyMap: a map kept in order of use, most recently used first.";

int ExecRecencyMap(PyObject* module) {
  if (InitItemType(module) < 0 || InitIterType(module) < 0) return -1;
  return InitMapType(module);
}

vorn::ModuleInfo gInfo{"zorezive.recencymap", "recencymap", ExecRecencyMap};

}  // namespace
}  // namespace zorezive::recencymap

PyMODINIT_FUNC PyInit_recencymap() {
  using namespace zorezive::recencymap;
  return vorn::DefineModule<gInfo>(kDoc, kFunctions);
}
