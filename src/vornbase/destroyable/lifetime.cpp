// Connections bound to the life of another object ("while alive"),
// class-level connections, and the Qt object class looked up once.
#include "common/args.h"
#include "common/guard.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/types.h"
#include "vornbase/destroyable/destroyable.h"

namespace vornbase::destroyable {

using vorn::PyRef;

namespace {

// Connected to a Qt object's destroyed signal: calls `target(alive, record)`
// whatever the signal passes.
struct QtDestroyedCallback {
  PyObject_HEAD
  PyObject* target;
  // Strong references: NewCallback takes one to each field, so the alive object's Python wrapper
  // and the record last at least as long as this callback.
  PyObject* alive;
  PyObject* record;
};

// A collected callback that Qt still calls holds None (the call fails).
using CallbackRefs = NoneFields<QtDestroyedCallback, &QtDestroyedCallback::target, &QtDestroyedCallback::alive,
                                &QtDestroyedCallback::record>;

QtDestroyedCallback* AsCallback(PyObject* obj) { return vorn::As<QtDestroyedCallback>(obj); }

// The signal's positional arguments are ignored, while keyword arguments raise an error.
PyObject* CallbackCall(PyObject* self, PyObject*, PyObject* kwargs) {
  if (!vorn::NoKeywords("_QtDestroyedCallback", kwargs)) return nullptr;
  const QtDestroyedCallback* cb = AsCallback(self);
  // The order matches the (other, handler) parameters of the two disconnect-on-destroy methods:
  // alive arrives as other, record as handler.
  return PyObject_CallFunctionObjArgs(cb->target, cb->alive, cb->record, nullptr);
}

// The type takes part in garbage collection because it can sit in a cycle: ConnectWhileAlive
// stores the callback in the record's while_alive pair, and the callback holds that record.
PyType_Slot kCallbackSlots[] = {{Py_tp_call, vorn::SlotFn<&CallbackCall>},
                                {Py_tp_dealloc, vorn::SlotFn<&CallbackRefs::Dealloc>},
                                {Py_tp_traverse, vorn::SlotFn<&CallbackRefs::Traverse>},
                                {Py_tp_clear, vorn::SlotFn<&CallbackRefs::Clear>},
                                {0, nullptr}};
PyType_Spec kCallbackSpec{.name = "vornbase.destroyable._QtDestroyedCallback",
                          .basicsize = sizeof(QtDestroyedCallback),
                          .flags = vorn::kFinalGcTypeFlags,
                          .slots = kCallbackSlots};

PyObject* NewCallback(PyObject* target, PyObject* alive, PyObject* record) {
  PyTypeObject* const type = vorn::AsType(gState->qt_destroyed_callback_class);
  // The memory comes back zeroed, and nothing between here and the last of the three stores can
  // fail, so no caller ever sees a callback with a missing field.
  PyObject* const self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  QtDestroyedCallback* const cb = AsCallback(self);
  cb->target = vorn::NewRef(target);
  cb->alive = vorn::NewRef(alive);
  cb->record = vorn::NewRef(record);
  return self;
}

// 1 when `obj` is a Qt object (the Qt class could be imported), 0, -1.
// Until Qt's core module is loaded no object can be one, and loading it
// (and Qt) to say so would cost every process that links objects some 50 ms.
int IsQtObject(PyObject* obj) {
  // While Qt's core module is absent the answer is 0 and the flag stays unset, so a later call
  // looks again. Once GetQObjectClass has settled the class, this check is skipped.
  if (!gTriedToImportQObject) {
    const int loaded = PyDict_Contains(PyImport_GetModuleDict(), Name(&Names::qt_core));
    if (loaded <= 0) return loaded;
  }
  const PyRef qobject = PyRef::Steal(GetQObjectClass());
  if (!qobject) return -1;
  // None stands for a Qt class that could not be imported; passing it to PyObject_IsInstance would
  // raise a TypeError.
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
    const PyRef signal = PyRef::Steal(PyObject_GetAttr(alive, Name(&Names::destroyed)));
    if (!signal) return nullptr;
    const PyRef done = PyRef::Steal(PyObject_CallMethodOneArg(signal.get(), Name(&Names::connect), callback.get()));
    if (!done) return nullptr;
    // The caller must keep this very callable, since ClearWhileAlive passes it to the signal's
    // disconnect to undo the link.
    return callback.release();
  }
  // The record goes along as an extra argument. RunDestroy emits "destroy" with the object itself
  // as argument and CallHandler appends the extras, so (alive,) + (record,) becomes target(alive,
  // record), the same call that the Qt callback makes.
  return PyObject_CallMethodObjArgs(alive, Name(&Names::connect), Name(&Names::destroy), target, record, nullptr);
}

// (signal_name, proc, alive_obj, *extra) of connect_while_alive and
// class_connect_while_alive.
struct AliveArgs {
  PyObject* named[3];  // signal_name, proc, alive_obj
  PyRef extra;
};

constexpr vorn::Params kConnectWhileAliveParams{"connect_while_alive",
                                                {"signal_name", "proc", "alive_obj", "*extra"}, 3};
constexpr vorn::Params kClassConnectWhileAliveParams{"class_connect_while_alive",
                                                     {"signal_name", "proc", "alive_obj", "*extra"}, 3};

// (signal_name, proc) + extra as a call of `method` on `target`.
PyObject* CallConnect(PyObject* target, PyObject* method, PyObject* signal_name, PyObject* proc, PyObject* extra) {
  // With signal_name "x", proc f and extra (1, 2) the call becomes method("x", f, 1, 2). The extra
  // must be a tuple, as a tuple concatenates only with another tuple.
  const PyRef leading = PyRef::Steal(PyTuple_Pack(2, signal_name, proc));
  const PyRef call_args = leading ? PyRef::Steal(PySequence_Concat(leading.get(), extra)) : PyRef();
  if (!call_args) return nullptr;
  // Looked up by name on the target, so an override in a script class is the one that gets called.
  const PyRef bound = PyRef::Steal(PyObject_GetAttr(target, method));
  return bound ? PyObject_Call(bound.get(), call_args.get(), nullptr) : nullptr;
}

constexpr vorn::Params kDisconnectOnDestroyParams{"__disconnect_on_destroy", {"other", "handler"}};
constexpr vorn::Params kClassDisconnectOnDestroyParams{"__class_disconnect_on_destroy", {"other", "handler"}};
constexpr vorn::Params kClassConnectParams{"class_connect", {"signal_name", "proc", "*extra"}, 2};
constexpr vorn::Params kClassDisconnectParams{"class_disconnect", {"record"}};

// Shared by both class-level disconnect methods. A record that is not in the registry is no error:
// the result of the removal is only checked for failure, and the record is cleared either way.
PyObject* RemoveClassRecord(PyObject* record) {
  if (record != Py_None && !CheckRecordArg(record, false)) return nullptr;
  if (RemoveFromDict(gClassSignalHandlers, record) < 0) return nullptr;
  if (ClearHandler(record) < 0) return nullptr;
  Py_RETURN_NONE;
}

}  // namespace

