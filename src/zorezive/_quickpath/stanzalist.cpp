// Searches of a file's list of logical lines (objects with fFirstLine and
// fLineCount, in file order). Attribute values are compared as objects, so
// the interpreter's comparison and addition apply.
#include "common/args.h"
#include "common/methods.h"
#include "common/pyref.h"
#include "zorezive/_quickpath/quickpath.h"

namespace zorezive::_quickpath {
namespace {

using vorn::PyRef;

// Finds positions in a sorted list of logical lines, by line number or by object.
// IndexForLinenoOrError is a binary search over fFirstLine and fLineCount;
// FindIndexOfLogicalOrError uses it to reach the first entry with the wanted first line, then
// walks forward comparing identity. Both rely on the list being in file order. The script
// functions check the arguments, pass a search's exception to ReportUnraisable and return 0 in
// that case, so a result of 0 can also follow a failed search.
PyRef FirstLine(PyObject* logical) { return PyRef::Steal(PyObject_GetAttrString(logical, "fFirstLine")); }

// 1, 0, or -1 with an exception set.
int Compare(PyObject* a, PyObject* b, int op) { return PyObject_RichCompareBool(a, b, op); }

// Whether x ends before lineno: x.fFirstLine + x.fLineCount - 1 < lineno.
int EndsBefore(PyObject* x, PyObject* first, PyObject* lineno) {
  const PyRef count = PyRef::Steal(PyObject_GetAttrString(x, "fLineCount"));
  if (!count) return -1;
  const PyRef one = PyRef::Steal(PyLong_FromLong(1));
  if (!one) return -1;
  const PyRef sum = PyRef::Steal(PyNumber_Add(first, count.get()));
  if (!sum) return -1;
  const PyRef last = PyRef::Steal(PyNumber_Subtract(sum.get(), one.get()));
  if (!last) return -1;
  return Compare(last.get(), lineno, Py_LT);
}

// The binary search; -1 with an exception set.
Py_ssize_t IndexForLinenoOrError(PyObject* logical_list, PyObject* lineno) {
  // The script functions let None through their type check, and PyList_GET_SIZE checks nothing
  // itself, so None has to be stopped here.
  if (logical_list == Py_None) {
    PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
    return -1;
  }
  const Py_ssize_t n = PyList_GET_SIZE(logical_list);
  if (n == 0) return 0;
  Py_ssize_t lo = 0, hi = n;
  for (;;) {
    const Py_ssize_t mid = lo + (hi - lo) / 2;
    // Bounds-checked: an attribute read could run code that shrinks the list.
    const PyRef x = PyRef::Borrow(PyList_GetItem(logical_list, mid));
    if (!x) return -1;
    const PyRef first = FirstLine(x.get());
    if (!first) return -1;
    int c = Compare(first.get(), lineno, Py_GT);
    if (c < 0) return -1;
    if (c) {
      if (mid > lo) {
        hi = mid;
        continue;
      }
      // mid equals lo, so the entries before it end too early and this one starts after lineno:
      // the line lies in a gap and the next entry is the answer.
      return mid;
    }
    c = Compare(first.get(), lineno, Py_EQ);
    if (c < 0) return -1;
    if (c) {
      if (mid == 0) return 0;
      // Several entries may share a first line. Looking one back and narrowing to the left makes
      // the search end on the first of them, where FindIndexOfLogicalOrError has to begin its
      // walk.
      const PyRef neighbour = PyRef::Borrow(PyList_GetItem(logical_list, mid - 1));
      if (!neighbour) return -1;
      const PyRef previous = FirstLine(neighbour.get());
      if (!previous) return -1;
      c = Compare(previous.get(), lineno, Py_EQ);
      if (c < 0) return -1;
      if (c && mid > lo) {
        hi = mid;
        continue;
      }
      return mid;
    }
    c = EndsBefore(x.get(), first.get(), lineno);
    if (c < 0) return -1;
    if (!c) return mid;
    lo = mid + 1;
    if (lo >= hi) return hi;
  }
}

Py_ssize_t FindIndexOfLogicalOrError(PyObject* logical_list, PyObject* logical) {
  const PyRef first = FirstLine(logical);
  if (!first) return -1;
  const Py_ssize_t first_line = PyNumber_AsSsize_t(first.get(), PyExc_OverflowError);
  if (first_line == -1 && PyErr_Occurred()) return -1;
  const PyRef lineno = PyRef::Steal(PyLong_FromSsize_t(first_line));
  if (!lineno) return -1;
  Py_ssize_t i = IndexForLinenoOrError(logical_list, lineno.get());
  if (i < 0) return -1;
  // The size is read again on every pass because the attribute reads and comparisons below can run
  // Python code that changes the list.
  for (; i < PyList_GET_SIZE(logical_list); ++i) {
    const PyRef item = PyRef::Borrow(PyList_GET_ITEM(logical_list, i));
    if (item.get() == logical) return i;
    const PyRef item_first = FirstLine(item.get());
    if (!item_first) return -1;
    const int differs = Compare(item_first.get(), first.get(), Py_NE);
    if (differs < 0) return -1;
    // The run of entries with this first line is over, so the object is absent: -1 without an
    // exception, which the script function tells apart from an error by PyErr_Occurred.
    if (differs) return -1;
  }
  return -1;
}

// logical_list must be a list or None.
bool CheckLogicalList(PyObject* logical_list) {
  return vorn::CheckNamedArg(logical_list, &PyList_Type, "logical_list", true);
}

constexpr vorn::Params kIndexForLinenoParams{"IndexForLineno", {"logical_list", "lineno"}};
constexpr vorn::Params kFindIndexOfLogicalParams{"FindIndexOfLogical", {"logical_list", "logical"}};

PyObject* IndexForLinenoScript(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kIndexForLinenoParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  PyObject* const logical_list = arg[0];
  const Py_ssize_t lineno = vorn::AsSsize(arg[1]);
  // -1 is a legal line number as well as the error value. None passes the list check and is
  // rejected inside the search.
  if ((lineno == -1 && PyErr_Occurred()) || !CheckLogicalList(logical_list)) return nullptr;
  const PyRef line = PyRef::Steal(PyLong_FromSsize_t(lineno));
  if (!line) return nullptr;
  Py_ssize_t index = IndexForLinenoOrError(logical_list, line.get());
  if (index < 0) {
    vorn::ReportUnraisable("zorezive._quickpath.IndexForLineno");
    index = 0;
  }
  return PyLong_FromSsize_t(index);
}

PyObject* FindIndexOfLogicalScript(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames) {
  PyObject* arg[2];
  if (!kFindIndexOfLogicalParams.Unpack(args, nargs, kwnames, arg) || !CheckLogicalList(arg[0])) return nullptr;
  Py_ssize_t index = FindIndexOfLogicalOrError(arg[0], arg[1]);
  // A plain -1 means not found and goes back to the caller as it is; only a set exception is
  // reported and turned into 0.
  if (index < 0 && PyErr_Occurred()) {
    vorn::ReportUnraisable("zorezive._quickpath.FindIndexOfLogical");
    index = 0;
  }
  return PyLong_FromSsize_t(index);
}

}  // namespace

PyMethodDef kStanzaListRows[] = {
    vorn::Method<&IndexForLinenoScript>(
        kIndexForLinenoParams, "Index of the logical line covering lineno, else of the next one, else the list's length."),
    vorn::Method<&FindIndexOfLogicalScript>(kFindIndexOfLogicalParams,
                                            "Index of the object logical in logical_list, or -1."),
    vorn::kMethodsEnd};

}  // namespace zorezive::_quickpath
