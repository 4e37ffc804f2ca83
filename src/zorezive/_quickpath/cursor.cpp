// CBytesTokenizer: a cursor over the tokens of one byte string that keeps
// the bracket depth before the current token.
#include "common/args.h"
#include "common/pyref.h"
#include "quickpath.h"

#include <structmember.h>

namespace zorezive::_quickpath {
namespace {

using _quickpath_api::BytesTokenizerOps;
using parsetools::kPython3_0_0_Ops;
using vorn::PyRef;
using Self = BytesTokenizerObject;

// Released cursors of the exact class kept for reuse.
constexpr int kMaxFree = 10;
Self* gFreeList[kMaxFree];
int gFreeCount = 0;

int NestingChange(int32_t id) {
  switch (id) {
    case parsetools::kLPAR: case parsetools::kLSQB: case parsetools::kLBRACE:
      return 1;
    case parsetools::kRPAR: case parsetools::kRSQB: case parsetools::kRBRACE:
      return -1;
    default:
      return 0;
  }
}

// The cursor's own Next, without looking for a script override.
void NextImpl(Self* self) {
  self->fPriorNestingCount += NestingChange(self->fTokenID);
  parsetools::NextToken(kPython3_0_0_Ops, &self->_fTokState, &self->_fSrcBuffer);
  self->fDone = self->_fSrcBuffer.done;
  if (self->fDone) {
    self->fTokenID = -1;
    self->fStartPos = -1;
    self->fEndPos = -1;
  } else {
    self->fTokenID = self->_fTokState.id;
    self->fStartPos = self->_fTokState.start_pos;
    self->fEndPos = self->_fTokState.end_pos;
  }
}

PyObject* NextMethod(PyObject* self, PyObject* /*unused*/);
PyObject* InitWithMethod(PyObject* self, PyObject* b);

// A script subclass's override of `name`, or an empty reference when the
// class's own method applies (or with an exception set on failure).
PyRef ScriptOverride(Self* self, const char* name, PyCFunction own) {
  if (Py_TYPE(self) == &BytesTokenizerType) return {};
  PyRef method = PyRef::Steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(self), name));
  if (!method) return {};
  if (PyCFunction_Check(method.get()) && PyCFunction_GET_FUNCTION(method.get()) == own) return {};
  return method;
}

int NextOp(Self* self) {
  if (const PyRef method = ScriptOverride(self, "Next", NextMethod)) {
    return PyRef::Steal(PyObject_CallObject(method.get(), nullptr)) ? 0 : -1;
  }
  if (PyErr_Occurred()) return -1;
  NextImpl(self);
  return 0;
}

// b is bytes or None (checked by the callers).
int InitWithImpl(Self* self, PyObject* b) {
  if (b != Py_None && CheckWindowSize(PyBytes_GET_SIZE(b)) < 0) return -1;
  Py_INCREF(b);
  vorn::SetRef(self->fBytes, b);
  self->fDone = 0;
  self->fTokenID = -1;
  self->fPriorNestingCount = 0;
  parsetools::InitTokState(&self->_fTokState);
  if (b == Py_None) {
    self->fDone = 1;
    parsetools::InitSrcBuffer(&self->_fSrcBuffer, 0, nullptr, nullptr);
    return 0;
  }
  const char* const data = PyBytes_AS_STRING(b);
  parsetools::InitSrcBuffer(&self->_fSrcBuffer, 0, data, data + PyBytes_GET_SIZE(b));
  return self->ops->Next(self);
}

int InitWithOp(Self* self, PyObject* b) {
  if (const PyRef method = ScriptOverride(self, "InitWith", InitWithMethod)) {
    return PyRef::Steal(PyObject_CallFunctionObjArgs(method.get(), b, nullptr)) ? 0 : -1;
  }
  if (PyErr_Occurred()) return -1;
  if (!vorn::CheckNamedArg(b, &PyBytes_Type, "b", true)) return -1;
  return InitWithImpl(self, b);
}

const BytesTokenizerOps kOps{NextOp, InitWithOp};

PyObject* NextMethod(PyObject* self, PyObject* /*unused*/) {
  NextImpl(reinterpret_cast<Self*>(self));
  Py_RETURN_NONE;
}

