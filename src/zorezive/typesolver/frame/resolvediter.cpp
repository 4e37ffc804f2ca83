// _CSingleResolvedIter: the resolved symbols a set of records stands for,
// one at a time: over one compound info-bytes value, or over the engine's
// lookup results (each read in the scope where its name was found; a typing
// special form answered by the typing support's class). Records inside a
// specialised class are specialised through its class details.
//
// A lookup result without a key, without a definition or without records
// names nothing to read and is passed over (the engine's own not-found
// answer among them). Iterators are pooled; a second Done of the same
// iterator does nothing.
#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/typesolver/frame/recorditer.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

using Iter = SingleResolvedIterObject;

using IterRefs = vorn::RefFields<Iter, &Iter::_fInfoBytesIter, &Iter::_fSpecializedClsDetails,
                                 &Iter::_fPendingSingleList, &Iter::lookup_results, &Iter::_fEngine, &Iter::_fCtx,
                                 &Iter::_fPrefixFilter>;

// Valid only while _fInfoBytesIter holds an iterator. The cast needs a real InfoBytesIter, so
// callers test the field for None or fill it first.
InfoBytesIter* Inner(Iter* self) { return vorn::As<InfoBytesIter>(self->_fInfoBytesIter); }
// The end of a walk is an ordinary value recognised by identity, which leaves nullptr free to mean
// that an exception is set.
bool Exhausted(PyObject* value) { return value == gState->exhausted_iter_value.get(); }

// None passes for each part. RefuseArgument sets the TypeError and returns false, so the first
// wrong part ends the chain. The filter's name is a parameter because the two initialisers call it
// prefix_filter and kind_filter.
bool CheckParts(PyObject* engine, PyObject* ctx, PyObject* prefix_filter, const char* filter_name) {
  return (engine == Py_None || PyObject_TypeCheck(engine, vorn::AsType(gState->engine_class)) ||
          RefuseArgument(engine, "zorezive.typesolver.CNativeTypeSolverImpl", "engine")) &&
         (ctx == Py_None || IsContext(ctx) || RefuseArgument(ctx, "zorezive.typesolver.CInferContextImpl", "ctx")) &&
         (prefix_filter == Py_None || PyObject_TypeCheck(prefix_filter, vorn::AsType(gState->filter_class)) ||
          RefuseArgument(prefix_filter, "zorezive.typesolver.CSingleInfoFilter", filter_name));
}

// Fields become None, not nullptr, so the code that compares them with Py_None directly keeps
// working. An inner iterator is only released here, not pooled, which is why IterDone runs
// DropInner first. A new object field has to be added here, in IterRefs and in IterNew alike.
void ClearFields(Iter* self) {
  for (PyObject** field : {&self->_fInfoBytesIter, &self->_fSpecializedClsDetails, &self->_fPendingSingleList,
                           &self->lookup_results, &self->_fEngine, &self->_fCtx, &self->_fPrefixFilter}) {
    SetRef(*field, NewNone());
  }
  // The index belongs to lookup_results and is reset whenever that list is replaced or dropped.
  self->next_result = 0;
}

// Hands the inner iterator back to its pool.
int DropInner(Iter* self) {
  // Having no inner iterator counts as success, so callers need no test of their own.
  if (Obj(self->_fInfoBytesIter) == Py_None) return 0;
  // The local reference keeps the inner iterator alive once the field is None. The field is
  // emptied before Done runs, so this iterator no longer points at one that may already be back in
  // the pool, even when Done fails.
  const PyRef inner = PyRef::Borrow(self->_fInfoBytesIter);
  SetRef(self->_fInfoBytesIter, NewNone());
  return vorn::As<InfoBytesIter>(inner.get())->ops->Done(vorn::As<InfoBytesIter>(inner.get()));
}

int IterDone(Iter* self) {
  if (self->in_pool) return 0;  // handed back already: never listed twice
  // Must come before ClearFields, which would release the inner iterator without handing it back.
  // On failure the other fields stay as they are and the iterator is not listed.
  if (DropInner(self) < 0) return -1;
  ClearFields(self);
  // With a full pool this succeeds without listing the iterator, in_pool stays false, and the
  // object goes away with its last reference.
  return GiveBackToPool(self, gState->unused_single_resolved_iters.get());
}

