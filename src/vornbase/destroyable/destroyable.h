// Shared declarations of the destroyable module's own files.
#pragma once

#include <Python.h>

#include <algorithm>
#include <cstddef>

#include "common/args.h"
#include "common/module.h"
#include "common/pyref.h"
#include "common/types.h"
#include "vornbase/destroyable/destroyable_api.h"

namespace vornbase::destroyable {

using destroyable_api::CDestroyable;
using destroyable_api::CEmissionStackItem;
using destroyable_api::CHandlerRecord;

// The exported shared variables (see destroyable_api.h), made when the module
// executes. Importers read them by address, so they are plain variables that
// live for the process, not members of the state.
extern PyObject* gEmissionStack;        // exported by address
extern PyObject* gClassSignalHandlers;  // exported by address
extern PyObject* gSignalsForCls;        // exported by address
extern PyObject* kEmptyFrozenset;       // exported by address
extern int gLogAllEmissions;            // exported by address
extern PyObject* gQObjectClass;         // exported by address
extern int gTriedToImportQObject;       // exported by address

// Interned names looked up by attribute.
struct Names {
  vorn::PyRef destroy;
  vorn::PyRef destroyed;
  vorn::PyRef emit;
  vorn::PyRef connect;
  vorn::PyRef disconnect;
  vorn::PyRef signals;
  vorn::PyRef class_connect;
  vorn::PyRef destroy_impl;
  vorn::PyRef dict;
  vorn::PyRef class_;
  vorn::PyRef mro;
  vorn::PyRef while_alive;
  vorn::PyRef disconnect_on_destroy;
  vorn::PyRef class_disconnect_on_destroy;
  vorn::PyRef exception;
  vorn::PyRef exc_info;
  vorn::PyRef format;
  vorn::PyRef clear;
  vorn::PyRef union_;
  vorn::PyRef qt_core;  // the module the Qt base module takes QObject from
};

// What the module owns.
struct State {
  vorn::PyRef destroyable_class;            // CDestroyable
  vorn::PyRef handler_record_class;         // _CHandlerRecord
  vorn::PyRef emission_stack_item_class;    // _CEmissionStackItem
  vorn::PyRef qt_destroyed_callback_class;  // made only here
  vorn::PyRef no_obj_callback_class;        // made only here
  vorn::PyRef no_arg_callback_class;        // made only here
  vorn::PyRef logging_module;
  vorn::PyRef miscutils_module;
  vorn::PyRef print;  // the builtin
  Names names;
};
extern vorn::ModuleState<State> gState;

// An interned name, borrowed from the state.
inline PyObject* Name(vorn::PyRef Names::*name) { return (gState->names.*name).get(); }

inline bool IsRecord(PyObject* obj) { return Py_TYPE(obj) == vorn::AsType(gState->handler_record_class); }
inline CHandlerRecord* AsRecord(PyObject* obj) { return vorn::As<CHandlerRecord>(obj); }
inline CDestroyable* AsDestroyable(PyObject* obj) { return vorn::As<CDestroyable>(obj); }

// The classes' reference fields: traversed and dropped by the common recipe.
// Its Clear is replaced because the layouts promise None (never nullptr) in
// every field once cleared.
template <class T, PyObject* T::*... Fields>
struct NoneFields : vorn::RefFields<T, Fields...> {
  static int Clear(PyObject* self) {
    T* const obj = vorn::As<T>(self);
    (vorn::SetRef(obj->*Fields, vorn::NewNone()), ...);
    return 0;
  }
};

// A new tuple of items[0..n).
inline PyObject* TupleFrom(PyObject* const* items, Py_ssize_t n) {
  PyObject* const tuple = PyTuple_New(n);
  if (!tuple) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(tuple, i, vorn::NewRef(items[i]));
  return tuple;
}

// Leading parameters (by position or by keyword) followed by any number of
// extra positional values, as in connect(signal_name, proc, *extra), whose
// parameter list ends with "*extra": fills `named` and makes the tuple of the
// extra values. Keywords leave no room for extra values: the call then takes
// exactly the leading ones. False with TypeError (or MemoryError) set.
template <std::size_t N>
bool UnpackWithExtra(const vorn::Params<N>& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     PyObject* (&named)[N - 1], vorn::PyRef& extra) {
  static_assert(N > 1, "leading parameters, then *extra");
  constexpr Py_ssize_t leading = vorn::Params<N>::kCount - 1;
  if ((kwnames && PyTuple_GET_SIZE(kwnames) > 0) || nargs < leading) {
    vorn::Params<N - 1> leading_params{params.fname, {}, params.required};
    std::copy_n(params.names, N - 1, leading_params.names);
    if (!leading_params.Unpack(args, nargs, kwnames, named)) return false;
    extra = vorn::PyRef::Steal(PyTuple_New(0));
  } else {
    for (Py_ssize_t i = 0; i < leading; ++i) named[i] = args[i];
    extra = vorn::PyRef::Steal(TupleFrom(args + leading, nargs - leading));
  }
  return static_cast<bool>(extra);
}

// Method rows of CDestroyable, by the file that implements them; the module
// joins them into the class's table.
extern PyMethodDef kObjectRows[];       // object.cpp
extern PyMethodDef kDestructionRows[];  // destruction.cpp
extern PyMethodDef kLifetimeRows[];     // lifetime.cpp
// Module function rows.
extern PyMethodDef kEmissionRows[];  // emission.cpp
extern PyMethodDef kAdapterRows[];   // adapters.cpp

// records.cpp
int AddRecordClasses(PyObject* module);
// A new record with while_alive None; extra a tuple or None.
PyObject* NewRecord(PyObject* signal_name, PyObject* proc, PyObject* extra, PyObject* cls);
PyObject* NewStackItem(PyObject* obj, PyObject* signal_name, PyObject* handlers);
int RemoveFromDict(PyObject* map, PyObject* record);
int ClearHandler(PyObject* record);
// TypeError unless `record` is a _CHandlerRecord (None allowed when allow_none).
bool CheckRecordArg(PyObject* record, bool allow_none);
// Logs the pending exception through logging.exception(message, *args) with
// its traceback; the exception is consumed. Returns 0, or -1 when logging failed.
int LogPendingException(PyObject* message, PyObject* arg);

// emission.cpp
PyObject* GetLogAllEmissions();
int SetLogAllEmissions(int on);
int Emit(PyObject* obj, PyObject* map, PyObject* signal_name, PyObject* args);
int EmitStopByName(PyObject* obj, PyObject* signal_name);
PyObject* GetHandlers(PyObject* obj, PyObject* map, PyObject* signal_name);
int EmitToSingleHandler(PyObject* record, PyObject* args);
int Disconnect(PyObject* map, PyObject* registry, PyObject* record);

// object.cpp
// Makes the class with the joined method rows.
int AddDestroyableClass(PyObject* module, PyMethodDef* methods);
// The truth of obj.destroyed(): 1, 0, or -1 with an error set.
int AskDestroyed(PyObject* obj);

// destruction.cpp
PyObject* Destroy(CDestroyable* self, int look_for_override);

// lifetime.cpp
int MakeLifetimeClasses(PyObject* module);
int ClearWhileAlive(PyObject* record);
PyObject* GetQObjectClass();

// adapters.cpp
int MakeAdapterClasses(PyObject* module);

}  // namespace vornbase::destroyable
