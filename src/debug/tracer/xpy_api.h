// The interpreter as the tracer sees it: every function, object and type it
// uses, looked up by symbol name in the running process at import, plus the
// structure offsets computed for the running version.
//
// The tracer is built once for every interpreter from 2.4 to 3.10 and links
// none of them, so no interpreter header is included anywhere: objects are
// opaque, and fields are read at the offsets held in global_XPy_C_API_Data.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <sys/types.h>

using Py_ssize_t = ssize_t;

// Opaque interpreter structures: only their addresses are handled here.
struct PyObject;
struct PyThreadState;
struct PyInterpreterState;
using PyTypeObject = PyObject;
using PyFrameObject = PyObject;

using PyCFunction = PyObject* (*)(PyObject* self, PyObject* args);
using PyCFunctionWithKeywords = PyObject* (*)(PyObject* self, PyObject* args, PyObject* kwargs);
using freefunc = void (*)(void*);
// Frame evaluators: 3.6 to 3.8 take (frame, throwflag); 3.9 and later take
// the thread state first.
using _PyFrameEvalFunctionNoThreadState = PyObject* (*)(PyFrameObject*, int);
using _PyFrameEvalFunction = PyObject* (*)(PyThreadState*, PyFrameObject*, int);

// One row of a method table, laid out as every interpreter version expects.
struct XPyMethodDef {
  const char* ml_name;
  PyCFunction ml_meth;
  int ml_flags;
  const char* ml_doc;
};
inline constexpr int kMethVarargs = 1;
inline constexpr int kMethKeywords = 2;
inline constexpr int kPyEqualOp = 2;     // the interpreter's Py_EQ
inline constexpr int kPyEvalInput = 258; // the interpreter's Py_eval_input
inline constexpr int kPyPrintRaw = 1;    // the interpreter's Py_PRINT_RAW

struct XPyObjectOffsets {
  Py_ssize_t refcnt;
  Py_ssize_t type;
};
struct XPyThreadStateOffsets {
  Py_ssize_t next, interp, frame, c_traceobj, thread_id, tracing, use_tracing;
};
struct XPyFrameOffsets {
  Py_ssize_t lineno, trace, iblock, locals, globals, back;
  // The code object, read directly on the hot path: through the attribute,
  // 3.8 and later would also run the audit machinery on every event.
  Py_ssize_t code;
};
struct XPyInterpreterStateOffsets {
  Py_ssize_t eval_frame;
};

struct XPy_C_API_Data {
  int initialized;
  int failed_to_initialize;
  int major_version, minor_version, micro_version;
  int api_version;
  int pydebug_build;
  void* dll_ptr;
  XPyObjectOffsets pyobject_offsets;
  XPyThreadStateOffsets tstate_offsets;
  XPyFrameOffsets frame_offsets;
  XPyInterpreterStateOffsets interpreter_state_offsets;

  // Module creation: 2.x Py_InitModule4[_64], 3.x PyModule_Create2.
  PyObject* (*Py_InitModule)(const char*, XPyMethodDef*, const char*, PyObject*, int);
  PyObject* (*PyModule_Create2)(void*, int);

