// Measures of text in characters and UTF-8 bytes, without decoding.
#include <climits>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/textkit/textkit.h"

namespace zorezive::textkit {

namespace {

// Characters beginning in [p, p + n): one pass, no decoding.
Py_ssize_t CountChars(const unsigned char* p, Py_ssize_t n) {
  Py_ssize_t count = 0;
  for (Py_ssize_t i = 0; i < n; ++i) count += BeginsChar(p[i]);
  return count;
}

template <class Unit>
Py_ssize_t EncodedWidth(const Unit* chars, Py_ssize_t start, Py_ssize_t end) {
  // Branch-free so that the loop vectorizes: 1 byte, plus one for each
  // threshold the code point reaches.
  Py_ssize_t width = end - start;
  for (Py_ssize_t i = start; i < end; ++i) {
    const Py_UCS4 c = chars[i];
    width += (c >= 0x80) + (c >= 0x800) + (c >= 0x10000);
  }
  return width;
}

// UTF-8 size of the characters [start, end) of a ready str, read in place.
// Only called once the whole str is known to encode, so every code point
// stands for itself.
Py_ssize_t Utf8WidthOfRange(PyObject* s, Py_ssize_t start, Py_ssize_t end) {
  const void* const data = PyUnicode_DATA(s);
  switch (PyUnicode_KIND(s)) {
    case PyUnicode_1BYTE_KIND:
      return EncodedWidth(static_cast<const Py_UCS1*>(data), start, end);
    case PyUnicode_2BYTE_KIND:
      return EncodedWidth(static_cast<const Py_UCS2*>(data), start, end);
    default:
      return EncodedWidth(static_cast<const Py_UCS4*>(data), start, end);
  }
}

// The error of a measure given something that is not text.
Py_ssize_t RefuseMeasure(PyObject* s) {
  if (s == Py_None) {
    PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
  } else {
    textkit_api::detail::RefuseNonText(s);
  }
  return -1;
}

Py_ssize_t StrUtf8Len(PyObject* s, Py_ssize_t start, Py_ssize_t end) {
  if (PyUnicode_READY(s) < 0) return -1;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  start = ClampIndex(start, n);
  end = ClampIndex(end, n);
  Py_ssize_t size = 0;
  if (!PyUnicode_AsUTF8AndSize(s, &size)) return -1;
  if (start == 0 && end == n) return size;
  if (end <= start) return 0;
  if (size == n) return end - start;
  return Utf8WidthOfRange(s, start, end);
}

// Length of the well-formed UTF-8 sequence that begins at p (before end), as
// the interpreter's strict decoder reads it, or 0 when none begins there:
// overlong forms, surrogates, code points past U+10FFFF and cut-off
// sequences are not well formed.
int WellFormedLength(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  // The second byte's range narrows for the leads at the edges of a length.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  int length;
  if (lead < 0xC2) {
    return 0;
  } else if (lead < 0xE0) {
    length = 2;
  } else if (lead < 0xF0) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead < 0xF5) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (end - p < length || p[1] < low || p[1] > high) return 0;
  for (int i = 2; i < length; ++i) {
    if (BeginsChar(p[i])) return 0;
  }
  return length;
}

// What MeasureUtf8Lines finds.
struct LineMeasures {
  Py_ssize_t chars = 0;
  Py_ssize_t lines = 0;
  Py_ssize_t first_unmapped = -1;  // character offset of the line, -1: none
};

// Counts the line [start, end) that holds `chars` decoded characters, and
// checks that its byte length maps back to them: the lead-byte count the
// offset mapping uses must find as many characters in the line's bytes.
void CountLine(const unsigned char* start, const unsigned char* end, Py_ssize_t chars, LineMeasures* out) {
  if (out->first_unmapped < 0 && CountChars(start, end - start) != chars) out->first_unmapped = out->chars;
  out->chars += chars;
  ++out->lines;
}

// One pass over n bytes at p: characters as the strict decoder reads them,
// and lines as Python reads them (ended by a newline, a carriage return or
// both; a last line without an end counts). False when the bytes are not
// well-formed UTF-8.
bool MeasureLines(const unsigned char* p, Py_ssize_t n, LineMeasures* out) {
  const unsigned char* const end = p + n;
  const unsigned char* line = p;
  Py_ssize_t line_chars = 0;
  while (p < end) {
    const unsigned char c = *p;
    const int length = c < 0x80 ? 1 : WellFormedLength(p, end);
    if (length == 0) return false;
    p += length;
    ++line_chars;
    if (c != '\n' && c != '\r') continue;
    if (c == '\r' && p < end && *p == '\n') {
      ++p;
      ++line_chars;
    }
    CountLine(line, p, line_chars, out);
    line = p;
    line_chars = 0;
  }
  if (p > line) CountLine(line, p, line_chars, out);
  return true;
}

}  // namespace

Py_ssize_t Utf8Len(PyObject* s, Py_ssize_t start, Py_ssize_t end) {
  if (PyBytes_CheckExact(s)) {
    const Py_ssize_t n = PyBytes_GET_SIZE(s);
    start = ClampIndex(start, n);
    end = ClampIndex(end, n);
    return end > start ? end - start : 0;
  }
  if (PyUnicode_CheckExact(s)) return StrUtf8Len(s, start, end);
  return RefuseMeasure(s);
}

