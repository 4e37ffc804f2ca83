// _CNestRecordIter: the scope records that may define a name used in a leaf
// scope, in the order a lookup consults them: the leaf, the enclosing
// scopes Python lets it see, the module, what star imports and a package
// bring in, the builtins. In attribute mode: the records an attribute of the
// object the leaf names may come from. Records are fetched through the
// engine one step ahead at most; iterators are pooled.
//
// The two queues are read from a position and compacted as they drain, so
// a long queue costs time linear in its length. Star-import sources are
// followed depth first up to a fixed depth; past it the context is marked
// incomplete instead of recursing further.
#include <cstring>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/nestrecord/nestrecord_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/typesolver/frame/recorditer.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

namespace tk = textkit_api;
using Iter = NestRecordIter;

// Star-import sources of sources are followed this deep.
constexpr int kMaxStarImportDepth = 64;

using IterRefs = vorn::RefFields<Iter, &Iter::_fEngine, &Iter::_fCtx, &Iter::fLeafLoc, &Iter::fLeafScope,
                                 &Iter::_fNextScope, &Iter::_fInfoForNextScope, &Iter::_fPendingNextInfoList,
                                 &Iter::_fRemainingClassScopeList, &Iter::_fPairsSeen,
                                 &Iter::star_names_seen>;

// Does not test for None. Callers must have gone through NeedEngine first, directly or through
// GetRecord.
EngineObject* Engine(Iter* self) { return vorn::As<EngineObject>(self->_fEngine); }

// The engine, or nullptr with AttributeError naming what was asked of it.
EngineObject* NeedEngine(Iter* self, const char* what) {
  if (self->_fEngine != Py_None) return Engine(self);
  PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", what);
  return nullptr;
}

// Two things can be missing: the engine, reported under "_fLocCache", or its cache, reported under
// the name passed in. The result is borrowed.
nf::LocationCacheObject* LocCache(Iter* self, const char* what) {
  EngineObject* const e = NeedEngine(self, "_fLocCache");
  if (!e) return nullptr;
  PyObject* const cache = Obj(e->_fLocCache);
  if (cache != Py_None) return vorn::As<nf::LocationCacheObject>(cache);
  PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", what);
  return nullptr;
}

// An unchecked cast: None must be ruled out before. CheckedRecord makes sure that what the engine
// and the cache answer fits it.
nr::NestRecordObject* Record(PyObject* obj) { return vorn::As<nr::NestRecordObject>(obj); }
nr::NestRecordKeyObject* KeyOf(PyObject* record) {
  return vorn::As<nr::NestRecordKeyObject>(Record(record)->key);
}

// An engine call's record: a CNestRecord or None, else TypeError.
PyRef CheckedRecord(PyObject* record, const char* source) {
  // Takes over the caller's reference. A null passes through with its error still set, so an
  // engine call can be wrapped directly.
  PyRef owned = PyRef::Steal(record);
  if (!owned || owned.get() == Py_None || PyObject_TypeCheck(owned.get(), nr::NestRecordClass)) return owned;
  PyErr_Format(PyExc_TypeError, "%s answered %.200s, not a CNestRecord or None", source,
               Py_TYPE(owned.get())->tp_name);
  return PyRef();
}

// An empty PyRef means an error, None a scope without a record. Nothing is queued or marked as
// seen here; that is left to FetchScope and its callers.
PyRef GetRecord(Iter* self, PyObject* loc, PyObject* scope) {
  EngineObject* const e = NeedEngine(self, "GetNestRecord");
  if (!e) return PyRef();
  return CheckedRecord(e->ops()->GetNestRecord(e, loc, scope, self->_fCtx, 0), "GetNestRecord");
}

int IsDef(Iter* self, PyObject* loc, PyObject* scope) {
  EngineObject* const e = NeedEngine(self, "GetIsDef");
  return e ? e->ops()->GetIsDef(e, loc, scope, self->_fCtx) : -1;
}

// Whether a record's kind, or else the engine, says the scope is a def.
int ScopeIsDef(Iter* self, PyObject* record, PyObject* scope) {
  // A kind stored in the record saves the engine call. The leaf's location serves for every scope
  // asked about, because the enclosing scopes lie in the same file.
  if (record != Py_None && Record(record)->scope_kind != 0) return nf::IsDefKind(Record(record)->scope_kind);
  return IsDef(self, self->fLeafLoc, scope);
}

// Anything that is not text equals only itself, so None matches None and never a name.
bool SameText(PyObject* a, PyObject* b) {
  return a == b || (PyUnicode_Check(a) && PyUnicode_Check(b) && PyUnicode_Compare(a, b) == 0);
}

// ---- the two queues ----

int Append(PyObject*& list, PyObject* value) {
  // The list is created on first use, so a walk that queues nothing allocates none. The field is
  // passed by reference because it may be replaced here.
  if (list == Py_None) {
    PyObject* const fresh = PyList_New(0);
    if (!fresh) return -1;
    SetRef(list, fresh);
  }
  return PyList_Append(list, value);
}

// Drops the elements read so far from the front of the list.
int Compact(PyObject* list, Py_ssize_t& head) {
  if (head == 0 || list == Py_None) return 0;
  const Py_ssize_t read = head;
  // Reset before the slice is deleted: releasing the elements can run other code, which must
  // already find the head and the shortened list in step.
  head = 0;
  return PyList_SetSlice(list, 0, read, nullptr);
}

// Elements before head have been read but may still be in the list, so its plain size would count
// too many.
Py_ssize_t Unread(PyObject* list, Py_ssize_t head) { return list == Py_None ? 0 : PyList_GET_SIZE(list) - head; }

// The first unread element (a new reference); the list must have one.
PyObject* PopFront(PyObject* list, Py_ssize_t& head) {
  // The caller's own reference is taken before compacting, which drops the one the list holds.
  PyObject* const value = NewRef(PyList_GET_ITEM(list, head));
  ++head;
  // Compacting waits until at least 32 elements and at least half of the list are read, so it
  // never moves more elements than were read since the last time. With 100 elements it happens at
  // head 50 and leaves 50, then at head 32 and leaves 18.
  if (head >= 32 && head * 2 >= PyList_GET_SIZE(list) && Compact(list, head) < 0) {
    Py_DECREF(value);
    return nullptr;
  }
  return value;
}

int AddPair(Iter* self, PyObject* loc, PyObject* scope) {
  const PyRef pair = PyRef::Steal(PyTuple_Pack(2, loc, scope));
  if (!pair) return -1;
  // The set is made with the first pair. Pairs are compared by value, so an equal location held in
  // another object counts as seen.
  if (self->_fPairsSeen == Py_None) {
    PyObject* const fresh = PySet_New(nullptr);
    if (!fresh) return -1;
    SetRef(self->_fPairsSeen, fresh);
  }
  return PySet_Add(self->_fPairsSeen, pair.get());
}

// 1 when the pair was seen, 0 when not, -1.
int PairSeen(Iter* self, PyObject* loc, PyObject* scope) {
  // No set yet means no pair was ever added, and asking does not create one.
  if (self->_fPairsSeen == Py_None) return 0;
  const PyRef pair = PyRef::Steal(PyTuple_Pack(2, loc, scope));
  return pair ? PySet_Contains(self->_fPairsSeen, pair.get()) : -1;
}

// 1 when the pair was seen (0 after adding it), -1.
int SeenOrAdd(Iter* self, PyObject* loc, PyObject* scope) {
  const int seen = PairSeen(self, loc, scope);
  if (seen != 0) return seen;
  return AddPair(self, loc, scope) < 0 ? -1 : 0;
}

// ---- set-up ----

