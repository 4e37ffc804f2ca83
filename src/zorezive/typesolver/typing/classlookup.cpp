// The class-details lookup: every definition of a class, its record built
// once per (location, class scope name) and shared through the typing
// support's cache, the records of the classes of instances, and the
// instance scope lists of the engine built on them.
//
// A record enters the cache before its bases are worked out, so a class met
// again while it is being built (a class that is its own ancestor) gets the
// record under construction instead of an endless walk. A build that fails
// takes its entry out again: a half-filled record must not be served as if
// complete.
//
// A record's entry depends only on the scopes its own build saw: the records
// of its bases keep theirs. Whoever else asks for a record is given the
// scopes of its whole ancestry, as the entries once held them; a record
// found in the cache is used only while each of its base records is still
// the one the cache holds for that base (checked again only after the cache
// has lost entries). So a chain of n classes costs n entries of a few
// scopes each, not n * n / 2.
#include <unordered_set>
#include <vector>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/nestrecord/nestrecord_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/typesolver/typing/classtree.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace classtree {

EngineObject* EngineOf(Typing* self) {
  PyObject* const engine = Obj(self->_fEngine);
  if (PyObject_TypeCheck(engine, vorn::AsType(gState->engine_class))) return vorn::As<EngineObject>(engine);
  PyErr_SetString(PyExc_AttributeError, "the typing support has no engine");
  return nullptr;
}

nf::LocationCacheObject* LocCacheOf(Typing* self) {
  PyObject* const cache = Obj(self->_fLocCache);
  if (PyObject_TypeCheck(cache, nf::LocationCacheType)) return vorn::As<nf::LocationCacheObject>(cache);
  PyErr_SetString(PyExc_AttributeError, "the typing support has no location cache");
  return nullptr;
}

bool Split(PyObject* scope_name, SplitName& out) {
  const PyRef split = PyRef::Steal(nf::SplitScopeNameFromSuffixes(scope_name));
  if (!split) return false;
  if (!PyTuple_Check(split.get()) || PyTuple_GET_SIZE(split.get()) != 3) {
    PyErr_SetString(PyExc_TypeError, "a scope name did not split into three parts");
    return false;
  }
  out.name = PyRef::Borrow(PyTuple_GET_ITEM(split.get(), 0));
  PyObject* const index = PyTuple_GET_ITEM(split.get(), 1);
  out.index = index == Py_None ? 0 : PyLong_AsLong(index);
  if (out.index == -1 && PyErr_Occurred()) return false;
  out.subscripts = PyRef::Borrow(PyTuple_GET_ITEM(split.get(), 2));
  return true;
}

PyRef DefinedName(PyObject* single) {
  Single* const r = AsSingle(single);
  return PyRef::Steal(r->ops->GetDefinedScopeName(r));
}

int IsOneBracketedGroup(PyObject* text, const char open, const char close) {
  Py_ssize_t n = 0;
  if (PyUnicode_Check(text)) {
    n = PyUnicode_GET_LENGTH(text);
    if (n < 2 || PyUnicode_READ_CHAR(text, 0) != static_cast<Py_UCS4>(open)) return 0;
  } else if (PyBytes_Check(text)) {
    n = PyBytes_GET_SIZE(text);
    if (n < 2 || PyBytes_AS_STRING(text)[0] != open) return 0;
  } else {
    return 0;
  }
  // The search runs to the very end, so a string left open swallows the
  // last bracket and nothing is found.
  const char closing[2] = {close, 0};
  const PyRef sought = PyUnicode_Check(text) ? vorn::Interned(closing) : PyRef::Steal(PyBytes_FromString(closing));
  const Py_ssize_t at = sought ? nf::NonNestedFind(text, sought.get(), 1, n, 0) : -2;
  if (at < -1) return -1;
  return at == n - 1 ? 1 : 0;
}

PyRef TrailerPieces(PyObject* trailer, int strip) {
  if (!PyUnicode_Check(trailer)) {
    PyErr_Format(PyExc_TypeError, "a subscript must be str, not %.200s", Py_TYPE(trailer)->tp_name);
    return PyRef();
  }
  const Py_ssize_t n = PyUnicode_GET_LENGTH(trailer);
  const int whole = IsWholeSubscripts(trailer);
  if (whole < 0) return PyRef();
  if (!whole) return PyRef::Steal(PyList_New(0));
  const PyRef comma = vorn::Interned(",");
  return comma ? PyRef::Steal(nf::NonNestedSplit(trailer, comma.get(), 1, n - 1, strip)) : PyRef();
}

bool TextIs(PyObject* text, const char* ascii) {
  return text && PyUnicode_Check(text) && PyUnicode_CompareWithASCIIString(text, ascii) == 0;
}

bool WholeExprOf(PyObject* ctx, PyObject** loc, PyObject** scope) {
  PyObject* const whole = IsContext(ctx) ? Obj(AsContext(ctx)->fWholeExpr) : Py_None;
  if (!PyObject_TypeCheck(whole, nf::FullyScopedNameClass)) {
    PyErr_SetString(PyExc_ValueError, "the context has no whole expression to read names in");
    return false;
  }
  auto* const term = vorn::As<nf::FullyScopedNameObject>(whole);
  *loc = Obj(term->loc);
  *scope = Obj(term->scope_name);
  return true;
}

bool CheckArg(PyObject* value, PyTypeObject* type, const char* name) {
  if (PyObject_TypeCheck(value, type)) return true;
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
               type->tp_name, Py_TYPE(value)->tp_name);
  return false;
}

namespace {

// The records being filled, innermost last, with the sub-context each is
// filled under.
struct Build {
  PyObject* ctx;
  Details* record;
};
std::vector<Build> gBuilds;

struct BuildScope {
  BuildScope(PyObject* ctx, Details* record) { gBuilds.push_back({ctx, record}); }
  ~BuildScope() { gBuilds.pop_back(); }
  BuildScope(const BuildScope&) = delete;
  BuildScope& operator=(const BuildScope&) = delete;
};

}  // namespace

Details* RecordBuiltUnder(PyObject* ctx) {
  return !gBuilds.empty() && gBuilds.back().ctx == ctx ? gBuilds.back().record : nullptr;
}

}  // namespace classtree

