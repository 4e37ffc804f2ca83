// CDestroyable: construction, the per-class signal set, connecting and
// disconnecting handlers of one object, and emitting.
#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/types.h"
#include "vornbase/destroyable/destroyable.h"

namespace vornbase::destroyable {

using vorn::PyRef;

namespace {

// Subclasses in other modules reach these slots through vorn::BoundBase: the
// traverse visits the instance's heap type, the dealloc frees the memory and
// drops the instance's reference to its type, as the common recipe does.
using DestroyableRefs = NoneFields<CDestroyable, &CDestroyable::signal_catchers>;

// The table for plain instances, with Destroy as its one entry. DestroyableNew stores its address
// in the object, so it has static lifetime and must outlast every instance.
const destroyable_api::CDestroyableOps kDestroyableOps{Destroy};

// Leaves a usable object even if a subclass never calls __init__: signal_catchers is None rather
// than null, which emit and num_catchers accept and connect reports as an error.
PyObject* DestroyableNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  CDestroyable* const obj = AsDestroyable(self);
  // A native subclass replaces this pointer after calling this function through tp_new, so code
  // must reach operations through ops and not assume this table.
  obj->ops = &kDestroyableOps;
  obj->signal_catchers = vorn::NewNone();
  obj->destroyed = 0;
  return self;
}

// The first instance of each exact class fixes that class's signal set.
int RegisterSignals(PyObject* cls, PyObject* signals) {
  // The lookup returns null both for a missing key and for a failure; only PyErr_Occurred tells
  // them apart. A None entry counts as missing.
  PyObject* const entry = PyDict_GetItemWithError(gSignalsForCls, cls);
  if (!entry && PyErr_Occurred()) return -1;
  if (!entry || entry == Py_None) {
    // Copies the names into a new set and adds "destroy", so the caller's iterable is left alone.
    // For example, ("moved",) gives {"moved", "destroy"}, and no signals at all gives {"destroy"}.
    const PyRef names = PyRef::Steal(PySet_New(signals));
    if (!names || PySet_Add(names.get(), Name(&Names::destroy)) < 0) return -1;
    return PyDict_SetItem(gSignalsForCls, cls, names.get());
  }
  // An existing entry is not extended, and the signals given by later instances are ignored. The
  // entry, which AddSignal or a script may also have stored, must already hold "destroy"; this is
  // checked only while assertions are on.
  if (vorn::AssertionsEnabled()) {
    // The membership test can run script code through hashing or comparison, and that code could
    // drop the entry from the table, so a reference is held.
    const PyRef keep = PyRef::Borrow(entry);
    const int has_destroy = PySequence_Contains(entry, Name(&Names::destroy));
    if (has_destroy < 0) return -1;
    if (!has_destroy) {
      PyErr_SetNone(PyExc_AssertionError);
      return -1;
    }
  }
  return 0;
}

constexpr vorn::Params kInitParams{"CDestroyable", {"signals"}, 0};

// Registers under the object's exact type, so a subclass gets an entry of its own. The new map is
// made before any field changes, so a failure leaves the object as it was. Calling __init__ again
// drops the instance connections and sets destroyed back to 0.
int DestroyableInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* signals[1];
  if (!kInitParams.Unpack(args, kwargs, signals)) return -1;
  PyRef given = PyRef::Borrow(signals[0]);
  if (!given) given = PyRef::Steal(PyTuple_New(0));
  if (!given || RegisterSignals(reinterpret_cast<PyObject*>(Py_TYPE(self)), given.get()) < 0) return -1;
  PyObject* const map = PyDict_New();
  if (!map) return -1;
  CDestroyable* const obj = AsDestroyable(self);
  vorn::SetRef(obj->signal_catchers, map);
  obj->destroyed = 0;
  return 0;
}

// ---- signal sets ----

PyObject* Signals(PyObject* cls, PyObject*) {
  PyObject* const entry = PyDict_GetItemWithError(gSignalsForCls, cls);
  if (!entry && PyErr_Occurred()) return nullptr;
  // Returns the stored set itself. Base classes are not searched: a subclass with no entry yet
  // reads as empty even if its base has signals.
  return vorn::NewRef(entry ? entry : kEmptyFrozenset);
}

constexpr vorn::Params kAddSignalParams{"add_signal", {"signal_name"}};

// Reads the current set through the class's signals method, so an override counts, then stores the
// union as a new object under cls alone. A set fetched earlier therefore does not change.
PyObject* AddSignal(PyObject* cls, PyObject* signal_name) {
  const PyRef current = PyRef::Steal(PyObject_CallMethodNoArgs(cls, Name(&Names::signals)));
  if (!current) return nullptr;
  // union takes an iterable, so the name is wrapped in a tuple. Passed bare, "moved" would add the
  // letters m, o, v, e and d.
  const PyRef one = PyRef::Steal(PyTuple_Pack(1, signal_name));
  if (!one) return nullptr;
  const PyRef grown = PyRef::Steal(PyObject_CallMethodOneArg(current.get(), Name(&Names::union_), one.get()));
  if (!grown || PyDict_SetItem(gSignalsForCls, cls, grown.get()) < 0) return nullptr;
  Py_RETURN_NONE;
}

