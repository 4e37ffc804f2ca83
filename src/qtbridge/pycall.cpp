#include "qtbridge/pycall.h"

#include <QCoreApplication>

namespace qtbridge {

using vorn::PyRef;

namespace {

// What the ended event loops answer: for an interrupt 128 + SIGINT, as a
// shell has it. (The exception raised where exec() returns is what the
// program sees.)
constexpr int kInterruptedExitCode = 130;
constexpr int kExitedExitCode = 1;

// The exception a callback raised, pending again: the very exception,
// traceback and all.
void RestoreExit(PyObject* value) {
  PyErr_Restore(vorn::NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value))), value,
                PyException_GetTraceback(value));
}

// Raises, in the Python code that runs next in the main thread, the
// exception a callback raised.
int RaiseHandedOnExit(void* exit) {
  RestoreExit(static_cast<PyObject*>(exit));
  return -1;
}

}  // namespace

PyRef TakePendingExit() {
  if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) && !PyErr_ExceptionMatches(PyExc_SystemExit)) return PyRef();
  PyObject* type;
  PyObject* value;
  PyObject* traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value && traceback) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return PyRef::Steal(value);
}

void RestorePendingExit(PyRef exit) { RestoreExit(exit.release()); }

void HandOnExit(PyRef exit) {
  const bool interrupt = PyErr_GivenExceptionMatches(exit.get(), PyExc_KeyboardInterrupt);
  PyObject* const value = exit.release();
  if (Py_AddPendingCall(&RaiseHandedOnExit, value) < 0) {
    // The interpreter's queue is full: for a Ctrl-C the signal's way is all
    // that is left, and a SystemExit ends the process as printing it does.
    if (interrupt) {
      Py_DECREF(value);
      PyErr_SetInterrupt();
    } else {
      RestoreExit(value);
      PyErr_PrintEx(1);
    }
  }
  if (QCoreApplication::instance() != nullptr) QCoreApplication::exit(interrupt ? kInterruptedExitCode : kExitedExitCode);
}

}  // namespace qtbridge