namespace {

using namespace classtree;
namespace qp = _quickpath_api;

ContextCache* DetailsCache(Typing* self) {
  PyObject* const cache = Obj(self->_fClassDetailsCache);
  if (PyObject_TypeCheck(cache, vorn::AsType(gState->context_cache_class))) return vorn::As<ContextCache>(cache);
  PyErr_SetString(PyExc_AttributeError, "the typing support has no class-details cache");
  return nullptr;
}

const ContextCacheOps* CacheOps(ContextCache* cache) { return reinterpret_cast<const ContextCacheOps*>(cache->base.ops); }

// Takes the entry of key out of the cache, keeping a pending error: the
// record stored there was never filled.
void DropEntry(ContextCache* cache, PyObject* key) {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyObject* const wrapped = Obj(cache->_fScopeDependentCache);
  if (PyObject_TypeCheck(wrapped, nr::ScopeDependantCacheClass)) {
    auto* const dep = vorn::As<nr::ScopeDependantCacheObject>(wrapped);
    const PyRef keys = PyRef::Steal(PyTuple_Pack(1, key));
    if (!keys || dep->ops->ScopeKeysDifferenceUpdate(dep, keys.get()) < 0) PyErr_WriteUnraisable(wrapped);
  }
  PyErr_Restore(type, value, traceback);
}


nr::ScopeDependantCacheObject* Entries(ContextCache* cache) {
  PyObject* const wrapped = Obj(cache->_fScopeDependentCache);
  return PyObject_TypeCheck(wrapped, nr::ScopeDependantCacheClass) ? vorn::As<nr::ScopeDependantCacheObject>(wrapped)
                                                                   : nullptr;
}

// Counts the times the cache is found with fewer entries than when last
// seen: only this lookup stores into it, so fewer means some were dropped
// (a changed scope, a trim or a clear). Called before and after each store.
void NoteDrops(ContextCache* cache) {
  nr::ScopeDependantCacheObject* const entries = Entries(cache);
  PyObject* const map = entries ? reinterpret_cast<PyObject*>(entries->_fCache) : nullptr;
  const Py_ssize_t n = map ? PyObject_Length(map) : -1;
  if (n < 0) {
    PyErr_Clear();
    ++cache->drops_seen;  // not known: taken as a drop
    return;
  }
  if (n < cache->seen_entries) ++cache->drops_seen;
  cache->seen_entries = n;
}

// The record the cache holds under key (borrowed from the cache, which
// keeps it), or nullptr.
PyObject* CachedRecord(ContextCache* cache, PyObject* key) {
  nr::ScopeDependantCacheObject* const entries = Entries(cache);
  if (!entries) return nullptr;
  const PyRef pair = PyRef::Steal(entries->ops->LookupInCache(entries, key));
  if (!pair) {
    PyErr_Clear();
    return nullptr;
  }
  PyObject* const entry = PyTuple_Check(pair.get()) && PyTuple_GET_SIZE(pair.get()) == 2
                              ? PyTuple_GET_ITEM(pair.get(), 0) : Py_None;
  if (!PyTuple_Check(entry) || PyTuple_GET_SIZE(entry) != 3) return nullptr;
  PyObject* const record = PyTuple_GET_ITEM(entry, 0);
  return IsDetails(record) ? record : nullptr;
}

// Whether record and its base records, and theirs, are each still the
// record the cache holds for its class: a base built again (its scopes
// changed) or no longer cached makes every record above it out of date.
bool IsCurrent(ContextCache* cache, Details* record) {
  const unsigned long long now = cache->drops_seen;
  if (record->current_at == now) return true;
  std::vector<Details*> checked, pending{record};
  std::unordered_set<Details*> met{record};
  while (!pending.empty()) {
    Details* const d = pending.back();
    pending.pop_back();
    checked.push_back(d);
    PyObject* const bases = d->base_records;
    for (Py_ssize_t i = 0; bases && i < PyList_GET_SIZE(bases); ++i) {
      Details* const base = AsDetails(PyList_GET_ITEM(bases, i));
      if (base->current_at == now || !met.insert(base).second) continue;
      const PyObject* const held = base->lookup_key ? CachedRecord(cache, base->lookup_key) : nullptr;
      if (held != reinterpret_cast<PyObject*>(base)) return false;
      pending.push_back(base);
    }
  }
  for (Details* d : checked) d->current_at = now;
  return true;
}

// Gives ctx the scopes of record's ancestry: each base record's own, as far
// as the base records reach, each record once. Gathered first, so that the
// context and its parents take them in one step. The records are borrowed:
// each is held by a base list of one held before it, and merging inert
// (location, scope name) pairs runs no code that could change those lists.
int AddAncestryScopes(ContextImpl* ctx, Details* record) {
  static unsigned long long walks = 0;
  const unsigned long long walk = ++walks;
  const PyRef gathered = PyRef::Steal(PySet_New(nullptr));
  if (!gathered) return -1;
  std::vector<Details*> pending{record};
  record->walked_at = walk;
  while (!pending.empty()) {
    Details* const d = pending.back();
    pending.pop_back();
    if (d != record && d->own_scopes && _PySet_Update(gathered.get(), d->own_scopes) < 0) return -1;
    PyObject* const bases = d->base_records;
    for (Py_ssize_t i = 0; bases && i < PyList_GET_SIZE(bases); ++i) {
      Details* const base = AsDetails(PyList_GET_ITEM(bases, i));
      if (base->walked_at == walk) continue;
      base->walked_at = walk;
      pending.push_back(base);
    }
  }
  return PySet_GET_SIZE(gathered.get()) > 0 ? UpdateScopesSeen(ctx, gathered.get()) : 0;
}

// A new empty list, or the items of a record's list field copied.
PyRef ListOf(PyObject* field) {
  return PyList_Check(Obj(field)) ? PyRef::Steal(PySequence_List(field)) : PyRef::Steal(PyList_New(0));
}

// The ordered type variables and generic flags of the record being built.
struct Generics {
  PyRef ordinary, stub;
  int is_generic = 0, is_generic_sub = 0;
};

// A specialised class takes them from its class without subscripts; when
// that class has no record, it has none and is not generic.
bool GenericsOfSpecialized(Typing* self, PyObject* loc, const SplitName& split, PyObject* sub, Generics& out) {
  const PyRef index = PyRef::Steal(PyLong_FromLong(split.index));
  const PyRef plain = index ? PyRef::Steal(nf::AppendScopeSuffixes(split.name.get(), index.get(), Py_None)) : PyRef();
  const PyRef record = plain ? PyRef::Steal(self->ops()->GetClassDetailsByName(self, loc, plain.get(), sub)) : PyRef();
  if (!record) return false;
  if (record.get() == Py_None || !IsDetails(record.get())) {
    out.ordinary = PyRef::Steal(PyList_New(0));
    out.stub = PyRef::Steal(PyList_New(0));
    return out.ordinary && out.stub;
  }
  Details* const d = AsDetails(record.get());
  out.ordinary = ListOf(d->fOrderedTypeVars);
  out.stub = ListOf(d->fPyiOrderedTypeVars);
  out.is_generic = d->fIsGenericClass;
  out.is_generic_sub = d->fIsGenericSubClass;
  return out.ordinary && out.stub;
}

// Each list comes from the first definition of its kind (stub or not),
// the primary definition first; one list found serves as both.
bool GenericsOfDefinitions(Typing* self, PyObject* singles, PyObject* sub, Generics& out) {
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  if (!cache) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(singles); ++i) {
    PyObject* const single = PyList_GET_ITEM(singles, i);
    const int stub = cache->ops()->IsPyiLocation(cache, Obj(AsSingle(single)->loc));
    if (stub < 0) return false;
    PyRef& slot = stub ? out.stub : out.ordinary;
    if (slot) continue;
    slot = PyRef::Steal(self->ops()->_FindOrderedTypeVars(self, single, sub));
    if (!slot) return false;
  }
  if (!out.ordinary && !out.stub) {
    out.ordinary = PyRef::Steal(PyList_New(0));
    out.stub = PyRef::Steal(PyList_New(0));
    if (!out.ordinary || !out.stub) return false;
  } else if (!out.ordinary) {
    out.ordinary = out.stub;
  } else if (!out.stub) {
    out.stub = out.ordinary;
  }
  const int generic = self->ops()->IsGenericClass(self, PyList_GET_ITEM(singles, 0));
  if (generic < 0) return false;
  out.is_generic = out.is_generic_sub = generic;
  return true;
}