// ---- connecting ----

PyObject* ConnectRecord(PyObject* self, PyObject* signal_name, PyObject* proc, PyObject* extra) {
  // Asked through the script-visible method, so an overriding signals decides which names may be
  // connected.
  const PyRef declared = PyRef::Steal(PyObject_CallMethodNoArgs(self, Name(&Names::signals)));
  if (!declared) return nullptr;
  const int known = PySequence_Contains(declared.get(), signal_name);
  if (known < 0) return nullptr;
  if (!known) {
    PyErr_Format(PyExc_TypeError, "Bad signal %S passed to connect", signal_name);
    return nullptr;
  }
  PyObject* const map = AsDestroyable(self)->signal_catchers;
  // The map is None until __init__ has run. The error is the one Python gives for calling get on
  // None.
  if (map == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'get'");
    return nullptr;
  }
  // Looking up signal_name can run its __hash__ or __eq__, and such code could replace
  // signal_catchers; the reference keeps this map alive until the end.
  const PyRef keep_map = PyRef::Borrow(map);
  // cls is None because the connection belongs to one object, not to a class. The record is made
  // before the list, so a failed allocation leaves no empty list in the map.
  PyRef record = PyRef::Steal(NewRecord(signal_name, proc, extra, Py_None));
  if (!record) return nullptr;
  PyRef handlers = PyRef::Borrow(PyDict_GetItemWithError(map, signal_name));
  if (!handlers) {
    if (PyErr_Occurred()) return nullptr;
    handlers = PyRef::Steal(PyList_New(0));
    if (!handlers || PyDict_SetItem(map, signal_name, handlers.get()) < 0) return nullptr;
  }
  // The list takes its own reference and the caller gets another, so the returned handle stays
  // valid after a disconnect. Appending keeps the handlers in connection order.
  if (PyList_Append(handlers.get(), record.get()) < 0) return nullptr;
  return record.release();
}

constexpr vorn::Params kConnectParams{"connect", {"signal_name", "proc", "*extra"}, 2};

// Arguments after the first two go into extra: connect("moved", f, 1, 2) gives named = {"moved",
// f} and extra = (1, 2).
PyObject* Connect(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* named[2];
  PyRef extra;
  if (!UnpackWithExtra(kConnectParams, args, nargs, kwnames, named, extra)) return nullptr;
  return ConnectRecord(self, named[0], named[1], extra.get());
}

constexpr vorn::Params kDisconnectParams{"disconnect", {"record"}};

PyObject* DisconnectMethod(PyObject* self, PyObject* record) {
  // None is a caller error while assertions are on and is ignored when they are off.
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
  // Once the object is destroyed its lists are not searched. Emptying the record is enough, as it
  // drops the references to the handler and its arguments.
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
  // Works on a snapshot of the pairs, because comparing handlers can run script code that changes
  // the map. "First" means the order of the map's keys, then connection order within each list.
  const PyRef lists = PyRef::Steal(PyDict_Items(map));
  if (!lists) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lists.get()); ++i) {
    PyObject* const pair = PyList_GET_ITEM(lists.get(), i);
    PyObject* const handlers = PyTuple_GET_ITEM(pair, 1);
    if (!PyList_Check(handlers)) continue;
    // The size is read again on each pass since a comparison may shorten the list. The reference
    // taken below keeps the record alive for the same reason.
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(handlers); ++j) {
      const PyRef record = PyRef::Borrow(PyList_GET_ITEM(handlers, j));
      if (!IsRecord(record.get())) continue;
      // Equality and not identity: each access to obj.method makes a new bound method object, and
      // two of these are equal without being the same.
      const int same = PyObject_RichCompareBool(AsRecord(record.get())->proc, func, Py_EQ);
      if (same < 0) return -1;
      if (!same) continue;
      if (RemoveFromDict(map, record.get()) < 0 || ClearHandler(record.get()) < 0) return -1;
      return 1;
    }
  }
  return 0;
}

constexpr vorn::Params kDisconnectByFuncParams{"disconnect_by_func", {"func"}};

PyObject* DisconnectByFunc(PyObject* self, PyObject* func) {
  const int destroyed = AskDestroyed(self);
  if (destroyed < 0) return nullptr;
  if (destroyed) Py_RETURN_NONE;
  const PyRef map = PyRef::Borrow(AsDestroyable(self)->signal_catchers);
  int found = 0;
  if (map.get() != Py_None && PyDict_Check(map.get())) found = RemoveFirstByFunc(map.get(), func);
  // The class table is searched only when the object had no match, so one call removes at most one
  // connection. An error from the first search skips this one, and finding nothing is not an
  // error.
  if (found == 0) found = RemoveFirstByFunc(gClassSignalHandlers, func);
  if (found < 0) return nullptr;
  Py_RETURN_NONE;
}

// ---- emitting ----

constexpr vorn::Params kEmitParams{"emit", {"signal_name", "*args"}, 1};

