// Emission: which handlers run, in which order, the stack of running
// emissions, stopping by name, and the print-every-handler switch.
#include "common/firsterror.h"
#include "common/methods.h"
#include "vornbase/destroyable/destroyable.h"

namespace vornbase::destroyable {

using vorn::PyRef;

namespace {

bool CheckList(PyObject* obj) {
  if (PyList_Check(obj)) return true;
  PyErr_Format(PyExc_TypeError, "Expected list, got %.200s", Py_TYPE(obj)->tp_name);
  return false;
}

// Appends the class-level records for `signal_name` whose class `obj` is an
// instance of. Records without a class (cleared ones left behind) are skipped.
int AppendClassHandlers(PyObject* obj, PyObject* signal_name, PyObject* handlers) {
  const PyRef registered = PyRef::Borrow(PyDict_GetItemWithError(gClassSignalHandlers, signal_name));
  if (!registered) return PyErr_Occurred() ? -1 : 0;
  if (!CheckList(registered.get())) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(registered.get()); ++i) {
    const PyRef record = PyRef::Borrow(PyList_GET_ITEM(registered.get(), i));
    if (!IsRecord(record.get())) {
      PyErr_Format(PyExc_TypeError, "Expected _CHandlerRecord, got %.200s", Py_TYPE(record.get())->tp_name);
      return -1;
    }
    const PyRef cls = PyRef::Borrow(AsRecord(record.get())->cls);
    if (cls.get() == Py_None) continue;
    const int match = PyObject_IsInstance(obj, cls.get());
    if (match < 0) return -1;
    if (match && PyList_Append(handlers, record.get()) < 0) return -1;
  }
  return 0;
}

// print("...".format(a, b)) through the interpreter's print.
int PrintFormatted(const char* pattern, PyObject* a, PyObject* b) {
  const PyRef fmt = PyRef::Steal(PyUnicode_FromString(pattern));
  if (!fmt) return -1;
  const PyRef text = PyRef::Steal(b ? PyObject_CallMethodObjArgs(fmt.get(), Name(&Names::format), a, b, nullptr)
                                    : PyObject_CallMethodObjArgs(fmt.get(), Name(&Names::format), a, nullptr));
  if (!text) return -1;
  const PyRef done = PyRef::Steal(PyObject_CallOneArg(gState->print.get(), text.get()));
  return done ? 0 : -1;
}

// Removes the innermost stack item, keeping any pending exception.
int PopEmission() {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  const Py_ssize_t n = PyList_GET_SIZE(gEmissionStack);
  int result = 0;
  if (n > 0 && PyList_SetSlice(gEmissionStack, n - 1, n, nullptr) < 0) result = -1;
  if (type) {
    if (result < 0) PyErr_Clear();
    PyErr_Restore(type, value, tb);
    return -1;
  }
  return result;
}

// One handler call of an emission, for a record already known to be one.
int CallHandler(PyObject* record_obj, PyObject* args) {
  if (!PyTuple_Check(args)) {
    PyErr_Format(PyExc_TypeError, "Expected tuple, got %.200s", Py_TYPE(args)->tp_name);
    return -1;
  }
  // The handler may disconnect (clear) its own record while it runs.
  const PyRef record = PyRef::Borrow(record_obj);
  CHandlerRecord* const rec = AsRecord(record_obj);
  const PyRef proc = PyRef::Borrow(rec->proc);
  PyRef call_args = PyRef::Borrow(args);
  if (PyTuple_Check(rec->extra) && PyTuple_GET_SIZE(rec->extra) > 0) {
    call_args = PyRef::Steal(PySequence_Concat(args, rec->extra));
    if (!call_args) return -1;
  }
  PyRef shown;
  if (gLogAllEmissions) {
    shown = PyRef::Steal(PyObject_Repr(proc.get()));
    if (!shown || PrintFormatted("Calling handler for signal {}: {}", rec->signal_name, shown.get()) < 0) return -1;
  }
  PyObject* const result = PyObject_Call(proc.get(), call_args.get(), nullptr);
  if (result) {
    Py_DECREF(result);
  } else if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
    // A Ctrl-C is the user's end of the program, not a handler's error:
    // logged and dropped here, the program would run on as if none came.
    // The emission holds it until its other handlers have run.
    return -1;
  } else {
    // The log names the handler even when nothing was printed before the call.
    PyRef name = shown;
    if (!name) {
      PyObject *type, *value, *tb;
      PyErr_Fetch(&type, &value, &tb);
      name = PyRef::Steal(PyObject_Repr(proc.get()));
      if (!name) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
        return -1;
      }
      PyErr_Restore(type, value, tb);
    }
    const PyRef message = PyRef::Steal(PyUnicode_FromString("Error during emit(): %r"));
    if (!message) return -1;
    if (LogPendingException(message.get(), name.get()) < 0) return -1;
  }
  if (gLogAllEmissions && PrintFormatted("Handler finished: {}", shown ? shown.get() : Py_None, nullptr) < 0) {
    return -1;
  }
  return 0;
}

}  // namespace

PyObject* GetLogAllEmissions() { return PyBool_FromLong(gLogAllEmissions); }

int SetLogAllEmissions(int on) {
  gLogAllEmissions = on ? 1 : 0;
  return 0;
}