// Returns a new reference to the class, or to None when it cannot be had. The outcome is cached,
// so after an ordinary import failure every later call answers None without trying again.
PyObject* GetQObjectClass() {
  if (!gTriedToImportQObject) {
    const PyRef module = vorn::Import("guiutils.qt_base");
    PyRef cls = module ? PyRef::Steal(PyObject_GetAttrString(module.get(), "QObject")) : PyRef();
    if (!cls) {
      // A KeyboardInterrupt or SystemExit is not an Exception and is passed on. The flag is then
      // still unset, so the next call repeats the import.
      if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
      PyErr_Clear();
      cls = PyRef::Borrow(Py_None);
    }
    vorn::SetRef(gQObjectClass, cls.release());
    gTriedToImportQObject = 1;
  }
  return vorn::NewRef(gQObjectClass);
}

// Undoes only the reverse link on the alive object; the record's own connection stays. RunDestroy
// reaches this through ClearLinks for each record of the dying object. A record without a link
// gives 0.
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
  // The local link took over the field's reference without adding one, so the field needs a new
  // value before any other code can run. The pair now lives until this function returns, and alive
  // and reverse below are borrowed from it.
  rec->while_alive = vorn::NewNone();
  // ConnectWhileAlive sets while_alive as an ordinary attribute, so its shape is checked before
  // the unchecked item macros read it. A wrong value has already been replaced by None here.
  if (!PyTuple_Check(link.get()) || PyTuple_GET_SIZE(link.get()) != 2) {
    PyErr_SetString(PyExc_TypeError, "while_alive must be an (alive object, link) pair");
    return -1;
  }
  PyObject* const alive = PyTuple_GET_ITEM(link.get(), 0);
  PyObject* const reverse = PyTuple_GET_ITEM(link.get(), 1);
  if (PyObject_TypeCheck(alive, vorn::AsType(gState->destroyable_class))) {
    // An alive object that is already destroyed needs no disconnect, as its own destroy() drops
    // its handlers. That includes a call made from its "destroy" emission, because RunDestroy sets
    // the destroyed flag before emitting.
    const int gone = AskDestroyed(alive);
    if (gone < 0) return -1;
    if (gone) return 0;
    const PyRef done = PyRef::Steal(PyObject_CallMethodOneArg(alive, Name(&Names::disconnect), reverse));
    return done ? 0 : -1;
  }
  const int qt = IsQtObject(alive);
  if (qt <= 0) return qt;
  // A failure of this look-up and one of the disconnect both leave done empty, so the RuntimeError
  // test below covers either of them.
  const PyRef signal = PyRef::Steal(PyObject_GetAttr(alive, Name(&Names::destroyed)));
  const PyRef done =
      signal ? PyRef::Steal(PyObject_CallMethodOneArg(signal.get(), Name(&Names::disconnect), reverse)) : PyRef();
  if (done) return 0;
  // The Qt object is already gone: nothing is left to disconnect.
  if (!PyErr_ExceptionMatches(PyExc_RuntimeError)) return -1;
  PyErr_Clear();
  return 0;
}

