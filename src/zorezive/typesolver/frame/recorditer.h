// What the two record iterators (_CInfoBytesIter in infobytesiter.cpp,
// _CSingleResolvedIter in resolvediter.cpp) share: the pool they are taken
// from and given back to, their construction, their __init__ parameters and
// their iteration slots.
#pragma once

#include "common/args.h"
#include "common/pyref.h"
#include "common/types.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

// TypeError "Argument 'x' has incorrect type (expected T, got U)"; false.
inline bool RefuseArgument(PyObject* value, const char* expected, const char* name) {
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
               expected, Py_TYPE(value)->tp_name);
  return false;
}

// tp_new: the iterator with its operation table and every listed field None.
template <class T, auto Ops, PyObject* T::*... Fields>
PyObject* NewIterWithNoneFields(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  T* const self = vorn::As<T>(obj);
  self->ops = Ops;
  ((self->*Fields = vorn::NewNone()), ...);
  return obj;
}

// The last iterator of the pool, taken out of it, or else a new one of the
// class.
template <class T>
PyObject* TakeFromPool(PyObject* pool, const PyRef& cls, PyObject* (*make)(PyTypeObject*, PyObject*, PyObject*)) {
  const Py_ssize_t size = PyList_GET_SIZE(pool);
  if (size == 0) return make(vorn::AsType(cls), nullptr, nullptr);
  PyRef iter = PyRef::Borrow(PyList_GET_ITEM(pool, size - 1));
  if (PyList_SetSlice(pool, size - 1, size, nullptr) < 0) return nullptr;
  vorn::As<T>(iter.get())->in_pool = false;
  return iter.release();
}

// Lists a cleared iterator in its pool unless the pool is full. 0, or -1.
template <class T>
int GiveBackToPool(T* self, PyObject* pool) {
  if (PyList_GET_SIZE(pool) >= gState->max_unused_iter_list_length) return 0;
  if (PyList_Append(pool, reinterpret_cast<PyObject*>(self)) < 0) return -1;
  self->in_pool = true;
  return 0;
}

inline constexpr vorn::Params kRecordIterInitParams{
    "__init__", {"compound_ibytes", "default_loc", "default_scope", "engine", "ctx", "prefix_filter=None"}, 5};

// tp_init: the arguments of kRecordIterInitParams handed to Init.
template <class T, int (*Init)(T*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*)>
int InitRecordIter(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[6];
  if (!kRecordIterInitParams.Unpack(args, kwargs, arg)) return -1;
  return Init(vorn::As<T>(self), arg[0], arg[1], arg[2], arg[3], arg[4], arg[5]);
}

inline PyObject* IterSelf(PyObject* self) { return vorn::NewRef(self); }

// __next__: StopIteration (no exception set) at the end.
template <class T, PyObject* (*GetNext)(T*)>
PyObject* IterNextOf(PyObject* self) {
  PyObject* const next = GetNext(vorn::As<T>(self));
  if (next && next == gState->exhausted_iter_value.get()) {
    Py_DECREF(next);
    return nullptr;
  }
  return next;
}

// The published __next__ (also stored as next): the same, with StopIteration
// raised at the end.
template <PyObject* (*IterNext)(PyObject*)>
PyObject* PyNextOf(PyObject* self, PyObject*) {
  PyObject* const next = IterNext(self);
  if (!next && !PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
  return next;
}

}  // namespace zorezive::typesolver