// Finds the class details that GetNext applies to each record it resolves. The old details are
// dropped first, so those of one lookup result cannot be applied to the records of the next.
int InitSpecializedClsInfo(Iter* self, PyObject* loc, PyObject* scope_name, PyObject* engine, PyObject* ctx) {
  SetRef(self->_fSpecializedClsDetails, NewNone());
  // A missing part is no error: the records are then handed out unspecialised.
  if (loc == Py_None || scope_name == Py_None || engine == Py_None || ctx == Py_None) return 0;
  const PyRef cls_name = PyRef::Steal(nf::GetSpecializedClassName(scope_name));
  if (!cls_name) return -1;
  // None here means the scope names no specialised class, so the details stay None.
  if (cls_name.get() == Py_None) return 0;
  PyObject* const support = Obj(vorn::As<EngineObject>(engine)->_fTypingGenericSupport);
  // Checked before the cast, because the operation table is read straight from the object. An
  // engine whose support is None ends here as well.
  if (!PyObject_TypeCheck(support, vorn::AsType(gState->typing_support_class))) {
    PyErr_SetString(PyExc_AttributeError, "the engine has no typing support");
    return -1;
  }
  auto* const typing = vorn::As<api::TypingGenericSupportObject>(support);
  PyObject* const details = typing->ops()->GetClassDetailsByName(typing, loc, cls_name.get(), ctx);
  if (!details) return -1;
  SetRef(self->_fSpecializedClsDetails, details);
  return 0;
}

// Serves both __init__ and SingleResolvedIterFor. As __init__ can be called again on an iterator
// in use, it replaces the state of any earlier walk.
int IterInitImpl(Iter* self, PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope,
                 PyObject* engine, PyObject* ctx, PyObject* prefix_filter) {
  // An optional argument that was left out arrives as nullptr, and Obj turns it into None. The
  // tests below compare with None only.
  compound_ibytes = Obj(compound_ibytes);
  engine = Obj(engine);
  ctx = Obj(ctx);
  prefix_filter = Obj(prefix_filter);
  // Checked before anything is changed, so a refused argument leaves a running walk intact.
  if (!CheckParts(engine, ctx, prefix_filter, "prefix_filter")) return -1;
  if (DropInner(self) < 0) return -1;
  self->in_pool = false;
  SetRef(self->_fEngine, NewRef(engine));
  SetRef(self->_fCtx, NewRef(ctx));
  SetRef(self->_fPrefixFilter, NewRef(prefix_filter));
  SetRef(self->_fPendingSingleList, NewNone());
  SetRef(self->lookup_results, NewNone());
  self->next_result = 0;
  SetRef(self->_fSpecializedClsDetails, NewNone());
  // Without records the inner iterator stays None, and GetNext reports the end on its first call.
  if (compound_ibytes != Py_None) {
    PyObject* const inner =
        InfoBytesIterFor(compound_ibytes, Obj(default_loc), Obj(default_scope), engine, ctx, prefix_filter);
    if (!inner) return -1;
    SetRef(self->_fInfoBytesIter, inner);
    // One compound value has one default scope, so the details are worked out once and hold for
    // the whole walk.
    if (InitSpecializedClsInfo(self, Obj(default_loc), Obj(default_scope), engine, ctx) < 0) return -1;
  }
  return 0;
}

}  // namespace

// Returns a new list, so later changes to the caller's sequence cannot shift next_result or bring
// in unchecked items. The size check is what allows PopNextLookupResultAndGetNext to read items 0
// to 2 without bounds checks.
PyObject* CheckedLookupResults(PyObject* lookup_results) {
  PyRef results = PyRef::Steal(PySequence_List(lookup_results));
  if (!results) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(results.get()); ++i) {
    PyObject* const result = PyList_GET_ITEM(results.get(), i);
    if (!PyTuple_Check(result)) {
      PyErr_Format(PyExc_TypeError, "a lookup result must be a tuple, not %.200s", Py_TYPE(result)->tp_name);
      return nullptr;
    }
    if (PyTuple_GET_SIZE(result) != 3) {
      PyErr_Format(PyExc_ValueError, "a lookup result has 3 elements, not %zd", PyTuple_GET_SIZE(result));
      return nullptr;
    }
  }
  return results.release();
}

