// Connections bound to the life of another object ("while alive"),
// class-level connections, and the Qt object class looked up once.
#include "common/fastargs.h"
#include "common/module.h"
#include "vornbase/destroyable/destroyable.h"

namespace vornbase::destroyable {

using vorn::PyRef;

PyTypeObject* gQtDestroyedCallbackType = nullptr;

namespace {

// Connected to a Qt object's destroyed signal: calls `target(alive, record)`
// whatever the signal passes.
struct QtDestroyedCallback {
  PyObject_HEAD
  PyObject* target;
  PyObject* alive;
  PyObject* record;
};

QtDestroyedCallback* AsCallback(PyObject* obj) { return reinterpret_cast<QtDestroyedCallback*>(obj); }

PyObject* CallbackCall(PyObject* self, PyObject*, PyObject* kwargs) {
  if (!vorn::NoKeywords("_QtDestroyedCallback", kwargs)) return nullptr;
  const QtDestroyedCallback* cb = AsCallback(self);
  return PyObject_CallFunctionObjArgs(cb->target, cb->alive, cb->record, nullptr);
}

int CallbackTraverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(AsCallback(self)->target);
  Py_VISIT(AsCallback(self)->alive);
  Py_VISIT(AsCallback(self)->record);
  return 0;
}

// A collected callback that Qt still calls holds None (the call fails).
int CallbackClear(PyObject* self) {
  QtDestroyedCallback* const cb = AsCallback(self);
  for (PyObject** slot : {&cb->target, &cb->alive, &cb->record}) {
    Py_INCREF(Py_None);
    vorn::SetRef(*slot, Py_None);
  }
  return 0;
}

void CallbackDealloc(PyObject* self) {
  PyTypeObject* const type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  Py_CLEAR(AsCallback(self)->target);
  Py_CLEAR(AsCallback(self)->alive);
  Py_CLEAR(AsCallback(self)->record);
  type->tp_free(self);
  Py_DECREF(type);
}

PyType_Slot kCallbackSlots[] = {{Py_tp_call, reinterpret_cast<void*>(CallbackCall)},
                                {Py_tp_dealloc, reinterpret_cast<void*>(CallbackDealloc)},
                                {Py_tp_traverse, reinterpret_cast<void*>(CallbackTraverse)},
                                {Py_tp_clear, reinterpret_cast<void*>(CallbackClear)},
                                {0, nullptr}};
PyType_Spec kCallbackSpec{"destroyable._QtDestroyedCallback", sizeof(QtDestroyedCallback), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, kCallbackSlots};

PyObject* NewCallback(PyObject* target, PyObject* alive, PyObject* record) {
  PyObject* const self = gQtDestroyedCallbackType->tp_alloc(gQtDestroyedCallbackType, 0);
  if (!self) return nullptr;
  QtDestroyedCallback* const cb = AsCallback(self);
  Py_INCREF(target);
  cb->target = target;
  Py_INCREF(alive);
  cb->alive = alive;
  Py_INCREF(record);
  cb->record = record;
  return self;
}

// 1 when `obj` is a Qt object (the Qt class could be imported), 0, -1.
int IsQtObject(PyObject* obj) {
  const PyRef qobject = PyRef::Steal(GetQObjectClass());
  if (!qobject) return -1;
  if (qobject.get() == Py_None) return 0;
  return PyObject_IsInstance(obj, qobject.get());
}

// Makes the reverse link on `alive`: when it goes away, `target(alive, record)`
// runs. Returns the link (a callable for Qt objects, else the reverse record).
PyObject* LinkToAlive(PyObject* alive, PyObject* target, PyObject* record) {
  const int qt = IsQtObject(alive);
  if (qt < 0) return nullptr;
  if (qt) {
    PyRef callback = PyRef::Steal(NewCallback(target, alive, record));
    if (!callback) return nullptr;
    const PyRef signal = PyRef::Steal(PyObject_GetAttr(alive, gNames.destroyed));
    if (!signal) return nullptr;
    const PyRef done = PyRef::Steal(PyObject_CallMethodOneArg(signal.get(), gNames.connect, callback.get()));
    if (!done) return nullptr;
    return callback.release();
  }
  return PyObject_CallMethodObjArgs(alive, gNames.connect, gNames.destroy, target, record, nullptr);
}

// Vector arguments: `signal_name`, `proc`, `alive_obj` (named), then extras.
struct AliveArgs {
  PyObject* signal_name;
  PyObject* proc;
  PyObject* alive;
  PyRef extra;
};

bool UnpackAliveArgs(const char* fname, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, AliveArgs& out) {
  static const char* const kNames[] = {"signal_name", "proc", "alive_obj"};
  PyObject* named[3];
  if (kwnames || nargs < 3) {
    if (!vorn::UnpackArgs(fname, args, nargs, kwnames, kNames, 3, 3, named)) return false;
    out.extra = PyRef::Steal(PyTuple_New(0));
  } else {
    for (int i = 0; i < 3; ++i) named[i] = args[i];
    out.extra = PyRef::Steal(PyTuple_New(nargs - 3));
    if (out.extra) {
      for (Py_ssize_t i = 3; i < nargs; ++i) {
        Py_INCREF(args[i]);
        PyTuple_SET_ITEM(out.extra.get(), i - 3, args[i]);
      }
    }
  }
  out.signal_name = named[0];
  out.proc = named[1];
  out.alive = named[2];
  return static_cast<bool>(out.extra);
}

// (signal_name, proc) + extra as a call of `method` on `target`.
PyObject* CallConnect(PyObject* target, PyObject* method, PyObject* signal_name, PyObject* proc, PyObject* extra) {
  const Py_ssize_t n = PyTuple_GET_SIZE(extra);
  const PyRef call_args = PyRef::Steal(PyTuple_New(n + 2));
  if (!call_args) return nullptr;
  Py_INCREF(signal_name);
  PyTuple_SET_ITEM(call_args.get(), 0, signal_name);
  Py_INCREF(proc);
  PyTuple_SET_ITEM(call_args.get(), 1, proc);
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_INCREF(PyTuple_GET_ITEM(extra, i));
    PyTuple_SET_ITEM(call_args.get(), i + 2, PyTuple_GET_ITEM(extra, i));
  }
  const PyRef bound = PyRef::Steal(PyObject_GetAttr(target, method));
  return bound ? PyObject_Call(bound.get(), call_args.get(), nullptr) : nullptr;
}