void ClearObjectFields(Iter* self) {
  // Fields are set to None rather than null, which the None tests throughout the class rely on.
  // in_pool is left alone; InitImpl and the pool functions look after it.
  for (PyObject** field : {&self->_fEngine, &self->_fCtx, &self->fLeafLoc, &self->fLeafScope, &self->_fNextScope,
                           &self->_fInfoForNextScope, &self->_fPendingNextInfoList, &self->_fRemainingClassScopeList,
                           &self->_fPairsSeen, &self->star_names_seen}) {
    SetRef(*field, NewNone());
  }
  self->fLeafIsInstance = self->fLeafIsClass = self->_fIncludeBuiltins = 0;
  self->_fAttribResolution = self->_fLeafOnly = self->_fSkipImportStar = 0;
  // The heads must go back to 0 together with the lists, or a new list would be read from the old
  // position.
  self->pending_head = self->class_head = 0;
  self->star_depth = 0;
}

bool CheckParts(PyObject* engine, PyObject* ctx) {
  return (engine == Py_None || PyObject_TypeCheck(engine, vorn::AsType(gState->engine_class)) ||
          RefuseArgument(engine, "zorezive.typesolver.CNativeTypeSolverImpl", "engine")) &&
         (ctx == Py_None || IsContext(ctx) || RefuseArgument(ctx, "zorezive.typesolver.CInferContextImpl", "ctx"));
}

// The scope as text: UTF-8 bytes decoded, None kept, anything else refused.
PyObject* ScopeText(PyObject* scope) {
  if (scope == Py_None || PyUnicode_Check(scope) || PyBytes_Check(scope)) return tk::AsStr(scope, 0, tk::kToEnd);
  PyErr_Format(PyExc_TypeError, "Argument 'scope' has incorrect type (expected str, bytes or None, got %.200s)",
               Py_TYPE(scope)->tp_name);
  return nullptr;
}

// Common set-up for the constructor, the factory and Blank. Whatever can refuse an argument runs
// before the fields are cleared, so a refused call leaves the iterator as it was.
int InitImpl(Iter* self, PyObject* loc, PyObject* scope, PyObject* engine, PyObject* ctx, int include_builtins,
             int attrib_resolution, int leaf_only, int skip_import_star) {
  loc = Obj(loc);
  engine = Obj(engine);
  ctx = Obj(ctx);
  PyObject* const text = ScopeText(Obj(scope));
  if (!text) return -1;
  const PyRef leaf_scope = PyRef::Steal(text);
  if (!CheckParts(engine, ctx)) return -1;
  // The arguments may be borrowed from this very iterator's fields, and clearing those could
  // release the last reference.
  const PyRef keep_loc = PyRef::Borrow(loc), keep_engine = PyRef::Borrow(engine), keep_ctx = PyRef::Borrow(ctx);
  ClearObjectFields(self);
  self->in_pool = false;
  SetRef(self->fLeafLoc, NewRef(loc));
  SetRef(self->fLeafScope, leaf_scope.NewRef());
  // Attribute mode switches the builtins off: with both flags set, 0 is stored. NextScope
  // therefore never gives the builtins scope for an attribute.
  self->_fIncludeBuiltins = include_builtins && !attrib_resolution;
  SetRef(self->_fEngine, NewRef(engine));
  SetRef(self->_fCtx, NewRef(ctx));
  SetRef(self->_fNextScope, leaf_scope.NewRef());
  self->_fAttribResolution = attrib_resolution != 0;
  self->_fLeafOnly = leaf_only != 0;
  self->_fSkipImportStar = skip_import_star != 0;
  // The leaf is fetched at once only when both location and scope are known. Internal steps go
  // through the ops table, here as elsewhere in the class.
  if (loc != Py_None && leaf_scope.get() != Py_None) return self->ops->_InitNonBlank(self);
  return 0;
}

// Drops every reference by initialising with None. InitImpl also takes the iterator out of the
// in_pool state, so IterDone must blank it before handing it back, not after.
int Blank(Iter* self) { return InitImpl(self, Py_None, Py_None, Py_None, Py_None, 0, 0, 0, 0); }

int IterDone(Iter* self) {
  if (self->in_pool) return 0;  // handed back already: never listed twice
  if (Blank(self) < 0) return -1;
  return GiveBackToPool(self, gState->unused_nest_record_iters.get());
}

// Prepares the first GetNext. Afterwards either _fInfoForNextScope holds the leaf's record and the
// chain starts there, or the queues hold what is to be yielded and _fNextScope tells whether a
// chain follows.
int InitNonBlank(Iter* self) {
  PyObject* const leaf_scope = self->fLeafScope;
  const int top = nf::IsTopLevelModuleScope(leaf_scope);
  if (top < 0) return -1;
  if (self->_fAttribResolution && !top) {
    const int instance = nf::IsInstanceScope(leaf_scope);
    if (instance < 0) return -1;
    if (instance) {
      self->fLeafIsInstance = 1;
      if (self->ops->_AddInstanceScopesToExtraList(self, self->fLeafLoc, leaf_scope) < 0) return -1;
      // No next scope means no chain: only the queued instance scopes are yielded, then the walk
      // ends.
      SetRef(self->_fNextScope, NewNone());
      return 0;
    }
  }
  // Fetched with its extras, so star-import sources may be queued before the leaf itself is
  // yielded. GetNext still gives the leaf first, because it leaves the queue alone while
  // _fInfoForNextScope is set.
  const PyRef record = PyRef::Steal(self->ops->_FetchScope(self, self->fLeafLoc, leaf_scope, 1));
  if (!record) return -1;
  if (record.get() == Py_None) {
    if (Unread(self->_fPendingNextInfoList, self->pending_head) == 0) {
      // A missing leaf with nothing queued is still reported: the walk yields a single None and
      // then ends.
      if (self->ops->_AddToPendingList(self, Py_None, 0) < 0) return -1;
      SetRef(self->_fNextScope, NewNone());
    } else {
      SetRef(self->_fInfoForNextScope, NewNone());  // the chain goes on from the module top level
    }
    return 0;
  }
  SetRef(self->_fInfoForNextScope, record.NewRef());
  // A module needs no class or def decision. In attribute mode too its own record comes first, and
  // NextScope adds the attributes of the module object afterwards.
  if (top) return 0;
  const signed char kind = Record(record.get())->scope_kind;
  if (kind != 0) {
    self->fLeafIsClass = kind == *nf::kClassKind;
  } else {
    const int is_def = IsDef(self, self->fLeafLoc, leaf_scope);
    if (is_def < 0) return -1;
    // A scope of unknown kind that the engine does not call a def is treated as a class.
    self->fLeafIsClass = !is_def;
  }
  if (!self->_fAttribResolution) return 0;
  // In attribute mode the leaf does not go through the chain. A class comes back through the
  // queues that _InitForClassAttribResolution fills; for a def only the attributes of function
  // objects are wanted, not its local names.
  SetRef(self->_fInfoForNextScope, NewNone());
  const int queued = self->fLeafIsClass ? self->ops->_InitForClassAttribResolution(self, record.get())
                                        : self->ops->_AddNonInstanceScopeBasesToExtraList(self, 1);
  if (queued < 0) return -1;
  SetRef(self->_fNextScope, NewNone());
  return 0;
}

// ---- attribute mode ----

int AddInstanceScopesToExtraList(Iter* self, PyObject* loc, PyObject* scope) {
  EngineObject* const e = NeedEngine(self, "_GetInstanceScopeList");
  if (!e) return -1;
  const PyRef scopes = PyRef::Steal(e->ops()->_GetInstanceScopeList(e, loc, scope, self->_fCtx));
  if (!scopes) return -1;
  // No scope list is not an error; nothing is queued and the walk goes on.
  if (scopes.get() == Py_None) return 0;
  const PyRef seq = PyRef::Steal(PySequence_Fast(scopes.get(), "the instance scope list must be a sequence"));
  if (!seq) return -1;
  Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  if (self->_fLeafOnly && n > 1) n = 1;  // the engine keeps its list: it is not shortened
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Appended directly, so neither star-import sources nor package records of these scopes are
    // queued.
    if (Append(self->_fPendingNextInfoList, PySequence_Fast_GET_ITEM(seq.get(), i)) < 0) return -1;
  }
  return 0;
}