// Fills a new record under the sub-context: its type variables, whether it
// is generic, its immediate bases and the list of all its bases.
bool FillRecord(Typing* self, Details* d, PyObject* cls_name, PyObject* singles, PyObject* sub) {
  PyObject* const primary = PyList_GET_ITEM(singles, 0);
  PyObject* const loc = Obj(AsSingle(primary)->loc);
  const PyRef pair = PyRef::Steal(nf::ParentAndLeafScopeNames(cls_name));
  if (!pair) return false;
  const PyRef whole = PyRef::Steal(nf::FullyScopedName(loc, PyTuple_GET_ITEM(pair.get(), 0),
                                                       PyTuple_GET_ITEM(pair.get(), 1)));
  if (!whole) return false;
  SetRef(AsContext(sub)->fWholeExpr, whole.NewRef());
  SplitName split;
  if (!Split(cls_name, split)) return false;
  Generics g;
  if (split.subscripts.get() != Py_None ? !GenericsOfSpecialized(self, loc, split, sub, g)
                                        : !GenericsOfDefinitions(self, singles, sub, g)) {
    return false;
  }
  const api::ClassDetailsOps* const ops = d->ops;
  if (ops->_SetOrderedTypeVars(d, g.ordinary.get(), g.stub.get()) < 0 ||
      ops->_SetIsGenericClass(d, g.is_generic, g.is_generic_sub) < 0) {
    return false;
  }
  PyObject* const record = reinterpret_cast<PyObject*>(d);
  const PyRef immediate = PyRef::Steal(self->ops()->_FindImmediateBaseList(self, record, sub));
  if (!immediate || ops->_SetImmediateBaseClassList(d, immediate.get()) < 0) return false;
  // One base followed by its own bases: kept as that base, not copied.
  if (Details* const tail = SharedAllBasesTail(self, d)) {
    if (ShareAllBases(d, reinterpret_cast<PyObject*>(tail)) < 0) return false;
    d->settled = true;
    d->bases_end_with_object = true;
    return true;
  }
  bool settled = false;
  const PyRef all = PyRef::Steal(AllBasesOf(self, record, sub, &settled));
  if (!all || ops->_SetAllBaseDetailsList(d, all.get()) < 0) return false;
  const Py_ssize_t n = PyList_GET_SIZE(all.get());
  d->settled = settled;
  d->bases_end_with_object = n > 0 && IsBuiltinObjectClass(self, PyList_GET_ITEM(all.get(), n - 1));
  return true;
}

PyRef NewRecord(Typing* self, PyObject* primary, PyObject* singles) {
  const PyRef all = PyRef::Steal(PySet_New(singles));
  const PyRef args = all ? PyRef::Steal(PyTuple_Pack(3, primary, all.get(), reinterpret_cast<PyObject*>(self)))
                         : PyRef();
  return args ? PyRef::Steal(PyObject_Call(gState->class_details_class.get(), args.get(), nullptr)) : PyRef();
}

// The kind character asked for: one byte, a one-character str or an int.
int KindOf(PyObject* kind, signed char* out) {
  if (PyBytes_Check(kind) && PyBytes_GET_SIZE(kind) == 1) {
    *out = static_cast<signed char>(PyBytes_AS_STRING(kind)[0]);
  } else if (PyUnicode_Check(kind) && PyUnicode_GET_LENGTH(kind) == 1) {
    *out = static_cast<signed char>(PyUnicode_READ_CHAR(kind, 0));
  } else {
    const long value = PyLong_AsLong(kind);
    if (value == -1 && PyErr_Occurred()) return -1;
    if (value < 0 || value > 255) {
      PyErr_SetString(PyExc_ValueError, "a kind is one byte");
      return -1;
    }
    *out = static_cast<signed char>(value);
  }
  return 0;
}

// The four lines that tell of definitions found without a primary one.
int PrintNoPrimary(PyObject* loc, PyObject* defined_scope_name, PyObject* found, PyObject* results) {
  const PyRef lines[] = {
      PyRef::Steal(PyUnicode_FromString("Did not find primary in _FindAllClsOrDefSingles")),
      PyRef::Steal(PyUnicode_FromFormat("loc=%R defined_scope_name=%R", loc, defined_scope_name)),
      PyRef::Steal(PyUnicode_FromFormat("all_singles=%R", found)),
      PyRef::Steal(PyUnicode_FromFormat("lookup_results=%S", results))};
  for (const PyRef& line : lines) {
    if (!line || PrintLine(line.get()) < 0) return -1;
  }
  return 0;
}

}  // namespace

