// Binding to the running interpreter: every interpreter function, object and
// type the tracer uses is looked up by name at import and kept in
// global_XPy_C_API_Data. Nothing here is linked against an interpreter.

#include "debug/tracer/xpy_api.h"

#include <dlfcn.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <cstdio>
#include <cstring>

#include "debug/tracer/pyaccess.h"

// Filled in by XPy_InitializeGlobalData, which has to run before the tracer calls into the
// interpreter.
XPy_C_API_Data global_XPy_C_API_Data;

namespace {

// Generation 2 exports its module init function under a different name on 64-bit builds, and
// FindInitFunction chooses the name by this.
constexpr bool kPointers64 = sizeof(void*) == 8;

// Opens the searched library for one lookup; null dll_ptr is the running
// program with every library loaded with global visibility.
void* LookupSymbol(void* dll_ptr, const char* name) {
  // dll_ptr carries a library path as a C string, not a handle from an earlier dlopen.
  void* const handle = dlopen(static_cast<const char*>(dll_ptr), RTLD_LAZY | RTLD_GLOBAL);
  if (handle == nullptr) return nullptr;
  void* const address = dlsym(handle, name);
  // This drops only the reference taken by this lookup. The address stays valid as long as
  // something else keeps the library loaded, as the running process does for its interpreter.
  dlclose(handle);
  return address;
}

// Typed binders: the member decides the function type, the name the symbol.
template <typename T>
void Required(void* dll, const char* name, T& member) {
  // A missing name is reported and counted but does not end the binding, so one run lists
  // everything that is absent. The cast takes its type from the member, and nothing checks that
  // type against the interpreter's real signature.
  member = reinterpret_cast<T>(GetPtr(dll, name));
  if (member == nullptr) ++xpy.missing_required;
}

template <typename T>
void Optional(void* dll, const char* name, T& member) {
  // A name that is not found is not reported. The member is then null, and code using it has to
  // test for that first.
  member = reinterpret_cast<T>(GetPtrNullOk(dll, name));
}

template <typename T>
void WithFallback(void* dll, const char* name, T& member, T fallback) {
  // For functions with a substitute: the member ends up callable either way, so callers need no
  // test of their own.
  member = reinterpret_cast<T>(GetPtrNullOk(dll, name));
  if (member == nullptr) member = fallback;
}

template <typename T>
void UnicodeRequired(void* dll, const char* suffix, const char* prefix, T& member) {
  // Takes the suffix before the prefix, unlike the order in which they appear in the symbol. The
  // suffix "_AsEncodedString" with an empty prefix is first tried as PyUnicode_AsEncodedString.
  member = reinterpret_cast<T>(GetUnicodeFunction(dll, suffix, prefix, 0));
  if (member == nullptr) ++xpy.missing_required;
}

template <typename T>
void UnicodeOptional(void* dll, const char* suffix, const char* prefix, T& member) {
  member = reinterpret_cast<T>(GetUnicodeFunction(dll, suffix, prefix, 1));
}

// A data symbol holding an object pointer: the pointer it holds is stored.
void RequiredVariable(void* dll, const char* name, PyObject*& member) {
  // The exception classes are exported as pointer variables, so one extra read is needed to reach
  // the object. A variable that is found but holds null counts as missing too, though no message
  // is printed for it.
  member = static_cast<PyObject*>(GetPtrVariableValue(dll, name));
  if (member == nullptr) ++xpy.missing_required;
}

void OptionalVariable(void* dll, const char* name, PyObject*& member) {
  // Null results both when the symbol is absent and when the variable it names is empty.
  void* const* const address = static_cast<void* const*>(GetPtrNullOk(dll, name));
  member = address == nullptr ? nullptr : static_cast<PyObject*>(*address);
}

// A data symbol that is the object itself: its address is stored.
void RequiredAddress(void* dll, const char* name, PyObject*& member) {
  // Reading through this address as RequiredVariable does would yield the object's first bytes
  // instead of a pointer to it.
  member = static_cast<PyObject*>(GetPtr(dll, name));
  if (member == nullptr) ++xpy.missing_required;
}

void BindRequiredFunctions(void* d) {
  // These names are expected in both generations. The pass must come before BindOptionalFunctions,
  // which uses one of the pointers bound here as a fallback.
  XPy_C_API_Data& x = xpy;
  Required(d, "Py_BuildValue", x.Py_BuildValue);
  Required(d, "Py_DecRef", x.Py_DecRef);
  Required(d, "Py_FatalError", x.Py_FatalError);
  Required(d, "Py_GetRecursionLimit", x.Py_GetRecursionLimit);
  Required(d, "Py_IncRef", x.Py_IncRef);
  Required(d, "Py_SetRecursionLimit", x.Py_SetRecursionLimit);
  Required(d, "PyArg_ParseTuple", x.PyArg_ParseTuple);
  Required(d, "PyCallable_Check", x.PyCallable_Check);
  Required(d, "PyCFunction_NewEx", x.PyCFunction_NewEx);
  Required(d, "PyDict_DelItem", x.PyDict_DelItem);
  Required(d, "PyDict_GetItem", x.PyDict_GetItem);
  Required(d, "PyDict_Next", x.PyDict_Next);
  Required(d, "PyDict_New", x.PyDict_New);
  Required(d, "PyDict_SetItem", x.PyDict_SetItem);
  Required(d, "PyDict_SetItemString", x.PyDict_SetItemString);
  Required(d, "PyDict_Size", x.PyDict_Size);
  Required(d, "_PyErr_BadInternalCall", x._PyErr_BadInternalCall);
  Required(d, "PyErr_Clear", x.PyErr_Clear);
  Required(d, "PyErr_Display", x.PyErr_Display);
  Required(d, "PyErr_Fetch", x.PyErr_Fetch);
  Required(d, "PyErr_Format", x.PyErr_Format);
  Required(d, "PyErr_GivenExceptionMatches", x.PyErr_GivenExceptionMatches);
  Required(d, "PyErr_Restore", x.PyErr_Restore);
  Required(d, "PyErr_NoMemory", x.PyErr_NoMemory);
  Required(d, "PyErr_NormalizeException", x.PyErr_NormalizeException);
  Required(d, "Py_CompileString", x.Py_CompileString);
  Required(d, "PyErr_Occurred", x.PyErr_Occurred);
  Required(d, "PyErr_Print", x.PyErr_Print);
  Required(d, "PyErr_SetString", x.PyErr_SetString);
  Required(d, "PyErr_SetObject", x.PyErr_SetObject);
  Required(d, "PyEval_CallObjectWithKeywords", x.PyEval_CallObjectWithKeywords);
  Required(d, "PyEval_EvalCode", x.PyEval_EvalCode);
  Required(d, "PyEval_RestoreThread", x.PyEval_RestoreThread);
  Required(d, "PyEval_SaveThread", x.PyEval_SaveThread);
  Required(d, "PyEval_SetTrace", x.PyEval_SetTrace);
  Required(d, "PyFile_WriteObject", x.PyFile_WriteObject);
  Required(d, "PyFrame_FastToLocals", x.PyFrame_FastToLocals);
  Required(d, "PyFrame_LocalsToFast", x.PyFrame_LocalsToFast);
  Required(d, "PyImport_ImportModule", x.PyImport_ImportModule);
  Required(d, "PyInterpreterState_ThreadHead", x.PyInterpreterState_ThreadHead);
  Required(d, "Py_IsInitialized", x.Py_IsInitialized);
  Required(d, "PyList_Append", x.PyList_Append);
  Required(d, "PyList_GetItem", x.PyList_GetItem);
  Required(d, "PyList_New", x.PyList_New);
  Required(d, "PyList_SetItem", x.PyList_SetItem);
  Required(d, "PyList_Size", x.PyList_Size);
  Required(d, "PyLong_AsLongLong", x.PyLong_AsLongLong);
  Required(d, "PyLong_AsVoidPtr", x.PyLong_AsVoidPtr);
  Required(d, "PyLong_FromLongLong", x.PyLong_FromLongLong);
  Required(d, "PyLong_FromVoidPtr", x.PyLong_FromVoidPtr);
  Required(d, "PyModule_GetDict", x.PyModule_GetDict);
  Required(d, "PyModule_GetName", x.PyModule_GetName);
  Required(d, "PyModule_New", x.PyModule_New);
  Required(d, "_PyObject_GetDictPtr", x._PyObject_GetDictPtr);
  Required(d, "PyObject_CallMethod", x.PyObject_CallMethod);
  Required(d, "PyObject_CallObject", x.PyObject_CallObject);
  Required(d, "PyObject_GetAttrString", x.PyObject_GetAttrString);
  Required(d, "PyObject_GetAttr", x.PyObject_GetAttr);
  Required(d, "PyObject_GetItem", x.PyObject_GetItem);
  Required(d, "PyObject_IsTrue", x.PyObject_IsTrue);
  Required(d, "PyObject_Repr", x.PyObject_Repr);
  Required(d, "PyObject_RichCompareBool", x.PyObject_RichCompareBool);
  Required(d, "PyObject_SetAttrString", x.PyObject_SetAttrString);
  Required(d, "PyObject_SetAttr", x.PyObject_SetAttr);
  Required(d, "PyObject_Type", x.PyObject_Type);
  Required(d, "PySequence_Length", x.PySequence_Length);
  Required(d, "PySequence_GetItem", x.PySequence_GetItem);
  Required(d, "PySys_GetObject", x.PySys_GetObject);
  Required(d, "PySys_SetObject", x.PySys_SetObject);
  Required(d, "PyThreadState_Get", x.PyThreadState_Get);
  Required(d, "PyThreadState_Next", x.PyThreadState_Next);
  Required(d, "PyThread_allocate_lock", x.PyThread_allocate_lock);
  Required(d, "PyThread_free_lock", x.PyThread_free_lock);
  Required(d, "PyThread_acquire_lock", x.PyThread_acquire_lock);
  Required(d, "PyThread_release_lock", x.PyThread_release_lock);
  Required(d, "PyType_IsSubtype", x.PyType_IsSubtype);
  Required(d, "PyTuple_GetItem", x.PyTuple_GetItem);
  Required(d, "PyTuple_New", x.PyTuple_New);
  Required(d, "PyTuple_SetItem", x.PyTuple_SetItem);
  Required(d, "PyTuple_Size", x.PyTuple_Size);
  Required(d, "PyWeakref_NewRef", x.PyWeakref_NewRef);
}

void BindGenerationFunctions(void* d, int generation) {
  XPy_C_API_Data& x = xpy;
  // Each generation binds only its own names and leaves the other's members alone. Code elsewhere
  // picks its path by testing such a member for null, as Backup_PyFrame_GetLineNumber does with
  // PyInt_AsSsize_t.
  if (generation == 3) {
    Required(d, "PyBytes_AsString", x.PyBytes_AsString);
    Required(d, "PyBytes_FromString", x.PyBytes_FromString);
    Required(d, "PyBytes_Size", x.PyBytes_Size);
    Required(d, "PyMapping_Values", x.PyMapping_Values);
    return;
  }
  Required(d, "PyFile_SetEncoding", x.PyFile_SetEncoding);
  Required(d, "PyInt_AsLong", x.PyInt_AsLong);
  Required(d, "PyInt_AsSsize_t", x.PyInt_AsSsize_t);
  Required(d, "PyInt_FromSsize_t", x.PyInt_FromSsize_t);
  Required(d, "PyInt_FromLong", x.PyInt_FromLong);
  Required(d, "PyObject_Compare", x.PyObject_Compare);
  Required(d, "PyString_AsString", x.PyString_AsString);
  Required(d, "PyString_FromFormatV", x.PyString_FromFormatV);
  Required(d, "PyString_FromFormat", x.PyString_FromFormat);
  Required(d, "PyString_FromString", x.PyString_FromString);
  Required(d, "PyString_FromStringAndSize", x.PyString_FromStringAndSize);
  Required(d, "PyString_Size", x.PyString_Size);
}

void BindOptionalFunctions(void* d) {
  XPy_C_API_Data& x = xpy;
  Optional(d, "PyCObject_FromVoidPtr", x.PyCObject_FromVoidPtr);
  Optional(d, "PyCObject_AsVoidPtr", x.PyCObject_AsVoidPtr);
  Optional(d, "PyCObject_SetVoidPtr", x.PyCObject_SetVoidPtr);
  Optional(d, "_PyCode_GetExtra", x._PyCode_GetExtra);
  Optional(d, "_PyCode_SetExtra", x._PyCode_SetExtra);
  Optional(d, "_PyEval_RequestCodeExtraIndex", x._PyEval_RequestCodeExtraIndex);
  Optional(d, "_PyInterpreterState_GetEvalFrameFunc", x._PyInterpreterState_GetEvalFrameFunc);
  Optional(d, "_PyInterpreterState_SetEvalFrameFunc", x._PyInterpreterState_SetEvalFrameFunc);
  Optional(d, "_PyArg_ParseTuple_SizeT", x._PyArg_ParseTuple_SizeT);
  Optional(d, "PyBuffer_Release", x.PyBuffer_Release);
  // The fallback is the pointer already stored in PyThreadState_Get, read at this moment. It is
  // stricter: with no current thread state it ends the process with a fatal error, where the
  // unchecked form returns null.
  WithFallback(d, "_PyThreadState_UncheckedGet", x._PyThreadState_UncheckedGet, x.PyThreadState_Get);
  Optional(d, "_Py_IsFinalizing", x._Py_IsFinalizing);
  // Looked up only when the function form is absent. Optional stores the address of the symbol, so
  // a reader has to go through it to get the current value.
  if (x._Py_IsFinalizing == nullptr) Optional(d, "_Py_Finalizing", x._Py_Finalizing);
  Optional(d, "PyGILState_GetThisThreadState", x.PyGILState_GetThisThreadState);
  Optional(d, "PyErr_SetInterrupt", x.PyErr_SetInterrupt);
  Optional(d, "PyErr_CheckSignals", x.PyErr_CheckSignals);
  Optional(d, "_PyImport_ReleaseLock", x._PyImport_ReleaseLock);
  // The three backups below are built from functions bound elsewhere in this table, so they work
  // only once binding is complete.
  WithFallback(d, "PyFrame_GetLineNumber", x.PyFrame_GetLineNumber, &Backup_PyFrame_GetLineNumber);
  WithFallback(d, "PyLong_AsSsize_t", x.PyLong_AsSsize_t, &Backup_PyLong_AsSsize_t);
  WithFallback(d, "PyLong_FromSsize_t", x.PyLong_FromSsize_t, &Backup_PyLong_FromSsize_t);
}

void BindTextFunctions(void* d, int generation) {
  XPy_C_API_Data& x = xpy;
  // Tries _PyUnicode_AsString, then the same name with UCS2 or UCS4 after PyUnicode. If none is
  // exported, the steps below go on to the UTF-8 name for generation 3 and finally to the backup,
  // so the member is set in every case.
  UnicodeOptional(d, "_AsString", "_", x._PyUnicode_AsString);
  if (x._PyUnicode_AsString == nullptr && generation == 3) {
    // 3.3 and later export the same function as PyUnicode_AsUTF8.
    x._PyUnicode_AsString = reinterpret_cast<const char* (*)(PyObject*)>(
        GetUnicodeFunction(d, "_AsUTF8", "", 1));
  }
  if (x._PyUnicode_AsString == nullptr) x._PyUnicode_AsString = &Backup_PyUnicode_AsString;
  // Generation 2 puts its character width into these names, so a build with 2-byte characters
  // exports PyUnicodeUCS2_AsEncodedString; GetUnicodeFunction tries each spelling.
  UnicodeRequired(d, "_AsEncodedString", "", x.PyUnicode_AsEncodedString);
  UnicodeRequired(d, "_FromEncodedObject", "", x.PyUnicode_FromEncodedObject);
  if (generation == 3) {
    UnicodeRequired(d, "_FromFormatV", "", x.PyUnicode_FromFormatV);
    UnicodeRequired(d, "_FromFormat", "", x.PyUnicode_FromFormat);
    UnicodeRequired(d, "_FromString", "", x.PyUnicode_FromString);
  } else {
    UnicodeOptional(d, "_FromFormatV", "", x.PyUnicode_FromFormatV);
    // Not looked up for generation 2, so code that serves both generations cannot count on this
    // member.
    x.PyUnicode_FromFormat = nullptr;
    UnicodeOptional(d, "_FromString", "", x.PyUnicode_FromString);
  }
}

void BindObjects(void* d, int generation) {
  XPy_C_API_Data& x = xpy;
  // The pointer is copied once, at binding; a later change of the interpreter's variable is not
  // seen. A missing symbol is printed but not added to missing_required.
  x.Py_FileSystemDefaultEncoding = static_cast<const char*>(
      GetPtrVariableValue(d, "Py_FileSystemDefaultEncoding"));
  // None, True and False are exported as the objects themselves, so their addresses are what the
  // tracer compares against.
  RequiredAddress(d, "_Py_NoneStruct", x.Py_None);
  RequiredAddress(d, "_Py_TrueStruct", x.Py_True);
  // The object behind False has a different symbol name in each generation.
  RequiredAddress(d, generation == 2 ? "_Py_ZeroStruct" : "_Py_FalseStruct", x.Py_False);
  RequiredVariable(d, "PyExc_AssertionError", x.PyExc_AssertionError);
  RequiredVariable(d, "PyExc_AttributeError", x.PyExc_AttributeError);
  RequiredVariable(d, "PyExc_IndexError", x.PyExc_IndexError);
  RequiredVariable(d, "PyExc_KeyError", x.PyExc_KeyError);
  RequiredVariable(d, "PyExc_MemoryError", x.PyExc_MemoryError);
  RequiredVariable(d, "PyExc_OSError", x.PyExc_OSError);
  RequiredVariable(d, "PyExc_RuntimeError", x.PyExc_RuntimeError);
  RequiredVariable(d, "PyExc_StopIteration", x.PyExc_StopIteration);
  // Not every interpreter has this exception, so the member can be null and must be tested before
  // use.
  OptionalVariable(d, "PyExc_StopAsyncIteration", x.PyExc_StopAsyncIteration);
  RequiredVariable(d, "PyExc_TypeError", x.PyExc_TypeError);
  RequiredVariable(d, "PyExc_ValueError", x.PyExc_ValueError);
  RequiredVariable(d, "PyExc_ImportError", x.PyExc_ImportError);
  RequiredVariable(d, "PyExc_KeyboardInterrupt", x.PyExc_KeyboardInterrupt);
}

void BindTypes(void* d, int generation) {
  XPy_C_API_Data& x = xpy;
  // Generation 2 receives this member later, from AliasGenerationTwo.
  if (generation == 3) RequiredAddress(d, "PyBytes_Type", x.PyBytes_Type_ptr);
  RequiredAddress(d, "PyCode_Type", x.PyCode_Type_ptr);
  // Old-style classes exist in generation 2 only, so generation 3 has no such type to look for.
  if (generation == 2) RequiredAddress(d, "PyClass_Type", x.PyClass_Type_ptr);
  RequiredAddress(d, "PyDict_Type", x.PyDict_Type_ptr);
  // Only to tell file objects apart before PyFile_SetEncoding writes into one.
  if (generation == 2) x.PyFile_Type_ptr = static_cast<PyObject*>(GetPtrNullOk(d, "PyFile_Type"));
  RequiredAddress(d, "PyFrame_Type", x.PyFrame_Type_ptr);
  RequiredAddress(d, "PyFunction_Type", x.PyFunction_Type_ptr);
  RequiredAddress(d, "PyList_Type", x.PyList_Type_ptr);
  RequiredAddress(d, "PyLong_Type", x.PyLong_Type_ptr);
  RequiredAddress(d, "PyMethod_Type", x.PyMethod_Type_ptr);
  RequiredAddress(d, "PyModule_Type", x.PyModule_Type_ptr);
  if (generation == 2) RequiredAddress(d, "PyString_Type", x.PyString_Type_ptr);
  RequiredAddress(d, "PyTuple_Type", x.PyTuple_Type_ptr);
  RequiredAddress(d, "PyTraceBack_Type", x.PyTraceBack_Type_ptr);
  RequiredAddress(d, "PyType_Type", x.PyType_Type_ptr);
  RequiredAddress(d, "PyUnicode_Type", x.PyUnicode_Type_ptr);
}

void AliasGenerationTwo() {
  XPy_C_API_Data& x = xpy;
  // In generation 2 the plain string type is the byte string, so code written for the bytes names
  // works with both generations. The string members must be bound before this runs, or null would
  // be copied.
  x.PyBytes_AsString = x.PyString_AsString;
  x.PyBytes_FromString = x.PyString_FromString;
  x.PyBytes_Size = x.PyString_Size;
  x.PyBytes_Type_ptr = x.PyString_Type_ptr;
}

}  // namespace

