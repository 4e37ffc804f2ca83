// A throwaway importer of zorezive.lexfeed: binds it through its public
// header and drives tokenizers through their operation tables, as the
// statement reader does.
#include <Python.h>
#include <structmember.h>

#include <cstddef>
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

// ---- NullTokenizer: the tokenizer's script face doing nothing ----
//
// A loop that drives a tokenizer from a script costs its calls even when the
// tokenizer does nothing: the bench runs the same loop over this object,
// which answers NextToken true as many times per fragment as it was told
// and hands out the same small objects every time.

struct NullTokenizer {
  PyObject_HEAD
  Py_ssize_t* counts;  // tokens of each fragment, in order (PyMem)
  Py_ssize_t count_n;
  Py_ssize_t next;     // the next fragment's entry
  Py_ssize_t left;     // tokens left in the current fragment
  PyObject* view;      // the integer the three fields show
};

PyObject* NullNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* counts_arg = nullptr;
  if (!PyArg_ParseTuple(args, "O!", &PyList_Type, &counts_arg) || !vorn::NoKeywords("NullTokenizer", kwargs)) {
    return nullptr;
  }
  PyRef obj = PyRef::Steal(type->tp_alloc(type, 0));
  if (!obj) return nullptr;
  auto* const self = reinterpret_cast<NullTokenizer*>(obj.get());
  self->view = PyLong_FromLong(1);
  const Py_ssize_t n = PyList_GET_SIZE(counts_arg);
  self->counts = static_cast<Py_ssize_t*>(PyMem_Malloc(sizeof(Py_ssize_t) * static_cast<size_t>(n + 1)));
  if (!self->view || !self->counts) return PyErr_NoMemory();
  for (Py_ssize_t i = 0; i < n; ++i) {
    self->counts[i] = PyLong_AsSsize_t(PyList_GET_ITEM(counts_arg, i));
    if (self->counts[i] == -1 && PyErr_Occurred()) return nullptr;
  }
  self->count_n = n;
  return obj.release();
}

void NullDealloc(PyObject* obj) {
  auto* const self = reinterpret_cast<NullTokenizer*>(obj);
  PyMem_Free(self->counts);
  Py_CLEAR(self->view);
  vorn::DeallocPlainHeapObject(obj);
}

constexpr vorn::Params kNullSetFragmentParams{"SetFragment", {"fragment"}};

PyObject* NullSetFragment(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // One argument by position skips the general unpacking, as the
  // tokenizer's own SetFragment does: the loop's calls cost the same.
  PyObject* arg[1];
  if ((nargs != 1 || kwnames) && !kNullSetFragmentParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  auto* const self = reinterpret_cast<NullTokenizer*>(obj);
  self->left = self->next < self->count_n ? self->counts[self->next++] : 0;
  Py_RETURN_NONE;
}

PyObject* NullNextToken(PyObject* obj, PyObject*) {
  auto* const self = reinterpret_cast<NullTokenizer*>(obj);
  if (self->left == 0) Py_RETURN_FALSE;
  --self->left;
  Py_RETURN_TRUE;
}

PyObject* NullGetCurrentToken(PyObject*, PyObject*) { return PyBytes_FromStringAndSize("x", 1); }

PyMethodDef kNullMethods[] = {
    vorn::Method<&NullSetFragment>(kNullSetFragmentParams, "Takes the next fragment's token count."),
    vorn::MethodNoArgs<&NullNextToken>("NextToken", "True as many times as the fragment has tokens."),
    vorn::MethodNoArgs<&NullGetCurrentToken>("GetCurrentToken", "b'x'."), vorn::kMethodsEnd};

PyMemberDef kNullMembers[] = {{"fTokType", T_OBJECT_EX, offsetof(NullTokenizer, view), READONLY, nullptr},
                              {"fTokStart", T_OBJECT_EX, offsetof(NullTokenizer, view), READONLY, nullptr},
                              {"fTokEnd", T_OBJECT_EX, offsetof(NullTokenizer, view), READONLY, nullptr},
                              {nullptr, 0, 0, 0, nullptr}};

PyType_Slot kNullSlots[] = {{Py_tp_new, reinterpret_cast<void*>(NullNew)},
                            {Py_tp_dealloc, reinterpret_cast<void*>(NullDealloc)},
                            {Py_tp_methods, kNullMethods},
                            {Py_tp_members, kNullMembers},
                            {0, nullptr}};

PyType_Spec kNullSpec{.name = "vorntest.lexprobe.NullTokenizer",
                      .basicsize = sizeof(NullTokenizer),
                      .flags = vorn::kFinalTypeFlags,
                      .slots = kNullSlots};

PyMethodDef kMethods[] = {
    vorn::MethodO<&IsNewline>(kIsNewlineParams, "The exported Utf8IsNewline on the bytes of b."),
    vorn::Method<&ReadFragments>(kReadFragmentsParams, "(type, token, complete) of each token, read natively."),
    vorn::Method<&NativeOp>(kNativeOpParams, "One CPythonTokenizer table operation."), vorn::kMethodsEnd};

int ExecLexProbe(PyObject* module) {
  if (api::Bind() < 0) return -1;
  if (!PyRef::Steal(reinterpret_cast<PyObject*>(vorn::AddHeapType(module, &kNullSpec)))) return -1;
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
