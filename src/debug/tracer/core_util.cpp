// Small helpers of the tracing core over the interpreter binding, and the
// clock in which the idle period is measured.
#include <pthread.h>
#include <cstring>
#include <ctime>
#include <vector>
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

// Handlers are reached through at most this many wrappers (a partial of a
// bound method, say).
constexpr int kHandlerWrapDepth = 4;

// The code a signal handler runs: a function's, a bound method's, a
// partial's function's, or its class's __call__; null for the others
// (SIG_DFL, SIG_IGN, None, builtins).
XPyRef handler_code(PyObject* handler) {
  XPyRef callable = XPyRef::Borrowed(handler);
  for (int depth = 0; callable && depth < kHandlerWrapDepth; ++depth) {
    PyObject* const object = callable.get();
    if (XPy_IsFunction(object)) return XPyRef(xpy.PyObject_GetAttrString(object, "__code__"));
    if (XPy_PyObject_TypeCheck(object, xpy.PyMethod_Type_ptr)) {
      callable.reset(xpy.PyObject_GetAttrString(object, "__func__"));
      continue;
    }
    if (XPy_IsCode(object) || XPy_PyObject_TypeCheck(object, xpy.PyType_Type_ptr) ||
        !xpy.PyCallable_Check(object))
      break;
    // A partial's function, else the __call__ of the object's type: read
    // off the type, so that no code of the program's runs here.
    PyObject* const type = reinterpret_cast<PyObject*>(XPy_TYPE(object));
    const XPyRef name(xpy.PyObject_GetAttrString(type, "__name__"));
    const char* const text = name ? _pystring_to_c_string(name.get()) : nullptr;
    if (text != nullptr && std::strcmp(text, "partial") == 0)
      callable.reset(xpy.PyObject_GetAttrString(object, "func"));
    else
      callable.reset(xpy.PyObject_GetAttrString(type, "__call__"));
  }
  return XPyRef();
}

// The code objects of the program's signal handlers, as its signal module
// has them now. The module is not imported here: a program that set a
// handler has it loaded.
std::vector<XPyRef> signal_handler_codes() {
  std::vector<XPyRef> codes;
  PyObject* const modules = xpy.PySys_GetObject("modules");
  const XPyRef key(XPy_TextFromString(xpy.major_version >= 3 ? "_signal" : "signal"));
  if (modules == nullptr || !key || !XPy_IsDict(modules)) return codes;
  PyObject* const module = xpy.PyDict_GetItem(modules, key.get());
  if (module == nullptr) return codes;
  const XPyRef nsig_object(xpy.PyObject_GetAttrString(module, "NSIG"));
  const Py_ssize_t nsig = nsig_object ? XPy_AsSsize_t(nsig_object.get()) : -1;
  // A signal number fits the "i" format; no system has near this many.
  constexpr Py_ssize_t kMaxSignals = 1024;
  for (Py_ssize_t signum = 1; signum < nsig && signum < kMaxSignals; ++signum) {
    const XPyRef handler(xpy.PyObject_CallMethod(module, "getsignal", "i", static_cast<int>(signum)));
    XPyRef code = handler ? handler_code(handler.get()) : XPyRef();
    if (code && XPy_IsCode(code.get()))
      codes.push_back(std::move(code));
    else
      xpy.PyErr_Clear();  // no Python call is made with an error pending
  }
  xpy.PyErr_Clear();
  return codes;
}

// The entry of the traceback where the program's signal handler runs (the
// outermost such), or null when none of its frames runs a handler's code.
PyObject* signal_handler_entry(PyObject* traceback) {
  if (traceback == nullptr || !XPy_IsTraceback(traceback)) return nullptr;
  const std::vector<XPyRef> codes = signal_handler_codes();
  if (codes.empty()) return nullptr;
  for (PyObject* entry = traceback; entry != nullptr; entry = borrow_traceback_next(entry)) {
    PyFrameObject* const frame = borrow_traceback_frame(entry);
    PyObject* const code = frame != nullptr ? borrow_frame_code(frame) : nullptr;
    for (const XPyRef& handler : codes)
      if (code != nullptr && code == handler.get()) return entry;
  }
  xpy.PyErr_Clear();
  return nullptr;
}

// Whether one of the frame's variables (or an item of one that is a tuple,
// as a *args is) is the other frame.
bool holds_frame(PyFrameObject* frame, PyFrameObject* other) {
  const XPyRef locals(xpy.PyObject_GetAttrString(frame, "f_locals"));
  if (!locals || !XPy_IsDict(locals.get())) {
    xpy.PyErr_Clear();
    return false;
  }
  Py_ssize_t position = 0;
  PyObject *name = nullptr, *value = nullptr;
  while (xpy.PyDict_Next(locals.get(), &position, &name, &value)) {
    if (value == other) return true;
    const Py_ssize_t count = XPy_IsTuple(value) ? xpy.PyTuple_Size(value) : 0;
    for (Py_ssize_t i = 0; i < count; ++i)
      if (xpy.PyTuple_GetItem(value, i) == other) return true;
  }
  return false;
}

// The entry whose frame runs a signal handler, known by its call: the
// interpreter hands a handler the frame it interrupted, the one of the entry
// before. For a handler the signal module no longer holds (it changed the
// handlers); null when none is found (a builtin handler has no frame).
PyObject* handler_entry_by_call(PyObject* traceback) {
  if (traceback == nullptr || !XPy_IsTraceback(traceback)) return nullptr;
  PyFrameObject* interrupted = nullptr;
  for (PyObject* entry = traceback; entry != nullptr; entry = borrow_traceback_next(entry)) {
    PyFrameObject* const frame = borrow_traceback_frame(entry);
    if (frame == nullptr) break;
    if (interrupted != nullptr && holds_frame(frame, interrupted)) return entry;
    interrupted = frame;
  }
  return nullptr;
}

