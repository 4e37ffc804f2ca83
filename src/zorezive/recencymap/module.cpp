// zorezive.recencymap: a map kept in order of use, for caches and queues.
#include <climits>

#include "common/args.h"
#include "common/methods.h"
#include "common/module.h"
#include "zorezive/recencymap/recencymap.h"

namespace zorezive::recencymap {

// Import runs ExecRecencyMap, which adds the entry, iterator and map classes; this one state
// object is shared with the module's other files through the extern in recencymap.h.
vorn::ModuleState<State> gState;

bool AsInt(PyObject* value, int* out) {
  const Py_ssize_t n = vorn::AsSsize(value);
  // -1 is also a legal value, so it means failure only when an exception is pending; a plain -1
  // goes on and is stored.
  if (n == -1 && PyErr_Occurred()) return false;
  // Py_ssize_t can be wider than int: with a 32-bit int, 2147483648 is refused here instead of
  // being cut to -2147483648, and *out stays unwritten.
  if (n < INT_MIN || n > INT_MAX) {
    PyErr_SetString(PyExc_OverflowError,
                    n < 0 ? "signed integer is less than minimum" : "signed integer is greater than maximum");
    return false;
  }
  *out = static_cast<int>(n);
  return true;
}

namespace {

PyMethodDef kFunctions[] = {vorn::kMethodsEnd};

constexpr char kDoc[] = "CRecencyMap: a map kept in order of use, most recently used first.";

int ExecRecencyMap(PyObject* module) {
  // The || stops at the first failure, so the map class is added only once both helper classes
  // are.
  if (AddItemClass(module) < 0 || AddIterClass(module) < 0) return -1;
  return AddMapClass(module);
}

vorn::ModuleInfo gInfo{.qualified_name = recencymap_api::kModuleName,
                       .short_name = "recencymap",
                       .exec = ExecRecencyMap,
                       .state = &gState};

}  // namespace
}  // namespace zorezive::recencymap

PyMODINIT_FUNC PyInit_recencymap() {
  return vorn::DefineModule<zorezive::recencymap::gInfo>(zorezive::recencymap::kDoc,
                                                         zorezive::recencymap::kFunctions);
}
