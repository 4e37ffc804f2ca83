// The base-class tree of a class record: its immediate bases, each resolved
// where the class statement stands and turned into a record, and all its
// bases flattened depth first, with the generic bases merged into the one
// with the most subscripts and the builtin object class once and last.
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/typesolver/typing/classtree.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver::classtree {

namespace {

// The typing module's aliases of the builtin containers: their builtin
// base, and the type variables it takes when the alias has no subscripts.
struct Alias {
  const char* leaf;
  const char* base;
  const char* subscripts;
};
constexpr Alias kAliases[] = {
    {"Dict", "dict", "[KT,VT]"}, {"List", "list", "[T]"}, {"Set", "set", "[T]"}, {"FrozenSet", "frozenset", "[T_co]"}};

// The record of the builtin object class, or None.
PyObject* BuiltinObjectDetails(Typing* self, PyObject* ctx) {
  EngineObject* const e = EngineOf(self);
  PyObject* const cache_obj = e ? Obj(e->_fLocCache) : nullptr;
  if (!cache_obj) return nullptr;
  if (!PyObject_TypeCheck(cache_obj, nf::LocationCacheType)) return NewNone();
  const PyRef builtins = PyRef::Steal(nf::GetBuiltinLoc(vorn::As<nf::LocationCacheObject>(cache_obj)));
  const PyRef name = builtins ? vorn::Interned("object") : PyRef();
  const PyRef term = name ? PyRef::Steal(nf::FullyScopedName(builtins.get(), *nf::kModuleScopeName, name.get()))
                          : PyRef();
  return term ? self->ops()->_FindSingleImmediateBase(self, term.get(), ctx) : nullptr;
}

// Whether the record being built is itself the builtin object class: its
// primary definition lies in the builtins and its leaf name is "object".
int IsObjectItself(Typing* self, Details* d, PyObject* leaf) {
  if (!TextIs(leaf, "object")) return 0;
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  if (!cache) return -1;
  const int builtin = cache->ops()->IsBuiltinLoc(cache, Obj(AsSingle(d->fPrimarySingle)->loc));
  return builtin < 0 ? -1 : builtin;
}

// Whether the single is defined in a stub file: 1, 0 or -1. A class the
// engine makes up (a NamedTuple call's) has no location: it is no stub's.
int InStubFile(nf::LocationCacheObject* cache, PyObject* single) {
  PyObject* const loc = Obj(AsSingle(single)->loc);
  return loc == Py_None ? 0 : cache->ops()->IsPyiLocation(cache, loc);
}

// The definitions in the order their bases are read: those in stub files
// first, then the others, each part with the primary one first and the
// rest sorted. A stub describes the class's bases with their types (a
// source's `MutableMapping` is the stub's `MutableMapping[AnyStr, AnyStr]`):
// an attribute found through its bases is found as the stub types it.
PyRef OrderedDefinitions(Typing* self, Details* d) {
  PyObject* const primary = d->fPrimarySingle;
  PyRef others = PyRef::Steal(PyList_New(0));
  const PyRef iter = others ? PyRef::Steal(PyObject_GetIter(Obj(d->fAllSingles))) : PyRef();
  if (!iter) return PyRef();
  while (const PyRef item = PyRef::Steal(PyIter_Next(iter.get()))) {
    const int same = PyObject_RichCompareBool(item.get(), primary, Py_EQ);
    if (same < 0 || (!same && PyList_Append(others.get(), item.get()) < 0)) return PyRef();
  }
  if (PyErr_Occurred()) return PyRef();
  if (PyList_Sort(others.get()) < 0) PyErr_Clear();  // singles of unlike records keep their order
  if (PyList_Insert(others.get(), 0, primary) < 0) return PyRef();
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  if (!cache) return PyRef();
  PyRef stubs = PyRef::Steal(PyList_New(0)), sources = PyRef::Steal(PyList_New(0));
  if (!stubs || !sources) return PyRef();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(others.get()); ++i) {
    PyObject* const single = PyList_GET_ITEM(others.get(), i);
    const int stub = InStubFile(cache, single);
    if (stub < 0 || PyList_Append(stub ? stubs.get() : sources.get(), single) < 0) return PyRef();
  }
  if (PyList_SetSlice(stubs.get(), PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, sources.get()) < 0) return PyRef();
  return stubs;
}

// The classes of a base written in a stub file that stub files define,
// when it resolves to classes of stubs and of sources alike (typing's
// `Mapping` is the stub's generic class and collections.abc's plain one):
// a stub's base is the stub's class. Otherwise the resolved set as it is.
PyRef StubClassesForStubBase(Typing* self, PyObject* fully_scoped, PyObject* resolved) {
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  if (!cache) return PyRef();
  if (!PyObject_TypeCheck(fully_scoped, nf::FullyScopedNameClass)) return PyRef::Borrow(resolved);
  PyObject* const written_at = Obj(vorn::As<nf::FullyScopedNameObject>(fully_scoped)->loc);
  const int stub_base = written_at == Py_None ? 0 : cache->ops()->IsPyiLocation(cache, written_at);
  if (stub_base <= 0 || !PyAnySet_Check(resolved)) return stub_base < 0 ? PyRef() : PyRef::Borrow(resolved);
  PyRef stub_classes = PyRef::Steal(PySet_New(nullptr));
  if (!stub_classes) return PyRef();
  bool source_class = false;
  const PyRef iter = PyRef::Steal(PyObject_GetIter(resolved));
  if (!iter) return PyRef();
  while (const PyRef item = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (!IsSingle(item.get()) || AsSingle(item.get())->kind != *nf::kClassKind) continue;
    // A class no file holds is neither a stub's nor a source's.
    if (Obj(AsSingle(item.get())->loc) == Py_None) continue;
    const int stub = InStubFile(cache, item.get());
    if (stub < 0) return PyRef();
    if (!stub) {
      source_class = true;
    } else if (PySet_Add(stub_classes.get(), item.get()) < 0) {
      return PyRef();
    }
  }
  if (PyErr_Occurred()) return PyRef();
  return source_class && PySet_GET_SIZE(stub_classes.get()) > 0 ? stub_classes : PyRef::Borrow(resolved);
}

// The written bases of one definition as (location, name) pairs appended
// to pairs: keyword entries dropped, the alias rule applied.
bool AddDefinitionBases(Typing* self, PyObject* single, PyObject* leaf, PyObject* own_subscripts, PyObject* pairs,
                        PyObject* ctx) {
  const PyRef names = PyRef::Steal(self->ops()->_GetBaseNameList(self, single, ctx));
  if (!names) return false;
  if (!PyList_Check(names.get())) {
    PyErr_SetString(PyExc_TypeError, "a base name list must be a list");
    return false;
  }
  PyRef kept = PyRef::Steal(PyList_New(0));
  if (!kept) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    PyObject* const name = PyList_GET_ITEM(names.get(), i);
    if (!PyUnicode_Check(name) || PyUnicode_FindChar(name, '=', 0, PY_SSIZE_T_MAX, 1) >= 0) continue;
    if (PyList_Append(kept.get(), name) < 0) return false;
  }
  PyObject* const loc = Obj(AsSingle(single)->loc);
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  if (!cache) return false;
  if (PyList_GET_SIZE(kept.get()) > 0) {
    const int typing = cache->ops()->IsTypingLoc(cache, loc);
    if (typing < 0) return false;
    for (const Alias& alias : kAliases) {
      if (!typing || !TextIs(leaf, alias.leaf) || !TextIs(PyList_GET_ITEM(kept.get(), 0), alias.base)) continue;
      const PyRef tail = own_subscripts != Py_None ? PyRef::Borrow(own_subscripts)
                                                   : PyRef::Steal(PyUnicode_FromString(alias.subscripts));
      const PyRef joined = tail ? PyRef::Steal(PyUnicode_Concat(PyList_GET_ITEM(kept.get(), 0), tail.get())) : PyRef();
      if (!joined || PyList_SetItem(kept.get(), 0, joined.NewRef()) < 0) return false;
    }
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(kept.get()); ++i) {
    const PyRef pair = PyRef::Steal(PyTuple_Pack(2, loc, PyList_GET_ITEM(kept.get(), i)));
    if (!pair || PyList_Append(pairs, pair.get()) < 0) return false;
  }
  return true;
}

