// Finding and splitting outside brackets and string literals: the finders
// over UTF-8 bytes, the byte and str splitters, and the string-literal ends
// they rest on.
#include <algorithm>
#include <cstring>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts.h"

namespace zorezive::namefacts {
namespace {

using quickpath::tNonNestedStruct;

bool IsOpen(Py_UCS4 c) { return c == '(' || c == '[' || c == '{'; }
bool IsClose(Py_UCS4 c) { return c == ')' || c == ']' || c == '}'; }
bool IsQuote(Py_UCS4 c) { return c == '\'' || c == '"'; }

// Callers pass 0 or more; a negative start would read before the text.
bool CheckStart(Py_ssize_t start) {
  if (start >= 0) return true;
  PyErr_Format(PyExc_ValueError, "start must not be negative (got %zd)", start);
  return false;
}

// One forward scan over text[start:end) with a fresh nesting counter: the
// non-nested cursor set up over bytes read in place, as
// InitNonNestedStruct sets it up over a bytes object.
Py_ssize_t FindForward(std::string_view text, std::string_view sep, Py_ssize_t start, Py_ssize_t end) {
  const Py_ssize_t len = static_cast<Py_ssize_t>(text.size());
  tNonNestedStruct cursor;
  cursor.text = text.data() ? text.data() : "";
  cursor.sep = sep.data();
  cursor.sep_len = static_cast<Py_ssize_t>(sep.size());
  cursor.sep_char = sep.empty() ? '\0' : sep[0];
  cursor.pos = start;
  cursor.text_len = sep.empty() ? 0 : (end < 0 || end > len) ? len : end;
  cursor.depth = 0;
  return quickpath::FindNextNonNestedStruct(&cursor);
}

// ---- slices of the splitters' pieces ----

// Slice bounds normalised as text[start:end] normalises them.
void ClampSlice(Py_ssize_t len, Py_ssize_t* start, Py_ssize_t* end) {
  const auto clamp = [len](Py_ssize_t x) {
    if (x < 0) x += len;
    return std::clamp<Py_ssize_t>(x, 0, len);
  };
  *start = clamp(*start);
  *end = clamp(*end);
}

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Appends text[start:end] (bytes), stripped of ASCII white space on request.
bool AppendBytesPiece(PyObject* list, const char* text, Py_ssize_t start, Py_ssize_t end, bool strip) {
  if (strip) {
    while (start < end && IsAsciiSpace(text[start])) ++start;
    while (end > start && IsAsciiSpace(text[end - 1])) --end;
  }
  const PyRef piece = PyRef::Steal(PyBytes_FromStringAndSize(text + start, std::max<Py_ssize_t>(end - start, 0)));
  return piece && PyList_Append(list, piece.get()) == 0;
}

// Appends text[start:end] (str), stripped of white space on request.
bool AppendUnicodePiece(PyObject* list, PyObject* text, Py_ssize_t start, Py_ssize_t end, bool strip) {
  if (strip) {
    const int kind = PyUnicode_KIND(text);
    const void* const data = PyUnicode_DATA(text);
    while (start < end && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, start))) ++start;
    while (end > start && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, end - 1))) --end;
  }
  const PyRef piece = PyRef::Steal(PyUnicode_Substring(text, start, std::max(start, end)));
  return piece && PyList_Append(list, piece.get()) == 0;
}

// The splitters' common checks of the text and the separator. The
// interpreter's wording: None has no len(); a value of another type is
// refused as a typed argument would be.
bool CheckSplitArg(PyObject* value, PyTypeObject* type, const char* name) {
  if (value == Py_None) {
    RaiseNoLen(value);
    return false;
  }
  return vorn::CheckNamedArg(value, type, name, false);
}

// ---- str string literals ----

Py_ssize_t CountPriorSlashes(int kind, const void* data, Py_ssize_t i) {
  Py_ssize_t count = 0;
  while (i - count > 0 && PyUnicode_READ(kind, data, i - count - 1) == '\\') ++count;
  return count;
}

bool Escaped(int kind, const void* data, Py_ssize_t j) {
  return j > 0 && PyUnicode_READ(kind, data, j - 1) == '\\' && CountPriorSlashes(kind, data, j) % 2 == 1;
}

