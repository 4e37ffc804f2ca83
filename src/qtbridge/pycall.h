// Calls from Qt into Python: the interpreter lock, error printing and the
// guard that keeps C++ exceptions from crossing into Qt.
#pragma once

#include <Python.h>

#include "common/guard.h"
#include "common/pyref.h"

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

// Whether the interpreter has begun its exit: the module's atexit handler,
// registered after PyQt5's own, has run. PyQt5's exit clean-up then deletes
// the QObjects Python owns while it walks sip's table of wrappers, so that a
// destructor must not release a Python object: the last reference to its
// own wrapper may go with it, which that walk reads next.
bool ExitStarted();

// Prints the pending Python error with its traceback (setting the
// interpreter's last-traceback variables) and clears it. Needs the lock.
inline void PrintPendingError() {
  if (PyErr_Occurred()) PyErr_PrintEx(1);
}

// A Ctrl-C (KeyboardInterrupt) or a SystemExit met in a callback cannot
// cross Qt's event loop; printing the one would leave the program running,
// and printing the other ends the process inside the loop, where no
// `except` or `finally` of the program runs. The entry takes it out of the
// pending error (what it does after the call may run Python code, which
// would meet it and print it as its own) and, once done, hands it on: the
// event loops are asked to end, and the same exception is raised where
// exec() returns. The rest of the loop's pass (other timers' slots, posted
// events, deferred deletes, the application's aboutToQuit) runs Python
// code too, so it waits until a loop that ran has returned; outside any
// loop it is raised in the Python code that runs next. (A Ctrl-C is not
// raised again by tripping the signal: that is lost while SIGINT is
// ignored, and calls a handler of the program's own as for a second one.)
//
// The pending KeyboardInterrupt or SystemExit, taken out with its
// traceback; a null reference, and the error left pending, for anything
// else. Needs the lock.
vorn::PyRef TakePendingExit();
// Raises `exit` where exec() returns, or in the Python code that runs next
// outside a loop, and ends the event loops of this thread. While one waits
// to be raised, a second goes: the first comes out. Needs the lock.
void HandOnExit(vorn::PyRef exit);
// Makes `exit` the pending error again, for an entry that Python called
// and that fails with it. Needs the lock.
void RestorePendingExit(vorn::PyRef exit);

// For an entry point that Qt calls (an event handler, a native filter, a
// destructor): runs body(); a C++ exception is printed as a Python error and
// the entry answers `fallback`.
template <class T, class Body>
T GuardQtEntry(T fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    GilGuard gil;
    vorn::SetErrorFromCppException();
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