// The subscript rule: a base subscripted only with type variables that are
// not the class's own (or with the class's own name) is read without its
// last subscript.
PyRef BaseNameToResolve(Typing* self, Details* d, PyObject* loc, PyObject* name, PyObject* leaf, PyObject* ctx) {
  const PyRef parts = PyRef::Steal(nf::SplitTrailers(name));
  if (!parts) return PyRef();
  const Py_ssize_t n = PyList_Check(parts.get()) ? PyList_GET_SIZE(parts.get()) : 0;
  if (n < 2) return PyRef::Borrow(name);
  PyObject* const last = PyList_GET_ITEM(parts.get(), n - 1);
  if (!PyUnicode_Check(last) || PyUnicode_GET_LENGTH(last) == 0 || PyUnicode_READ_CHAR(last, 0) != '[') {
    return PyRef::Borrow(name);
  }
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  const int stub = cache ? cache->ops()->IsPyiLocation(cache, loc) : -1;
  if (stub < 0) return PyRef();
  const PyRef own_name = PyRef::Steal(PySet_New(nullptr));
  if (!own_name || PySet_Add(own_name.get(), leaf) < 0) return PyRef();
  const int all = self->ops()->_AreAllSubscriptsTypeVars(
      self, last, stub ? Obj(d->fPyiOrderedTypeVars) : Obj(d->fOrderedTypeVars), own_name.get(), ctx);
  if (all < 0) return PyRef();
  if (!all) return PyRef::Borrow(name);
  const PyRef empty = vorn::Interned("");
  const PyRef head = empty ? PyRef::Steal(PyList_GetSlice(parts.get(), 0, n - 1)) : PyRef();
  return head ? PyRef::Steal(PyUnicode_Join(empty.get(), head.get())) : PyRef();
}