PyObject* FindAllClsOrDefSingles(Typing* self, PyObject* loc, PyObject* defined_scope_name, PyObject* kind,
                                 PyObject* ctx) {
  State& s = *gState;
  EngineObject* const e = EngineOf(self);
  nf::LocationCacheObject* const cache = e ? LocCacheOf(self) : nullptr;
  signed char wanted = 0;
  if (!cache || KindOf(kind, &wanted) < 0) return nullptr;
  if (!PyUnicode_Check(defined_scope_name)) {
    PyErr_Format(PyExc_TypeError, "a scope name must be str, not %.200s", Py_TYPE(defined_scope_name)->tp_name);
    return nullptr;
  }
  const int special = self->ops()->IsSpecialFormName(self, loc, defined_scope_name);
  if (special < 0) return nullptr;
  if (special) {
    const PyRef single = PyRef::Steal(self->ops()->GetSingleForSpecialFormName(self, defined_scope_name, loc));
    if (!single) return nullptr;
    PyObject* const list = PyList_New(1);
    if (list) PyList_SET_ITEM(list, 0, single.NewRef());
    return list;
  }
  SplitName split;
  if (!Split(defined_scope_name, split)) return nullptr;
  PyRef unspecialized;
  if (split.subscripts.get() != Py_None) {
    const PyRef index = PyRef::Steal(PyLong_FromLong(split.index));
    const PyRef plain = index ? PyRef::Steal(nf::AppendScopeSuffixes(split.name.get(), index.get(), Py_None)) : PyRef();
    unspecialized = plain ? PyRef::Steal(self->ops()->GetClassDetailsByName(self, loc, plain.get(), ctx)) : PyRef();
    if (!unspecialized) return nullptr;
    if (unspecialized.get() == Py_None || !IsDetails(unspecialized.get())) unspecialized = PyRef();
  }
  const PyRef term = PyRef::Steal(reinterpret_cast<PyObject*>(nf::FullyScopedForScopeName(loc, split.name.get())));
  const PyRef primary_loc = term ? PyRef::Steal(cache->ops()->GetPrimaryLocation(cache, loc)) : PyRef();
  const PyRef results = primary_loc ? PyRef::Steal(e->ops()->LookupName(e, term.get(), ctx, 0, 1, 0)) : PyRef();
  const PyRef iter = results ? PyRef::Steal(SingleResolvedIterForLookupResults(
                                   results.get(), reinterpret_cast<PyObject*>(e), ctx, s.class_or_def_info_only.get()))
                             : PyRef();
  PyRef found = iter ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!found) return nullptr;
  auto* const it = vorn::As<SingleResolvedIterObject>(iter.get());
  bool no_primary = true;
  int status = 0;
  while (status == 0) {
    PyRef single = PyRef::Steal(it->ops->GetNext(it));
    if (!single) {
      status = -1;
      break;
    }
    if (single.get() == s.exhausted_iter_value.get()) break;
    Single* r = AsSingle(single.get());
    if (wanted == *nf::kMethodKind && r->kind == *nf::kUnboundMethodKind) {
      std::string bytes(PyBytes_AS_STRING(*nf::kMethodPrefix), 2);
      bytes.append(PyBytes_AS_STRING(r->ibytes) + 2, PyBytes_GET_SIZE(r->ibytes) - 2);
      const PyRef ibytes = PyRef::Steal(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
      single = ibytes ? PyRef::Steal(reinterpret_cast<PyObject*>(
                            nf::SingleResolvedInfo(ibytes.get(), Obj(r->loc), Obj(r->scope_name), Obj(r->conditional))))
                      : PyRef();
      if (!single) {
        status = -1;
        break;
      }
      r = AsSingle(single.get());
    }
    if (r->kind != wanted) continue;
    SplitName its;
    const PyRef defined = DefinedName(single.get());
    if (!defined || !Split(defined.get(), its)) {
      status = -1;
      break;
    }
    if (its.index != split.index) continue;
    if (unspecialized) {
      Details* const d = AsDetails(unspecialized.get());
      single = PyRef::Steal(d->ops->_SpecializeWithGivenSubscripts(d, single.get(), split.subscripts.get()));
      if (!single) {
        status = -1;
        break;
      }
      r = AsSingle(single.get());
    }
    const PyRef name = unspecialized ? DefinedName(single.get()) : defined;
    if (!name) {
      status = -1;
      break;
    }
    const bool here = qp::LocationsEqual(Obj(r->loc), loc) || qp::LocationsEqual(Obj(r->loc), primary_loc.get());
    const int same = here ? PyObject_RichCompareBool(name.get(), defined_scope_name, Py_EQ) : 0;
    if (same < 0) {
      status = -1;
      break;
    }
    if (same) no_primary = false;
    status = same ? PyList_Insert(found.get(), 0, single.get()) : PyList_Append(found.get(), single.get());
  }
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  if (status < 0) PyErr_Fetch(&type, &value, &traceback);
  const int done = it->ops->Done(it);
  if (status < 0) {
    PyErr_Restore(type, value, traceback);
    return nullptr;
  }
  if (done < 0) return nullptr;
  if (PyList_GET_SIZE(found.get()) > 0 && no_primary) {
    const int typing = cache->ops()->IsTypingLoc(cache, loc);
    if (typing < 0 || (!typing && PrintNoPrimary(loc, defined_scope_name, found.get(), results.get()) < 0)) {
      return nullptr;
    }
  }
  return found.release();
}

