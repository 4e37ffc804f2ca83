// Internal declarations of zorezive.textkit, shared by its source files.
#pragma once

#include <Python.h>

#include "common/module.h"
#include "zorezive/textkit/textkit_api.h"

namespace zorezive::textkit {

using textkit_api::TextPosInfoObject;

// What the module owns.
struct State {
  vorn::PyRef text_pos_info_class;  // _CTextPosInfo
};
extern vorn::ModuleState<State> gState;

// Clamps x against a length n the way slicing does.
inline Py_ssize_t ClampIndex(Py_ssize_t x, Py_ssize_t n) {
  if (x < 0) {
    x += n;
    return x < 0 ? 0 : x;
  }
  return x > n ? n : x;
}

// The byte begins a character unless it is a continuation byte (10xxxxxx).
inline bool BeginsChar(unsigned char byte) { return (byte & 0xC0) != 0x80; }

// Conversions (convert.cpp).
PyObject* AsUtf8(PyObject* s, Py_ssize_t start, Py_ssize_t end);
PyObject* AsUnicode(PyObject* s, Py_ssize_t start, Py_ssize_t end);
PyObject* AsStr(PyObject* s, Py_ssize_t start, Py_ssize_t end);
PyObject* BytesForInteger(Py_ssize_t i);
unsigned char GetOneByte(PyObject* b, Py_ssize_t i);

// Measures (measure.cpp).
Py_ssize_t Utf8Len(PyObject* s, Py_ssize_t start, Py_ssize_t end);
Py_ssize_t CharLen(PyObject* s, Py_ssize_t start, Py_ssize_t end);
int IsUtf8LeadByte(signed char c);
Py_ssize_t CountCharsInUtf8Ptr(const char* p, Py_ssize_t n);
Py_ssize_t CharOffsetForUtf8Offset(PyObject* s, Py_ssize_t offset);

// Text positions (textpos.cpp).
TextPosInfoObject* TextPosInfo(Py_ssize_t lineno, Py_ssize_t char_col, Py_ssize_t utf8_col);
int AddTextPosInfoClass(PyObject* module);

// Script-visible forms (script.cpp), named as in the method table.
PyObject* PyAsUtf8(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyAsUnicode(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyAsStr(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyUtf8Len(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyCharLen(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyIsUtf8LeadByte(PyObject* module, PyObject* arg);
PyObject* PyCharOffsetForUtf8Offset(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyBytesForInteger(PyObject* module, PyObject* arg);
PyObject* PyGetOneByteForPythonCode(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyTextPosInfo(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyOrdAt(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyGetUtf8Ptr(PyObject* module, PyObject* arg);

}  // namespace zorezive::textkit
