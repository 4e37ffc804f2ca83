// A throwaway importer of zorezive.lexfeed: binds it through its public
// header and drives tokenizers through their operation tables, as the
// statement reader does.
#include <string_view>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/pyref.h"
#include "zorezive/lexfeed/lexfeed_api.h"

namespace {

namespace api = zorezive::lexfeed_api;
using vorn::PyRef;

const api::CPythonTokenizerOps* gPythonOps = nullptr;

// is_newline(b) -> the exported Utf8IsNewline on the bytes of b
PyObject* IsNewline(PyObject*, PyObject* arg) {
  if (!PyBytes_Check(arg)) return PyErr_Format(PyExc_TypeError, "bytes expected");
  return PyBool_FromLong(api::Utf8IsNewline(PyBytes_AS_STRING(arg)));
}

bool CheckTokenizer(PyObject* obj) {
  if (PyObject_TypeCheck(obj, api::CTokenizerType)) return true;
  PyErr_SetString(PyExc_TypeError, "CTokenizer expected");
  return false;
}

// read_fragments(tokenizer, fragments) -> [(type, token, complete), ...]
// through the CTokenizer operation table only.
PyObject* ReadFragments(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!vorn::CheckPositional("read_fragments", nargs, nullptr, 2, 2) || !CheckTokenizer(args[0]) ||
      !vorn::CheckExactArg(args[1], &PyList_Type, false)) {
    return nullptr;
  }
  PyObject* const obj = args[0];
  PyObject* const fragments = args[1];
  auto* const tok = reinterpret_cast<api::CTokenizer*>(obj);
  const api::CTokenizerOps& ops = *api::CTokenizerOpsTable;
  PyRef result = PyRef::Steal(PyList_New(0));
  if (!result) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(fragments); ++i) {
    if (ops.SetFragment(tok, PyList_GET_ITEM(fragments, i)) < 0) return nullptr;
    for (;;) {
      const int found = ops.NextToken(tok);
      if (found < 0) return nullptr;
      if (!found) break;
      const PyRef text = PyRef::Steal(ops.GetCurrentToken(tok));
      if (!text) return nullptr;
      const PyRef item = PyRef::Steal(
          Py_BuildValue("(kOO)", static_cast<unsigned long>(tok->fTokType), text.get(), tok->fComplete ? Py_True : Py_False));
      if (!item || PyList_Append(result.get(), item.get()) < 0) return nullptr;
    }
  }
  return result.release();
}

// native_op(tokenizer, name, arg) -> result of one CPythonTokenizer table
// operation; "advance" gives the cursor offset after stepping.
PyObject* NativeOp(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!vorn::CheckPositional("native_op", nargs, nullptr, 2, 3) || !CheckTokenizer(args[0])) return nullptr;
  PyObject* const obj = args[0];
  const char* const name = PyUnicode_AsUTF8(args[1]);
  if (!name) return nullptr;
  const Py_ssize_t arg = nargs > 2 ? vorn::AsSsize(args[2]) : 0;
  if (arg == -1 && PyErr_Occurred()) return nullptr;
  auto* const self = reinterpret_cast<api::CPythonTokenizer*>(obj);
  const std::string_view op(name);
  if (op == "advance") {
    gPythonOps->_Advance(self);
    return PyLong_FromSsize_t(self->_fNextPtr - self->_fFragmentStartPtr);
  }
  if (op == "operator") return gPythonOps->_GetUtf8ForOperator(self, static_cast<api::tTokenType>(arg));
  if (op == "backslashes") return PyLong_FromSsize_t(gPythonOps->_GetPrecedingBackSlashCount(self));
  if (op == "peek") return PyLong_FromUnsignedLong(gPythonOps->PeekCodePoint(self, arg));
  if (op == "number") return PyBool_FromLong(gPythonOps->_ConsumeNumber(self));
  if (op == "error") return PyBool_FromLong(gPythonOps->_ConsumeErrorToken(self));
  return PyErr_Format(PyExc_ValueError, "unknown operation %s", name);
}

PyMethodDef kMethods[] = {vorn::MethodO<&IsNewline>("is_newline", nullptr),
                          vorn::Method<&ReadFragments>("read_fragments", nullptr),
                          vorn::Method<&NativeOp>("native_op", nullptr), vorn::kMethodsEnd};

int ExecLexProbe(PyObject*) {
  if (api::Bind() < 0) return -1;
  const PyRef lexfeed = PyRef::Steal(PyImport_ImportModule(api::kModuleName));
  const PyRef type = lexfeed ? PyRef::Steal(PyObject_GetAttrString(lexfeed.get(), "CPythonTokenizer")) : PyRef();
  if (!type) return -1;
  gPythonOps = static_cast<const api::CPythonTokenizerOps*>(
      vorn::binding::OpTable(reinterpret_cast<PyTypeObject*>(type.get())));
  return gPythonOps ? 0 : -1;
}

vorn::ModuleInfo gInfo{.qualified_name = "vorntest.lexprobe", .short_name = "lexprobe", .exec = ExecLexProbe};

}  // namespace

PyMODINIT_FUNC PyInit_lexprobe() { return vorn::DefineModule<gInfo>("lexfeed binding probe.", kMethods); }
