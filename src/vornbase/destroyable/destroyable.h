// Shared declarations of the destroyable module's own files.
#pragma once

#include <Python.h>

#include "common/pyref.h"
#include "vornbase/destroyable/destroyable_api.h"

namespace vornbase::destroyable {

using destroyable_api::CDestroyable;
using destroyable_api::CEmissionStackItem;
using destroyable_api::CHandlerRecord;

// Process-wide state, made when the module executes. Exported by address.
extern PyObject* gEmissionStack;         // list of _CEmissionStackItem, innermost last
extern PyObject* gClassSignalHandlers;   // signal name -> list of class-level records
extern PyObject* gSignalsForCls;         // exact class -> set of signal names
extern PyObject* kEmptyFrozenset;
extern int gLogAllEmissions;
extern PyObject* gQObjectClass;
extern int gTriedToImportQObject;

// Classes of the module.
extern PyTypeObject* gDestroyableType;
extern PyTypeObject* gHandlerRecordType;
extern PyTypeObject* gEmissionStackItemType;
extern PyTypeObject* gQtDestroyedCallbackType;
extern PyTypeObject* gNoObjCallbackType;
extern PyTypeObject* gNoArgCallbackType;

// Modules and interned names looked up once.
extern PyObject* gLoggingModule;
extern PyObject* gMiscutilsModule;
extern PyObject* gPrint;
struct Names {
  PyObject* destroy;
  PyObject* destroyed;
  PyObject* emit;
  PyObject* connect;
  PyObject* disconnect;
  PyObject* signals;
  PyObject* class_connect;
  PyObject* destroy_impl;
  PyObject* dict;
  PyObject* class_;
  PyObject* mro;
  PyObject* while_alive;
  PyObject* disconnect_on_destroy;
  PyObject* class_disconnect_on_destroy;
  PyObject* exception;
  PyObject* exc_info;
  PyObject* format;
  PyObject* clear;
  PyObject* union_;
};
extern Names gNames;

inline bool IsRecord(PyObject* obj) { return Py_TYPE(obj) == gHandlerRecordType; }
inline CHandlerRecord* AsRecord(PyObject* obj) { return reinterpret_cast<CHandlerRecord*>(obj); }
inline CDestroyable* AsDestroyable(PyObject* obj) { return reinterpret_cast<CDestroyable*>(obj); }

// records.cpp
int InitRecordTypes(PyObject* module);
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
int InitDestroyableType(PyObject* module);
// The truth of obj.destroyed(): 1, 0, or -1 with an error set.
int AskDestroyed(PyObject* obj);

// destruction.cpp
PyObject* Destroy(CDestroyable* self, int look_for_override);
PyObject* DestroyMethod(PyObject* self, PyObject*);
PyObject* DestroyedMethod(PyObject* self, PyObject*);
PyObject* DelMethod(PyObject* self, PyObject*);

// lifetime.cpp
int InitLifetimeTypes(PyObject* module);
int ClearWhileAlive(PyObject* record);
PyObject* GetQObjectClass();
PyObject* ConnectWhileAlive(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* DisconnectOnDestroy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* ClassConnect(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* ClassConnectWhileAlive(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* ClassDisconnect(PyObject* cls, PyObject* record);
PyObject* ClassDisconnectOnDestroy(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// adapters.cpp
int InitAdapterTypes(PyObject* module);
PyObject* NoObjCallback(PyObject* module, PyObject* callback);
PyObject* NoArgCallback(PyObject* module, PyObject* callback);

}  // namespace vornbase::destroyable
