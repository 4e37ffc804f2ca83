// Explicit destruction: destroy, destroyed and __del__.
//
// destroy() runs to the end even when a step fails: the object always ends
// without handlers and lifetime links, and the first failure is raised
// afterwards, a Ctrl-C before any other. An object stuck half-destroyed
// would keep other objects alive and go on receiving their "destroy"
// emissions.
#include "common/args.h"
#include "common/attr.h"
#include "common/guard.h"
#include "common/firsterror.h"
#include "common/methods.h"
#include "vornbase/destroyable/destroyable.h"

namespace vornbase::destroyable {

using vorn::FirstError;
using vorn::PyRef;

namespace {

// The _destroy_impl each class defines in its own body, most derived first.
PyObject* GetImplList(PyObject* self) {
  const PyRef cls = PyRef::Steal(PyObject_GetAttr(self, Name(&Names::class_)));
  if (!cls) return nullptr;
  const PyRef mro = PyRef::Steal(PyObject_GetAttr(cls.get(), Name(&Names::mro)));
  if (!mro) return nullptr;
  const PyRef seq = PyRef::Steal(PySequence_Fast(mro.get(), "__mro__ is not a sequence"));
  if (!seq) return nullptr;
  PyRef impls = PyRef::Steal(PyList_New(0));
  if (!impls) return nullptr;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
    PyObject* const klass = PySequence_Fast_GET_ITEM(seq.get(), i);
    PyRef own;
    // From 3.12 on the builtin classes (object) keep no tp_dict: they are
    // asked for __dict__ like any other class object.
    if (PyType_Check(klass) && vorn::As<PyTypeObject>(klass)->tp_dict) {
      own = PyRef::Borrow(vorn::As<PyTypeObject>(klass)->tp_dict);
    } else {
      own = PyRef::Steal(PyObject_GetAttr(klass, Name(&Names::dict)));
      if (!own) return nullptr;
    }
    PyRef impl;
    if (PyDict_Check(own.get())) {
      impl = PyRef::Borrow(PyDict_GetItemWithError(own.get(), Name(&Names::destroy_impl)));
      if (!impl && PyErr_Occurred()) return nullptr;
    } else if (own) {
      impl = PyRef::Steal(PyObject_GetItem(own.get(), Name(&Names::destroy_impl)));
      if (!impl) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) return nullptr;
        PyErr_Clear();
      }
    }
    if (impl && impl.get() != Py_None && PyList_Append(impls.get(), impl.get()) < 0) return nullptr;
  }
  return impls.release();
}

// The failures of destroy's steps. A Ctrl-C goes before any other failure:
// it is the user's end of the program, which a failure taken earlier must
// not hide.
class Failures {
 public:
  void Take() { (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) ? interrupt_ : error_).Take(); }
  PyObject* Result() { return interrupt_.Restore() ? nullptr : error_.Result(); }

 private:
  FirstError interrupt_;
  FirstError error_;
};

// Logs the pending error of the implementation impl; -1 when that fails.
int LogImplError(PyObject* impl) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  const PyRef shown = PyRef::Steal(PyObject_Repr(impl));
  if (!shown) {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return -1;
  }
  const PyRef message = PyRef::Steal(PyUnicode_FromFormat("Exception raised while calling: %U", shown.get()));
  PyErr_Restore(type, value, tb);
  if (!message) return -1;
  return LogPendingException(message.get(), nullptr);
}

// Calls each implementation; their errors are logged and never stop the
// rest. A Ctrl-C is not logged but taken, to end the program once the
// clean-ups have run: logged, it would be lost and the program run on.
void RunImpls(PyObject* self, PyObject* impls, Failures& failures) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(impls); ++i) {
    PyObject* const impl = PyList_GET_ITEM(impls, i);
    const PyRef result = PyRef::Steal(PyObject_CallOneArg(impl, self));
    if (result) continue;
    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) || LogImplError(impl) < 0) failures.Take();
  }
}

// Ends the lifetime link of every handler record of the object; the records
// stay as they are. Every link is tried even when one fails.
void ClearLinks(PyObject* map, Failures& error) {
  const PyRef lists = PyRef::Steal(PyDict_Values(map));
  if (!lists) return error.Take();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lists.get()); ++i) {
    const PyRef records = PyRef::Steal(PySequence_List(PyList_GET_ITEM(lists.get(), i)));
    if (!records) {
      error.Take();
      continue;
    }
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(records.get()); ++j) {
      if (ClearWhileAlive(PyList_GET_ITEM(records.get(), j)) < 0) error.Take();
    }
  }
}

