// zorezive.lexfeed: a fragment tokenizer for Python source in UTF-8.
#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/module.h"
#include "zorezive/lexfeed/charclass.h"
#include "zorezive/lexfeed/lexfeed.h"

namespace zorezive::lexfeed {

// Sets up the zorezive.lexfeed module and gives scripts the function Utf8IsNameChar.
// PyInit_lexfeed passes the module info, docstring and method table on to be defined, and
// ExecLexfeed then fills the module: classes first, then the token type integers, the default
// operator table and the native entries other modules bind. The classes must come first, since the
// default table is made by calling the row class kept in this state.
vorn::ModuleState<State> gState;

// The type must stay the one ZOREZIVE_LEXFEED_ENTRIES gives for this entry, both as a C++ type and
// as signature text.
int Utf8IsNewline(const char* utf8_ptr) { return Utf8IsNewlineAt(utf8_ptr); }

namespace {

PyDoc_STRVAR(kModuleDoc,
             "Splits fragments of Python source, given as UTF-8 bytes, into tokens.\n\n"
             "CPythonTokenizer reads one fragment at a time; strings that run past the end of\n"
             "a fragment are reported as incomplete tokens and go on in the next fragment.\n"
             "Operators are known only through the operator table a tokenizer is given;\n"
             "kDefaultOperators holds Python's.");

PyDoc_STRVAR(kUtf8IsNameCharDoc,
             "Utf8IsNameChar(utf8_ptr, first)\n--\n\n"
             "Whether the first character of `utf8_ptr` (bytes or bytearray) can stand in a\n"
             "name; with `first` true, whether it can start one.");

constexpr vorn::Params kUtf8IsNameCharParams{"Utf8IsNameChar", {"utf8_ptr", "first"}};

PyObject* PyUtf8IsNameChar(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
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
  // `first` may be any object, since only its truth value counts; a negative result means that
  // taking it raised.
  const int first = PyObject_IsTrue(arg[1]);
  if (first < 0) return nullptr;
  return PyBool_FromLong(Utf8IsNameCharAt(utf8, first != 0));
}

PyMethodDef kMethods[] = {vorn::Method<&PyUtf8IsNameChar>("Utf8IsNameChar", kUtf8IsNameCharDoc), vorn::kMethodsEnd};

// Every token type as a plain module integer.
int _ExposeEnums(PyObject* module) {
  // The first failure ends the loop with its error set, and ExecLexfeed passes the -1 on.
  for (const TokenTypeName& member : kTokenTypeNames) {
    if (PyModule_AddIntConstant(module, member.name, static_cast<long>(member.value)) < 0) return -1;
  }
  return 0;
}

int ExecLexfeed(PyObject* module) {
  if (AddOperatorEntryClass(module) < 0 || AddTokenizerClasses(module) < 0) return -1;
  if (_ExposeEnums(module) < 0) return -1;
  if (vorn::AddObject(module, "kDefaultOperators", MakeDefaultOperators()) < 0) return -1;
  // The export yields true on success, while an exec step answers 0 or -1.
  return VORN_EXPORT_ENTRIES(module, ZOREZIVE_LEXFEED_ENTRIES) ? 0 : -1;
}

vorn::ModuleInfo gInfo{
    .qualified_name = lexfeed_api::kModuleName, .short_name = "lexfeed", .exec = ExecLexfeed, .state = &gState};

}  // namespace
}  // namespace zorezive::lexfeed

PyMODINIT_FUNC PyInit_lexfeed() {
  return vorn::DefineModule<zorezive::lexfeed::gInfo>(zorezive::lexfeed::kModuleDoc, zorezive::lexfeed::kMethods);
}
