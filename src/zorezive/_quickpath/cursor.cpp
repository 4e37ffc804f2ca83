// CBytesTokenizer: a cursor over the tokens of one byte string that keeps
// the bracket depth before the current token.
#include <Python.h>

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

// Steps through a byte string token by token. InitWithImpl resets the cursor and has the first
// token read; NextImpl advances the parser state over the window and copies the token's id and
// offsets into the fields. Callers of the operation table, Init among them, enter through NextOp
// and InitWithOp, which look for a script override first, while the script methods run the
// cursor's own code directly. The window points into the memory of fBytes, so that reference must
// last as long as the window is used. Memory of dead cursors is reused through a free list in
// gState.
vorn::Overridable gNext{"Next"};
vorn::Overridable gInitWith{"InitWith"};

constexpr vorn::Params kInitParams{"CBytesTokenizer", {"b"}};
constexpr vorn::Params kInitWithParams{"InitWith", {"b"}};

// The class itself derives from object directly; every script subclass
// derives from it.
bool IsOwnClass(const PyTypeObject* type) { return type->tp_base == &PyBaseObject_Type; }

// What a cursor holds besides its object field: fDoneObject, True or False
// (outside the collector's view), and memory that goes to the free list.
struct CursorHooks : vorn::NoRefs {
  // True and False refer to no other objects, so hiding this reference from the collector cannot
  // hide a cycle.
  static void ReleaseOwned(PyObject* obj) noexcept { Py_CLEAR(vorn::As<Self>(obj)->fDoneObject); }
  // A cursor of the class itself goes to the free list while there is room.
  static void FreeMemory(PyObject* obj) noexcept {
    PyTypeObject* const type = Py_TYPE(obj);
    // Subclass instances may be larger, so they never enter the list. When Keep returns true the
    // list has taken the memory and it must not be freed here; without gState there is no list to
    // use.
    if (IsOwnClass(type) && gState && gState->free_cursors.Keep(obj)) return;
    type->tp_free(obj);
  }
};

using TokenizerRefs = vorn::RefFieldsOver<Self, CursorHooks, &Self::fBytes>;

PyObject* AsObject(Self* self) { return &self->ob_base; }

// An id of -1, meaning no token, falls to the default and changes nothing. Kinds are not matched
// against each other: "(" followed by "]" comes back to 0.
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
  // The reference is replaced only when the flag really changes, which spares the common step from
  // one token to the next.
  if (self->fDoneObject != value) vorn::SetRef(self->fDoneObject, vorn::NewRef(value));
}

