// The program's signals while the debugger's code runs. A handler of the
// program's runs wherever the signal comes, the debugger's code included,
// and what it raises there is the program's. Its traceback cannot always
// tell it: a builtin handler has no frame, and a handler may have changed
// the handlers before it raised. So the signals are counted as they come:
// the tracer's own handler goes in front of the interpreter's for each
// signal the program handles, now and whenever the program sets a handler.
#include <atomic>
#include <csignal>
#include <cstring>

#include "debug/tracer/core_internal.h"
#include "debug/tracer/dlog.h"
#include "debug/tracer/pyaccess.h"

namespace {

using SignalHandler = void (*)(int);

// Signals come in any thread, between any two instructions: the count and
// the handlers chained to are lock-free atomics.
std::atomic<unsigned long> gSignalsCome{0};
std::atomic<SignalHandler> gInterpreterHandlers[NSIG];

// The thread that runs the program's handlers (the interpreter's main one)
// and, in each thread, the count as the debugger's code last began there.
long gHandlingThread = -1;
thread_local unsigned long tSignalsAtDebuggerCode = 0;
thread_local bool tInDebuggerCode = false;

extern "C" void count_then_hand_on(int signum) {
  gSignalsCome.fetch_add(1, std::memory_order_relaxed);
  const SignalHandler handler =
      signum > 0 && signum < NSIG ? gInterpreterHandlers[signum].load(std::memory_order_relaxed) : nullptr;
  if (handler != nullptr) handler(signum);
}

// Puts the counting handler in front of the one the interpreter installed
// for signum (it handles the signal for a handler of the program's).
void count_signal(int signum) {
  if (signum <= 0 || signum >= NSIG) return;
  struct sigaction now;
  if (sigaction(signum, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) != 0) return;
  const SignalHandler handler = now.sa_handler;
  if (handler == SIG_DFL || handler == SIG_IGN || handler == count_then_hand_on) return;
  gInterpreterHandlers[signum].store(handler, std::memory_order_relaxed);
  now.sa_handler = count_then_hand_on;
  if (sigaction(signum, &now, nullptr) != 0) do_dprintf(kLogInternalFailures, "Cannot count signal %d\n", signum);
}

// The signal module: 3.x's builtin _signal, which signal wraps, 2.x's signal.
PyObject* borrow_signal_module() {
  PyObject* const modules = xpy.PySys_GetObject("modules");
  const XPyRef key(XPy_TextFromString(xpy.major_version >= 3 ? "_signal" : "signal"));
  if (modules == nullptr || !key || !XPy_IsDict(modules)) return nullptr;
  return xpy.PyDict_GetItem(modules, key.get());
}

// A handler of the program's (not SIG_DFL, SIG_IGN or None).
bool is_program_handler(PyObject* handler) {
  return handler != nullptr && handler != xpy.Py_None && xpy.PyCallable_Check(handler) != 0;
}

// ---- signal.signal, counted ----

// The module's signal function calls the table row it was made from; the
// row is the interpreter's own (one for every module object), so the
// function stays what the program sees, and a handler set through it is
// counted from then on.
using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t);
constexpr int kMethFastcall = 0x80;
XPyMethodDef* gSignalRow = nullptr;
PyCFunction gSignalVarargs = nullptr;
FastFunction gSignalFast = nullptr;

void count_after_set(PyObject* signum, PyObject* handler) {
  if (signum == nullptr || !is_program_handler(handler)) return;
  const Py_ssize_t number = XPy_AsSsize_t(signum);
  if (number == -1 && xpy.PyErr_Occurred()) {
    xpy.PyErr_Clear();
    return;
  }
  count_signal(static_cast<int>(number));
}

PyObject* signal_varargs(PyObject* self, PyObject* args) {
  PyObject* const result = gSignalVarargs(self, args);
  if (result != nullptr && XPy_IsTuple(args) && xpy.PyTuple_Size(args) == 2)
    count_after_set(xpy.PyTuple_GetItem(args, 0), xpy.PyTuple_GetItem(args, 1));
  return result;
}

