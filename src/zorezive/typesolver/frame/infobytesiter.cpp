// _CInfoBytesIter: a walk over the records of one compound info-bytes value.
// Each record's leading prefixes (condition, scope, location, the builtins
// and typing markers) decide its location and scope and are removed; a
// record whose kind the filter rejects, whose condition does not hold, or
// whose location prefix names no location the factory can make is skipped
// (one of any scheme it makes, a remote file's, is kept). The records end
// at a ";" outside brackets and string literals.
//
// Iterators are pooled: InfoBytesIter takes one from the pool (or makes
// one), Done clears it and gives it back.
#include <algorithm>
#include <cstring>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/typesolver/frame/recorditer.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

namespace qp = _quickpath_api;
namespace tk = textkit_api;

using IterRefs =
    vorn::RefFields<InfoBytesIter, &InfoBytesIter::_fCompoundInfoBytes, &InfoBytesIter::_fDefaultLoc,
                    &InfoBytesIter::_fDefaultScope, &InfoBytesIter::_fEngine, &InfoBytesIter::_fCtx,
                    &InfoBytesIter::_fPrefixFilter, &InfoBytesIter::_fCurrentTriple>;

// The state before the first record and after the last is a marker object kept in the same field
// as the triple, so a tuple test tells whether there is a current record.
bool IsTriple(PyObject* current) { return current && PyTuple_Check(current); }

// Sets up a fresh iterator and resets a used one alike. Every check comes before the first field
// is written, so a refused argument leaves the previous walk as it was.
int IterInitImpl(InfoBytesIter* self, PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope,
                 PyObject* engine, PyObject* ctx, PyObject* prefix_filter) {
  compound_ibytes = Obj(compound_ibytes);
  default_loc = Obj(default_loc);
  default_scope = Obj(default_scope);
  engine = Obj(engine);
  ctx = Obj(ctx);
  prefix_filter = Obj(prefix_filter);
  // None passes each of these tests. The chain stops at the first argument refused, and
  // default_loc is taken as it comes, whatever its type.
  if ((compound_ibytes != Py_None && !PyBytes_Check(compound_ibytes) &&
       !RefuseArgument(compound_ibytes, "bytes", "compound_ibytes")) ||
      (default_scope != Py_None && !PyUnicode_Check(default_scope) &&
       !RefuseArgument(default_scope, "str", "default_scope")) ||
      (engine != Py_None && !PyObject_TypeCheck(engine, vorn::AsType(gState->engine_class)) &&
       !RefuseArgument(engine, "zorezive.typesolver.CNativeTypeSolverImpl", "engine")) ||
      (ctx != Py_None && !IsContext(ctx) &&
       !RefuseArgument(ctx, "zorezive.typesolver.CInferContextImpl", "ctx")) ||
      (prefix_filter != Py_None && !PyObject_TypeCheck(prefix_filter, vorn::AsType(gState->filter_class)) &&
       !RefuseArgument(prefix_filter, "zorezive.typesolver.CSingleInfoFilter", "prefix_filter"))) {
    return -1;
  }
  SetRef(self->_fCompoundInfoBytes, NewRef(compound_ibytes));
  SetRef(self->_fDefaultLoc, NewRef(default_loc));
  SetRef(self->_fDefaultScope, NewRef(default_scope));
  SetRef(self->_fEngine, NewRef(engine));
  SetRef(self->_fCtx, NewRef(ctx));
  SetRef(self->_fPrefixFilter, NewRef(prefix_filter));
  // Position 0 together with the not-started marker restarts the walk, so a second initialisation
  // never resumes in the middle of the new bytes.
  self->_fNextPosition = 0;
  SetRef(self->_fCurrentTriple, NewRef(gState->not_started_iter_value.get()));
  return 0;
}