// The end of the literal whose opening quote is at i (already in range): a
// line feed ends a one-quote literal, an unterminated one runs to the end.
Py_ssize_t StringTokenEndUnicode(PyObject* text, Py_ssize_t i) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  const int kind = PyUnicode_KIND(text);
  const void* const data = PyUnicode_DATA(text);
  const Py_UCS4 q = PyUnicode_READ(kind, data, i);
  const auto is_q = [&](Py_ssize_t k) { return PyUnicode_READ(kind, data, k) == q; };
  const bool triple = i + 2 < n && is_q(i + 1) && is_q(i + 2);
  for (Py_ssize_t j = i + (triple ? 3 : 1); j < n; ++j) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, j);
    if (c == q && !Escaped(kind, data, j)) {
      if (!triple) return j + 1;
      if (j + 2 < n && is_q(j + 1) && is_q(j + 2)) return j + 3;
    } else if (c == '\n' && !triple && !Escaped(kind, data, j)) {
      return j + 1;
    }
  }
  return n;
}

// The str text of _GetStringTokenEndUnicode and _CountPriorSlashesUnicode:
// exactly str; None is refused by name.
bool CheckUnicodeText(PyObject* text) {
  if (text == Py_None) {
    PyErr_SetString(PyExc_ValueError, "text cannot be None");
    return false;
  }
  return vorn::CheckNamedArg(text, &PyUnicode_Type, "text", false);
}

void RaiseStringIndex() { PyErr_SetString(PyExc_IndexError, "string index out of range"); }

}  // namespace

// ---- finders ----

Py_ssize_t FindInUtf8(std::string_view text, std::string_view sep, Py_ssize_t start, Py_ssize_t end, bool reverse) {
  // The scan reads text[start]: every caller is held to this, not only the
  // script-facing finders (which check earlier to keep their error order).
  if (!CheckStart(start)) return kIndexFailed;
  if (!reverse) return FindForward(text, sep, start, end);
  const Py_ssize_t len = static_cast<Py_ssize_t>(text.size());
  if (end < 0 || end > len) end = len;
  // The last match: forward scans, each from one byte after the previous
  // match with a fresh counter.
  Py_ssize_t found = FindForward(text, sep, start, end);
  while (found >= 0 && found < end - 1) {
    const Py_ssize_t next = FindForward(text, sep, found + 1, end);
    if (next == kIndexFailed) return kIndexFailed;
    if (next < 0) break;
    found = next;
  }
  return found;
}

Py_ssize_t NonNestedFindBytes(PyObject* text_bytes, PyObject* s_bytes, Py_ssize_t start, Py_ssize_t end, int reverse) {
  for (PyObject* const arg : {text_bytes, s_bytes}) {
    if (!PyBytes_Check(arg) && !(arg == text_bytes && arg == Py_None)) {
      PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(arg)->tp_name);
      return kIndexFailed;
    }
  }
  if (text_bytes == Py_None && reverse) {
    RaiseNoLen(text_bytes);
    return kIndexFailed;
  }
  if (!CheckStart(start)) return kIndexFailed;
  const std::string_view sep(PyBytes_AS_STRING(s_bytes), static_cast<size_t>(PyBytes_GET_SIZE(s_bytes)));
  if (text_bytes == Py_None) return -1;
  const std::string_view text(PyBytes_AS_STRING(text_bytes), static_cast<size_t>(PyBytes_GET_SIZE(text_bytes)));
  return FindInUtf8(text, sep, start, end, reverse != 0);
}

Py_ssize_t NonNestedFind(PyObject* text, PyObject* s, Py_ssize_t start, Py_ssize_t end, int reverse) {
  Utf8Text t, sought;
  if (!GetUtf8Text(text, &t) || !GetUtf8Text(s, &sought)) return kIndexFailed;
  if (!sought.data) {
    PyErr_SetString(PyExc_TypeError, "expected bytes, NoneType found");
    return kIndexFailed;
  }
  if (!t.data && reverse) {
    RaiseNoLen(Py_None);
    return kIndexFailed;
  }
  if (!CheckStart(start)) return kIndexFailed;
  if (!t.data) return -1;
  // Character offsets of a str that is not all ASCII become byte offsets
  // and back; Utf8Len clamps an offset past the end to the encoded length.
  const bool by_chars = PyUnicode_Check(text) && t.size != PyUnicode_GET_LENGTH(text);
  if (by_chars) {
    start = textkit::Utf8Len(text, 0, start);
    if (start < 0) return kIndexFailed;
    if (end >= 0) {
      end = textkit::Utf8Len(text, 0, end);
      if (end < 0) return kIndexFailed;
    }
  }
  const Py_ssize_t found = FindInUtf8(t.view(), sought.view(), start, end, reverse != 0);
  if (found <= 0 || !by_chars) return found;
  return textkit::CharOffsetForUtf8Offset(text, found);
}