Py_ssize_t CharLen(PyObject* s, Py_ssize_t start, Py_ssize_t end) {
  Py_ssize_t n;
  if (PyUnicode_CheckExact(s)) {
    if (PyUnicode_READY(s) < 0) return -1;
    n = PyUnicode_GET_LENGTH(s);
  } else if (PyBytes_CheckExact(s)) {
    n = PyBytes_GET_SIZE(s);
  } else {
    return RefuseMeasure(s);
  }
  start = ClampIndex(start, n);
  end = ClampIndex(end, n);
  if (end <= start) return 0;
  if (PyUnicode_CheckExact(s)) return end - start;
  return CountChars(reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(s)) + start, end - start);
}

int IsUtf8LeadByte(signed char c) { return BeginsChar(static_cast<unsigned char>(c)); }

Py_ssize_t CountCharsInUtf8Ptr(const char* p, Py_ssize_t n) {
  return n > 0 ? CountChars(reinterpret_cast<const unsigned char*>(p), n) : 0;
}

Py_ssize_t CharOffsetForUtf8Offset(PyObject* s, Py_ssize_t offset) {
  const char* data;
  Py_ssize_t size;
  if (PyBytes_CheckExact(s)) {
    data = PyBytes_AS_STRING(s);
    size = PyBytes_GET_SIZE(s);
  } else if (PyUnicode_CheckExact(s)) {
    if (PyUnicode_READY(s) < 0) return -1;
    data = PyUnicode_AsUTF8AndSize(s, &size);
    if (!data) return -1;
    if (size == PyUnicode_GET_LENGTH(s)) return ClampIndex(offset, size);
  } else if (PyUnicode_Check(s) || PyBytes_Check(s)) {
    textkit_api::detail::RefuseNonText(s);
    return -1;
  } else {
    PyErr_SetString(PyExc_ValueError, "s must be a bytes or unicode instance");
    return -1;
  }
  return CountChars(reinterpret_cast<const unsigned char*>(data), ClampIndex(offset, size));
}

// ---- script-visible side ----

namespace {

constexpr vorn::Params kUtf8LenParams{"Utf8Len", {"s", "start=0", "end=sys.maxsize"}, 1};
constexpr vorn::Params kCharLenParams{"CharLen", {"s", "start=0", "end=sys.maxsize"}, 1};
constexpr vorn::Params kIsUtf8LeadByteParams{"IsUtf8LeadByte", {"c"}};
constexpr vorn::Params kCharOffsetParams{"CharOffsetForUtf8Offset", {"s", "offset"}};
constexpr vorn::Params kMeasureUtf8LinesParams{"MeasureUtf8Lines", {"b"}};

PyObject* PyIsUtf8LeadByte(PyObject*, PyObject* arg) {
  const vorn::PyRef index = vorn::PyRef::Steal(PyNumber_Index(arg));
  if (!index) return nullptr;
  int overflow = 0;
  const long value = PyLong_AsLongAndOverflow(index.get(), &overflow);
  if (value == -1 && PyErr_Occurred()) return nullptr;
  if (overflow != 0 || value < SCHAR_MIN || value > SCHAR_MAX) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to char");
    return nullptr;
  }
  return PyBool_FromLong(IsUtf8LeadByte(static_cast<signed char>(value)));
}

// (characters, lines, first unmapped line) of exactly bytes, or None when
// they are not well-formed UTF-8.
PyObject* PyMeasureUtf8Lines(PyObject*, PyObject* b) {
  if (!PyBytes_CheckExact(b)) {
    vorn::RaiseExpected("bytes", b);
    return nullptr;
  }
  LineMeasures found;
  if (!MeasureLines(reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(b)), PyBytes_GET_SIZE(b), &found)) {
    Py_RETURN_NONE;
  }
  if (found.first_unmapped < 0) return Py_BuildValue("(nnO)", found.chars, found.lines, Py_None);
  return Py_BuildValue("(nnn)", found.chars, found.lines, found.first_unmapped);
}

PyObject* PyCharOffsetForUtf8Offset(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* s;
  Py_ssize_t offset;
  if (!ParseTextIndex(kCharOffsetParams, args, nargs, kwnames, &s, &offset)) return nullptr;
  return SizeResult(CharOffsetForUtf8Offset(s, offset));
}

}  // namespace

PyMethodDef kMeasureRows[] = {
    vorn::Method<&RangeFunction<kUtf8LenParams, Utf8Len, SizeResult>>(kUtf8LenParams,
                                                                       "Length in bytes of the slice's UTF-8 form."),
    vorn::Method<&RangeFunction<kCharLenParams, CharLen, SizeResult>>(kCharLenParams,
                                                                       "Number of characters in the slice."),
    vorn::MethodO<&PyIsUtf8LeadByte>(kIsUtf8LeadByteParams,
                                     "Whether the byte c (as a signed char) begins a UTF-8 character."),
    vorn::Method<&PyCharOffsetForUtf8Offset>(
        kCharOffsetParams, "Number of characters that begin within the first offset bytes of s's UTF-8 form."),
    vorn::MethodO<&PyMeasureUtf8Lines>(
        kMeasureUtf8LinesParams,
        "(characters, lines, first_unmapped) of the bytes b read as UTF-8, or None\n"
        "when b is not well-formed UTF-8. Lines end at a newline, a carriage\n"
        "return or both, and a last line without an end counts; first_unmapped\n"
        "is the character offset of the first line whose byte length does not\n"
        "map back to its decoded characters, None when every line does."),
    vorn::kMethodsEnd};

}  // namespace zorezive::textkit