  // Required functions.
  PyObject* (*Py_BuildValue)(const char*, ...);
  void (*Py_DecRef)(PyObject*);
  void (*Py_FatalError)(const char*);
  int (*Py_GetRecursionLimit)();
  void (*Py_IncRef)(PyObject*);
  void (*Py_SetRecursionLimit)(int);
  int (*PyArg_ParseTuple)(PyObject*, const char*, ...);
  int (*PyCallable_Check)(PyObject*);
  PyObject* (*PyCFunction_NewEx)(XPyMethodDef*, PyObject*, PyObject*);
  int (*PyDict_DelItem)(PyObject*, PyObject*);
  PyObject* (*PyDict_GetItem)(PyObject*, PyObject*);
  int (*PyDict_Next)(PyObject*, Py_ssize_t*, PyObject**, PyObject**);
  PyObject* (*PyDict_New)();
  int (*PyDict_SetItem)(PyObject*, PyObject*, PyObject*);
  int (*PyDict_SetItemString)(PyObject*, const char*, PyObject*);
  Py_ssize_t (*PyDict_Size)(PyObject*);
  void (*_PyErr_BadInternalCall)(const char*, int);
  void (*PyErr_Clear)();
  void (*PyErr_Display)(PyObject*, PyObject*, PyObject*);
  void (*PyErr_Fetch)(PyObject**, PyObject**, PyObject**);
  PyObject* (*PyErr_Format)(PyObject*, const char*, ...);
  int (*PyErr_GivenExceptionMatches)(PyObject*, PyObject*);
  void (*PyErr_Restore)(PyObject*, PyObject*, PyObject*);
  PyObject* (*PyErr_NoMemory)();
  void (*PyErr_NormalizeException)(PyObject**, PyObject**, PyObject**);
  PyObject* (*PyErr_Occurred)();
  void (*PyErr_Print)();
  void (*PyErr_SetString)(PyObject*, const char*);
  void (*PyErr_SetObject)(PyObject*, PyObject*);
  PyObject* (*PyEval_CallObjectWithKeywords)(PyObject*, PyObject*, PyObject*);
  void (*PyEval_RestoreThread)(PyThreadState*);
  PyThreadState* (*PyEval_SaveThread)();
  void (*PyEval_SetTrace)(int (*)(PyObject*, PyFrameObject*, int, PyObject*), PyObject*);
  int (*PyFile_WriteObject)(PyObject*, PyObject*, int);
  void (*PyFrame_FastToLocals)(PyFrameObject*);
  void (*PyFrame_LocalsToFast)(PyFrameObject*, int);
  PyObject* (*PyImport_ImportModule)(const char*);
  PyThreadState* (*PyInterpreterState_ThreadHead)(PyInterpreterState*);
  // 0 once the interpreter has begun to end: its threads joined, its exit
  // functions run.
  int (*Py_IsInitialized)();
  int (*PyList_Append)(PyObject*, PyObject*);
  PyObject* (*PyList_GetItem)(PyObject*, Py_ssize_t);
  PyObject* (*PyList_New)(Py_ssize_t);
  int (*PyList_SetItem)(PyObject*, Py_ssize_t, PyObject*);
  Py_ssize_t (*PyList_Size)(PyObject*);
  long long (*PyLong_AsLongLong)(PyObject*);
  void* (*PyLong_AsVoidPtr)(PyObject*);
  PyObject* (*PyLong_FromLongLong)(long long);
  PyObject* (*PyLong_FromVoidPtr)(void*);
  PyObject* (*PyModule_GetDict)(PyObject*);
  const char* (*PyModule_GetName)(PyObject*);
  PyObject* (*PyModule_New)(const char*);
  PyObject** (*_PyObject_GetDictPtr)(PyObject*);
  PyObject* (*PyObject_CallMethod)(PyObject*, const char*, const char*, ...);
  PyObject* (*PyObject_CallObject)(PyObject*, PyObject*);
  PyObject* (*PyObject_GetAttrString)(PyObject*, const char*);
  PyObject* (*PyObject_GetAttr)(PyObject*, PyObject*);
  PyObject* (*PyObject_GetItem)(PyObject*, PyObject*);
  int (*PyObject_IsTrue)(PyObject*);
  PyObject* (*PyObject_Repr)(PyObject*);
  int (*PyObject_RichCompareBool)(PyObject*, PyObject*, int);
  int (*PyObject_SetAttrString)(PyObject*, const char*, PyObject*);
  int (*PyObject_SetAttr)(PyObject*, PyObject*, PyObject*);
  PyObject* (*PyObject_Type)(PyObject*);
  // Breakpoint conditions: compiled and run apart, not through PyRun_String.
  PyObject* (*Py_CompileString)(const char*, const char*, int);
  PyObject* (*PyEval_EvalCode)(PyObject*, PyObject*, PyObject*);
  Py_ssize_t (*PySequence_Length)(PyObject*);
  PyObject* (*PySequence_GetItem)(PyObject*, Py_ssize_t);
  PyObject* (*PySys_GetObject)(const char*);
  int (*PySys_SetObject)(const char*, PyObject*);
  PyThreadState* (*PyThreadState_Get)();
  PyThreadState* (*PyThreadState_Next)(PyThreadState*);
  void* (*PyThread_allocate_lock)();
  void (*PyThread_free_lock)(void*);
  int (*PyThread_acquire_lock)(void*, int);
  void (*PyThread_release_lock)(void*);
  int (*PyType_IsSubtype)(PyTypeObject*, PyTypeObject*);
  PyObject* (*PyTuple_GetItem)(PyObject*, Py_ssize_t);
  PyObject* (*PyTuple_New)(Py_ssize_t);
  int (*PyTuple_SetItem)(PyObject*, Py_ssize_t, PyObject*);
  Py_ssize_t (*PyTuple_Size)(PyObject*);
  PyObject* (*PyWeakref_NewRef)(PyObject*, PyObject*);

