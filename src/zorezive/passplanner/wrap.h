// The script-visible face of the scan queue's operations: one template makes
// each method from the operation and its parameter list, refuses a queue
// whose __init__ has not run, and turns truth answers into bools.
#pragma once

#include <Python.h>

#include <type_traits>
#include <utility>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/passplanner/passplanner.h"

namespace zorezive::passplanner {

// The queue behind self, or nullptr with RuntimeError when its __init__ has
// not run (or the object is not a scan queue).
inline Q* ReadyQueue(PyObject* self) {
  if (!PyObject_TypeCheck(self, vorn::AsType(gState->scan_queue_class))) {
    PyErr_SetString(PyExc_TypeError, "not a _CScanQueue");
    return nullptr;
  }
  Q* const queue = vorn::As<Q>(self);
  if (!queue->initialized) {
    PyErr_SetString(PyExc_RuntimeError, "_CScanQueue.__init__ was not called");
    return nullptr;
  }
  return queue;
}

namespace detail {

template <auto Fn, std::size_t... I>
PyObject* Invoke(Q* queue, PyObject* const* arg, std::index_sequence<I...>) {
  using R = decltype(Fn(queue, arg[I]...));
  if constexpr (std::is_same_v<R, int>) {
    const int answer = Fn(queue, arg[I]...);
    if (answer < 0) return nullptr;
    return PyBool_FromLong(answer);
  } else {
    return Fn(queue, arg[I]...);
  }
}

}  // namespace detail

// A method calling Fn(queue, args...) with every argument not given as None.
// Positional rows take no keywords.
template <auto Fn, const auto& P, bool Positional = false>
PyObject* QueueMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  constexpr std::size_t N = std::remove_reference_t<decltype(P)>::kCount;
  PyObject* arg[N];
  if constexpr (Positional) {
    if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
      PyErr_Format(PyExc_TypeError, "%s() takes no keyword arguments", P.fname);
      return nullptr;
    }
    if (!P.UnpackPositional(args, nargs, arg)) return nullptr;
  } else if (!P.Unpack(args, nargs, kwnames, arg)) {
    return nullptr;
  }
  Q* const queue = ReadyQueue(self);
  if (!queue) return nullptr;
  for (std::size_t i = 0; i < N; ++i) {
    if (!arg[i]) arg[i] = Py_None;
  }
  return detail::Invoke<Fn>(queue, arg, std::make_index_sequence<N>{});
}

template <auto Fn>
PyObject* QueueNoArgs(PyObject* self, PyObject*) {
  Q* const queue = ReadyQueue(self);
  if (!queue) return nullptr;
  return detail::Invoke<Fn>(queue, nullptr, std::make_index_sequence<0>{});
}

template <auto Fn, const auto& P, bool Positional = false>
PyMethodDef QueueRow(const char* summary) {
  return vorn::Method<&QueueMethod<Fn, P, Positional>>(P, summary);
}

template <auto Fn>
PyMethodDef QueueNoArgsRow(const char* name, const char* summary) {
  return vorn::MethodNoArgs<&QueueNoArgs<Fn>>(name, summary);
}

}  // namespace zorezive::passplanner
