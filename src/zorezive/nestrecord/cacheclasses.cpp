// The record cache's classes: CInfoCache exists from the module's set-up
// with its class attributes, so that watching caches can connect to
// "scopes-modified"; its body is not built yet and constructing one raises
// NotImplementedError. Its per-file and cross-file bookkeeping live in
// perfile.cpp and crossfile.cpp.
#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "vornbase/destroyable/destroyable_api.h"
#include "zorezive/nestrecord/nestrecord.h"

namespace zorezive::nestrecord {
namespace {

namespace ds = vornbase::destroyable_api;

template <const char* kName>
int NotBuiltInit(PyObject*, PyObject*, PyObject*) {
  PyErr_Format(PyExc_NotImplementedError, "%s.%s is not built yet", api::kModuleName, kName);
  return -1;
}

template <const char* kName>
PyObject* NotBuiltMethod(PyObject*, PyObject*) {
  PyErr_Format(PyExc_NotImplementedError, "%s.%s is not built yet", api::kModuleName, kName);
  return nullptr;
}

constexpr char kInfoCacheName[] = "CInfoCache";
constexpr char kOnIdleName[] = "CInfoCache._CB_OnIdle";

PyMethodDef kInfoCacheMethods[] = {
    vorn::MethodNoArgs<&NotBuiltMethod<kOnIdleName>>("_CB_OnIdle", "Idle step: write waiting records and trim."),
    vorn::kMethodsEnd};

PyType_Slot kInfoCacheSlots[] = {{Py_tp_init, vorn::SlotFn<&NotBuiltInit<kInfoCacheName>>},
                                 {Py_tp_methods, kInfoCacheMethods},
                                 {Py_tp_doc, const_cast<char*>("The process-wide cache of scope records.")},
                                 {0, nullptr}};
PyType_Spec kInfoCacheSpec{.name = "zorezive.nestrecord.CInfoCache",
                           .basicsize = sizeof(ds::CDestroyable),
                           .flags = vorn::kTypeFlags,
                           .slots = kInfoCacheSlots};

// Sets a class attribute of one of our (immutable) classes.
int SetClassAttr(PyTypeObject* type, const char* name, PyObject* owned) {
  const PyRef value = PyRef::Steal(owned);
  if (!value || PyDict_SetItemString(type->tp_dict, name, value.get()) < 0) return -1;
  PyType_Modified(type);
  return 0;
}

// kMaxInfoCount, kMaxForAllScopeRead, kSignals, and _CB_OnIdle wrapped by
// the script layer's log_exceptions(False).
int SetInfoCacheAttributes(PyTypeObject* type) {
  if (SetClassAttr(type, "kMaxInfoCount", PyLong_FromLong(20000)) < 0 ||
      SetClassAttr(type, "kMaxForAllScopeRead", PyLong_FromLong(50)) < 0 ||
      SetClassAttr(type, "kSignals", Py_BuildValue("[ss]", "scopes-modified", "needs-scan-added")) < 0) {
    return -1;
  }
  const PyRef callutils = PyRef::Steal(PyImport_ImportModule("vornutils.callutils"));
  const PyRef decorator =
      callutils ? PyRef::Steal(PyObject_CallMethod(callutils.get(), "log_exceptions", "O", Py_False)) : PyRef();
  PyObject* const method = decorator ? PyDict_GetItemString(type->tp_dict, "_CB_OnIdle") : nullptr;  // borrowed
  if (!method) {
    if (decorator && !PyErr_Occurred()) PyErr_SetString(PyExc_AttributeError, "_CB_OnIdle");
    return -1;
  }
  return SetClassAttr(type, "_CB_OnIdle", PyObject_CallOneArg(decorator.get(), method));
}

}  // namespace

int AddRecordCacheClasses(PyObject* module, PyObject* destroyable_class) {
  PyTypeObject* const info_cache = vorn::AddHeapType(module, &kInfoCacheSpec, destroyable_class);
  gState->info_cache_class = PyRef::Steal(reinterpret_cast<PyObject*>(info_cache));
  if (!info_cache) return -1;
  return AddCrossFileDataClass(module, destroyable_class) < 0 || AddPerFileEntryClass(module) < 0 ? -1 : 0;
}

int SetRecordCacheClassAttributes() { return SetInfoCacheAttributes(vorn::AsType(gState->info_cache_class)); }

}  // namespace zorezive::nestrecord