namespace {

// Makes two links: the forward connection on self, and a reverse one on alive that removes the
// forward one. The forward record is returned, so the caller can disconnect it like any other.
PyObject* ConnectWhileAlive(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  AliveArgs a;
  if (!UnpackWithExtra(kConnectWhileAliveParams, args, nargs, kwnames, a.named, a.extra)) return nullptr;
  PyObject* const alive = a.named[2];
  PyRef forward =
      PyRef::Steal(CallConnect(self, Name(&Names::connect), a.named[0], a.named[1], a.extra.get()));
  if (!forward) return nullptr;
  // A bound method, which holds a strong reference to self; whatever stores the target therefore
  // keeps self alive until the link is cleared.
  const PyRef target = PyRef::Steal(PyObject_GetAttr(self, Name(&Names::disconnect_on_destroy)));
  if (!target) return nullptr;
  const PyRef reverse = PyRef::Steal(LinkToAlive(alive, target.get(), forward.get()));
  if (!reverse) return nullptr;
  // ClearWhileAlive relies on this order: item 0 is the alive object, item 1 what has to be
  // disconnected from it.
  const PyRef pair = PyRef::Steal(PyTuple_Pack(2, alive, reverse.get()));
  if (!pair || PyObject_SetAttr(forward.get(), Name(&Names::while_alive), pair.get()) < 0) return nullptr;
  return forward.release();
}

// The target of the reverse link. The first argument, the object that went away, is accepted but
// not used; the record alone identifies the connection.
PyObject* DisconnectOnDestroy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* named[2];
  if (!kDisconnectOnDestroyParams.Unpack(args, nargs, kwnames, named)) return nullptr;
  return PyObject_CallMethodOneArg(self, Name(&Names::disconnect), named[1]);
}

