// Class details for classes without type variables, and the instance scope
// lists built on them: every definition of a class, its bases resolved in
// the scope that encloses it, the flat base list in search order (the
// builtin object last, and the base of a class written without bases), and
// the instance records of the class and its bases, cached with the scopes
// they depend on.
//
// A first cut: generic classes, specialisation, the typing module's alias
// table and special forms are not handled yet (their records are built as
// for any class, with no type variables).
#include <vector>

#include "common/args.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/nestrecord/nestrecord_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

namespace qp = _quickpath_api;
using Details = api::ClassDetailsObject;
using Typing = api::TypingGenericSupportObject;

// An unchecked cast: objects of unknown type have to pass IsSingle first. AsDetails and IsDetails
// form the same kind of pair.
nf::SingleResolvedInfoObject* Single(PyObject* obj) { return reinterpret_cast<nf::SingleResolvedInfoObject*>(obj); }
bool IsSingle(PyObject* obj) { return PyObject_TypeCheck(obj, nf::SingleResolvedInfoClass); }
bool IsDetails(PyObject* obj) { return PyObject_TypeCheck(obj, vorn::AsType(gState->class_details_class)); }
Details* AsDetails(PyObject* obj) { return reinterpret_cast<Details*>(obj); }

// The result is borrowed from the typing support, so callers must not release it. Null comes with
// an AttributeError set, as it does from the two cache getters below.
EngineObject* EngineOf(Typing* self) {
  PyObject* const engine = Obj(self->_fEngine);
  if (PyObject_TypeCheck(engine, vorn::AsType(gState->engine_class))) return reinterpret_cast<EngineObject*>(engine);
  PyErr_SetString(PyExc_AttributeError, "the typing support has no engine");
  return nullptr;
}

// Only None is ruled out before the cast; the type of any other object is taken as given.
nf::LocationCacheObject* CacheOf(EngineObject* e) {
  PyObject* const cache = Obj(e->_fLocCache);
  if (cache != Py_None) return reinterpret_cast<nf::LocationCacheObject*>(cache);
  PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'GetBuiltinLoc'");
  return nullptr;
}

ContextCache* DetailsCache(Typing* self) {
  PyObject* const cache = Obj(self->_fClassDetailsCache);
  if (PyObject_TypeCheck(cache, vorn::AsType(gState->context_cache_class))) return vorn::As<ContextCache>(cache);
  PyErr_SetString(PyExc_AttributeError, "the typing support has no class-details cache");
  return nullptr;
}

// ContextCache keeps its table as the base type's pointer; the cast gives access to the entries
// for finding and storing results.
const ContextCacheOps* CacheOps(ContextCache* cache) { return reinterpret_cast<const ContextCacheOps*>(cache->base.ops); }

// The index of a scope name's leaf (0 when it has none); -1 on failure.
long IndexOf(PyObject* scope_name) {
  // The index is the second item of the split name, so "object|0|" gives 0. Callers test
  // PyErr_Occurred beside the negative result, because PyLong_AsLong can also return -1 as a plain
  // value.
  const PyRef split = PyRef::Steal(nf::SplitScopeNameFromSuffixes(scope_name));
  const PyRef index = split ? PyRef::Steal(PySequence_GetItem(split.get(), 1)) : PyRef();
  if (!index) return -1;
  if (index.get() == Py_None) return 0;
  return PyLong_AsLong(index.get());
}

// Gives a context back to its pool, keeping a pending error.
void GiveBack(const PyRef& ctx) {
  // PyErr_Fetch clears the pending error, so Done runs without one. Restoring it afterwards also
  // drops any error that Done itself raised, and the caller reports the first failure.
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  Done(AsContext(ctx.get()));
  PyErr_Restore(type, value, traceback);
}

// Answers yes or no and leaves no error behind, so callers need no failure path. The name test
// comes first because it is cheap, but it is not enough: a user's own top-level class called
// object also has the name "object|0|" and is told apart by its location.
bool IsBuiltinObjectClass(EngineObject* e, PyObject* details) {
  if (!details || details == Py_None || !IsDetails(details)) return false;
  Details* const d = AsDetails(details);
  if (!PyUnicode_Check(Obj(d->fNoSubscriptsDefinedScopeName)) ||
      PyUnicode_CompareWithASCIIString(d->fNoSubscriptsDefinedScopeName, "object|0|") != 0) {
    return false;
  }
  nf::LocationCacheObject* const cache = CacheOf(e);
  if (!cache || !IsSingle(Obj(d->fPrimarySingle))) {
    PyErr_Clear();
    return false;
  }
  const int builtin = cache->ops()->IsBuiltinLoc(cache, Obj(Single(d->fPrimarySingle)->loc));
  if (builtin < 0) PyErr_Clear();
  return builtin > 0;
}

// Declared ahead because BuiltinObjectDetails, which comes first, resolves "object" through the
// same function as any written base.
PyObject* FindSingleImmediateBase(Typing* self, PyObject* fully_scoped, PyObject* ctx);