// The object rules over the finished list.
bool ApplyObjectRules(Typing* self, Details* d, PyObject* leaf, PyRef& list, PyObject* ctx) {
  bool any = false;
  for (Py_ssize_t j = 0; j < PyList_GET_SIZE(list.get()); ++j) {
    if (PyTuple_GET_ITEM(PyList_GET_ITEM(list.get(), j), 1) != Py_None) any = true;
  }
  if (!any) {
    const int itself = IsObjectItself(self, d, leaf);
    if (itself < 0) return false;
    if (itself) return true;
    const PyRef object = PyRef::Steal(BuiltinObjectDetails(self, ctx));
    const PyRef pair = object ? PyRef::Steal(Py_BuildValue("(sO)", "object", object.get())) : PyRef();
    return pair && PyList_Append(list.get(), pair.get()) >= 0;
  }
  if (PyList_GET_SIZE(list.get()) < 2) return true;
  PyRef kept = PyRef::Steal(PyList_New(0));
  if (!kept) return false;
  for (Py_ssize_t j = 0; j < PyList_GET_SIZE(list.get()); ++j) {
    PyObject* const pair = PyList_GET_ITEM(list.get(), j);
    if (!IsBuiltinObjectClass(self, PyTuple_GET_ITEM(pair, 1)) && PyList_Append(kept.get(), pair) < 0) return false;
  }
  if (PyList_GET_SIZE(kept.get()) == 0) return PyList_SetSlice(list.get(), 1, PyList_GET_SIZE(list.get()), nullptr) >= 0;
  list = kept;
  return true;
}

}  // namespace

namespace {

// The record of a base of owner, whose build asks for it: the scopes that
// record depends on stay with it (owner keeps it among its base records and
// hands them on to whoever asks for owner), so a chain of classes does not
// copy its whole ancestry's scopes into each record.
PyRef BaseRecordFor(Typing* self, Details* owner, PyObject* resolved, PyObject* sub) {
  const PyRef apart = PyRef::Steal(AsObject(SubContext(AsContext(sub), nullptr, 0)));
  if (!apart) return PyRef();
  AsContext(apart.get())->keeps_scopes_seen = true;
  PyRef details = PyRef::Steal(self->ops()->GetClassDetails(self, resolved, apart.get()));
  if (!details) {
    GiveBack(apart.get());
    return PyRef();
  }
  if (Done(AsContext(apart.get())) < 0) return PyRef();
  if (!IsDetails(details.get())) return details;
  if (!owner->base_records) {
    owner->base_records = PyList_New(0);
    if (!owner->base_records) return PyRef();
  }
  return PyList_Append(owner->base_records, details.get()) < 0 ? PyRef() : details;
}

}  // namespace