PyObject* GetClassDetailsByName(Typing* self, PyObject* loc, PyObject* cls_name, PyObject* ctx) {
  NestingGuard nesting;
  if (!nesting.entered()) return NestingGuard::Refuse(ctx) < 0 ? nullptr : NewNone();
  EngineObject* const e = EngineOf(self);
  ContextCache* const cache = e ? DetailsCache(self) : nullptr;
  if (!cache) return nullptr;
  OwnContext context;
  if (!context.Take(e, ctx)) return nullptr;
  ContextImpl* const c = AsContext(context.ctx.get());
  const PyRef key = PyRef::Steal(PyTuple_Pack(2, loc, cls_name));
  if (!key) return nullptr;
  // Under a build asking for its base, the scopes of the base's ancestry
  // stay with the base's record; anyone else is given them.
  const bool whole_ancestry = !c->keeps_scopes_seen;
  NoteDrops(cache);
  if (!c->fIgnoreCache) {
    PyObject* const held = CachedRecord(cache, key.get());
    if (held && !IsCurrent(cache, AsDetails(held))) {
      DropEntry(cache, key.get());
      NoteDrops(cache);
    }
    const PyRef cached = PyRef::Steal(CacheOps(cache)->FindCachedResult(cache, key.get(), context.ctx.get()));
    if (!cached) return nullptr;
    if (cached.get() != Py_None) {
      if (whole_ancestry && IsDetails(cached.get()) && AddAncestryScopes(c, AsDetails(cached.get())) < 0) {
        return nullptr;
      }
      return cached.NewRef();
    }
  }
  const PyRef kind = PyRef::Steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(nf::kClassKind), 1));
  const PyRef singles =
      kind ? PyRef::Steal(self->ops()->_FindAllClsOrDefSingles(self, loc, cls_name, kind.get(), context.ctx.get()))
           : PyRef();
  if (!singles) return nullptr;
  if (!PyList_Check(singles.get())) {
    PyErr_SetString(PyExc_TypeError, "the definitions of a class must be a list");
    return nullptr;
  }
  if (PyList_GET_SIZE(singles.get()) == 0) return NewNone();
  PyObject* const primary = PyList_GET_ITEM(singles.get(), 0);
  const int late = OutOfTime(c);
  if (late != 0) return late < 0 ? nullptr : NewRecord(self, primary, singles.get()).release();
  const PyRef sub = PyRef::Steal(AsObject(SubContext(c, nullptr, 0)));
  if (!sub) return nullptr;
  ContextImpl* const sc = AsContext(sub.get());
  if (AddScopeSeen(sc, Obj(AsSingle(primary)->loc), cls_name) < 0) {
    GiveBack(sub.get());
    return nullptr;
  }
  const PyRef record = NewRecord(self, primary, singles.get());
  if (record) {
    Details* const d = AsDetails(record.get());
    d->lookup_key = key.NewRef();
    NoteDrops(cache);
    d->current_at = cache->drops_seen;  // a base dropped from here on is noticed
  }
  if (!record || CacheOps(cache)->StoreCachedResult(cache, key.get(), record.get(), sub.get(), 0) < 0) {
    GiveBack(sub.get());
    return nullptr;
  }
  NoteDrops(cache);
  const auto fail = [&]() -> PyObject* {
    DropEntry(cache, key.get());
    NoteDrops(cache);
    GiveBack(sub.get());
    return nullptr;
  };
  bool filled;
  {
    const BuildScope building(sub.get(), AsDetails(record.get()));
    filled = FillRecord(self, AsDetails(record.get()), cls_name, singles.get(), sub.get());
  }
  if (!filled) return fail();
  const int incomplete = PyObject_IsTrue(Obj(sc->base.fIncomplete));
  if (incomplete < 0) return fail();
  if (incomplete) {
    const PyRef text = PyRef::Steal(PyUnicode_FromString("Incomplete in _GetClassDetailsByName: %r"));
    const PyRef args = text ? PyRef::Steal(PyTuple_Pack(1, primary)) : PyRef();
    if (!args || Log(sc, text.get(), args.get()) < 0) return fail();
  }
  // A record cut short by a limit is not kept, nor is the entry stored
  // before the fill for the build's own look-ups of the class: left there,
  // it handed the cut record to later askers as a complete one.
  const int cut = CutShortByLimit(sc);
  if (cut < 0) return fail();
  NoteDrops(cache);
  if (cut) {
    DropEntry(cache, key.get());
  } else if (CacheOps(cache)->StoreCachedResult(cache, key.get(), record.get(), sub.get(), incomplete) < 0) {
    return fail();
  }
  NoteDrops(cache);
  PyObject* const own = PyFrozenSet_New(Obj(sc->fScopesSeen));
  if (!own) return fail();
  SetRef(AsDetails(record.get())->own_scopes, own);
  if (Done(sc) < 0) return nullptr;
  if (whole_ancestry && AddAncestryScopes(c, AsDetails(record.get())) < 0) return nullptr;
  return record.NewRef();
}

int RemoveRedundantSingles(Typing* self, PyObject* resolved) {
  if (!PyAnySet_Check(resolved)) {
    PyErr_Format(PyExc_TypeError, "Argument 'resolved' has incorrect type (expected set, got %.200s)",
                 Py_TYPE(resolved)->tp_name);
    return -1;
  }
  if (PySet_GET_SIZE(resolved) <= 1) return 0;
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  if (!cache) return -1;
  struct Member {
    PyRef single, primary;
    bool in_primary;
  };
  std::vector<Member> members;
  const PyRef iter = PyRef::Steal(PyObject_GetIter(resolved));
  if (!iter) return -1;
  while (const PyRef item = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (!IsSingle(item.get())) continue;
    Single* const r = AsSingle(item.get());
    if (r->kind != *nf::kClassKind && !nf::IsDefKind(r->kind)) continue;
    PyRef primary = PyRef::Steal(cache->ops()->GetPrimaryLocation(cache, Obj(r->loc)));
    if (!primary) return -1;
    const bool in_primary = qp::LocationsEqual(primary.get(), Obj(r->loc));
    members.push_back({item, std::move(primary), in_primary});
  }
  if (PyErr_Occurred()) return -1;
  // A member of a secondary location goes when a member of the same kind in
  // its primary location has the same name and index (subscripts aside).
  for (const Member& m : members) {
    if (m.in_primary) continue;
    SplitName mine;
    const PyRef defined = DefinedName(m.single.get());
    if (!defined || !Split(defined.get(), mine)) return -1;
    for (const Member& p : members) {
      if (!p.in_primary || !qp::LocationsEqual(Obj(AsSingle(p.single.get())->loc), m.primary.get()) ||
          AsSingle(p.single.get())->kind != AsSingle(m.single.get())->kind) {
        continue;
      }
      SplitName other;
      const PyRef other_defined = DefinedName(p.single.get());
      if (!other_defined || !Split(other_defined.get(), other)) return -1;
      const int same = PyObject_RichCompareBool(mine.name.get(), other.name.get(), Py_EQ);
      if (same < 0) return -1;
      if (same && mine.index == other.index) {
        if (PySet_Discard(resolved, m.single.get()) < 0) return -1;
        break;
      }
    }
  }
  return 0;
}

namespace {

// Whether a class single is one the engine made in the typing module from
// a call (a NamedTuple|0|[...] of a namedtuple() call): a class of the
// typing module whose own name carries subscripts. 1, 0, or -1.
int IsMadeUpInTyping(Typing* self, PyObject* single) {
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  if (!cache) return -1;
  const int typing = cache->ops()->IsTypingLoc(cache, Obj(AsSingle(single)->loc));
  if (typing <= 0) return typing;
  const PyRef defined = DefinedName(single);
  SplitName split;
  if (!defined || !PyUnicode_Check(defined.get())) return defined ? 0 : -1;
  if (!Split(defined.get(), split)) return -1;
  return split.subscripts.get() != Py_None;
}

}  // namespace