// Looks the name "object" up in the module scope of the builtins location. The result may be None
// if that name leads to no class, and null means a failure.
PyObject* BuiltinObjectDetails(Typing* self, EngineObject* e, PyObject* ctx) {
  nf::LocationCacheObject* const cache = CacheOf(e);
  const PyRef builtins = cache ? PyRef::Steal(nf::GetBuiltinLoc(cache)) : PyRef();
  if (!builtins) return nullptr;
  const PyRef name = vorn::Interned("object");
  const PyRef term = name ? PyRef::Steal(nf::FullyScopedName(builtins.get(), *nf::kModuleScopeName, name.get()))
                          : PyRef();
  return term ? FindSingleImmediateBase(self, term.get(), ctx) : nullptr;
}

// Resolves one base name to its class record, or None, in a sub-context of its own.
// GetClassDetails leads back to GetClassDetailsByName for the base, so a whole chain of bases is
// built by recursion from here. On each failure path the sub-context is given back before
// returning.
PyObject* FindSingleImmediateBase(Typing* self, PyObject* fully_scoped, PyObject* ctx) {
  State& s = *gState;
  EngineObject* const e = EngineOf(self);
  if (!e) return nullptr;
  const PyRef sub = PyRef::Steal(AsObject(SubContext(AsContext(ctx), nullptr, 1)));
  if (!sub) return nullptr;
  PyRef details;
  const PyRef resolved = PyRef::Steal(e->ops()->base.Resolve(&e->base, fully_scoped, sub.get(), 1));
  if (resolved) details = PyRef::Steal(self->ops()->GetClassDetails(self, resolved.get(), sub.get()));
  if (!details) {
    GiveBack(sub);
    return nullptr;
  }
  ContextImpl* const c = AsContext(sub.get());
  PyObject* const reason = Obj(c->fReasonIncomplete);
  // An incomplete result in the sub-context does not make the caller's context incomplete by
  // itself. Three reasons stop here: recursive inference, too many terms and a missing star
  // import. Any other reason, such as running out of time, is passed up. reason is borrowed from
  // c, so this has to happen before Done gives c back.
  if (PyObject_IsTrue(Obj(c->base.fIncomplete)) == 1) {
    bool passes = true;
    for (PyObject* quiet : {s.recursive_inference.get(), s.too_many_terms.get(), s.missing_import_star.get()}) {
      if (PyObject_RichCompareBool(reason, quiet, Py_EQ) == 1) passes = false;
    }
    if (passes && MarkAsIncomplete(AsContext(ctx), reason, 1) < 0) {
      GiveBack(sub);
      return nullptr;
    }
  }
  if (Done(c) < 0) return nullptr;
  return details.release();
}

// The base names of a class definition, stripped, keyword entries dropped.
PyRef BaseNames(PyObject* single) {
  // Item 3 of the unpacked class info is the text of the base list. A text shorter than two
  // characters has nothing between its brackets and gives an empty list, whereas a null PyRef
  // means a failure.
  const PyRef unpacked = PyRef::Steal(nf::UnpackClassInfo(Single(single)->ibytes));
  const PyRef text = unpacked ? PyRef::Steal(PySequence_GetItem(unpacked.get(), 3)) : PyRef();
  if (!text) return PyRef();
  PyRef names = PyRef::Steal(PyList_New(0));
  if (!names) return PyRef();
  if (!PyUnicode_Check(text.get()) || PyUnicode_GET_LENGTH(text.get()) < 2) return names;
  const PyRef comma = vorn::Interned(",");
  // The range leaves out the first and last characters. For "(A, metaclass=M)", 16 characters
  // long, it runs from 1 to 15 and gives "A" and "metaclass=M", of which the loop keeps just "A".
  // The non-nested split keeps the commas inside a subscript from cutting a base in two.
  const PyRef parts = comma ? PyRef::Steal(nf::NonNestedSplit(text.get(), comma.get(), 1,
                                                              PyUnicode_GET_LENGTH(text.get()) - 1, 1))
                            : PyRef();
  const PyRef iter = parts ? PyRef::Steal(PyObject_GetIter(parts.get())) : PyRef();
  if (!iter) return PyRef();
  while (const PyRef part = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (!PyUnicode_Check(part.get()) || PyUnicode_GET_LENGTH(part.get()) == 0) continue;
    if (PyUnicode_FindChar(part.get(), '=', 0, PY_SSIZE_T_MAX, 1) >= 0) continue;
    if (PyList_Append(names.get(), part.get()) < 0) return PyRef();
  }
  return PyErr_Occurred() ? PyRef() : names;
}

