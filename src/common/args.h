// The argument vocabulary of every script-visible function and constructor.
//
// One parameter list per function, declared next to it: the function's name
// and its parameters are written there once, and its method row and text
// signature are made from it (methods.h).
//
//   constexpr vorn::Params kAsUtf8Params{"AsUtf8", {"s", "start=0", "end=None"}, 1};
//
//   PyObject* PyAsUtf8(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
//     PyObject* arg[3];
//     if (!kAsUtf8Params.Unpack(args, nargs, kwnames, arg)) return nullptr;
//     ...  // arg[1], arg[2] are nullptr when not given
//   }
//
// A name may carry the default its signature shows after "=" (an optional
// parameter without one shows "=None"); the last may be "*args", for a
// positional row that takes any number after the named ones. Parameters are
// taken by position or by keyword (a row without keywords takes them by
// position only, with UnpackPositional), the first `required` of them must
// be given, and the errors use the wording the system's messages
// are written in: "%.200s() takes %.8s %zd positional argument%.1s (%zd given)"
// for a missing or surplus argument, "... got an unexpected keyword argument"
// and "... got multiple values for keyword argument" for keywords. The same
// list unpacks tuple-and-dict calls (tp_init, tp_new).
//
// Conversions and checks of single values with the interpreter's wording
// follow: AsSsize, RaiseExpected, CheckExactArg, CheckNamedArg.
#pragma once

#include <Python.h>

#include <cstddef>

namespace vorn {

// ---- integer answers ----
//
// Native functions that answer a count, an index or a yes/no give a value
// >= 0, or kFailed with an exception set, as PyObject_IsTrue and
// PyObject_Size do. (The few entries whose error value another module fixes
// keep theirs and say so.)
inline constexpr int kFailed = -1;

// ---- parameter lists ----

namespace detail {

bool RaiseArgCount(const char* fname, Py_ssize_t given, Py_ssize_t required, Py_ssize_t total);
bool RaiseUnexpectedKeyword(const char* fname, PyObject* key);
bool RaiseDuplicateKeyword(const char* fname, PyObject* key);
// Index of the parameter called `key` among names[0..n) (each compared up to
// its "="), or -1.
Py_ssize_t FindParam(PyObject* key, const char* const* names, std::size_t n);

// The last name is "*args".
constexpr bool EndsWithStarArgs(const char* const* names, std::size_t n) { return n > 0 && names[n - 1][0] == '*'; }

}  // namespace detail

template <std::size_t N>
struct Params {
  const char* fname;      // as messages show it: "AsUtf8", "__init__"
  const char* names[N];   // by position, each also accepted as a keyword
  Py_ssize_t required = N;

  static constexpr Py_ssize_t kCount = static_cast<Py_ssize_t>(N);

  // Positional form (a METH_FASTCALL row, or tp_new / tp_init that take no
  // keywords): between `required` and N arguments, or any number past the
  // named ones when the last name is "*args" (out[] then holds the named ones
  // and the rest stay in args). False with TypeError set.
  bool UnpackPositional(PyObject* const* args, Py_ssize_t nargs, PyObject* (&out)[N]) const {
    const bool star = detail::EndsWithStarArgs(names, N);
    const Py_ssize_t named = star ? kCount - 1 : kCount;
    // Filled before the count check, so that no path leaves out[] unset.
    for (Py_ssize_t i = 0; i < kCount; ++i) out[i] = i < nargs && i < named ? args[i] : nullptr;
    if (nargs < required || (!star && nargs > kCount)) {
      return detail::RaiseArgCount(fname, nargs, required, star ? PY_SSIZE_T_MAX : kCount);
    }
    return true;
  }

  // Fast-call form: fills out[] with borrowed references, nullptr for an
  // optional parameter not given. False with TypeError set.
  bool Unpack(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject* (&out)[N]) const {
    for (Py_ssize_t i = 0; i < kCount; ++i) out[i] = i < nargs ? args[i] : nullptr;
    if (nargs > kCount) return detail::RaiseArgCount(fname, nargs, required, kCount);
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      if (!Place(PyTuple_GET_ITEM(kwnames, k), args[nargs + k], nargs, out)) return false;
    }
    return CheckRequired(nargs, out);
  }

