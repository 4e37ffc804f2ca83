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

constexpr vorn::Params kIsNewlineParams{"is_newline", {"b"}};
constexpr vorn::Params kReadFragmentsParams{"read_fragments", {"tokenizer", "fragments"}};
constexpr vorn::Params kNativeOpParams{"native_op", {"tokenizer", "name", "arg"}, 2};

// The exported Utf8IsNewline on the bytes of b.
PyObject* IsNewline(PyObject*, PyObject* arg) {
  if (!PyBytes_Check(arg)) return PyErr_Format(PyExc_TypeError, "bytes expected");
  return PyBool_FromLong(api::Utf8IsNewline(PyBytes_AS_STRING(arg)));
}

bool CheckTokenizer(PyObject* obj) {
  if (PyObject_TypeCheck(obj, api::CTokenizerType)) return true;
  PyErr_SetString(PyExc_TypeError, "CTokenizer expected");
  return false;
}

// [(type, token, complete), ...] of the fragments, read through the
// CTokenizer operation table only.
PyObject* ReadFragments(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* arg[2] = {};
  if (!kReadFragmentsParams.UnpackPositional(args, nargs, arg) || !CheckTokenizer(arg[0]) ||
      !vorn::CheckExactArg(arg[1], &PyList_Type, false)) {
    return nullptr;
  }
  PyObject* const fragments = arg[1];
  api::CTokenizer* const tok = vorn::As<api::CTokenizer>(arg[0]);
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

// The result of one CPythonTokenizer table operation; "advance" gives the
// cursor offset after stepping.
PyObject* NativeOp(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* given[3] = {};
  if (!kNativeOpParams.UnpackPositional(args, nargs, given) || !CheckTokenizer(given[0])) return nullptr;
  const char* const name = PyUnicode_AsUTF8(given[1]);
  if (!name) return nullptr;
  const Py_ssize_t arg = given[2] ? vorn::AsSsize(given[2]) : 0;
  if (arg == -1 && PyErr_Occurred()) return nullptr;
  api::CPythonTokenizer* const self = vorn::As<api::CPythonTokenizer>(given[0]);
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

PyMethodDef kMethods[] = {
    vorn::MethodO<&IsNewline>(kIsNewlineParams, "The exported Utf8IsNewline on the bytes of b."),
    vorn::Method<&ReadFragments>(kReadFragmentsParams, "(type, token, complete) of each token, read natively."),
    vorn::Method<&NativeOp>(kNativeOpParams, "One CPythonTokenizer table operation."), vorn::kMethodsEnd};

int ExecLexProbe(PyObject*) {
  if (api::Bind() < 0) return -1;
  const PyRef lexfeed = vorn::Import(api::kModuleName);
  const PyRef type = lexfeed ? PyRef::Steal(PyObject_GetAttrString(lexfeed.get(), "CPythonTokenizer")) : PyRef();
  if (!type) return -1;
  gPythonOps = static_cast<const api::CPythonTokenizerOps*>(
      vorn::binding::OpTable(vorn::AsType(type)));
  return gPythonOps ? 0 : -1;
}

vorn::ModuleInfo gInfo{.qualified_name = "vorntest.lexprobe", .short_name = "lexprobe", .exec = ExecLexProbe};

}  // namespace

PyMODINIT_FUNC PyInit_lexprobe() { return vorn::DefineModule<gInfo>("lexfeed binding probe.", kMethods); }