// Native objects mostly have no __dict__: that is no error, so none is built.
void EmptyInstanceDict(PyObject* self, Failures& error) {
  PyRef dict;
  const int found = vorn::LookupOptionalAttr(self, Name(&Names::dict), dict);
  if (found < 0) error.Take();
  if (found <= 0) return;
  if (PyDict_Check(dict.get())) {
    PyDict_Clear(dict.get());
    return;
  }
  const PyRef done = PyRef::Steal(PyObject_CallMethodNoArgs(dict.get(), Name(&Names::clear)));
  if (!done) error.Take();
}

PyObject* RunDestroy(CDestroyable* obj) {
  PyObject* const self = reinterpret_cast<PyObject*>(obj);
  const PyRef keep = PyRef::Borrow(self);
  const int already = AskDestroyed(self);
  if (already < 0) return nullptr;
  if (already) Py_RETURN_NONE;
  obj->destroyed = 1;

  Failures error;
  const PyRef emitted =
      PyRef::Steal(PyObject_CallMethodObjArgs(self, Name(&Names::emit), Name(&Names::destroy), self, nullptr));
  if (!emitted) error.Take();

  const PyRef impls = PyRef::Steal(GetImplList(self));
  if (impls) {
    RunImpls(self, impls.get(), error);
  } else {
    error.Take();
  }

  const PyRef map = PyRef::Borrow(obj->signal_catchers);
  if (map.get() != Py_None && PyDict_Check(map.get())) ClearLinks(map.get(), error);
  vorn::SetRef(obj->signal_catchers, vorn::NewNone());

  EmptyInstanceDict(self, error);
  obj->destroyed = 1;
  return error.Result();
}

PyObject* DestroyMethod(PyObject* self, PyObject*) { return RunDestroy(AsDestroyable(self)); }

// The method row of `destroy` calls DestroyMethod through its guard.
bool IsNativeDestroy(PyObject* method, PyObject* self) {
  return PyCFunction_Check(method) && PyCFunction_GET_FUNCTION(method) == vorn::Guard<&DestroyMethod> &&
         PyCFunction_GET_SELF(method) == self;
}

// Calls miscutils.LogException() with the pending exception as the one being
// handled, then forgets it.
void LogWithMiscutils() {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb && value) PyException_SetTraceback(value, tb);
  PyObject *old_type, *old_value, *old_tb;
  PyErr_GetExcInfo(&old_type, &old_value, &old_tb);
  PyErr_SetExcInfo(type, value, tb);
  PyObject* const miscutils = gState->miscutils_module.get();
  const PyRef result = PyRef::Steal(PyObject_CallMethod(miscutils, "LogException", nullptr));
  if (!result) PyErr_WriteUnraisable(miscutils);
  PyErr_SetExcInfo(old_type, old_value, old_tb);
}

}  // namespace

// The override is looked for on the object itself, and only on objects that
// carry an attribute dictionary (those of script classes): a `destroy` given
// to one instance counts, a class with __slots__ is never asked. So this
// look-up is not the class-level one of vorn::Overridable.
PyObject* Destroy(CDestroyable* obj, int look_for_override) {
  PyObject* const self = reinterpret_cast<PyObject*>(obj);
  if (look_for_override && Py_TYPE(self)->tp_dictoffset != 0) {
    const PyRef method = PyRef::Steal(PyObject_GetAttr(self, Name(&Names::destroy)));
    if (!method) return nullptr;
    if (!IsNativeDestroy(method.get(), self)) return PyObject_CallNoArgs(method.get());
  }
  return RunDestroy(obj);
}

namespace {

PyObject* DestroyedMethod(PyObject* self, PyObject*) { return PyBool_FromLong(AsDestroyable(self)->destroyed); }

PyObject* DelMethod(PyObject* self, PyObject*) {
  CDestroyable* const obj = AsDestroyable(self);
  if (obj->signal_catchers == Py_None) Py_RETURN_NONE;
  PyObject* const result = obj->ops->destroy(obj, 1);
  if (result) {
    Py_DECREF(result);
    Py_RETURN_NONE;
  }
  // Optimised runs let the interpreter report the finalizer's error.
  if (!vorn::AssertionsEnabled()) return nullptr;
  LogWithMiscutils();
  Py_RETURN_NONE;
}

}  // namespace

PyMethodDef kDestructionRows[] = {
    vorn::MethodNoArgs<&DelMethod>("__del__", "Destroy the object unless it is already destroyed."),
    vorn::MethodNoArgs<&DestroyMethod>(
        "destroy",
        "Emit \"destroy\", run each class's _destroy_impl from the most derived down and drop all handlers."),
    vorn::MethodNoArgs<&DestroyedMethod>("destroyed", "True once destroy() has started."),
    vorn::kMethodsEnd};

}  // namespace vornbase::destroyable