  // Generation 3 only (2.x: the PyString_ functions stand in).
  char* (*PyBytes_AsString)(PyObject*);
  PyObject* (*PyBytes_FromString)(const char*);
  Py_ssize_t (*PyBytes_Size)(PyObject*);
  PyObject* (*PyMapping_Values)(PyObject*);

  // Generation 2 only.
  int (*PyFile_SetEncoding)(PyObject*, const char*);
  long (*PyInt_AsLong)(PyObject*);
  Py_ssize_t (*PyInt_AsSsize_t)(PyObject*);
  PyObject* (*PyInt_FromSsize_t)(Py_ssize_t);
  PyObject* (*PyInt_FromLong)(long);
  int (*PyObject_Compare)(PyObject*, PyObject*);
  char* (*PyString_AsString)(PyObject*);
  PyObject* (*PyString_FromFormatV)(const char*, va_list);
  PyObject* (*PyString_FromFormat)(const char*, ...);
  PyObject* (*PyString_FromString)(const char*);
  PyObject* (*PyString_FromStringAndSize)(const char*, Py_ssize_t);
  Py_ssize_t (*PyString_Size)(PyObject*);

  // Optional.
  PyObject* (*PyCObject_FromVoidPtr)(void*, void (*)(void*));
  void* (*PyCObject_AsVoidPtr)(PyObject*);
  int (*PyCObject_SetVoidPtr)(PyObject*, void*);
  int (*_PyCode_GetExtra)(PyObject*, Py_ssize_t, void**);
  int (*_PyCode_SetExtra)(PyObject*, Py_ssize_t, void*);
  Py_ssize_t (*_PyEval_RequestCodeExtraIndex)(freefunc);
  _PyFrameEvalFunction (*_PyInterpreterState_GetEvalFrameFunc)(PyInterpreterState*);
  void (*_PyInterpreterState_SetEvalFrameFunc)(PyInterpreterState*, _PyFrameEvalFunction);
  // Sized argument parsing ('#' lengths as Py_ssize_t) and buffer release:
  // 3.10 refuses '#' formats through the plain parser, so the buffer
  // utilities use these where they exist.
  int (*_PyArg_ParseTuple_SizeT)(PyObject*, const char*, ...);
  void (*PyBuffer_Release)(void*);

