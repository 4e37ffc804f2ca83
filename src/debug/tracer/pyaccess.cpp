// Interpreter object accessors: real frames are read through the computed
// offsets, frame-like objects through attributes, so the same code serves
// both; reference counts change in place outside reference-tracing builds.

#include "debug/tracer/pyaccess.h"

#include <cstdlib>
#include <cstring>

#include "debug/tracer/dlog.h"

// ---- Borrowed attributes ----

namespace {

// Common failure exit of borrow_attrib. The exception is logged before it is cleared, since
// clearing discards it; callers then get null with no error pending.
PyObject* BorrowFailed() {
  if (dlog_open()) {
    do_dprintf(kLogInternalFailures, "borrow_attrib failed\n");
    do_dlogexception();
  }
  xpy.PyErr_Clear();
  return nullptr;
}

// The attribute, None turned into null.
PyObject* NoneAsNull(PyObject* value) { return value == xpy.Py_None ? nullptr : value; }

}  // namespace

// Compares the state registered for this thread with the one that is current now. Only the
// pointers are compared, never followed, because the thread's state may be freed already. Where
// the interpreter lacks the call, the lock is assumed to be held.
bool XPy_ThreadHoldsInterpreterAtShutdown() {
  if (xpy.PyGILState_GetThisThreadState == nullptr) return true;
  PyThreadState* const own = xpy.PyGILState_GetThisThreadState();
  return own != nullptr && own == xpy._PyThreadState_UncheckedGet();
}

// Gets a new reference and releases it at once, so the result lives only as long as obj, or
// another owner, keeps it. The name object is made on first use and kept in the caller's static
// slot, so each slot must serve one attribute name only.
PyObject* borrow_attrib(PyObject* obj, const char* name, PyObject** cached_name_obj) {
  if (*cached_name_obj == nullptr) {
    *cached_name_obj = XPy_TextFromString(name);
    if (*cached_name_obj == nullptr) return BorrowFailed();
  }
  PyObject* const value = xpy.PyObject_GetAttr(obj, *cached_name_obj);
  if (value == nullptr) return BorrowFailed();
  // A count of 1 means the reference just received is the only one, and releasing it would leave a
  // dangling pointer, so null is returned. With a count of 2 the release leaves 1, held by the
  // real owner.
  if (XPy_REFCNT(value) == 1) {
    // Computed afresh on each access: nobody else keeps it alive.
    if (dlog_open()) do_dprintf(kLogInternalFailures, "borrow_attrib failed\n");
    XPy_DECREF(value);
    xpy.PyErr_Clear();
    return nullptr;
  }
  XPy_DECREF(value);
  return value;
}

// ---- Frames ----

PyFrameObject* frame_back_by_name(PyFrameObject* f) {
  static PyObject* name = nullptr;
  // The outermost frame has None here; as null it ends a walk just as the in-place read in
  // frame_back does.
  return NoneAsNull(borrow_attrib(f, "f_back", &name));
}

int get_frame_lineno(PyFrameObject* f) { return xpy.PyFrame_GetLineNumber(f); }

// Read in place without a type test, so f must be a real frame. The field is an int, widened on
// return.
Py_ssize_t get_frame_iblock(PyFrameObject* f) { return XPy_FieldAt<int>(f, xpy.frame_offsets.iblock); }

PyObject* borrow_frame_code_by_name(PyFrameObject* f) {
  static PyObject* name = nullptr;
  PyObject* const code = borrow_attrib(f, "f_code", &name);
  // A frame-like object may carry anything as f_code; whatever is not a code object becomes null,
  // so callers can rely on the type.
  return code != nullptr && XPy_IsCode(code) ? code : nullptr;
}

PyObject* borrow_frame_globals_by_name(PyFrameObject* f) {
  static PyObject* name = nullptr;
  return borrow_attrib(f, "f_globals", &name);
}

PyObject* borrow_frame_locals_by_name(PyFrameObject* f) {
  static PyObject* name = nullptr;
  // An object that builds f_locals afresh on each access gives null here, by the count test in
  // borrow_attrib.
  return borrow_attrib(f, "f_locals", &name);
}

PyObject* borrow_frame_builtins(PyFrameObject* f) {
  static PyObject* name = nullptr;
  return borrow_attrib(f, "f_builtins", &name);
}

PyObject* borrow_frame_trace_by_name(PyFrameObject* f) {
  static PyObject* name = nullptr;
  return NoneAsNull(borrow_attrib(f, "f_trace", &name));
}

PyObject* borrow_frame_filename(PyFrameObject* f) {
  PyObject* const code = borrow_frame_code(f);
  if (code == nullptr) return nullptr;
  static PyObject* name = nullptr;
  return borrow_attrib(code, "co_filename", &name);
}

