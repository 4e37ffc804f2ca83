// vornbase.destroyable: named signals and explicit destruction for
// long-lived objects. Module set-up, its functions and the exported entries.
#include "common/binding.h"
#include "common/methods.h"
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

vorn::ModuleState<State> gState;

namespace {

PyObject* PyGetLogAllEmissions(PyObject*, PyObject*) { return GetLogAllEmissions(); }

PyObject* PySetLogAllEmissions(PyObject*, PyObject* log_all) {
  const int on = PyObject_IsTrue(log_all);
  if (on < 0) return nullptr;
  SetLogAllEmissions(on);
  Py_RETURN_NONE;
}

PyObject* PyGetSignalsForCls(PyObject*, PyObject*) { return PyRef::Borrow(gSignalsForCls).release(); }

PyMethodDef kFunctions[] = {
    vorn::MethodO<&NoObjCallback>("NoObjCallback", "A callable that calls callback without its first argument."),
    vorn::MethodO<&NoArgCallback>("NoArgCallback", "A callable that calls callback without any argument."),
    vorn::MethodNoArgs<&PyGetLogAllEmissions>("GetLogAllEmissions", "Whether every handler call is printed."),
    vorn::MethodO<&PySetLogAllEmissions>("SetLogAllEmissions", "Print every handler call when log_all is true."),
    vorn::MethodNoArgs<&PyGetSignalsForCls>("_GetSignalsForCls", "The class -> signal-name set table itself."),
    vorn::kMethodsEnd};

constexpr char kDoc[] =
    "Named signals with instance and class handlers, and explicit destruction of long-lived objects.";

int InternNames() {
  struct Entry {
    PyRef Names::*name;
    const char* text;
  };
  static constexpr Entry kEntries[] = {{&Names::destroy, "destroy"},
                                       {&Names::destroyed, "destroyed"},
                                       {&Names::emit, "emit"},
                                       {&Names::connect, "connect"},
                                       {&Names::disconnect, "disconnect"},
                                       {&Names::signals, "signals"},
                                       {&Names::class_connect, "class_connect"},
                                       {&Names::destroy_impl, "_destroy_impl"},
                                       {&Names::dict, "__dict__"},
                                       {&Names::class_, "__class__"},
                                       {&Names::mro, "__mro__"},
                                       {&Names::while_alive, "while_alive"},
                                       {&Names::disconnect_on_destroy, "_CDestroyable__disconnect_on_destroy"},
                                       {&Names::class_disconnect_on_destroy,
                                        "_CDestroyable__class_disconnect_on_destroy"},
                                       {&Names::exception, "exception"},
                                       {&Names::exc_info, "exc_info"},
                                       {&Names::format, "format"},
                                       {&Names::clear, "clear"},
                                       {&Names::union_, "union"}};
  for (const Entry& e : kEntries) {
    PyRef& slot = gState->names.*e.name;
    slot = PyRef::Steal(PyUnicode_InternFromString(e.text));
    if (!slot) return -1;
  }
  return 0;
}

int ImportDependencies() {
  for (const char* name : {"os", "collections", "types", "sys"}) {
    const PyRef module = PyRef::Steal(PyImport_ImportModule(name));
    if (!module) return -1;
  }
  gState->logging_module = PyRef::Steal(PyImport_ImportModule("logging"));
  if (!gState->logging_module) return -1;
  gState->miscutils_module = PyRef::Steal(PyImport_ImportModule("vornbase.miscutils"));
  if (!gState->miscutils_module) return -1;
  const PyRef builtins = PyRef::Steal(PyImport_ImportModule("builtins"));
  if (!builtins) return -1;
  gState->print = PyRef::Steal(PyObject_GetAttrString(builtins.get(), "print"));
  return gState->print ? 0 : -1;
}

int MakeSharedVariables() {
  gEmissionStack = PyList_New(0);
  gClassSignalHandlers = PyDict_New();
  gSignalsForCls = PyDict_New();
  kEmptyFrozenset = PyFrozenSet_New(nullptr);
  gQObjectClass = PyRef::Borrow(Py_None).release();
  gLogAllEmissions = 0;
  gTriedToImportQObject = 0;
  return gEmissionStack && gClassSignalHandlers && gSignalsForCls && kEmptyFrozenset ? 0 : -1;
}

int ExecDestroyable(PyObject* module) {
  if (InternNames() < 0 || ImportDependencies() < 0 || MakeSharedVariables() < 0) return -1;
  if (AddRecordClasses(module) < 0 || AddDestroyableClass(module) < 0) return -1;
  if (MakeLifetimeClasses(module) < 0 || MakeAdapterClasses(module) < 0) return -1;
  return VORN_EXPORT_ENTRIES(module, VORNBASE_DESTROYABLE_ENTRIES) ? 0 : -1;
}

vorn::ModuleInfo gInfo{
    .qualified_name = api::kModuleName, .short_name = "destroyable", .exec = ExecDestroyable, .state = &gState};

}  // namespace

}  // namespace vornbase::destroyable

PyMODINIT_FUNC PyInit_destroyable() {
  return vorn::DefineModule<vornbase::destroyable::gInfo>(vornbase::destroyable::kDoc,
                                                          vornbase::destroyable::kFunctions);
}