// (location, defined scope name) of a class details record's primary
// definition.
PyRef PrimaryPair(PyObject* details) {
  // Each lookup runs only if the one before it succeeded. An empty result therefore always comes
  // with the error of the first lookup that failed.
  const PyRef primary = PyRef::Steal(PyObject_GetAttrString(details, "fPrimarySingle"));
  const PyRef loc = primary ? PyRef::Steal(PyObject_GetAttrString(primary.get(), "loc")) : PyRef();
  const PyRef defined = loc ? PyRef::Steal(PyObject_GetAttrString(details, "fDefinedScopeName")) : PyRef();
  return defined ? PyRef::Steal(PyTuple_Pack(2, loc.get(), defined.get())) : PyRef();
}

// Lines up the class itself and then its bases. The class's own record is queued when it is the
// primary definition; everything else is listed as (location, scope) pairs, which GetNext fetches
// one at a time.
int InitForClassAttribResolution(Iter* self, PyObject* record) {
  PyObject* const fresh = PyList_New(0);
  if (!fresh) return -1;
  SetRef(self->_fRemainingClassScopeList, fresh);
  self->class_head = 0;
  EngineObject* const e = NeedEngine(self, "_fTypingGenericSupport");
  if (!e) return -1;
  PyObject* const support = Obj(e->_fTypingGenericSupport);
  if (!PyObject_TypeCheck(support, vorn::AsType(gState->typing_support_class))) {
    PyErr_SetString(PyExc_AttributeError, "the engine has no typing support");
    return -1;
  }
  auto* const typing = vorn::As<api::TypingGenericSupportObject>(support);
  nr::NestRecordKeyObject* const key = KeyOf(record);
  const PyRef details =
      PyRef::Steal(typing->ops()->GetClassDetailsByName(typing, key->for_loc, key->for_scope, self->_fCtx));
  if (!details) return -1;
  // Without class details the pair list stays empty and nothing is queued here.
  if (details.get() == Py_None) return 0;
  const PyRef primary = PrimaryPair(details.get());
  if (!primary) return -1;
  // Decides whether the record at hand is already the primary definition. If so it is queued as it
  // is, which saves fetching it again; if not, the primary definition is listed in its place.
  int same = PyObject_RichCompareBool(nr::RecordLoc(Record(record)), PyTuple_GET_ITEM(primary.get(), 0), Py_EQ);
  if (same < 0) return -1;
  same = same && SameText(key->for_scope, PyTuple_GET_ITEM(primary.get(), 1));
  const int queued = same ? self->ops->_AddToPendingList(self, record, 1)
                          : PyList_Append(self->_fRemainingClassScopeList, primary.get());
  if (queued < 0) return -1;
  // With leaf_only the walk stops at the class itself, so the list of bases is not even read.
  if (self->_fLeafOnly) return 0;
  const PyRef bases = PyRef::Steal(PyObject_GetAttrString(details.get(), "fAllBaseDetailsList"));
  const PyRef seq = bases ? PyRef::Steal(PySequence_Fast(bases.get(), "fAllBaseDetailsList must be a sequence"))
                          : PyRef();
  if (!seq) return -1;
  // The order of the list is kept, because it becomes the order in which a lookup sees the bases.
  // The size is read again on each round, since the attribute lookups in PrimaryPair can run other
  // code.
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
    const PyRef pair = PrimaryPair(PySequence_Fast_GET_ITEM(seq.get(), i));
    if (!pair || PyList_Append(self->_fRemainingClassScopeList, pair.get()) < 0) return -1;
  }
  return 0;
}

// Queues the attributes the leaf has as an object in its own right: those of a module, a function
// or a class object. They are the instance scopes of the class chosen below, found in the types or
// the builtins location.
int AddNonInstanceScopeBasesToExtraList(Iter* self, int leaf_is_def) {
  State& s = *gState;
  nf::LocationCacheObject* const cache = LocCache(self, "GetTypesLoc");
  if (!cache) return -1;
  const int top = nf::IsTopLevelModuleScope(self->fLeafScope);
  if (top < 0) return -1;
  PyObject* cls = nullptr;
  // Tells whether the chosen class is the whole answer. It is for modules and functions; for an
  // old-style class object the builtins type is added as well.
  bool final = true;
  if (top) {
    cls = s.text_module_type.get();
  } else if (leaf_is_def) {
    cls = s.text_function_type.get();
  } else {
    const int major = cache->ops()->GetPythonMajorVersion(cache);
    // The version number may itself be negative without an error, so the pending exception
    // decides.
    if (major < 0 && PyErr_Occurred()) return -1;
    // No configured version (0) reads as Python 3: no old-style classes.
    if (major == 1 || major == 2) {
      // With major version 2 both text_class_type from the types location and text_type from the
      // builtins are queued, in that order. With version 3 cls stays null and only the second is.
      cls = s.text_class_type.get();
      final = false;
    }
  }
  if (cls) {
    const PyRef types = PyRef::Steal(cache->ops()->GetTypesLoc(cache));
    if (!types) return -1;
    if (types.get() != Py_None) {
      const PyRef inst = PyRef::Steal(nf::GetInstanceNameForClass(cls));
      if (!inst || self->ops->_AddInstanceScopesToExtraList(self, types.get(), inst.get()) < 0) return -1;
    }
    // Reached even when there is no types location: a module or function then gets nothing, rather
    // than the attributes of a class object.
    if (final) return 0;
  }
  const PyRef builtins = PyRef::Steal(nf::GetBuiltinLoc(cache));
  if (!builtins) return -1;
  if (builtins.get() == Py_None) return 0;
  // Class objects end here, whatever their version: they are looked up as instances of text_type
  // in the builtins location.
  const PyRef inst = PyRef::Steal(nf::GetInstanceNameForClass(s.text_type.get()));
  return inst ? self->ops->_AddInstanceScopesToExtraList(self, builtins.get(), inst.get()) : -1;
}

// ---- walking ----

PyObject* NextScope(Iter* self, PyObject* scope_name, PyObject* record) {
  State& s = *gState;
  // The builtins are the last link of the chain; a pair of None tells GetNext to stop.
  if (SameText(scope_name, s.text_builtins_scope.get())) return PyTuple_Pack(2, Py_None, Py_None);
  const int top = nf::IsTopLevelModuleScope(scope_name);
  if (top < 0) return nullptr;
  // Climbs from a nested scope to the nearest enclosing one that is visible. Only name lookups do
  // this; in attribute mode the enclosing scopes are irrelevant.
  if (!self->_fAttribResolution && !top) {
    PyRef current = PyRef::Borrow(scope_name);
    int started_in_def = -1;  // decided when first needed
    while (true) {
      const PyRef parent = PyRef::Steal(nf::ParentScopeName(current.get()));
      if (!parent) return nullptr;
      const int parent_top = nf::IsTopLevelModuleScope(parent.get());
      if (parent_top < 0) return nullptr;
      // A parent name no shorter than its child would never reach the top.
      if (parent_top || PyUnicode_GET_LENGTH(parent.get()) >= PyUnicode_GET_LENGTH(current.get())) {
        // The module's record is left as None, so GetNext fetches it later through _FetchScope,
        // which also queues its star imports and marks it as seen.
        return PyTuple_Pack(2, *nf::kModuleScopeName, Py_None);
      }
      const PyRef parent_record = GetRecord(self, self->fLeafLoc, parent.get());
      if (!parent_record) return nullptr;
      if (parent_record.get() != Py_None) {
        const int parent_is_def = ScopeIsDef(self, parent_record.get(), parent.get());
        if (parent_is_def < 0) return nullptr;
        // An enclosing def is always visible. A class is passed over when the walk leaves a def:
        // from method f in class C the module comes next, while from a class D directly inside C
        // the next scope is C.
        if (parent_is_def) return PyTuple_Pack(2, parent.get(), parent_record.get());
        // Asked about the scope this call started from, not the one reached so far, and only once
        // a class is met, because it can cost an engine call.
        if (started_in_def < 0 && (started_in_def = ScopeIsDef(self, record, scope_name)) < 0) return nullptr;
        if (!started_in_def) return PyTuple_Pack(2, parent.get(), parent_record.get());
      }
      current = parent;
    }
  }
  if (self->_fIncludeBuiltins) {
    nf::LocationCacheObject* const cache = LocCache(self, "IsBuiltinLoc");
    if (!cache) return nullptr;
    const int builtin = cache->ops()->IsBuiltinLoc(cache, self->fLeafLoc);
    if (builtin < 0) return nullptr;
    // A walk that already runs in the builtins file does not read it a second time.
    if (!builtin) return PyTuple_Pack(2, s.text_builtins_scope.get(), Py_None);
  }
  if (self->_fAttribResolution) {
    const int instance = nf::IsInstanceScope(self->fLeafScope);
    if (instance < 0) return nullptr;
    // This happens at the end of the chain, so the module's own names are yielded before the
    // attributes of module objects. Instance leaves got their scopes in _InitNonBlank already.
    if (!instance && self->ops->_AddNonInstanceScopeBasesToExtraList(self, 0) < 0) return nullptr;
  }
  return PyTuple_Pack(2, Py_None, Py_None);
}

