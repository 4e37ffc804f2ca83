// Literal nodes: what a number or string token says about itself, read from
// its text alone on each call. Values are read by parsing the text (the
// interpreter's str-to-number conversions, its parser for strings), never by
// evaluating it.
#include "common/methods.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/treeprobe/access/access.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

// The token text, which these classes always have; TypeError as len(None)
// gives it when a node has none.
PyObject* TokenText(CNode* self) {
  if (self->fText == Py_None || !PyUnicode_Check(self->fText)) {
    PyErr_Format(PyExc_TypeError, "object of type '%.200s' has no len()", Py_TYPE(self->fText)->tp_name);
    return nullptr;
  }
  return self->fText;
}

Py_UCS4 At(PyObject* text, Py_ssize_t i) { return PyUnicode_READ_CHAR(text, i); }

// ---- CNumberLiteral ----

bool IsHexadecimal(PyObject* text) {
  return PyUnicode_GET_LENGTH(text) >= 2 && At(text, 0) == '0' && (At(text, 1) == 'x' || At(text, 1) == 'X');
}

// A ".", "e" or "E" anywhere makes a float, except in a hexadecimal
// literal, whose digits e and E are digits: 0xE is an integer.
int NativeIsFloat(CNode* self) {
  PyObject* const text = TokenText(self);
  if (!text) return kTruthFailed;
  if (IsHexadecimal(text)) return 0;
  for (Py_ssize_t i = 0; i < PyUnicode_GET_LENGTH(text); ++i) {
    const Py_UCS4 c = At(text, i);
    if (c == '.' || c == 'e' || c == 'E') return 1;
  }
  return 0;
}

// The conversion's result, or None for any text it refuses. A decimal
// integer with more digits than the interpreter's limit on integer string
// conversion is refused too, so a huge literal costs no quadratic
// conversion.
PyObject* ValueOrNone(PyObject* value) {
  if (value) return value;
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
  PyErr_Clear();
  return NewNone();
}

PyObject* NativeNumericValue(CNode* self) {
  const int is_float = TableOf<api::CNumberLiteralOps>(self)->IsFloat(self);
  if (is_float == kTruthFailed) return nullptr;
  PyObject* const text = TokenText(self);
  if (!text) return nullptr;
  return ValueOrNone(is_float ? PyFloat_FromString(text) : PyLong_FromUnicodeObject(text, 10));
}

vorn::Overridable gIsFloat{"IsFloat"};
vorn::Overridable gGetNumericValue{"GetNumericValue"};

int IsFloat(CNode* self) {
  return OverrideOrNative<gIsFloat, Roster::kNumberLiteral, TruthResult, NativeIsFloat>(self);
}
PyObject* GetNumericValue(CNode* self) {
  return OverrideOrNative<gGetNumericValue, Roster::kNumberLiteral, AnyResult, NativeNumericValue>(self);
}

// ---- CStringLiteral ----

// Whether the prefix marks `lower` (or its capital): the first letter
// decides, or the second after a leading r or R.
int PrefixMarks(CNode* self, Py_UCS4 lower) {
  PyObject* const text = TokenText(self);
  if (!text) return kTruthFailed;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  if (n == 0) return 0;
  Py_UCS4 c = At(text, 0);
  if (c == 'r' || c == 'R') {
    if (n < 2) {
      PyErr_SetString(PyExc_IndexError, "string index out of range");
      return kTruthFailed;
    }
    c = At(text, 1);
  }
  return c == lower || c == lower - ('a' - 'A') ? 1 : 0;
}

int NativeIsUnicode(CNode* self) { return PrefixMarks(self, 'u'); }
int NativeIsBytes(CNode* self) { return PrefixMarks(self, 'b'); }

PyObject* NativeStringContents(CNode* self) {
  PyObject* const text = TokenText(self);
  if (!text) return nullptr;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  Py_ssize_t p = 0;
  while (p < n && IsPrefixLetter(At(text, p))) ++p;
  if (p >= n) {
    PyErr_SetString(PyExc_IndexError, "string index out of range");
    return nullptr;
  }
  const Py_UCS4 quote = At(text, p);
  if (quote != '"' && quote != '\'') return PyUnicode_New(0, 0);
  Py_ssize_t delimiter = 1;
  if (p + 1 < n && At(text, p + 1) == quote) {
    if (!(p + 2 < n && At(text, p + 2) == quote)) return PyUnicode_New(0, 0);  // an empty pair of quotes
    delimiter = 3;
  }
  const Py_ssize_t start = p + delimiter;
  bool terminated = n >= delimiter;
  for (Py_ssize_t k = 1; terminated && k <= delimiter; ++k) terminated = At(text, n - k) == quote;
  if (!terminated) return PyUnicode_Substring(text, start < n ? start : n, n);
  const Py_ssize_t end = n - delimiter;
  return end > start ? PyUnicode_Substring(text, start, end) : PyUnicode_New(0, 0);
}