  // With a fallback routine.
  // The calling thread's state without the check for none (3.5 and later;
  // PyThreadState_Get before): for code the interpreter calls with a state.
  PyThreadState* (*_PyThreadState_UncheckedGet)();
  // Shutdown under way: 3.7 and later answer it; 3.6 keeps the finalizing
  // thread's state in a variable (its address here); 2.x has neither.
  int (*_Py_IsFinalizing)();
  PyThreadState** _Py_Finalizing;
  // The calling thread's own state, whichever holds the interpreter lock.
  PyThreadState* (*PyGILState_GetThisThreadState)();
  // Raises KeyboardInterrupt at the interpreter's next signal check, as SIGINT does.
  void (*PyErr_SetInterrupt)();
  // Runs the handlers of the signals come since the last check (main thread
  // only): -1 with the error set when one raised.
  int (*PyErr_CheckSignals)();
  // Gives back one level of the import lock when the calling thread holds
  // it: 1 then, else -1 or 0 (2.x holds that one lock through an import).
  int (*_PyImport_ReleaseLock)();
  int (*PyFrame_GetLineNumber)(PyFrameObject*);
  Py_ssize_t (*PyLong_AsSsize_t)(PyObject*);
  PyObject* (*PyLong_FromSsize_t)(Py_ssize_t);

  // Text functions (2.x names carry a UCS2/UCS4 variant).
  const char* (*_PyUnicode_AsString)(PyObject*);
  PyObject* (*PyUnicode_AsEncodedString)(PyObject*, const char*, const char*);
  PyObject* (*PyUnicode_FromEncodedObject)(PyObject*, const char*, const char*);
  PyObject* (*PyUnicode_FromFormatV)(const char*, va_list);
  PyObject* (*PyUnicode_FromFormat)(const char*, ...);
  PyObject* (*PyUnicode_FromString)(const char*);

  // Objects.
  const char* Py_FileSystemDefaultEncoding;
  PyObject* Py_None;
  PyObject* Py_True;
  PyObject* Py_False;
  PyObject* PyExc_AssertionError;
  PyObject* PyExc_AttributeError;
  PyObject* PyExc_IndexError;
  PyObject* PyExc_KeyError;
  PyObject* PyExc_MemoryError;
  PyObject* PyExc_OSError;
  PyObject* PyExc_RuntimeError;
  PyObject* PyExc_StopIteration;
  PyObject* PyExc_StopAsyncIteration;  // 3.5 and later; null before
  PyObject* PyExc_TypeError;
  PyObject* PyExc_ValueError;
  // Not in the interpreter-facing list of the binding, but needed to fail an
  // import the way the import machinery expects.
  PyObject* PyExc_ImportError;
  // What a Ctrl-C raises: the program's own, never the debugger's to drop.
  PyObject* PyExc_KeyboardInterrupt;

  // Type objects.
  PyTypeObject* PyBytes_Type_ptr;
  PyTypeObject* PyCode_Type_ptr;
  PyTypeObject* PyClass_Type_ptr;
  PyTypeObject* PyDict_Type_ptr;
  PyTypeObject* PyFile_Type_ptr;  // generation 2 only; null elsewhere
  PyTypeObject* PyFrame_Type_ptr;
  PyTypeObject* PyFunction_Type_ptr;
  PyTypeObject* PyList_Type_ptr;
  PyTypeObject* PyLong_Type_ptr;
  PyTypeObject* PyMethod_Type_ptr;
  PyTypeObject* PyModule_Type_ptr;
  PyTypeObject* PyString_Type_ptr;
  PyTypeObject* PyTuple_Type_ptr;
  PyTypeObject* PyTraceBack_Type_ptr;
  PyTypeObject* PyType_Type_ptr;
  PyTypeObject* PyUnicode_Type_ptr;

  // Names of required entries that could not be found (for the import error);
  // the import fails when this is not zero.
  int missing_required;
};

// Hidden: read at every trace event, it is addressed directly.
[[gnu::visibility("hidden")]] extern XPy_C_API_Data global_XPy_C_API_Data;
// Short name used by every tracer file.
inline XPy_C_API_Data& xpy = global_XPy_C_API_Data;

