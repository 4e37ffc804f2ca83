// A throwaway importer of zorezive.lexfeed: binds it through its public
// header and drives tokenizers through their operation tables, as the
// statement reader does.
#include <string_view>

#include "common/binding.h"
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
PyObject* ReadFragments(PyObject*, PyObject* args) {
  PyObject *obj, *fragments;
  if (!PyArg_ParseTuple(args, "OO!", &obj, &PyList_Type, &fragments) || !CheckTokenizer(obj)) return nullptr;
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
PyObject* NativeOp(PyObject*, PyObject* args) {
  PyObject* obj;
  const char* name;
  Py_ssize_t arg = 0;
  if (!PyArg_ParseTuple(args, "Os|n", &obj, &name, &arg) || !CheckTokenizer(obj)) return nullptr;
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

PyMethodDef kMethods[] = {{"is_newline", IsNewline, METH_O, nullptr},
                          {"read_fragments", ReadFragments, METH_VARARGS, nullptr},
                          {"native_op", NativeOp, METH_VARARGS, nullptr},
                          {nullptr, nullptr, 0, nullptr}};

int ExecLexProbe(PyObject*) {
  if (api::Bind() < 0) return -1;
  const PyRef type = PyRef::Steal(PyObject_GetAttrString(api::Module, "CPythonTokenizer"));
  if (!type) return -1;
  gPythonOps = static_cast<const api::CPythonTokenizerOps*>(
      vorn::binding::OpTable(reinterpret_cast<PyTypeObject*>(type.get())));
  return gPythonOps ? 0 : -1;
}

vorn::ModuleInfo gInfo{"vorntest.lexprobe", "lexprobe", ExecLexProbe};

}  // namespace

PyMODINIT_FUNC PyInit_lexprobe() { return vorn::DefineModule<gInfo>("lexfeed binding probe.", kMethods); }
