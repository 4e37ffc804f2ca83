// A module that binds zorezive._quickpath the way the analysis modules do
// and lets tests call the native entries, the cursor's operation table and
// the inline helpers of the public header.
#include "common/module.h"
#include "common/pyref.h"
#include "zorezive/_quickpath/_quickpath_api.h"

namespace {

namespace api = zorezive::_quickpath_api;
using vorn::PyRef;

// Exposes the C-level interface of zorezive._quickpath to Python tests. ExecImporter calls Bind
// while the module is being imported, and the functions below then go through the bound entries,
// the cursor's operation table or the header's inline helpers. They parse Python arguments, make
// the native calls and box the results, passing on a native error where they test for its
// sentinel, such as -1 for a token type or -2 for the separator scan.
PyObject* TokenType(PyObject*, PyObject* args) {
  PyObject* s;
  Py_ssize_t start;
  int skip;
  if (!PyArg_ParseTuple(args, "Oni", &s, &start, &skip)) return nullptr;
  const int id = api::GetTokenType(s, start, skip);
  return id == -1 ? nullptr : PyLong_FromLong(id);
}

// Records come out in byte order and one found in both inputs is written once: b"a;c" and b"b;c"
// give b"a;b;c". If one input is empty, the result is the other object itself, not a copy.
PyObject* Join(PyObject*, PyObject* args) {
  PyObject *a, *b;
  if (!PyArg_ParseTuple(args, "OO", &a, &b)) return nullptr;
  return api::JoinSortedInfoBytes(a, b);
}

PyObject* TokenEndPtr(PyObject*, PyObject* args) {
  PyObject* text;
  Py_ssize_t start;
  // The O! check matters because the PyBytes macros below do not test the type. The argument tuple
  // keeps text alive, so the raw pointer holds for the call.
  if (!PyArg_ParseTuple(args, "O!n", &PyBytes_Type, &text, &start)) return nullptr;
  return PyLong_FromSsize_t(api::GetTokenEndUtf8PtrAndLen(PyBytes_AS_STRING(text), PyBytes_GET_SIZE(text), start));
}

PyObject* StringEnd(PyObject*, PyObject* args) {
  PyObject* text;
  Py_ssize_t pos;
  if (!PyArg_ParseTuple(args, "On", &text, &pos)) return nullptr;
  // The set-up call requires a separator, but the search for the string's end reads only the text
  // and its length. A pos beyond the text gives the text's length.
  const PyRef sep = PyRef::Steal(PyBytes_FromString(";"));
  api::tNonNestedStruct s;
  if (!sep || api::InitNonNestedStruct(&s, text, sep.get()) < 0) return nullptr;
  return PyLong_FromSsize_t(api::FindStringEndNonNested(&s, pos));
}

// split(text, sep, start=0, end=-1): the separator offsets the scan finds.
PyObject* Separators(PyObject*, PyObject* args) {
  PyObject *text, *sep;
  Py_ssize_t start = 0, end = -1;
  if (!PyArg_ParseTuple(args, "OO|nn", &text, &sep, &start, &end)) return nullptr;
  api::tNonNestedStruct s;
  if (api::InitNonNestedStruct(&s, text, sep, start, end) < 0) return nullptr;
  PyRef out = PyRef::Steal(PyList_New(0));
  if (!out) return nullptr;
  for (;;) {
    // s carries the scan position from call to call, so it must stay the same struct for the whole
    // loop. -1 ends the scan normally, -2 means an exception is set.
    const Py_ssize_t i = api::FindNextNonNestedStruct(&s);
    if (i == -2) return nullptr;
    if (i == -1) return out.release();
    const PyRef index = PyRef::Steal(PyLong_FromSsize_t(i));
    if (!index || PyList_Append(out.get(), index.get()) < 0) return nullptr;
  }
}

// walk(cursor, b): InitWith and Next through the operation table; the
// (id, start, end, depth) of every token.
PyObject* Walk(PyObject*, PyObject* args) {
  PyObject *obj, *b;
  // The type is checked here because the cast below and the table's functions work on the cursor's
  // C fields directly.
  if (!PyArg_ParseTuple(args, "O!O", api::BytesTokenizerClass, &obj, &b)) return nullptr;
  api::BytesTokenizerObject* const cursor = vorn::As<api::BytesTokenizerObject>(obj);
  if (api::BytesTokenizerTable->InitWith(cursor, b) < 0) return nullptr;
  PyRef out = PyRef::Steal(PyList_New(0));
  if (!out) return nullptr;
  // The fields are read before the first Next, so InitWith itself has to bring the cursor to the
  // first token or set fDone.
  while (!cursor->fDone) {
    // The format letters must match the C types of the fields, i for int and n for Py_ssize_t,
    // since varargs are not converted.
    const PyRef item = PyRef::Steal(Py_BuildValue("(inni)", cursor->fTokenID, cursor->fStartPos, cursor->fEndPos,
                                                  cursor->fPriorNestingCount));
    if (!item || PyList_Append(out.get(), item.get()) < 0) return nullptr;
    if (api::BytesTokenizerTable->Next(cursor) < 0) return nullptr;
  }
  return out.release();
}

PyObject* Now(PyObject*, PyObject*) { return PyFloat_FromDouble(api::GetNowTime()); }

PyObject* OutOfTime(PyObject*, PyObject* end) {
  const double e = PyFloat_AsDouble(end);
  if (e == -1.0 && PyErr_Occurred()) return nullptr;
  return PyBool_FromLong(api::OutOfTime(e));
}

PyObject* TokAsStr(PyObject*, PyObject* tok) { return api::TokAsStr(tok); }

// Reads the size from the bound type object; timelog.cpp creates the class with
// sizeof(LoggerObject).
PyObject* LoggerSize(PyObject*, PyObject*) { return PyLong_FromSsize_t(api::LoggerClass->tp_basicsize); }

// The flag decides what the second parameter holds: a tuple for METH_VARARGS, the bare argument
// for METH_O, NULL for METH_NOARGS.
PyMethodDef kMethods[] = {{"token_type", TokenType, METH_VARARGS, nullptr},
                          {"join", Join, METH_VARARGS, nullptr},
                          {"token_end_ptr", TokenEndPtr, METH_VARARGS, nullptr},
                          {"string_end", StringEnd, METH_VARARGS, nullptr},
                          {"separators", Separators, METH_VARARGS, nullptr},
                          {"walk", Walk, METH_VARARGS, nullptr},
                          {"now", Now, METH_NOARGS, nullptr},
                          {"out_of_time", OutOfTime, METH_O, nullptr},
                          {"tok_as_str", TokAsStr, METH_O, nullptr},
                          {"logger_size", LoggerSize, METH_NOARGS, nullptr},
                          {nullptr, nullptr, 0, nullptr}};

// Binding belongs to the import, so a failed Bind fails the import and the methods are not reached
// with unset pointers.
int ExecImporter(PyObject*) { return api::Bind(); }

vorn::ModuleInfo gInfo{"vorntest.quickpath_user", "quickpath_user", ExecImporter};

}  // namespace

PyMODINIT_FUNC PyInit_quickpath_user() {
  return vorn::DefineModule<gInfo>("Binds zorezive._quickpath for the tests.", kMethods);
}
