// Script-visible forms of the native entries: argument parsing only.
#include <climits>

#include "common/args.h"
#include "zorezive/textkit/textkit.h"

namespace zorezive::textkit {

namespace {

// Turns script calls into calls of the native entries and their answers back into objects.
// Functions over a slice share RangeFunction, which unpacks the arguments, converts the bounds,
// runs the native entry and passes its result through an answer step; those taking a single index
// parse with ParseTextIndex instead. Bounds and indexes are mostly handed on as given, so negative
// or oversized values are resolved by the native side. A failure at any stage comes back as
// nullptr.
constexpr vorn::Params kAsUtf8Params{"AsUtf8", {"s", "start", "end"}, 1};
constexpr vorn::Params kAsUnicodeParams{"AsUnicode", {"s", "start", "end"}, 1};
constexpr vorn::Params kAsStrParams{"AsStr", {"s", "start", "end"}, 1};
constexpr vorn::Params kUtf8LenParams{"Utf8Len", {"s", "start", "end"}, 1};
constexpr vorn::Params kCharLenParams{"CharLen", {"s", "start", "end"}, 1};
constexpr vorn::Params kCharOffsetParams{"CharOffsetForUtf8Offset", {"s", "offset"}};
constexpr vorn::Params kGetOneByteParams{"_GetOneByteForPythonCode", {"s", "i"}};
constexpr vorn::Params kOrdAtParams{"OrdAt", {"s", "i"}};

// An optional integer argument: `fallback` when not given.
bool OptionalSsize(PyObject* arg, Py_ssize_t fallback, Py_ssize_t* out) {
  *out = arg ? vorn::AsSsize(arg) : fallback;
  // -1 is also a legal bound, so only a pending exception marks failure: start=-1 leaves *out at
  // -1 with no error and is accepted.
  return !(*out == -1 && PyErr_Occurred());
}

// A text and a slice of it: (s, start=0, end=<to the end>).
struct TextRange {
  // Borrowed from the call's arguments; no reference is taken, so a TextRange must not outlive the
  // call.
  PyObject* s;
  Py_ssize_t start;
  Py_ssize_t end;
};

bool ParseTextRange(const vorn::Params<3>& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    TextRange* range) {
  PyObject* arg[3];
  if (!params.Unpack(args, nargs, kwnames, arg)) return false;
  range->s = arg[0];
  // The && stops at a bad start, so end is not converted while an exception is pending; range->end
  // is then left unset.
  return OptionalSsize(arg[1], 0, &range->start) && OptionalSsize(arg[2], textkit_api::kToEnd, &range->end);
}

// A text and one index into it: (s, index).
bool ParseTextIndex(const vorn::Params<2>& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** s, Py_ssize_t* index) {
  PyObject* arg[2];
  if (!params.Unpack(args, nargs, kwnames, arg)) return false;
  *s = arg[0];
  *index = vorn::AsSsize(arg[1]);
  return !(*index == -1 && PyErr_Occurred());
}

// Zero is a real answer (an empty slice), so only negative values become nullptr, which relies on
// the native entry having set the exception.
PyObject* SizeResult(Py_ssize_t value) { return value < 0 ? nullptr : PyLong_FromSsize_t(value); }

}  // namespace

namespace {

// Fills the answer step for conversions, whose result is already an object or nullptr.
PyObject* AsObject(PyObject* value) { return value; }

// A script-visible function over (s, start=0, end=<end>): parses, calls the
// native entry, and gives its answer to scripts.
template <const vorn::Params<3>& Params, auto Native, auto Answer>
PyObject* RangeFunction(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  TextRange r;
  if (!ParseTextRange(Params, args, nargs, kwnames, &r)) return nullptr;
  // Bounds go in unclamped: CharLen(b"abc", -2) passes start=-2, which ClampIndex turns into 1,
  // giving 2 characters.
  return Answer(Native(r.s, r.start, r.end));
}

}  // namespace

PyObject* PyAsUtf8(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return RangeFunction<kAsUtf8Params, AsUtf8, AsObject>(args, nargs, kwnames);
}

PyObject* PyAsUnicode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return RangeFunction<kAsUnicodeParams, AsUnicode, AsObject>(args, nargs, kwnames);
}

