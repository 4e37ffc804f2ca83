// _CalcStmtIndentLevel: a statement's indentation from its leading blanks.
#include "common/args.h"
#include "common/methods.h"
#include "common/pyref.h"
#include "zorezive/clausewalk/clausewalk.h"

namespace zorezive::clausewalk {

namespace {

using vorn::PyRef;

// The walk with Python arithmetic, for a tab size that is not a plain
// nonzero integer (a float, or 0, whose division fails as Python's does).
PyObject* GenericIndent(const char* text, Py_ssize_t n, PyObject* tab_size) {
  PyRef count = PyRef::Steal(PyLong_FromLong(0));
  const PyRef one = PyRef::Steal(PyLong_FromLong(1));
  if (!count || !one) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (text[i] == ' ') {
      count = PyRef::Steal(PyNumber_Add(count.get(), one.get()));
    } else if (text[i] == '\t') {
      const PyRef tabs = PyRef::Steal(PyNumber_FloorDivide(count.get(), tab_size));
      const PyRef next = tabs ? PyRef::Steal(PyNumber_Add(tabs.get(), one.get())) : PyRef();
      count = next ? PyRef::Steal(PyNumber_Multiply(next.get(), tab_size)) : PyRef();
    } else {
      break;
    }
    if (!count) return nullptr;
  }
  return count.release();
}

// The walk in machine integers; false when the count would overflow them,
// and the caller then walks again with Python arithmetic.
bool FastIndent(const char* text, Py_ssize_t n, long long tab_size, long long& count) {
  count = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (text[i] == ' ') {
      if (__builtin_add_overflow(count, 1, &count)) return false;
    } else if (text[i] == '\t') {
      // Floor division, as Python's, also for a negative tab size.
      long long tabs = count / tab_size;
      if ((count % tab_size != 0) && ((count < 0) != (tab_size < 0))) --tabs;
      if (__builtin_add_overflow(tabs, 1, &tabs) || __builtin_mul_overflow(tabs, tab_size, &count)) return false;
    } else {
      break;
    }
  }
  return true;
}

constexpr vorn::Params kCalcStmtIndentLevelParams{"_CalcStmtIndentLevel", {"stmt", "tab_size=8"}, 1};

PyObject* CalcStmtIndentLevel(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kCalcStmtIndentLevelParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  PyObject* const stmt = arg[0];
  PyObject* const tab_size = arg[1];
  const PyRef utf8 = PyRef::Steal(PyObject_GetAttrString(stmt, "fUtf8"));
  if (!utf8) return nullptr;
  if (!PyBytes_Check(utf8.get())) {
    vorn::RaiseExpected("bytes", utf8.get());
    return nullptr;
  }
  const char* const text = PyBytes_AS_STRING(utf8.get());
  const Py_ssize_t n = PyBytes_GET_SIZE(utf8.get());

  PyRef level;
  int overflow = 0;
  const long long size = !tab_size                    ? 8
                         : PyLong_CheckExact(tab_size) ? PyLong_AsLongLongAndOverflow(tab_size, &overflow)
                                                       : 0;
  long long count = 0;
  if (size != 0 && !overflow && FastIndent(text, n, size, count)) {
    level = PyRef::Steal(PyLong_FromLongLong(count));
  } else {
    PyRef eight;
    if (!tab_size) {
      eight = PyRef::Steal(PyLong_FromLong(8));
      if (!eight) return nullptr;
    }
    level = PyRef::Steal(GenericIndent(text, n, tab_size ? tab_size : eight.get()));
  }
  if (!level || PyObject_SetAttrString(stmt, "fIndentLevel", level.get()) < 0) return nullptr;
  Py_RETURN_NONE;
}

}  // namespace

PyMethodDef kIndentRows[] = {
    vorn::Method<&CalcStmtIndentLevel>(kCalcStmtIndentLevelParams,
                                       "Sets stmt.fIndentLevel from the leading spaces and tabs of stmt.fUtf8."),
    vorn::kMethodsEnd};

}  // namespace zorezive::clausewalk
