// Public face of vornbase.destroyable for other extension modules.
//
// Objects of every class here store None (Py_None, owned) where a field holds
// no value; no field is ever nullptr once the object exists.
//
// Subclassing natively: a subclass's layout begins with CDestroyable and its
// operation table begins with CDestroyableOps. Its tp_new calls the base's
// tp_new and then stores its own table in `ops`, so that callers holding any
// CDestroyable reach the most derived operations through obj->ops. A
// subclass without fields of its own can leave out traverse, clear and
// Py_TPFLAGS_HAVE_GC: the base's are inherited.
//
// Native functions whose result is "none" return 0, or -1 with an exception
// set; those with an integer answer return -2 on failure (the value importers
// test for).
#pragma once

#include <Python.h>

#include "common/binding.h"

namespace vornbase::destroyable_api {

inline constexpr char kModuleName[] = "vornbase.destroyable";

struct CDestroyable;

// Operation table of CDestroyable, in slot order.
struct CDestroyableOps {
  // Slot 0. With look_for_override set, an attribute `destroy` of a script
  // level subclass instance runs instead. Returns a new reference (None), or
  // nullptr with an exception set.
  PyObject* (*destroy)(CDestroyable* self, int look_for_override);
};

struct CDestroyable {
  PyObject_HEAD
  const CDestroyableOps* ops;
  PyObject* signal_catchers;  // dict: signal name -> list of records; None once destroyed
  int destroyed;
};

struct CHandlerRecord {
  PyObject_HEAD
  PyObject* signal_name;
  PyObject* proc;
  PyObject* extra;        // tuple or None
  PyObject* cls;          // class of a class-level handler, or None
  PyObject* while_alive;  // None or (alive object, reverse link)
};

struct CEmissionStackItem {
  PyObject_HEAD
  PyObject* obj;
  PyObject* signal_name;
  PyObject* handlers;  // list or None
  int stopped;
};

// ---- exported entries ----
//
// The seven shared variables are bound by address: read them through the
// pointer every time.
//   _gEmissionStack        list of _CEmissionStackItem, innermost last
//   _gClassSignalHandlers  signal name -> list of class-level records
//   _gSignalsForCls        exact class -> set of signal names
//   _kEmptyFrozenset       the signal set of a class without one
//   _gLogAllEmissions      print every handler call
//   _gQObjectClass, _gTriedToImportQObject: the Qt object class, looked up once
// _Emit (object, handler map or None, signal name, argument tuple):
//   1 stopped, 0 not, -2.
// _Disconnect (handler map or None, class-level registry, record):
//   1 removed, 0 not, -2.
// _RemoveFromDict (handler map, record): 1 removed, 0 not, -2.
#define VORNBASE_DESTROYABLE_ENTRIES(X)                                                                      \
  X(Constant, gEmissionStack, "_gEmissionStack", PyObject*, "PyObject *")                                   \
  X(Constant, gClassSignalHandlers, "_gClassSignalHandlers", PyObject*, "PyObject *")                       \
  X(Constant, gSignalsForCls, "_gSignalsForCls", PyObject*, "PyObject *")                                   \
  X(Constant, kEmptyFrozenset, "_kEmptyFrozenset", PyObject*, "PyObject *")                                 \
  X(Constant, gLogAllEmissions, "_gLogAllEmissions", int, "int")                                            \
  X(Constant, gQObjectClass, "_gQObjectClass", PyObject*, "PyObject *")                                     \
  X(Constant, gTriedToImportQObject, "_gTriedToImportQObject", int, "int")                                  \
  X(Function, GetLogAllEmissions, "GetLogAllEmissions", PyObject*(), "PyObject *(void)")                    \
  X(Function, SetLogAllEmissions, "SetLogAllEmissions", int(int), "int (int)")                              \
  X(Function, Emit, "_Emit", int(PyObject*, PyObject*, PyObject*, PyObject*),                               \
    "int (PyObject *, PyObject *, PyObject *, PyObject *)")                                                  \
  X(Function, EmitStopByName, "_EmitStopByName", int(PyObject*, PyObject*), "int (PyObject *, PyObject *)") \
  X(Function, GetHandlers, "_GetHandlers", PyObject*(PyObject*, PyObject*, PyObject*),                      \
    "PyObject *(PyObject *, PyObject *, PyObject *)")                                                        \
  X(Function, EmitToSingleHandler, "_EmitToSingleHandler", int(PyObject*, PyObject*),                       \
    "int (PyObject *, PyObject *)")                                                                          \
  X(Function, Disconnect, "_Disconnect", int(PyObject*, PyObject*, PyObject*),                              \
    "int (PyObject *, PyObject *, PyObject *)")                                                              \
  X(Function, ClearWhileAlive, "_ClearWhileAlive", int(PyObject*), "int (PyObject *)")                      \
  X(Function, ClearHandler, "_ClearHandler", int(PyObject*), "int (PyObject *)")                            \
  X(Function, RemoveFromDict, "_RemoveFromDict", int(PyObject*, PyObject*), "int (PyObject *, PyObject *)") \
  X(Function, GetQObjectClass, "_GetQObjectClass", PyObject*(), "PyObject *(void)")

VORN_DECLARE_ENTRIES(VORNBASE_DESTROYABLE_ENTRIES)

// The three classes, filled by Bind() (new references kept for the life of
// the process), and CDestroyable's operation table.
inline PyTypeObject* CDestroyableType = nullptr;
inline const CDestroyableOps* CDestroyableTable = nullptr;
inline PyTypeObject* CHandlerRecordType = nullptr;
inline PyTypeObject* CEmissionStackItemType = nullptr;

// Imports vornbase.destroyable and binds the classes (checking their sizes),
// the shared variables and the functions, stopping at the first failure.
// Returns 0, or -1 with the binding error set.
inline int Bind() {
  vorn::binding::Importer importer(kModuleName);
  const bool ok =
      vorn::binding::KeepType(CDestroyableType, importer.TypeWithTable("CDestroyable", sizeof(CDestroyable), CDestroyableTable)) &&
      vorn::binding::KeepType(CHandlerRecordType, importer.Type("_CHandlerRecord", sizeof(CHandlerRecord))) &&
      vorn::binding::KeepType(CEmissionStackItemType, importer.Type("_CEmissionStackItem", sizeof(CEmissionStackItem))) &&
      VORN_BIND_ENTRIES(importer, VORNBASE_DESTROYABLE_ENTRIES);
  return ok ? 0 : -1;
}

}  // namespace vornbase::destroyable_api