// ---- splitters ----

// The scan both splitters share: pieces of [start, end) between separators
// outside brackets and string literals. `at(i)` reads a character,
// `literal_end(i)` measures the literal starting at i, `append(from, to)`
// adds a piece. An unbalanced remainder is dropped.
template <class Char, class At, class LiteralEnd, class Append>
PyObject* SplitOutsideNesting(PyRef& pieces, Py_ssize_t start, Py_ssize_t end, Char sep_char, At at,
                              LiteralEnd literal_end, Append append) {
  Py_ssize_t piece_start = start;
  int depth = 0;
  for (Py_ssize_t i = start; i < end;) {
    const Char c = at(i);
    if (IsQuote(c)) {
      i = std::max(i + 1, literal_end(i));
      continue;
    }
    if (IsOpen(c)) {
      ++depth;
    } else if (IsClose(c)) {
      --depth;
    } else if (depth == 0 && c == sep_char) {
      if (!append(piece_start, i)) return nullptr;
      piece_start = i + 1;
    }
    ++i;
  }
  if (piece_start < end && depth == 0 && !append(piece_start, end)) return nullptr;
  return pieces.release();
}

PyObject* NonNestedSplitBytes(PyObject* text, PyObject* sep, Py_ssize_t start, Py_ssize_t end, int strip) {
  if (!CheckSplitArg(text, &PyBytes_Type, "text") || !CheckSplitArg(sep, &PyBytes_Type, "sep")) return nullptr;
  if (PyBytes_GET_SIZE(sep) != 1) {
    PyErr_SetString(PyExc_ValueError, "sep must be a single ascii char with ord() < 128");
    return nullptr;
  }
  const char* const data = PyBytes_AS_STRING(text);
  const Py_ssize_t len = PyBytes_GET_SIZE(text);
  const char sep_char = PyBytes_AS_STRING(sep)[0];
  ClampSlice(len, &start, &end);
  PyRef pieces = PyRef::Steal(PyList_New(0));
  if (!pieces) return nullptr;
  if (len == 0) return AppendBytesPiece(pieces.get(), data, 0, 0, false) ? pieces.release() : nullptr;
  // No separator anywhere: one piece, without a scan.
  if (!std::memchr(data, sep_char, static_cast<size_t>(len))) {
    return AppendBytesPiece(pieces.get(), data, start, end, strip != 0) ? pieces.release() : nullptr;
  }
  return SplitOutsideNesting(
      pieces, start, end, sep_char, [data](Py_ssize_t i) { return data[i]; },
      [text](Py_ssize_t i) { return quickpath::GetTokenEnd(text, i); },  // over the rest of the whole text
      [&](Py_ssize_t from, Py_ssize_t to) { return AppendBytesPiece(pieces.get(), data, from, to, strip != 0); });
}

PyObject* NonNestedSplitUnicode(PyObject* text, PyObject* sep, Py_ssize_t start, Py_ssize_t end, int strip) {
  if (!CheckSplitArg(text, &PyUnicode_Type, "text") || !CheckSplitArg(sep, &PyUnicode_Type, "sep")) return nullptr;
  if (PyUnicode_GET_LENGTH(sep) != 1) {
    PyErr_SetString(PyExc_ValueError, "sep must be a single char");
    return nullptr;
  }
  if (PyUnicode_READY(text) < 0 || PyUnicode_READY(sep) < 0) return nullptr;
  const Py_ssize_t len = PyUnicode_GET_LENGTH(text);
  const int kind = PyUnicode_KIND(text);
  const void* const data = PyUnicode_DATA(text);
  const Py_UCS4 sep_char = PyUnicode_READ_CHAR(sep, 0);
  ClampSlice(len, &start, &end);
  PyRef pieces = PyRef::Steal(PyList_New(0));
  if (!pieces) return nullptr;
  if (len == 0) return AppendUnicodePiece(pieces.get(), text, 0, 0, false) ? pieces.release() : nullptr;
  return SplitOutsideNesting(
      pieces, start, end, sep_char, [kind, data](Py_ssize_t i) { return PyUnicode_READ(kind, data, i); },
      [text](Py_ssize_t i) { return StringTokenEndUnicode(text, i); },
      [&](Py_ssize_t from, Py_ssize_t to) { return AppendUnicodePiece(pieces.get(), text, from, to, strip != 0); });
}