PyObject* GetClassDetails(Typing* self, PyObject* single_or_resolved, PyObject* ctx) {
  PyRef candidate;
  if (IsSingle(single_or_resolved)) {
    candidate = PyRef::Borrow(single_or_resolved);
  } else {
    const PyRef classes = PyRef::Steal(PySet_New(nullptr));
    const PyRef iter = classes ? PyRef::Steal(PyObject_GetIter(single_or_resolved)) : PyRef();
    if (!iter) return nullptr;
    while (const PyRef item = PyRef::Steal(PyIter_Next(iter.get()))) {
      if (!CheckArg(item.get(), nf::SingleResolvedInfoClass, "single_or_resolved")) return nullptr;
      if (AsSingle(item.get())->kind == *nf::kClassKind && PySet_Add(classes.get(), item.get()) < 0) return nullptr;
    }
    if (PyErr_Occurred() || self->ops()->RemoveRedundantSingles(self, classes.get()) < 0) return nullptr;
    // The first class in a stable order: the same answer in every process.
    const PyRef sorted = PyRef::Steal(PySequence_List(classes.get()));
    if (!sorted) return nullptr;
    if (PyList_Sort(sorted.get()) < 0) PyErr_Clear();
    // A class a file defines comes before one the engine made up in the
    // typing module: a stub's class Base(NamedTuple) with its typed fields
    // before the source's Base = namedtuple(...) of the same module.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sorted.get()) && !candidate; ++i) {
      const int made_up = IsMadeUpInTyping(self, PyList_GET_ITEM(sorted.get(), i));
      if (made_up < 0) return nullptr;
      if (!made_up) candidate = PyRef::Borrow(PyList_GET_ITEM(sorted.get(), i));
    }
    if (!candidate && PyList_GET_SIZE(sorted.get()) > 0) candidate = PyRef::Borrow(PyList_GET_ITEM(sorted.get(), 0));
  }
  if (!candidate || AsSingle(candidate.get())->kind != *nf::kClassKind) return NewNone();
  const PyRef defined = DefinedName(candidate.get());
  if (!defined) return nullptr;
  if (!PyUnicode_Check(defined.get())) return NewNone();
  return self->ops()->GetClassDetailsByName(self, Obj(AsSingle(candidate.get())->loc), defined.get(), ctx);
}

namespace classtree {

PyObject* GetClassDetailsSet(Typing* self, PyObject* resolved, PyObject* ctx) {
  const PyRef copy = PyRef::Steal(PySet_New(resolved));
  if (!copy || self->ops()->RemoveRedundantSingles(self, copy.get()) < 0) return nullptr;
  const PyRef members = PyRef::Steal(PySequence_List(copy.get()));
  PyRef found = members ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
  if (!found) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(members.get()); ++i) {
    PyObject* const member = PyList_GET_ITEM(members.get(), i);
    if (!CheckArg(member, nf::SingleResolvedInfoClass, "resolved")) return nullptr;
    const PyRef details = PyRef::Steal(self->ops()->GetClassDetails(self, member, ctx));
    if (!details) return nullptr;
    if (details.get() != Py_None && PySet_Add(found.get(), details.get()) < 0) return nullptr;
  }
  return found.release();
}

namespace {

// The classes that the instances (and typed literals) among resolved are
// instances of, resolved where each instance was found.
PyRef ClassesOfInstances(Typing* self, PyObject* resolved, PyObject* ctx) {
  EngineObject* const e = EngineOf(self);
  const PyRef classes = e ? PyRef::Steal(PySet_New(nullptr)) : PyRef();
  const PyRef iter = classes ? PyRef::Steal(PyObject_GetIter(resolved)) : PyRef();
  if (!iter) return PyRef();
  while (const PyRef item = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (!CheckArg(item.get(), nf::SingleResolvedInfoClass, "resolved")) return PyRef();
    Single* const r = AsSingle(item.get());
    const int instance = r->ops->IsInstance(r);
    const int literal = instance ? 0 : r->ops->IsLiteral(r);
    if (instance < 0 || literal < 0) return PyRef();
    if (!instance && !literal) continue;
    const PyRef cls = PyRef::Steal(r->ops->GetClassNameOfInstance(r));
    const PyRef term = cls ? PyRef::Steal(nf::FullyScopedName(Obj(r->loc), Obj(r->scope_name), cls.get())) : PyRef();
    const PyRef found = term ? PyRef::Steal(e->ops()->base.Resolve(&e->base, term.get(), ctx, 1)) : PyRef();
    if (!found || _PySet_Update(classes.get(), found.get()) < 0) return PyRef();
  }
  return PyErr_Occurred() ? PyRef() : classes;
}

}  // namespace

PyObject* GetClassDetailsForInstance(Typing* self, PyObject* resolved, PyObject* ctx) {
  const PyRef classes = ClassesOfInstances(self, resolved, ctx);
  return classes ? self->ops()->GetClassDetails(self, classes.get(), ctx) : nullptr;
}

PyObject* GetClassDetailsSetForInstances(Typing* self, PyObject* resolved, PyObject* ctx) {
  const PyRef classes = ClassesOfInstances(self, resolved, ctx);
  return classes ? self->ops()->GetClassDetailsSet(self, classes.get(), ctx) : nullptr;
}

namespace {

bool CheckContext(PyObject* ctx) { return CheckArg(ctx, vorn::AsType(gState->context_class), "ctx"); }

Typing* Me(PyObject* self) { return vorn::As<Typing>(self); }

constexpr vorn::Params kSetParams{"GetClassDetailsSet", {"resolved", "ctx"}};
constexpr vorn::Params kForInstanceParams{"GetClassDetailsForInstance", {"resolved", "ctx"}};
constexpr vorn::Params kSetForInstancesParams{"GetClassDetailsSetForInstances", {"resolved", "ctx"}};
constexpr vorn::Params kFindAllParams{"_FindAllClsOrDefSingles", {"loc", "defined_scope_name", "kind", "ctx"}};

PyObject* PyGetClassDetailsSet(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kSetParams.Unpack(args, nargs, kwnames, arg) || !CheckContext(arg[1])) return nullptr;
  if (!CheckArg(arg[0], &PySet_Type, "resolved")) return nullptr;
  return Me(self)->ops()->GetClassDetailsSet(Me(self), arg[0], arg[1]);
}

PyObject* PyGetClassDetailsForInstance(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kForInstanceParams.Unpack(args, nargs, kwnames, arg) || !CheckContext(arg[1])) return nullptr;
  return Me(self)->ops()->GetClassDetailsForInstance(Me(self), arg[0], arg[1]);
}

