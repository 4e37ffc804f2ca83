// CDestroyable: construction, the per-class signal set, connecting and
// disconnecting handlers of one object, and emitting.
#include "common/args.h"
#include "common/fastargs.h"
#include "common/module.h"
#include "vornbase/destroyable/destroyable.h"

namespace vornbase::destroyable {

using vorn::PyRef;

PyTypeObject* gDestroyableType = nullptr;

namespace {

const destroyable_api::CDestroyableOps kDestroyableOps{Destroy};

PyObject* DestroyableNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  CDestroyable* const obj = AsDestroyable(self);
  obj->ops = &kDestroyableOps;
  Py_INCREF(Py_None);
  obj->signal_catchers = Py_None;
  obj->destroyed = 0;
  return self;
}

// The first instance of each exact class fixes that class's signal set.
int RegisterSignals(PyObject* cls, PyObject* signals) {
  PyObject* const entry = PyDict_GetItemWithError(gSignalsForCls, cls);
  if (!entry && PyErr_Occurred()) return -1;
  if (!entry || entry == Py_None) {
    const PyRef names = PyRef::Steal(PySet_New(signals));
    if (!names || PySet_Add(names.get(), gNames.destroy) < 0) return -1;
    return PyDict_SetItem(gSignalsForCls, cls, names.get());
  }
  if (vorn::AssertionsEnabled()) {
    const PyRef keep = PyRef::Borrow(entry);
    const int has_destroy = PySequence_Contains(entry, gNames.destroy);
    if (has_destroy < 0) return -1;
    if (!has_destroy) {
      PyErr_SetNone(PyExc_AssertionError);
      return -1;
    }
  }
  return 0;
}

int DestroyableInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"signals", nullptr};
  PyObject* signals = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:CDestroyable", const_cast<char**>(kwlist), &signals)) return -1;
  PyRef given = PyRef::Borrow(signals);
  if (!given) given = PyRef::Steal(PyTuple_New(0));
  if (!given || RegisterSignals(reinterpret_cast<PyObject*>(Py_TYPE(self)), given.get()) < 0) return -1;
  PyObject* const map = PyDict_New();
  if (!map) return -1;
  CDestroyable* const obj = AsDestroyable(self);
  vorn::SetRef(obj->signal_catchers, map);
  obj->destroyed = 0;
  return 0;
}

int DestroyableTraverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(AsDestroyable(self)->signal_catchers);
  return 0;
}

int DestroyableClear(PyObject* self) {
  Py_INCREF(Py_None);
  vorn::SetRef(AsDestroyable(self)->signal_catchers, Py_None);
  return 0;
}

void DestroyableDealloc(PyObject* self) {
  PyTypeObject* const type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  Py_CLEAR(AsDestroyable(self)->signal_catchers);
  type->tp_free(self);
  if (type->tp_flags & Py_TPFLAGS_HEAPTYPE) Py_DECREF(type);
}

PyObject* TupleFrom(PyObject* const* items, Py_ssize_t n) {
  PyObject* const tuple = PyTuple_New(n);
  if (!tuple) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_INCREF(items[i]);
    PyTuple_SET_ITEM(tuple, i, items[i]);
  }
  return tuple;
}

// ---- signal sets ----

PyObject* Signals(PyObject* cls, PyObject*) {
  PyObject* const entry = PyDict_GetItemWithError(gSignalsForCls, cls);
  if (!entry && PyErr_Occurred()) return nullptr;
  PyObject* const answer = entry ? entry : kEmptyFrozenset;
  Py_INCREF(answer);
  return answer;
}

PyObject* AddSignal(PyObject* cls, PyObject* signal_name) {
  const PyRef current = PyRef::Steal(PyObject_CallMethodNoArgs(cls, gNames.signals));
  if (!current) return nullptr;
  const PyRef one = PyRef::Steal(PyTuple_Pack(1, signal_name));
  if (!one) return nullptr;
  const PyRef grown = PyRef::Steal(PyObject_CallMethodOneArg(current.get(), gNames.union_, one.get()));
  if (!grown || PyDict_SetItem(gSignalsForCls, cls, grown.get()) < 0) return nullptr;
  Py_RETURN_NONE;
}

// ---- connecting ----