bool UnpackOtherHandler(const char* fname, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                        PyObject** out) {
  static const char* const kNames[] = {"other", "handler"};
  return vorn::UnpackArgs(fname, args, nargs, kwnames, kNames, 2, 2, out);
}

PyObject* RemoveClassRecord(PyObject* record) {
  if (record != Py_None && !CheckRecordArg(record, false)) return nullptr;
  if (RemoveFromDict(gClassSignalHandlers, record) < 0) return nullptr;
  if (ClearHandler(record) < 0) return nullptr;
  Py_RETURN_NONE;
}

}  // namespace

PyObject* GetQObjectClass() {
  if (!gTriedToImportQObject) {
    const PyRef fromlist = PyRef::Steal(Py_BuildValue("(s)", "QObject"));
    if (!fromlist) return nullptr;
    const PyRef module =
        PyRef::Steal(PyImport_ImportModuleLevel("guiutils.qt_base", nullptr, nullptr, fromlist.get(), 0));
    PyRef cls = module ? PyRef::Steal(PyObject_GetAttrString(module.get(), "QObject")) : PyRef();
    if (!cls) {
      if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
      PyErr_Clear();
      cls = PyRef::Borrow(Py_None);
    }
    vorn::SetRef(gQObjectClass, cls.release());
    gTriedToImportQObject = 1;
  }
  Py_INCREF(gQObjectClass);
  return gQObjectClass;
}

int ClearWhileAlive(PyObject* record) {
  if (record == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'while_alive'");
    return -1;
  }
  if (!CheckRecordArg(record, false)) return -1;
  CHandlerRecord* const rec = AsRecord(record);
  if (rec->while_alive == Py_None) return 0;
  // Cleared first, so that a nested or repeated call does nothing.
  const PyRef link = PyRef::Steal(rec->while_alive);
  Py_INCREF(Py_None);
  rec->while_alive = Py_None;
  if (!PyTuple_Check(link.get()) || PyTuple_GET_SIZE(link.get()) != 2) {
    PyErr_SetString(PyExc_TypeError, "while_alive must be an (alive object, link) pair");
    return -1;
  }
  PyObject* const alive = PyTuple_GET_ITEM(link.get(), 0);
  PyObject* const reverse = PyTuple_GET_ITEM(link.get(), 1);
  if (PyObject_TypeCheck(alive, gDestroyableType)) {
    const int gone = AskDestroyed(alive);
    if (gone < 0) return -1;
    if (gone) return 0;
    const PyRef done = PyRef::Steal(PyObject_CallMethodOneArg(alive, gNames.disconnect, reverse));
    return done ? 0 : -1;
  }
  const int qt = IsQtObject(alive);
  if (qt <= 0) return qt;
  const PyRef signal = PyRef::Steal(PyObject_GetAttr(alive, gNames.destroyed));
  const PyRef done = signal ? PyRef::Steal(PyObject_CallMethodOneArg(signal.get(), gNames.disconnect, reverse)) : PyRef();
  if (done) return 0;
  // The Qt object is already gone: nothing is left to disconnect.
  if (!PyErr_ExceptionMatches(PyExc_RuntimeError)) return -1;
  PyErr_Clear();
  return 0;
}