// Keeps the pending error for the program (see KeepProgramError) when it is
// the program's: an interrupt, one a handler raised for certain (handled), or
// one raised while a signal came or through a handler's frame.
bool keep_error_if_programs(bool handled) {
  PyObject* const pending = xpy.PyErr_Occurred();
  if (pending == nullptr) return false;
  const bool interrupt = xpy.PyErr_GivenExceptionMatches(pending, xpy.PyExc_KeyboardInterrupt) != 0;
  const bool signal_came = handled || SignalCameInDebuggerCode();
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  xpy.PyErr_Fetch(&type, &value, &traceback);
  xpy.PyErr_NormalizeException(&type, &value, &traceback);
  // What the program met of it begins with its handler (a Ctrl-C at the
  // interpreter's default, or a builtin handler, has none); the debugger's
  // frames before that are not the program's. It meets it again where it is
  // raised.
  XPyRef own_part = XPyRef::Borrowed(signal_handler_entry(traceback));
  if (!own_part && signal_came) own_part = XPyRef::Borrowed(handler_entry_by_call(traceback));
  xpy.PyErr_Clear();
  const bool programs = interrupt || signal_came || own_part;
  tThreadData* const record = programs ? get_current_thread_data(&gSelf.thread_data) : nullptr;
  if (record == nullptr) xpy.PyErr_Clear();
  if (!programs || (!interrupt && record == nullptr)) {
    // Not the program's (or, memory run out for a record, nowhere to keep
    // it): the caller's failure, as it was.
    xpy.PyErr_Restore(type, value, traceback);
    return false;
  }
  XPy_XDECREF(traceback);
  if (value != nullptr && xpy.major_version >= 3 &&
      xpy.PyObject_SetAttrString(value, "__traceback__", own_part ? own_part.get() : xpy.Py_None) != 0)
    xpy.PyErr_Clear();
  if (record == nullptr) {
    // An interrupt with no event of the tracer's to raise it at goes back
    // to the interpreter's signal machinery, which raises it as it would a
    // Ctrl-C.
    XPy_XDECREF(type);
    XPy_XDECREF(value);
    if (xpy.PyErr_SetInterrupt != nullptr) xpy.PyErr_SetInterrupt();
    return true;
  }
  if (record->pending_exc_kept) {
    // One already waiting came first: the program meets that one.
    do_dprintf(kLogCore, "An exception of the program's already kept: dropping a later one\n");
    XPy_XDECREF(type);
    XPy_XDECREF(value);
    return true;
  }
  // One the debugger set for the thread gives way to the program's own.
  drop_pending_exception(record);
  do_dprintf(kLogCore, "Keeping an exception of the program's for the traced code\n");
  if (value != nullptr) {
    record->pending_exc = value;
    XPy_DECREF(type);
  } else {
    record->pending_exc = type;
  }
  record->pending_exc_traceback = own_part.release();
  record->pending_exc_kept = 1;
  gSelf.pending_exc_count += 1;
  refresh_quiet_events_gate();
  return true;
}

}  // namespace

bool raised_by_signal_handler(PyObject* traceback) {
  return SignalCameInDebuggerCode() || signal_handler_entry(traceback) != nullptr;
}

void drop_pending_exception(tThreadData* record) {
  if (record->pending_exc == nullptr) return;
  XPy_CLEAR(record->pending_exc);
  XPy_CLEAR(record->pending_exc_traceback);
  record->pending_exc_kept = 0;
  gSelf.pending_exc_count -= 1;
  refresh_quiet_events_gate();
}

bool KeepProgramError() { return keep_error_if_programs(false); }

void KeepHandlerError() {
  if (!keep_error_if_programs(true)) {
    do_dprintf(kLogInternalFailures, "A signal handler's error could not be kept\n");
    do_dlogexception();
    xpy.PyErr_Clear();
  }
}

void raise_pending_exception(tThreadData* record) {
  PyObject* exc = record->pending_exc;
  do_dprintf(kLogCore, "Raising pending exception: %p\n", static_cast<void*>(exc));
  if (XPy_PyObject_TypeCheck(exc, xpy.PyType_Type_ptr))
    xpy.PyErr_SetObject(exc, xpy.Py_None);
  else
    xpy.PyErr_SetObject(XPy_TYPE(exc), exc);
  if (record->pending_exc_traceback != nullptr) {
    // 3.x took it from the exception; 2.x keeps it beside.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    xpy.PyErr_Fetch(&type, &value, &traceback);
    XPy_XDECREF(traceback);
    XPy_INCREF(record->pending_exc_traceback);
    xpy.PyErr_Restore(type, value, record->pending_exc_traceback);
  }
  drop_pending_exception(record);
}

bool raise_kept_program_error(tThreadData* record) {
  if (record == nullptr || record->pending_exc == nullptr || !record->pending_exc_kept || xpy.PyErr_Occurred())
    return false;
  raise_pending_exception(record);
  return true;
}

bool DropCallbackError(const char* where, unsigned category) {
  if (KeepProgramError()) return true;
  do_dprintf(category, "%s failed\n", where);
  do_dlogexception();
  xpy.PyErr_Clear();
  return false;
}

void ClearStrayError(const char* where) {
  if (!xpy.PyErr_Occurred() || KeepProgramError()) return;
  do_dprintf(kLogInternalFailures, "%s left an error pending while succeeding\n", where);
  do_dlogexception();
  xpy.PyErr_Clear();
}

void call_without_arguments(PyObject* callback, const char* name) {
  if (callback == nullptr || callback == xpy.Py_None) return;
  DebuggerCodeBegins();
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
  HandlingThreadForked();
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