void FailureMessage(const char* msg) {
  // Written straight to stderr because binding is still under way, and the interpreter's own error
  // functions may be among the missing names.
  std::fprintf(stderr, "GetPtr() failed for %s\n", msg);
}

void* GetPtrNullOk(void* dll_ptr, const char* name) {
  return LookupSymbol(dll_ptr, name);
}

void* GetPtr(void* dll_ptr, const char* name) {
  void* const address = LookupSymbol(dll_ptr, name);
  if (address == nullptr) FailureMessage(name);
  return address;
}

void* GetPtrVariableValue(void* dll_ptr, const char* name) {
  void* const* const address = static_cast<void* const*>(GetPtr(dll_ptr, name));
  // Null can mean a missing symbol, which GetPtr has reported, or a variable that holds null,
  // which goes unreported.
  return address == nullptr ? nullptr : *address;
}

// Tells the interpreter's generation and build from which module init function it exports. The two
// outputs are written only on a match; when nothing matches, null is returned and they keep their
// old values.
void* FindInitFunction(void* dll_ptr, int* pydebug_build, int* major_version) {
  struct Candidate {
    const char* name;
    int generation;
    int pydebug;
  };
  // Builds that trace references export the function under a name of their own, so the name alone
  // settles both values. On a 64-bit process, finding Py_InitModule4TraceRefs_64 gives generation
  // 2 with the debug flag at 1.
  static const Candidate kCandidates[] = {
      {kPointers64 ? "Py_InitModule4_64" : "Py_InitModule4", 2, 0},
      {kPointers64 ? "Py_InitModule4TraceRefs_64" : "Py_InitModule4TraceRefs", 2, 1},
      {"PyModule_Create2", 3, 0},
      {"PyModule_Create2TraceRefs", 3, 1},
  };
  for (const Candidate& candidate : kCandidates) {
    if (void* const function = GetPtrNullOk(dll_ptr, candidate.name)) {
      *pydebug_build = candidate.pydebug;
      *major_version = candidate.generation;
      return function;
    }
  }
  return nullptr;
}

