// Runs every step of a sequence and raises the first failure at the end.
//
//   vorn::FirstError first;
//   if (StepOne() < 0) first.Take();
//   if (StepTwo() < 0) first.Take();
//   return first.Result();   // None, or nullptr with StepOne's error
#pragma once

#include <Python.h>

namespace vorn {

class FirstError {
 public:
  FirstError() = default;
  FirstError(const FirstError&) = delete;
  FirstError& operator=(const FirstError&) = delete;
  ~FirstError() {
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(tb_);
  }
  // Takes the error just raised; one after the first is dropped.
  void Take() {
    if (type_) {
      PyErr_Clear();
      return;
    }
    PyErr_Fetch(&type_, &value_, &tb_);
  }
  // nullptr with the first error raised again, or None.
  PyObject* Result() {
    if (!Restore()) Py_RETURN_NONE;
    return nullptr;
  }
  // Raises the first error again; false when none was taken.
  bool Restore() {
    if (!type_) return false;
    PyErr_Restore(type_, value_, tb_);
    type_ = value_ = tb_ = nullptr;
    return true;
  }

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* tb_ = nullptr;
};

}  // namespace vorn