// Serves three sources in a fixed order: queued records, class pairs, then the scope chain. A
// yielded None stands for a missing record; the end is the exhausted marker, and null is an error.
PyObject* GetNext(Iter* self) {
  // Queued records wait while a chain record is already at hand, because they may be the extras of
  // that very record and must not overtake it.
  if (self->_fInfoForNextScope == Py_None && Unread(self->_fPendingNextInfoList, self->pending_head) > 0) {
    return PopFront(self->_fPendingNextInfoList, self->pending_head);
  }
  if (Unread(self->_fRemainingClassScopeList, self->class_head) > 0) {
    const PyRef pair = PyRef::Steal(PopFront(self->_fRemainingClassScopeList, self->class_head));
    if (!pair) return nullptr;
    // With the last pair taken, the attributes of class objects are queued. They come out after
    // the scope fetched below, so a class's own and inherited names win.
    if (Unread(self->_fRemainingClassScopeList, self->class_head) == 0 &&
        self->ops->_AddNonInstanceScopeBasesToExtraList(self, 0) < 0) {
      return nullptr;
    }
    // Scripts receive this very list from the _fRemainingClassScopeList getter and can change it,
    // so the shape is checked before the items are read.
    if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
      PyErr_SetString(PyExc_TypeError, "a class scope must be a (location, scope name) pair");
      return nullptr;
    }
    return self->ops->_FetchScope(self, PyTuple_GET_ITEM(pair.get(), 0), PyTuple_GET_ITEM(pair.get(), 1), 0);
  }
  if (self->_fNextScope == Py_None) {
    // The end drops all references but does not return the iterator to the pool. _fNextScope stays
    // None, so each further call ends here again.
    if (Blank(self) < 0) return nullptr;
    return NewRef(gState->exhausted_iter_value.get());
  }
  PyRef record;
  if (self->_fInfoForNextScope != Py_None) {
    // The reference moves out of the field, and None is put back at once so that the field is
    // never read after release.
    record = PyRef::Steal(self->_fInfoForNextScope);
    self->_fInfoForNextScope = NewNone();
  } else {
    record = PyRef::Steal(self->ops->_FetchScope(self, self->fLeafLoc, self->_fNextScope, 1));
    if (!record) return nullptr;
  }
  // Ends the chain, not the walk: extras queued for the leaf are still yielded by the calls that
  // follow.
  if (self->_fLeafOnly) {
    SetRef(self->_fNextScope, NewNone());
    return record.release();
  }
  // Held separately because the field is replaced below, and _GetNextScope may run code that
  // reaches this iterator.
  const PyRef current = PyRef::Borrow(self->_fNextScope);
  const PyRef next = PyRef::Steal(self->ops->_GetNextScope(self, current.get(), record.get()));
  if (!next) return nullptr;
  if (!PyTuple_Check(next.get()) || PyTuple_GET_SIZE(next.get()) != 2) {
    PyErr_SetString(PyExc_TypeError, "_GetNextScope must give a pair");
    return nullptr;
  }
  PyObject* const next_record = PyTuple_GET_ITEM(next.get(), 1);
  SetRef(self->_fNextScope, NewRef(PyTuple_GET_ITEM(next.get(), 0)));
  SetRef(self->_fInfoForNextScope, NewRef(next_record));
  // A record found while climbing came from GetRecord, which queues no extras, so that is made up
  // for here. When the record is None, _FetchScope does it on the next call.
  if (next_record != Py_None && self->ops->_AddExtraToPendingList(self, next_record) < 0) return nullptr;
  return record.release();
}

// Whether the last "/"-separated part of the location's URL starts with
// "__init__".
int IsPackageInit(PyObject* loc) {
  const PyRef url = PyRef::Steal(PyObject_GetAttr(loc, gState->name_url.get()));
  if (!url) return -1;
  const PyRef text = PyRef::Steal(tk::AsUtf8(url.get(), 0, tk::kToEnd));
  if (!text) return -1;
  if (!PyBytes_Check(text.get())) return 0;
  const char* const data = PyBytes_AS_STRING(text.get());
  const char* const slash = std::strrchr(data, '/');
  // Only the first eight bytes are compared, so "pkg/__init__.py" matches with whatever extension
  // it has. Without a slash the whole text is tested.
  return std::strncmp(slash ? slash + 1 : data, "__init__", 8) == 0;
}

// Whether the last part of a scope name carries an index ("|").
int LeafHasIndex(PyObject* scope_name) {
  const PyRef leaf = PyRef::Steal(nf::LeafScopeName(scope_name));
  if (!leaf) return -1;
  if (!PyUnicode_Check(leaf.get())) return 0;
  const Py_ssize_t at = PyUnicode_FindChar(leaf.get(), '|', 0, PyUnicode_GET_LENGTH(leaf.get()), 1);
  // PyUnicode_FindChar answers -1 for "not there" and -2 for an error, and only the latter is
  // passed on as a failure.
  return at == -2 ? -1 : at >= 0;
}

// Fetches one scope, whatever its sort. A name without an index that has no record is retried with
// indexes; a missing module may still add its package's record to the queue. None means nothing
// was found.
PyObject* FetchScope(Iter* self, PyObject* loc, PyObject* scope_name, int queue_extras) {
  if (SameText(scope_name, gState->text_builtins_scope.get())) return self->ops->_FetchBuiltins(self);
  if (loc == Py_None) return NewNone();
  PyRef record = GetRecord(self, loc, scope_name);
  if (!record) return nullptr;
  const int top = nf::IsTopLevelModuleScope(scope_name);
  if (top < 0) return nullptr;
  if (record.get() == Py_None) {
    if (!top) {
      const int indexed = LeafHasIndex(scope_name);
      if (indexed < 0) return nullptr;
      // Only names without an index go on to the indexed lookup. It calls back into this method
      // with indexed names, which stop at the None below, so the two do not call each other
      // endlessly.
      if (!indexed) return self->ops->_FetchNonGlobalNoIndexScope(self, loc, scope_name, queue_extras);
    } else {
      const int init = IsPackageInit(loc);
      if (init < 0 || (init && self->ops->_AddImplicitPackageInfoToExtraList(self, loc) < 0)) return nullptr;
    }
    return NewNone();
  }
  // Marks the whole module as read, so a star import of it is skipped by QueueStarSource. This
  // must come before the extras: if a imports * from b and b from a, the way back to a ends here.
  if (top && AddPair(self, loc, *nf::kWildcardScope) < 0) return nullptr;
  if (queue_extras && self->ops->_AddExtraToPendingList(self, record.get()) < 0) return nullptr;
  return record.release();
}