// The immediate bases: (name, details or None) pairs.
PyRef FindImmediateBaseList(Typing* self, EngineObject* e, Details* d, PyObject* ctx) {
  // Base names are looked up in the scope around the class, since that is where Python evaluates
  // them; the class's own names are not visible there. The order in which the bases are written is
  // kept.
  PyRef list = PyRef::Steal(PyList_New(0));
  if (!list) return PyRef();
  PyObject* const primary = d->fPrimarySingle;
  const PyRef parent = PyRef::Steal(nf::ParentScopeName(Obj(d->fDefinedScopeName)));
  const PyRef names = parent ? BaseNames(primary) : PyRef();
  if (!names) return PyRef();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    PyObject* const name = PyList_GET_ITEM(names.get(), i);
    const PyRef term = PyRef::Steal(nf::FullyScopedName(Obj(Single(primary)->loc), parent.get(), name));
    const PyRef base = term ? PyRef::Steal(FindSingleImmediateBase(self, term.get(), ctx)) : PyRef();
    if (!base) return PyRef();
    // Two names for the same class count once, compared by primary definition, and the first name
    // wins. Unresolved bases have no definition to compare, so each of them keeps its pair.
    bool duplicate = false;
    if (base.get() != Py_None) {
      for (Py_ssize_t j = 0; j < PyList_GET_SIZE(list.get()) && !duplicate; ++j) {
        PyObject* const other = PyTuple_GET_ITEM(PyList_GET_ITEM(list.get(), j), 1);
        if (other != Py_None &&
            PyObject_RichCompareBool(AsDetails(other)->fPrimarySingle, AsDetails(base.get())->fPrimarySingle, Py_EQ) == 1) {
          duplicate = true;
        }
      }
    }
    if (duplicate) continue;
    const PyRef pair = PyRef::Steal(PyTuple_Pack(2, name, base.get()));
    if (!pair || PyList_Append(list.get(), pair.get()) < 0) return PyRef();
  }
  bool any = false;
  for (Py_ssize_t j = 0; j < PyList_GET_SIZE(list.get()); ++j) {
    if (PyTuple_GET_ITEM(PyList_GET_ITEM(list.get(), j), 1) != Py_None) any = true;
  }
  // With no resolved base, object is added after whatever is there: class C(Unknown) gives
  // ("Unknown", None) and then ("object", record). The builtin object class itself is left without
  // a base, otherwise it would become its own.
  if (!any) {
    if (!IsBuiltinObjectClass(e, reinterpret_cast<PyObject*>(d))) {
      const PyRef object = PyRef::Steal(BuiltinObjectDetails(self, e, ctx));
      const PyRef pair = object ? PyRef::Steal(Py_BuildValue("(sO)", "object", object.get())) : PyRef();
      if (!pair || PyList_Append(list.get(), pair.get()) < 0) return PyRef();
    }
  } else if (PyList_GET_SIZE(list.get()) >= 2) {
    PyRef kept = PyRef::Steal(PyList_New(0));
    if (!kept) return PyRef();
    // Beside other bases an explicit object is redundant, so class C(A, object) keeps just the
    // pair for A; FindAllBases puts object at the end of the flat list. If dropping it would leave
    // nothing, the first pair stays.
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(list.get()); ++j) {
      PyObject* const pair = PyList_GET_ITEM(list.get(), j);
      if (!IsBuiltinObjectClass(e, PyTuple_GET_ITEM(pair, 1)) && PyList_Append(kept.get(), pair) < 0) return PyRef();
    }
    if (PyList_GET_SIZE(kept.get()) == 0) {
      PyList_SetSlice(list.get(), 1, PyList_GET_SIZE(list.get()), nullptr);
    } else {
      list = kept;
    }
  }
  return list;
}