PyObject* InitWithMethod(PyObject* self, PyObject* b) {
  if (!vorn::CheckNamedArg(b, &PyBytes_Type, "b", true)) return nullptr;
  if (InitWithImpl(reinterpret_cast<Self*>(self), b) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* New(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwargs*/) {
  Self* self;
  if (type == &BytesTokenizerType && gFreeCount > 0) {
    self = gFreeList[--gFreeCount];
    PyObject_Init(reinterpret_cast<PyObject*>(self), type);
  } else {
    self = reinterpret_cast<Self*>(type->tp_alloc(type, 0));
    if (!self) return nullptr;
  }
  self->ops = &kOps;
  Py_INCREF(Py_None);
  self->fBytes = Py_None;
  self->fDone = 0;
  self->fTokenID = -1;
  self->fStartPos = 0;
  self->fEndPos = 0;
  parsetools::InitTokState(&self->_fTokState);
  parsetools::InitSrcBuffer(&self->_fSrcBuffer, 0, nullptr, nullptr);
  self->fPriorNestingCount = 0;
  return reinterpret_cast<PyObject*>(self);
}

int Init(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kKeywords[] = {"b", nullptr};
  PyObject* b = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:CBytesTokenizer", const_cast<char**>(kKeywords), &b)) return -1;
  if (!vorn::CheckExactArg(b, &PyBytes_Type, true)) return -1;
  Self* const cursor = reinterpret_cast<Self*>(self);
  return cursor->ops->InitWith(cursor, b);
}

void Dealloc(PyObject* obj) {
  Self* const self = reinterpret_cast<Self*>(obj);
  Py_CLEAR(self->fBytes);
  if (Py_TYPE(obj) == &BytesTokenizerType && gFreeCount < kMaxFree) {
    gFreeList[gFreeCount++] = self;
    return;
  }
  Py_TYPE(obj)->tp_free(obj);
}

// The script views of the records: debugging aids. Pointers into the text
// read as the bytes from there to its end (None without a text).
PyObject* BytesFrom(const Self* self, const char* p) {
  if (!p || self->fBytes == Py_None) Py_RETURN_NONE;
  return PyBytes_FromStringAndSize(p, self->_fSrcBuffer.end - p);
}

PyObject* GetTokState(PyObject* obj, void* /*closure*/) {
  const parsetools::TokState& s = reinterpret_cast<Self*>(obj)->_fTokState;
  return Py_BuildValue("{s:i,s:i,s:i,s:i,s:i,s:i}", "id", s.id, "start_pos", s.start_pos, "end_pos", s.end_pos,
                       "complete", s.complete, "quote_char", static_cast<unsigned char>(s.quote_char), "is_triple",
                       s.is_triple);
}

PyObject* GetSrcBuffer(PyObject* obj, void* /*closure*/) {
  const Self* const self = reinterpret_cast<Self*>(obj);
  const parsetools::SrcBuffer& b = self->_fSrcBuffer;
  return Py_BuildValue("{s:i,s:N,s:N,s:N,s:i}", "start_pos", b.start_pos, "start", BytesFrom(self, b.start), "end",
                       BytesFrom(self, b.end), "next", BytesFrom(self, b.next), "done", b.done);
}

PyObject* GetDone(PyObject* obj, void* /*closure*/) { return PyBool_FromLong(reinterpret_cast<Self*>(obj)->fDone); }

PyMemberDef kMembers[] = {
    {"fBytes", T_OBJECT, offsetof(Self, fBytes), READONLY, "The text being walked (bytes or None)."},
    {"fTokenID", T_INT, offsetof(Self, fTokenID), READONLY, "Type id of the current token; -1 when there is none."},
    {"fStartPos", T_PYSSIZET, offsetof(Self, fStartPos), READONLY, "Byte offset of the current token."},
    {"fEndPos", T_PYSSIZET, offsetof(Self, fEndPos), READONLY, "Byte offset past the current token."},
    {"fPriorNestingCount", T_INT, offsetof(Self, fPriorNestingCount), READONLY,
     "Brackets opened and not closed before the current token."},
    {nullptr, 0, 0, 0, nullptr}};

PyGetSetDef kGetSets[] = {
    {"fDone", GetDone, nullptr, "True once the text has no current token.", nullptr},
    {"_fTokState", GetTokState, nullptr, "The tokenizer state, as a dict.", nullptr},
    {"_fSrcBuffer", GetSrcBuffer, nullptr, "The window over fBytes, as a dict.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyMethodDef kMethods[] = {
    {"Next", NextMethod, METH_NOARGS, "Next()\n\nMoves to the next token; at the end fDone is true."},
    {"InitWith", InitWithMethod, METH_O, "InitWith(b)\n\nRestarts over b (bytes or None) and reads its first token."},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

PyTypeObject BytesTokenizerType = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "zorezive._quickpath.CBytesTokenizer",  // tp_name
    sizeof(Self),                           // tp_basicsize
};

int ReadyBytesTokenizer() {
  PyTypeObject& t = BytesTokenizerType;
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  t.tp_doc = "CBytesTokenizer(b)\n\nWalks the tokens of the bytes b (or None) and tracks bracket nesting.";
  t.tp_new = New;
  t.tp_init = Init;
  t.tp_dealloc = Dealloc;
  t.tp_methods = kMethods;
  t.tp_members = kMembers;
  t.tp_getset = kGetSets;
  if (PyType_Ready(&t) < 0) return -1;
  return vorn::binding::PublishOpTable(&t, &kOps);
}

}  // namespace zorezive::_quickpath