PyObject* ConnectRecord(PyObject* self, PyObject* signal_name, PyObject* proc, PyObject* extra) {
  const PyRef declared = PyRef::Steal(PyObject_CallMethodNoArgs(self, gNames.signals));
  if (!declared) return nullptr;
  const int known = PySequence_Contains(declared.get(), signal_name);
  if (known < 0) return nullptr;
  if (!known) {
    PyErr_Format(PyExc_TypeError, "Bad signal %S passed to connect", signal_name);
    return nullptr;
  }
  PyObject* const map = AsDestroyable(self)->signal_catchers;
  if (map == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'get'");
    return nullptr;
  }
  const PyRef keep_map = PyRef::Borrow(map);
  PyRef record = PyRef::Steal(NewRecord(signal_name, proc, extra, Py_None));
  if (!record) return nullptr;
  PyRef handlers = PyRef::Borrow(PyDict_GetItemWithError(map, signal_name));
  if (!handlers) {
    if (PyErr_Occurred()) return nullptr;
    handlers = PyRef::Steal(PyList_New(0));
    if (!handlers || PyDict_SetItem(map, signal_name, handlers.get()) < 0) return nullptr;
  }
  if (PyList_Append(handlers.get(), record.get()) < 0) return nullptr;
  return record.release();
}

PyObject* Connect(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const kNames[] = {"signal_name", "proc"};
  PyObject* named[2];
  if (kwnames || nargs < 2) {
    if (!vorn::UnpackArgs("connect", args, nargs, kwnames, kNames, 2, 2, named)) return nullptr;
    const PyRef empty = PyRef::Steal(PyTuple_New(0));
    return empty ? ConnectRecord(self, named[0], named[1], empty.get()) : nullptr;
  }
  const PyRef extra = PyRef::Steal(TupleFrom(args + 2, nargs - 2));
  return extra ? ConnectRecord(self, args[0], args[1], extra.get()) : nullptr;
}

PyObject* DisconnectMethod(PyObject* self, PyObject* record) {
  if (record == Py_None) {
    if (vorn::AssertionsEnabled()) {
      PyErr_SetNone(PyExc_AssertionError);
      return nullptr;
    }
    Py_RETURN_NONE;
  }
  if (!CheckRecordArg(record, false)) return nullptr;
  const int destroyed = AskDestroyed(self);
  if (destroyed < 0) return nullptr;
  if (destroyed) {
    if (ClearHandler(record) < 0) return nullptr;
    Py_RETURN_NONE;
  }
  const PyRef map = PyRef::Borrow(AsDestroyable(self)->signal_catchers);
  if (Disconnect(map.get(), gClassSignalHandlers, record) < 0) return nullptr;
  Py_RETURN_NONE;
}

// Takes the first record whose proc == func out of `map`: 1 found, 0 not, -1.
int RemoveFirstByFunc(PyObject* map, PyObject* func) {
  const PyRef lists = PyRef::Steal(PyDict_Items(map));
  if (!lists) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lists.get()); ++i) {
    PyObject* const pair = PyList_GET_ITEM(lists.get(), i);
    PyObject* const handlers = PyTuple_GET_ITEM(pair, 1);
    if (!PyList_Check(handlers)) continue;
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(handlers); ++j) {
      const PyRef record = PyRef::Borrow(PyList_GET_ITEM(handlers, j));
      if (!IsRecord(record.get())) continue;
      const int same = PyObject_RichCompareBool(AsRecord(record.get())->proc, func, Py_EQ);
      if (same < 0) return -1;
      if (!same) continue;
      if (RemoveFromDict(map, record.get()) < 0 || ClearHandler(record.get()) < 0) return -1;
      return 1;
    }
  }
  return 0;
}

PyObject* DisconnectByFunc(PyObject* self, PyObject* func) {
  const int destroyed = AskDestroyed(self);
  if (destroyed < 0) return nullptr;
  if (destroyed) Py_RETURN_NONE;
  const PyRef map = PyRef::Borrow(AsDestroyable(self)->signal_catchers);
  int found = 0;
  if (map.get() != Py_None && PyDict_Check(map.get())) found = RemoveFirstByFunc(map.get(), func);
  if (found == 0) found = RemoveFirstByFunc(gClassSignalHandlers, func);
  if (found < 0) return nullptr;
  Py_RETURN_NONE;
}

// ---- emitting ----

PyObject* EmitMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs < 1) {
    PyErr_SetString(PyExc_TypeError, "emit() missing required argument 'signal_name' (pos 1)");
    return nullptr;
  }
  const PyRef map = PyRef::Borrow(AsDestroyable(self)->signal_catchers);
  if (map.get() == Py_None) Py_RETURN_NONE;
  const PyRef emitted = PyRef::Steal(TupleFrom(args + 1, nargs - 1));
  if (!emitted) return nullptr;
  const int stopped = Emit(self, map.get(), args[0], emitted.get());
  if (stopped < 0) return nullptr;
  return PyBool_FromLong(stopped);
}