// The flat base list: depth first, first occurrence wins, the builtin
// object last.
PyRef FindAllBases(Typing* self, EngineObject* e, Details* d, PyObject* ctx) {
  // met holds the addresses of the records already listed, which tells them apart by identity
  // without comparing their contents. The class's own address goes in first, so a class that turns
  // up among its own bases is not listed.
  PyRef plain = PyRef::Steal(PyList_New(0));
  PyRef met = PyRef::Steal(PySet_New(nullptr));
  const PyRef own = PyRef::Steal(PyLong_FromVoidPtr(d));
  if (!plain || !met || !own || PySet_Add(met.get(), own.get()) < 0) return PyRef();
  const auto visit = [&](PyObject* record) -> int {
    if (record == Py_None || !IsDetails(record)) return 0;
    const PyRef id = PyRef::Steal(PyLong_FromVoidPtr(record));
    const int seen = id ? PySet_Contains(met.get(), id.get()) : -1;
    if (seen != 0) return seen < 0 ? -1 : 0;
    if (PySet_Add(met.get(), id.get()) < 0) return -1;
    return PyList_Append(plain.get(), record);
  };
  // Each base is followed by its own flat list, which its lookup has already worked out, so one
  // level of looping covers the whole tree. A base whose lookup is still running, as in a cycle,
  // adds just what its list holds so far.
  PyObject* const immediate = Obj(d->fImmediateBaseList);
  for (Py_ssize_t i = 0; PyList_Check(immediate) && i < PyList_GET_SIZE(immediate); ++i) {
    PyObject* const base = PyTuple_GET_ITEM(PyList_GET_ITEM(immediate, i), 1);
    if (base == Py_None) continue;
    if (visit(base) < 0) return PyRef();
    PyObject* const more = Obj(AsDetails(base)->fAllBaseDetailsList);
    for (Py_ssize_t j = 0; PyList_Check(more) && j < PyList_GET_SIZE(more); ++j) {
      if (visit(PyList_GET_ITEM(more, j)) < 0) return PyRef();
    }
  }
  if (IsBuiltinObjectClass(e, reinterpret_cast<PyObject*>(d))) return plain;
  PyRef remembered;
  Py_ssize_t i = 0;
  // Takes object out of each place but the last. For D(B, C), with B and C both deriving from A,
  // the walk gives B, A, object, C; object is removed here and appended below, which makes B, A,
  // C, object. After a removal i stays put, because the next item has moved into its place.
  while (i < PyList_GET_SIZE(plain.get()) - 1) {
    PyObject* const item = PyList_GET_ITEM(plain.get(), i);
    if (IsBuiltinObjectClass(e, item)) {
      // The record is held before the slice is deleted, so it can be appended again without
      // another lookup.
      remembered = PyRef::Borrow(item);
      if (PyList_SetSlice(plain.get(), i, i + 1, nullptr) < 0) return PyRef();
    } else {
      ++i;
    }
  }
  const Py_ssize_t n = PyList_GET_SIZE(plain.get());
  if (n > 0 && IsBuiltinObjectClass(e, PyList_GET_ITEM(plain.get(), n - 1))) return plain;
  // No base brought object along, so it is looked up now; if even that gives None, the list stays
  // without it.
  if (!remembered) {
    remembered = PyRef::Steal(BuiltinObjectDetails(self, e, ctx));
    if (!remembered) return PyRef();
    if (remembered.get() == Py_None) return plain;
  }
  return PyList_Append(plain.get(), remembered.get()) < 0 ? PyRef() : plain;
}

}  // namespace

// Collects the definitions of one kind that share a name and an index, with the exact match for
// loc and defined_scope_name at the front. GetClassDetailsByName relies on that order: it takes
// item 0 as the primary definition. An empty list means nothing was found, and null means a
// failure.
PyObject* FindAllClsOrDefSingles(Typing* self, PyObject* loc, PyObject* defined_scope_name, PyObject* kind,
                                 PyObject* ctx) {
  State& s = *gState;
  EngineObject* const e = EngineOf(self);
  if (!e) return nullptr;
  // The kind may come as a bytes object or a string of length one, or as an integer; anything else
  // fails in PyLong_AsLong, which the check below picks up.
  const signed char wanted = PyBytes_Check(kind) && PyBytes_GET_SIZE(kind) == 1
                                 ? static_cast<signed char>(PyBytes_AS_STRING(kind)[0])
                                 : (PyUnicode_Check(kind) && PyUnicode_GET_LENGTH(kind) == 1
                                        ? static_cast<signed char>(PyUnicode_READ_CHAR(kind, 0))
                                        : static_cast<signed char>(PyLong_AsLong(kind)));
  if (PyErr_Occurred()) return nullptr;
  const PyRef split = PyRef::Steal(nf::SplitScopeNameFromSuffixes(defined_scope_name));
  const PyRef base_name = split ? PyRef::Steal(PySequence_GetItem(split.get(), 0)) : PyRef();
  const long index = split ? IndexOf(defined_scope_name) : -1;
  if (!base_name || (index < 0 && PyErr_Occurred())) return nullptr;
  // The lookup uses the name without its index, so it finds each definition of that name in the
  // scope; the loop then filters by index.
  const PyRef term = PyRef::Steal(reinterpret_cast<PyObject*>(nf::FullyScopedForScopeName(loc, base_name.get())));
  nf::LocationCacheObject* const cache = term ? CacheOf(e) : nullptr;
  const PyRef primary_loc = cache ? PyRef::Steal(cache->ops()->GetPrimaryLocation(cache, loc)) : PyRef();
  const PyRef results = primary_loc ? PyRef::Steal(e->ops()->LookupName(e, term.get(), ctx, 0, 1, 0)) : PyRef();
  const PyRef iter = results ? PyRef::Steal(SingleResolvedIterForLookupResults(
                                   results.get(), reinterpret_cast<PyObject*>(e), ctx, s.class_or_def_info_only.get()))
                             : PyRef();
  PyRef found = iter ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!found) return nullptr;
  auto* const it = reinterpret_cast<SingleResolvedIterObject*>(iter.get());
  int status = 0;
  while (status == 0) {
    PyRef single = PyRef::Steal(it->ops->GetNext(it));
    if (!single) {
      status = -1;
      break;
    }
    // The end is marked by a special object, compared by identity, while null from GetNext means a
    // failure.
    if (single.get() == s.exhausted_iter_value.get()) break;
    nf::SingleResolvedInfoObject* r = Single(single.get());
    // When methods are wanted, an unbound method counts as one: its info bytes get the method
    // prefix in place of their first two bytes and the rest is kept. Location, scope name and
    // condition carry over to the new object.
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
      // r pointed into the object that single has just let go of, so it has to be read again
      // before use.
      r = Single(single.get());
    }
    if (r->kind != wanted) continue;
    const PyRef defined = PyRef::Steal(r->ops->GetDefinedScopeName(r));
    const long its_index = defined ? IndexOf(defined.get()) : -1;
    if (!defined || (its_index < 0 && PyErr_Occurred())) {
      status = -1;
      break;
    }
    // If a scope defines A twice, with the indexes 0 and 1, a request for index 1 skips the first
    // definition here.
    if (its_index != index) continue;
    const bool here = qp::LocationsEqual(Obj(r->loc), loc) || qp::LocationsEqual(Obj(r->loc), primary_loc.get());
    const int same = here ? PyObject_RichCompareBool(defined.get(), defined_scope_name, Py_EQ) : 0;
    if (same < 0) {
      status = -1;
      break;
    }
    // The definition that was asked for goes to the front and the others line up behind it in the
    // order they are found.
    status = same ? PyList_Insert(found.get(), 0, single.get()) : PyList_Append(found.get(), single.get());
  }
  // The iterator's Done has to run after a failed loop too. The error is put aside meanwhile, so
  // that the caller sees the original one.
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  if (status < 0) PyErr_Fetch(&type, &value, &traceback);
  const int done = it->ops->Done(it);
  if (status < 0) {
    PyErr_Restore(type, value, traceback);
    return nullptr;
  }
  return done < 0 ? nullptr : found.release();
}