int IterDone(InfoBytesIter* self) {
  if (self->in_pool) return 0;  // handed back already: never listed twice
  // Blanking comes before pooling: a waiting iterator must not keep an engine, a context or a long
  // value alive. With None as its bytes it also reads as exhausted at once.
  if (IterInitImpl(self, Py_None, Py_None, Py_None, Py_None, Py_None, Py_None) < 0) return -1;
  return GiveBackToPool(self, gState->unused_info_bytes_iters.get());
}

// Gives item i (0 location, 1 scope, 2 record bytes) as a new reference, or None when there is no
// current record. The index is not checked, so it must stay within 0 to 2.
PyObject* TripleItem(InfoBytesIter* self, Py_ssize_t i) {
  PyObject* const current = self->_fCurrentTriple;
  return IsTriple(current) ? NewRef(PyTuple_GET_ITEM(current, i)) : NewNone();
}

PyObject* GetCurrentLocation(InfoBytesIter* self) { return TripleItem(self, 0); }
PyObject* GetCurrentScope(InfoBytesIter* self) { return TripleItem(self, 1); }
PyObject* GetCurrentInfoBytes(InfoBytesIter* self) { return TripleItem(self, 2); }

// The kind is read from the record after its prefixes were cut off, not from the raw bytes.
// Without a current record the answer is 0.
char GetCurrentKind(InfoBytesIter* self) {
  PyObject* const current = self->_fCurrentTriple;
  if (!IsTriple(current)) return 0;
  return static_cast<char>(nf::GetInfoBytesKind(PyBytes_AS_STRING(PyTuple_GET_ITEM(current, 2))));
}

// start is the index of the opening quote. The result becomes the next read position, so it must
// lie beyond start or the scan would stand still. With 10 bytes and start 4, an answer of 8 is
// kept, while 4 or 12 becomes 10.
Py_ssize_t FindStringLiteralEnd(InfoBytesIter* self, Py_ssize_t start) {
  const Py_ssize_t end = qp::GetTokenEnd(self->_fCompoundInfoBytes, start);
  const Py_ssize_t n = PyBytes_GET_SIZE(self->_fCompoundInfoBytes);
  // No end found: the literal runs to the end of the bytes.
  return end <= start || end > n ? n : end;
}

// Makes a location from a slice of the compound bytes. None as start or end means the beginning or
// the end of the bytes.
PyObject* GetLocFromBytes(InfoBytesIter* self, PyObject* start, PyObject* end) {
  PyObject* const bytes = self->_fCompoundInfoBytes;
  const Py_ssize_t n = PyBytes_GET_SIZE(bytes);
  Py_ssize_t from = 0, to = n;
  // -1 is also a valid converted number, so only a pending exception makes it a failure.
  if (start != Py_None && (from = PyLong_AsSsize_t(start)) == -1 && PyErr_Occurred()) return nullptr;
  if (end != Py_None && (to = PyLong_AsSsize_t(end)) == -1 && PyErr_Occurred()) return nullptr;
  // Bounds are clamped, not counted from the end: -3 becomes 0. The end is clamped against the
  // start, so with 10 bytes a start of 7 and an end of 4 gives 7 and 7, an empty slice.
  from = std::clamp<Py_ssize_t>(from, 0, n);
  to = std::clamp<Py_ssize_t>(to, from, n);
  const PyRef encoded = PyRef::Steal(PyBytes_FromStringAndSize(PyBytes_AS_STRING(bytes) + from, to - from));
  return encoded ? LocationFromEncodedUrl(encoded.get()) : nullptr;
}

// Raises what Python raises for an attribute asked of None, and returns nullptr so that a caller
// can fail in one statement.
PyObject* NoEngineError(const char* name) {
  PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.50s'", name);
  return nullptr;
}

// The location cache of the iterator's engine, or nullptr with
// AttributeError.
nf::LocationCacheObject* LocCache(InfoBytesIter* self) {
  if (self->_fEngine == Py_None) return vorn::As<nf::LocationCacheObject>(NoEngineError("_fLocCache"));
  // The cache is borrowed from the engine; the caller must not release it.
  PyObject* const cache = Obj(vorn::As<EngineObject>(self->_fEngine)->_fLocCache);
  if (cache == Py_None) return vorn::As<nf::LocationCacheObject>(NoEngineError("GetBuiltinLoc"));
  return vorn::As<nf::LocationCacheObject>(cache);
}

