// Owned references to interpreter objects.
//
// A PyRef owns exactly one reference and releases it when it goes out of
// scope. Borrowed references stay plain PyObject* and are named as such.
#pragma once

#include <Python.h>

#include <utility>

namespace vorn {

class PyRef {
 public:
  PyRef() noexcept = default;
  // Takes over a new reference (nullptr allowed: a failed call).
  static PyRef Steal(PyObject* owned) noexcept { return PyRef(owned); }
  // Adds a reference to a borrowed object.
  static PyRef Borrow(PyObject* borrowed) noexcept {
    Py_XINCREF(borrowed);
    return PyRef(borrowed);
  }

  PyRef(const PyRef& other) noexcept : obj_(other.obj_) { Py_XINCREF(obj_); }
  PyRef(PyRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  PyRef& operator=(PyRef other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
  }
  ~PyRef() { Py_XDECREF(obj_); }

  PyObject* get() const noexcept { return obj_; }
  explicit operator bool() const noexcept { return obj_ != nullptr; }
  // Hands the reference to the caller (for returning to the interpreter).
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
  // Hands out a new reference and keeps this one.
  [[nodiscard]] PyObject* NewRef() const noexcept {
    Py_XINCREF(obj_);
    return obj_;
  }
  void reset(PyObject* owned = nullptr) noexcept { Py_XDECREF(std::exchange(obj_, owned)); }

 private:
  explicit PyRef(PyObject* owned) noexcept : obj_(owned) {}
  PyObject* obj_ = nullptr;
};

// Releases the previous value of a slot holding an owned reference after the
// new one is in place, as Py_SETREF does: safe if the old value's destructor
// reads the slot.
inline void SetRef(PyObject*& slot, PyObject* owned) noexcept {
  PyObject* old = slot;
  slot = owned;
  Py_XDECREF(old);
}

// A new reference to a borrowed object that is never null (Py_NewRef
// arrived after 3.9).
inline PyObject* NewRef(PyObject* obj) noexcept {
  Py_INCREF(obj);
  return obj;
}

// A new reference to None.
inline PyObject* NewNone() noexcept { return NewRef(Py_None); }

// A new reference to an object field's value, None while it is unset (a
// field read before __init__ ran, or after tp_clear).
inline PyObject* NewRefOrNone(PyObject* field) noexcept { return NewRef(field ? field : Py_None); }

// The answer of a script face over an operation that reports 0 or -1: a new
// reference to None, or nullptr (the operation's error set) when it failed.
inline PyObject* NewNoneOrNull(int status) noexcept { return status < 0 ? nullptr : NewNone(); }

// A new interned str of an ASCII text; empty with an error set.
inline PyRef Interned(const char* text) { return PyRef::Steal(PyUnicode_InternFromString(text)); }

// The module `name`, imported; empty with an error set.
inline PyRef Import(const char* name) { return PyRef::Steal(PyImport_ImportModule(name)); }

}  // namespace vorn