// Builds or fetches the record of the class that defines cls_name at loc. Each base found on the
// way comes back through here, so the nesting guard bounds the recursion: past its limit the
// answer is None unless refusing itself fails. None also stands for a specialised class or for a
// name without a class definition.
PyObject* GetClassDetailsByName(Typing* self, PyObject* loc, PyObject* cls_name, PyObject* ctx) {
  State& s = *gState;
  NestingGuard nesting;
  if (!nesting.entered()) return NestingGuard::Refuse(ctx) < 0 ? nullptr : NewNone();
  EngineObject* const e = EngineOf(self);
  ContextCache* const cache = e ? DetailsCache(self) : nullptr;
  if (!cache) return nullptr;
  OwnContext context;
  if (!context.Take(e, ctx)) return nullptr;
  ContextImpl* const c = AsContext(context.ctx.get());
  // Specialised classes are not known yet.
  const PyRef split = PyRef::Steal(nf::SplitScopeNameFromSuffixes(cls_name));
  const PyRef subscripts = split ? PyRef::Steal(PySequence_GetItem(split.get(), 2)) : PyRef();
  if (!subscripts) return nullptr;
  if (subscripts.get() != Py_None) return NewNone();
  const PyRef key = PyRef::Steal(PyTuple_Pack(2, loc, cls_name));
  if (!key) return nullptr;
  if (!c->fIgnoreCache) {
    // None from the cache means there is no entry, so None answers are not stored and are worked
    // out again on each call.
    const PyRef cached = PyRef::Steal(CacheOps(cache)->FindCachedResult(cache, key.get(), context.ctx.get()));
    if (!cached) return nullptr;
    if (cached.get() != Py_None) return cached.NewRef();
  }
  const PyRef kind = PyRef::Steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(nf::kClassKind), 1));
  const PyRef singles = kind ? PyRef::Steal(FindAllClsOrDefSingles(self, loc, cls_name, kind.get(), context.ctx.get()))
                             : PyRef();
  if (!singles) return nullptr;
  if (PyList_GET_SIZE(singles.get()) == 0) return NewNone();
  PyObject* const primary = PyList_GET_ITEM(singles.get(), 0);
  const PyRef all = PyRef::Steal(PySet_New(singles.get()));
  const PyRef args = all ? PyRef::Steal(PyTuple_Pack(3, primary, all.get(), reinterpret_cast<PyObject*>(self)))
                         : PyRef();
  const PyRef record = args ? PyRef::Steal(PyObject_Call(s.class_details_class.get(), args.get(), nullptr)) : PyRef();
  if (!record) return nullptr;
  // When time has run out, the bare record is returned with empty base lists and is not put in the
  // cache, so a later call can still build it fully.
  const int late = OutOfTime(c);
  if (late != 0) return late < 0 ? nullptr : record.NewRef();
  const PyRef sub = PyRef::Steal(AsObject(SubContext(c, nullptr, 0)));
  if (!sub) return nullptr;
  ContextImpl* const sc = AsContext(sub.get());
  const auto fail = [&]() -> PyObject* {
    GiveBack(sub);
    return nullptr;
  };
  Details* const d = AsDetails(record.get());
  const PyRef pair = PyRef::Steal(nf::ParentAndLeafScopeNames(cls_name));
  // The record goes into the cache before its bases are looked up. If a base leads back to this
  // class, the nested call finds this unfinished record instead of starting over. The scope is
  // noted in the sub-context first, because the sub-context is handed to the cache along with the
  // record.
  if (!pair || AddScopeSeen(sc, Obj(Single(primary)->loc), cls_name) < 0 ||
      CacheOps(cache)->StoreCachedResult(cache, key.get(), record.get(), sub.get(), 0) < 0) {
    return fail();
  }
  const PyRef whole = PyRef::Steal(nf::FullyScopedName(Obj(Single(primary)->loc), PyTuple_GET_ITEM(pair.get(), 0),
                                                       PyTuple_GET_ITEM(pair.get(), 1)));
  if (!whole) return fail();
  SetRef(sc->fWholeExpr, whole.NewRef());
  const PyRef immediate = FindImmediateBaseList(self, e, d, sub.get());
  if (!immediate) return fail();
  // Has to be stored before FindAllBases runs, which reads the immediate list from the record and
  // not from an argument.
  SetRef(d->fImmediateBaseList, immediate.NewRef());
  const PyRef all_bases = FindAllBases(self, e, d, sub.get());
  if (!all_bases) return fail();
  SetRef(d->fAllBaseDetailsList, all_bases.NewRef());
  bool resolved_all = true;
  // One unresolved immediate base is enough: class C(Unknown) has the pairs ("Unknown", None) and
  // ("object", record), so the flag becomes false although object was found.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(immediate.get()); ++i) {
    if (PyTuple_GET_ITEM(PyList_GET_ITEM(immediate.get(), i), 1) == Py_None) resolved_all = false;
  }
  d->fAllBasesResolved = resolved_all;
  const int incomplete = PyObject_IsTrue(Obj(sc->base.fIncomplete));
  // Stores the same record under the same key again, now with its bases filled, with the scopes
  // gathered while finding them and with the incomplete flag.
  if (incomplete < 0 || CacheOps(cache)->StoreCachedResult(cache, key.get(), record.get(), sub.get(), incomplete) < 0) {
    return fail();
  }
  if (Done(sc) < 0) return nullptr;
  return record.NewRef();
}

