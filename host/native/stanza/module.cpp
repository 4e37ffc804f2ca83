// parsetools.stanza: a stand-in for the outside logical-line parser module.
//
// It offers what the analysis modules take from that module: the native
// function table (capsule "kStanzaFunctionTable") whose token-type entry
// answers a token text's type, the registration of the logical-line record
// class, a parser that splits text into such records, and the constants and
// functions the stanza module re-exports.
#include "common/args.h"
#include "common/module.h"
#include "common/pyref.h"
#include "parsetools/bytetok.h"
#include "stanza.h"

namespace parsetools::stanza {
namespace {

PyObject* gCreateFunction = nullptr;

PyObject* SetLogicalCreateFunction(PyObject* /*module*/, PyObject* create) {
  if (!PyCallable_Check(create)) {
    PyErr_Format(PyExc_TypeError, "Expected %.16s, got %.200s", "callable", Py_TYPE(create)->tp_name);
    return nullptr;
  }
  Py_INCREF(create);
  vorn::SetRef(gCreateFunction, create);
  Py_RETURN_NONE;
}

PyObject* GetLogicalCreateFunction(PyObject* /*module*/, PyObject* /*unused*/) {
  PyObject* const create = gCreateFunction ? gCreateFunction : Py_None;
  Py_INCREF(create);
  return create;
}

PyObject* GetDirectStanzaFunctionTable(PyObject* /*module*/, PyObject* /*unused*/) {
  return PyCapsule_New(const_cast<void**>(FunctionTable()), "kStanzaFunctionTable", nullptr);
}

// GetIdForTokenStart(text, start=0): the type id of the token that starts at
// byte offset start of text (bytes, or str taken as UTF-8).
PyObject* GetIdForTokenStartScript(PyObject* /*module*/, PyObject* args) {
  PyObject* text = nullptr;
  Py_ssize_t start = 0;
  if (!PyArg_ParseTuple(args, "O|n:GetIdForTokenStart", &text, &start)) return nullptr;
  const char* data;
  Py_ssize_t size;
  if (PyBytes_Check(text)) {
    data = PyBytes_AS_STRING(text);
    size = PyBytes_GET_SIZE(text);
  } else if (PyUnicode_Check(text)) {
    data = PyUnicode_AsUTF8AndSize(text, &size);
    if (!data) return nullptr;
  } else {
    PyErr_Format(PyExc_TypeError, "Expected %.16s, got %.200s", "unicode", Py_TYPE(text)->tp_name);
    return nullptr;
  }
  if (start < 0 || start >= size) {
    PyErr_SetString(PyExc_IndexError, "start out of range");
    return nullptr;
  }
  return PyLong_FromLong(GetIdForTokenStart(kPython3_0_0_Ops, data + start, data + size));
}

// GetTokenType(tok, skip_error_prefix=False): the table's token-type entry
// for scripts.
PyObject* GetTokenTypeScript(PyObject* /*module*/, PyObject* args) {
  PyObject* tok = nullptr;
  int skip = 0;
  if (!PyArg_ParseTuple(args, "O|p:GetTokenType", &tok, &skip)) return nullptr;
  const int id = GetTokenTypeOfBytes(tok, skip);
  return id < 0 ? nullptr : PyLong_FromLong(id);
}

PyMethodDef kMethods[] = {
    {"SetLogicalCreateFunction", SetLogicalCreateFunction, METH_O,
     "SetLogicalCreateFunction(create): the callable that makes each logical-line record, called as\n"
     "create(indent, start_line, line_count, toks, positions, spaces_in_indent, tabs_in_indent,\n"
     "incomplete, line_text)."},
    {"GetLogicalCreateFunction", GetLogicalCreateFunction, METH_NOARGS,
     "GetLogicalCreateFunction() -> the registered create function or None."},
    {"GetDirectStanzaFunctionTable", GetDirectStanzaFunctionTable, METH_NOARGS,
     "GetDirectStanzaFunctionTable() -> capsule \"kStanzaFunctionTable\" holding the native function table."},
    {"GetIdForTokenStart", GetIdForTokenStartScript, METH_VARARGS,
     "GetIdForTokenStart(text, start=0) -> type id of the token starting at byte offset start."},
    {"GetTokenType", GetTokenTypeScript, METH_VARARGS,
     "GetTokenType(tok, skip_error_prefix=False) -> type id of the token text tok (bytes)."},
    {"CreateStanzaParser", CreateStanzaParser, METH_NOARGS,
     "CreateStanzaParser() -> a parser whose Parse(text, first_lineno=1) returns the logical lines."},
    {nullptr, nullptr, 0, nullptr}};

int AddConstants(PyObject* module) {
  const struct {
    const char* name;
    PyObject* value;
  } constants[] = {
      {"COMMENT_TOKEN", PyLong_FromLong(kCOMMENT)},
      {"kErrorTokenPrefix", PyUnicode_FromString(kErrorTokenPrefix)},
      {"kFunctionAttribKind", PyUnicode_FromString("function")},
      {"kClassAttribKind", PyUnicode_FromString("class")},
      {"kGenericAttribKind", PyUnicode_FromString("generic")},
      {"kImportedAttribKind", PyUnicode_FromString("imported")},
  };
  int result = 0;
  for (const auto& c : constants) {
    if (result == 0) {
      result = vorn::AddObject(module, c.name, c.value);
    } else {
      Py_XDECREF(c.value);
    }
  }
  return result;
}

int ExecStanza(PyObject* module) {
  if (AddConstants(module) < 0) return -1;
  return AddParserType(module);
}

vorn::ModuleInfo gInfo{"parsetools.stanza", "stanza", ExecStanza};

}  // namespace

PyObject* LogicalCreateFunction() { return gCreateFunction; }

}  // namespace parsetools::stanza

PyMODINIT_FUNC PyInit_stanza() {
  return vorn::DefineModule<parsetools::stanza::gInfo>(
      "Logical-line parser: token types for token texts, and logical lines made by a registered class.",
      parsetools::stanza::kMethods);
}
