// Internal declarations of zorezive.textkit, shared by its source files.
#pragma once

#include <Python.h>

#include "common/args.h"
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
extern PyMethodDef kConvertRows[];

// Measures (measure.cpp).
Py_ssize_t Utf8Len(PyObject* s, Py_ssize_t start, Py_ssize_t end);
Py_ssize_t CharLen(PyObject* s, Py_ssize_t start, Py_ssize_t end);
int IsUtf8LeadByte(signed char c);
Py_ssize_t CountCharsInUtf8Ptr(const char* p, Py_ssize_t n);
Py_ssize_t CharOffsetForUtf8Offset(PyObject* s, Py_ssize_t offset);
extern PyMethodDef kMeasureRows[];

// Text positions (textpos.cpp).
TextPosInfoObject* TextPosInfo(Py_ssize_t lineno, Py_ssize_t char_col, Py_ssize_t utf8_col);
int AddTextPosInfoClass(PyObject* module);
extern PyMethodDef kTextPosRows[];

// ---- arguments of the script-visible functions ----

// A text and a slice of it, as scripts give them: (s, start=0, end=<to the end>).
struct TextRange {
  PyObject* s;
  Py_ssize_t start;
  Py_ssize_t end;
};

// An optional integer argument: `fallback` when not given. False with an
// error set.
inline bool OptionalSsize(PyObject* arg, Py_ssize_t fallback, Py_ssize_t* out) {
  *out = arg ? vorn::AsSsize(arg) : fallback;
  return !(*out == -1 && PyErr_Occurred());
}

inline bool ParseTextRange(const vorn::Params<3>& params, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames, TextRange* range) {
  PyObject* arg[3];
  if (!params.Unpack(args, nargs, kwnames, arg)) return false;
  range->s = arg[0];
  return OptionalSsize(arg[1], 0, &range->start) && OptionalSsize(arg[2], textkit_api::kToEnd, &range->end);
}

// A text and one index into it: (s, index).
inline bool ParseTextIndex(const vorn::Params<2>& params, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames, PyObject** s, Py_ssize_t* index) {
  PyObject* arg[2];
  if (!params.Unpack(args, nargs, kwnames, arg)) return false;
  *s = arg[0];
  *index = vorn::AsSsize(arg[1]);
  return !(*index == -1 && PyErr_Occurred());
}

// A measure's answer to scripts: -1 (an error set) gives nullptr.
inline PyObject* SizeResult(Py_ssize_t value) { return value < 0 ? nullptr : PyLong_FromSsize_t(value); }

inline PyObject* AsObject(PyObject* value) { return value; }

// A script-visible function over (s, start=0, end=<end>): parses, calls the
// native entry, and gives its answer to scripts.
template <const vorn::Params<3>& Params, auto Native, auto Answer>
PyObject* RangeFunction(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  TextRange r;
  if (!ParseTextRange(Params, args, nargs, kwnames, &r)) return nullptr;
  return Answer(Native(r.s, r.start, r.end));
}

}  // namespace zorezive::textkit