PyObject* EmitStopByNameMethod(PyObject* self, PyObject* name) {
  if (EmitStopByName(self, name) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* NumCatchers(PyObject* self, PyObject* signal_name) {
  const int destroyed = AskDestroyed(self);
  if (destroyed < 0) return nullptr;
  PyObject* const map = AsDestroyable(self)->signal_catchers;
  if (destroyed || map == Py_None) return PyLong_FromLong(0);
  PyObject* const handlers = PyDict_GetItemWithError(map, signal_name);
  if (!handlers) return PyErr_Occurred() ? nullptr : PyLong_FromLong(0);
  const Py_ssize_t n = PyObject_Length(handlers);
  return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef kMethods[] = {
    {"__del__", DelMethod, METH_NOARGS, "Destroy the object unless it is already destroyed."},
    {"destroy", DestroyMethod, METH_NOARGS,
     "Emit \"destroy\", run each class's _destroy_impl from the most derived down and drop all handlers."},
    {"destroyed", DestroyedMethod, METH_NOARGS, "True once destroy() has started."},
    {"class_connect", vorn::MethodCast(ClassConnect), kFast | METH_CLASS,
     "Connect a handler to a signal of every instance of the class."},
    {"class_connect_while_alive",
     vorn::MethodCast(ClassConnectWhileAlive), kFast | METH_CLASS,
     "class_connect() until alive_obj is destroyed."},
    {"class_disconnect", ClassDisconnect, METH_O | METH_CLASS, "Remove a class-level connection."},
    {"_CDestroyable__class_disconnect_on_destroy",
     vorn::MethodCast(ClassDisconnectOnDestroy), kFast | METH_CLASS,
     nullptr},
    {"connect", vorn::MethodCast(Connect), kFast,
     "Connect proc to a signal; extra arguments follow the emitted ones. Returns the connection."},
    {"_CDestroyable__disconnect_on_destroy",
     vorn::MethodCast(DisconnectOnDestroy), kFast, nullptr},
    {"connect_while_alive", vorn::MethodCast(ConnectWhileAlive), kFast,
     "connect() until alive_obj is destroyed (or, for a Qt object, deleted)."},
    {"disconnect", DisconnectMethod, METH_O, "Remove a connection made by connect()."},
    {"disconnect_by_func", DisconnectByFunc, METH_O, "Remove the first connection whose handler equals func."},
    {"emit", vorn::MethodCast(EmitMethod), METH_FASTCALL,
     "Call every handler of the signal. True when one stopped the emission; None once destroyed."},
    {"emit_stop_by_name", EmitStopByNameMethod, METH_O,
     "Stop the innermost running emission of the named signal on this object."},
    {"signals", Signals, METH_NOARGS | METH_CLASS, "The set of signal names of the class."},
    {"add_signal", AddSignal, METH_O | METH_CLASS, "Add a signal name to the class's set."},
    {"num_catchers", NumCatchers, METH_O, "Number of instance handlers of the signal."},
    {nullptr, nullptr, 0, nullptr}};

PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>("Base of long-lived objects: named signals and explicit destruction.")},
    {Py_tp_new, reinterpret_cast<void*>(DestroyableNew)},
    {Py_tp_init, reinterpret_cast<void*>(DestroyableInit)},
    {Py_tp_dealloc, reinterpret_cast<void*>(DestroyableDealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(DestroyableTraverse)},
    {Py_tp_clear, reinterpret_cast<void*>(DestroyableClear)},
    {Py_tp_methods, kMethods},
    {0, nullptr}};
PyType_Spec kSpec{"destroyable.CDestroyable", sizeof(CDestroyable), 0,
                  Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, kSlots};

}  // namespace

int AskDestroyed(PyObject* obj) {
  const PyRef answer = PyRef::Steal(PyObject_CallMethodNoArgs(obj, gNames.destroyed));
  return answer ? PyObject_IsTrue(answer.get()) : -1;
}

int InitDestroyableType(PyObject* module) {
  gDestroyableType = vorn::AddHeapType(module, &kSpec);
  if (!gDestroyableType) return -1;
  return vorn::binding::PublishOpTable(gDestroyableType, &kDestroyableOps);
}

}  // namespace vornbase::destroyable