void* GetUnicodeFunction(void* dll_ptr, const char* name, const char* prefix, int null_ok) {
  // The empty width comes first, for interpreters whose names carry no width. For the suffix
  // "_FromString" the names tried are PyUnicode_FromString, PyUnicodeUCS2_FromString and
  // PyUnicodeUCS4_FromString, and the first one found is returned.
  static const char* const kWidths[] = {"", "UCS2", "UCS4"};
  char symbol[4096];
  for (const char* width : kWidths) {
    const int written = std::snprintf(symbol, sizeof symbol, "%sPyUnicode%s%s", prefix, width, name);
    // snprintf returns the length the whole name needs, so a result that reaches the buffer size
    // means the name was cut short. Such a name is skipped rather than looked up.
    if (written < 0 || static_cast<size_t>(written) >= sizeof symbol) continue;
    if (void* const function = GetPtrNullOk(dll_ptr, symbol)) return function;
  }
  if (!null_ok) std::fprintf(stderr, "GetUnicodeFunction() failed for: %s\n", name);
  return nullptr;
}

// Fills the whole table from the given library. The result is -1 only when no module init function
// is found; other missing names still give 0, and the caller has to read missing_required to learn
// of them.
int XPy_InitializeGlobalData(void* dll_ptr) {
  XPy_C_API_Data& x = xpy;
  // Restarted here so that a repeated call counts only its own misses.
  x.missing_required = 0;
  int generation = 0;
  void* const init = FindInitFunction(dll_ptr, &x.pydebug_build, &generation);
  if (init == nullptr) {
    std::fprintf(stderr, "Failed to find module init function\n");
    x.failed_to_initialize = 1;
    return -1;
  }
  // Only the pointer is kept, for XPy_LookupPythonFunction, so the path string it points to must
  // live as long as lookups are made.
  x.dll_ptr = dll_ptr;
  if (generation == 2) {
    // The same address is stored under the type that fits its generation, so just one of the two
    // init members is set by this call.
    x.Py_InitModule = reinterpret_cast<decltype(x.Py_InitModule)>(init);
  } else {
    x.PyModule_Create2 = reinterpret_cast<decltype(x.PyModule_Create2)>(init);
  }
  XPy_InitObjectOffsets();
  // The order matters in two places: the optional functions take a fallback from the required
  // ones, and the generation 2 aliases copy members set by the function and type passes.
  BindRequiredFunctions(dll_ptr);
  BindGenerationFunctions(dll_ptr, generation);
  BindOptionalFunctions(dll_ptr);
  BindTextFunctions(dll_ptr, generation);
  BindObjects(dll_ptr, generation);
  BindTypes(dll_ptr, generation);
  if (generation == 2) AliasGenerationTwo();
  x.failed_to_initialize = 0;
  return 0;
}