namespace {

// Leaves _fInfoBytesIter and _fSpecializedClsDetails alone, so it expects a cleared iterator, such
// as ClearedSingleResolvedIter gives. The inner iterator is made later, one lookup result at a
// time.
int InitWithNameLookupResults(Iter* self, PyObject* lookup_results, PyObject* engine, PyObject* ctx,
                              PyObject* kind_filter) {
  engine = Obj(engine);
  ctx = Obj(ctx);
  kind_filter = Obj(kind_filter);
  if (!CheckParts(engine, ctx, kind_filter, "kind_filter")) return -1;
  PyObject* const results = CheckedLookupResults(lookup_results);
  if (!results) return -1;
  self->in_pool = false;
  SetRef(self->_fEngine, NewRef(engine));
  SetRef(self->_fCtx, NewRef(ctx));
  SetRef(self->_fPrefixFilter, NewRef(kind_filter));
  SetRef(self->_fPendingSingleList, NewNone());
  // An empty list is stored as None, because PopResult reads the item at next_result without a
  // bounds check and takes any list to have one left.
  SetRef(self->lookup_results, PyList_GET_SIZE(results) ? results : (Py_DECREF(results), NewNone()));
  self->next_result = 0;
  return 0;
}

// The next lookup result (nullptr when none is left), read past; the
// results list is dropped once its last result is taken.
PyRef PopResult(Iter* self) {
  PyObject* const results = Obj(self->lookup_results);
  if (results == Py_None) return PyRef();
  // The result gets its own reference before the list may be dropped below. With two results, the
  // first call takes index 0 and leaves next_result at 1; the second takes index 1, reaches 2 and
  // drops the list; a third finds None.
  PyRef result = PyRef::Borrow(PyList_GET_ITEM(results, self->next_result++));
  if (self->next_result >= PyList_GET_SIZE(results)) {
    SetRef(self->lookup_results, NewNone());
    self->next_result = 0;
  }
  return result;
}

// Gives one of three things: a finished symbol for a special form, the first record tuple of the
// result, or the exhausted value. The last may mean only that this one result yields nothing, so
// GetNext looks at lookup_results to tell whether the walk is over.
PyObject* PopNextLookupResultAndGetNext(Iter* self) {
  const PyRef result = PopResult(self);
  if (!result) return NewRef(gState->exhausted_iter_value.get());  // a 3-tuple: checked when the iterator was made
  PyObject* const f = PyTuple_GET_ITEM(result.get(), 0);
  PyObject* const key = PyTuple_GET_ITEM(result.get(), 1);
  PyObject* const ibytes = PyTuple_GET_ITEM(result.get(), 2);
  PyObject* const engine = self->_fEngine;
  // Tested before the checks for a key and records, so a special form is answered even when its
  // lookup result has neither.
  if (f != Py_None && engine != Py_None) {
    PyObject* const support = Obj(vorn::As<EngineObject>(engine)->_fTypingGenericSupport);
    const PyRef special = PyRef::Steal(PyObject_CallMethod(support, "IsSpecialForm", "OO", f, Py_None));
    const int is_special = special ? PyObject_IsTrue(special.get()) : -1;
    if (is_special < 0) return nullptr;
    if (is_special) {
      const PyRef name = PyRef::Steal(PyObject_GetAttrString(f, "name"));
      if (!name) return nullptr;
      // A leading dot is cut off before the name is looked up: ".Union" becomes "Union", while
      // "Union" is passed on unchanged.
      PyRef bare = name;
      if (PyUnicode_Check(name.get()) && PyUnicode_GET_LENGTH(name.get()) > 0 &&
          PyUnicode_READ_CHAR(name.get(), 0) == '.') {
        bare = PyRef::Steal(PyUnicode_Substring(name.get(), 1, PyUnicode_GET_LENGTH(name.get())));
        if (!bare) return nullptr;
      }
      PyRef single = PyRef::Steal(PyObject_CallMethod(support, "GetSingleForSpecialFormName", "O", bare.get()));
      if (!single) return nullptr;
      PyObject* const filter = self->_fPrefixFilter;
      if (filter == Py_None) return single.release();
      // No record was read for a special form, so the filter is applied to the symbol's own bytes.
      // A symbol without bytes counts as not matching.
      PyObject* const single_ibytes =
          PyObject_TypeCheck(single.get(), nf::SingleResolvedInfoClass)
              ? vorn::As<nf::SingleResolvedInfoObject>(single.get())->ibytes
              : Py_None;
      const int matches = PyBytes_Check(single_ibytes)
                              ? vorn::As<FilterObject>(filter)->ops->_Matches(
                                    vorn::As<FilterObject>(filter), single_ibytes)
                              : 0;
      if (matches < 0) return nullptr;
      // A symbol that is filtered out gives the exhausted value, which sends GetNext on to the
      // next lookup result.
      return matches ? single.release() : NewRef(gState->exhausted_iter_value.get());
    }
  }
  // Nothing to read: no key, no definition or no records.
  if (key == Py_None || f == Py_None || ibytes == Py_None ||
      (PyBytes_Check(ibytes) && PyBytes_GET_SIZE(ibytes) == 0)) {
    return NewRef(gState->exhausted_iter_value.get());
  }
  // The records are read in the place given by the key, whereas the class details further down
  // come from the definition's own loc and scope_name.
  const PyRef for_loc = PyRef::Steal(PyObject_GetAttrString(key, "for_loc"));
  const PyRef for_scope = for_loc ? PyRef::Steal(PyObject_GetAttrString(key, "for_scope")) : PyRef();
  if (!for_scope) return nullptr;
  PyObject* const inner =
      InfoBytesIterFor(ibytes, for_loc.get(), for_scope.get(), engine, self->_fCtx, self->_fPrefixFilter);
  if (!inner) return nullptr;
  // Stored before the first read so that DropInner can hand it back if it is empty, and so that
  // later GetNext calls go on with the remaining records.
  SetRef(self->_fInfoBytesIter, inner);
  PyRef t = PyRef::Steal(Inner(self)->ops->GetNext(Inner(self)));
  if (!t) return nullptr;
  // The filter may leave no record at all. The inner iterator then goes back at once, and no class
  // details are looked up.
  if (Exhausted(t.get())) {
    if (DropInner(self) < 0) return nullptr;
    return t.release();
  }
  const PyRef loc = PyRef::Steal(PyObject_GetAttrString(f, "loc"));
  const PyRef scope = loc ? PyRef::Steal(PyObject_GetAttrString(f, "scope_name")) : PyRef();
  // Done once per lookup result, with its first record; the details then stay in place for the
  // rest of its records.
  if (!scope || InitSpecializedClsInfo(self, loc.get(), scope.get(), engine, self->_fCtx) < 0) return nullptr;
  return t.release();
}

// Continues the inner iterator if there is one, then turns to the lookup results, and resolves the
// record it finds. Returns the exhausted value at the end and nullptr only with an exception set.
PyObject* GetNext(Iter* self) {
  PyRef t;
  if (Obj(self->_fInfoBytesIter) == Py_None) {
    t = gState->exhausted_iter_value;
  } else {
    t = PyRef::Steal(Inner(self)->ops->GetNext(Inner(self)));
    if (!t) return nullptr;
    if (Exhausted(t.get()) && DropInner(self) < 0) return nullptr;
  }
  // Passes over results that yield nothing. If the first two of three are empty, the loop pops
  // three times and leaves with the third one's record, although lookup_results is None by then;
  // that test matters only when the last pop was empty too.
  while (Exhausted(t.get())) {
    if (Obj(self->lookup_results) == Py_None) return t.release();
    t = PyRef::Steal(PopNextLookupResultAndGetNext(self));
    if (!t) return nullptr;
    // A special form's symbol is already resolved and is no tuple, so it must leave before the
    // tuple reads below. It is not specialised either.
    if (PyObject_TypeCheck(t.get(), nf::SingleResolvedInfoClass)) return t.release();
  }
  PyObject* const record = PyTuple_GET_ITEM(t.get(), 2);
  // None is let through to the engine; other values that are not bytes are refused.
  if (record != Py_None && !PyBytes_Check(record)) {
    PyErr_Format(PyExc_TypeError, "a record must be bytes, not %.200s", Py_TYPE(record)->tp_name);
    return nullptr;
  }
  PyObject* const engine = self->_fEngine;
  // An iterator may be made without an engine; the lack of one shows only here, when a record has
  // to be resolved.
  if (engine == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute '_SingleResolvedInfo'");
    return nullptr;
  }
  EngineObject* const e = vorn::As<EngineObject>(engine);
  PyRef s = PyRef::Steal(e->ops()->_SingleResolvedInfo(e, record,
                                                       PyTuple_GET_ITEM(t.get(), 0), PyTuple_GET_ITEM(t.get(), 1),
                                                       Py_None, 0));
  if (!s || self->_fSpecializedClsDetails == Py_None) return s.release();
  PyRef s2 = PyRef::Steal(PyObject_CallMethod(self->_fSpecializedClsDetails, "SpecializeSingle", "O", s.get()));
  // The same object coming back means that specialising changed nothing, so the prefix step is
  // skipped. A failed call leaves here too, as nullptr.
  if (!s2 || s2.get() == s.get()) return s2.release();
  // Only a type hint that was really replaced goes through the engine's prefix step; other kinds
  // are returned as SpecializeSingle gave them.
  if (PyObject_TypeCheck(s2.get(), nf::SingleResolvedInfoClass) &&
      vorn::As<nf::SingleResolvedInfoObject>(s2.get())->kind == *nf::kTypeHintKind) {
    return e->ops()->_PopPrefixesFromWithinTypeHint(e, s2.get(),
                                                    self->_fCtx);
  }
  return s2.release();
}

// Used both as tp_new and as the maker that TakeFromPool calls when the pool is empty, so new and
// pooled iterators start with the same None fields.
constexpr auto IterNew =
    &NewIterWithNoneFields<Iter, &kSingleResolvedIterOps, &Iter::_fInfoBytesIter, &Iter::_fSpecializedClsDetails,
                           &Iter::_fPendingSingleList, &Iter::lookup_results, &Iter::_fEngine, &Iter::_fCtx,
                           &Iter::_fPrefixFilter>;
constexpr auto IterNext = &IterNextOf<Iter, GetNext>;

PyObject* PyDone(PyObject* self, PyObject*) { return vorn::NewNoneOrNull(IterDone(vorn::As<Iter>(self))); }

// Unlike Done, this neither hands the inner iterator back nor lists this one in the pool; the
// iterator can be initialised again.
PyObject* PyClear(PyObject* self, PyObject*) {
  ClearFields(vorn::As<Iter>(self));
  return NewNone();
}

// _fRemainingLookupResults: the results not yet read, or None.
PyObject* GetRemaining(PyObject* obj, void*) {
  Iter* const self = vorn::As<Iter>(obj);
  PyObject* const results = Obj(self->lookup_results);
  if (results == Py_None) return NewNone();
  // A copy of the unread part: after one of three results is read, it holds the last two. Changing
  // it does not affect the walk.
  return PyList_GetSlice(results, self->next_result, PyList_GET_SIZE(results));
}

PyMemberDef kIterMembers[] = {
    vorn::Member<&Iter::_fInfoBytesIter>("_fInfoBytesIter", "The records being walked, or None."),
    vorn::Member<&Iter::_fSpecializedClsDetails>("_fSpecializedClsDetails",
                                                 "The details of the specialised class of the records, or None."),
    vorn::Member<&Iter::_fPendingSingleList>("_fPendingSingleList", "Always None."),
    vorn::Member<&Iter::_fEngine>("_fEngine", "The engine, or None."),
    vorn::Member<&Iter::_fCtx>("_fCtx", "The context of the walk, or None."),
    vorn::Member<&Iter::_fPrefixFilter>("_fPrefixFilter", "The kind filter, or None."),
    vorn::kMembersEnd};

// lookup_results is published through a getter rather than as a member, because the stored list
// still contains the results already read.
PyGetSetDef kIterGetSets[] = {
    {"_fRemainingLookupResults", GetRemaining, nullptr, "The lookup results not yet read, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyType_Slot kIterSlots[] = {
    vorn::DocSlot("_CSingleResolvedIter", kRecordIterInitParams, " Iterator over the resolved symbols of records "),
    {Py_tp_new, vorn::SlotFn<IterNew>},
    {Py_tp_init, vorn::SlotFn<&InitRecordIter<Iter, IterInitImpl>>},
    {Py_tp_dealloc, vorn::SlotFn<&IterRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&IterRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&IterRefs::Clear>},
    {Py_tp_iter, vorn::SlotFn<&IterSelf>},
    {Py_tp_iternext, vorn::SlotFn<IterNext>},
    {Py_tp_members, kIterMembers},
    {Py_tp_getset, kIterGetSets},
    {0, nullptr}};

PyType_Spec kIterSpec{.name = "zorezive.typesolver._CSingleResolvedIter",
                      .basicsize = sizeof(Iter),
                      .flags = vorn::kFinalGcTypeFlags,
                      .slots = kIterSlots};

}  // namespace

// Filled by position, so the order must follow the fields of SingleResolvedIterOps.
// NewIterWithNoneFields puts this table's address into each iterator.
const SingleResolvedIterOps kSingleResolvedIterOps{IterDone,    IterInitImpl, InitWithNameLookupResults,
                                                   PopNextLookupResultAndGetNext, GetNext,
                                                   InitSpecializedClsInfo};

// The result still needs one of the two initialisers; until then its fields are None and it yields
// nothing.
PyObject* ClearedSingleResolvedIter() {
  return TakeFromPool<Iter>(gState->unused_single_resolved_iters.get(), gState->single_resolved_iter_class, IterNew);
}

PyObject* SingleResolvedIterFor(PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope,
                                PyObject* engine, PyObject* ctx, PyObject* prefix_filter) {
  PyRef iter = PyRef::Steal(ClearedSingleResolvedIter());
  // If initialising fails, the reference is dropped without Done, so the iterator is released
  // instead of returning to the pool.
  if (!iter || IterInitImpl(vorn::As<Iter>(iter.get()), compound_ibytes, default_loc, default_scope, engine, ctx,
                            prefix_filter) < 0) {
    return nullptr;
  }
  return iter.release();
}

PyObject* SingleResolvedIterForLookupResults(PyObject* lookup_results, PyObject* engine, PyObject* ctx,
                                             PyObject* kind_filter) {
  PyRef iter = PyRef::Steal(ClearedSingleResolvedIter());
  if (!iter || InitWithNameLookupResults(vorn::As<Iter>(iter.get()), lookup_results, engine, ctx, kind_filter) < 0) {
    return nullptr;
  }
  return iter.release();
}

PyMethodDef kSingleResolvedIterRows[] = {
    vorn::MethodNoArgs<&PyDone>("Done", "Hands the iterator back to its pool."),
    vorn::MethodNoArgs<&PyClear>("_Clear", "Sets every field to None."),
    vorn::MethodNoArgs<&PyNextOf<IterNext>>("__next__", "The next resolved symbol."),
    vorn::kMethodsEnd};

int AddSingleResolvedIterClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kIterSpec);
  // Stored for TakeFromPool, which makes new iterators from this class. If the type could not be
  // made, the slot is left empty and -1 is returned.
  gState->single_resolved_iter_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kSingleResolvedIterOps) : -1;
}

}  // namespace zorezive::typesolver