// (location, scope) of the record at _fNextPosition, moving past its
// prefixes; None (a new reference) when the record is skipped.
PyObject* ProcessSingleInfoBytesStart(InfoBytesIter* self) {
  PyObject* const bytes = self->_fCompoundInfoBytes;
  const char* const data = PyBytes_AS_STRING(bytes);
  const Py_ssize_t n = PyBytes_GET_SIZE(bytes);
  // -1 means the prefix was not met. Starts point past the colon and the letter, ends are
  // exclusive, and a prefix met again overwrites the earlier positions.
  Py_ssize_t cond_start = -1, cond_end = -1, scope_start = -1, scope_end = -1, loc_start = -1, loc_end = -1;
  Py_ssize_t builtins_at = -1, typing_at = -1;
  Py_ssize_t p = self->_fNextPosition;
  // Bytes past the end read as 0, which matches neither a colon nor a prefix letter, so looking
  // one byte ahead needs no test of its own.
  auto byte_at = [&](Py_ssize_t i) -> unsigned char { return i < n ? static_cast<unsigned char>(data[i]) : 0; };
  unsigned char c0 = byte_at(p), c1 = byte_at(p + 1);
  unsigned char kind = static_cast<unsigned char>(*nf::kPlainEquivKind);
  if (c0 == ':') {
    bool plain = false;
    // Prefixes are taken in whatever order they come. For ":sA :Bxy" the scope is bytes 2 to 3,
    // the builtins marker is at 4, and the record starts at 6 as a plain one.
    while (c1 == 'I' || c1 == 's' || c1 == 'u' || c1 == 'B' || c1 == 'T') {
      Py_ssize_t next;
      if (c1 == 'B' || c1 == 'T') {
        (c1 == 'B' ? builtins_at : typing_at) = p;
        // These two markers carry no text, so the next prefix or the record follows directly after
        // two bytes.
        next = p + 2;
      } else {
        Py_ssize_t blank;
        if (c1 == 'I') {
          blank = nf::NonNestedFindBytes(bytes, gState->blank_bytes.get(), p + 2, -1, 0);
          // A negative position stands for both "not found" and "failed"; the pending exception
          // tells them apart.
          if (blank < 0 && PyErr_Occurred()) return nullptr;
        } else {
          // The first blank ends a scope or a location, so neither can contain one; a condition
          // goes through the other search instead.
          const void* found = p + 2 <= n ? std::memchr(data + p + 2, ' ', static_cast<size_t>(n - p - 2)) : nullptr;
          blank = found ? static_cast<const char*>(found) - data : -1;
        }
        // The position still stands at this unfinished prefix. The caller scans on from there to
        // the closing ";", so the rest of the record is passed over too.
        if (blank < 0) return NewNone();
        (c1 == 'I' ? cond_start : c1 == 's' ? scope_start : loc_start) = p + 2;
        (c1 == 'I' ? cond_end : c1 == 's' ? scope_end : loc_end) = blank;
        next = blank + 1;
      }
      if (next >= n) return NewNone();
      // Stored only after a whole prefix has been read. AdvanceToNext takes this position as the
      // first byte of the record it cuts out.
      self->_fNextPosition = p = next;
      c0 = byte_at(p);
      c1 = byte_at(p + 1);
      if (c0 != ':') {
        plain = true;
        break;
      }
    }
    // The loop ended on a colon followed by a letter that is no prefix, and that letter is the
    // record's kind.
    if (!plain) kind = c1;
  }
  PyObject* const filter = self->_fPrefixFilter;
  // The filter comes first because it is a table lookup: a rejected record costs no location, no
  // scope and no condition evaluation.
  if (filter != Py_None && !vorn::As<FilterObject>(filter)->_fValidSecondCharArray[kind]) return NewNone();
  PyRef loc = PyRef::Borrow(self->_fDefaultLoc);
  PyRef scope = PyRef::Borrow(self->_fDefaultScope);
  Py_ssize_t marker = -1;
  if (builtins_at >= 0 || typing_at >= 0) {
    nf::LocationCacheObject* const cache = LocCache(self);
    if (!cache) return nullptr;
    // When both markers occur, the later one wins. Its position then decides which location and
    // scope prefixes still count.
    if (builtins_at > typing_at) {
      loc = PyRef::Steal(nf::GetBuiltinLoc(cache));
      marker = builtins_at;
    } else {
      loc = PyRef::Steal(cache->ops()->GetTypingLoc(cache));
      marker = typing_at;
    }
    if (!loc) return nullptr;
    scope = gState->empty_str;
  }
  // A location prefix counts only after the marker. In ":B:uX y" the marker is at 0 and the
  // location starts at 4, so X replaces the builtins location; in ":uX :By" it starts at 2, before
  // the marker at 4, and is dropped.
  if (0 <= loc_start && loc_start < loc_end && loc_start > marker) {
    const PyRef from = PyRef::Steal(PyLong_FromSsize_t(loc_start));
    const PyRef to = PyRef::Steal(PyLong_FromSsize_t(loc_end));
    if (!from || !to) return nullptr;
    loc = PyRef::Steal(GetLocFromBytes(self, from.get(), to.get()));
    if (!loc) return nullptr;
    if (loc.get() == Py_None) return NewNone();  // no location made: the record is skipped
  }
  // Unlike a location, a scope may be empty: ":s " gives start 2 and end 2, which replaces the
  // default scope instead of leaving it.
  if (0 <= scope_start && scope_start <= scope_end && scope_start > marker) {
    scope = scope_start == scope_end ? gState->empty_str : PyRef::Steal(tk::AsStr(bytes, scope_start, scope_end));
    if (!scope) return nullptr;
  }
  // Evaluated last, because the evaluator is given the final location and scope, which prefixes
  // after the condition may still change. An empty condition is not evaluated and counts as
  // holding.
  if (0 <= cond_start && cond_start < cond_end) {
    if (self->_fEngine == Py_None) return NoEngineError("_fSimpleConditionEvaluator");
    PyObject* const evaluator = Obj(vorn::As<EngineObject>(self->_fEngine)->_fSimpleConditionEvaluator);
    if (!PyObject_TypeCheck(evaluator, vorn::AsType(gState->condition_evaluator_class))) {
      return NoEngineError("_fSimpleConditionEvaluator");
    }
    const PyRef condition = PyRef::Steal(PyBytes_FromStringAndSize(data + cond_start, cond_end - cond_start));
    if (!condition) return nullptr;
    auto* const e = vorn::As<api::ConditionEvaluatorObject>(evaluator);
    const int truth = e->ops()->EvaluateSimpleCondition(e, loc.get(), scope.get(), condition.get(), self->_fCtx);
    if (truth < 0) return nullptr;
    if (!truth) return NewNone();
  }
  return PyTuple_Pack(2, loc.get(), scope.get());
}