bool IsBuiltinObjectClass(Typing* self, PyObject* details) {
  if (!details || !IsDetails(details)) return false;
  Details* const d = AsDetails(details);
  if (!TextIs(Obj(d->fNoSubscriptsDefinedScopeName), "object|0|") || !IsSingle(Obj(d->fPrimarySingle))) return false;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  const int builtin = cache ? cache->ops()->IsBuiltinLoc(cache, Obj(AsSingle(d->fPrimarySingle)->loc)) : -1;
  PyErr_Restore(type, value, traceback);
  return builtin > 0;
}

PyObject* FindSingleImmediateBase(Typing* self, PyObject* fully_scoped, PyObject* ctx) {
  State& s = *gState;
  EngineObject* const e = EngineOf(self);
  if (!e) return nullptr;
  Details* const owner = RecordBuiltUnder(ctx);
  const PyRef sub = PyRef::Steal(AsObject(SubContext(AsContext(ctx), nullptr, 1)));
  if (!sub) return nullptr;
  PyRef details;
  const PyRef all = PyRef::Steal(e->ops()->base.Resolve(&e->base, fully_scoped, sub.get(), 1));
  const PyRef resolved = all ? StubClassesForStubBase(self, fully_scoped, all.get()) : PyRef();
  if (resolved) details = owner ? BaseRecordFor(self, owner, resolved.get(), sub.get())
                                : PyRef::Steal(self->ops()->GetClassDetails(self, resolved.get(), sub.get()));
  if (!details) {
    GiveBack(sub.get());
    return nullptr;
  }
  ContextImpl* const c = AsContext(sub.get());
  PyObject* const reason = Obj(c->fReasonIncomplete);
  const int incomplete = PyObject_IsTrue(Obj(c->base.fIncomplete));
  if (incomplete < 0) {
    GiveBack(sub.get());
    return nullptr;
  }
  if (incomplete) {
    bool passes = true;
    for (PyObject* quiet : {s.recursive_inference.get(), s.too_many_terms.get(), s.missing_import_star.get()}) {
      if (PyObject_RichCompareBool(reason, quiet, Py_EQ) == 1) passes = false;
    }
    if (PyErr_Occurred() || (passes && MarkAsIncomplete(AsContext(ctx), reason, 1) < 0)) {
      GiveBack(sub.get());
      return nullptr;
    }
  }
  if (Done(c) < 0) return nullptr;
  return details.release();
}

namespace {

// Whether `d` is a specialization of the class `plain` stands for
// unspecialized (List[int] of List): 1, 0, or -1 on an error.
int Specializes(Details* d, Details* plain) {
  PyObject* const name = Obj(d->fNoSubscriptsDefinedScopeName);
  if (!PyUnicode_Check(name) || !IsSingle(Obj(d->fPrimarySingle)) || !IsSingle(Obj(plain->fPrimarySingle))) return 0;
  const int specialized = PyObject_RichCompareBool(Obj(d->fDefinedScopeName), name, Py_NE);
  if (specialized <= 0) return specialized;
  const int plain_itself = PyObject_RichCompareBool(Obj(plain->fDefinedScopeName), name, Py_EQ);
  if (plain_itself <= 0) return plain_itself;
  PyObject* const loc = Obj(AsSingle(d->fPrimarySingle)->loc);
  return _quickpath_api::LocationsEqual(loc, Obj(AsSingle(plain->fPrimarySingle)->loc));
}

}  // namespace