// ---- Fallback routines ----

int Backup_PyFrame_GetLineNumber(PyFrameObject* f) {
  // Goes through the Python-level attribute, so it does not depend on the frame's memory layout. A
  // failed read gives -1 with the error cleared.
  PyObject* const value = xpy.PyObject_GetAttrString(f, "f_lineno");
  if (value == nullptr) {
    xpy.PyErr_Clear();
    return -1;
  }
  // Generation 2 returns its small integer type here, and PyInt_AsSsize_t is bound only there; a
  // null member therefore leads to the long integer path.
  const Py_ssize_t line =
      xpy.PyInt_AsSsize_t != nullptr ? xpy.PyInt_AsSsize_t(value) : xpy.PyLong_AsSsize_t(value);
  XPy_DECREF(value);
  return static_cast<int>(line);
}

Py_ssize_t Backup_PyLong_AsSsize_t(PyObject* o) {
  // A failed conversion comes through as -1 with the interpreter error still set, as callers of
  // PyLong_AsSsize_t expect.
  return static_cast<Py_ssize_t>(xpy.PyLong_AsLongLong(o));
}

PyObject* Backup_PyLong_FromSsize_t(Py_ssize_t i) {
  // PyInt_FromLong is bound for generation 2 only, so this backup can serve only an interpreter of
  // that generation.
  return xpy.PyInt_FromLong(static_cast<long>(i));
}