PyObject* GetHandlers(PyObject* obj, PyObject* map, PyObject* signal_name) {
  PyRef handlers;
  if (map != Py_None) {
    if (!PyDict_Check(map)) {
      PyErr_Format(PyExc_TypeError, "Expected dict, got %.200s", Py_TYPE(map)->tp_name);
      return nullptr;
    }
    PyObject* const connected = PyDict_GetItemWithError(map, signal_name);
    if (!connected && PyErr_Occurred()) return nullptr;
    if (connected) {
      if (!CheckList(connected)) return nullptr;
      handlers = PyRef::Steal(PyList_GetSlice(connected, 0, PyList_GET_SIZE(connected)));
    }
  }
  if (!handlers) handlers = PyRef::Steal(PyList_New(0));
  if (!handlers || AppendClassHandlers(obj, signal_name, handlers.get()) < 0) return nullptr;
  return handlers.release();
}

int EmitToSingleHandler(PyObject* record, PyObject* args) {
  if (!CheckRecordArg(record, false)) return -1;
  return CallHandler(record, args);
}

int Emit(PyObject* obj, PyObject* map, PyObject* signal_name, PyObject* args) {
  const PyRef handlers = PyRef::Steal(GetHandlers(obj, map, signal_name));
  if (!handlers) return -2;
  if (PyList_GET_SIZE(handlers.get()) == 0) return 0;
  const PyRef item = PyRef::Steal(NewStackItem(obj, signal_name, handlers.get()));
  if (!item || PyList_Append(gEmissionStack, item.get()) < 0) return -2;
  const CEmissionStackItem* const running = vorn::As<CEmissionStackItem>(item.get());
  // A handler's Ctrl-C stops no other handler (a "destroy" emission's
  // clean-ups must all run); the first is raised once the emission ends.
  vorn::FirstError interrupt;
  int answer = 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(handlers.get()); ++i) {
    PyObject* const record = PyList_GET_ITEM(handlers.get(), i);
    if (!IsRecord(record)) {
      PyErr_Format(PyExc_TypeError, "Expected _CHandlerRecord, got %.200s", Py_TYPE(record)->tp_name);
      answer = -2;
      break;
    }
    if (AsRecord(record)->proc == Py_None) continue;
    if (CallHandler(record, args) < 0) {
      if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
        answer = -2;
        break;
      }
      interrupt.Take();
    }
    if (running->stopped) {
      answer = 1;
      break;
    }
  }
  // An error of the emission itself gives way to a Ctrl-C taken before it.
  if (answer == -2) interrupt.Take();
  interrupt.Restore();
  if (PopEmission() < 0) return -2;
  return answer;
}

int EmitStopByName(PyObject* obj, PyObject* signal_name) {
  for (Py_ssize_t i = PyList_GET_SIZE(gEmissionStack) - 1; i >= 0; --i) {
    if (i >= PyList_GET_SIZE(gEmissionStack)) continue;  // a comparison shrank the stack
    const PyRef entry = PyRef::Borrow(PyList_GET_ITEM(gEmissionStack, i));
    if (Py_TYPE(entry.get()) != vorn::AsType(gState->emission_stack_item_class)) {
      PyErr_Format(PyExc_TypeError, "Expected _CEmissionStackItem, got %.200s", Py_TYPE(entry.get())->tp_name);
      return -2;
    }
    CEmissionStackItem* const item = vorn::As<CEmissionStackItem>(entry.get());
    const int same_obj = PyObject_RichCompareBool(item->obj, obj, Py_EQ);
    if (same_obj < 0) return -2;
    if (!same_obj) continue;
    const int same_name = PyObject_RichCompareBool(item->signal_name, signal_name, Py_EQ);
    if (same_name < 0) return -2;
    if (same_name) {
      item->stopped = 1;
      return 0;
    }
  }
  return 0;
}

int Disconnect(PyObject* map, PyObject* registry, PyObject* record) {
  int found = 0;
  if (map != Py_None) {
    found = RemoveFromDict(map, record);
    if (found < 0) return -2;
  }
  if (!found) {
    found = RemoveFromDict(registry, record);
    if (found < 0) return -2;
  }
  if (ClearHandler(record) < 0) return -2;
  return found;
}

// ---- the print-every-handler switch, for scripts ----

namespace {

PyObject* PyGetLogAllEmissions(PyObject*, PyObject*) { return GetLogAllEmissions(); }

constexpr vorn::Params kSetLogAllEmissionsParams{"SetLogAllEmissions", {"log_all"}};

PyObject* PySetLogAllEmissions(PyObject*, PyObject* log_all) {
  const int on = PyObject_IsTrue(log_all);
  if (on < 0) return nullptr;
  SetLogAllEmissions(on);
  Py_RETURN_NONE;
}

}  // namespace

PyMethodDef kEmissionRows[] = {
    vorn::MethodNoArgs<&PyGetLogAllEmissions>("GetLogAllEmissions", "Whether every handler call is printed."),
    vorn::MethodO<&PySetLogAllEmissions>(kSetLogAllEmissionsParams, "Print every handler call when log_all is true."),
    vorn::kMethodsEnd};

}  // namespace vornbase::destroyable
