// CreateSyntaxError: the SyntaxError object for a logical line that is bad
// at a given token, located by the token's row and UTF-8 column (both
// counted from 1 in the error), made and returned, never raised.
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/stanza/stanza_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/treeprobe/analyze/analyzer.h"

namespace zorezive::treeprobe {

using vorn::PyRef;
using stanza_api::CStanza;

namespace {

// Unpacks a pair as `a, b = value` does, with its errors.
bool UnpackPair(PyObject* value, PyRef& a, PyRef& b) {
  // An exact two-item tuple is read directly. Anything else, a tuple of another size included,
  // goes through the iterator below, which also produces the errors for a wrong count.
  if (PyTuple_CheckExact(value) && PyTuple_GET_SIZE(value) == 2) {
    a = PyRef::Borrow(PyTuple_GET_ITEM(value, 0));
    b = PyRef::Borrow(PyTuple_GET_ITEM(value, 1));
    return true;
  }
  const PyRef iter = PyRef::Steal(PyObject_GetIter(value));
  if (!iter) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      // Only a TypeError gets the new wording; an exception of another type raised while making
      // the iterator passes through unchanged.
      PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value)->tp_name);
    }
    return false;
  }
  // The third slot is there to notice a surplus value: the loop stops after three, so even an
  // endless iterator is not drained.
  PyRef items[3];
  Py_ssize_t got = 0;
  for (; got < 3; ++got) {
    items[got] = PyRef::Steal(PyIter_Next(iter.get()));
    if (!items[got]) break;
  }
  // PyIter_Next gives null both at the end and on failure, so this test has to come before the
  // count is judged, or a failing iterator would be reported as too short.
  if (PyErr_Occurred()) return false;
  if (got < 2) {
    PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", got);
    return false;
  }
  if (got > 2) {
    PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
    return false;
  }
  a = items[0];
  b = items[1];
  return true;
}

// The row and column of token entry `entry` of fTokens: (text, (row, col)).
bool TokenPosition(PyObject* entry, PyRef& text, PyRef& row, PyRef& col) {
  PyRef position;
  return UnpackPair(entry, text, position) && UnpackPair(position.get(), row, col);
}

PyRef Plus(PyObject* a, PyObject* b) { return PyRef::Steal(PyNumber_Add(a, b)); }

PyRef PlusOne(PyObject* value) {
  const PyRef one = PyRef::Steal(PyLong_FromLong(1));
  return one ? Plus(value, one.get()) : PyRef();
}

// Moves a token's (row, col) by a position inside the token.
bool ApplyPosInToken(PyObject* pos_info, PyRef& row, PyRef& col) {
  const PyRef lineno = PyRef::Steal(PyObject_GetAttrString(pos_info, "lineno"));
  const PyRef utf8_col = lineno ? PyRef::Steal(PyObject_GetAttrString(pos_info, "utf8_col")) : PyRef();
  const PyRef zero = utf8_col ? PyRef::Steal(PyLong_FromLong(0)) : PyRef();
  // The -1 stands for a failed step above as well as a failed comparison, so the single test below
  // covers the whole chain.
  const int first_line = zero ? PyObject_RichCompareBool(lineno.get(), zero.get(), Py_EQ) : -1;
  if (first_line < 0) return false;
  // Rows inside a token count from 0. On row 0 the columns add up: a token at column 4 with
  // position (0, 3) gives column 7. On a later row the column already counts from the start of
  // that row, so (2, 3) adds 2 to the row and replaces the column with 3.
  if (first_line) {
    col = Plus(col.get(), utf8_col.get());
    return static_cast<bool>(col);
  }
  row = Plus(row.get(), lineno.get());
  col = utf8_col;
  return static_cast<bool>(row);
}