PyObject* ConnectWhileAlive(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  AliveArgs a;
  if (!UnpackAliveArgs("connect_while_alive", args, nargs, kwnames, a)) return nullptr;
  PyRef forward = PyRef::Steal(CallConnect(self, gNames.connect, a.signal_name, a.proc, a.extra.get()));
  if (!forward) return nullptr;
  const PyRef target = PyRef::Steal(PyObject_GetAttr(self, gNames.disconnect_on_destroy));
  if (!target) return nullptr;
  const PyRef reverse = PyRef::Steal(LinkToAlive(a.alive, target.get(), forward.get()));
  if (!reverse) return nullptr;
  const PyRef pair = PyRef::Steal(PyTuple_Pack(2, a.alive, reverse.get()));
  if (!pair || PyObject_SetAttr(forward.get(), gNames.while_alive, pair.get()) < 0) return nullptr;
  return forward.release();
}

PyObject* DisconnectOnDestroy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* named[2];
  if (!UnpackOtherHandler("__disconnect_on_destroy", args, nargs, kwnames, named)) return nullptr;
  return PyObject_CallMethodOneArg(self, gNames.disconnect, named[1]);
}

PyObject* ClassConnect(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const kNames[] = {"signal_name", "proc"};
  PyObject* named[2];
  PyRef extra;
  if (kwnames || nargs < 2) {
    if (!vorn::UnpackArgs("class_connect", args, nargs, kwnames, kNames, 2, 2, named)) return nullptr;
    extra = PyRef::Steal(PyTuple_New(0));
  } else {
    named[0] = args[0];
    named[1] = args[1];
    extra = PyRef::Steal(PyTuple_New(nargs - 2));
    for (Py_ssize_t i = 2; extra && i < nargs; ++i) {
      Py_INCREF(args[i]);
      PyTuple_SET_ITEM(extra.get(), i - 2, args[i]);
    }
  }
  if (!extra) return nullptr;
  PyRef record = PyRef::Steal(NewRecord(named[0], named[1], extra.get(), cls));
  if (!record) return nullptr;
  PyRef handlers = PyRef::Borrow(PyDict_GetItemWithError(gClassSignalHandlers, named[0]));
  if (!handlers) {
    if (PyErr_Occurred()) return nullptr;
    handlers = PyRef::Steal(PyList_New(0));
    if (!handlers || PyDict_SetItem(gClassSignalHandlers, named[0], handlers.get()) < 0) return nullptr;
  }
  if (PyList_Append(handlers.get(), record.get()) < 0) return nullptr;
  return record.release();
}

PyObject* ClassConnectWhileAlive(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  AliveArgs a;
  if (!UnpackAliveArgs("class_connect_while_alive", args, nargs, kwnames, a)) return nullptr;
  PyRef record = PyRef::Steal(CallConnect(cls, gNames.class_connect, a.signal_name, a.proc, a.extra.get()));
  if (!record) return nullptr;
  const PyRef target = PyRef::Steal(PyObject_GetAttr(cls, gNames.class_disconnect_on_destroy));
  if (!target) return nullptr;
  const PyRef reverse = PyRef::Steal(LinkToAlive(a.alive, target.get(), record.get()));
  if (!reverse) return nullptr;
  return record.release();
}

PyObject* ClassDisconnect(PyObject*, PyObject* record) { return RemoveClassRecord(record); }

PyObject* ClassDisconnectOnDestroy(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* named[2];
  if (!UnpackOtherHandler("__class_disconnect_on_destroy", args, nargs, kwnames, named)) return nullptr;
  return RemoveClassRecord(named[1]);
}

int InitLifetimeTypes(PyObject* module) {
  // Not published: only this module makes these callables.
  gQtDestroyedCallbackType = vorn::NewInternalHeapType(module, &kCallbackSpec);
  return gQtDestroyedCallbackType ? 0 : -1;
}

}  // namespace vornbase::destroyable
