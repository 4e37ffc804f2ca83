// Small helpers the primary scanners share: attribute reads, calls of the
// namefacts module's functions (looked up at each call), text conversions.
#pragma once

#include <Python.h>

#include <initializer_list>

#include "zorezive/nestsweep/nestsweep.h"

namespace zorezive::nestsweep::primary {

// The interned str of a name written as a string literal (borrowed; nullptr
// with an error set). The scanners read attributes and call methods by name
// for every line and scope: the str is made and hashed once, not per use.
PyObject* LiteralName(const char* literal);

inline PyRef GetAttr(PyObject* obj, const char* name) {
  PyObject* const key = LiteralName(name);
  return key ? PyRef::Steal(PyObject_GetAttr(obj, key)) : PyRef();
}

inline int SetAttr(PyObject* obj, const char* name, PyObject* value) {
  PyObject* const key = LiteralName(name);
  return key ? PyObject_SetAttr(obj, key, value) : -1;
}

// obj.name(*args): a new reference, empty with an error set. Called as a
// method call, so a plain method needs no bound-method object.
inline PyRef CallMethod(PyObject* obj, const char* name, std::initializer_list<PyObject*> args) {
  PyObject* const key = LiteralName(name);
  if (!key) return PyRef();
  PyObject* argv[10];  // argv[0] is the slot the call may borrow
  argv[1] = obj;
  size_t n = 1;
  for (PyObject* arg : args) argv[1 + n++] = arg;
  return PyRef::Steal(PyObject_VectorcallMethod(key, argv + 1, n | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// A function of the namefacts module, looked up at each call.
inline PyRef NF(const char* name, std::initializer_list<PyObject*> args) {
  return CallMethod(gState->namefacts.get(), name, args);
}
inline PyRef NFConst(const char* name) { return GetAttr(gState->namefacts.get(), name); }

// str from str or UTF-8 bytes (None passed through).
inline PyRef AsStr(PyObject* text) {
  if (PyUnicode_Check(text) || text == Py_None) return PyRef::Borrow(text);
  if (PyBytes_Check(text)) {
    return PyRef::Steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(text), PyBytes_GET_SIZE(text), nullptr));
  }
  PyErr_Format(PyExc_ValueError, "Not bytes or unicode: %R", text);
  return PyRef();
}

// bytes from str (UTF-8) or bytes.
inline PyRef AsUtf8(PyObject* text) {
  if (PyBytes_Check(text) || text == Py_None) return PyRef::Borrow(text);
  if (PyUnicode_Check(text)) return PyRef::Steal(PyUnicode_AsUTF8String(text));
  PyErr_Format(PyExc_ValueError, "Not bytes or unicode: %R", text);
  return PyRef();
}

// The kind character of an info record: the byte after a leading ":", "!"
// for a plain equivalent.
inline char InfoKind(PyObject* info) {
  if (!PyBytes_Check(info)) return '!';
  const Py_ssize_t n = PyBytes_GET_SIZE(info);
  const char* const data = PyBytes_AS_STRING(info);
  return n >= 2 && data[0] == ':' ? data[1] : '!';
}

// Whether a line type equals a stanza constant (by text). Line types are
// interned, and two interned strs of one text are one object: a type that is
// not the constant itself answers at once, without comparing the texts.
inline int SameType(PyObject* type, PyObject* constant) {
  if (type == constant) return 1;
  if (PyUnicode_CheckExact(type) && PyUnicode_CheckExact(constant) && PyUnicode_CHECK_INTERNED(type) &&
      PyUnicode_CHECK_INTERNED(constant)) {
    return 0;
  }
  return TypeIs(type, constant);
}

// The line as a CStanza when it is exactly one, so that its fields can be
// read directly (a subclass may answer them otherwise); else nullptr.
inline st::CStanza* ExactStanza(PyObject* line) {
  return Py_TYPE(line) == st::CStanzaType ? vorn::As<st::CStanza>(line) : nullptr;
}

// Whether the line's fType equals the stanza constant (by text).
inline int LineTypeIs(PyObject* line, PyObject* constant) {
  if (const st::CStanza* const stanza = ExactStanza(line)) return SameType(stanza->fType, constant);
  const PyRef type = LineType(line);
  if (!type) return -1;
  return SameType(type.get(), constant);
}

// Bytes joined: a + b.
inline PyRef Concat(PyObject* a, PyObject* b) {
  PyObject* out = vorn::NewRef(a);
  PyBytes_Concat(&out, b);
  return PyRef::Steal(out);
}
inline PyRef ConcatText(PyObject* a, const char* b) {
  const PyRef tail = PyRef::Steal(PyBytes_FromString(b));
  return tail ? Concat(a, tail.get()) : PyRef();
}

// The stanza module's line-type constants.
struct LineTypes {
  PyRef function_def, class_def, comment, if_beginning, elif_beginning, else_beginning, import, from_import;
};
const LineTypes* GetLineTypes();

}  // namespace zorezive::nestsweep::primary