// Edits the caller's set in place. Singles that are neither classes nor defs are left alone, and a
// set of one or none has nothing to compare.
int RemoveRedundantSingles(Typing* self, PyObject* resolved) {
  if (!PyAnySet_Check(resolved) || PySet_GET_SIZE(resolved) <= 1) return 0;
  EngineObject* const e = EngineOf(self);
  nf::LocationCacheObject* const cache = e ? CacheOf(e) : nullptr;
  if (!cache) return -1;
  // Class and def members by location: (member, its primary location, whether it lies there).
  struct Member {
    PyRef single, primary;
    bool in_primary;
  };
  // The members are gathered first because a Python set must not change size while it is being
  // iterated. The vector also holds references, so a discarded member stays alive for the rest of
  // the comparison.
  std::vector<Member> members;
  const PyRef iter = PyRef::Steal(PyObject_GetIter(resolved));
  if (!iter) return -1;
  while (const PyRef item = PyRef::Steal(PyIter_Next(iter.get()))) {
    if (!IsSingle(item.get())) continue;
    nf::SingleResolvedInfoObject* const r = Single(item.get());
    if (r->kind != *nf::kClassKind && !nf::IsDefKind(r->kind)) continue;
    PyRef primary = PyRef::Steal(cache->ops()->GetPrimaryLocation(cache, Obj(r->loc)));
    if (!primary) return -1;
    const bool in_primary = qp::LocationsEqual(primary.get(), Obj(r->loc));
    members.push_back({item, std::move(primary), in_primary});
  }
  if (PyErr_Occurred()) return -1;
  // A member of a secondary location goes when a primary member of the
  // same kind in its primary location has the same name and index.
  const auto name_and_index = [](PyObject* single, PyRef& name, long& index) {
    nf::SingleResolvedInfoObject* const r = Single(single);
    const PyRef defined = PyRef::Steal(r->ops->GetDefinedScopeName(r));
    const PyRef split = defined ? PyRef::Steal(nf::SplitScopeNameFromSuffixes(defined.get())) : PyRef();
    name = split ? PyRef::Steal(PySequence_GetItem(split.get(), 0)) : PyRef();
    index = name ? IndexOf(defined.get()) : -1;
    return name && !(index < 0 && PyErr_Occurred());
  };
  // Suppose A with index 0 lies in a secondary location, and a class A with index 0 lies in its
  // primary one: the first is discarded. If the primary one had index 1 or were a def, both would
  // stay.
  for (const Member& m : members) {
    if (m.in_primary) continue;
    PyRef name;
    long index;
    if (!name_and_index(m.single.get(), name, index)) return -1;
    for (const Member& p : members) {
      if (!p.in_primary || !qp::LocationsEqual(Obj(Single(p.single.get())->loc), m.primary.get()) ||
          Single(p.single.get())->kind != Single(m.single.get())->kind) {
        continue;
      }
      PyRef other;
      long other_index;
      if (!name_and_index(p.single.get(), other, other_index)) return -1;
      const int same = PyObject_RichCompareBool(name.get(), other.get(), Py_EQ);
      if (same < 0) return -1;
      if (same && index == other_index) {
        if (PySet_Discard(resolved, m.single.get()) < 0) return -1;
        break;
      }
    }
  }
  return 0;
}