// The cursor's own Next, without looking for a script override.
void NextImpl(Self* self) {
  // This must come before NextToken, while fTokenID still names the token being left. For "(a)"
  // the count reads 0 at "(", 1 at "a" and 1 at ")"; leaving ")" brings it back to 0.
  self->fPriorNestingCount += NestingChange(self->fTokenID);
  parsetools::NextToken(kPython3_0_0_Ops, &self->_fTokState, &self->_fSrcBuffer);
  SetDone(self, self->_fSrcBuffer.done);
  if (self->fDone) {
    // With the id at -1, a further Next adds nothing to the nesting count.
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
  // The override's return value is dropped; only an exception counts as failure.
  if (override) return PyRef::Steal(PyObject_CallNoArgs(override.get())) ? 0 : -1;
  NextImpl(self);
  return 0;
}

// b is bytes or None (checked by the callers).
int InitWithImpl(Self* self, PyObject* b) {
  // Checked before any field is touched, so a refused text leaves the cursor as it was.
  if (b != Py_None && CheckWindowSize(PyBytes_GET_SIZE(b)) < 0) return -1;
  vorn::SetRef(self->fBytes, vorn::NewRef(b));
  SetDone(self, false);
  // No token precedes the first one, so the first NextImpl must add 0 to the count.
  self->fTokenID = -1;
  self->fPriorNestingCount = 0;
  parsetools::InitTokState(&self->_fTokState);
  // None has no tokens: the cursor is done at once and Next is not called.
  if (b == Py_None) {
    SetDone(self, true);
    parsetools::InitSrcBuffer(&self->_fSrcBuffer, 0, nullptr, nullptr);
    return 0;
  }
  const char* const data = PyBytes_AS_STRING(b);
  parsetools::InitSrcBuffer(&self->_fSrcBuffer, 0, data, data + PyBytes_GET_SIZE(b));
  // Going through the table rather than NextImpl lets a subclass's Next handle the first token as
  // well.
  return self->ops->Next(self);
}

// An override receives b unchecked and may accept other types; the check applies only to the
// cursor's own version.
int InitWithOp(Self* self, PyObject* b) {
  PyRef override;
  if (!gInitWith.Find(AsObject(self), override)) return -1;
  if (override) return PyRef::Steal(PyObject_CallOneArg(override.get(), b)) ? 0 : -1;
  if (!vorn::CheckNamedArg(b, &PyBytes_Type, "b", true)) return -1;
  return InitWithImpl(self, b);
}

// New stores this one table in each cursor, subclass instances included; overrides are found at
// call time, not by swapping tables. The order must match BytesTokenizerOps.
const BytesTokenizerOps kOps{NextOp, InitWithOp};

// Calls NextImpl, not the table: an override that calls the base Next would otherwise find itself
// again and recurse without end.
PyObject* NextMethod(PyObject* self, PyObject* /*unused*/) {
  NextImpl(vorn::As<Self>(self));
  Py_RETURN_NONE;
}

// Skips the override lookup for InitWith for the same reason, though the first token is still read
// through the table's Next.
PyObject* InitWithMethod(PyObject* self, PyObject* b) {
  if (!vorn::CheckNamedArg(b, &PyBytes_Type, "b", true)) return nullptr;
  if (InitWithImpl(vorn::As<Self>(self), b) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* New(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwargs*/) {
  PyObject* const kept = IsOwnClass(type) && gState ? gState->free_cursors.Take() : nullptr;
  const bool reused = kept != nullptr;
  // Recycled memory keeps old contents, as PyObject_Init sets only the header, so each field has
  // to be assigned below. A field added to the struct needs a line here too.
  PyObject* const obj = reused ? PyObject_Init(kept, type) : type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  Self* const self = vorn::As<Self>(obj);
  self->ops = &kOps;
  self->fBytes = vorn::NewNone();
  self->fDone = 0;
  self->fTokenID = -1;
  self->fStartPos = 0;
  self->fEndPos = 0;
  parsetools::InitTokState(&self->_fTokState);
  parsetools::InitSrcBuffer(&self->_fSrcBuffer, 0, nullptr, nullptr);
  self->fPriorNestingCount = 0;
  self->fDoneObject = vorn::NewRef(Py_False);
  // Tracked last, once fBytes is valid for a traversal. Tracking an object twice is an error,
  // hence the test.
  if (reused) PyObject_GC_Track(obj);  // tp_alloc tracks a new object itself
  return obj;
}

int Init(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  if (!vorn::CheckExactArg(arg[0], &PyBytes_Type, true)) return -1;
  Self* const cursor = vorn::As<Self>(self);
  // A subclass's InitWith therefore runs during construction as well. Without overrides, a new
  // cursor over b"x" already stands on its first token.
  return cursor->ops->InitWith(cursor, arg[0]);
}

// The script views of the records: debugging aids. Pointers into the text
// read as the bytes from there to its end (None without a text).
PyObject* BytesFrom(const Self* self, const char* p) {
  if (!p || self->fBytes == Py_None) Py_RETURN_NONE;
  // With the text b"a+b" and p at the plus sign this gives b"+b"; for p equal to end it gives b"".
  return PyBytes_FromStringAndSize(p, self->_fSrcBuffer.end - p);
}

PyObject* GetTokState(PyObject* obj, void* /*closure*/) {
  const parsetools::TokState& s = vorn::As<Self>(obj)->_fTokState;
  // The cast keeps a quote_char above 127 from showing as a negative number where char is signed.
  return Py_BuildValue("{s:i,s:i,s:i,s:i,s:i,s:i}", "id", s.id, "start_pos", s.start_pos, "end_pos", s.end_pos,
                       "complete", s.complete, "quote_char", static_cast<unsigned char>(s.quote_char), "is_triple",
                       s.is_triple);
}

PyObject* GetSrcBuffer(PyObject* obj, void* /*closure*/) {
  const Self* const self = vorn::As<Self>(obj);
  const parsetools::SrcBuffer& b = self->_fSrcBuffer;
  // The N format hands over the references BytesFrom returns, so they are not released here. If
  // one is nullptr, the build fails with the exception already set.
  return Py_BuildValue("{s:i,s:N,s:N,s:N,s:i}", "start_pos", b.start_pos, "start", BytesFrom(self, b.start), "end",
                       BytesFrom(self, b.end), "next", BytesFrom(self, b.next), "done", b.done);
}

PyMemberDef kMembers[] = {
    vorn::Member<&Self::fBytes>("fBytes", "The text being walked (bytes or None)."),
    vorn::Member<&Self::fDoneObject>("fDone", "True once the text has no current token.", vorn::kUnsetRaises),
    vorn::Member<&Self::fTokenID>("fTokenID", "Type id of the current token; -1 when there is none."),
    vorn::Member<&Self::fStartPos>("fStartPos", "Byte offset of the current token."),
    vorn::Member<&Self::fEndPos>("fEndPos", "Byte offset past the current token."),
    vorn::Member<&Self::fPriorNestingCount>("fPriorNestingCount",
                                            "Brackets opened and not closed before the current token."),
    vorn::kMembersEnd};

// Each read builds a fresh dict, so changing it does not move the cursor.
PyGetSetDef kGetSets[] = {vorn::GetSet<&GetTokState>("_fTokState", "The tokenizer state, as a dict."),
                          vorn::GetSet<&GetSrcBuffer>("_fSrcBuffer", "The window over fBytes, as a dict."),
                          vorn::kGetSetEnd};

PyMethodDef kMethods[] = {
    vorn::MethodNoArgs<&NextMethod>("Next", "Moves to the next token; at the end fDone is true."),
    vorn::MethodO<&InitWithMethod>(kInitWithParams, "Restarts over b (bytes or None) and reads its first token."),
    vorn::kMethodsEnd};

PyType_Slot kSlots[] = {
    {Py_tp_new, vorn::SlotFn<&New>},
    {Py_tp_init, vorn::SlotFn<&Init>},
    {Py_tp_dealloc, vorn::SlotFn<&TokenizerRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&TokenizerRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&TokenizerRefs::Clear>},
    {Py_tp_methods, kMethods},
    {Py_tp_members, kMembers},
    {Py_tp_getset, kGetSets},
    vorn::DocSlot("CBytesTokenizer", kInitParams, "Walks the tokens of the bytes b (or None) and tracks bracket nesting."),
    {0, nullptr}};

PyType_Spec kSpec{.name = "zorezive._quickpath.CBytesTokenizer",
                  .basicsize = sizeof(Self),
                  .flags = vorn::kGcTypeFlags,
                  .slots = kSlots};

}  // namespace

// Needs gState in place. The class is kept there, and its operation table is published with it so
// that importers can call the cursor without a method lookup by name.
int AddBytesTokenizerClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kSpec);
  gState->bytes_tokenizer_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kOps) : -1;
}

}  // namespace zorezive::_quickpath