const char* Backup_PyUnicode_AsString(PyObject* o) {
  PyTypeObject* const type = XPy_TYPE(o);
  // Checked by hand because the "s" format used below also takes byte strings in generation 2. The
  // exact type is compared first, which saves the subtype call in the common case.
  if (type != xpy.PyUnicode_Type_ptr && !xpy.PyType_IsSubtype(type, xpy.PyUnicode_Type_ptr)) {
    xpy._PyErr_BadInternalCall("xpy_c_api", __LINE__);
    return nullptr;
  }
  PyObject* const args = xpy.PyTuple_New(1);
  if (args == nullptr) return nullptr;
  // PyTuple_SetItem takes over a reference, and o belongs to the caller, so one is added for the
  // tuple to consume.
  XPy_INCREF(o);
  xpy.PyTuple_SetItem(args, 0, o);
  const char* text = nullptr;
  // The parser reads only from a tuple, hence the wrapping. The format "s" refuses text with an
  // embedded null character, and null is then returned with the error set.
  const int ok = xpy.PyArg_ParseTuple(args, "s", &text);
  // The text belongs to the string object, not to the tuple, so the result stays usable after this
  // as long as the caller keeps o alive.
  XPy_DECREF(args);
  return ok ? text : nullptr;
}

// ---- Lookups after binding and thin wrappers ----

