// Public interface of zorezive.textkit: text conversions and UTF-8 measures,
// and the text position class _CTextPosInfo.
//
// An importing module calls Bind() once while it executes; Bind() imports
// zorezive.textkit by name and fills every entry pointer below, or fails with
// the binding error set. OrdAt and GetUtf8Ptr are compiled into each importer
// and need no binding.
//
// Text is exactly str or exactly bytes holding UTF-8. Sizes and offsets are
// clamped like the interpreter's slicing; kToEnd as an end means "to the end".
#pragma once

#include <Python.h>

#include "common/args.h"
#include "common/binding.h"

namespace zorezive::textkit_api {

inline constexpr char kModuleName[] = "zorezive.textkit";
inline constexpr Py_ssize_t kToEnd = PY_SSIZE_T_MAX;

// ---- _CTextPosInfo ----

struct TextPosInfoObject;

// Operation table of _CTextPosInfo, in slot order.
struct TextPosInfoOps {
  // Moves the position over text (a str, or None: ValueError). Returns the
  // number of characters of text, or -1 with an exception set.
  Py_ssize_t (*Advance)(TextPosInfoObject* self, PyObject* text);
  // A new position with the same values, or nullptr with an exception set.
  TextPosInfoObject* (*Copy)(TextPosInfoObject* self);
};

// Object layout of _CTextPosInfo (final class).
struct TextPosInfoObject {
  PyObject_HEAD
  const TextPosInfoOps* ops;
  Py_ssize_t lineno;
  Py_ssize_t char_col;
  Py_ssize_t utf8_col;
};

inline constexpr char kTextPosInfoClass[] = "_CTextPosInfo";

// ---- exported entries ----
//
// AsUtf8, AsUnicode, AsStr: s sliced from start to end as bytes (UTF-8), str,
//   str; None gives None.
// BytesForInteger: decimal ASCII digits of i, with a leading '-' when negative.
// GetOneByte: byte i of the bytes b; errors are reported as unraisable and give 0.
// Utf8Len, CharLen: UTF-8 length and character count of a slice; -1 with an
//   exception set.
// IsUtf8LeadByte: 1 unless c is a UTF-8 continuation byte.
// CountCharsInUtf8Ptr: characters beginning in the n bytes at p.
// CharOffsetForUtf8Offset: characters beginning in the first offset bytes of
//   s's UTF-8 form.
// TextPosInfo: a new position; nullptr with an exception set.
#define ZOREZIVE_TEXTKIT_ENTRIES(X)                                                                          \
  X(Function, AsUtf8, "AsUtf8", PyObject*(PyObject*, Py_ssize_t, Py_ssize_t),                               \
    "PyObject *(PyObject *, Py_ssize_t, Py_ssize_t)")                                                        \
  X(Function, AsUnicode, "AsUnicode", PyObject*(PyObject*, Py_ssize_t, Py_ssize_t),                         \
    "PyObject *(PyObject *, Py_ssize_t, Py_ssize_t)")                                                        \
  X(Function, AsStr, "AsStr", PyObject*(PyObject*, Py_ssize_t, Py_ssize_t),                                 \
    "PyObject *(PyObject *, Py_ssize_t, Py_ssize_t)")                                                        \
  X(Function, BytesForInteger, "BytesForInteger", PyObject*(Py_ssize_t), "PyObject *(Py_ssize_t)")          \
  X(Function, GetOneByte, "GetOneByte", unsigned char(PyObject*, Py_ssize_t),                               \
    "unsigned char (PyObject *, Py_ssize_t)")                                                                \
  X(Function, Utf8Len, "Utf8Len", Py_ssize_t(PyObject*, Py_ssize_t, Py_ssize_t),                            \
    "Py_ssize_t (PyObject *, Py_ssize_t, Py_ssize_t)")                                                       \
  X(Function, CharLen, "CharLen", Py_ssize_t(PyObject*, Py_ssize_t, Py_ssize_t),                            \
    "Py_ssize_t (PyObject *, Py_ssize_t, Py_ssize_t)")                                                       \
  X(Function, IsUtf8LeadByte, "IsUtf8LeadByte", int(signed char), "int (signed char)")                      \
  X(Function, CountCharsInUtf8Ptr, "_CountCharsInUtf8Ptr", Py_ssize_t(const char*, Py_ssize_t),             \
    "Py_ssize_t (const char *, Py_ssize_t)")                                                                 \
  X(Function, CharOffsetForUtf8Offset, "CharOffsetForUtf8Offset", Py_ssize_t(PyObject*, Py_ssize_t),        \
    "Py_ssize_t (PyObject *, Py_ssize_t)")                                                                   \
  X(Function, TextPosInfo, "TextPosInfo", TextPosInfoObject*(Py_ssize_t, Py_ssize_t, Py_ssize_t),           \
    "TextPosInfoObject *(Py_ssize_t, Py_ssize_t, Py_ssize_t)")

VORN_DECLARE_ENTRIES(ZOREZIVE_TEXTKIT_ENTRIES)

// The class _CTextPosInfo and its operation table (a new reference kept for
// the life of the process).
inline PyTypeObject* TextPosInfoClass = nullptr;
inline const TextPosInfoOps* TextPosInfoTable = nullptr;

// ---- inline functions every importer compiles in ----

namespace detail {

// TypeError "Expected unicode, got X" ("Expected bytes, ..." for a bytes subclass).
inline void RefuseNonText(PyObject* s) {
  vorn::RaiseExpected(PyBytes_Check(s) ? "bytes" : "unicode", s);
}

}  // namespace detail

// The ordinal of element i of s (a negative i has the length added once):
// a byte value for bytes, a code point for a str. -1 with an exception set.
inline Py_ssize_t OrdAt(PyObject* s, Py_ssize_t i) {
  if (PyUnicode_CheckExact(s)) {
    if (PyUnicode_READY(s) < 0) return -1;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    if (i < 0) i += n;
    if (i < 0 || i >= n) {
      PyErr_SetString(PyExc_IndexError, "string index out of range");
      return -1;
    }
    return PyUnicode_READ_CHAR(s, i);
  }
  if (PyBytes_CheckExact(s)) {
    const Py_ssize_t n = PyBytes_GET_SIZE(s);
    if (i < 0) i += n;
    if (i < 0 || i >= n) {
      PyErr_SetString(PyExc_IndexError, "index out of range");
      return -1;
    }
    return static_cast<unsigned char>(PyBytes_AS_STRING(s)[i]);
  }
  detail::RefuseNonText(s);
  return -1;
}

// The UTF-8 bytes of s, borrowed from s: a bytes object's own buffer, or the
// UTF-8 form the interpreter keeps with a str. For another value the
// TypeError is reported as unraisable; nullptr on any failure. Not for None.
inline const char* GetUtf8Ptr(PyObject* s) {
  if (PyBytes_Check(s)) return PyBytes_AS_STRING(s);
  if (PyUnicode_Check(s) || s == Py_None) return PyUnicode_AsUTF8(s);
  detail::RefuseNonText(s);
  vorn::ReportUnraisable("zorezive.textkit.GetUtf8Ptr");
  return nullptr;
}

// Imports zorezive.textkit and fills every entry above. Returns 0, or -1
// with the binding error set.
inline int Bind() {
  vorn::binding::Importer importer(kModuleName);
  if (!VORN_BIND_ENTRIES(importer, ZOREZIVE_TEXTKIT_ENTRIES)) return -1;
  PyTypeObject* const type =
      importer.TypeWithTable(kTextPosInfoClass, sizeof(TextPosInfoObject), TextPosInfoTable);
  if (!type) return -1;
  Py_XDECREF(TextPosInfoClass);
  TextPosInfoClass = type;
  return 0;
}

}  // namespace zorezive::textkit_api
