#include "qtbridge/pycall.h"

#include <QCoreApplication>

namespace qtbridge {

using vorn::PyRef;

namespace {

// What the interrupted event loops answer: 128 + SIGINT, as a shell has it.
constexpr int kInterruptedExitCode = 130;

// Raises, in the Python code that runs next in the main thread, the
// interrupt a callback raised: the very exception, traceback and all.
int RaiseHandedOnInterrupt(void* interrupt) {
  PyObject* const value = static_cast<PyObject*>(interrupt);
  PyErr_Restore(vorn::NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value))), value,
                PyException_GetTraceback(value));
  return -1;
}

}  // namespace

PyRef TakePendingInterrupt() {
  if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) return PyRef();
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

void HandOnInterrupt(PyRef interrupt) {
  PyObject* const value = interrupt.release();
  if (Py_AddPendingCall(&RaiseHandedOnInterrupt, value) < 0) {
    // The interpreter's queue is full: the signal's way is all that is left.
    Py_DECREF(value);
    PyErr_SetInterrupt();
  }
  if (QCoreApplication::instance() != nullptr) QCoreApplication::exit(kInterruptedExitCode);
}

}  // namespace qtbridge