void* XPy_LookupPythonFunction(const char* name) {
  // Uses the library kept at initialization, so it finds names in the same interpreter as the
  // table; an unknown name gives null without a message.
  return LookupSymbol(xpy.dll_ptr, name);
}

#if defined(__APPLE__)
// The running program's symbols through the dynamic loader's older interface.
void* lookup_python_function(const char* name) {
  char symbol[512];
  // Room is needed for the leading underscore and the terminating null. A name of 510 characters
  // needs exactly 512 and fits; one of 511 is refused.
  if (std::strlen(name) + 2 > sizeof symbol) return nullptr;
  // C symbols carry a leading underscore in this platform's symbol tables, and this interface
  // expects it to be spelled out, unlike dlsym.
  symbol[0] = '_';
  std::strcpy(symbol + 1, name);
  // Binding is asked for only once the name is known to be defined, so an unknown name ends in
  // null.
  if (!NSIsSymbolNameDefined(symbol)) return nullptr;
  return NSAddressOfSymbol(NSLookupAndBindSymbol(symbol));
}
#else
void* lookup_python_function(const char* name) {
  return LookupSymbol(nullptr, name);
}
#endif

PyTypeObject* XPy_BorrowType(PyObject* o) {
  PyObject* const type = xpy.PyObject_Type(o);
  if (type == nullptr) return nullptr;
  // PyObject_Type returns a new reference, which is given back at once. The object keeps its type
  // alive, so the returned pointer may be used while o exists and must not be released by the
  // caller.
  XPy_DECREF(type);
  return type;
}