// Where the error lies, before the +1 of both values.
bool ErrorPosition(CStanza* line, PyObject* context, PyObject* pos_info, PyRef& row, PyRef& col) {
  if (line->fTokenCount == 0) {
    row = col = PyRef::Steal(PyLong_FromLong(0));
    return static_cast<bool>(row);
  }
  // A pair is already a position in the line, so pos_info is not applied to it.
  if (PyTuple_Check(context)) return UnpackPair(context, row, col);
  const PyRef count = PyRef::Steal(PyLong_FromLongLong(line->fTokenCount));
  const int inside = count ? PyObject_RichCompareBool(context, count.get(), Py_LT) : -1;
  if (inside < 0) return false;
  const PyRef tokens = PyRef::Steal(stanza_api::Tokens(line));
  if (!tokens) return false;
  PyRef text;
  if (inside) {
    const PyRef entry = PyRef::Steal(PyObject_GetItem(tokens.get(), context));
    if (!entry || !TokenPosition(entry.get(), text, row, col)) return false;
    return pos_info == Py_None || ApplyPosInToken(pos_info, row, col);
  }
  // After the last token: the end of that token.
  const PyRef entry = PyRef::Steal(PySequence_GetItem(tokens.get(), line->fTokenCount - 1));
  if (!entry || !TokenPosition(entry.get(), text, row, col)) return false;
  // Columns are UTF-8 based, so the length must be too: a last token "é" at column 4 ends at
  // column 6, not 5. pos_info plays no part here.
  const Py_ssize_t length = textkit_api::Utf8Len(text.get(), 0, textkit_api::kToEnd);
  if (length < 0) return false;
  const PyRef moved = PyRef::Steal(PyLong_FromSsize_t(length));
  col = moved ? Plus(col.get(), moved.get()) : PyRef();
  return static_cast<bool>(col);
}

// logicalinspect.TextFromTokens(logical), looked up at the call.
PyRef LineText(PyObject* logical) {
  PyObject* const inspect = PyDict_GetItemString(gState->module_dict.get(), "logicalinspect");  // borrowed
  if (!inspect) {
    PyErr_SetString(PyExc_AttributeError, "logicalinspect");
    return PyRef();
  }
  return PyRef::Steal(PyObject_CallMethod(inspect, "TextFromTokens", "O", logical));
}

}  // namespace

PyObject* CreateSyntaxError(PyObject* msg, PyObject* logical, PyObject* context, PyObject* pos_info_in_tok) {
  PyRef row, col;
  // A null pos_info_in_tok becomes None here, so ErrorPosition has just one "no position" value to
  // test.
  if (!ErrorPosition(vorn::As<CStanza>(logical), context, pos_info_in_tok ? pos_info_in_tok : Py_None, row, col)) {
    return nullptr;
  }
  const PyRef text = LineText(logical);
  const PyRef lineno = text ? PlusOne(row.get()) : PyRef();
  const PyRef offset = lineno ? PlusOne(col.get()) : PyRef();
  // Each step above runs only if the one before succeeded, so an empty offset means that some step
  // failed and left its error set.
  if (!offset) return nullptr;
  return PyObject_CallFunction(PyExc_SyntaxError, "O(sOOO)", msg, "<string>", lineno.get(), offset.get(),
                               text.get());
}

namespace {

// The 3 is the number of required arguments, which leaves pos_info_in_tok optional.
constexpr vorn::Params kCreateSyntaxErrorParams{
    "CreateSyntaxError", {"msg", "logical", "context", "pos_info_in_tok"}, 3};

PyObject* PyCreateSyntaxError(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kCreateSyntaxErrorParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // CreateSyntaxError reads logical as a CStanza without a type test of its own, so an object from
  // a script has to be checked here first.
  if (!PyObject_TypeCheck(arg[1], stanza_api::CStanzaType)) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", "logical",
                 stanza_api::CStanzaType->tp_name, Py_TYPE(arg[1])->tp_name);
    return nullptr;
  }
  return CreateSyntaxError(arg[0], arg[1], arg[2], arg[3]);
}

}  // namespace

PyMethodDef kSyntaxErrorRows[] = {
    vorn::Method<&PyCreateSyntaxError>(
        kCreateSyntaxErrorParams,
        "Creates a SyntaxError exception instance for an error occurring at the given token index of the\n"
        "logical line."),
    vorn::kMethodsEnd};

}  // namespace zorezive::treeprobe