  // Tuple-and-dict form (constructors).
  bool Unpack(PyObject* args, PyObject* kwargs, PyObject* (&out)[N]) const {
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < kCount; ++i) out[i] = i < nargs ? PyTuple_GET_ITEM(args, i) : nullptr;
    if (nargs > kCount) return detail::RaiseArgCount(fname, nargs, required, kCount);
    if (kwargs) {
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      Py_ssize_t pos = 0;
      while (PyDict_Next(kwargs, &pos, &key, &value)) {
        if (!Place(key, value, nargs, out)) return false;
      }
    }
    return CheckRequired(nargs, out);
  }

 private:
  bool Place(PyObject* key, PyObject* value, Py_ssize_t nargs, PyObject* (&out)[N]) const {
    const Py_ssize_t i = detail::FindParam(key, names, N);
    if (i < 0) return detail::RaiseUnexpectedKeyword(fname, key);
    if (i < nargs || out[i]) return detail::RaiseDuplicateKeyword(fname, key);
    out[i] = value;
    return true;
  }

  bool CheckRequired(Py_ssize_t nargs, PyObject* const (&out)[N]) const {
    // (nargs is never negative; saying so keeps the compiler from warning
    // about out[-1] where no parameter is required.)
    for (Py_ssize_t i = nargs < 0 ? 0 : nargs; i < required; ++i) {
      if (!out[i]) return detail::RaiseArgCount(fname, nargs, required, kCount);
    }
    return true;
  }
};

// Positional-only calls: exactly `count` arguments, no keywords.
bool CheckPositional(const char* fname, Py_ssize_t nargs, PyObject* kwnames, Py_ssize_t min, Py_ssize_t max);

// TypeError "%.200s() takes no keyword arguments" unless kwargs (a dict, a
// tuple of names, or nullptr) is empty.
bool NoKeywords(const char* fname, PyObject* kwargs);

// ---- single values ----

// Converts an index-like object to Py_ssize_t; -1 with an error set on failure.
inline Py_ssize_t AsSsize(PyObject* value) { return PyNumber_AsSsize_t(value, PyExc_OverflowError); }

// TypeError "Expected %.16s, got %.200s": `expected` names the wanted type
// as the message shows it ("unicode", "bytes", a class name).
inline void RaiseExpected(const char* expected, PyObject* got) {
  PyErr_Format(PyExc_TypeError, "Expected %.16s, got %.200s", expected, Py_TYPE(got)->tp_name);
}

// Accepts exactly `type` (and None when allow_none); a subclass instance is
// refused like any other type: TypeError "Expected %.16s, got %.200s".
inline bool CheckExactArg(PyObject* value, PyTypeObject* type, bool allow_none) {
  if (Py_TYPE(value) == type || (allow_none && value == Py_None)) return true;
  RaiseExpected(type->tp_name, value);
  return false;
}

// TypeError "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"
// for an argument that must be exactly `type` (or None when allow_none).
inline bool CheckNamedArg(PyObject* value, PyTypeObject* type, const char* name, bool allow_none) {
  if (Py_TYPE(value) == type || (allow_none && value == Py_None)) return true;
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
               type->tp_name, Py_TYPE(value)->tp_name);
  return false;
}

// TypeError "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"
// for an argument that must be an instance of `type` or of a subclass; None
// and an absent argument (nullptr) pass.
inline bool CheckInstanceArg(PyObject* value, PyTypeObject* type, const char* name) {
  if (!value || value == Py_None || PyObject_TypeCheck(value, type)) return true;
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
               type->tp_name, Py_TYPE(value)->tp_name);
  return false;
}

// For native functions whose answer has no failure value: reports the
// pending error through the unraisable-error hook under `qualname`.
void ReportUnraisable(const char* qualname);

// The interpreter's assertions apply (it does not run with -O).
#if PY_VERSION_HEX < 0x030C0000
inline bool AssertionsEnabled() { return Py_OptimizeFlag == 0; }
#else
bool AssertionsEnabled();  // read once from sys.flags (the global is deprecated)
#endif

}  // namespace vorn