// Writes straight into the frame, so f must be a real one. The frame takes its own reference to t,
// and null removes the trace function. The caller must hold a reference to t throughout, because
// the old value is released before t is counted.
void set_frame_trace(PyFrameObject* f, PyObject* t) {
  PyObject*& slot = XPy_FieldAt<PyObject*>(f, xpy.frame_offsets.trace);
  PyObject* const old = slot;
  // Releasing the old function can run arbitrary code; with the slot emptied first, that code
  // cannot find a freed object through the frame.
  slot = nullptr;
  XPy_XDECREF(old);
  XPy_XINCREF(t);
  slot = t;
}

// ---- Tracebacks ----

PyFrameObject* borrow_traceback_frame(PyObject* tb) {
  static PyObject* name = nullptr;
  PyObject* const frame = borrow_attrib(tb, "tb_frame", &name);
  return frame != nullptr && XPy_IsFrame(frame) ? frame : nullptr;
}

PyObject* borrow_traceback_next(PyObject* tb) {
  static PyObject* name = nullptr;
  PyObject* const next = borrow_attrib(tb, "tb_next", &name);
  // The last traceback's tb_next is None, which fails the type test, so the end of the chain also
  // comes back as null.
  return next != nullptr && XPy_IsTraceback(next) ? next : nullptr;
}

// ---- Thread states ----

PyInterpreterState* borrow_thread_state_interp(PyThreadState* ts) {
  return XPy_FieldAt<PyInterpreterState*>(ts, xpy.tstate_offsets.interp);
}


int get_thread_state_use_tracing(PyThreadState* ts) {
  // An offset of -1 marks an interpreter without this field. Tracing is then reported as on, and
  // the setter below does nothing.
  if (xpy.tstate_offsets.use_tracing == -1) return 1;
  return XPy_FieldAt<int>(ts, xpy.tstate_offsets.use_tracing);
}

void set_thread_state_use_tracing(PyThreadState* ts, int use) {
  if (xpy.tstate_offsets.use_tracing == -1) return;
  XPy_FieldAt<int>(ts, xpy.tstate_offsets.use_tracing) = use;
}

int get_thread_state_tracing(PyThreadState* ts) { return XPy_FieldAt<int>(ts, xpy.tstate_offsets.tracing); }

void add_to_thread_state_tracing(PyThreadState* ts, int amount) {
  XPy_FieldAt<int>(ts, xpy.tstate_offsets.tracing) += amount;
}

// The field is a counter, not a flag, so calls nest: two increments and one decrement from 0 leave
// 1. Each increment needs its matching decrement on every path out.
void increment_thread_state_tracing(PyThreadState* ts) { add_to_thread_state_tracing(ts, 1); }
void decrement_thread_state_tracing(PyThreadState* ts) { add_to_thread_state_tracing(ts, -1); }

// A null tstate means the calling thread. A thread running no frame gives 0; module code that
// calls f, which calls g, gives 3 while g runs.
int get_stack_depth(PyThreadState* tstate) {
  if (tstate == nullptr) tstate = xpy.PyThreadState_Get();
  int depth = 0;
  for (PyFrameObject* f = borrow_thread_state_frame(tstate); f != nullptr; f = frame_back(f)) ++depth;
  return depth;
}

// ---- Code objects ----

PyObject* borrow_code_name(PyObject* co) {
  static PyObject* name = nullptr;
  return borrow_attrib(co, "co_name", &name);
}

PyObject* borrow_code_filename(PyObject* co) {
  static PyObject* name = nullptr;
  return borrow_attrib(co, "co_filename", &name);
}

// Unlike borrow_code_name, the caller owns the result and must release it; null stays null.
PyObject* get_code_name(PyObject* co) {
  PyObject* const name = borrow_code_name(co);
  XPy_XINCREF(name);
  return name;
}

int get_code_firstlineno(PyObject* co) {
  static PyObject* name = nullptr;
  const auto fail = [] {
    if (dlog_open()) {
      do_dprintf(kLogInternalFailures, "get_code_firstlineno");
      do_dlogexception();
    }
    return -1;
  };
  if (name == nullptr) {
    name = XPy_TextFromString("co_firstlineno");
    if (name == nullptr) return fail();
  }
  PyObject* const value = xpy.PyObject_GetAttr(co, name);
  if (value == nullptr) return fail();
  const Py_ssize_t line = xpy.major_version <= 2 ? xpy.PyInt_AsSsize_t(value) : xpy.PyLong_AsSsize_t(value);
  XPy_DECREF(value);
  // The conversion signals failure by -1, which could also be a real value, so only a pending
  // exception makes it an error.
  if (line == -1 && xpy.PyErr_Occurred() != nullptr) return fail();
  return static_cast<int>(line);
}

// ---- Text and comparison ----

