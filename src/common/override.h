// Calling a script subclass's override of a native operation.
//
// A class whose operations other modules call natively (through its
// operation table) lets script subclasses override them by defining a method
// of the same name. Each such operation has one Overridable, and its table
// entry starts with it:
//
//   vorn::Overridable gNextToken{"NextToken"};
//
//   int NextToken(CTokenizer* self) {
//     vorn::PyRef override;
//     if (!gNextToken.Find(AsObject(self), gState->tokenizer_class, override)) return -1;
//     if (override) return Truth(PyObject_CallNoArgs(override.get()));
//     return NativeNextToken(self);
//   }
//
// The class also has a native method row of the same name (calling the
// native operation): that row is what a subclass that does not override
// finds, and without it the lookup fails with AttributeError.
//
// The answer for a class is cached by the interpreter's type version tag, so
// a class that does not override costs a few compares per call, and a class
// changed later (a method assigned to it) is looked at again. Overrides are
// looked for on the class, not on single instances.
#pragma once

#include <Python.h>

#include "common/pyref.h"

namespace vorn {

class Overridable {
 public:
  // `name` must have static storage duration.
  explicit constexpr Overridable(const char* name) noexcept : name_(name) {}

  // Fills `method` with obj's bound override when obj's class defines `name`
  // with something other than a native method of one of its bases; leaves it
  // empty when the native operation applies. False with an error set.
  bool Find(PyObject* obj, PyRef& method);

  // The same, answering at once for an instance of exactly `native` (the
  // class that defines the operation natively): the hot case costs one compare.
  bool Find(PyObject* obj, PyTypeObject* native, PyRef& method) {
    if (Py_TYPE(obj) == native) {
      method.reset();
      return true;
    }
    return Find(obj, method);
  }
  bool Find(PyObject* obj, const PyRef& native, PyRef& method) {
    return Find(obj, reinterpret_cast<PyTypeObject*>(native.get()), method);
  }

  const char* name() const noexcept { return name_; }

 private:
  struct Seen {
    PyTypeObject* type = nullptr;
    unsigned int version = 0;
    bool overridden = false;
  };
  static constexpr int kSeen = 4;

  const Seen* Lookup(PyTypeObject* type) const noexcept;
  // Looks `name` up on the class; -1 with an error set, else 1 or 0.
  int ClassOverrides(PyTypeObject* type);
  void Remember(PyTypeObject* type, bool overridden) noexcept;

  const char* name_;
  PyObject* interned_ = nullptr;  // made on first use, kept for the process
  Seen seen_[kSeen] = {};
  int next_ = 0;
};

}  // namespace vorn
