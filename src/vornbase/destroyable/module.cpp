// vornbase.destroyable: named signals and explicit destruction for
// long-lived objects. Module set-up, its functions and the exported entries.
#include "common/binding.h"
#include "common/module.h"
#include "vornbase/destroyable/destroyable.h"

namespace vornbase::destroyable {

using vorn::PyRef;
namespace api = destroyable_api;

PyObject* gEmissionStack = nullptr;
PyObject* gClassSignalHandlers = nullptr;
PyObject* gSignalsForCls = nullptr;
PyObject* kEmptyFrozenset = nullptr;
int gLogAllEmissions = 0;
PyObject* gQObjectClass = nullptr;
int gTriedToImportQObject = 0;

PyObject* gLoggingModule = nullptr;
PyObject* gMiscutilsModule = nullptr;
PyObject* gPrint = nullptr;
Names gNames{};

namespace {

PyObject* GetLogAllEmissionsFn(PyObject*, PyObject*) { return GetLogAllEmissions(); }

PyObject* SetLogAllEmissionsFn(PyObject*, PyObject* log_all) {
  const int on = PyObject_IsTrue(log_all);
  if (on < 0) return nullptr;
  SetLogAllEmissions(on);
  Py_RETURN_NONE;
}

PyObject* GetSignalsForCls(PyObject*, PyObject*) {
  Py_INCREF(gSignalsForCls);
  return gSignalsForCls;
}

PyMethodDef kFunctions[] = {
    {"NoObjCallback", NoObjCallback, METH_O, "A callable that calls callback without its first argument."},
    {"NoArgCallback", NoArgCallback, METH_O, "A callable that calls callback without any argument."},
    {"GetLogAllEmissions", GetLogAllEmissionsFn, METH_NOARGS, "Whether every handler call is printed."},
    {"SetLogAllEmissions", SetLogAllEmissionsFn, METH_O, "Print every handler call when log_all is true."},
    {"_GetSignalsForCls", GetSignalsForCls, METH_NOARGS, "The class -> signal-name set table itself."},
    {nullptr, nullptr, 0, nullptr}};

constexpr char kDoc[] =
    "Named signals with instance and class handlers, and explicit destruction of long-lived objects.";

int InternNames() {
  struct Entry {
    PyObject** slot;
    const char* text;
  };
  const Entry entries[] = {{&gNames.destroy, "destroy"},
                           {&gNames.destroyed, "destroyed"},
                           {&gNames.emit, "emit"},
                           {&gNames.connect, "connect"},
                           {&gNames.disconnect, "disconnect"},
                           {&gNames.signals, "signals"},
                           {&gNames.class_connect, "class_connect"},
                           {&gNames.destroy_impl, "_destroy_impl"},
                           {&gNames.dict, "__dict__"},
                           {&gNames.class_, "__class__"},
                           {&gNames.mro, "__mro__"},
                           {&gNames.while_alive, "while_alive"},
                           {&gNames.disconnect_on_destroy, "_CDestroyable__disconnect_on_destroy"},
                           {&gNames.class_disconnect_on_destroy, "_CDestroyable__class_disconnect_on_destroy"},
                           {&gNames.exception, "exception"},
                           {&gNames.exc_info, "exc_info"},
                           {&gNames.format, "format"},
                           {&gNames.clear, "clear"},
                           {&gNames.union_, "union"}};
  for (const Entry& e : entries) {
    *e.slot = PyUnicode_InternFromString(e.text);
    if (!*e.slot) return -1;
  }
  return 0;
}

int ImportDependencies() {
  for (const char* name : {"os", "collections", "types", "sys"}) {
    const PyRef module = PyRef::Steal(PyImport_ImportModule(name));
    if (!module) return -1;
  }
  gLoggingModule = PyImport_ImportModule("logging");
  if (!gLoggingModule) return -1;
  gMiscutilsModule = PyImport_ImportModule("vornbase.miscutils");
  if (!gMiscutilsModule) return -1;
  const PyRef builtins = PyRef::Steal(PyImport_ImportModule("builtins"));
  if (!builtins) return -1;
  gPrint = PyObject_GetAttrString(builtins.get(), "print");
  return gPrint ? 0 : -1;
}

int MakeGlobals() {
  gEmissionStack = PyList_New(0);
  gClassSignalHandlers = PyDict_New();
  gSignalsForCls = PyDict_New();
  kEmptyFrozenset = PyFrozenSet_New(nullptr);
  Py_INCREF(Py_None);
  gQObjectClass = Py_None;
  gLogAllEmissions = 0;
  gTriedToImportQObject = 0;
  return gEmissionStack && gClassSignalHandlers && gSignalsForCls && kEmptyFrozenset ? 0 : -1;
}

int ExportEntries(PyObject* m) {
  using vorn::binding::ExportConstant;
  using vorn::binding::ExportFunction;
  const bool ok =
      ExportConstant(m, "_gEmissionStack", &gEmissionStack, api::kObjectType) == 0 &&
      ExportConstant(m, "_gClassSignalHandlers", &gClassSignalHandlers, api::kObjectType) == 0 &&
      ExportConstant(m, "_gSignalsForCls", &gSignalsForCls, api::kObjectType) == 0 &&
      ExportConstant(m, "_kEmptyFrozenset", &kEmptyFrozenset, api::kObjectType) == 0 &&
      ExportConstant(m, "_gLogAllEmissions", &gLogAllEmissions, api::kIntType) == 0 &&
      ExportConstant(m, "_gQObjectClass", &gQObjectClass, api::kObjectType) == 0 &&
      ExportConstant(m, "_gTriedToImportQObject", &gTriedToImportQObject, api::kIntType) == 0 &&
      ExportFunction(m, "GetLogAllEmissions", GetLogAllEmissions, api::kGetLogAllEmissionsType) == 0 &&
      ExportFunction(m, "SetLogAllEmissions", SetLogAllEmissions, api::kSetLogAllEmissionsType) == 0 &&
      ExportFunction(m, "_Emit", Emit, api::kEmitType) == 0 &&
      ExportFunction(m, "_EmitStopByName", EmitStopByName, api::kEmitStopByNameType) == 0 &&
      ExportFunction(m, "_GetHandlers", GetHandlers, api::kGetHandlersType) == 0 &&
      ExportFunction(m, "_EmitToSingleHandler", EmitToSingleHandler, api::kEmitToSingleHandlerType) == 0 &&
      ExportFunction(m, "_Disconnect", Disconnect, api::kDisconnectType) == 0 &&
      ExportFunction(m, "_ClearWhileAlive", ClearWhileAlive, api::kClearWhileAliveType) == 0 &&
      ExportFunction(m, "_ClearHandler", ClearHandler, api::kClearHandlerType) == 0 &&
      ExportFunction(m, "_RemoveFromDict", RemoveFromDict, api::kRemoveFromDictType) == 0 &&
      ExportFunction(m, "_GetQObjectClass", GetQObjectClass, api::kGetQObjectClassType) == 0;
  return ok ? 0 : -1;
}

int ExecDestroyable(PyObject* module) {
  if (InternNames() < 0 || ImportDependencies() < 0 || MakeGlobals() < 0) return -1;
  if (InitRecordTypes(module) < 0 || InitDestroyableType(module) < 0) return -1;
  if (InitLifetimeTypes(module) < 0 || InitAdapterTypes(module) < 0) return -1;
  return ExportEntries(module);
}

vorn::ModuleInfo gInfo{"vornbase.destroyable", "destroyable", ExecDestroyable};

}  // namespace

}  // namespace vornbase::destroyable

PyMODINIT_FUNC PyInit_destroyable() {
  using namespace vornbase::destroyable;
  return vorn::DefineModule<gInfo>(kDoc, kFunctions);
}