// Returns 1 with a new current triple, 0 at the end and -1 on failure. On failure the previous
// triple stays in place.
int AdvanceToNext(InfoBytesIter* self) {
  PyObject* const bytes = self->_fCompoundInfoBytes;
  if (bytes == Py_None) {
    SetRef(self->_fCurrentTriple, NewRef(gState->exhausted_iter_value.get()));
    return 0;
  }
  // data points into these bytes while evaluating a condition or making a location calls out of
  // this class; the extra reference keeps them alive even if the field is replaced meanwhile.
  const PyRef keep = PyRef::Borrow(bytes);
  const char* const data = PyBytes_AS_STRING(bytes);
  const Py_ssize_t n = PyBytes_GET_SIZE(bytes);
  Py_ssize_t depth = 0;  // shared by the records skipped within one call
  while (true) {
    if (self->_fNextPosition >= n) {
      SetRef(self->_fCurrentTriple, NewRef(gState->exhausted_iter_value.get()));
      return 0;
    }
    const PyRef start_info = PyRef::Steal(ProcessSingleInfoBytesStart(self));
    if (!start_info) return -1;
    // Read only after the prefixes were processed, since that call moves the position.
    const Py_ssize_t start = self->_fNextPosition;
    Py_ssize_t end = -1;
    while (end < 0 && self->_fNextPosition < n) {
      // The position moves past each byte before it is looked at, so after a ";" it already stands
      // on the next record. "a;b" gives "a" from 0 to 1, then "b" from 2 to the end; a final ";"
      // adds no empty record.
      const Py_ssize_t at = self->_fNextPosition++;
      switch (data[at]) {
        case '"':
        case '\'':
          self->_fNextPosition = FindStringLiteralEnd(self, at);
          break;
        case '(':
        case '[':
        case '{':
          // One counter serves all three bracket kinds; whether they pair up is not checked.
          ++depth;
          break;
        case ')':
        case ']':
        case '}':
          --depth;
          break;
        case ';':
          if (depth == 0) end = at;
          break;
        default:
          break;
      }
    }
    // Skipped only now, after the scan: the position has to be past the record's ";" before the
    // next one is tried.
    if (start_info.get() == Py_None) continue;
    const PyRef record = PyRef::Steal(PyBytes_FromStringAndSize(data + start, (end < 0 ? n : end) - start));
    PyObject* const triple =
        record ? PyTuple_Pack(3, PyTuple_GET_ITEM(start_info.get(), 0), PyTuple_GET_ITEM(start_info.get(), 1),
                              record.get())
               : nullptr;
    if (!triple) return -1;
    SetRef(self->_fCurrentTriple, triple);
    return 1;
  }
}