PyObject* NativeStringValue(CNode* self) {
  PyObject* const text = TokenText(self);
  if (!text) return nullptr;
  for (Py_ssize_t i = 0; i < PyUnicode_GET_LENGTH(text) && IsPrefixLetter(At(text, i)); ++i) {
    if (At(text, i) == 'f' || At(text, i) == 'F') return NewNone();  // an f-string has no one value
  }
  return namefacts_api::ObjectForStringLiteral(text);
}

vorn::Overridable gIsUnicode{"IsUnicode"};
vorn::Overridable gIsBytes{"IsBytes"};
vorn::Overridable gGetStringContents{"GetStringContents"};
vorn::Overridable gGetStringValue{"GetStringValue"};

int IsUnicode(CNode* self) {
  return OverrideOrNative<gIsUnicode, Roster::kStringLiteral, TruthResult, NativeIsUnicode>(self);
}
int IsBytes(CNode* self) {
  return OverrideOrNative<gIsBytes, Roster::kStringLiteral, TruthResult, NativeIsBytes>(self);
}
PyObject* GetStringContents(CNode* self) {
  return OverrideOrNative<gGetStringContents, Roster::kStringLiteral, TextResult, NativeStringContents>(self);
}
PyObject* GetStringValue(CNode* self) {
  return OverrideOrNative<gGetStringValue, Roster::kStringLiteral, AnyResult, NativeStringValue>(self);
}

// ---- tables (filled at set-up) ----

api::CNumberLiteralOps gNumberOps{};
api::CStringLiteralOps gStringOps{};

void FillTables() {
  const api::CExpressionOps expression = ExpressionTable();
  gNumberOps = {expression, vorn::Guard<&IsFloat>, vorn::Guard<&GetNumericValue>};
  gStringOps = {expression, vorn::Guard<&IsUnicode>, vorn::Guard<&IsBytes>, vorn::Guard<&GetStringContents>,
                vorn::Guard<&GetStringValue>};
}

// ---- script-visible methods: each runs the class's own body ----

PyObject* PyIsFloat(PyObject* self, PyObject*) { return TruthObject(NativeIsFloat(AsNode(self))); }
PyObject* PyGetNumericValue(PyObject* self, PyObject*) { return NativeNumericValue(AsNode(self)); }
PyObject* PyIsUnicode(PyObject* self, PyObject*) { return TruthObject(NativeIsUnicode(AsNode(self))); }
PyObject* PyIsBytes(PyObject* self, PyObject*) { return TruthObject(NativeIsBytes(AsNode(self))); }
PyObject* PyGetStringContents(PyObject* self, PyObject*) { return NativeStringContents(AsNode(self)); }
PyObject* PyGetStringValue(PyObject* self, PyObject*) { return NativeStringValue(AsNode(self)); }

PyMethodDef kNumberMethods[] = {
    vorn::MethodNoArgs<&PyIsFloat>("IsFloat", "Whether the literal is a floating-point literal."),
    vorn::MethodNoArgs<&PyGetNumericValue>("GetNumericValue",
                                           "The value of a decimal integer or floating-point literal, else None."),
    vorn::kMethodsEnd};

PyMethodDef kStringMethods[] = {
    vorn::MethodNoArgs<&PyIsUnicode>("IsUnicode", "Whether the prefix holds u or U."),
    vorn::MethodNoArgs<&PyIsBytes>("IsBytes", "Whether the prefix holds b or B."),
    vorn::MethodNoArgs<&PyGetStringContents>("GetStringContents",
                                             "The raw text between the quotes, escapes unprocessed."),
    vorn::MethodNoArgs<&PyGetStringValue>("GetStringValue", "The literal's str value; None for bytes and f-strings."),
    vorn::kMethodsEnd};

}  // namespace

int AddLiteralAccessors() {
  FillTables();
  if (PublishAccessors(Roster::kNumberLiteral, &gNumberOps, kNumberMethods) < 0) return -1;
  return PublishAccessors(Roster::kStringLiteral, &gStringOps, kStringMethods);
}

}  // namespace zorezive::treeprobe
