// parsetools.stanza: a stand-in for the outside logical-line parser module.
//
// It offers what the analysis modules take from that module: the native
// function table (capsule "kStanzaFunctionTable") whose token-type entry
// answers a token text's type, the registration of the logical-line record
// class, a parser that splits text into such records, and the constants and
// functions the stanza module re-exports.
#include "common/args.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/pyref.h"
#include "parsetools/bytetok.h"
#include "parsetools/stanza_table.h"
#include "stanza.h"

namespace parsetools::stanza {

vorn::ModuleState<State> gState;

PyObject* LogicalCreateFunction() { return gState->create_function.get(); }

namespace {

using vorn::PyRef;

PyObject* SetLogicalCreateFunction(PyObject* /*module*/, PyObject* create) {
  if (!PyCallable_Check(create)) {
    vorn::RaiseExpected("callable", create);
    return nullptr;
  }
  gState->create_function = PyRef::Borrow(create);
  Py_RETURN_NONE;
}

PyObject* GetLogicalCreateFunction(PyObject* /*module*/, PyObject* /*unused*/) {
  const PyRef& create = gState->create_function;
  return create ? create.NewRef() : vorn::NewNone();
}

PyObject* GetDirectStanzaFunctionTable(PyObject* /*module*/, PyObject* /*unused*/) {
  return PyCapsule_New(const_cast<void**>(FunctionTable()), stanza_table::kCapsuleName, nullptr);
}

// The UTF-8 bytes of a bytes or str text; false with TypeError for another type.
bool TextBytes(PyObject* text, const char** data, Py_ssize_t* size) {
  if (PyBytes_Check(text)) {
    *data = PyBytes_AS_STRING(text);
    *size = PyBytes_GET_SIZE(text);
    return true;
  }
  if (!PyUnicode_Check(text)) {
    vorn::RaiseExpected("unicode", text);
    return false;
  }
  *data = PyUnicode_AsUTF8AndSize(text, size);
  return *data != nullptr;
}

constexpr vorn::Params kGetIdForTokenStartParams{"GetIdForTokenStart", {"text", "start=0"}, 1};

// The type id of the token that starts at byte offset start of text (bytes,
// or str taken as UTF-8).
PyObject* GetIdForTokenStartScript(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* unpacked[2];
  if (!kGetIdForTokenStartParams.UnpackPositional(args, nargs, unpacked)) return nullptr;
  const Py_ssize_t start = unpacked[1] ? vorn::AsSsize(unpacked[1]) : 0;
  if (start == -1 && PyErr_Occurred()) return nullptr;
  const char* data;
  Py_ssize_t size;
  if (!TextBytes(unpacked[0], &data, &size)) return nullptr;
  if (start < 0 || start >= size) {
    PyErr_SetString(PyExc_IndexError, "start out of range");
    return nullptr;
  }
  return PyLong_FromLong(GetIdForTokenStart(kPython3_0_0_Ops, data + start, data + size));
}

constexpr vorn::Params kGetTokenTypeParams{"GetTokenType", {"tok", "skip_error_prefix=False"}, 1};
constexpr vorn::Params kSetLogicalCreateFunctionParams{"SetLogicalCreateFunction", {"create"}};

// The table's token-type entry for scripts.
PyObject* GetTokenTypeScript(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* unpacked[2];
  if (!kGetTokenTypeParams.UnpackPositional(args, nargs, unpacked)) return nullptr;
  const int skip = unpacked[1] ? PyObject_IsTrue(unpacked[1]) : 0;
  if (skip < 0) return nullptr;
  const int id = GetTokenTypeOfBytes(unpacked[0], skip);
  return id < 0 ? nullptr : PyLong_FromLong(id);
}

PyMethodDef kMethods[] = {
    vorn::MethodO<&SetLogicalCreateFunction>(
        kSetLogicalCreateFunctionParams,
        "The callable that makes each logical-line record, called as\n"
        "create(indent, start_line, line_count, toks, positions, spaces_in_indent, tabs_in_indent,\n"
        "incomplete, line_text)."),
    vorn::MethodNoArgs<&GetLogicalCreateFunction>(
        "GetLogicalCreateFunction", "The registered create function, or None."),
    vorn::MethodNoArgs<&GetDirectStanzaFunctionTable>(
        "GetDirectStanzaFunctionTable",
        "The capsule \"kStanzaFunctionTable\" holding the native function table."),
    vorn::Method<&GetIdForTokenStartScript>(kGetIdForTokenStartParams,
                                            "The type id of the token starting at byte offset start."),
    vorn::Method<&GetTokenTypeScript>(kGetTokenTypeParams, "The type id of the token text tok (bytes)."),
    vorn::MethodNoArgs<&CreateStanzaParser>(
        "CreateStanzaParser",
        "A parser whose Parse(text, first_lineno=1) returns the logical lines."),
    vorn::kMethodsEnd};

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

vorn::ModuleInfo gInfo{
    .qualified_name = "parsetools.stanza", .short_name = "stanza", .exec = ExecStanza, .state = &gState};

}  // namespace
}  // namespace parsetools::stanza

PyMODINIT_FUNC PyInit_stanza() {
  return vorn::DefineModule<parsetools::stanza::gInfo>(
      "Logical-line parser: token types for token texts, and logical lines made by a registered class.",
      parsetools::stanza::kMethods);
}
