// vornbase.destroyable: named signals and explicit destruction for
// long-lived objects. Module set-up, its functions and the exported entries.
#include "common/binding.h"
#include "common/methods.h"
#include "common/module.h"
#include "vornbase/destroyable/destroyable.h"

namespace vornbase::destroyable {

using vorn::PyRef;
namespace api = destroyable_api;

// Null until MakeSharedVariables fills it. Importers hold the address of this variable, not the
// list, so they read whatever object it names at that moment.
PyObject* gEmissionStack = nullptr;        // exported by address
PyObject* gClassSignalHandlers = nullptr;  // exported by address
// Keyed by the exact class, with the set of its signal names as the value. A class with no entry
// is legal: Signals answers kEmptyFrozenset for it.
PyObject* gSignalsForCls = nullptr;        // exported by address
PyObject* kEmptyFrozenset = nullptr;       // exported by address
int gLogAllEmissions = 0;                  // exported by address
PyObject* gQObjectClass = nullptr;         // exported by address
int gTriedToImportQObject = 0;             // exported by address

vorn::ModuleState<State> gState;

namespace {

// Hands out the live dict, not a copy, so a change made by a script is seen by the next
// RegisterSignals or Signals call.
PyObject* PyGetSignalsForCls(PyObject*, PyObject*) { return vorn::NewRef(gSignalsForCls); }

PyMethodDef kModuleRows[] = {
    vorn::MethodNoArgs<&PyGetSignalsForCls>("_GetSignalsForCls", "The class -> signal-name set table itself."),
    vorn::kMethodsEnd};

constexpr char kDoc[] =
    "Named signals with instance and class handlers, and explicit destruction of long-lived objects.";

int InternNames() {
  struct Entry {
    PyRef Names::*name;
    const char* text;
  };
  // Each row pairs a field of Names with its Python spelling. The two differ where the field name
  // would be a C++ keyword (class_, union_) and for the double-underscore attributes, which must
  // be written as Python mangles them inside class CDestroyable.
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
                                       {&Names::union_, "union"},
                                       {&Names::qt_core, "PyQt5.QtCore"}};
  for (const Entry& e : kEntries) {
    // The pointer to member picks the field this row fills. A failure stops the loop with the
    // error set, and the names already interned stay in the state.
    PyRef& slot = gState->names.*e.name;
    slot = vorn::Interned(e.text);
    if (!slot) return -1;
  }
  return 0;
}

int ImportDependencies() {
  // These references are dropped at once: the loop only makes sure that each module imports, and
  // one that fails makes this module's import fail too.
  for (const char* name : {"os", "collections", "types", "sys"}) {
    if (!vorn::Import(name)) return -1;
  }
  gState->logging_module = vorn::Import("logging");
  if (!gState->logging_module) return -1;
  gState->miscutils_module = vorn::Import("vornbase.miscutils");
  if (!gState->miscutils_module) return -1;
  const PyRef builtins = vorn::Import("builtins");
  if (!builtins) return -1;
  // Looked up once and kept, so a later replacement of builtins.print does not reach code that
  // uses this reference.
  gState->print = PyRef::Steal(PyObject_GetAttrString(builtins.get(), "print"));
  return gState->print ? 0 : -1;
}

int MakeSharedVariables() {
  // The four containers are tested together at the end. gQObjectClass needs no test because taking
  // a reference to None cannot fail; it starts as None rather than null.
  gEmissionStack = PyList_New(0);
  gClassSignalHandlers = PyDict_New();
  gSignalsForCls = PyDict_New();
  kEmptyFrozenset = PyFrozenSet_New(nullptr);
  gQObjectClass = vorn::NewNone();
  gLogAllEmissions = 0;
  gTriedToImportQObject = 0;
  return gEmissionStack && gClassSignalHandlers && gSignalsForCls && kEmptyFrozenset ? 0 : -1;
}

int ExecDestroyable(PyObject* module) {
  // The order matters: the class code uses the interned names, and construction writes to
  // gSignalsForCls, so names and shared variables come before the classes. The first failing step
  // ends the chain with its error set.
  if (InternNames() < 0 || ImportDependencies() < 0 || MakeSharedVariables() < 0) return -1;
  // The method rows of the class come from three tables, joined here because a type takes a single
  // one.
  if (AddRecordClasses(module) < 0 ||
      AddDestroyableClass(module, vorn::JoinRows({kObjectRows, kLifetimeRows, kDestructionRows})) < 0) {
    return -1;
  }
  if (MakeLifetimeClasses(module) < 0 || MakeAdapterClasses(module) < 0) return -1;
  // Exporting comes last, when the variables and classes set up above exist, so an importer does
  // not bind to a half-built module.
  return VORN_EXPORT_ENTRIES(module, VORNBASE_DESTROYABLE_ENTRIES) ? 0 : -1;
}

vorn::ModuleInfo gInfo{
    .qualified_name = api::kModuleName, .short_name = "destroyable", .exec = ExecDestroyable, .state = &gState};

}  // namespace

}  // namespace vornbase::destroyable

PyMODINIT_FUNC PyInit_destroyable() {
  namespace here = vornbase::destroyable;
  return vorn::DefineModule<here::gInfo>(here::kDoc,
                                         vorn::JoinRows({here::kModuleRows, here::kEmissionRows, here::kAdapterRows}));
}
