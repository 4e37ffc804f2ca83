// Module definition shared by every extension module.
//
// Modules use the interpreter's two-phase initialisation. Creation hands back
// the module already made when there is one; execution refuses a second
// initialisation with a different module, warns when the running interpreter
// is not the one the module was built for (another major or minor number), makes the module's state, runs the
// module's own set-up and, when that fails, releases the state, forgets the
// module and leaves an ImportError naming it (or the set-up's own error with
// an "init <module>" entry on its traceback).
//
// A module keeps everything it owns (interned names, its classes, bound
// classes of other modules, singletons) in one State struct of owned
// references, made before its set-up runs and released when the module is
// freed:
//
//   struct State {
//     vorn::PyRef text_pos_class;   // made in ExecTextkit
//     vorn::PyRef name_encode;      // interned "encode"
//   };
//   vorn::ModuleState<State> gState;
//   vorn::ModuleInfo gInfo{.qualified_name = "zorezive.textkit", .short_name = "textkit",
//                          .exec = ExecTextkit, .state = &gState};
//   PyMODINIT_FUNC PyInit_textkit() { return vorn::DefineModule<gInfo>(kDoc, kMethods); }
//
// Code reads the state as gState->text_pos_class. A module without state
// leaves `.state` out.
//
// A module's state is one per process: the interpreter may not run it in a
// second subinterpreter nor reload it (a second initialisation is refused).
// Other modules bind its classes and operation tables into their own
// globals at import and call through them natively, so a second copy of the
// module would leave them pointing at the first; one state a process keeps
// every native caller and every script on the same objects.
#pragma once

#include <Python.h>

#include <initializer_list>
#include <memory>

#include "common/pyref.h"
#include "common/types.h"

namespace vorn {

// Made and released by the module definition; see ModuleState.
class ModuleStateBase {
 public:
  virtual void Make() = 0;
  virtual void Release() noexcept = 0;

 protected:
  ~ModuleStateBase() = default;
};

// The one instance of a module's State: made (value-initialised) before the
// module's set-up runs, released (each PyRef dropped) when the module object
// is freed or its set-up fails, while the interpreter still runs.
template <class State>
class ModuleState final : public ModuleStateBase {
 public:
  State* operator->() const noexcept { return state_.get(); }
  State& operator*() const noexcept { return *state_; }
  explicit operator bool() const noexcept { return static_cast<bool>(state_); }

  // A module the interpreter never freed (it need not free every module at
  // exit) leaves its state to the process's end: by then the interpreter is
  // gone, and dropping a reference could run a deallocator without it.
  ~ModuleState() { static_cast<void>(state_.release()); }

  void Make() override { state_ = std::make_unique<State>(); }
  void Release() noexcept override { state_.reset(); }

 private:
  std::unique_ptr<State> state_;
};

struct ModuleInfo {
  const char* qualified_name;          // "zorezive.textkit"
  const char* short_name;              // "textkit"
  int (*exec)(PyObject* module);       // the module's own set-up: 0, or -1 with an error set
  ModuleStateBase* state = nullptr;    // the module's State, if it keeps one
  PyObject* slot = nullptr;            // the module, once execution has begun (borrowed: sys.modules owns it)
};

PyObject* CreateModule(ModuleInfo& info, PyObject* spec, PyModuleDef* def);
int ExecModule(ModuleInfo& info, PyObject* module);
void FreeModule(ModuleInfo& info, void* module);

template <ModuleInfo& Info>
PyObject* DefineModule(const char* doc, PyMethodDef* methods) {
  static PyModuleDef_Slot slots[] = {
      {Py_mod_create, reinterpret_cast<void*>(+[](PyObject* spec, PyModuleDef* def) {
         return CreateModule(Info, spec, def);
       })},
      {Py_mod_exec, reinterpret_cast<void*>(+[](PyObject* module) { return ExecModule(Info, module); })},
      {0, nullptr}};
  static PyModuleDef def = {PyModuleDef_HEAD_INIT, Info.qualified_name, doc, 0, methods, slots,
                            nullptr, nullptr, +[](void* module) { FreeModule(Info, module); }};
  return PyModuleDef_Init(&def);
}

// Whether the running interpreter's version text (Py_GetVersion(): "3.12.1
// (main, ...)") differs from the build's ("3.11") in its major or minor
// number, which makes the import warn. A text that does not start with
// "<major>.<minor>" differs.
bool VersionsDiffer(const char* built, const char* running);

// Adds an object to the module, taking over the reference. Returns 0 or -1.
int AddObject(PyObject* module, const char* name, PyObject* owned);

// Puts the named attributes of the module `home` (imported) into `dict`
// under the same names: the very objects the home module publishes.
// Returns 0 or -1.
int PublishFromModule(PyObject* dict, const char* home, std::initializer_list<const char*> names);

// Adds the traceback entry "<funcname>" in `filename` at `lineno` to the
// pending exception (as the interpreter does for a frame it leaves).
void AddTracebackEntry(const char* funcname, const char* filename, int lineno);

}  // namespace vorn