PyObject* FindImmediateBaseList(Typing* self, PyObject* partial_details, PyObject* ctx) {
  if (!CheckArg(partial_details, vorn::AsType(gState->class_details_class), "partial_details")) return nullptr;
  Details* const d = AsDetails(partial_details);
  PyObject* const defined = Obj(d->fDefinedScopeName);
  if (!PyUnicode_Check(defined) || !IsSingle(Obj(d->fPrimarySingle))) {
    PyErr_SetString(PyExc_ValueError, "the class record has no definition");
    return nullptr;
  }
  SplitName split;
  if (!Split(defined, split)) return nullptr;
  const PyRef parent = PyRef::Steal(nf::ParentScopeName(defined));
  const PyRef definitions = parent ? OrderedDefinitions(self, d) : PyRef();
  const PyRef pairs = definitions ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!pairs) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(definitions.get()); ++i) {
    if (!AddDefinitionBases(self, PyList_GET_ITEM(definitions.get(), i), split.name.get(), split.subscripts.get(),
                            pairs.get(), ctx)) {
      return nullptr;
    }
  }
  PyRef list = PyRef::Steal(PyList_New(0));
  if (!list) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.get()); ++i) {
    PyObject* const loc = PyTuple_GET_ITEM(PyList_GET_ITEM(pairs.get(), i), 0);
    PyObject* const written = PyTuple_GET_ITEM(PyList_GET_ITEM(pairs.get(), i), 1);
    const PyRef name = BaseNameToResolve(self, d, loc, written, split.name.get(), ctx);
    const PyRef term = name ? PyRef::Steal(nf::FullyScopedName(loc, parent.get(), name.get())) : PyRef();
    const PyRef base = term ? PyRef::Steal(self->ops()->_FindSingleImmediateBase(self, term.get(), ctx)) : PyRef();
    if (!base) return nullptr;
    if (base.get() != Py_None && !IsDetails(base.get())) {
      PyErr_SetString(PyExc_TypeError, "a base's record must be a CClassDetailsImpl or None");
      return nullptr;
    }
    bool duplicate = false;
    Py_ssize_t less_specialized = -1;
    for (Py_ssize_t j = 0; base.get() != Py_None && j < PyList_GET_SIZE(list.get()) && !duplicate; ++j) {
      PyObject* const other = PyTuple_GET_ITEM(PyList_GET_ITEM(list.get(), j), 1);
      if (other == Py_None) continue;
      const int same = PyObject_RichCompareBool(AsDetails(other)->fPrimarySingle, AsDetails(base.get())->fPrimarySingle,
                                                Py_EQ);
      if (same < 0) return nullptr;
      duplicate = same;
      const int specializes = duplicate ? 0 : Specializes(AsDetails(base.get()), AsDetails(other));
      if (specializes < 0) return nullptr;
      if (specializes > 0) less_specialized = j;
      if (!duplicate && !specializes) {
        const int generalizes = Specializes(AsDetails(other), AsDetails(base.get()));
        if (generalizes < 0) return nullptr;
        duplicate = generalizes > 0;
      }
    }
    if (duplicate) continue;
    const PyRef pair = PyRef::Steal(PyTuple_Pack(2, name.get(), base.get()));
    if (!pair) return nullptr;
    if (less_specialized >= 0) {
      // One definition names Base, another (a stub) Base[str]: the class has
      // the one base, as the more specific one says it.
      if (PyList_SetItem(list.get(), less_specialized, pair.NewRef()) < 0) return nullptr;
      continue;
    }
    if (PyList_Append(list.get(), pair.get()) < 0) return nullptr;
  }
  return ApplyObjectRules(self, d, split.name.get(), list, ctx) ? list.release() : nullptr;
}

int AreAllSubscriptsTypeVars(Typing* self, PyObject* trailer, PyObject* non_typevars, PyObject* typevars,
                             PyObject* ctx) {
  const PyRef pieces = TrailerPieces(trailer, 1);
  if (!pieces) return -1;
  non_typevars = Obj(non_typevars);
  typevars = Obj(typevars);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pieces.get()); ++i) {
    PyObject* const piece = PyList_GET_ITEM(pieces.get(), i);
    if (non_typevars != Py_None) {
      const int in = PySequence_Contains(non_typevars, piece);
      if (in < 0) return -1;
      if (in) return 0;
    }
    if (typevars != Py_None) {
      const int in = PySequence_Contains(typevars, piece);
      if (in < 0) return -1;
      if (in) continue;
    }
    PyObject *loc, *scope;
    if (!WholeExprOf(ctx, &loc, &scope)) return -1;
    const PyRef term = PyRef::Steal(nf::FullyScopedName(loc, scope, piece));
    const int typevar = term ? self->ops()->IsTypeVar(self, term.get(), ctx) : -1;
    if (typevar <= 0) return typevar;
  }
  return 1;
}

