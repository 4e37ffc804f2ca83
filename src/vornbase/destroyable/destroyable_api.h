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
// set; those with an integer answer return -2 on failure.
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

// Type texts of the exported entries.
inline constexpr char kObjectType[] = "PyObject *";
inline constexpr char kIntType[] = "int";
inline constexpr char kGetLogAllEmissionsType[] = "PyObject *(void)";
inline constexpr char kSetLogAllEmissionsType[] = "int (int)";
inline constexpr char kEmitType[] = "int (PyObject *, PyObject *, PyObject *, PyObject *)";
inline constexpr char kEmitStopByNameType[] = "int (PyObject *, PyObject *)";
inline constexpr char kGetHandlersType[] = "PyObject *(PyObject *, PyObject *, PyObject *)";
inline constexpr char kEmitToSingleHandlerType[] = "int (PyObject *, PyObject *)";
inline constexpr char kDisconnectType[] = "int (PyObject *, PyObject *, PyObject *)";
inline constexpr char kClearWhileAliveType[] = "int (PyObject *)";
inline constexpr char kClearHandlerType[] = "int (PyObject *)";
inline constexpr char kRemoveFromDictType[] = "int (PyObject *, PyObject *)";
inline constexpr char kGetQObjectClassType[] = "PyObject *(void)";

// Filled by Bind(). The shared variables are bound by address: read them
// through the pointer every time.
inline PyTypeObject* CDestroyableType = nullptr;
inline const CDestroyableOps* CDestroyableTable = nullptr;
inline PyTypeObject* CHandlerRecordType = nullptr;
inline PyTypeObject* CEmissionStackItemType = nullptr;

inline PyObject** gEmissionStack = nullptr;
inline PyObject** gClassSignalHandlers = nullptr;
inline PyObject** gSignalsForCls = nullptr;
inline PyObject** kEmptyFrozenset = nullptr;
inline int* gLogAllEmissions = nullptr;
inline PyObject** gQObjectClass = nullptr;
inline int* gTriedToImportQObject = nullptr;

inline PyObject* (*GetLogAllEmissions)() = nullptr;
inline int (*SetLogAllEmissions)(int) = nullptr;
// (object, handler map or None, signal name, argument tuple) -> 1 stopped, 0 not, -2
inline int (*Emit)(PyObject*, PyObject*, PyObject*, PyObject*) = nullptr;
inline int (*EmitStopByName)(PyObject*, PyObject*) = nullptr;
inline PyObject* (*GetHandlers)(PyObject*, PyObject*, PyObject*) = nullptr;
inline int (*EmitToSingleHandler)(PyObject*, PyObject*) = nullptr;
// (handler map or None, class-level registry, record) -> 1 removed, 0 not, -2
inline int (*Disconnect)(PyObject*, PyObject*, PyObject*) = nullptr;
inline int (*ClearWhileAlive)(PyObject*) = nullptr;
inline int (*ClearHandler)(PyObject*) = nullptr;
inline int (*RemoveFromDict)(PyObject*, PyObject*) = nullptr;
inline PyObject* (*GetQObjectClass)() = nullptr;

// Binds the classes, the shared variables and the functions. Returns 0, or -1
// with the binding error set.
inline int Bind() {
  vorn::binding::Importer im(kModuleName);
  if (!im.ok()) return -1;
  PyTypeObject* const types[] = {
      im.TypeWithTable("CDestroyable", sizeof(CDestroyable), CDestroyableTable),
      im.Type("_CHandlerRecord", sizeof(CHandlerRecord)),
      im.Type("_CEmissionStackItem", sizeof(CEmissionStackItem)),
  };
  for (PyTypeObject* t : types) {
    if (!t) {
      for (PyTypeObject* u : types) Py_XDECREF(u);
      return -1;
    }
  }
  // Module classes live as long as the process: keep the references.
  CDestroyableType = types[0];
  CHandlerRecordType = types[1];
  CEmissionStackItemType = types[2];
  const bool ok = im.Constant("_gEmissionStack", kObjectType, gEmissionStack) &&
                  im.Constant("_gClassSignalHandlers", kObjectType, gClassSignalHandlers) &&
                  im.Constant("_gSignalsForCls", kObjectType, gSignalsForCls) &&
                  im.Constant("_kEmptyFrozenset", kObjectType, kEmptyFrozenset) &&
                  im.Constant("_gLogAllEmissions", kIntType, gLogAllEmissions) &&
                  im.Constant("_gQObjectClass", kObjectType, gQObjectClass) &&
                  im.Constant("_gTriedToImportQObject", kIntType, gTriedToImportQObject) &&
                  im.Function("GetLogAllEmissions", kGetLogAllEmissionsType, GetLogAllEmissions) &&
                  im.Function("SetLogAllEmissions", kSetLogAllEmissionsType, SetLogAllEmissions) &&
                  im.Function("_Emit", kEmitType, Emit) &&
                  im.Function("_EmitStopByName", kEmitStopByNameType, EmitStopByName) &&
                  im.Function("_GetHandlers", kGetHandlersType, GetHandlers) &&
                  im.Function("_EmitToSingleHandler", kEmitToSingleHandlerType, EmitToSingleHandler) &&
                  im.Function("_Disconnect", kDisconnectType, Disconnect) &&
                  im.Function("_ClearWhileAlive", kClearWhileAliveType, ClearWhileAlive) &&
                  im.Function("_ClearHandler", kClearHandlerType, ClearHandler) &&
                  im.Function("_RemoveFromDict", kRemoveFromDictType, RemoveFromDict) &&
                  im.Function("_GetQObjectClass", kGetQObjectClassType, GetQObjectClass);
  return ok ? 0 : -1;
}

}  // namespace vornbase::destroyable_api