PyObject* NonNestedSplit(PyObject* text, PyObject* sep, Py_ssize_t start, Py_ssize_t end, int strip) {
  if (PyBytes_CheckExact(text)) {
    const PyRef sep_bytes = AsBytes(sep);
    if (!sep_bytes) return nullptr;
    return NonNestedSplitBytes(text, sep_bytes.get(), start, end, strip);
  }
  if (text == Py_None || PyUnicode_CheckExact(text)) {
    // A separator that is not text becomes None.
    const PyRef sep_text = PyRef::Steal(textkit::AsUnicode(sep, 0, textkit::kToEnd));
    if (!sep_text) return nullptr;
    return NonNestedSplitUnicode(text, sep_text.get(), start, end, strip);
  }
  vorn::RaiseExpected(PyBytes_Check(text) ? "bytes" : "unicode", text);
  return nullptr;
}

// ---- script forms ----

namespace {

constexpr vorn::Params kFindParams{"NonNestedFind", {"text", "s", "start=0", "end=-1", "reverse=False"}, 2};
constexpr vorn::Params kFindStrParams{"NonNestedFindStr", {"text", "s", "start=0", "end=-1", "reverse=False"}, 2};
constexpr vorn::Params kFindBytesParams{
    "NonNestedFindBytes", {"text_bytes", "s_bytes", "start=0", "end=-1", "reverse=False"}, 2};
constexpr vorn::Params kSplitParams{"NonNestedSplit", {"text", "sep", "start=0", "end=sys.maxsize", "strip=False"}, 2};
constexpr vorn::Params kSplitBytesParams{"NonNestedSplitBytes", {"text", "sep", "start", "end", "strip"}};
constexpr vorn::Params kSplitUnicodeParams{"NonNestedSplitUnicode", {"text", "sep", "start", "end", "strip"}};
constexpr vorn::Params kStringEndParams{"FindStringEnd", {"text", "pos=0"}, 1};
constexpr vorn::Params kTokenEndParams{"_GetStringTokenEndUnicode", {"text", "i"}};
constexpr vorn::Params kSlashesParams{"_CountPriorSlashesUnicode", {"text", "i"}};

// An optional size argument: `fallback` when not given.
bool SizeArg(PyObject* value, Py_ssize_t fallback, Py_ssize_t* out) {
  if (!value) {
    *out = fallback;
    return true;
  }
  *out = vorn::AsSsize(value);
  return !(*out == -1 && PyErr_Occurred());
}

// An optional flag: false when not given.
bool FlagArg(PyObject* value, int* out) {
  *out = value ? PyObject_IsTrue(value) : 0;
  return *out >= 0;
}

using FindFn = Py_ssize_t (*)(PyObject*, PyObject*, Py_ssize_t, Py_ssize_t, int);
using SplitFn = PyObject* (*)(PyObject*, PyObject*, Py_ssize_t, Py_ssize_t, int);

template <std::size_t N>
PyObject* CallFind(const vorn::Params<N>& params, FindFn find, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames) {
  PyObject* arg[5];
  Py_ssize_t start, end;
  int reverse;
  if (!params.Unpack(args, nargs, kwnames, arg) || !SizeArg(arg[2], 0, &start) ||
      !SizeArg(arg[3], api::kFindToEnd, &end) || !FlagArg(arg[4], &reverse)) {
    return nullptr;
  }
  return IndexObject(find(arg[0], arg[1], start, end, reverse));
}

template <std::size_t N>
PyObject* CallSplit(const vorn::Params<N>& params, SplitFn split, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames) {
  PyObject* arg[5];
  Py_ssize_t start, end;
  int strip;
  if (!params.Unpack(args, nargs, kwnames, arg) || !SizeArg(arg[2], 0, &start) ||
      !SizeArg(arg[3], api::kSplitToEnd, &end) || !FlagArg(arg[4], &strip)) {
    return nullptr;
  }
  return split(arg[0], arg[1], start, end, strip);
}

// (text, i) of the str string-literal helpers, i taken as an index.
bool UnpackTextIndex(const vorn::Params<2>& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     PyObject** text, Py_ssize_t* i) {
  PyObject* arg[2];
  if (!params.Unpack(args, nargs, kwnames, arg) || !SizeArg(arg[1], 0, i)) return false;
  *text = arg[0];
  return CheckUnicodeText(*text) && PyUnicode_READY(*text) == 0;
}

// FindStringEnd without the error reporting: -1 with an exception set.
Py_ssize_t StringEndOrError(PyObject* text, Py_ssize_t pos) {
  const PyRef index = PyRef::Steal(PyLong_FromSsize_t(pos));
  if (!index) return -1;
  const PyRef item = PyRef::Steal(PyObject_GetItem(text, index.get()));
  if (!item) return -1;
  // Only a str is read: a byte string's item is a number, never a quote.
  const bool quote = PyUnicode_Check(text) && PyUnicode_Check(item.get()) && PyUnicode_GET_LENGTH(item.get()) == 1 &&
                     IsQuote(PyUnicode_READ_CHAR(item.get(), 0));
  if (!quote) return pos;
  // A negative position counted from the end, as the item was found.
  if (pos < 0) pos += PyUnicode_GET_LENGTH(text);
  return quickpath::GetTokenEnd(text, pos);
}

PyObject* PyNonNestedFind(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return CallFind(kFindParams, NonNestedFind, args, nargs, kwnames);
}

PyObject* PyNonNestedFindStr(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return CallFind(kFindStrParams, NonNestedFind, args, nargs, kwnames);
}

PyObject* PyNonNestedFindBytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return CallFind(kFindBytesParams, NonNestedFindBytes, args, nargs, kwnames);
}