// Returns 1 for equal, 0 for different and -1 with an error set when the comparison failed, so the
// result must not be used as a plain truth value.
int XPy_PyObjectsEqual(PyObject* o1, PyObject* o2) {
  if (xpy.PyObject_RichCompareBool != nullptr) return xpy.PyObject_RichCompareBool(o1, o2, kPyEqualOp);
  const int result = xpy.PyObject_Compare(o1, o2);
  // PyObject_Compare gives -1 both for less than and for an error. Comparing 1 with 2 gives -1
  // with no error, which becomes 0 here. An error pending before the call would be taken for a
  // failed comparison, so none may be set on entry.
  if (result == -1 && xpy.PyErr_Occurred() != nullptr) return -1;
  return result == 0 ? 1 : 0;
}

Py_ssize_t XPy_PyEval_RequestCodeExtraIndex(freefunc func) {
  // The code-extra functions are bound as optional, so their absence becomes an ordinary Python
  // error with -1 instead of a call through null. The two wrappers below follow the same rule.
  if (xpy._PyEval_RequestCodeExtraIndex == nullptr) {
    xpy.PyErr_SetString(xpy.PyExc_RuntimeError, "_PyEval_RequestCodeExtraIndex is NULL");
    return -1;
  }
  return xpy._PyEval_RequestCodeExtraIndex(func);
}

int XPy_PyCode_GetExtra(PyObject* code, Py_ssize_t index, void** extra) {
  if (xpy._PyCode_GetExtra == nullptr) {
    xpy.PyErr_SetString(xpy.PyExc_RuntimeError, "_PyCode_GetExtra is NULL");
    return -1;
  }
  return xpy._PyCode_GetExtra(code, index, extra);
}

int XPy_PyCode_SetExtra(PyObject* code, Py_ssize_t index, void* extra) {
  if (xpy._PyCode_SetExtra == nullptr) {
    xpy.PyErr_SetString(xpy.PyExc_RuntimeError, "_PyCode_SetExtra is NULL");
    return -1;
  }
  return xpy._PyCode_SetExtra(code, index, extra);
}