// Accepts a single definition or an iterable of them, picks one class and leaves the rest to
// GetClassDetailsByName. The redundant definitions are removed from a set made here, so the
// caller's collection is not changed. Input without a class gives None, and an object that cannot
// be iterated raises.
PyObject* GetClassDetails(Typing* self, PyObject* single_or_resolved, PyObject* ctx) {
  PyRef candidate;
  if (IsSingle(single_or_resolved)) {
    candidate = PyRef::Borrow(single_or_resolved);
  } else {
    const PyRef classes = PyRef::Steal(PySet_New(nullptr));
    const PyRef iter = classes ? PyRef::Steal(PyObject_GetIter(single_or_resolved)) : PyRef();
    if (!iter) return nullptr;
    while (const PyRef item = PyRef::Steal(PyIter_Next(iter.get()))) {
      if (IsSingle(item.get()) && Single(item.get())->kind == *nf::kClassKind && PySet_Add(classes.get(), item.get()) < 0) {
        return nullptr;
      }
    }
    if (PyErr_Occurred() || self->ops()->RemoveRedundantSingles(self, classes.get()) < 0) return nullptr;
    // The first class in a stable order: the same answer in every process.
    const PyRef sorted = PyRef::Steal(PySequence_List(classes.get()));
    // If the members cannot be ordered, the error is dropped and whichever class the set yields
    // first is taken, so the lookup still has an answer.
    if (!sorted || PyList_Sort(sorted.get()) < 0) {
      PyErr_Clear();
      if (PySet_GET_SIZE(classes.get()) > 0) {
        const PyRef any = PyRef::Steal(PyObject_GetIter(classes.get()));
        candidate = any ? PyRef::Steal(PyIter_Next(any.get())) : PyRef();
      }
    } else if (PyList_GET_SIZE(sorted.get()) > 0) {
      candidate = PyRef::Borrow(PyList_GET_ITEM(sorted.get(), 0));
    }
    if (PyErr_Occurred()) return nullptr;
  }
  // A single passed in directly has not been checked for its kind yet, so a def or another kind
  // ends here with None.
  if (!candidate || Single(candidate.get())->kind != *nf::kClassKind) return NewNone();
  nf::SingleResolvedInfoObject* const r = Single(candidate.get());
  const PyRef defined = PyRef::Steal(r->ops->GetDefinedScopeName(r));
  return defined ? self->ops()->GetClassDetailsByName(self, Obj(r->loc), defined.get(), ctx) : nullptr;
}

// ---- instance scope lists ----

PyObject* BuildInstanceScopeList(EngineObject* self, PyObject* leaf_loc, PyObject* leaf_scope_name, PyObject* ctx) {
  // Works like a Python assert, so it is skipped when the interpreter runs with optimisation. The
  // name has to be an instance scope with a non-empty class name. An error raised by the helpers
  // is kept; otherwise a bare AssertionError is set. The class name is fetched again below because
  // this block may not run.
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
  auto* const typing = reinterpret_cast<Typing*>(support);
  const PyRef details = PyRef::Steal(typing->ops()->GetClassDetails(typing, resolved.get(), ctx));
  if (!details) return nullptr;
  PyRef list = PyRef::Steal(PyList_New(0));
  if (!list) return nullptr;
  // No class record means no scopes to search, which is an empty list and not a failure.
  if (details.get() == Py_None) return list.release();
  // Something that is no class record still gets a None entry, so the positions keep matching:
  // item 0 belongs to the class itself and item i + 1 to base i. For the flat base list B, A, C,
  // object the result has five entries.
  const auto add_instance_record = [&](PyObject* record) -> int {
    if (record == Py_None || !IsDetails(record)) return PyList_Append(list.get(), Py_None);
    Details* const d = AsDetails(record);
    const PyRef inst = PyRef::Steal(nf::GetInstanceNameForClass(Obj(d->fDefinedScopeName)));
    const PyRef found = inst ? PyRef::Steal(self->ops()->GetNestRecord(self, Obj(Single(d->fPrimarySingle)->loc),
                                                                         inst.get(), ctx, 0))
                             : PyRef();
    return found ? PyList_Append(list.get(), found.get()) : -1;
  };
  if (add_instance_record(details.get()) < 0) return nullptr;
  PyObject* const bases = Obj(AsDetails(details.get())->fAllBaseDetailsList);
  for (Py_ssize_t i = 0; PyList_Check(bases) && i < PyList_GET_SIZE(bases); ++i) {
    if (add_instance_record(PyList_GET_ITEM(bases, i)) < 0) return nullptr;
  }
  return list.release();
}

