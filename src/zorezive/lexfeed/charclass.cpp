// The character classes as entries: the exported Utf8IsNewline and the
// script's Utf8IsNameChar.
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/lexfeed/charclass.h"
#include "zorezive/lexfeed/lexfeed.h"

namespace zorezive::lexfeed {

// Tests a single byte, so both halves of a "\r\n" pair answer 1 and the terminator of an empty
// string answers 0.
int Utf8IsNewline(const char* utf8_ptr) { return Utf8IsNewlineAt(utf8_ptr); }

namespace {

constexpr vorn::Params kUtf8IsNameCharParams{"Utf8IsNameChar", {"utf8_ptr", "first"}};

// Only the first character counts: b"9x" gives False with `first` true and True with it false. The
// bytes C3 A9 decode to E9, a letter, so they give True either way. Empty input reads the
// terminator and gives False.
PyObject* Utf8IsNameChar(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kUtf8IsNameCharParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const char* utf8 = nullptr;
  if (PyBytes_Check(arg[0])) {
    utf8 = PyBytes_AS_STRING(arg[0]);
  } else if (PyByteArray_Check(arg[0])) {
    utf8 = PyByteArray_AS_STRING(arg[0]);
  } else {
    PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(arg[0])->tp_name);
    return nullptr;
  }
  // Any object with a truth value is accepted; -1 means that finding it raised, and the error is
  // passed on.
  const int first = PyObject_IsTrue(arg[1]);
  if (first < 0) return nullptr;
  return PyBool_FromLong(Utf8IsNameCharAt(utf8, first != 0));
}

}  // namespace

PyMethodDef kCharClassRows[] = {
    vorn::Method<&Utf8IsNameChar>(kUtf8IsNameCharParams,
                                  "Whether the first character of `utf8_ptr` (bytes or bytearray) can stand in a\n"
                                  "name; with `first` true, whether it can start one."),
    vorn::kMethodsEnd};

}  // namespace zorezive::lexfeed