PyObject* PyGetClassDetailsSetForInstances(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                           PyObject* kwnames) {
  PyObject* arg[2];
  if (!kSetForInstancesParams.Unpack(args, nargs, kwnames, arg) || !CheckContext(arg[1])) return nullptr;
  if (!CheckArg(arg[0], &PySet_Type, "resolved")) return nullptr;
  return Me(self)->ops()->GetClassDetailsSetForInstances(Me(self), arg[0], arg[1]);
}

PyObject* PyFindAllClsOrDefSingles(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kFindAllParams.Unpack(args, nargs, kwnames, arg) || !CheckContext(arg[3])) return nullptr;
  if (!PyLong_Check(arg[2]) && !PyBytes_Check(arg[2])) {
    CheckArg(arg[2], &PyLong_Type, "kind");
    return nullptr;
  }
  return Me(self)->ops()->_FindAllClsOrDefSingles(Me(self), arg[0], arg[1], arg[2], arg[3]);
}

}  // namespace

PyMethodDef kClassLookupRows[] = {
    vorn::Method<&PyGetClassDetailsSet>(kSetParams, "The records of the classes among the meanings."),
    vorn::Method<&PyGetClassDetailsForInstance>(kForInstanceParams, "The record of the class of the instances."),
    vorn::Method<&PyGetClassDetailsSetForInstances>(kSetForInstancesParams,
                                                    "The records of the classes of the instances."),
    vorn::Method<&PyFindAllClsOrDefSingles>(kFindAllParams,
                                            "Every definition of a class or def, the primary one first."),
    vorn::kMethodsEnd};

}  // namespace classtree

// ---- instance scope lists ----

PyObject* BuildInstanceScopeList(EngineObject* self, PyObject* leaf_loc, PyObject* leaf_scope_name, PyObject* ctx) {
  if (!Py_OptimizeFlag) {
    const int instance = nf::IsInstanceScope(leaf_scope_name);
    if (instance < 0) return nullptr;
    const PyRef cls = instance ? PyRef::Steal(nf::GetClassForInstanceName(leaf_scope_name)) : PyRef();
    if (!instance || !cls || (PyUnicode_Check(cls.get()) && PyUnicode_GET_LENGTH(cls.get()) == 0)) {
      if (!PyErr_Occurred()) PyErr_SetNone(PyExc_AssertionError);
      return nullptr;
    }
  }
  const PyRef cls = PyRef::Steal(nf::GetClassForInstanceName(leaf_scope_name));
  const PyRef term = cls ? PyRef::Steal(reinterpret_cast<PyObject*>(nf::FullyScopedForScopeName(leaf_loc, cls.get())))
                         : PyRef();
  const PyRef resolved = term ? PyRef::Steal(self->ops()->base.Resolve(&self->base, term.get(), ctx, 1)) : PyRef();
  if (!resolved) return nullptr;
  PyObject* const support = Obj(self->_fTypingGenericSupport);
  if (!PyObject_TypeCheck(support, vorn::AsType(gState->typing_support_class))) {
    PyErr_SetString(PyExc_AttributeError, "the engine has no typing support");
    return nullptr;
  }
  auto* const typing = vorn::As<Typing>(support);
  const PyRef details = PyRef::Steal(typing->ops()->GetClassDetails(typing, resolved.get(), ctx));
  if (!details) return nullptr;
  PyRef list = PyRef::Steal(PyList_New(0));
  if (!list) return nullptr;
  if (details.get() == Py_None) return list.release();
  const auto add_instance_record = [&](PyObject* record) -> int {
    if (record == Py_None || !IsDetails(record)) return PyList_Append(list.get(), Py_None);
    Details* const d = AsDetails(record);
    const PyRef inst = PyRef::Steal(nf::GetInstanceNameForClass(Obj(d->fDefinedScopeName)));
    const PyRef found = inst ? PyRef::Steal(self->ops()->GetNestRecord(self, Obj(AsSingle(d->fPrimarySingle)->loc),
                                                                         inst.get(), ctx, 0))
                             : PyRef();
    return found ? PyList_Append(list.get(), found.get()) : -1;
  };
  if (add_instance_record(details.get()) < 0) return nullptr;
  const PyRef bases = PyRef::Steal(AllBaseDetails(AsDetails(details.get())));
  if (!bases) return nullptr;
  for (Py_ssize_t i = 0; PyList_Check(bases.get()) && i < PyList_GET_SIZE(bases.get()); ++i) {
    if (add_instance_record(PyList_GET_ITEM(bases.get(), i)) < 0) return nullptr;
  }
  return list.release();
}