// Collects the several definitions of one name. With indexes 0, 1 and 2 present and 3 missing, it
// returns 0, queues 1 and 2, and stops at 3. A gap ends the search too, so higher indexes after it
// are not tried.
PyObject* FetchNonGlobalNoIndexScope(Iter* self, PyObject* loc, PyObject* scope_name, int queue_extras) {
  const int top = nf::IsTopLevelModuleScope(scope_name);
  if (top != 0) return top < 0 ? nullptr : NewNone();
  const PyRef split = PyRef::Steal(nf::SplitScopeNameFromSuffixes(scope_name));
  if (!split) return nullptr;
  if (!PyTuple_Check(split.get()) || PyTuple_GET_SIZE(split.get()) != 3) {
    PyErr_SetString(PyExc_ValueError, "a scope name splits into base, index and suffixes");
    return nullptr;
  }
  PyObject* const base = PyTuple_GET_ITEM(split.get(), 0);
  PyObject* const suffixes = PyTuple_GET_ITEM(split.get(), 2);
  const auto indexed = [&](Py_ssize_t i) {
    const PyRef index = PyRef::Steal(PyLong_FromSsize_t(i));
    return index ? PyRef::Steal(nf::AppendScopeSuffixes(base, index.get(), suffixes)) : PyRef();
  };
  const PyRef first_name = indexed(0);
  // If index 0 is missing there is no such scope, and no further index is tried. An error and None
  // both leave through the same return.
  PyRef first = first_name ? PyRef::Steal(self->ops->_FetchScope(self, loc, first_name.get(), queue_extras)) : PyRef();
  if (!first || first.get() == Py_None) return first.release();
  for (Py_ssize_t i = 1;; ++i) {
    const PyRef name = indexed(i);
    // Fetched without extras, because _AddToPendingList adds them below. That way each record
    // stands in the queue ahead of its own extras.
    const PyRef more = name ? PyRef::Steal(self->ops->_FetchScope(self, loc, name.get(), 0)) : PyRef();
    if (!more) return nullptr;
    if (more.get() == Py_None) break;
    if (self->ops->_AddToPendingList(self, more.get(), queue_extras) < 0) return nullptr;
  }
  return first.release();
}

// The record goes in before whatever it brings along, since queue order is lookup order and its
// own names come before imported ones.
int AddToPendingList(Iter* self, PyObject* record, int queue_extras) {
  if (Append(self->_fPendingNextInfoList, record) < 0) return -1;
  return queue_extras ? self->ops->_AddExtraToPendingList(self, record) : 0;
}

// ---- extras: star-import sources, packages, builtins ----

PyRef StarEntry(PyObject* record) {
  nr::NestRecordObject* const r = Record(record);
  return PyRef::Steal(r->ops->GetInfoBytes(r, gState->text_star.get(), Py_None, 0));
}

int AddExtraToPendingList(Iter* self, PyObject* record) {
  // None can be queued as a missing record, and it has no extras.
  if (record == Py_None) return 0;
  if (!self->_fSkipImportStar) {
    const PyRef star = StarEntry(record);
    if (!star) return -1;
    if (star.get() != Py_None && self->ops->_AddImportStarInfoToExtraList(self, record) < 0) return -1;
  }
  const int top = nf::IsTopLevelModuleScope(KeyOf(record)->for_scope);
  // Returns both the error and the plain "no" as they are: only a module-level record can have an
  // implicit package behind it.
  if (top <= 0) return top;
  return self->ops->_AddImplicitPackageInfoToExtraList(self, nr::RecordLoc(Record(record)));
}

// Read through GetRecord, so star imports and package contents of the builtins module are not
// queued, nor is the module marked as seen.
PyObject* FetchBuiltins(Iter* self) {
  nf::LocationCacheObject* const cache = LocCache(self, "GetBuiltinLoc");
  if (!cache) return nullptr;
  const PyRef loc = PyRef::Steal(nf::GetBuiltinLoc(cache));
  if (!loc) return nullptr;
  if (loc.get() == Py_None) return NewNone();
  return GetRecord(self, loc.get(), *nf::kModuleScopeName).release();
}

// The module record a star import of module_loc by importer reads (None
// when there is none), and the names it lets through: those the importer
// was let through itself and the module's __all__ lists, None for every
// name. 0, or -1.
int StarImportView(Iter* self, PyObject* module_loc, PyObject* importer, PyRef* info, PyRef* allowed);

// A record's copy that lets the names through (every name for None), or
// None for a missing record.
PyObject* StarImportCopy(PyObject* info, PyObject* allowed) {
  if (info == Py_None) return NewNone();
  nr::NestRecordObject* const r = Record(info);
  // The copy limits the names for this one import; the engine's own record, which other lookups
  // share, is not narrowed.
  return reinterpret_cast<PyObject*>(r->ops->Copy(r, 0, 1, 1, allowed));
}

// Whether a star-import source of module_loc that lets the names `allowed`
// through (None: every name, or a missing record) is to be queued, and the
// names no earlier source of that module let through, which it is narrowed
// to (*narrowed): a name is visible when any star import that reaches it
// lets it through, so a module first reached through a chain that lets few
// names pass is read again when a later star import lets more of them
// through. Every source queued lets at least one new name through, or all
// of them (the pair is then seen), so the walk ends, cycles included. 1 to
// queue, 0 to skip, -1.
int KeepNamesNotYetLetThrough(Iter* self, PyObject* module_loc, PyObject* allowed, PyRef* narrowed) {
  *narrowed = PyRef::Borrow(allowed);
  if (allowed == Py_None) {
    // Every name, or a missing record that reading again would not find:
    // the pair is then seen, and no later visit reads its names again.
    return AddPair(self, module_loc, *nf::kWildcardScope) < 0 ? -1 : 1;
  }
  if (self->star_names_seen == Py_None) {
    PyObject* const fresh = PyDict_New();
    if (!fresh) return -1;
    SetRef(self->star_names_seen, fresh);
  }
  // Borrowed, but the dictionary keeps it alive. For example, with {a, b} let through earlier and
  // {b, c} now, the source is narrowed to {c} and the stored set grows to {a, b, c}; a later {a,
  // c} then leaves nothing and is skipped.
  PyObject* const earlier = PyDict_GetItemWithError(self->star_names_seen, module_loc);  // borrowed
  if (!earlier) {
    if (PyErr_Occurred()) return -1;
    // A set of its own is stored, so later growth does not alter the names the caller still holds.
    const PyRef names = PyRef::Steal(PySet_New(allowed));
    return names && PyDict_SetItem(self->star_names_seen, module_loc, names.get()) == 0 ? 1 : -1;
  }
  *narrowed = PyRef::Steal(PyNumber_Subtract(allowed, earlier));
  if (!*narrowed) return -1;
  if (PySet_GET_SIZE(narrowed->get()) == 0) return 0;
  // The stored set is enlarged in place, so the dictionary needs no new entry; the result is only
  // another reference to it.
  const PyRef more = PyRef::Steal(PyNumber_InPlaceOr(earlier, narrowed->get()));
  return more ? 1 : -1;
}