PyObject* EmitMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* named[2];
  if (!kEmitParams.UnpackPositional(args, nargs, named)) return nullptr;
  // Holding the map keeps it alive while handlers run, even if one of them makes the object drop
  // it.
  const PyRef map = PyRef::Borrow(AsDestroyable(self)->signal_catchers);
  if (map.get() == Py_None) Py_RETURN_NONE;
  // args[0] is the signal name and the rest is what the handlers receive: emit("moved", 3, 4)
  // passes on (3, 4). The required name keeps nargs - 1 from going below zero.
  const PyRef emitted = PyRef::Steal(TupleFrom(args + 1, nargs - 1));
  if (!emitted) return nullptr;
  const int stopped = Emit(self, map.get(), args[0], emitted.get());
  if (stopped < 0) return nullptr;
  return PyBool_FromLong(stopped);
}

constexpr vorn::Params kEmitStopByNameParams{"emit_stop_by_name", {"signal_name"}};

PyObject* EmitStopByNameMethod(PyObject* self, PyObject* name) {
  if (EmitStopByName(self, name) < 0) return nullptr;
  Py_RETURN_NONE;
}

constexpr vorn::Params kNumCatchersParams{"num_catchers", {"signal_name"}};

PyObject* NumCatchers(PyObject* self, PyObject* signal_name) {
  const int destroyed = AskDestroyed(self);
  if (destroyed < 0) return nullptr;
  // Read after AskDestroyed, not before, because that call may run script code that replaces the
  // map.
  PyObject* const map = AsDestroyable(self)->signal_catchers;
  if (destroyed || map == Py_None) return PyLong_FromLong(0);
  PyObject* const handlers = PyDict_GetItemWithError(map, signal_name);
  // A signal without handlers usually has no key at all, since RemoveFromDict deletes a list that
  // becomes empty.
  if (!handlers) return PyErr_Occurred() ? nullptr : PyLong_FromLong(0);
  const Py_ssize_t n = PyObject_Length(handlers);
  return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}

// The class keeps the name scripts and messages have always shown.
constexpr char kClassName[] = "destroyable.CDestroyable";

}  // namespace

// The METH_CLASS rows receive the class as first argument even when called on an instance, which
// is how ConnectRecord's call on self finds the set of the object's own type.
PyMethodDef kObjectRows[] = {
    vorn::Method<&Connect>(
        kConnectParams, "Connect proc to a signal; extra arguments follow the emitted ones. Returns the connection."),
    vorn::MethodO<&DisconnectMethod>(kDisconnectParams, "Remove a connection made by connect()."),
    vorn::MethodO<&DisconnectByFunc>(kDisconnectByFuncParams, "Remove the first connection whose handler equals func."),
    vorn::Method<&EmitMethod>(
        kEmitParams, "Call every handler of the signal. True when one stopped the emission; None once destroyed."),
    vorn::MethodO<&EmitStopByNameMethod>(kEmitStopByNameParams,
                                         "Stop the innermost running emission of the named signal on this object."),
    vorn::MethodNoArgs<&Signals>("signals", "The set of signal names of the class.", METH_CLASS),
    vorn::MethodO<&AddSignal>(kAddSignalParams, "Add a signal name to the class's set.", METH_CLASS),
    vorn::MethodO<&NumCatchers>(kNumCatchersParams, "Number of instance handlers of the signal."),
    vorn::kMethodsEnd};

// Calls the destroyed method instead of reading the field, so an override is respected. Returns 1,
// 0, or -1 with an error set. It can run arbitrary script code, so callers should fetch borrowed
// pointers afterwards.
int AskDestroyed(PyObject* obj) {
  const PyRef answer = PyRef::Steal(PyObject_CallMethodNoArgs(obj, Name(&Names::destroyed)));
  return answer ? PyObject_IsTrue(answer.get()) : -1;
}

// The methods table must live as long as the type, because CPython's method descriptors keep
// pointers into it.
int AddDestroyableClass(PyObject* module, PyMethodDef* methods) {
  PyType_Slot slots[] = {
      vorn::DocSlot("CDestroyable", kInitParams, "Base of long-lived objects: named signals and explicit destruction."),
      {Py_tp_new, vorn::SlotFn<&DestroyableNew>},
      {Py_tp_init, vorn::SlotFn<&DestroyableInit>},
      {Py_tp_dealloc, vorn::SlotFn<&DestroyableRefs::Dealloc>},
      {Py_tp_traverse, vorn::SlotFn<&DestroyableRefs::Traverse>},
      {Py_tp_clear, vorn::SlotFn<&DestroyableRefs::Clear>},
      {Py_tp_methods, methods},
      {0, nullptr}};
  PyType_Spec spec{.name = kClassName, .basicsize = sizeof(CDestroyable), .flags = vorn::kGcTypeFlags, .slots = slots};
  PyTypeObject* const type = vorn::AddHeapType(module, &spec);
  if (!type) return -1;
  gState->destroyable_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  // Publishes the table on the type as well as in each instance, so that a module binding to the
  // class can copy it before any object exists.
  return vorn::binding::PublishOpTable(type, &kDestroyableOps);
}

}  // namespace vornbase::destroyable
