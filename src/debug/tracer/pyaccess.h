// Access to interpreter objects for the rest of the tracer: reference
// counting, type tests, fields of frames, code objects, tracebacks and thread
// states, text conversion, comparison and calls. These hide the interpreter
// generation, the structure layout and the reference-counting discipline.
//
// borrow_ operations return references the caller must not release; get_
// operations return new references or plain values.
#pragma once

#include "debug/tracer/xpy_api.h"

// ---- Reference counting and object headers ----

template <typename T>
inline T& XPy_FieldAt(const void* base, Py_ssize_t offset) {
  return *reinterpret_cast<T*>(const_cast<char*>(static_cast<const char*>(base)) + offset);
}

inline Py_ssize_t& XPy_REFCNT(PyObject* o) { return XPy_FieldAt<Py_ssize_t>(o, xpy.pyobject_offsets.refcnt); }
inline PyTypeObject* XPy_TYPE(PyObject* o) { return XPy_FieldAt<PyTypeObject*>(o, xpy.pyobject_offsets.type); }

inline void XPy_INCREF(PyObject* o) {
  if (xpy.pydebug_build) {
    xpy.Py_IncRef(o);
  } else {
    ++XPy_REFCNT(o);
  }
}

inline void XPy_DECREF(PyObject* o) {
  if (!xpy.pydebug_build && XPy_REFCNT(o) > 1) {
    --XPy_REFCNT(o);
  } else {
    xpy.Py_DecRef(o);  // frees the object, or keeps the debug build's books
  }
}

inline void XPy_XINCREF(PyObject* o) {
  if (o != nullptr) XPy_INCREF(o);
}
inline void XPy_XDECREF(PyObject* o) {
  if (o != nullptr) XPy_DECREF(o);
}
// Releases the reference held in `slot` and empties it.
inline void XPy_CLEAR(PyObject*& slot) {
  PyObject* const old = slot;
  slot = nullptr;
  XPy_XDECREF(old);
}
// Stores a new reference to `value` in `slot`, releasing the old one.
inline void XPy_Replace(PyObject*& slot, PyObject* value) {
  XPy_XINCREF(value);
  PyObject* const old = slot;
  slot = value;
  XPy_XDECREF(old);
}

// ---- A thread the interpreter ends ----

// At shutdown 3.x ends a daemon thread that waits for the interpreter lock by
// a forced unwind from inside that wait (pthread_exit): the thread unwinds
// without the lock, and its thread state may be freed already. While that
// happens the tracer's scoped objects leave the interpreter's objects and
// errors and the tracer's records as they are, as the interpreter's own
// frames do; false then. Outside shutdown this is one call.
bool XPy_ThreadHoldsInterpreterAtShutdown();
inline bool XPy_ThreadHoldsInterpreter() {
  if (xpy._Py_IsFinalizing != nullptr) {
    if (xpy._Py_IsFinalizing() == 0) return true;
  } else if (xpy._Py_Finalizing == nullptr || *xpy._Py_Finalizing == nullptr) {
    return true;
  }
  return XPy_ThreadHoldsInterpreterAtShutdown();
}

// Owned reference for the tracer's own code paths.
class XPyRef {
 public:
  XPyRef() = default;
  explicit XPyRef(PyObject* owned) : object_(owned) {}
  XPyRef(const XPyRef&) = delete;
  XPyRef& operator=(const XPyRef&) = delete;
  XPyRef(XPyRef&& other) noexcept : object_(other.release()) {}
  // Not noexcept: the reference it lets go may end the thread (below).
  XPyRef& operator=(XPyRef&& other) {
    reset(other.release());
    return *this;
  }
  // A release may run the program's finalisers, and so end the thread.
  ~XPyRef() noexcept(false) {
    if (object_ != nullptr && XPy_ThreadHoldsInterpreter()) XPy_DECREF(object_);
  }

  static XPyRef Borrowed(PyObject* borrowed) {
    XPy_XINCREF(borrowed);
    return XPyRef(borrowed);
  }
  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  PyObject* release() {
    PyObject* const object = object_;
    object_ = nullptr;
    return object;
  }
  void reset(PyObject* owned = nullptr) {
    PyObject* const old = object_;
    object_ = owned;
    XPy_XDECREF(old);
  }

 private:
  PyObject* object_ = nullptr;
};