// One from-import entry of a star entry: its module's source queued.
int QueueStarSource(Iter* self, PyObject* record, PyObject* entry) {
  const char* const data = PyBytes_AS_STRING(entry);
  const Py_ssize_t n = PyBytes_GET_SIZE(entry);
  const void* const blank = n > *nf::kPrefixLen ? std::memchr(data + *nf::kPrefixLen, ' ', n - *nf::kPrefixLen) : nullptr;
  // An entry too short for a module name, or without a blank after it, is passed over and is no
  // error.
  if (!blank) return 0;
  const Py_ssize_t end = static_cast<const char*>(blank) - data;
  const PyRef name = PyRef::Steal(tk::AsStr(entry, *nf::kPrefixLen, end));
  if (!name) return -1;
  // The None test was done by _AddImportStarInfoToExtraList before its walk started.
  EngineObject* const e = Engine(self);
  PyObject* const record_loc = nr::RecordLoc(Record(record));
  // The name is resolved from the importing record's location, so the same name can mean different
  // modules for different importers.
  const PyRef module_loc = PyRef::Steal(e->ops()->GetLocForNameInImportNamespace(e, name.get(), record_loc));
  if (!module_loc) return -1;
  if (module_loc.get() == Py_None) {
    if (PyUnicode_CompareWithASCIIString(name.get(), "nt") == 0 ||
        PyUnicode_CompareWithASCIIString(name.get(), "posix") == 0) {
      nf::LocationCacheObject* const cache = LocCache(self, "IsStdlibModule");
      const int stdlib = cache ? cache->ops()->IsStdlibModule(cache, record_loc) : -1;
      // The question is about the importer, not the missing module: nt or posix goes unreported
      // only when a standard library module imports it. Elsewhere it is treated like any other
      // module not found.
      if (stdlib != 0) return stdlib < 0 ? -1 : 0;  // no source file: dropped without a trace
    }
    if (self->_fCtx == Py_None) {
      PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'MarkAsIncomplete'");
      return -1;
    }
    if (MarkAsIncomplete(AsContext(self->_fCtx), gState->missing_import_star.get(), 1) < 0) return -1;
    // The None is yielded later as a missing record, so the walk itself shows that a source was
    // not found, besides the mark on the context.
    return Append(self->_fPendingNextInfoList, Py_None);
  }
  // The wildcard pair says that every name of the module was already read, so no star import can
  // add anything.
  const int seen = PairSeen(self, module_loc.get(), *nf::kWildcardScope);
  if (seen != 0) return seen < 0 ? -1 : 0;
  // The record is copied only once the names it would let through are
  // known to hold a new one.
  PyRef info, allowed, narrowed;
  if (StarImportView(self, module_loc.get(), record, &info, &allowed) < 0) return -1;
  const int fresh = KeepNamesNotYetLetThrough(self, module_loc.get(), allowed.get(), &narrowed);
  if (fresh <= 0) return fresh;
  const PyRef source = PyRef::Steal(StarImportCopy(info.get(), narrowed.get()));
  if (!source) return -1;
  // Queued before its own sources are followed, which makes the order depth first: a module's
  // names come before those it imports.
  if (Append(self->_fPendingNextInfoList, source.get()) < 0) return -1;
  // The copy is asked for its star imports, not the engine's record. It is also the importer
  // passed on, so the names it lets through limit the next module as well.
  if (source.get() != Py_None && !self->_fSkipImportStar) {
    const PyRef star = StarEntry(source.get());
    if (!star) return -1;
    if (star.get() != Py_None) {
      // The depth counts nested calls of _AddImportStarInfoToExtraList and bounds the recursion on
      // the native stack. The source at the limit is still queued; only what it imports is left
      // out.
      if (self->star_depth >= kMaxStarImportDepth) {
        // Deeper sources are not followed: what they define is missing.
        if (self->_fCtx != Py_None &&
            MarkAsIncomplete(AsContext(self->_fCtx), gState->missing_import_star.get(), 1) < 0) {
          return -1;
        }
      } else if (self->ops->_AddImportStarInfoToExtraList(self, source.get()) < 0) {
        return -1;
      }
    }
  }
  // Runs for a missing module too, since a package directory can offer names even where no record
  // was found.
  return self->ops->_AddImplicitPackageInfoToExtraList(self, module_loc.get());
}

int AddImportStarInfoToExtraList(Iter* self, PyObject* record) {
  State& s = *gState;
  const PyRef star = StarEntry(record);
  if (!star) return -1;
  if (star.get() == Py_None) return 0;
  if (!NeedEngine(self, "GetLocForNameInImportNamespace")) return -1;
  if (self->_fPendingNextInfoList == Py_None) {
    PyObject* const fresh = PyList_New(0);
    if (!fresh) return -1;
    SetRef(self->_fPendingNextInfoList, fresh);
  }
  // The star entry is itself compound info bytes, with a record for each import. The walk
  // evaluates their conditions, so an import under a condition that does not hold adds nothing.
  const PyRef walk = PyRef::Steal(InfoBytesIterFor(star.get(), nr::RecordLoc(Record(record)), *nf::kModuleScopeName,
                                                   self->_fEngine, self->_fCtx, s.from_import_only.get()));
  if (!walk) return -1;
  InfoBytesIter* const it = vorn::As<InfoBytesIter>(walk.get());
  // Every path after this must reach the matching decrement. The loop therefore leaves with break
  // and a status, not with return.
  ++self->star_depth;
  int status = 0;
  while (status == 0) {
    const int more = it->ops->AdvanceToNext(it);
    if (more <= 0) {
      // 0 is the normal end and keeps the status at success; -1 carries the error out.
      status = more;
      break;
    }
    const PyRef entry = PyRef::Steal(it->ops->GetCurrentInfoBytes(it));
    if (!entry || !PyBytes_Check(entry.get())) {
      if (entry) PyErr_SetString(PyExc_TypeError, "a star entry must be bytes");
      status = -1;
      break;
    }
    status = QueueStarSource(self, record, entry.get());
  }
  --self->star_depth;
  // Given back whatever happened; a failure to give it back is reported
  // only when the walk itself went well.
  if (status < 0) {
    PyObject *type, *value, *traceback;
    // The error is set aside because Done releases objects and may raise one of its own, which
    // would otherwise replace the cause.
    PyErr_Fetch(&type, &value, &traceback);
    it->ops->Done(it);
    PyErr_Restore(type, value, traceback);
    return -1;
  }
  return it->ops->Done(it);
}

// The names the __all__ of a module lists, as a frozenset; the empty tuple
// when its first known value is no sequence of strings (or it has none).
PyRef ReadListedNames(EngineObject* e, PyObject* module_loc, PyObject* ctx) {
  PyObject* const finder = Obj(e->fValueFinder);
  if (!PyObject_TypeCheck(finder, vorn::AsType(gState->value_finder_class))) {
    PyErr_SetString(PyExc_AttributeError, "the engine has no value finder");
    return PyRef();
  }
  auto* const values_finder = vorn::As<api::ValueFinderObject>(finder);
  const PyRef all_name =
      PyRef::Steal(nf::FullyScopedName(module_loc, *nf::kModuleScopeName, gState->bytes_all.get()));
  const PyRef values =
      all_name ? PyRef::Steal(values_finder->ops()->FindValues(values_finder, all_name.get(), ctx)) : PyRef();
  if (!values) return PyRef();
  const Py_ssize_t n = PySequence_Size(values.get());
  if (n < 0) return PyRef();
  // Only the first value found counts. No value at all is turned into None, which the test below
  // treats as no list.
  const PyRef first = n > 0 ? PyRef::Steal(PySequence_GetItem(values.get(), 0)) : PyRef::Borrow(Py_None);
  if (!first) return PyRef();
  // The empty tuple means "no restriction" and must not be confused with an empty __all__, which
  // gives an empty frozenset and lets no name through. StarImportView tells the two apart by type.
  if (first.get() == Py_None || !IsSequenceOfStrings(first.get())) return PyRef::Steal(PyTuple_New(0));
  // Names are text: byte strings of __all__ are read as UTF-8.
  const PyRef listed = PyRef::Steal(PySet_New(nullptr));
  if (!listed) return PyRef();
  // IsSequenceOfStrings accepted only a list or a tuple, which is what these unchecked accessors
  // need.
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(first.get()); ++i) {
    const PyRef name = PyRef::Steal(tk::AsStr(PySequence_Fast_GET_ITEM(first.get(), i), 0, tk::kToEnd));
    if (!name || PySet_Add(listed.get(), name.get()) < 0) return PyRef();
  }
  // Frozen because the result is cached and shared between walks; nobody may change it in place.
  return PyRef::Steal(PyFrozenSet_New(listed.get()));
}

