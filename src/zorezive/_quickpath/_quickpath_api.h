// Public interface of zorezive._quickpath: token functions over the byte
// tokenizer, the byte-tokenizer cursor CBytesTokenizer, the sorted info-bytes
// merge and the separator scan, time budgets and the logger CLogger.
//
// An importing module calls Bind() once while it executes; Bind() imports
// zorezive._quickpath by name and fills every entry pointer below, or fails
// with the binding error set. The inline functions further down are compiled
// into each importer; those that scan or read the clock go through the bound
// entries, so they work only after Bind().
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "common/args.h"
#include "common/binding.h"
#include "parsetools/bytetok.h"

namespace zorezive::_quickpath_api {

inline constexpr char kModuleName[] = "zorezive._quickpath";

// ---- CBytesTokenizer ----

struct BytesTokenizerObject;

// Operation table of CBytesTokenizer, in slot order. Both return 0, or -1
// with an exception set; a script subclass's override is honoured.
struct BytesTokenizerOps {
  int (*Next)(BytesTokenizerObject* self);
  // b: bytes or None.
  int (*InitWith)(BytesTokenizerObject* self, PyObject* b);
};

// Object layout of CBytesTokenizer.
struct BytesTokenizerObject {
  PyObject_HEAD
  const BytesTokenizerOps* ops;
  PyObject* fBytes;  // bytes or None
  int fDone;
  int32_t fTokenID;  // -1 when there is no current token
  Py_ssize_t fStartPos;
  Py_ssize_t fEndPos;
  parsetools::TokState _fTokState;
  parsetools::SrcBuffer _fSrcBuffer;
  int32_t fPriorNestingCount;  // bracket depth before the current token
  // fDone as scripts read it, Py_True or Py_False, kept with fDone by the
  // cursor itself: a plain object slot the interpreter reads without a call.
  PyObject* fDoneObject;
};

inline constexpr char kBytesTokenizerClass[] = "CBytesTokenizer";

// ---- CLogger (no operation table) ----

struct LoggerObject {
  PyObject_HEAD
  PyObject* fOutputFile;  // None: logging is off
  PyObject* fName;        // str or None
  int fUseFormat;
};

inline constexpr char kLoggerClass[] = "CLogger";

// ---- the separator scan ----

// State of one scan for a separator outside brackets and string literals.
// text and sep are borrowed and must outlive the scan.
struct tNonNestedStruct {
  const char* text;
  const char* sep;
  Py_ssize_t sep_len;
  char sep_char;
  Py_ssize_t pos;
  Py_ssize_t text_len;  // where the scan stops; 0 for an empty separator
  int32_t depth;        // bracket depth, may go negative
};

// One record found by a scan.
struct tInfoBytesSlice {
  const char* text;
  Py_ssize_t text_len;
  Py_ssize_t start;
  Py_ssize_t end;  // the separator ending the record, text_len for the last, -1 for none
};

// ---- exported entries ----
//
// GetTokenType: the type id of the token at byte offset start of s (bytes or
//   str; start is held to 0..length), from the logical-line parser; -1 with
//   an exception set.
// Tokenize: the token texts of s as bytes; start_list (None or nullptr for
//   none) gets each token's byte offset. nullptr with an exception set.
// GetTokenEnd: end of the token that begins at start (bytes: byte offset,
//   str: character offset). Errors are reported as unraisable and give 0.
// GetTokenEndUtf8PtrAndLen: the same over length bytes at text.
// FindStringEndNonNested: end of the string literal that starts at pos of
//   s->text.
// JoinSortedInfoBytes: merge of two sorted info-bytes compounds; may return
//   either argument itself. nullptr with an exception set.
// TimeFunc: the clock, the address of the module's variable, which holds
//   time.time once the module is imported.
#define ZOREZIVE_QUICKPATH_ENTRIES(X)                                                                           \
  X(Function, GetTokenType, "GetTokenType", int(PyObject*, Py_ssize_t, int),                                    \
    "int (PyObject *, Py_ssize_t, int)")                                                                        \
  X(Function, Tokenize, "Tokenize", PyObject*(PyObject*, PyObject*),                                            \
    "PyObject *(PyObject *, PyObject *)")                                                                       \
  X(Function, GetTokenEnd, "GetTokenEnd", Py_ssize_t(PyObject*, Py_ssize_t),                                    \
    "Py_ssize_t (PyObject *, Py_ssize_t)")                                                                      \
  X(Function, GetTokenEndUtf8PtrAndLen, "GetTokenEndUtf8PtrAndLen",                                             \
    Py_ssize_t(const char*, Py_ssize_t, Py_ssize_t),                                                            \
    "Py_ssize_t (const char *, Py_ssize_t, Py_ssize_t)")                                                        \
  X(Function, FindStringEndNonNested, "_FindStringEndNonNested", Py_ssize_t(tNonNestedStruct*, Py_ssize_t),     \
    "Py_ssize_t (tNonNestedStruct *, Py_ssize_t)")                                                              \
  X(Function, JoinSortedInfoBytes, "JoinSortedInfoBytes", PyObject*(PyObject*, PyObject*),                      \
    "PyObject *(PyObject *, PyObject *)")                                                                       \
  X(Constant, TimeFunc, "__TimeFunc", PyObject*, "PyObject *")

VORN_DECLARE_ENTRIES(ZOREZIVE_QUICKPATH_ENTRIES)

// The classes (new references kept for the life of the process).
inline PyTypeObject* BytesTokenizerClass = nullptr;
inline const BytesTokenizerOps* BytesTokenizerTable = nullptr;
inline PyTypeObject* LoggerClass = nullptr;

// ---- inline functions every importer compiles in ----

// The type id of a whole token text, as GetTokenType(text, 0, 0) answers
// it; -1 with an exception set. An ASCII str is classified where it lies
// (the byte tokenizer's rule for its bytes up to the first NUL), without the
// bytes object the entry copies them into; a str subclass too, which the
// entry refuses (callers that must refuse it check for an exact str first).
// Importers link vorn_parsetools.
inline int TokenTypeOfText(PyObject* text) {
  if (PyUnicode_Check(text) && PyUnicode_IS_READY(text) && PyUnicode_IS_ASCII(text)) {
    const char* const data = static_cast<const char*>(PyUnicode_DATA(text));
    const std::size_t len = strnlen(data, static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
    if (len == 0) return parsetools::kENDMARKER;
    return parsetools::GetIdForTokenStart(parsetools::kPython3_0_0_Ops, data, data + len);
  }
  return GetTokenType(text, 0, 0);
}

// Whether a call of log could write anything: false only for a CLogger
// itself (a subclass may log otherwise) that has no output file.
inline bool LoggerMayWrite(PyObject* log) {
  if (!log || Py_TYPE(log) != LoggerClass) return true;
  return reinterpret_cast<LoggerObject*>(log)->fOutputFile != Py_None;
}

// The current time on the scale of time.time. When the clock fails the error
// is reported as unraisable and the result is 0.0.
inline double GetNowTime() {
  PyObject* const now = PyObject_CallObject(*TimeFunc, nullptr);
  const double value = now ? PyFloat_AsDouble(now) : -1.0;
  Py_XDECREF(now);
  if (value == -1.0 && PyErr_Occurred()) {
    vorn::ReportUnraisable("zorezive._quickpath.GetNowTime");
    return 0.0;
  }
  return value;
}

// Whether the deadline end_time has been reached (a NaN never is).
inline bool OutOfTime(double end_time) { return GetNowTime() >= end_time; }

// None and str as they are, bytes decoded from UTF-8 with replacement
// characters; anything else is refused with TypeError rather than read as
// bytes. A new reference, or nullptr with an exception set.
inline PyObject* TokAsStr(PyObject* tok) {
  if (tok == Py_None || PyUnicode_Check(tok)) {
    Py_INCREF(tok);
    return tok;
  }
  if (!PyBytes_Check(tok)) {
    vorn::RaiseExpected("bytes", tok);
    return nullptr;
  }
  return PyUnicode_DecodeUTF8(PyBytes_AS_STRING(tok), PyBytes_GET_SIZE(tok), "replace");
}

// Sets up a scan of text (bytes or None) for sep (bytes) from start up to
// end (a negative end or one past the text means its length). Returns 0, or
// -1 with TypeError set for a sep that is not bytes.
inline int InitNonNestedStruct(tNonNestedStruct* s, PyObject* text, PyObject* sep, Py_ssize_t start = 0,
                               Py_ssize_t end = -1) {
  for (PyObject* const arg : {text, sep}) {
    if (!PyBytes_Check(arg) && !(arg == text && text == Py_None)) {
      PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(arg)->tp_name);
      return -1;
    }
  }
  const bool has_text = text != Py_None;
  const Py_ssize_t text_len = has_text ? PyBytes_GET_SIZE(text) : 0;
  s->text = has_text ? PyBytes_AS_STRING(text) : "";
  s->sep = PyBytes_AS_STRING(sep);
  s->sep_len = PyBytes_GET_SIZE(sep);
  s->sep_char = s->sep_len > 0 ? s->sep[0] : '\0';
  s->text_len = s->sep_len > 0 ? ((end < 0 || end > text_len) ? text_len : end) : 0;
  s->pos = start;
  s->depth = 0;
  return 0;
}

// Index of the next separator at depth 0 outside string literals, with
// s->pos moved past it; -1 when the text ends first; -2 with an exception set.
inline Py_ssize_t FindNextNonNestedStruct(tNonNestedStruct* s) {
  while (s->pos < s->text_len) {
    const Py_ssize_t i = s->pos;
    const char c = s->text[i];
    s->pos = i + 1;
    if (s->depth == 0 && c == s->sep_char) {
      if (s->sep_len == 1) return i;
      if (i + s->sep_len <= s->text_len && std::memcmp(s->text + i, s->sep, s->sep_len) == 0) {
        s->pos = i + s->sep_len;
        return i;
      }
    }
    if (c == '\'' || c == '"') {
      const Py_ssize_t e = FindStringEndNonNested(s, i);
      if (e == -2) return -2;
      s->pos = e > i + 1 ? e : i + 1;
    } else if (c == '(' || c == '[' || c == '{') {
      ++s->depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --s->depth;
    }
  }
  return -1;
}

// Whether sub occurs in whole (both exactly bytes, read up to their first
// zero byte). 1 or 0, or -1 with TypeError set.
inline int StrInStr(PyObject* sub, PyObject* whole) {
  if (!PyBytes_CheckExact(sub) || !PyBytes_CheckExact(whole)) {
    PyErr_SetString(PyExc_TypeError, "Both sub and whole must be strings");
    return -1;
  }
  return std::strstr(PyBytes_AS_STRING(whole), PyBytes_AS_STRING(sub)) != nullptr;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlnum(char c) { return IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// set_obj |= to_add; 1 when set_obj grew, 0 when not, -1 with an exception
// set. set_obj must be exactly a set (None fails as len(None) does).
inline int PySet_InplaceOr(PyObject* set_obj, PyObject* to_add) {
  if (set_obj == Py_None) {
    PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
    return -1;
  }
  if (Py_TYPE(set_obj) != &PySet_Type) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", "set_obj",
                 "set", Py_TYPE(set_obj)->tp_name);
    return -1;
  }
  const Py_ssize_t before = PySet_GET_SIZE(set_obj);
  PyObject* const result = PyNumber_InPlaceOr(set_obj, to_add);
  if (!result) return -1;
  if (Py_TYPE(result) != &PySet_Type) {
    vorn::RaiseExpected("set", result);
    Py_DECREF(result);
    return -1;
  }
  const Py_ssize_t after = PySet_GET_SIZE(result);
  Py_DECREF(result);
  return after != before;
}

inline unsigned long long ULongLongValueForDoubleBits(double d) {
  unsigned long long bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

inline double DoubleValueForULongLongBits(unsigned long long n) {
  double d;
  std::memcpy(&d, &n, sizeof d);
  return d;
}

// Any integer: its value modulo 2**64 is the bit pattern. -1.0 with an
// exception set on failure (test PyErr_Occurred).
inline double DoubleValueForPyIntBits(PyObject* n) {
  const unsigned long long bits = PyLong_AsUnsignedLongLongMask(n);
  if (bits == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return -1.0;
  return DoubleValueForULongLongBits(bits);
}

inline bool LocationsEqual(PyObject* loc1, PyObject* loc2) { return loc1 == loc2; }

// Imports zorezive._quickpath and fills every entry above. Returns 0, or -1
// with the binding error set.
inline int Bind() {
  vorn::binding::Importer importer(kModuleName);
  if (!VORN_BIND_ENTRIES(importer, ZOREZIVE_QUICKPATH_ENTRIES)) return -1;
  PyTypeObject* const tokenizer =
      importer.TypeWithTable(kBytesTokenizerClass, sizeof(BytesTokenizerObject), BytesTokenizerTable);
  PyTypeObject* const logger = tokenizer ? importer.Type(kLoggerClass, sizeof(LoggerObject)) : nullptr;
  if (!logger) {
    Py_XDECREF(tokenizer);
    return -1;
  }
  Py_XSETREF(BytesTokenizerClass, tokenizer);
  Py_XSETREF(LoggerClass, logger);
  return 0;
}

}  // namespace zorezive::_quickpath_api