// The interpreter's pending exception, taken on construction and put back on
// destruction: the traced program never sees the tracer's own errors.
class XPySavedError {
 public:
  XPySavedError() { xpy.PyErr_Fetch(&type_, &value_, &traceback_); }
  XPySavedError(const XPySavedError&) = delete;
  XPySavedError& operator=(const XPySavedError&) = delete;
  ~XPySavedError() {
    if (XPy_ThreadHoldsInterpreter()) xpy.PyErr_Restore(type_, value_, traceback_);
  }

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

// New references to hand back to the interpreter.
inline PyObject* XPy_NewRef(PyObject* o) {
  XPy_INCREF(o);
  return o;
}
inline PyObject* XPy_NewNone() { return XPy_NewRef(xpy.Py_None); }
// `o`, or None where it is null.
inline PyObject* XPy_NewRefOrNone(PyObject* o) { return XPy_NewRef(o != nullptr ? o : xpy.Py_None); }
inline PyObject* XPy_NewBool(bool value) {
  PyObject* const object = value ? xpy.Py_True : xpy.Py_False;
  XPy_INCREF(object);
  return object;
}

// ---- Type tests ----

inline bool XPy_PyObject_TypeCheck(PyObject* ob, PyTypeObject* tp) {
  if (tp == nullptr || ob == nullptr) return false;
  PyTypeObject* const type = XPy_TYPE(ob);
  return type == tp || xpy.PyType_IsSubtype(type, tp);
}
inline bool XPy_IsFrame(PyObject* o) { return XPy_PyObject_TypeCheck(o, xpy.PyFrame_Type_ptr); }
inline bool XPy_IsCode(PyObject* o) { return XPy_PyObject_TypeCheck(o, xpy.PyCode_Type_ptr); }
inline bool XPy_IsTraceback(PyObject* o) { return XPy_PyObject_TypeCheck(o, xpy.PyTraceBack_Type_ptr); }
inline bool XPy_IsUnicode(PyObject* o) { return XPy_PyObject_TypeCheck(o, xpy.PyUnicode_Type_ptr); }
inline bool XPy_IsString2(PyObject* o) { return XPy_PyObject_TypeCheck(o, xpy.PyString_Type_ptr); }
inline bool XPy_IsDict(PyObject* o) { return XPy_PyObject_TypeCheck(o, xpy.PyDict_Type_ptr); }
inline bool XPy_IsTuple(PyObject* o) { return XPy_PyObject_TypeCheck(o, xpy.PyTuple_Type_ptr); }
inline bool XPy_IsList(PyObject* o) { return XPy_PyObject_TypeCheck(o, xpy.PyList_Type_ptr); }
inline bool XPy_IsModule(PyObject* o) { return XPy_PyObject_TypeCheck(o, xpy.PyModule_Type_ptr); }
inline bool XPy_IsFunction(PyObject* o) { return XPy_PyObject_TypeCheck(o, xpy.PyFunction_Type_ptr); }
inline bool XPy_IsMethod(PyObject* o) { return XPy_PyObject_TypeCheck(o, xpy.PyMethod_Type_ptr); }
// A class: a type, or under 2.x an old-style class.
inline bool XPy_IsClass(PyObject* o) {
  return XPy_PyObject_TypeCheck(o, xpy.PyType_Type_ptr) || XPy_PyObject_TypeCheck(o, xpy.PyClass_Type_ptr);
}
// Exactly the interpreter's text type (2.x str, 3.x unicode); no subclasses.
inline bool XPy_IsExactText(PyObject* o) {
  return XPy_TYPE(o) == (xpy.major_version <= 2 ? xpy.PyString_Type_ptr : xpy.PyUnicode_Type_ptr);
}
// The interpreter's text type or a subclass (2.x str, 3.x unicode).
inline bool XPy_IsText(PyObject* o) { return xpy.major_version <= 2 ? XPy_IsString2(o) : XPy_IsUnicode(o); }

// ---- Integers and texts of the interpreter's generation ----

inline PyObject* XPy_FromSsize_t(Py_ssize_t value) {
  return xpy.major_version <= 2 ? xpy.PyInt_FromSsize_t(value) : xpy.PyLong_FromSsize_t(value);
}
inline Py_ssize_t XPy_AsSsize_t(PyObject* o) {
  return xpy.PyInt_AsSsize_t != nullptr ? xpy.PyInt_AsSsize_t(o) : xpy.PyLong_AsSsize_t(o);
}
// A text object of the interpreter's text type (2.x str, 3.x unicode).
inline PyObject* XPy_TextFromString(const char* text) {
  return xpy.major_version <= 2 ? xpy.PyString_FromString(text) : xpy.PyUnicode_FromString(text);
}

// ---- Borrowed attributes ----

PyObject* borrow_attrib(PyObject* obj, const char* name, PyObject** cached_name_obj);

// ---- Frames ----

// The fields of a real frame are read in place (these run at every trace
// event); any other object is asked for the attribute by name.
PyFrameObject* frame_back_by_name(PyFrameObject* f);
PyObject* borrow_frame_code_by_name(PyFrameObject* f);
PyObject* borrow_frame_globals_by_name(PyFrameObject* f);
PyObject* borrow_frame_locals_by_name(PyFrameObject* f);
PyObject* borrow_frame_trace_by_name(PyFrameObject* f);

inline PyFrameObject* frame_back(PyFrameObject* f) {
  if (!XPy_IsFrame(f)) return frame_back_by_name(f);
  PyObject* const back = XPy_FieldAt<PyObject*>(f, xpy.frame_offsets.back);
  return back == xpy.Py_None ? nullptr : back;
}
int get_frame_lineno(PyFrameObject* f);
Py_ssize_t get_frame_iblock(PyFrameObject* f);
// A real frame always holds a code object.
inline PyObject* borrow_frame_code(PyFrameObject* f) {
  return XPy_IsFrame(f) ? XPy_FieldAt<PyObject*>(f, xpy.frame_offsets.code) : borrow_frame_code_by_name(f);
}
inline PyObject* borrow_frame_globals(PyFrameObject* f) {
  return XPy_IsFrame(f) ? XPy_FieldAt<PyObject*>(f, xpy.frame_offsets.globals) : borrow_frame_globals_by_name(f);
}
inline PyObject* borrow_frame_locals(PyFrameObject* f) {
  return XPy_IsFrame(f) ? XPy_FieldAt<PyObject*>(f, xpy.frame_offsets.locals) : borrow_frame_locals_by_name(f);
}
PyObject* borrow_frame_builtins(PyFrameObject* f);
inline PyObject* borrow_frame_trace(PyFrameObject* f) {
  return XPy_IsFrame(f) ? XPy_FieldAt<PyObject*>(f, xpy.frame_offsets.trace) : borrow_frame_trace_by_name(f);
}
PyObject* borrow_frame_filename(PyFrameObject* f);
void set_frame_trace(PyFrameObject* f, PyObject* t);

// ---- Tracebacks ----

PyFrameObject* borrow_traceback_frame(PyObject* tb);
PyObject* borrow_traceback_next(PyObject* tb);

// ---- Thread states ----

inline PyFrameObject* borrow_thread_state_frame(PyThreadState* ts) {
  return XPy_FieldAt<PyObject*>(ts, xpy.tstate_offsets.frame);
}
inline PyObject* borrow_thread_state_traceobj(PyThreadState* ts) {
  return XPy_FieldAt<PyObject*>(ts, xpy.tstate_offsets.c_traceobj);
}
PyInterpreterState* borrow_thread_state_interp(PyThreadState* ts);
inline long get_thread_state_thread_id(PyThreadState* ts) { return XPy_FieldAt<long>(ts, xpy.tstate_offsets.thread_id); }
int get_thread_state_use_tracing(PyThreadState* ts);
void set_thread_state_use_tracing(PyThreadState* ts, int use);
int get_thread_state_tracing(PyThreadState* ts);
void add_to_thread_state_tracing(PyThreadState* ts, int amount);
void increment_thread_state_tracing(PyThreadState* ts);
void decrement_thread_state_tracing(PyThreadState* ts);
int get_stack_depth(PyThreadState* tstate);

// ---- Code objects ----

PyObject* borrow_code_name(PyObject* co);
PyObject* borrow_code_filename(PyObject* co);
PyObject* get_code_name(PyObject* co);
int get_code_firstlineno(PyObject* co);

// ---- Text and comparison ----

const char* _pystring_to_c_string(PyObject* pystr);
char* _pystring_to_c_string_copy(PyObject* pystr);
int string_objects_equal(PyObject* o1, PyObject* o2);
int pyobjects_equal(PyObject* o1, PyObject* o2);
const char* dprint_check_str(const char* s);
const char* dprint_check_pystr(PyObject* s);

// ---- Calls and modules ----

PyObject* do_one_arg_call(PyObject* callable, PyObject* one);
PyObject* do_two_arg_call(PyObject* callable, PyObject* one, PyObject* two);
PyObject* do_three_arg_call(PyObject* callable, PyObject* one, PyObject* two, PyObject* three);
PyObject* get_imported_module(const char* name);