// ---- Symbol lookup (binding) ----
void* GetPtr(void* dll_ptr, const char* name);
void* GetPtrNullOk(void* dll_ptr, const char* name);
void* GetPtrVariableValue(void* dll_ptr, const char* name);
void FailureMessage(const char* msg);
void* FindInitFunction(void* dll_ptr, int* pydebug_build, int* major_version);
void* GetUnicodeFunction(void* dll_ptr, const char* name, const char* prefix, int null_ok);
int XPy_InitializeGlobalData(void* dll_ptr);

int Backup_PyFrame_GetLineNumber(PyFrameObject* f);
Py_ssize_t Backup_PyLong_AsSsize_t(PyObject* o);
PyObject* Backup_PyLong_FromSsize_t(Py_ssize_t i);
const char* Backup_PyUnicode_AsString(PyObject* o);

void* XPy_LookupPythonFunction(const char* name);
void* lookup_python_function(const char* name);
PyTypeObject* XPy_BorrowType(PyObject* o);
int XPy_PyObjectsEqual(PyObject* o1, PyObject* o2);
Py_ssize_t XPy_PyEval_RequestCodeExtraIndex(freefunc func);
int XPy_PyCode_GetExtra(PyObject* code, Py_ssize_t index, void** extra);
int XPy_PyCode_SetExtra(PyObject* code, Py_ssize_t index, void* extra);

// ---- Versions, layouts and module creation ----
struct XPy_FieldWithSize {
  const char* name;
  Py_ssize_t size;
};

int XPy_Initialize(void* dll_ptr);
// Object-header offsets (`refcnt`, `type`), computed during binding.
void XPy_InitObjectOffsets();
PyObject* XPy_InitModule(const char* name, XPyMethodDef* methods);
Py_ssize_t FindFieldOffsetMissingOk(const char* name, const XPy_FieldWithSize* fields);
Py_ssize_t FindFieldOffset(const char* name, const XPy_FieldWithSize* fields);
Py_ssize_t FindSizeOfAllFields(const XPy_FieldWithSize* fields);
void SetFieldSize(XPy_FieldWithSize* fields, const char* name, Py_ssize_t size);
int XPy_GetMajorVersion();
int XPy_GetMinorVersion();
// True when the running interpreter is one whose layouts the tracer knows.
bool XPy_VersionSupported(int major, int minor);
_PyFrameEvalFunctionNoThreadState XPy_GetEvalFrameFunctionNoThreadState();
int XPy_SetEvalFrameFunctionNoThreadState(_PyFrameEvalFunctionNoThreadState func);
_PyFrameEvalFunction XPy_GetEvalFrameFunction();
int XPy_SetEvalFrameFunction(_PyFrameEvalFunction func);

// The layout lists, exposed for inspection by the tests of the offsets.
namespace xpy_layouts {
extern XPy_FieldWithSize pyobject_fields[];
extern XPy_FieldWithSize frame_fields_pre_py3d4[];
extern XPy_FieldWithSize frame_fields_py3d4[];
extern XPy_FieldWithSize frame_fields_py3d7[];
extern XPy_FieldWithSize frame_fields_py3d10[];
extern XPy_FieldWithSize py2_tstate_fields[];
extern XPy_FieldWithSize py3d0_tstate_fields[];
extern XPy_FieldWithSize py3d4_tstate_fields[];
extern XPy_FieldWithSize py3d7_tstate_fields[];
extern XPy_FieldWithSize py3d10_tstate_fields[];
extern XPy_FieldWithSize py3d6_interpreter_state_fields[];
extern XPy_FieldWithSize py3d7_interpreter_state_fields[];
extern XPy_FieldWithSize py3d8_interpreter_state_fields[];
extern XPy_FieldWithSize py3d7_core_config_fields[];
extern XPy_FieldWithSize py3d7_main_interpreter_config_fields[];
extern XPy_FieldWithSize py3d8_pyconfig_fields[];
extern XPy_FieldWithSize py3_mod_def_fields[];
}  // namespace xpy_layouts