namespace {

// The largest number of subscripts any definition of the record carries.
Py_ssize_t LongestSubscripts(PyObject* details) {
  Py_ssize_t longest = 0;
  const PyRef iter = PyRef::Steal(PyObject_GetIter(Obj(AsDetails(details)->fAllSingles)));
  if (!iter) return -1;
  while (const PyRef single = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (!IsSingle(single.get())) continue;
    SplitName split;
    const PyRef defined = DefinedName(single.get());
    if (!defined || !Split(defined.get(), split)) return -1;
    if (split.subscripts.get() == Py_None) continue;
    const PyRef pieces = TrailerPieces(split.subscripts.get(), 0);
    if (!pieces) return -1;
    if (PyList_GET_SIZE(pieces.get()) > longest) longest = PyList_GET_SIZE(pieces.get());
  }
  return PyErr_Occurred() ? -1 : longest;
}

// The generic base kept: the first with the most subscripts.
PyObject* GenericWithAllSubscripts(PyObject* generics) {
  const Py_ssize_t n = PyList_GET_SIZE(generics);
  if (n == 0) return Py_None;
  if (n == 1) return PyList_GET_ITEM(generics, 0);
  PyObject* best = nullptr;
  Py_ssize_t most = -1;
  for (Py_ssize_t i = 0; i < n; ++i) {
    const Py_ssize_t count = LongestSubscripts(PyList_GET_ITEM(generics, i));
    if (count < 0) return nullptr;
    if (count > most) {
      most = count;
      best = PyList_GET_ITEM(generics, i);
    }
  }
  return best;
}

}  // namespace

PyObject* FindAllBasesFromDetails(Typing* self, PyObject* leaf_details, PyObject* ctx) {
  return AllBasesOf(self, leaf_details, ctx, nullptr);
}

PyObject* AllBasesOf(Typing* self, PyObject* leaf_details, PyObject* ctx, bool* settled) {
  if (!CheckArg(leaf_details, vorn::AsType(gState->class_details_class), "leaf_details")) return nullptr;
  Details* const d = AsDetails(leaf_details);
  bool all_settled = true;
  PyRef plain = PyRef::Steal(PyList_New(0));
  const PyRef generic = PyRef::Steal(PyList_New(0));
  const PyRef met = PyRef::Steal(PySet_New(nullptr));
  const PyRef own = PyRef::Steal(PyLong_FromVoidPtr(d));
  if (!plain || !generic || !met || !own || PySet_Add(met.get(), own.get()) < 0) return nullptr;
  const auto visit = [&](PyObject* record) -> int {
    if (!IsDetails(record)) return 0;
    const PyRef id = PyRef::Steal(PyLong_FromVoidPtr(record));
    const int seen = id ? PySet_Contains(met.get(), id.get()) : -1;
    if (seen != 0) return seen < 0 ? -1 : 0;
    if (PySet_Add(met.get(), id.get()) < 0) return -1;
    all_settled = all_settled && AsDetails(record)->settled;
    return PyList_Append(AsDetails(record)->fIsGenericClass ? generic.get() : plain.get(), record);
  };
  PyObject* const immediate = Obj(d->fImmediateBaseList);
  for (Py_ssize_t i = 0; PyList_Check(immediate) && i < PyList_GET_SIZE(immediate); ++i) {
    PyObject* const entry = PyList_GET_ITEM(immediate, i);
    if (!PyTuple_Check(entry) || PyTuple_GET_SIZE(entry) != 2) continue;
    PyObject* const base = PyTuple_GET_ITEM(entry, 1);
    if (!IsDetails(base)) continue;
    const PyRef keep = PyRef::Borrow(base);
    if (visit(base) < 0 || WalkAllBases(AsDetails(base), visit) < 0) return nullptr;
  }
  if (settled) *settled = all_settled;
  PyObject* const pick = GenericWithAllSubscripts(generic.get());
  if (!pick || (pick != Py_None && PyList_Append(plain.get(), pick) < 0)) return nullptr;
  if (IsBuiltinObjectClass(self, leaf_details)) return plain.release();
  PyRef remembered;
  Py_ssize_t i = 0;
  while (i < PyList_GET_SIZE(plain.get()) - 1) {
    PyObject* const item = PyList_GET_ITEM(plain.get(), i);
    if (IsBuiltinObjectClass(self, item)) {
      remembered = PyRef::Borrow(item);
      if (PyList_SetSlice(plain.get(), i, i + 1, nullptr) < 0) return nullptr;
    } else {
      ++i;
    }
  }
  const Py_ssize_t n = PyList_GET_SIZE(plain.get());
  if (n > 0 && IsBuiltinObjectClass(self, PyList_GET_ITEM(plain.get(), n - 1))) return plain.release();
  if (!remembered) {
    remembered = PyRef::Steal(BuiltinObjectDetails(self, ctx));
    if (!remembered) return nullptr;
    if (remembered.get() == Py_None) return plain.release();
  }
  return PyList_Append(plain.get(), remembered.get()) < 0 ? nullptr : plain.release();
}

