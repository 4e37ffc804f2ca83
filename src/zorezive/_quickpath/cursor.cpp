// CBytesTokenizer: a cursor over the tokens of one byte string that keeps
// the bracket depth before the current token.
#include <Python.h>
#include <structmember.h>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/override.h"
#include "common/pyref.h"
#include "common/types.h"
#include "zorezive/_quickpath/quickpath.h"

namespace zorezive::_quickpath {
namespace {

using _quickpath_api::BytesTokenizerOps;
using parsetools::kPython3_0_0_Ops;
using vorn::PyRef;
using Self = BytesTokenizerObject;

using TokenizerRefs = vorn::RefFields<Self, &Self::fBytes>;

vorn::Overridable gNext{"Next"};
vorn::Overridable gInitWith{"InitWith"};

constexpr vorn::Params kInitParams{"CBytesTokenizer", {"b"}};

// Released cursors of the class itself kept for reuse: raw memory, holding
// no references (not even to the class).
constexpr int kMaxFree = 10;
PyObject* gFreeList[kMaxFree];
int gFreeCount = 0;

// The class itself derives from object directly; every script subclass
// derives from it.
bool IsOwnClass(const PyTypeObject* type) { return type->tp_base == &PyBaseObject_Type; }

PyObject* AsObject(Self* self) { return reinterpret_cast<PyObject*>(self); }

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

// fDone and the object scripts read for it.
void SetDone(Self* self, bool done) {
  self->fDone = done;
  PyObject* const value = done ? Py_True : Py_False;
  if (self->fDoneObject != value) vorn::SetRef(self->fDoneObject, PyRef::Borrow(value).release());
}

// The cursor's own Next, without looking for a script override.
void NextImpl(Self* self) {
  self->fPriorNestingCount += NestingChange(self->fTokenID);
  parsetools::NextToken(kPython3_0_0_Ops, &self->_fTokState, &self->_fSrcBuffer);
  SetDone(self, self->_fSrcBuffer.done);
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

// Next through the operation table: a script subclass's override, else the
// cursor's own.
int NextOp(Self* self) {
  PyRef override;
  if (!gNext.Find(AsObject(self), override)) return -1;
  if (override) return PyRef::Steal(PyObject_CallNoArgs(override.get())) ? 0 : -1;
  NextImpl(self);
  return 0;
}

// b is bytes or None (checked by the callers).
int InitWithImpl(Self* self, PyObject* b) {
  if (b != Py_None && CheckWindowSize(PyBytes_GET_SIZE(b)) < 0) return -1;
  Py_INCREF(b);
  vorn::SetRef(self->fBytes, b);
  SetDone(self, false);
  self->fTokenID = -1;
  self->fPriorNestingCount = 0;
  parsetools::InitTokState(&self->_fTokState);
  if (b == Py_None) {
    SetDone(self, true);
    parsetools::InitSrcBuffer(&self->_fSrcBuffer, 0, nullptr, nullptr);
    return 0;
  }
  const char* const data = PyBytes_AS_STRING(b);
  parsetools::InitSrcBuffer(&self->_fSrcBuffer, 0, data, data + PyBytes_GET_SIZE(b));
  return self->ops->Next(self);
}

int InitWithOp(Self* self, PyObject* b) {
  PyRef override;
  if (!gInitWith.Find(AsObject(self), override)) return -1;
  if (override) return PyRef::Steal(PyObject_CallOneArg(override.get(), b)) ? 0 : -1;
  if (!vorn::CheckNamedArg(b, &PyBytes_Type, "b", true)) return -1;
  return InitWithImpl(self, b);
}

const BytesTokenizerOps kOps{NextOp, InitWithOp};

PyObject* NextMethod(PyObject* self, PyObject* /*unused*/) {
  NextImpl(vorn::As<Self>(self));
  Py_RETURN_NONE;
}

PyObject* InitWithMethod(PyObject* self, PyObject* b) {
  if (!vorn::CheckNamedArg(b, &PyBytes_Type, "b", true)) return nullptr;
  if (InitWithImpl(vorn::As<Self>(self), b) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* New(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwargs*/) {
  const bool reused = IsOwnClass(type) && gFreeCount > 0;
  PyObject* const obj = reused ? PyObject_Init(gFreeList[--gFreeCount], type) : type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  Self* const self = vorn::As<Self>(obj);
  self->ops = &kOps;
  self->fBytes = PyRef::Borrow(Py_None).release();
  self->fDone = 0;
  self->fTokenID = -1;
  self->fStartPos = 0;
  self->fEndPos = 0;
  parsetools::InitTokState(&self->_fTokState);
  parsetools::InitSrcBuffer(&self->_fSrcBuffer, 0, nullptr, nullptr);
  self->fPriorNestingCount = 0;
  self->fDoneObject = PyRef::Borrow(Py_False).release();
  if (reused) PyObject_GC_Track(obj);  // tp_alloc tracks a new object itself
  return obj;
}

int Init(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  if (!vorn::CheckExactArg(arg[0], &PyBytes_Type, true)) return -1;
  Self* const cursor = vorn::As<Self>(self);
  return cursor->ops->InitWith(cursor, arg[0]);
}

// The recipe's deallocator, except that a cursor of the class itself goes to
// the free list while there is room.
void Dealloc(PyObject* obj) {
  PyTypeObject* const type = Py_TYPE(obj);
  Py_CLEAR(vorn::As<Self>(obj)->fDoneObject);  // a bool: outside the collector's view
  if (!IsOwnClass(type) || gFreeCount >= kMaxFree) return TokenizerRefs::Dealloc(obj);
  PyObject_GC_UnTrack(obj);
  TokenizerRefs::ClearFields(obj);
  gFreeList[gFreeCount++] = obj;
  Py_DECREF(type);
}

// The script views of the records: debugging aids. Pointers into the text
// read as the bytes from there to its end (None without a text).
PyObject* BytesFrom(const Self* self, const char* p) {
  if (!p || self->fBytes == Py_None) Py_RETURN_NONE;
  return PyBytes_FromStringAndSize(p, self->_fSrcBuffer.end - p);
}

PyObject* GetTokState(PyObject* obj, void* /*closure*/) {
  const parsetools::TokState& s = vorn::As<Self>(obj)->_fTokState;
  return Py_BuildValue("{s:i,s:i,s:i,s:i,s:i,s:i}", "id", s.id, "start_pos", s.start_pos, "end_pos", s.end_pos,
                       "complete", s.complete, "quote_char", static_cast<unsigned char>(s.quote_char), "is_triple",
                       s.is_triple);
}

PyObject* GetSrcBuffer(PyObject* obj, void* /*closure*/) {
  const Self* const self = vorn::As<Self>(obj);
  const parsetools::SrcBuffer& b = self->_fSrcBuffer;
  return Py_BuildValue("{s:i,s:N,s:N,s:N,s:i}", "start_pos", b.start_pos, "start", BytesFrom(self, b.start), "end",
                       BytesFrom(self, b.end), "next", BytesFrom(self, b.next), "done", b.done);
}

PyMemberDef kMembers[] = {
    {"fBytes", T_OBJECT, offsetof(Self, fBytes), READONLY, "The text being walked (bytes or None)."},
    {"fDone", T_OBJECT_EX, offsetof(Self, fDoneObject), READONLY, "True once the text has no current token."},
    {"fTokenID", T_INT, offsetof(Self, fTokenID), READONLY, "Type id of the current token; -1 when there is none."},
    {"fStartPos", T_PYSSIZET, offsetof(Self, fStartPos), READONLY, "Byte offset of the current token."},
    {"fEndPos", T_PYSSIZET, offsetof(Self, fEndPos), READONLY, "Byte offset past the current token."},
    {"fPriorNestingCount", T_INT, offsetof(Self, fPriorNestingCount), READONLY,
     "Brackets opened and not closed before the current token."},
    {nullptr, 0, 0, 0, nullptr}};

PyGetSetDef kGetSets[] = {vorn::GetSet<&GetTokState>("_fTokState", "The tokenizer state, as a dict."),
                          vorn::GetSet<&GetSrcBuffer>("_fSrcBuffer", "The window over fBytes, as a dict."),
                          vorn::kGetSetEnd};

PyMethodDef kMethods[] = {
    vorn::MethodNoArgs<&NextMethod>("Next", "Next()\n\nMoves to the next token; at the end fDone is true."),
    vorn::MethodO<&InitWithMethod>("InitWith",
                                   "InitWith(b)\n\nRestarts over b (bytes or None) and reads its first token."),
    vorn::kMethodsEnd};

PyType_Slot kSlots[] = {
    {Py_tp_new, vorn::SlotFn<&New>},
    {Py_tp_init, vorn::SlotFn<&Init>},
    {Py_tp_dealloc, vorn::SlotFn<&Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&TokenizerRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&TokenizerRefs::Clear>},
    {Py_tp_methods, kMethods},
    {Py_tp_members, kMembers},
    {Py_tp_getset, kGetSets},
    {Py_tp_doc,
     const_cast<char*>("CBytesTokenizer(b)\n\nWalks the tokens of the bytes b (or None) and tracks bracket nesting.")},
    {0, nullptr}};

PyType_Spec kSpec{.name = "zorezive._quickpath.CBytesTokenizer",
                  .basicsize = sizeof(Self),
                  .flags = vorn::kGcTypeFlags,
                  .slots = kSlots};

}  // namespace

int AddBytesTokenizerClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kSpec);
  gState->bytes_tokenizer_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kOps) : -1;
}

}  // namespace zorezive::_quickpath
