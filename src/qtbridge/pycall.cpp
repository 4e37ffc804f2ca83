#include "qtbridge/pycall.h"

#include <QCoreApplication>
#include <QThread>
#include <utility>

#include "common/methods.h"

namespace qtbridge {

using vorn::PyRef;

namespace {

// What the ended event loops answer: for an interrupt 128 + SIGINT, as a
// shell has it. (The exception raised where exec() returns is what the
// program sees.)
constexpr int kInterruptedExitCode = 130;
constexpr int kExitedExitCode = 1;

// The builtin that PyQt5 calls, with the lock taken again, whenever one of
// its exec() calls (an application's, an event loop's, a dialog's) has
// returned: the one moment when no Python code runs inside the loop any
// more and the program's code after the call has not begun.
constexpr char kPostLoopHookName[] = "__pyQtPostEventLoopHook__";

// All of this is read and written under the interpreter lock.
//
// The KeyboardInterrupt or SystemExit handed on and not yet raised (owned):
// the first one; one handed on while it waits goes.
PyObject* gHandedOn = nullptr;
// Whether a pending call that raises it is queued.
bool gRaiseQueued = false;
// How many event loops ran when it was handed on: it waits until fewer run.
int gLoopsWhenHandedOn = 0;
// The post-loop hook in place while it waits (owned), and the program's own
// one it stands in for and calls on (owned), if any.
PyObject* gPostLoopHook = nullptr;
PyObject* gProgramHook = nullptr;

// The exception a callback raised, pending again: the very exception,
// traceback and all.
void RestoreExit(PyObject* value) {
  PyErr_Restore(vorn::NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value))), value,
                PyException_GetTraceback(value));
}

// The event loops running in this thread when it is the application's; -1
// in another thread or without an application.
int ApplicationLoops() {
  const QCoreApplication* const app = QCoreApplication::instance();
  if (app == nullptr || app->thread() != QThread::currentThread()) return -1;
  return QThread::currentThread()->loopLevel();
}

// A pending call: raises the exception handed on in the Python code that
// runs next in the main thread.
int RaiseHandedOnExit(void*) {
  gRaiseQueued = false;
  PyObject* const exit = std::exchange(gHandedOn, nullptr);
  if (exit == nullptr) return 0;
  RestoreExit(exit);
  return -1;
}

// Has the exception handed on raised in the Python code that runs next.
void QueueRaise() {
  if (gRaiseQueued || gHandedOn == nullptr) return;
  if (Py_AddPendingCall(&RaiseHandedOnExit, nullptr) == 0) {
    gRaiseQueued = true;
    return;
  }
  // The interpreter's queue is full: for a Ctrl-C the signal's way is all
  // that is left, and a SystemExit ends the process as printing it does.
  PyObject* const exit = std::exchange(gHandedOn, nullptr);
  if (PyErr_GivenExceptionMatches(exit, PyExc_KeyboardInterrupt)) {
    Py_DECREF(exit);
    PyErr_SetInterrupt();
  } else {
    RestoreExit(exit);
    PyErr_PrintEx(1);
  }
}

// Puts the program's own post-loop hook, or none, back in place of ours,
// unless the program has replaced ours meanwhile. Errors are printed.
void RemovePostLoopHook() {
  const PyRef ours = PyRef::Steal(std::exchange(gPostLoopHook, nullptr));
  const PyRef program_hook = PyRef::Steal(std::exchange(gProgramHook, nullptr));
  const PyRef builtins = vorn::Import("builtins");
  if (!builtins) {
    PrintPendingError();
    return;
  }
  const PyRef current = PyRef::Steal(PyObject_GetAttrString(builtins.get(), kPostLoopHookName));
  if (!current) PyErr_Clear();
  if (current.get() != ours.get()) return;
  const int status = program_hook ? PyObject_SetAttrString(builtins.get(), kPostLoopHookName, program_hook.get())
                                  : PyObject_DelAttrString(builtins.get(), kPostLoopHookName);
  if (status < 0) PrintPendingError();
}

// Our post-loop hook: once a loop that ran when the exception was handed
// on has returned, the exception is raised where its exec() returns. The
// program's own hook runs on as it would have; its error, as sip leaves
// it, is the call's.
PyObject* AfterEventLoop(PyObject* /*module*/) {
  const PyRef program_hook = PyRef::Borrow(gProgramHook);  // removing ours releases it
  // A loop of another thread returning leaves it waiting.
  const int loops = ApplicationLoops();
  const bool done = gHandedOn == nullptr || (loops >= 0 && loops < gLoopsWhenHandedOn);
  if (done) RemovePostLoopHook();
  PyRef result = program_hook ? PyRef::Steal(PyObject_CallNoArgs(program_hook.get())) : PyRef::Borrow(Py_None);
  if (done) QueueRaise();
  return result.release();
}

PyMethodDef kAfterEventLoop = vorn::MethodNoArgs<&AfterEventLoop>(
    kPostLoopHookName, "Raises the KeyboardInterrupt or SystemExit the Qt bridge handed on, once its loop returned.");

// Puts our post-loop hook in place, keeping the program's own; false with
// an error set.
bool InstallPostLoopHook() {
  if (gPostLoopHook != nullptr) return true;
  const PyRef builtins = vorn::Import("builtins");
  PyRef hook = PyRef::Steal(PyCFunction_New(&kAfterEventLoop, nullptr));
  if (!builtins || !hook) return false;
  PyRef program_hook = PyRef::Steal(PyObject_GetAttrString(builtins.get(), kPostLoopHookName));
  if (!program_hook) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
  }
  if (PyObject_SetAttrString(builtins.get(), kPostLoopHookName, hook.get()) < 0) return false;
  gPostLoopHook = hook.release();
  gProgramHook = program_hook.release();
  return true;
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
  if (gHandedOn == nullptr) {
    gHandedOn = exit.release();
    // Inside a loop, Python code still runs in this pass of it (slots,
    // event handlers, the application's aboutToQuit): raised there, the
    // exception would be that code's and never come out of exec().
    gLoopsWhenHandedOn = ApplicationLoops();
    if (gLoopsWhenHandedOn <= 0 || !InstallPostLoopHook()) {
      PrintPendingError();
      QueueRaise();
    }
  }
  if (QCoreApplication::instance() != nullptr) QCoreApplication::exit(interrupt ? kInterruptedExitCode : kExitedExitCode);
}

}  // namespace qtbridge
