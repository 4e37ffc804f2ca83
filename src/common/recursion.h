// One level of a native recursion that goes through calls a script may nest
// without end (a callable wrapping callables of its own kind): counted
// against the interpreter's recursion limit, so that too deep a nesting is a
// RecursionError and not an overflow of the C stack.
//
//   const vorn::RecursiveCall call(" in a chained callable");
//   if (!call) return nullptr;  // RecursionError set
#pragma once

#include <Python.h>

namespace vorn {

class RecursiveCall {
 public:
  explicit RecursiveCall(const char* where) : entered_(Py_EnterRecursiveCall(where) == 0) {}
  ~RecursiveCall() {
    if (entered_) Py_LeaveRecursiveCall();
  }
  RecursiveCall(const RecursiveCall&) = delete;
  RecursiveCall& operator=(const RecursiveCall&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  const bool entered_;
};

}  // namespace vorn