// ReadListedNames, kept in the engine's result cache under a key no term
// equals, with the scopes the reading depended on: otherwise every name
// looked up through a star import parses the source's whole __all__ again,
// which for a list of 300,000 names is more than a query's budget. A change
// of the source's records drops the entry.
PyRef ListedNames(Iter* self, PyObject* module_loc) {
  EngineObject* const e = Engine(self);
  PyObject* const ctx = Obj(self->_fCtx);
  PyObject* const results = Obj(e->_fResolvedCache);
  // Caching needs both a context, to record dependencies, and the engine's cache. Without either
  // the names are read anew each time.
  if (!IsContext(ctx) || !PyObject_TypeCheck(results, vorn::AsType(gState->context_cache_class))) {
    return ReadListedNames(e, module_loc, ctx);
  }
  auto* const cache = vorn::As<ContextCache>(results);
  const auto* const ops = reinterpret_cast<const ContextCacheOps*>(cache->base.ops);
  const PyRef key = PyRef::Steal(PyTuple_Pack(2, module_loc, gState->bytes_all.get()));
  PyRef listed = key ? PyRef::Steal(ops->FindCachedResult(cache, key.get(), ctx)) : PyRef();
  // None means not cached, and null is an error. This is why ReadListedNames never answers None:
  // "no list" must be storable too.
  if (!listed || listed.get() != Py_None) return listed;
  // The reading runs in a context of its own, so what it depended on can be stored with the entry
  // apart from the rest of the query.
  const PyRef sub = PyRef::Steal(AsObject(SubContext(AsContext(ctx), nullptr, 0)));
  if (!sub) return PyRef();
  listed = ReadListedNames(e, module_loc, sub.get());
  if (!listed || ops->StoreCachedResult(cache, key.get(), listed.get(), sub.get(), 0) < 0) {
    GiveBack(sub.get());
    return PyRef();
  }
  // If closing the sub-context fails, the names just read are withheld and the error is passed on.
  return Done(AsContext(sub.get())) < 0 ? PyRef() : listed;
}

int StarImportView(Iter* self, PyObject* module_loc, PyObject* importer, PyRef* info, PyRef* allowed) {
  *allowed = PyRef::Borrow(Py_None);
  *info = GetRecord(self, module_loc, *nf::kModuleScopeName);
  if (!*info) return -1;
  // allowed stays None here, so for a missing module KeepNamesNotYetLetThrough marks the pair as
  // seen and the gap is queued only once.
  if (info->get() == Py_None) return 0;
  const PyRef listed = ListedNames(self, module_loc);
  if (!listed) return -1;
  PyObject* const importer_set = Obj(nr::RecordRareField(Record(importer), &nr::NestRecordRare::import_all_set));
  // Starts from a copy, because the intersection below works in place and must not shrink the
  // importer's own set.
  if (importer_set != Py_None) {
    *allowed = PyRef::Steal(PySet_New(importer_set));
    if (!*allowed) return -1;
  }
  // An importer limited to {a, b} and an __all__ of [b, c] leave {b}. Without a limit on the
  // importer the result is {b, c}, again as a new set, so the cached one is untouched.
  if (PyFrozenSet_Check(listed.get())) {
    *allowed = allowed->get() == Py_None ? PyRef::Steal(PySet_New(listed.get()))
                                         : PyRef::Steal(PyNumber_InPlaceAnd(allowed->get(), listed.get()));
    if (!*allowed) return -1;
  }
  return 0;
}

// Answers a single import on its own: it queues nothing and neither asks nor records what was
// seen, so the copy lets through every allowed name even if the walk already had it.
PyObject* GetNestRecordForImportStar(Iter* self, PyObject* module_loc, PyObject* importer) {
  PyRef info, allowed;
  if (StarImportView(self, module_loc, importer, &info, &allowed) < 0) return nullptr;
  return StarImportCopy(info.get(), allowed.get());
}

int AddImplicitPackageInfoToExtraList(Iter* self, PyObject* loc) {
  nf::LocationCacheObject* const cache = LocCache(self, "GetImportNamesInPackage");
  if (!cache) return -1;
  const PyRef names = PyRef::Steal(cache->ops()->GetImportNamesInPackage(cache, loc));
  if (!names) return -1;
  const int any = PyObject_IsTrue(names.get());
  // No import names means there is no package to add; a failed truth test is passed on as -1.
  if (any <= 0) return any;
  // The package directory is marked under its own scope text, apart from the module's wildcard
  // pair, so reading the module does not hide its package or the other way round.
  const int seen = SeenOrAdd(self, loc, gState->text_package_dir.get());
  if (seen != 0) return seen < 0 ? -1 : 0;
  // Called by name as a Python method, so its answer can be of any type and goes through
  // CheckedRecord. A None answer is queued as a missing record.
  const PyRef package = CheckedRecord(
      PyObject_CallMethodOneArg(reinterpret_cast<PyObject*>(cache), gState->name_get_implicit_package_info.get(), loc),
      "GetImplicitPackageInfo");
  return package ? Append(self->_fPendingNextInfoList, package.get()) : -1;
}

// ---- the class ----

PyObject* IterNew(PyTypeObject* type, PyObject*, PyObject*) {
  // The memory comes back zeroed, so the flags, heads, depth and in_pool start at 0. Only the
  // object fields need to be turned from null into None.
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  Iter* const self = vorn::As<Iter>(obj);
  self->ops = &kNestRecordIterOps;
  for (PyObject** field : {&self->_fEngine, &self->_fCtx, &self->fLeafLoc, &self->fLeafScope, &self->_fNextScope,
                           &self->_fInfoForNextScope, &self->_fPendingNextInfoList, &self->_fRemainingClassScopeList,
                           &self->_fPairsSeen, &self->star_names_seen}) {
    *field = NewNone();
  }
  return obj;
}

constexpr vorn::Params kIterInitParams{
    "__init__",
    {"loc", "scope", "engine", "ctx", "include_builtins", "attrib_resolution", "leaf_only", "skip_import_star"}};
// Unlike the constructor's list, this one lets the last two flags be left out; Flags then finds an
// empty slot and reads it as false.
constexpr vorn::Params kFactoryParams{
    "_NestRecordIter",
    {"loc", "scope", "engine", "ctx", "include_builtins", "attrib_resolution", "leaf_only=False",
     "skip_import_star=False"},
    6};

// The four flags of the arguments by their truth (absent: false); false
// with an error set when one cannot be tested.
bool Flags(PyObject* const* arg, int* flags) {
  for (int i = 0; i < 4; ++i) {
    // The flags occupy slots 4 to 7, after loc, scope, engine and ctx. Truth testing can run
    // Python code, so it is finished before the iterator is touched.
    flags[i] = arg[4 + i] ? PyObject_IsTrue(arg[4 + i]) : 0;
    if (flags[i] < 0) return false;
  }
  return true;
}

int IterInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[8];
  int flags[4];
  if (!kIterInitParams.Unpack(args, kwargs, arg) || !Flags(arg, flags)) return -1;
  Iter* const self = vorn::As<Iter>(obj);
  if (self->in_pool) {  // run again on a pooled iterator: it leaves the pool
    PyObject* const pool = gState->unused_nest_record_iters.get();
    // The iterator must leave the list before it is used again, or the pool would hand the same
    // object to a second user in the middle of this walk.
    const Py_ssize_t at = PySequence_Index(pool, obj);
    if (at < 0 || PyList_SetSlice(pool, at, at + 1, nullptr) < 0) return -1;
    self->in_pool = false;
  }
  return InitImpl(self, arg[0], arg[1], arg[2], arg[3], flags[0], flags[1], flags[2], flags[3]);
}

constexpr auto IterNext = &IterNextOf<Iter, GetNext>;

// Calling it twice does no harm: IterDone sees in_pool and returns at once.
PyObject* PyDone(PyObject* self, PyObject*) { return vorn::NewNoneOrNull(IterDone(vorn::As<Iter>(self))); }