// The cached front of _BuildInstanceScopeList. It returns a list, or None when the same request is
// already under way further up; null means a failure.
PyObject* GetInstanceScopeList(EngineObject* self, PyObject* leaf_loc, PyObject* leaf_scope_name, PyObject* ctx) {
  State& s = *gState;
  // The context's fields are read directly from here on, so any other object has to be turned away
  // first, with the error that Python attribute access would give.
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
  // Meeting the same key again while it is still being worked out would recurse without end. The
  // context is marked incomplete for recursive inference and the caller gets None.
  const int recursive = IsolatedIgnoringTermLookedFor(c, key.get());
  if (recursive < 0) return nullptr;
  if (recursive) return MarkIncompleteForRecursiveInference(c, key.get()) < 0 ? nullptr : NewNone();
  const PyRef sub = PyRef::Steal(AsObject(SubContext(c, key.get(), 1)));
  if (!sub) return nullptr;
  ContextImpl* const sc = AsContext(sub.get());
  const PyRef list = PyRef::Steal(self->ops()->_BuildInstanceScopeList(self, leaf_loc, leaf_scope_name, sub.get()));
  if (!list) {
    GiveBack(sub);
    return nullptr;
  }
  const int incomplete = PyObject_IsTrue(Obj(sc->base.fIncomplete));
  // Only running out of time keeps the list from being cached, as it says nothing lasting about
  // the code. A list that is incomplete for another reason is still stored.
  const int late = incomplete > 0 ? PyObject_RichCompareBool(Obj(sc->fReasonIncomplete), s.out_of_time.get(), Py_EQ) : 0;
  if (incomplete < 0 || late < 0) {
    GiveBack(sub);
    return nullptr;
  }
  if (!late) {
    if (!PyAnySet_Check(Obj(sc->fScopesSeen))) {
      PyObject* const fresh = PySet_New(nullptr);
      if (!fresh) {
        GiveBack(sub);
        return nullptr;
      }
      SetRef(sc->fScopesSeen, fresh);
    }
    // Adds the location and scope of each merged key to the scopes seen, so that the entry stored
    // below depends on the scopes its records were merged from. This has to come before the store,
    // which is given the sub-context that holds them.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
      PyObject* const record = PyList_GET_ITEM(list.get(), i);
      if (record == Py_None || !PyObject_TypeCheck(record, nr::NestRecordClass)) continue;
      PyObject* const keys = Obj(reinterpret_cast<nr::NestRecordObject*>(record)->merged_keys);
      const PyRef iter = keys == Py_None ? PyRef() : PyRef::Steal(PyObject_GetIter(keys));
      if (keys != Py_None && !iter) {
        GiveBack(sub);
        return nullptr;
      }
      // iter is null when the record has no merged keys, and the loop is then skipped. The check
      // after it separates the normal end from a failed iteration.
      while (iter) {
        const PyRef merged = PyRef::Steal(PyIter_Next(iter.get()));
        if (!merged) break;
        auto* const k = reinterpret_cast<nr::NestRecordKeyObject*>(merged.get());
        const PyRef pair = PyRef::Steal(PyTuple_Pack(2, k->for_loc, k->for_scope));
        if (!pair || PySet_Add(sc->fScopesSeen, pair.get()) < 0) {
          GiveBack(sub);
          return nullptr;
        }
      }
      if (PyErr_Occurred()) {
        GiveBack(sub);
        return nullptr;
      }
    }
    if (CacheOps(cache)->StoreCachedResult(cache, key.get(), list.get(), sub.get(), 0) < 0) {
      GiveBack(sub);
      return nullptr;
    }
  }
  if (Done(sc) < 0) return nullptr;
  return list.NewRef();
}

// Returns 1, 0 or -1 for a failure. An engine without typing support and a name without class
// details both count as not resolved.
int AllBasesResolved(EngineObject* self, PyObject* leaf_cls_resolved, PyObject* ctx) {
  OwnContext context;
  if (!context.Take(self, ctx)) return -1;
  PyObject* const support = Obj(self->_fTypingGenericSupport);
  if (!PyObject_TypeCheck(support, vorn::AsType(gState->typing_support_class))) return 0;
  auto* const typing = reinterpret_cast<Typing*>(support);
  const PyRef details = PyRef::Steal(typing->ops()->GetClassDetails(typing, leaf_cls_resolved, context.ctx.get()));
  if (!details) return -1;
  return details.get() != Py_None && IsDetails(details.get()) && AsDetails(details.get())->fAllBasesResolved;
}

}  // namespace zorezive::typesolver
