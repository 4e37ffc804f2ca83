// Calls from Qt into Python: the interpreter lock, error printing and the
// guard that keeps C++ exceptions from crossing into Qt.
#pragma once

#include <Python.h>

#include <exception>
#include <new>

namespace qtbridge {

// Holds the interpreter lock for its scope, whether or not the calling code
// already held it (Qt's event loop runs without it).
class GilGuard {
 public:
  GilGuard() noexcept : state_(PyGILState_Ensure()) {}
  ~GilGuard() { PyGILState_Release(state_); }
  GilGuard(const GilGuard&) = delete;
  GilGuard& operator=(const GilGuard&) = delete;

 private:
  PyGILState_STATE state_;
};

// Prints the pending Python error with its traceback (setting the
// interpreter's last-traceback variables) and clears it. Needs the lock.
inline void PrintPendingError() {
  if (PyErr_Occurred()) PyErr_PrintEx(1);
}

// Turns the C++ exception being handled into the matching Python error:
// MemoryError for a failed allocation, RuntimeError for anything else.
// Call from a catch block, with the lock held.
inline void SetErrorFromCurrentException() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
  }
}

// For an entry point that Qt calls (an event handler, a native filter, a
// destructor): runs body(); a C++ exception is printed as a Python error and
// the entry answers `fallback`.
template <class T, class Body>
T GuardQtEntry(T fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    GilGuard gil;
    SetErrorFromCurrentException();
    PrintPendingError();
    return fallback;
  }
}

template <class Body>
void GuardQtEntry(Body&& body) noexcept {
  GuardQtEntry(0, [&] {
    body();
    return 0;
  });
}

}  // namespace qtbridge