// The queues as scripts see them: what is still to be read.
template <PyObject* Iter::*kList, Py_ssize_t Iter::*kHead>
PyObject* GetQueue(PyObject* obj, void*) {
  Iter* const self = vorn::As<Iter>(obj);
  // Elements already read are removed first, so the list and the head agree again. The caller gets
  // the live queue, not a copy, and changes made to it affect the walk.
  if (Compact(Obj(self->*kList), self->*kHead) < 0) return nullptr;
  return NewRef(Obj(self->*kList));
}

PyObject* FlagValue(int32_t flag) { return NewRef(flag ? Py_True : Py_False); }

template <int32_t Iter::*kFlag>
PyObject* GetFlag(PyObject* obj, void*) {
  return FlagValue(vorn::As<Iter>(obj)->*kFlag);
}

// The two queues are not listed here because their raw lists can still contain elements already
// read; they have getters below instead.
PyMemberDef kIterMembers[] = {
    vorn::Member<&Iter::_fEngine>("_fEngine", "The engine every record is fetched through, or None."),
    vorn::Member<&Iter::_fCtx>("_fCtx", "The context of the walk, or None."),
    vorn::Member<&Iter::fLeafLoc>("fLeafLoc", "The file of the leaf scope, or None."),
    vorn::Member<&Iter::fLeafScope>("fLeafScope", "The leaf scope's name, or None."),
    vorn::Member<&Iter::_fNextScope>("_fNextScope", "The next scope of the chain, or None once it is over."),
    vorn::Member<&Iter::_fInfoForNextScope>("_fInfoForNextScope",
                                            "The record of the next scope when already fetched, or None."),
    vorn::Member<&Iter::_fPairsSeen>("_fPairsSeen", "(location, scope) pairs already fetched or queued, or None."),
    vorn::kMembersEnd};

// No entry has a setter, so scripts can read the flags but not change the mode of a running walk.
PyGetSetDef kIterGetSets[] = {
    {"fLeafIsInstance", GetFlag<&Iter::fLeafIsInstance>, nullptr, "Attribute mode on an instance scope.", nullptr},
    {"fLeafIsClass", GetFlag<&Iter::fLeafIsClass>, nullptr, "The leaf scope is a class body.", nullptr},
    {"_fIncludeBuiltins", GetFlag<&Iter::_fIncludeBuiltins>, nullptr, "The builtins end the chain.", nullptr},
    {"_fAttribResolution", GetFlag<&Iter::_fAttribResolution>, nullptr, "Attribute mode.", nullptr},
    {"_fLeafOnly", GetFlag<&Iter::_fLeafOnly>, nullptr, "The chain ends after the leaf.", nullptr},
    {"_fSkipImportStar", GetFlag<&Iter::_fSkipImportStar>, nullptr, "Star imports are not followed.", nullptr},
    {"_fPendingNextInfoList", GetQueue<&Iter::_fPendingNextInfoList, &Iter::pending_head>, nullptr,
     "Records waiting to be yielded, or None.", nullptr},
    {"_fRemainingClassScopeList", GetQueue<&Iter::_fRemainingClassScopeList, &Iter::class_head>, nullptr,
     "(location, class scope) pairs still to be fetched, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// IterRefs, ClearObjectFields and IterNew name the same ten object fields. A new one must go into
// all three, or it would leak, survive a reset or start as null.
PyType_Slot kIterSlots[] = {
    vorn::DocSlot("_CNestRecordIter", kIterInitParams, " Iterator over the scope records a name may come from "),
    {Py_tp_new, vorn::SlotFn<&IterNew>},
    {Py_tp_init, vorn::SlotFn<&IterInit>},
    {Py_tp_dealloc, vorn::SlotFn<&IterRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&IterRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&IterRefs::Clear>},
    {Py_tp_iter, vorn::SlotFn<&IterSelf>},
    {Py_tp_iternext, vorn::SlotFn<IterNext>},
    {Py_tp_members, kIterMembers},
    {Py_tp_getset, kIterGetSets},
    {0, nullptr}};

PyType_Spec kIterSpec{.name = "zorezive.typesolver._CNestRecordIter",
                      .basicsize = sizeof(Iter),
                      .flags = vorn::kFinalGcTypeFlags,
                      .slots = kIterSlots};

PyObject* PyNestRecordIter(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[8];
  int flags[4];
  if (!kFactoryParams.Unpack(args, nargs, kwnames, arg) || !Flags(arg, flags)) return nullptr;
  return NestRecordIterFor(arg[0], arg[1], arg[2], arg[3], flags[0], flags[1], flags[2], flags[3]);
}

constexpr vorn::Params kSequenceParams{"_IsSequenceOfStrings", {"seq"}};

PyObject* PyIsSequenceOfStrings(PyObject*, PyObject* seq) { return FlagValue(IsSequenceOfStrings(seq)); }

}  // namespace

// Filled by position, so the order must match the struct. The methods call one another through
// this table, which also ties FetchScope and FetchNonGlobalNoIndexScope together.
const NestRecordIterOps kNestRecordIterOps{IterDone,
                                           InitImpl,
                                           InitNonBlank,
                                           AddInstanceScopesToExtraList,
                                           InitForClassAttribResolution,
                                           GetNext,
                                           NextScope,
                                           AddNonInstanceScopeBasesToExtraList,
                                           FetchScope,
                                           FetchNonGlobalNoIndexScope,
                                           AddToPendingList,
                                           AddExtraToPendingList,
                                           FetchBuiltins,
                                           AddImportStarInfoToExtraList,
                                           GetNestRecordForImportStar,
                                           AddImplicitPackageInfoToExtraList};

// An empty list or tuple counts as a sequence of strings. A plain str or bytes object does not, so
// an __all__ that is a single string is not taken letter by letter.
int IsSequenceOfStrings(PyObject* seq) {
  if (!PyList_Check(seq) && !PyTuple_Check(seq)) return 0;
  const PyRef keep = PyRef::Borrow(seq);
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq); ++i) {
    PyObject* const item = PySequence_Fast_GET_ITEM(seq, i);
    if (!PyBytes_Check(item) && !PyUnicode_Check(item)) return 0;
  }
  return 1;
}

PyObject* NestRecordIterFor(PyObject* loc, PyObject* scope, PyObject* engine, PyObject* ctx, int include_builtins,
                            int attrib_resolution, int leaf_only, int skip_import_star) {
  PyRef iter = PyRef::Steal(
      TakeFromPool<Iter>(gState->unused_nest_record_iters.get(), gState->nest_record_iter_class, IterNew));
  // If set-up fails, the iterator taken is released by its PyRef, not put back, so no
  // half-initialised one waits in the pool.
  if (!iter || InitImpl(vorn::As<Iter>(iter.get()), loc, scope, engine, ctx, include_builtins, attrib_resolution,
                        leaf_only, skip_import_star) < 0) {
    return nullptr;
  }
  return iter.release();
}

// Done is what returns an iterator to the pool; running to the end only blanks it.
PyMethodDef kNestRecordIterRows[] = {
    vorn::MethodNoArgs<&PyDone>("Done", "Clears the iterator and hands it back to its pool."),
    vorn::MethodNoArgs<&PyNextOf<IterNext>>("__next__", "The next record (None for a missing one)."),
    vorn::kMethodsEnd};

PyMethodDef kNestRecordIterFunctionRows[] = {
    vorn::Method<&PyNestRecordIter>(kFactoryParams, "A ready _CNestRecordIter, from the pool when it has one."),
    vorn::kMethodsEnd};

PyMethodDef kSequenceOfStringsRows[] = {
    vorn::MethodO<&PyIsSequenceOfStrings>(kSequenceParams, "Whether seq is a list or tuple of str and bytes only."),
    vorn::kMethodsEnd};

int AddNestRecordIterClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kIterSpec);
  gState->nest_record_iter_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kNestRecordIterOps) : -1;
}

}  // namespace zorezive::typesolver
