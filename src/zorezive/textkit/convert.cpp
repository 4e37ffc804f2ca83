// Conversions between str and UTF-8 bytes, with slicing, and byte access.
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/textkit/textkit.h"

namespace zorezive::textkit {

namespace {

// Turns text values between str and UTF-8 bytes, optionally cutting a slice on the way, and reads
// single bytes. AsUtf8, AsUnicode and AsStr sort a value by type and hand an exact str or bytes to
// the slice helpers, which clamp the range before touching the data. Script calls reach the same
// converters through the method table at the end, where thin wrappers parse arguments and turn
// native error signals into Python exceptions.
PyObject* EmptyBytes() { return PyBytes_FromStringAndSize(nullptr, 0); }

// The character slice of an exact str; the str itself when the range covers it.
PyObject* SliceStr(PyObject* s, Py_ssize_t start, Py_ssize_t end) {
  if (PyUnicode_READY(s) < 0) return nullptr;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  // A reversed range gives an empty str. Clamping comes first because PyUnicode_Substring raises
  // IndexError for a negative bound.
  return PyUnicode_Substring(s, ClampIndex(start, n), ClampIndex(end, n));
}

// UTF-8 of the character slice of an exact str: always a new bytes object.
PyObject* EncodeStrSlice(PyObject* s, Py_ssize_t start, Py_ssize_t end) {
  if (PyUnicode_READY(s) < 0) return nullptr;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  start = ClampIndex(start, n);
  end = ClampIndex(end, n);
  // Must precede the copy below: a reversed range would make end - start negative, which
  // PyBytes_FromStringAndSize rejects.
  if (end <= start) return EmptyBytes();
  // In an ASCII str each character is one byte, so character indexes serve directly as byte
  // offsets: 1 to 3 of "hello" copies "el".
  if (PyUnicode_IS_ASCII(s)) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(s)) + start, end - start);
  }
  if (start == 0 && end == n) return PyUnicode_AsUTF8String(s);
  // Outside ASCII a character index is no byte offset, so the slice is cut as characters and then
  // encoded. A lone surrogate makes the encoding fail with nullptr.
  const vorn::PyRef slice = vorn::PyRef::Steal(PyUnicode_Substring(s, start, end));
  return slice ? PyUnicode_AsUTF8String(slice.get()) : nullptr;
}

// Indexes count bytes here, so a slice may cut a multi-byte character in two. The full range
// shares the immutable object instead of copying it.
PyObject* SliceBytes(PyObject* b, Py_ssize_t start, Py_ssize_t end) {
  const Py_ssize_t n = PyBytes_GET_SIZE(b);
  start = ClampIndex(start, n);
  end = ClampIndex(end, n);
  if (start == 0 && end == n) return vorn::NewRef(b);
  if (end <= start) return EmptyBytes();
  return PyBytes_FromStringAndSize(PyBytes_AS_STRING(b) + start, end - start);
}

// Strict UTF-8 first; any failure there is dropped and the slice decoded
// again with U+FFFD for each invalid sequence.
PyObject* DecodeBytesSlice(PyObject* b, Py_ssize_t start, Py_ssize_t end) {
  const Py_ssize_t n = PyBytes_GET_SIZE(b);
  start = ClampIndex(start, n);
  end = ClampIndex(end, n);
  const Py_ssize_t size = end > start ? end - start : 0;
  const char* const data = PyBytes_AS_STRING(b) + start;
  // A slice that splits a character fails here: the first byte alone of the two-byte "é" is
  // invalid, and the second decoding yields U+FFFD.
  PyObject* const text = PyUnicode_DecodeUTF8(data, size, "strict");
  if (text) return text;
  PyErr_Clear();
  return PyUnicode_DecodeUTF8(data, size, "replace");
}

// Always returns nullptr so that callers can return its result directly. %R runs the value's own
// repr, and an exception raised there replaces the ValueError.
PyObject* RefuseNonTextValue(PyObject* s) {
  PyErr_Format(PyExc_ValueError, "Not bytes or unicode: %R", s);
  return nullptr;
}

}  // namespace

// The range is in characters for a str but in bytes for bytes: 0 to 1 of "é" gives two bytes from
// the str and one from its encoded form.
PyObject* AsUtf8(PyObject* s, Py_ssize_t start, Py_ssize_t end) {
  if (s == Py_None) Py_RETURN_NONE;
  if (PyUnicode_CheckExact(s)) return EncodeStrSlice(s, start, end);
  if (PyBytes_CheckExact(s)) return SliceBytes(s, start, end);
  // Exact types have already returned, so only subclasses get here.
  if (PyUnicode_Check(s) || PyBytes_Check(s)) {
    textkit_api::detail::RefuseNonText(s);
    return nullptr;
  }
  return RefuseNonTextValue(s);
}

