// The debug log. The calling thread's `tracing` counter is raised around the
// log's own Python calls so that the interpreter does not trace them, and it
// is the only guard against re-entry: at two levels deep nothing is written.

#include "debug/tracer/dlog.h"

#include "debug/tracer/pyaccess.h"

// Turns a category and a printf-style message into text in a Python file object. do_dprintf and
// do_dprintf_repr pass their lines to do_dprintfv, which formats, writes and flushes, while
// do_dlogexception prints the pending exception by pointing sys.stderr at the log file for a
// moment. They share gSelf.dprintf_file, so nothing is written until set_dprintf_file has stored a
// file.
unsigned gDPrintfMask = kInitialDPrintfMask;

namespace {

// The calling thread's state when a line may be written from it, else null.
PyThreadState* WritableThreadState() {
  PyThreadState* const tstate = xpy.PyThreadState_Get();
  // A count of 1 still permits a line: from 0, do_dlogexception raises it to 1 and its nested
  // do_dprintf can write, but from 1 that nested line is dropped.
  if (tstate == nullptr || get_thread_state_tracing(tstate) >= 2) return nullptr;
  return tstate;
}

PyObject* FormatText(const char* format, va_list args) {
  if (xpy.major_version <= 2) return xpy.PyString_FromFormatV(format, args);
  if (xpy.PyUnicode_FromFormatV != nullptr) return xpy.PyUnicode_FromFormatV(format, args);
  if (xpy.PyUnicode_FromString != nullptr) {
    return xpy.PyUnicode_FromString("DPRINTF error: PyUnicode_FromFormatV is NULL\n");
  }
  return nullptr;
}

void WriteAndFlush(PyObject* text) {
  // A failed write is cleared here so that flush is not called with an error pending.
  if (xpy.PyFile_WriteObject(text, gSelf.dprintf_file, kPyPrintRaw) != 0) xpy.PyErr_Clear();
  PyObject* const result = xpy.PyObject_CallMethod(gSelf.dprintf_file, "flush", nullptr);
  if (result == nullptr) {
    xpy.PyErr_Clear();
  } else {
    XPy_DECREF(result);
  }
}

}  // namespace

void set_dprintf_file(PyObject* file) {
  // The old file goes first, so null or None simply leaves the log closed.
  XPy_CLEAR(gSelf.dprintf_file);
  if (file == nullptr || file == xpy.Py_None) return;
  gSelf.dprintf_file = XPy_NewRef(file);
}

unsigned get_dprintf_mask() { return gDPrintfMask; }

void set_dprintf_mask(unsigned mask) { gDPrintfMask = mask; }

void do_dprintfv(unsigned kind, const char* format, va_list args) {
  if (!dlog_enabled(kind)) return;
  PyThreadState* const tstate = WritableThreadState();
  if (tstate == nullptr) return;
  increment_thread_state_tracing(tstate);
  {
    // The inner block makes this object put the caller's exception back while tracing is still
    // suspended.
    const XPySavedError saved;
    PyObject* text = FormatText(format, args);
    // A null text without an error, as when FormatText finds neither Unicode function, drops the
    // line silently.
    if (text == nullptr && xpy.PyErr_Occurred() != nullptr) {
      do_dlogexception();
      xpy.PyErr_Clear();
      text = XPy_TextFromString("DPRINTF error: exception while formatting string\n");
      if (text == nullptr) {
        xpy.PyErr_Clear();
        text = XPy_TextFromString("DPRINTF error: unable to create output string\n");
        if (text == nullptr) xpy.PyErr_Clear();
      }
    }
    if (text != nullptr) {
      WriteAndFlush(text);
      XPy_DECREF(text);
    }
  }
  decrement_thread_state_tracing(tstate);
}

void do_dprintf(unsigned kind, const char* format, ...) {
  if (!dlog_enabled(kind)) return;
  va_list args;
  va_start(args, format);
  do_dprintfv(kind, format, args);
  va_end(args);
}

void do_dprintf_repr(unsigned kind, const char* prefix, PyObject* object, const char* suffix) {
  if (!dlog_enabled(kind) || WritableThreadState() == nullptr) return;
  // Sets the program's own exception aside, so the one logged below is the one PyObject_Repr
  // raised.
  const XPySavedError saved;
  PyObject* const repr = xpy.PyObject_Repr(object);
  if (repr == nullptr) {
    do_dprintf(kind, "%s", "exception getting repr in DPRINTF_REPR\n");
    do_dlogexception();
    xpy.PyErr_Clear();
    return;
  }
  do_dprintf(kind, "%s%s%s", prefix, dprint_check_pystr(repr), suffix);
  XPy_DECREF(repr);
}

void do_dlogexception() {
  if (!dlog_open() || xpy.PyErr_Occurred() == nullptr) return;
  PyThreadState* const tstate = WritableThreadState();
  if (tstate == nullptr) return;
  increment_thread_state_tracing(tstate);
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // Takes the exception out of the interpreter so the calls below start without one; PyErr_Restore
  // puts it back, so callers still have to clear it.
  xpy.PyErr_Fetch(&type, &value, &traceback);
  do_dprintf(kLogCore, "EXCEPTION IN DEBUG TRACER:\n");
  xpy.PyErr_NormalizeException(&type, &value, &traceback);
  PyObject* const stderr_file = xpy.PySys_GetObject("stderr");
  if (stderr_file != nullptr && stderr_file != xpy.Py_None) {
    // PySys_GetObject lends its reference, and replacing sys.stderr could otherwise free the
    // object before it is put back.
    XPy_INCREF(stderr_file);
    xpy.PySys_SetObject("stderr", gSelf.dprintf_file);
    xpy.PyErr_Display(type, value, traceback);
    xpy.PySys_SetObject("stderr", stderr_file);
    XPy_DECREF(stderr_file);
  }
  xpy.PyErr_Restore(type, value, traceback);
  decrement_thread_state_tracing(tstate);
}
