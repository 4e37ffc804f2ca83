// Method-table rows: the calling convention comes from the function's own
// signature, and every row goes through Guard (guard.h).
//
//   PyMethodDef kMethods[] = {
//       vorn::Method<&PyAsUtf8>("AsUtf8", kAsUtf8Doc),           // fast call with keywords
//       vorn::MethodO<&PyBytesForInteger>("BytesForInteger", kDoc),  // one argument
//       vorn::MethodNoArgs<&PyReset>("Reset", kResetDoc),
//       vorn::kMethodsEnd};
//
// The self parameter may be typed as the object's own struct.
#pragma once

#include <Python.h>

#include <type_traits>

#include "common/guard.h"

namespace vorn {

namespace detail {

template <class F>
PyCFunction AsPyCFunction(F* fn) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

template <class Sig>
struct CallFlags;
// (self, args, nargs, kwnames): fast call with keywords.
template <class S>
struct CallFlags<PyObject*(S*, PyObject* const*, Py_ssize_t, PyObject*)> {
  static constexpr int kFlags = METH_FASTCALL | METH_KEYWORDS;
};
// (self, args, nargs): fast call, positional only.
template <class S>
struct CallFlags<PyObject*(S*, PyObject* const*, Py_ssize_t)> {
  static constexpr int kFlags = METH_FASTCALL;
};
// (self, args, kwargs): tuple and dict.
template <class S>
struct CallFlags<PyObject*(S*, PyObject*, PyObject*)> {
  static constexpr int kFlags = METH_VARARGS | METH_KEYWORDS;
};

template <auto Fn>
using FnSig = std::remove_pointer_t<decltype(Fn)>;

}  // namespace detail

// A row whose convention follows from Fn's parameters: fast call with or
// without keywords, or tuple and dict. `extra` adds METH_CLASS / METH_STATIC.
template <auto Fn>
PyMethodDef Method(const char* name, const char* doc, int extra = 0) {
  return {name, detail::AsPyCFunction(Guard<Fn>), detail::CallFlags<detail::FnSig<Fn>>::kFlags | extra, doc};
}

// (self, arg): exactly one positional argument.
template <auto Fn>
PyMethodDef MethodO(const char* name, const char* doc, int extra = 0) {
  return {name, detail::AsPyCFunction(Guard<Fn>), METH_O | extra, doc};
}

// (self, unused): no arguments.
template <auto Fn>
PyMethodDef MethodNoArgs(const char* name, const char* doc, int extra = 0) {
  return {name, detail::AsPyCFunction(Guard<Fn>), METH_NOARGS | extra, doc};
}

inline constexpr PyMethodDef kMethodsEnd{nullptr, nullptr, 0, nullptr};

// Getter and setter rows, guarded like methods.
template <auto Get, auto Set = nullptr>
PyGetSetDef GetSet(const char* name, const char* doc) {
  using Getter = PyObject* (*)(PyObject*, void*);
  using Setter = int (*)(PyObject*, PyObject*, void*);
  Setter setter = nullptr;
  if constexpr (Set != nullptr) setter = reinterpret_cast<Setter>(Guard<Set>);
  return {name, reinterpret_cast<Getter>(Guard<Get>), setter, doc, nullptr};
}

inline constexpr PyGetSetDef kGetSetEnd{nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace vorn