PyObject* GetNext(InfoBytesIter* self) {
  if (AdvanceToNext(self) < 0) return nullptr;
  // The end is reported by returning the exhausted marker; null means an error only.
  return NewRef(self->_fCurrentTriple);
}

PyObject* IterNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const obj =
      NewIterWithNoneFields<InfoBytesIter, &kInfoBytesIterOps, &InfoBytesIter::_fCompoundInfoBytes,
                            &InfoBytesIter::_fDefaultLoc, &InfoBytesIter::_fDefaultScope, &InfoBytesIter::_fEngine,
                            &InfoBytesIter::_fCtx, &InfoBytesIter::_fPrefixFilter>(type, args, kwargs);
  // This field is left out of the list of None fields above because it starts with the not-started
  // marker.
  if (obj) vorn::As<InfoBytesIter>(obj)->_fCurrentTriple = NewRef(gState->not_started_iter_value.get());
  return obj;
}

constexpr auto IterNext = &IterNextOf<InfoBytesIter, GetNext>;

PyMemberDef kIterMembers[] = {
    vorn::Member<&InfoBytesIter::_fCompoundInfoBytes>("_fCompoundInfoBytes", "The compound info bytes walked."),
    vorn::Member<&InfoBytesIter::_fDefaultLoc>("_fDefaultLoc", "The location of a record without prefixes."),
    vorn::Member<&InfoBytesIter::_fDefaultScope>("_fDefaultScope", "The scope of a record without prefixes."),
    vorn::Member<&InfoBytesIter::_fEngine>("_fEngine", "The engine, or None."),
    vorn::Member<&InfoBytesIter::_fCtx>("_fCtx", "The context conditions are evaluated in, or None."),
    vorn::Member<&InfoBytesIter::_fPrefixFilter>("_fPrefixFilter", "The kind filter, or None."),
    vorn::Member<&InfoBytesIter::_fNextPosition>("_fNextPosition", "The index of the next unread byte."),
    vorn::Member<&InfoBytesIter::_fCurrentTriple>("_fCurrentTriple", "(location, scope, record bytes) or a marker."),
    vorn::kMembersEnd};

