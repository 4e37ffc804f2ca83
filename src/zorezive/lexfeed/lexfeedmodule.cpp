// zorezive.lexfeed: a fragment tokenizer for Python source in UTF-8.
#include "argparse.h"
#include "charclass.h"
#include "common/binding.h"
#include "common/fastargs.h"
#include "common/module.h"
#include "common/pyref.h"
#include "lexfeed.h"

namespace zorezive::lexfeed {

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

PyObject* Utf8IsNameCharFunc(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* const kNames[] = {"utf8_ptr", "first"};
  PyObject* values[2] = {nullptr, nullptr};
  if (!ParseArgs("Utf8IsNameChar", args, kwargs, kNames, 2, values)) return nullptr;
  const char* utf8 = nullptr;
  if (PyBytes_Check(values[0])) {
    utf8 = PyBytes_AS_STRING(values[0]);
  } else if (PyByteArray_Check(values[0])) {
    utf8 = PyByteArray_AS_STRING(values[0]);
  } else {
    PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(values[0])->tp_name);
    return nullptr;
  }
  const int first = PyObject_IsTrue(values[1]);
  if (first < 0) return nullptr;
  return PyBool_FromLong(Utf8IsNameCharAt(utf8, first != 0));
}

PyMethodDef kMethods[] = {{"Utf8IsNameChar", vorn::MethodCast(Utf8IsNameCharFunc),
                           METH_VARARGS | METH_KEYWORDS, kUtf8IsNameCharDoc},
                          {nullptr, nullptr, 0, nullptr}};

// Every token type as a plain module integer.
int _ExposeEnums(PyObject* module) {
  for (const TokenTypeName& member : kTokenTypeNames) {
    if (PyModule_AddIntConstant(module, member.name, static_cast<long>(member.value)) < 0) return -1;
  }
  return 0;
}

int ExecLexfeed(PyObject* module) {
  if (ReadyOperatorEntryType() < 0 || ReadyTokenizerTypes() < 0) return -1;
  if (vorn::AddType(module, &OperatorEntryType, "tOperatorTableEntry") < 0) return -1;
  if (vorn::AddType(module, &TokenizerType, "CTokenizer") < 0) return -1;
  if (vorn::AddType(module, &PythonTokenizerType, "CPythonTokenizer") < 0) return -1;
  if (vorn::binding::PublishOpTable(&TokenizerType, &kTokenizerOps) < 0) return -1;
  if (vorn::binding::PublishOpTable(&PythonTokenizerType, &kPythonTokenizerOps) < 0) return -1;
  if (_ExposeEnums(module) < 0) return -1;
  if (vorn::AddObject(module, "kDefaultOperators", MakeDefaultOperators()) < 0) return -1;
  return vorn::binding::ExportFunction(module, "Utf8IsNewline", Utf8IsNewline, lexfeed_api::kUtf8IsNewlineType);
}

vorn::ModuleInfo gInfo{lexfeed_api::kModuleName, "lexfeed", ExecLexfeed};

}  // namespace
}  // namespace zorezive::lexfeed

PyMODINIT_FUNC PyInit_lexfeed() {
  return vorn::DefineModule<zorezive::lexfeed::gInfo>(zorezive::lexfeed::kModuleDoc, zorezive::lexfeed::kMethods);
}