// The record stores cls, and AppendClassHandlers tests each emitting object against it. A handler
// connected on a subclass thus runs for that subclass and those derived from it, not for plain
// instances of its base.
PyObject* ClassConnect(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* named[2];
  PyRef extra;
  if (!UnpackWithExtra(kClassConnectParams, args, nargs, kwnames, named, extra)) return nullptr;
  PyRef record = PyRef::Steal(NewRecord(named[0], named[1], extra.get(), cls));
  if (!record) return nullptr;
  PyRef handlers = PyRef::Borrow(PyDict_GetItemWithError(gClassSignalHandlers, named[0]));
  // A missing key returns null without an exception, so only a pending error, such as from an
  // unhashable signal name, ends the call.
  if (!handlers) {
    if (PyErr_Occurred()) return nullptr;
    handlers = PyRef::Steal(PyList_New(0));
    if (!handlers || PyDict_SetItem(gClassSignalHandlers, named[0], handlers.get()) < 0) return nullptr;
  }
  // Nothing looks for duplicates: connecting the same proc twice gives two records and two calls
  // per emission. GetHandlers puts these records after the object's own, in the order they were
  // connected.
  if (PyList_Append(handlers.get(), record.get()) < 0) return nullptr;
  return record.release();
}

PyObject* ClassConnectWhileAlive(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  AliveArgs a;
  if (!UnpackWithExtra(kClassConnectWhileAliveParams, args, nargs, kwnames, a.named, a.extra)) return nullptr;
  PyRef record =
      PyRef::Steal(CallConnect(cls, Name(&Names::class_connect), a.named[0], a.named[1], a.extra.get()));
  if (!record) return nullptr;
  // Bound to the class rather than to an instance, so the reverse link keeps no instance alive
  // through its target.
  const PyRef target = PyRef::Steal(PyObject_GetAttr(cls, Name(&Names::class_disconnect_on_destroy)));
  if (!target) return nullptr;
  const PyRef reverse = PyRef::Steal(LinkToAlive(a.named[2], target.get(), record.get()));
  if (!reverse) return nullptr;
  return record.release();
}

PyObject* ClassDisconnect(PyObject*, PyObject* record) { return RemoveClassRecord(record); }

// Takes the same (other, handler) pair as DisconnectOnDestroy, but removes the record from the
// class-level registry.
PyObject* ClassDisconnectOnDestroy(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* named[2];
  if (!kClassDisconnectOnDestroyParams.Unpack(args, nargs, kwnames, named)) return nullptr;
  return RemoveClassRecord(named[1]);
}

}  // namespace

// METH_CLASS passes the class as first argument, and ClassConnect stores that in its record.
// Without the flag an instance would be stored, and the isinstance test of a later emission would
// fail on it.
PyMethodDef kLifetimeRows[] = {
    vorn::Method<&ClassConnect>(kClassConnectParams, "Connect a handler to a signal of every instance of the class.",
                                METH_CLASS),
    vorn::Method<&ClassConnectWhileAlive>(kClassConnectWhileAliveParams,
                                          "class_connect() until alive_obj is destroyed.", METH_CLASS),
    vorn::MethodO<&ClassDisconnect>(kClassDisconnectParams, "Remove a class-level connection.", METH_CLASS),
    vorn::PrivateMethod<&ClassDisconnectOnDestroy>(
        "CDestroyable", kClassDisconnectOnDestroyParams,
        "Remove the class-level connection handler once other is destroyed.", METH_CLASS),
    vorn::PrivateMethod<&DisconnectOnDestroy>("CDestroyable", kDisconnectOnDestroyParams,
                                              "Remove the connection handler once other is destroyed."),
    vorn::Method<&ConnectWhileAlive>(kConnectWhileAliveParams,
                                     "connect() until alive_obj is destroyed (or, for a Qt object, deleted)."),
    vorn::kMethodsEnd};

// Must succeed before the first link to a Qt object is made, as NewCallback uses the type without
// checking it.
int MakeLifetimeClasses(PyObject* module) {
  // Not published: only this module makes these callables.
  gState->qt_destroyed_callback_class =
      PyRef::Steal(reinterpret_cast<PyObject*>(vorn::NewInternalHeapType(module, &kCallbackSpec)));
  return gState->qt_destroyed_callback_class ? 0 : -1;
}

}  // namespace vornbase::destroyable