// Deallocation, traversal and clearing all work from the IterRefs list. A new object field must be
// added there, and also in IterNew and IterInitImpl.
PyType_Slot kIterSlots[] = {
    vorn::DocSlot("_CInfoBytesIter", kRecordIterInitParams, " Iterator over the records of compound info bytes "),
    {Py_tp_new, vorn::SlotFn<&IterNew>},
    {Py_tp_init, vorn::SlotFn<&InitRecordIter<InfoBytesIter, IterInitImpl>>},
    {Py_tp_dealloc, vorn::SlotFn<&IterRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&IterRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&IterRefs::Clear>},
    {Py_tp_iter, vorn::SlotFn<&IterSelf>},
    {Py_tp_iternext, vorn::SlotFn<IterNext>},
    {Py_tp_members, kIterMembers},
    {0, nullptr}};

PyType_Spec kIterSpec{.name = "zorezive.typesolver._CInfoBytesIter",
                      .basicsize = sizeof(InfoBytesIter),
                      .flags = vorn::kFinalGcTypeFlags,
                      .slots = kIterSlots};

}  // namespace

PyObject* LocationFromEncodedUrl(PyObject* encoded) {
  const PyRef url = PyRef::Steal(PyObject_CallOneArg(gState->decode_url.get(), encoded));
  if (!url) return nullptr;
  // An answer that is not bytes means there is no location. ProcessSingleInfoBytesStart then skips
  // the record, as it does when the factory itself answers None.
  if (!PyBytes_Check(url.get())) return NewNone();
  // Bytes of a file name that are not UTF-8 survive as surrogate escapes.
  const PyRef text = PyRef::Steal(
      PyUnicode_DecodeUTF8(PyBytes_AS_STRING(url.get()), PyBytes_GET_SIZE(url.get()), "surrogateescape"));
  if (!text) return nullptr;
  return PyObject_CallOneArg(gState->create_from_url.get(), text.get());
}

// The entries are matched by position, so their order must follow the declaration of the struct.
const InfoBytesIterOps kInfoBytesIterOps{IterDone,
                                         IterInitImpl,
                                         GetNext,
                                         GetCurrentLocation,
                                         GetCurrentScope,
                                         GetCurrentInfoBytes,
                                         GetCurrentKind,
                                         AdvanceToNext,
                                         ProcessSingleInfoBytesStart,
                                         GetLocFromBytes,
                                         FindStringLiteralEnd};

PyObject* InfoBytesIterFor(PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope,
                           PyObject* engine, PyObject* ctx, PyObject* prefix_filter) {
  // Acts like a Python assert and disappears under -O. IterInitImpl would accept None, and the
  // walk would then simply be empty.
  if (!Py_OptimizeFlag && !PyBytes_Check(Obj(compound_ibytes))) {
    PyErr_SetNone(PyExc_AssertionError);
    return nullptr;
  }
  PyRef iter = PyRef::Steal(
      TakeFromPool<InfoBytesIter>(gState->unused_info_bytes_iters.get(), gState->info_bytes_iter_class, IterNew));
  if (!iter) return nullptr;
  if (IterInitImpl(vorn::As<InfoBytesIter>(iter.get()), compound_ibytes, default_loc, default_scope, engine, ctx,
                   prefix_filter) < 0) {
    // The half-set iterator is released by its PyRef here and does not return to the pool.
    return nullptr;
  }
  return iter.release();
}

PyMethodDef kInfoBytesIterRows[] = {
    vorn::MethodNoArgs<&PyNextOf<IterNext>>("__next__", "The next (location, scope, record)."), vorn::kMethodsEnd};

int AddInfoBytesIterClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kIterSpec);
  gState->info_bytes_iter_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  // On failure the class reference stored above is null, and -1 reports it.
  return type ? vorn::binding::PublishOpTable(type, &kInfoBytesIterOps) : -1;
}

}  // namespace zorezive::typesolver