PyObject* signal_fast(PyObject* self, PyObject* const* args, Py_ssize_t count) {
  PyObject* const result = gSignalFast(self, args, count);
  if (result != nullptr && count == 2) count_after_set(args[0], args[1]);
  return result;
}

// The row behind the module's signal function, when it has one of the two
// conventions known here (varargs up to 3.6, fastcall without keywords
// from 3.7 on).
XPyMethodDef* signal_row(PyObject* module) {
  const XPyRef function(xpy.PyObject_GetAttrString(module, "signal"));
  if (!function) {
    xpy.PyErr_Clear();
    return nullptr;
  }
  PyObject* const type = reinterpret_cast<PyObject*>(XPy_TYPE(function.get()));
  const XPyRef type_name(xpy.PyObject_GetAttrString(type, "__name__"));
  const char* const text = type_name ? _pystring_to_c_string(type_name.get()) : nullptr;
  xpy.PyErr_Clear();
  if (text == nullptr || std::strcmp(text, "builtin_function_or_method") != 0) return nullptr;
  // A builtin function: the object header, then its row.
  XPyMethodDef* const row =
      XPy_FieldAt<XPyMethodDef*>(function.get(), xpy.pyobject_offsets.type + static_cast<Py_ssize_t>(sizeof(void*)));
  if (row == nullptr || row->ml_name == nullptr || std::strcmp(row->ml_name, "signal") != 0) return nullptr;
  const bool known = row->ml_flags == kMethVarargs || (row->ml_flags == kMethFastcall && xpy.minor_version >= 7);
  return known ? row : nullptr;
}

void count_signal_function(PyObject* module) {
  if (gSignalRow != nullptr) return;
  XPyMethodDef* const row = signal_row(module);
  if (row == nullptr) {
    do_dprintf(kLogCore, "signal.signal not counted: an unknown function\n");
    return;
  }
  gSignalRow = row;
  if (row->ml_flags == kMethVarargs) {
    gSignalVarargs = row->ml_meth;
    row->ml_meth = signal_varargs;
  } else {
    gSignalFast = reinterpret_cast<FastFunction>(row->ml_meth);
    row->ml_meth = reinterpret_cast<PyCFunction>(signal_fast);
  }
}

}  // namespace

void CountProgramSignals() {
  if (gHandlingThread == -1) gHandlingThread = get_thread_ident();
  PyObject* const module = borrow_signal_module();
  if (module == nullptr) return;
  count_signal_function(module);
  for (int signum = 1; signum < NSIG; ++signum) {
    const XPyRef handler(xpy.PyObject_CallMethod(module, "getsignal", "i", signum));
    if (is_program_handler(handler.get())) count_signal(signum);
    xpy.PyErr_Clear();  // no Python call is made with an error pending
  }
  xpy.PyErr_Clear();
}

void HandlingThreadForked() { gHandlingThread = get_thread_ident(); }

bool DebuggerCodeBegins() {
  if (gHandlingThread == -1 || get_thread_ident() != gHandlingThread) return false;
  // A signal come before runs its handler now, where the program was, rather
  // than somewhere in the debugger's code.
  const bool raised =
      xpy.PyErr_CheckSignals != nullptr && !xpy.PyErr_Occurred() && xpy.PyErr_CheckSignals() != 0;
  if (raised) KeepHandlerError();
  tSignalsAtDebuggerCode = gSignalsCome.load(std::memory_order_relaxed);
  tInDebuggerCode = true;
  return raised;
}

bool SignalCameInDebuggerCode() {
  return tInDebuggerCode && get_thread_ident() == gHandlingThread &&
         gSignalsCome.load(std::memory_order_relaxed) != tSignalsAtDebuggerCode;
}