const char* _pystring_to_c_string(PyObject* pystr) {
  // In both generations the text belongs to pystr: it must not be freed, and it is valid only
  // while that object lives.
  if (xpy.major_version <= 2) return xpy.PyString_AsString(pystr);
  const char* const text = xpy._PyUnicode_AsString(pystr);
  if (text == nullptr) {
    if (dlog_open()) {
      do_dprintf(kLogFilenames, "FAILURE: Could not convert unicode to UTF-8: %s", dprint_check_pystr(pystr));
    }
    xpy.PyErr_Clear();
  }
  return text;
}

char* _pystring_to_c_string_copy(PyObject* pystr) {
  const char* const text = _pystring_to_c_string(pystr);
  if (text == nullptr) return nullptr;
  // The copy outlives pystr and belongs to the caller, who releases it with free().
  char* const copy = strdup(text);
  if (copy == nullptr) {
    if (dlog_open()) {
      do_dprintf(kLogFilenames, "FAILURE: Out of memory copying string: %s", dprint_check_pystr(pystr));
    }
    xpy.PyErr_Clear();
  }
  return copy;
}

int string_objects_equal(PyObject* o1, PyObject* o2) {
  const auto is_text = [](PyObject* o) { return XPy_IsString2(o) || XPy_IsUnicode(o); };
  // Anything that is not text equals nothing, even itself.
  if (!is_text(o1) || !is_text(o2)) return 0;
  const char* const s1 = _pystring_to_c_string(o1);
  const char* const s2 = _pystring_to_c_string(o2);
  // A text that cannot be converted equals nothing.
  if (s1 == nullptr || s2 == nullptr) return 0;
  return std::strcmp(s1, s2) == 0 ? 1 : 0;
}

int pyobjects_equal(PyObject* o1, PyObject* o2) { return XPy_PyObjectsEqual(o1, o2); }

const char* dprint_check_str(const char* s) {
  if (s == nullptr) return "(NULL)";
  // The scan is paid for only while the log is open. A byte with the top bit set, such as 0xC3 in
  // a UTF-8 text, replaces the whole text by the placeholder. The result is never null, so it can
  // go straight to %s.
  if (dlog_open()) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; ++p) {
      if (*p & 0x80) return "(non-ascii string)";
    }
  }
  return s;
}

const char* dprint_check_pystr(PyObject* s) {
  if (s == nullptr) return "(NULL PyObject*)";
  if (XPy_IsString2(s)) return dprint_check_str(xpy.PyString_AsString(s));
  if (XPy_IsUnicode(s)) {
    const char* const text = xpy._PyUnicode_AsString(s);
    // A failed conversion must not leave an error behind for the sake of a log line; the null text
    // then prints as (NULL).
    if (text == nullptr) xpy.PyErr_Clear();
    return dprint_check_str(text);
  }
  return "(non-PyString PyObject*)";
}

// ---- Calls and modules ----

namespace {

// The arguments must not be null. The caller keeps its references: each is counted once more for
// the tuple, which takes that one over and drops it when released. Returns a new reference, or
// null with the callable's exception pending.
PyObject* CallWithArgs(PyObject* callable, PyObject* const* args, Py_ssize_t count) {
  PyObject* const tuple = xpy.PyTuple_New(count);
  if (tuple == nullptr) return nullptr;
  for (Py_ssize_t i = 0; i < count; ++i) {
    XPy_INCREF(args[i]);
    xpy.PyTuple_SetItem(tuple, i, args[i]);
  }
  PyObject* const result = xpy.PyObject_CallObject(callable, tuple);
  XPy_DECREF(tuple);
  return result;
}

}  // namespace

PyObject* do_one_arg_call(PyObject* callable, PyObject* one) {
  PyObject* const args[] = {one};
  return CallWithArgs(callable, args, 1);
}

PyObject* do_two_arg_call(PyObject* callable, PyObject* one, PyObject* two) {
  PyObject* const args[] = {one, two};
  return CallWithArgs(callable, args, 2);
}

PyObject* do_three_arg_call(PyObject* callable, PyObject* one, PyObject* two, PyObject* three) {
  PyObject* const args[] = {one, two, three};
  return CallWithArgs(callable, args, 3);
}

// Looks only in sys.modules and never imports. The result is a new reference; for a name that is
// not there, it is null with the lookup's error pending, for the caller to clear.
PyObject* get_imported_module(const char* name) {
  PyObject* const modules = xpy.PySys_GetObject("modules");
  if (modules == nullptr) return nullptr;
  // PySys_GetObject lends its reference, and the lookup may run code that replaces sys.modules, so
  // the table is held until the return.
  const XPyRef hold = XPyRef::Borrowed(modules);
  const XPyRef key(XPy_TextFromString(name));
  if (!key) return nullptr;
  return xpy.PyObject_GetItem(modules, key.get());
}
