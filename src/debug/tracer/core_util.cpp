// Small helpers of the tracing core over the interpreter binding, and the
// clock in which the idle period is measured.
#include <pthread.h>
#include <ctime>
#include <unistd.h>

#include "debug/tracer/core_internal.h"
#include "debug/tracer/dlog.h"
#include "debug/tracer/pyaccess.h"

RecursionHeadroom::RecursionHeadroom(int extra) {
  if (xpy.Py_GetRecursionLimit == nullptr || xpy.Py_SetRecursionLimit == nullptr) return;
  saved_ = xpy.Py_GetRecursionLimit();
  if (saved_ != -1) xpy.Py_SetRecursionLimit(saved_ + extra);
}

RecursionHeadroom::~RecursionHeadroom() {
  if (saved_ != -1 && XPy_ThreadHoldsInterpreter()) xpy.Py_SetRecursionLimit(saved_);
}

namespace {

bool pending_is_interrupt(const tThreadData* record) {
  PyObject* const exc = record->pending_exc;
  PyObject* const type =
      XPy_PyObject_TypeCheck(exc, xpy.PyType_Type_ptr) ? exc : reinterpret_cast<PyObject*>(XPy_TYPE(exc));
  return xpy.PyErr_GivenExceptionMatches(type, xpy.PyExc_KeyboardInterrupt) != 0;
}

}  // namespace

bool KeepInterruptForProgram() {
  PyObject* const pending = xpy.PyErr_Occurred();
  if (pending == nullptr || !xpy.PyErr_GivenExceptionMatches(pending, xpy.PyExc_KeyboardInterrupt)) return false;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  xpy.PyErr_Fetch(&type, &value, &traceback);
  xpy.PyErr_NormalizeException(&type, &value, &traceback);
  // The traceback holds the debugger's frames: the program's own begins
  // where the interrupt is raised again.
  XPy_XDECREF(traceback);
  if (value != nullptr && xpy.major_version >= 3 &&
      xpy.PyObject_SetAttrString(value, "__traceback__", xpy.Py_None) != 0)
    xpy.PyErr_Clear();
  tThreadData* const record = get_current_thread_data(&gSelf.thread_data);
  if (record == nullptr) {
    // Only when memory runs out for a new record: with no event of the
    // tracer's to raise it at, the interrupt goes back to the interpreter's
    // signal machinery, which raises it as it would a Ctrl-C.
    xpy.PyErr_Clear();
    XPy_XDECREF(type);
    XPy_XDECREF(value);
    if (xpy.PyErr_SetInterrupt != nullptr) xpy.PyErr_SetInterrupt();
    return true;
  }
  if (record->pending_exc != nullptr) {
    // One interrupt already waiting stands for both; any other exception
    // the debugger set for the thread gives way: an interrupt outranks it.
    if (pending_is_interrupt(record)) {
      XPy_XDECREF(type);
      XPy_XDECREF(value);
      return true;
    }
    XPy_CLEAR(record->pending_exc);
    gSelf.pending_exc_count -= 1;
  }
  do_dprintf(kLogCore, "Keeping an interrupt for the traced code\n");
  if (value != nullptr) {
    record->pending_exc = value;
    XPy_DECREF(type);
  } else {
    record->pending_exc = type;
  }
  gSelf.pending_exc_count += 1;
  refresh_quiet_events_gate();
  return true;
}

void raise_pending_exception(tThreadData* record) {
  PyObject* exc = record->pending_exc;
  do_dprintf(kLogCore, "Raising pending exception: %p\n", static_cast<void*>(exc));
  if (XPy_PyObject_TypeCheck(exc, xpy.PyType_Type_ptr))
    xpy.PyErr_SetObject(exc, xpy.Py_None);
  else
    xpy.PyErr_SetObject(XPy_TYPE(exc), exc);
  XPy_CLEAR(record->pending_exc);
  gSelf.pending_exc_count -= 1;
  refresh_quiet_events_gate();
}

bool raise_kept_interrupt(tThreadData* record) {
  if (record == nullptr || record->pending_exc == nullptr || xpy.PyErr_Occurred()) return false;
  if (!pending_is_interrupt(record)) return false;
  raise_pending_exception(record);
  return true;
}

bool DropCallbackError(const char* where, unsigned category) {
  if (KeepInterruptForProgram()) return true;
  do_dprintf(category, "%s failed\n", where);
  do_dlogexception();
  xpy.PyErr_Clear();
  return false;
}

void ClearStrayError(const char* where) {
  if (!xpy.PyErr_Occurred() || KeepInterruptForProgram()) return;
  do_dprintf(kLogInternalFailures, "%s left an error pending while succeeding\n", where);
  do_dlogexception();
  xpy.PyErr_Clear();
}

void call_without_arguments(PyObject* callback, const char* name) {
  if (callback == nullptr || callback == xpy.Py_None) return;
  XPyRef args(xpy.PyTuple_New(0));
  if (!args) {
    DropCallbackError(name);
    return;
  }
  XPyRef result(xpy.PyObject_CallObject(callback, args.get()));
  if (!result) {
    DropCallbackError(name);
    return;
  }
  ClearStrayError(name);
}

// ---- Clock ----

#if defined(__APPLE__)
// Nanoseconds of the raw uptime clock: monotonic, and still while the machine sleeps.
uint64_t get_ticks() { return clock_gettime_nsec_np(CLOCK_UPTIME_RAW); }

uint64_t get_ticks_per_second() { return 1000000000; }
#else
// Whole seconds of wall-clock time.
uint64_t get_ticks() { return static_cast<uint64_t>(time(nullptr)); }

uint64_t get_ticks_per_second() { return 1; }
#endif

uint64_t idle_period_ticks(float seconds) {
  const float ticks = static_cast<float>(get_ticks_per_second()) * seconds;
  // Truncation toward zero; negative, NaN and out-of-range periods are
  // clamped rather than converted (the conversion would be undefined).
  if (!(ticks > 0.0f)) return 0;
  if (ticks >= 18446744073709551616.0f) return UINT64_MAX;
  return static_cast<uint64_t>(ticks);
}

// getpid is a system call; the process id changes only in a forked child,
// where the fork handler reads it again.
pid_t gCurrentPid = 0;

namespace {

void refresh_current_pid() {
  gCurrentPid = getpid();
  refresh_quiet_events_gate();
}

// Runs in the forking thread of the child, which holds the interpreter lock.
void after_fork_in_child() {
  refresh_current_pid();
  forget_other_threads_after_fork();
}

}  // namespace

void init_current_pid() {
  refresh_current_pid();
  static const bool registered = pthread_atfork(nullptr, nullptr, after_fork_in_child) == 0;
  (void)registered;
}

void __tracer_fork_ok() {
  release_records_left_by_fork();
  gSelf.pid = current_pid();
  refresh_quiet_events_gate();
}