PyObject* PyNonNestedSplit(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return CallSplit(kSplitParams, NonNestedSplit, args, nargs, kwnames);
}

PyObject* PyNonNestedSplitBytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return CallSplit(kSplitBytesParams, NonNestedSplitBytes, args, nargs, kwnames);
}

PyObject* PyNonNestedSplitUnicode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return CallSplit(kSplitUnicodeParams, NonNestedSplitUnicode, args, nargs, kwnames);
}

PyObject* PyGetStringTokenEndUnicode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* text;
  Py_ssize_t i;
  if (!UnpackTextIndex(kTokenEndParams, args, nargs, kwnames, &text, &i)) return nullptr;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  if (i < 0) i += n;
  if (i < 0 || i >= n) {
    RaiseStringIndex();
    return nullptr;
  }
  return PyLong_FromSsize_t(StringTokenEndUnicode(text, i));
}

PyObject* PyCountPriorSlashesUnicode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* text;
  Py_ssize_t i;
  if (!UnpackTextIndex(kSlashesParams, args, nargs, kwnames, &text, &i)) return nullptr;
  if (i > PyUnicode_GET_LENGTH(text)) {
    RaiseStringIndex();
    return nullptr;
  }
  if (i <= 0) return PyLong_FromLong(0);
  return PyLong_FromSsize_t(CountPriorSlashes(PyUnicode_KIND(text), PyUnicode_DATA(text), i));
}

PyObject* PyFindStringEnd(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  Py_ssize_t pos;
  if (!kStringEndParams.Unpack(args, nargs, kwnames, arg) || !SizeArg(arg[1], 0, &pos)) return nullptr;
  Py_ssize_t end = StringEndOrError(arg[0], pos);
  if (end < 0 && PyErr_Occurred()) {
    vorn::ReportUnraisable("zorezive.namefacts.FindStringEnd");
    end = 0;
  }
  return PyLong_FromSsize_t(end);
}

}  // namespace

const PyMethodDef kNonNestedRows[] = {
    vorn::Method<&PyFindStringEnd>(kStringEndParams,
                                   "The end of the string literal that opens at pos, or pos when none opens there."),
    vorn::Method<&PyNonNestedFindBytes>(
        kFindBytesParams, "Offset of the first (or last) s_bytes outside brackets and string literals, or -1."),
    vorn::Method<&PyNonNestedFind>(kFindParams,
                                   "As NonNestedFindBytes over str or bytes; offsets in the text's own units."),
    vorn::Method<&PyNonNestedFindStr>(kFindStrParams, "As NonNestedFind."),
    vorn::Method<&PyCountPriorSlashesUnicode>(kSlashesParams, "Number of backslashes just before i."),
    vorn::Method<&PyGetStringTokenEndUnicode>(kTokenEndParams,
                                              "Offset just past the string literal whose opening quote is at i."),
    vorn::Method<&PyNonNestedSplitUnicode>(kSplitUnicodeParams,
                                           "As NonNestedSplit over str, every argument given: a list of str."),
    vorn::Method<&PyNonNestedSplitBytes>(kSplitBytesParams,
                                         "As NonNestedSplit over bytes, every argument given: a list of bytes."),
    vorn::Method<&PyNonNestedSplit>(kSplitParams,
                                    "The pieces of text[start:end] cut at sep outside brackets and string literals."),
    vorn::kMethodsEnd};

}  // namespace zorezive::namefacts