Details* SharedAllBasesTail(Typing* self, Details* d) {
  PyObject* const immediate = Obj(d->fImmediateBaseList);
  Details* base = nullptr;
  for (Py_ssize_t i = 0; PyList_Check(immediate) && i < PyList_GET_SIZE(immediate); ++i) {
    PyObject* const entry = PyList_GET_ITEM(immediate, i);
    if (!PyTuple_Check(entry) || PyTuple_GET_SIZE(entry) != 2) continue;
    PyObject* const record = PyTuple_GET_ITEM(entry, 1);
    if (!IsDetails(record)) continue;
    if (base) return nullptr;  // two bases: their ancestries are merged
    base = AsDetails(record);
  }
  // A settled base holds no record that was still being built, so not this
  // one; a generic one would be merged with the generic bases of its own.
  if (!base || base == d || !base->settled || base->fIsGenericClass) return nullptr;
  if (IsBuiltinObjectClass(self, reinterpret_cast<PyObject*>(d))) return nullptr;
  if (base->bases_end_with_object) return base;
  // The builtin object class itself, which has no bases.
  PyObject* const items = Obj(base->fAllBaseDetailsList);
  const bool none = !base->all_bases_rest && PyList_Check(items) && PyList_GET_SIZE(items) == 0;
  return none && IsBuiltinObjectClass(self, reinterpret_cast<PyObject*>(base)) ? base : nullptr;
}

namespace {

Typing* Me(PyObject* self) { return vorn::As<Typing>(self); }
bool CheckContext(PyObject* ctx) { return CheckArg(ctx, vorn::AsType(gState->context_class), "ctx"); }

constexpr vorn::Params kImmediateParams{"_FindImmediateBaseList", {"partial_details", "ctx"}};
constexpr vorn::Params kAllBasesParams{"_FindAllBasesFromDetails", {"leaf_details", "ctx"}};
constexpr vorn::Params kAreAllParams{"_AreAllSubscriptsTypeVars",
                                     {"get_item_trailer", "non_typevars", "typevars", "ctx"}};
constexpr vorn::Params kIsObjectParams{"_IsBuiltinObjectClass", {"cls_details"}};

PyObject* PyFindImmediateBaseList(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kImmediateParams.Unpack(args, nargs, kwnames, arg) || !CheckContext(arg[1])) return nullptr;
  if (!CheckArg(arg[0], vorn::AsType(gState->class_details_class), "partial_details")) return nullptr;
  return Me(self)->ops()->_FindImmediateBaseList(Me(self), arg[0], arg[1]);
}

PyObject* PyFindAllBasesFromDetails(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kAllBasesParams.Unpack(args, nargs, kwnames, arg) || !CheckContext(arg[1])) return nullptr;
  return FindAllBasesFromDetails(Me(self), arg[0], arg[1]);
}

PyObject* PyAreAllSubscriptsTypeVars(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kAreAllParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!CheckArg(arg[0], &PyUnicode_Type, "get_item_trailer")) return nullptr;
  if (Obj(arg[3]) != Py_None && !CheckContext(arg[3])) return nullptr;
  const int all = Me(self)->ops()->_AreAllSubscriptsTypeVars(Me(self), arg[0], arg[1], arg[2], Obj(arg[3]));
  return all < 0 ? nullptr : PyBool_FromLong(all);
}

PyObject* PyIsBuiltinObjectClass(PyObject* self, PyObject* details) {
  return PyBool_FromLong(IsBuiltinObjectClass(Me(self), details));
}

}  // namespace

PyMethodDef kBaseTreeRows[] = {
    vorn::Method<&PyFindImmediateBaseList>(kImmediateParams, "The immediate bases: (name, record or None) pairs."),
    vorn::Method<&PyFindAllBasesFromDetails>(kAllBasesParams, "The records of all bases, the builtin object last."),
    vorn::Method<&PyAreAllSubscriptsTypeVars>(kAreAllParams, "Whether every subscript is a type variable."),
    vorn::MethodO<&PyIsBuiltinObjectClass>(kIsObjectParams, "Whether the record is the builtin object class."),
    vorn::kMethodsEnd};

}  // namespace zorezive::typesolver::classtree