PyObject* PyAsStr(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return RangeFunction<kAsStrParams, AsStr, AsObject>(args, nargs, kwnames);
}

// A str is sliced by characters, bytes by bytes: for "aé" from 1, the one character left measures
// 2.
PyObject* PyUtf8Len(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return RangeFunction<kUtf8LenParams, Utf8Len, SizeResult>(args, nargs, kwnames);
}

PyObject* PyCharLen(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return RangeFunction<kCharLenParams, CharLen, SizeResult>(args, nargs, kwnames);
}

PyObject* PyIsUtf8LeadByte(PyObject*, PyObject* arg) {
  const vorn::PyRef index = vorn::PyRef::Steal(PyNumber_Index(arg));
  if (!index) return nullptr;
  int overflow = 0;
  const long value = PyLong_AsLongAndOverflow(index.get(), &overflow);
  if (value == -1 && PyErr_Occurred()) return nullptr;
  // On overflow the conversion returns -1 with no exception set, which is within range, so the
  // flag must be tested too. Bytes from 0x80 up have to arrive in signed form: 0xC3 is given as
  // -61, while 195 raises.
  if (overflow != 0 || value < SCHAR_MIN || value > SCHAR_MAX) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to char");
    return nullptr;
  }
  return PyBool_FromLong(IsUtf8LeadByte(static_cast<signed char>(value)));
}

PyObject* PyCharOffsetForUtf8Offset(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* s;
  Py_ssize_t offset;
  if (!ParseTextIndex(kCharOffsetParams, args, nargs, kwnames, &s, &offset)) return nullptr;
  // Lead bytes are counted, so a character cut by the offset still counts: b"a\xc3\xa9b" with
  // offset 2 gives 2.
  return SizeResult(CharOffsetForUtf8Offset(s, offset));
}

PyObject* PyBytesForInteger(PyObject*, PyObject* arg) {
  const Py_ssize_t i = vorn::AsSsize(arg);
  if (i == -1 && PyErr_Occurred()) return nullptr;
  return BytesForInteger(i);
}

// Slices through the object's own slicing, so bytes give bytes, not an int.
PyObject* PyGetOneByteForPythonCode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* s;
  Py_ssize_t i;
  if (!ParseTextIndex(kGetOneByteParams, args, nargs, kwnames, &s, &i)) return nullptr;
  // Resolved before slicing because -1 would otherwise ask for [-1, 0), which is empty; with a
  // length of 3 it becomes [2, 3).
  if (i < 0) {
    const Py_ssize_t n = PyObject_Size(s);
    if (n < 0) return nullptr;
    i += n;
  }
  // Adding 1 to PY_SSIZE_T_MAX would overflow. An index at or past the end gives an empty slice,
  // not an IndexError.
  return PySequence_GetSlice(s, i, i == PY_SSIZE_T_MAX ? i : i + 1);
}

PyObject* PyOrdAt(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* s;
  Py_ssize_t i;
  if (!ParseTextIndex(kOrdAtParams, args, nargs, kwnames, &s, &i)) return nullptr;
  const Py_ssize_t ord = textkit_api::OrdAt(s, i);
  return ord == -1 ? nullptr : PyLong_FromSsize_t(ord);
}

// The bytes up to the first zero byte; a value that is not text is refused
// here rather than reported as unraisable.
PyObject* PyGetUtf8Ptr(PyObject*, PyObject* s) {
  // Subclasses of bytes and str pass here, unlike the exact type checks in Utf8Len and CharLen.
  if (!PyBytes_Check(s) && !PyUnicode_Check(s)) {
    textkit_api::detail::RefuseNonText(s);
    return nullptr;
  }
  const char* const p = textkit_api::GetUtf8Ptr(s);
  return p ? PyBytes_FromString(p) : nullptr;
}

}  // namespace zorezive::textkit