// A non-text value gives None with no exception, where AsUtf8 raises ValueError, so a None result
// doesn't prove that s was None.
PyObject* AsUnicode(PyObject* s, Py_ssize_t start, Py_ssize_t end) {
  if (s == Py_None) Py_RETURN_NONE;
  if (PyUnicode_CheckExact(s)) return SliceStr(s, start, end);
  if (PyBytes_CheckExact(s)) return DecodeBytesSlice(s, start, end);
  if (PyUnicode_Check(s) || PyBytes_Check(s)) {
    textkit_api::detail::RefuseNonText(s);
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* AsStr(PyObject* s, Py_ssize_t start, Py_ssize_t end) {
  // Bytes subclasses pass this test too and are refused inside AsUnicode. Other non-text values
  // are kept out, since AsUnicode would quietly answer None for them.
  if (s == Py_None || PyUnicode_CheckExact(s) || PyBytes_Check(s)) return AsUnicode(s, start, end);
  if (PyUnicode_Check(s)) {
    textkit_api::detail::RefuseNonText(s);
    return nullptr;
  }
  // The value is a caller's bug: an assertion when assertions run, the
  // conversion's own error when the interpreter runs optimized.
  if (vorn::AssertionsEnabled()) {
    PyErr_SetNone(PyExc_AssertionError);
    return nullptr;
  }
  return RefuseNonTextValue(s);
}

PyObject* BytesForInteger(Py_ssize_t i) { return PyBytes_FromFormat("%zd", i); }

// The return type has no room for an error value: a failure is reported as unraisable and gives 0,
// which a caller can't tell from a real zero byte.
unsigned char GetOneByte(PyObject* b, Py_ssize_t i) {
  if (b == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
  } else if (!PyBytes_Check(b)) {
    PyErr_Format(PyExc_TypeError, "Expected bytes, got %.200s", Py_TYPE(b)->tp_name);
  } else {
    const Py_ssize_t n = PyBytes_GET_SIZE(b);
    // The length is added once: with five bytes, -1 becomes 4, while -7 becomes -2 and fails the
    // range check.
    if (i < 0) i += n;
    if (i >= 0 && i < n) return static_cast<unsigned char>(PyBytes_AS_STRING(b)[i]);
    PyErr_SetString(PyExc_IndexError, "string index out of range");
  }
  vorn::ReportUnraisable("zorezive.textkit.GetOneByte");
  return 0;
}

// ---- script-visible side ----

namespace {

constexpr vorn::Params kAsUtf8Params{"AsUtf8", {"s", "start=0", "end=sys.maxsize"}, 1};
constexpr vorn::Params kAsUnicodeParams{"AsUnicode", {"s", "start=0", "end=sys.maxsize"}, 1};
constexpr vorn::Params kAsStrParams{"AsStr", {"s", "start=0", "end=sys.maxsize"}, 1};
constexpr vorn::Params kBytesForIntegerParams{"BytesForInteger", {"i"}};
constexpr vorn::Params kGetOneByteParams{"_GetOneByteForPythonCode", {"s", "i"}};
constexpr vorn::Params kOrdAtParams{"OrdAt", {"s", "i"}};
constexpr vorn::Params kGetUtf8PtrParams{"GetUtf8Ptr", {"s"}};

PyObject* PyBytesForInteger(PyObject*, PyObject* arg) {
  const Py_ssize_t i = vorn::AsSsize(arg);
  // -1 is also a valid argument, giving b"-1", so only a pending exception marks a failed
  // conversion.
  if (i == -1 && PyErr_Occurred()) return nullptr;
  return BytesForInteger(i);
}

// Slices through the object's own slicing, so bytes give bytes, not an int.
PyObject* PyGetOneByteForPythonCode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* s;
  Py_ssize_t i;
  if (!ParseTextIndex(kGetOneByteParams, args, nargs, kwnames, &s, &i)) return nullptr;
  // Without this, -1 would ask for s[-1:0], which is empty; with length 5 it becomes s[4:5].
  if (i < 0) {
    const Py_ssize_t n = PyObject_Size(s);
    if (n < 0) return nullptr;
    i += n;
  }
  // The largest index is not incremented, since i + 1 would overflow; the slice is then empty.
  return PySequence_GetSlice(s, i, i == PY_SSIZE_T_MAX ? i : i + 1);
}

PyObject* PyOrdAt(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* s;
  Py_ssize_t i;
  if (!ParseTextIndex(kOrdAtParams, args, nargs, kwnames, &s, &i)) return nullptr;
  const Py_ssize_t ord = textkit_api::OrdAt(s, i);
  // Ordinals are never negative, so -1 alone can signal failure.
  return ord == -1 ? nullptr : PyLong_FromSsize_t(ord);
}

// The bytes up to the first zero byte; a value that is not text is refused
// here rather than reported as unraisable.
PyObject* PyGetUtf8Ptr(PyObject*, PyObject* s) {
  if (!PyBytes_Check(s) && !PyUnicode_Check(s)) {
    textkit_api::detail::RefuseNonText(s);
    return nullptr;
  }
  const char* const p = textkit_api::GetUtf8Ptr(s);
  // Copies the text, so the result doesn't depend on the buffer p points into.
  return p ? PyBytes_FromString(p) : nullptr;
}

}  // namespace

// Each range row pairs a parameter description with its converter through RangeFunction.
// kMethodsEnd must stay last, as Python reads the table until it meets the terminator.
PyMethodDef kConvertRows[] = {
    vorn::Method<&RangeFunction<kAsUtf8Params, AsUtf8, AsObject>>(
        kAsUtf8Params, "The slice of s (str or bytes) as UTF-8 bytes; None for None."),
    vorn::Method<&RangeFunction<kAsUnicodeParams, AsUnicode, AsObject>>(
        kAsUnicodeParams,
        "The slice of s as a str, decoding bytes as UTF-8 with replacement;\n"
        "None for anything that is not text."),
    vorn::Method<&RangeFunction<kAsStrParams, AsStr, AsObject>>(kAsStrParams,
                                                                 "The slice of s (str or bytes) as a str; None for None."),
    vorn::MethodO<&PyBytesForInteger>(kBytesForIntegerParams, "The decimal digits of i as bytes."),
    vorn::Method<&PyGetOneByteForPythonCode>(kGetOneByteParams, "s[i:i + 1]; a negative i has the length added once."),
    vorn::Method<&PyOrdAt>(kOrdAtParams, "The ordinal of the byte or character of s at i."),
    vorn::MethodO<&PyGetUtf8Ptr>(kGetUtf8PtrParams, "The UTF-8 bytes of s up to the first zero byte."),
    vorn::kMethodsEnd};

}  // namespace zorezive::textkit