namespace {

// Whether the merged key's scope is one an instance scope's record is put
// together from: its class's, or a method's of that class, in its own file.
// 1, 0 or -1.
int BuildsInstanceScope(nr::NestRecordKeyObject* merged, nr::NestRecordKeyObject* instance) {
  const int same_file = PyObject_RichCompareBool(merged->for_loc, instance->for_loc, Py_EQ);
  if (same_file <= 0) return same_file;
  // As the record cache reads a change of the class or of a method.
  const PyRef built = PyRef::Steal(nf::InstanceScopesBuiltFrom(merged->for_scope));
  return built ? PySequence_Contains(built.get(), instance->for_scope) : -1;
}

// The cached list depends on the scopes of the records merged into each of
// its records: a change in any of them drops it. The record of a stub's
// instance scope is put together from its class's and methods' records,
// which change only with the stub itself; the list is filed under the
// instance scope for those, and the record cache drops it when any of them
// changes as when the instance scope does. (Filed under each method, every
// result that read an instance would be filed some twenty times over for
// the methods of `object` alone, and the record cache's index held most of
// the memory and time of a scan.)
int AddMergedScopes(nf::LocationCacheObject* locs, ContextImpl* sc, PyObject* list) {
  if (!PyAnySet_Check(Obj(sc->fScopesSeen))) {
    PyObject* const fresh = PySet_New(nullptr);
    if (!fresh) return -1;
    SetRef(sc->fScopesSeen, fresh);
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* const record = PyList_GET_ITEM(list, i);
    if (record == Py_None || !PyObject_TypeCheck(record, nr::NestRecordClass)) continue;
    PyObject* const keys = Obj(vorn::As<nr::NestRecordObject>(record)->merged_keys);
    if (keys == Py_None) continue;
    auto* const own = vorn::As<nr::NestRecordKeyObject>(vorn::As<nr::NestRecordObject>(record)->key);
    const int stub = locs ? locs->ops()->IsPyiLocation(locs, own->for_loc) : 0;
    if (stub == nf::kTruthFailed) return -1;
    const PyRef iter = PyRef::Steal(PyObject_GetIter(keys));
    if (!iter) return -1;
    while (const PyRef merged = PyRef::Steal(PyIter_Next(iter.get()))) {
      auto* const k = vorn::As<nr::NestRecordKeyObject>(merged.get());
      const int builds = stub ? BuildsInstanceScope(k, own) : 0;
      if (builds < 0) return -1;
      const PyRef pair = builds ? PyRef::Steal(PyTuple_Pack(2, own->for_loc, own->for_scope))
                                : PyRef::Steal(PyTuple_Pack(2, k->for_loc, k->for_scope));
      if (!pair || PySet_Add(sc->fScopesSeen, pair.get()) < 0) return -1;
    }
    if (PyErr_Occurred()) return -1;
  }
  return 0;
}

// The lines that tell, with assertions on, of a list built incomplete or
// empty. A star import that could not be followed is no news here.
int TellIncompleteOrEmpty(ContextImpl* sc, PyObject* leaf_scope_name, PyObject* list, bool incomplete) {
  PyObject* const reason = Obj(sc->fReasonIncomplete);
  const int star = incomplete ? PyObject_RichCompareBool(reason, gState->missing_import_star.get(), Py_EQ) : 0;
  if (star < 0) return -1;
  if (incomplete && !star) {
    const PyRef first =
        PyRef::Steal(PyUnicode_FromFormat("  Returned info_list for %S is incomplete %S", leaf_scope_name, reason));
    const PyRef second =
        first ? PyRef::Steal(PyUnicode_FromFormat("    needs_scan_dict: %R", Obj(sc->fNeedsScan))) : PyRef();
    return second && PrintLine(first.get()) == 0 ? PrintLine(second.get()) : -1;
  }
  if (PyList_GET_SIZE(list) != 0) return 0;
  const PyRef line = PyRef::Steal(PyUnicode_FromFormat("  Empty info list for %S", leaf_scope_name));
  return line ? PrintLine(line.get()) : -1;
}

// The engine's location cache, or nullptr when it has none (the list is
// then filed under every scope merged into it).
nf::LocationCacheObject* LocationsOf(EngineObject* engine) {
  PyObject* const cache = Obj(engine->_fLocCache);
  return PyObject_TypeCheck(cache, nf::LocationCacheType) ? vorn::As<nf::LocationCacheObject>(cache) : nullptr;
}

// Keeps a list built under the sub-context sc: a list cut short by the
// deadline is told of and not cached; any other is cached with its
// dependencies and told of when incomplete or empty.
int KeepInstanceList(nf::LocationCacheObject* locs, ContextCache* cache, PyObject* key, PyObject* leaf_scope_name,
                     PyObject* list, PyObject* sub) {
  ContextImpl* const sc = AsContext(sub);
  const int incomplete = PyObject_IsTrue(Obj(sc->base.fIncomplete));
  if (incomplete < 0) return -1;
  const int late =
      incomplete ? PyObject_RichCompareBool(Obj(sc->fReasonIncomplete), gState->out_of_time.get(), Py_EQ) : 0;
  if (late < 0) return -1;
  if (late) {
    if (!vorn::AssertionsEnabled()) return 0;
    const PyRef line =
        PyRef::Steal(PyUnicode_FromFormat("  Ran out of time when building info_list for %S", leaf_scope_name));
    return line ? PrintLine(line.get()) : -1;
  }
  if (AddMergedScopes(locs, sc, list) < 0 || CacheOps(cache)->StoreCachedResult(cache, key, list, sub, 0) < 0) {
    return -1;
  }
  return vorn::AssertionsEnabled() ? TellIncompleteOrEmpty(sc, leaf_scope_name, list, incomplete != 0) : 0;
}

}  // namespace

PyObject* GetInstanceScopeList(EngineObject* self, PyObject* leaf_loc, PyObject* leaf_scope_name, PyObject* ctx) {
  State& s = *gState;
  if (!IsContext(Obj(ctx))) {
    PyErr_Format(PyExc_AttributeError, "'%.200s' object has no attribute 'fIgnoreCache'", Py_TYPE(Obj(ctx))->tp_name);
    return nullptr;
  }
  ContextImpl* const c = AsContext(ctx);
  PyObject* const cache_obj = Obj(self->_fInstanceScopeListCache);
  if (!PyObject_TypeCheck(cache_obj, vorn::AsType(s.context_cache_class))) {
    PyErr_SetString(PyExc_AttributeError, "the engine has no instance scope list cache");
    return nullptr;
  }
  auto* const cache = vorn::As<ContextCache>(cache_obj);
  const PyRef key = PyRef::Steal(reinterpret_cast<PyObject*>(nf::FullyScopedForScopeName(leaf_loc, leaf_scope_name)));
  if (!key) return nullptr;
  if (!c->fIgnoreCache) {
    const PyRef cached = PyRef::Steal(CacheOps(cache)->FindCachedResult(cache, key.get(), ctx));
    if (!cached) return nullptr;
    if (cached.get() != Py_None) return cached.NewRef();
  }
  const int recursive = IsolatedIgnoringTermLookedFor(c, key.get());
  if (recursive < 0) return nullptr;
  if (recursive) return MarkIncompleteForRecursiveInference(c, key.get()) < 0 ? nullptr : NewNone();
  const PyRef sub = PyRef::Steal(AsObject(SubContext(c, key.get(), 1)));
  if (!sub) return nullptr;
  const PyRef list = PyRef::Steal(self->ops()->_BuildInstanceScopeList(self, leaf_loc, leaf_scope_name, sub.get()));
  if (!list || KeepInstanceList(LocationsOf(self), cache, key.get(), leaf_scope_name, list.get(), sub.get()) < 0) {
    GiveBack(sub.get());
    return nullptr;
  }
  if (Done(AsContext(sub.get())) < 0) return nullptr;
  return list.NewRef();
}

int AllBasesResolved(EngineObject* self, PyObject* leaf_cls_resolved, PyObject* ctx) {
  OwnContext context;
  if (!context.Take(self, ctx)) return -1;
  PyObject* const support = Obj(self->_fTypingGenericSupport);
  if (!PyObject_TypeCheck(support, vorn::AsType(gState->typing_support_class))) return 0;
  auto* const typing = vorn::As<Typing>(support);
  const PyRef details = PyRef::Steal(typing->ops()->GetClassDetails(typing, leaf_cls_resolved, context.ctx.get()));
  if (!details) return -1;
  return details.get() != Py_None && IsDetails(details.get()) && AsDetails(details.get())->fAllBasesResolved;
}

}  // namespace zorezive::typesolver
