// Overload groups: the defs of a callee set grouped by primary location and
// name, one overload per redefinition (in scope-index order), each made from
// the best per-file version of its def, and cached per tuple of defs.
// Parameter hints are resolved here, once per group.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zorezive/typesolver/overloads/callable.h"

namespace zorezive::typesolver {

namespace {

const ContextCacheOps* CacheOpsOf(ContextCache* cache) {
  // The cache's base part declares its table with the base type; the cast gives access to the
  // entries for finding and storing cached results.
  return reinterpret_cast<const ContextCacheOps*>(cache->base.ops);
}

// The defined scope name of a def or class single (a new reference: str or None).
PyRef DefinedName(PyObject* single) {
  return PyRef::Steal(AsSingle(single)->ops->GetDefinedScopeName(AsSingle(single)));
}

// Element i of SplitScopeNameFromSuffixes(name).
PyRef SplitPart(PyObject* name, Py_ssize_t i) {
  // Callers here use part 0 as the bare name, part 1 as the scope index and part 2 as the
  // subscripts. For "f|2|" part 0 is f and part 1 is 2; parts 1 and 2 may be None.
  const PyRef split = PyRef::Steal(nf::SplitScopeNameFromSuffixes(name));
  return split ? PyRef::Steal(PySequence_GetItem(split.get(), i)) : PyRef();
}

int IsPyi(nf::LocationCacheObject* cache, PyObject* loc) {
  return loc == Py_None ? 0 : cache->ops()->IsPyiLocation(cache, loc);
}

// A list of the def singles sorted by scope index (stable), in place.
int SortByIndex(CallableSupport* self, PyObject* list) {
  const Py_ssize_t n = PyList_GET_SIZE(list);
  // The vector holds its own references, because writing the sorted order back drops the list's
  // reference to each item it replaces.
  std::vector<std::pair<Py_ssize_t, PyRef>> keyed;
  keyed.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const single = PyList_GET_ITEM(list, i);
    const Py_ssize_t index = self->ops()->_GetIndexFromDefSingle(self, single);
    // -2 is the failure code. -1 is a valid answer for a single that is no def, and such a single
    // sorts to the front.
    if (index == -2) return -1;
    keyed.emplace_back(index, PyRef::Borrow(single));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (PyList_SetItem(list, i, keyed[static_cast<size_t>(i)].second.NewRef()) < 0) return -1;
  }
  return 0;
}

// The term of an annotation: the def's own location and scope, the text
// read as a hint.
PyRef HintTerm(PyObject* def_single, PyObject* hint) {
  return PyRef::Steal(hints::HintTerm(Obj(AsSingle(def_single)->loc), Obj(AsSingle(def_single)->scope_name), hint));
}

// GetMatchingLiterals of the typing support (a script-level method, which
// may not be there yet: None then).
PyRef MatchingLiterals(CallableSupport* self, PyObject* term, PyObject* ctx) {
  PyObject* const typing = Obj(self->_fTypingSupport);
  const RecordNames& n = Names();
  // PyObject_HasAttr reports a missing method as 0 and leaves no exception pending, so None can be
  // returned as an ordinary answer.
  const int has = PyObject_HasAttr(typing, n.get_matching_literals.get());
  if (!has) return PyRef::Borrow(Py_None);
  return PyRef::Steal(PyObject_CallMethodObjArgs(typing, n.get_matching_literals.get(), term, ctx, nullptr));
}

// Whether the typing support knows the term as a type variable: 1, 0, -1.
int IsTypeVar(CallableSupport* self, PyObject* term, PyObject* ctx) {
  api::TypingGenericSupportObject* const typing = TypingOf(self);
  if (!typing) return -1;
  return typing->ops()->IsTypeVar(typing, term, ctx);
}

// The record of one plain parameter, with what its hint tells.
PyRef ArgDataFor(CallableSupport* self, PyObject* def_single, PyObject* info, PyObject* ctx) {
  const RecordNames& n = Names();
  const PyRef hint = Field(info, n.type_hint);
  if (!hint) return PyRef();
  // Nothing can be resolved without a hint, so the record gets None for meanings, type variables
  // and literals, and the slice flag is false.
  if (hint.get() == Py_None) {
    return PyRef::Steal(NewOverloadArgData(info, Py_None, Py_False, Py_None, Py_None));
  }
  // Each step runs only if the one before it gave a result, so the first failure falls through to
  // slice = -1 with its exception still set.
  const PyRef term = HintTerm(def_single, hint.get());
  const PyRef literals = term ? MatchingLiterals(self, term.get(), ctx) : PyRef();
  const PyRef typevars = literals ? PyRef::Steal(FindTypeVars(self, term.get(), ctx)) : PyRef();
  EngineObject* const e = typevars ? EngineOf(self) : nullptr;
  const PyRef resolved = e ? PyRef::Steal(e->ops()->base.Resolve(&e->base, term.get(), ctx, 1)) : PyRef();
  // Looks for the class and not for instances: an annotation written as slice resolves to the
  // class itself.
  const int slice = resolved ? self->ops()->_AnyBuiltinSliceInResolved(self, resolved.get(), 1, 0) : -1;
  if (slice < 0) return PyRef();
  return PyRef::Steal(
      NewOverloadArgData(info, resolved.get(), slice ? Py_True : Py_False, typevars.get(), literals.get()));
}

// The parameter with its position one less (a bound method's own).
PyRef ShiftedDown(PyObject* info) {
  const RecordNames& n = Names();
  const PyRef index = Field(info, n.pos_index);
  if (!index) return PyRef();
  // A parameter without a usable position has nothing to shift and is returned as it is. Otherwise
  // position 2 becomes 1.
  if (!PyLong_Check(index.get()) || PyLong_AsSsize_t(index.get()) < 0) return PyRef::Borrow(info);
  const PyRef lower = PyRef::Steal(PyNumber_Subtract(index.get(), gState->one.get()));
  const PyRef method = lower ? Field(info, n.replace) : PyRef();
  const PyRef kwargs = method ? PyRef::Steal(PyDict_New()) : PyRef();
  // The record's own replace method gets just the new position by keyword, so this code need not
  // know the record's other fields.
  if (!kwargs || PyDict_SetItem(kwargs.get(), n.pos_index.get(), lower.get()) < 0) return PyRef();
  return PyRef::Steal(PyObject_Call(method.get(), gState->empty_tuple.get(), kwargs.get()));
}

}  // namespace

// Returns a borrowed pointer that lives as long as the support holds its engine, or null with an
// AttributeError set, which callers pass on by failing.
EngineObject* EngineOf(CallableSupport* self) {
  PyObject* const engine = Obj(self->_fEngine);
  if (IsEngine(engine)) return vorn::As<EngineObject>(engine);
  PyErr_SetString(PyExc_AttributeError, "the callable support has no engine");
  return nullptr;
}

api::TypingGenericSupportObject* TypingOf(CallableSupport* self) {
  PyObject* const typing = Obj(self->_fTypingSupport);
  if (PyObject_TypeCheck(typing, vorn::AsType(gState->typing_support_class))) {
    return vorn::As<api::TypingGenericSupportObject>(typing);
  }
  PyErr_SetString(PyExc_AttributeError, "the callable support has no typing support");
  return nullptr;
}

nf::LocationCacheObject* LocCacheOf(CallableSupport* self) {
  PyObject* const cache = Obj(self->_fLocCache);
  if (cache != Py_None) return vorn::As<nf::LocationCacheObject>(cache);
  PyErr_SetString(PyExc_AttributeError, "the callable support has no location cache");
  return nullptr;
}

bool CheckWorkContext(PyObject* ctx) {
  if (IsContext(Obj(ctx))) return true;
  PyErr_Format(PyExc_TypeError, "an inference context is needed here, not %.200s", Py_TYPE(Obj(ctx))->tp_name);
  return false;
}

// Picks the defs out of resolved, sorts them into lists by key and has _GetOverloadGroup turn each
// list into a group. Returns a new list: empty for null, None or a set without defs, and without
// the groups that came back as None.
PyObject* FindOverloadGroups(CallableSupport* self, PyObject* resolved, PyObject* ctx) {
  PyRef groups = PyRef::Steal(PyList_New(0));
  if (!groups) return nullptr;
  if (!resolved || resolved == Py_None) return groups.release();
  const PyRef defs = PyRef::Steal(PyList_New(0));
  const PyRef it = defs ? PyRef::Steal(PyObject_GetIter(resolved)) : PyRef();
  if (!it) return nullptr;
  while (PyRef single = PyRef::Steal(PyIter_Next(it.get()))) {
    if (IsSingle(single.get()) && AsSingle(single.get())->ops->IsDef(AsSingle(single.get())) &&
        PyList_Append(defs.get(), single.get()) < 0) {
      return nullptr;
    }
  }
  if (PyErr_Occurred()) return nullptr;
  const Py_ssize_t count = PyList_GET_SIZE(defs.get());
  if (count == 0) return groups.release();
  // A lone def needs no key, so the location and name work below is skipped.
  if (count == 1) {
    const PyRef group = PyRef::Steal(self->ops()->_GetOverloadGroup(self, defs.get(), ctx));
    if (!group || (group.get() != Py_None && PyList_Append(groups.get(), group.get()) < 0)) return nullptr;
    return groups.release();
  }
  // Grouped by primary location and the def's name without its suffixes;
  // keys in the order first met (a dict keeps it).
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  const PyRef by_key = cache ? PyRef::Steal(PyDict_New()) : PyRef();
  if (!by_key) return nullptr;
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* const single = PyList_GET_ITEM(defs.get(), i);
    PyObject* const loc = Obj(AsSingle(single)->loc);
    // Defs whose locations share a primary location can land in one group. A def without a
    // location uses None in its key, so such defs are grouped by name alone.
    const PyRef primary = loc == Py_None ? PyRef::Borrow(Py_None)
                                         : PyRef::Steal(cache->ops()->GetPrimaryLocation(cache, loc));
    const PyRef name = primary ? DefinedName(single) : PyRef();
    // Redefinitions differ in their suffixes: "f|0|" and "f|1|" both give f and so meet under the
    // same key.
    const PyRef base = name ? SplitPart(name.get(), 0) : PyRef();
    const PyRef key = base ? PyRef::Steal(PyTuple_Pack(2, primary.get(), base.get())) : PyRef();
    if (!key) return nullptr;
    PyObject* list = PyDict_GetItemWithError(by_key.get(), key.get());
    if (!list) {
      if (PyErr_Occurred()) return nullptr;
      const PyRef fresh = PyRef::Steal(PyList_New(0));
      if (!fresh || PyDict_SetItem(by_key.get(), key.get(), fresh.get()) < 0) return nullptr;
      // The pointer stays valid after fresh goes out of scope, because by_key now holds a
      // reference to the list.
      list = fresh.get();
    }
    if (PyList_Append(list, single) < 0) return nullptr;
  }
  PyObject *key, *list;
  Py_ssize_t pos = 0;
  // Key and list are borrowed from by_key. The dict is local and not changed during the loop,
  // which PyDict_Next requires.
  while (PyDict_Next(by_key.get(), &pos, &key, &list)) {
    const PyRef group = PyRef::Steal(self->ops()->_GetOverloadGroup(self, list, ctx));
    if (!group || (group.get() != Py_None && PyList_Append(groups.get(), group.get()) < 0)) return nullptr;
  }
  return groups.release();
}

// Answers from the cache when it can; otherwise builds one overload per def in a sub-context,
// stores the group and closes the sub-context. Returns None when no def gives an overload, and
// null on failure.
PyObject* GetOverloadGroup(CallableSupport* self, PyObject* single_seq, PyObject* ctx) {
  // Works on a copy, so sorting does not reorder the caller's sequence.
  const PyRef singles = PyRef::Steal(PySequence_List(single_seq));
  if (!singles) return nullptr;
  bool sorted = false;
  // The sorted tuple is the cache key, so the same defs given as [f|1|, f|0|] or [f|0|, f|1|] find
  // the same entry. One def needs no ordering for its key, which saves reading its index on a
  // cache hit.
  if (PyList_GET_SIZE(singles.get()) != 1) {
    if (SortByIndex(self, singles.get()) < 0) return nullptr;
    sorted = true;
  }
  const PyRef key = PyRef::Steal(PyList_AsTuple(singles.get()));
  PyObject* const cache_obj = Obj(self->_fOverloadGroupCache);
  if (!key) return nullptr;
  if (!PyObject_TypeCheck(cache_obj, vorn::AsType(gState->context_cache_class))) {
    PyErr_SetString(PyExc_AttributeError, "the callable support has no overload group cache");
    return nullptr;
  }
  ContextCache* const cache = vorn::As<ContextCache>(cache_obj);
  const PyRef cached = PyRef::Steal(CacheOpsOf(cache)->FindCachedResult(cache, key.get(), Obj(ctx)));
  if (!cached) return nullptr;
  // None from the cache means nothing is stored, while null above means the lookup failed.
  if (cached.get() != Py_None) return cached.NewRef();
  // Checked after the lookup, so a stored group can be returned even to a caller that passes no
  // context; building a new one needs a real one.
  if (!CheckWorkContext(ctx)) return nullptr;
  const PyRef sub = PyRef::Steal(AsObject(SubContext(AsContext(ctx), nullptr, 0)));
  if (!sub) return nullptr;
  // From here on the sub-context must be closed on every way out: fail gives it back when an
  // exception is pending, and the regular returns use Done.
  const auto fail = [&]() -> PyObject* {
    GiveBack(sub.get());
    return nullptr;
  };
  if (!sorted && SortByIndex(self, singles.get()) < 0) return fail();
  const PyRef overloads = PyRef::Steal(PyList_New(0));
  if (!overloads) return fail();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(singles.get()); ++i) {
    const PyRef overload =
        PyRef::Steal(self->ops()->_OverloadForPrimaryDef(self, PyList_GET_ITEM(singles.get(), i), sub.get()));
    if (!overload) return fail();
    // A def with no version to build from gives None and is left out, while the other defs still
    // form the group.
    if (overload.get() != Py_None && PyList_Append(overloads.get(), overload.get()) < 0) return fail();
  }
  if (PyList_GET_SIZE(overloads.get()) == 0) {
    // Not cached: the next request computes again.
    return Done(AsContext(sub.get())) < 0 ? nullptr : NewNone();
  }
  PyRef group = PyRef::Steal(NewOverloadGroup(overloads.get()));
  // Stored while the sub-context is still open, since the cache is handed that context along with
  // the group.
  if (!group || CacheOpsOf(cache)->StoreCachedResult(cache, key.get(), group.get(), sub.get(), 0) < 0) return fail();
  return Done(AsContext(sub.get())) < 0 ? nullptr : group.release();
}

// Returns the redefinition number in the def's name, so "f|2|" gives 2, and 0 when the name or its
// index is None. A single that is no def gives -1, and -2 reports a failure with an exception set.
Py_ssize_t GetIndexFromDefSingle(CallableSupport*, PyObject* single) {
  if (!IsSingle(single) || !nf::IsDefKind(AsSingle(single)->kind)) return -1;
  const PyRef name = DefinedName(single);
  const PyRef index = name && name.get() != Py_None ? SplitPart(name.get(), 1) : PyRef();
  if (!index) {
    // A null index has two causes: the defined name was None, which sets no exception and counts
    // as 0, or a call failed.
    if (name && !PyErr_Occurred()) return 0;
    return -2;
  }
  if (index.get() == Py_None) return 0;
  const Py_ssize_t value = PyLong_AsSsize_t(index.get());
  return value == -1 && PyErr_Occurred() ? -2 : value;
}

// Looks in the stub files among the secondary locations of def_single for methods of the same
// class and name, and appends those not yet present to all_singles, which must be a list. Returns
// 0 also when there is nothing to add, -1 on failure.
int AddPyiDefinedMethods(CallableSupport* self, PyObject* def_single, PyObject* all_singles, PyObject* ctx) {
  State& s = *gState;
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  EngineObject* const e = cache ? EngineOf(self) : nullptr;
  if (!e) return -1;
  nf::SingleResolvedInfoObject* const def = AsSingle(def_single);
  PyObject* const def_loc = Obj(def->loc);
  if (def_loc == Py_None) return 0;
  const PyRef secondary = PyRef::Steal(cache->ops()->GetSecondaryLocations(cache, def_loc));
  const PyRef seq = secondary ? PyRef::Steal(PySequence_Fast(secondary.get(), "secondary locations")) : PyRef();
  if (!seq) return -1;
  std::vector<PyRef> stubs;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
    PyObject* const loc = PySequence_Fast_GET_ITEM(seq.get(), i);
    const int pyi = IsPyi(cache, loc);
    if (pyi < 0) return -1;
    if (pyi) stubs.push_back(PyRef::Borrow(loc));
  }
  // Leaves before the name is taken apart and looked up, as there is no stub to search.
  if (stubs.empty()) return 0;
  const PyRef defined = DefinedName(def_single);
  const PyRef pair = defined ? PyRef::Steal(nf::ParentAndLeafScopeNames(defined.get())) : PyRef();
  if (!pair) return -1;
  PyObject* const parent = PyTuple_GET_ITEM(pair.get(), 0);
  // The leaf loses its suffixes, so a def f|1| in class C|0| is looked up as ".f" in scope C|0|
  // and the search is not tied to one redefinition.
  const PyRef leaf = SplitPart(PyTuple_GET_ITEM(pair.get(), 1), 0);
  const PyRef subscripts = leaf ? SplitPart(parent, 2) : PyRef();
  const PyRef term_text = subscripts ? PyRef::Steal(PyUnicode_FromFormat(".%U", leaf.get())) : PyRef();
  if (!term_text) return -1;
  const bool def_bound = def->kind == *nf::kMethodKind;
  for (const PyRef& stub : stubs) {
    const PyRef term = PyRef::Steal(nf::FullyScopedName(stub.get(), parent, term_text.get()));
    const PyRef results = term ? PyRef::Steal(e->ops()->LookupName(e, term.get(), ctx, 0, 1, 1)) : PyRef();
    if (!results) return -1;
    if (results.get() == Py_None) continue;
    // Once this iterator exists it must be ended with Done, so failures in the loop below set
    // status and leave the loop instead of returning.
    const PyRef iter = PyRef::Steal(e->ops()->SingleIterFromLookupResults(e, results.get(),
                                                                          s.class_or_def_info_only.get(), ctx, 1));
    if (!iter) return -1;
    auto* const it = vorn::As<SingleResolvedIterObject>(iter.get());
    int status = 0;
    while (status == 0) {
      PyRef single = PyRef::Steal(it->ops->GetNext(it));
      if (!single) {
        status = -1;
        break;
      }
      // The end of the iteration is a marker object compared by identity; null is kept for
      // failure.
      if (single.get() == s.exhausted_iter_value.get()) break;
      nf::SingleResolvedInfoObject* r = AsSingle(single.get());
      if (r->kind != *nf::kMethodKind && r->kind != *nf::kUnboundMethodKind) continue;
      if (def_bound && r->kind == *nf::kUnboundMethodKind) {
        // The stub's method is unbound but the def is bound, so it is rebuilt as a bound one: the
        // first two bytes of ibytes are replaced by the bound method prefix, and the rest, the
        // location, scope and conditional are carried over. Otherwise OverloadForPerFileDef would
        // treat self as an ordinary parameter.
        std::string bytes(PyBytes_AS_STRING(*nf::kMethodPrefix), 2);
        bytes.append(PyBytes_AS_STRING(r->ibytes) + 2, PyBytes_GET_SIZE(r->ibytes) - 2);
        const PyRef ibytes =
            PyRef::Steal(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
        single = ibytes ? PyRef::Steal(reinterpret_cast<PyObject*>(nf::SingleResolvedInfo(
                              ibytes.get(), Obj(r->loc), Obj(r->scope_name), Obj(r->conditional))))
                        : PyRef();
        if (!single) {
          status = -1;
          break;
        }
        // The assignment to single released the old object, so r must be pointed at the new one
        // before it is read again.
        r = AsSingle(single.get());
      }
      const int pyi = IsPyi(cache, Obj(r->loc));
      // The lookup can lead to a def outside a stub. A 0 skips that single and the loop goes on,
      // while -1 becomes the status and ends it.
      if (pyi <= 0) {
        status = pyi;
        continue;
      }
      if (subscripts.get() != Py_None) {
        // Specialized for the subscripted class; kept as it is when the
        // class's details cannot be found, so the method is not lost.
        api::TypingGenericSupportObject* const typing = TypingOf(self);
        const PyRef details = typing ? PyRef::Steal(typing->ops()->GetClassDetailsByName(typing, def_loc, parent, ctx))
                                     : PyRef();
        if (!details) {
          status = -1;
          break;
        }
        if (details.get() != Py_None) {
          single = PyRef::Steal(PyObject_CallMethodObjArgs(details.get(), Names().specialize_single.get(),
                                                           single.get(), nullptr));
          if (!single) {
            status = -1;
            break;
          }
        }
      }
      // Compares by equality, so a method reached through two stubs or already among the versions
      // is added once.
      const int known = PySequence_Contains(all_singles, single.get());
      if (known < 0 || (!known && PyList_Append(all_singles, single.get()) < 0)) status = -1;
    }
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    // The pending exception is set aside so that Done runs without one. Restoring it afterwards
    // reports the first failure, even if Done failed too.
    if (status < 0) PyErr_Fetch(&type, &value, &traceback);
    const int given_back = it->ops->Done(it);
    if (status < 0) {
      PyErr_Restore(type, value, traceback);
      return -1;
    }
    if (given_back < 0) return -1;
  }
  return 0;
}

// Collects the versions of the def from the files that define it, adds stub methods where they
// apply, and builds overloads in list order until one has annotations. Returns None when the def
// has no defined name or no version is found; GetOverloadGroup then leaves it out.
PyObject* OverloadForPrimaryDef(CallableSupport* self, PyObject* def_single, PyObject* ctx) {
  api::TypingGenericSupportObject* const typing = TypingOf(self);
  nf::LocationCacheObject* const cache = typing ? LocCacheOf(self) : nullptr;
  if (!cache) return nullptr;
  nf::SingleResolvedInfoObject* const def = AsSingle(def_single);
  const PyRef defined = DefinedName(def_single);
  const PyRef kind = defined ? PyRef::Steal(PyLong_FromLong(def->kind)) : PyRef();
  if (!kind) return nullptr;
  if (defined.get() == Py_None) return NewNone();
  const PyRef versions =
      PyRef::Steal(typing->ops()->_FindAllClsOrDefSingles(typing, Obj(def->loc), defined.get(), kind.get(), ctx));
  if (!versions) return nullptr;
  // The code below, and _AddPyiDefinedMethods, which appends to this list, use the list macros
  // that do not check the type.
  if (!PyList_Check(versions.get())) {
    PyErr_SetString(PyExc_TypeError, "the definitions found must be a list");
    return nullptr;
  }
  if (PyList_GET_SIZE(versions.get()) == 0) return NewNone();
  if (def->kind == *nf::kMethodKind || def->kind == *nf::kUnboundMethodKind) {
    const int pyi = IsPyi(cache, Obj(def->loc));
    // A method already defined in a stub needs no search for stub versions. For other methods the
    // call extends versions in place, so the loop below sees the additions.
    if (pyi < 0 || (!pyi && self->ops()->_AddPyiDefinedMethods(self, def_single, versions.get(), ctx) < 0)) {
      return nullptr;
    }
  }
  PyRef first;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(versions.get()); ++i) {
    PyRef overload = PyRef::Steal(self->ops()->_OverloadForPerFileDef(self, PyList_GET_ITEM(versions.get(), i), ctx));
    if (!overload) return nullptr;
    // The first version that carries any annotation, else the first.
    const PyRef count = Field(overload.get(), Names().type_hint_count);
    const int annotated = count ? PyObject_IsTrue(count.get()) : -1;
    if (annotated < 0) return nullptr;
    if (annotated) return overload.release();
    if (!first) first = std::move(overload);
  }
  // At least one version was built, so first is set here.
  return first.release();
}

// Turns the def's parameters into two views for matching: a list by position and a dict by
// keyword, plus flags for * and ** parameters. For def f(a, b) the record of a sits both at
// position 0 and under the key a. The return hint adds its type variables.
PyObject* OverloadForPerFileDef(CallableSupport* self, PyObject* def_single, PyObject* ctx) {
  const RecordNames& n = Names();
  const PyRef unpacked = PyRef::Steal(self->ops()->GetUnpackedDefInfo(self, def_single));
  if (!unpacked) return nullptr;
  if (unpacked.get() == Py_None) {
    PyErr_SetString(PyExc_TypeError, "an overload is made of a def single");
    return nullptr;
  }
  const PyRef given = Field(unpacked.get(), n.arg_info_list);
  PyRef params = given ? PyRef::Steal(given.get() == Py_None ? PyList_New(0) : PySequence_List(given.get())) : PyRef();
  const PyRef pos_list = params ? PyRef::Steal(PyList_New(0)) : PyRef();
  const PyRef kw_dict = pos_list ? PyRef::Steal(PyDict_New()) : PyRef();
  if (!kw_dict) return nullptr;
  bool has_varargs = false, has_kw = false;
  PyRef bound_self = PyRef::Borrow(Py_None);
  // A bound method receives its first parameter from the instance, not from the call. For m(self,
  // a, b) self is kept apart in bound_self, and a and b move from positions 1 and 2 to 0 and 1 to
  // line up with the call's arguments.
  if (AsSingle(def_single)->kind == *nf::kMethodKind && PyList_GET_SIZE(params.get()) > 0) {
    bound_self = PyRef::Steal(NewOverloadArgData(PyList_GET_ITEM(params.get(), 0), Py_None, Py_False, Py_None, Py_None));
    if (!bound_self) return nullptr;
    const PyRef rest = PyRef::Steal(PyList_New(0));
    if (!rest) return nullptr;
    for (Py_ssize_t i = 1; i < PyList_GET_SIZE(params.get()); ++i) {
      const PyRef shifted = ShiftedDown(PyList_GET_ITEM(params.get(), i));
      if (!shifted || PyList_Append(rest.get(), shifted.get()) < 0) return nullptr;
    }
    params = rest;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(params.get()); ++i) {
    PyObject* const info = PyList_GET_ITEM(params.get(), i);
    const PyRef name = Field(info, n.name);
    const PyRef prefix = name ? Field(info, n.prefix) : PyRef();
    if (!prefix) return nullptr;
    // Comes before the prefix test, so a star without a name does not count as taking extra
    // arguments.
    if (name.get() == Py_None) continue;
    if (prefix.get() != Py_None) {
      if (PyUnicode_Check(prefix.get())) {
        if (PyUnicode_CompareWithASCIIString(prefix.get(), "*") == 0) has_varargs = true;
        if (PyUnicode_CompareWithASCIIString(prefix.get(), "**") == 0) has_kw = true;
      }
      // A parameter with a prefix gets no record of its own; for * and ** just the flag is kept.
      continue;
    }
    const PyRef data = ArgDataFor(self, def_single, info, ctx);
    const int kw_only = data ? FieldTruth(info, n.kw_only) : -1;
    const int pos_only = kw_only >= 0 ? FieldTruth(info, n.pos_only) : -1;
    if (pos_only < 0) return nullptr;
    if (!kw_only) {
      const PyRef index_obj = Field(info, n.pos_index);
      const Py_ssize_t index = index_obj ? PyLong_AsSsize_t(index_obj.get()) : -1;
      // -1 can be a real position or a failed read, and the pending exception tells them apart. A
      // negative position gets no slot in pos_list, but the parameter can still be entered by
      // keyword.
      if (index == -1 && PyErr_Occurred()) return nullptr;
      if (index >= 0) {
        // Fills up with None so that the slot exists: position 2 in an empty list adds three
        // entries, and the last is then replaced by the record. Positions that no parameter claims
        // stay None.
        while (PyList_GET_SIZE(pos_list.get()) <= index) {
          if (PyList_Append(pos_list.get(), Py_None) < 0) return nullptr;
        }
        // PyList_SetItem takes over the reference it is given, so a new one is passed and data
        // stays usable for kw_dict below.
        if (PyList_SetItem(pos_list.get(), index, data.NewRef()) < 0) return nullptr;
      }
    }
    if (!pos_only && PyDict_SetItem(kw_dict.get(), name.get(), data.get()) < 0) return nullptr;
  }
  PyRef return_typevars = PyRef::Borrow(Py_None);
  const PyRef return_hint = Field(unpacked.get(), n.return_hint);
  if (!return_hint) return nullptr;
  if (return_hint.get() != Py_None) {
    const PyRef term = HintTerm(def_single, return_hint.get());
    const PyRef names = term ? PyRef::Steal(self->ops()->_FindTypeVars(self, term.get(), ctx)) : PyRef();
    if (!names) return nullptr;
    if (names.get() != Py_None) {
      // A set drops repeats, so a return hint Dict[T, T] leaves T once. With no hint or no type
      // variables the value stays None and not an empty set.
      return_typevars = PyRef::Steal(PySet_New(names.get()));
      if (!return_typevars) return nullptr;
    }
  }
  return NewOverload(def_single, unpacked.get(), pos_list.get(), kw_dict.get(), has_varargs ? Py_True : Py_False,
                     has_kw ? Py_True : Py_False, bound_self.get(), return_typevars.get());
}

namespace {

// A trailer or head piece as str (SplitTrailers may give UTF-8 bytes), or
// None when it is neither.
PyRef PieceText(PyObject* piece) {
  if (PyUnicode_Check(piece)) return PyRef::Borrow(piece);
  if (PyBytes_Check(piece)) return PyRef::Steal(PyUnicode_FromEncodedObject(piece, "utf-8", "strict"));
  return PyRef::Borrow(Py_None);
}

}  // namespace

// Splits a hint such as "Union[int, T]" into its head and bracket part and returns the items
// inside the brackets. Returns None when the text has another shape, or when unions_only is set
// and the head is neither Union nor Optional; null means failure.
PyObject* HintSubscripts(PyObject* read, bool unions_only) {
  if (!PyUnicode_Check(read)) return NewNone();
  // A union written with "|" is read as typing's Union: "().Union[int, T]".
  const PyRef typing_dot = vorn::Interned("().");
  if (!typing_dot) return nullptr;
  const Py_ssize_t dotted = PyUnicode_Tailmatch(read, typing_dot.get(), 0, 3, -1);
  if (dotted < 0) return nullptr;
  // Cuts the three leading characters, so "().Union[int, T]" becomes "Union[int, T]" and the head
  // can be compared by its bare name.
  const PyRef head_less = dotted ? PyRef::Steal(PyUnicode_Substring(read, 3, PY_SSIZE_T_MAX)) : PyRef::Borrow(read);
  const PyRef parts = head_less ? PyRef::Steal(nf::SplitTrailers(head_less.get())) : PyRef();
  if (!parts) return nullptr;
  // Exactly a head and one trailer are accepted, here Union and [int, T]; a plain name such as int
  // has no trailer and gives None.
  if (!PySequence_Check(parts.get()) || PySequence_Size(parts.get()) != 2) return NewNone();
  if (unions_only) {
    const PyRef head = PyRef::Steal(PySequence_GetItem(parts.get(), 0));
    const PyRef head_text = head ? PieceText(head.get()) : PyRef();
    if (!head_text) return nullptr;
    if (!PyUnicode_Check(head_text.get()) || (PyUnicode_CompareWithASCIIString(head_text.get(), "Union") != 0 &&
                                              PyUnicode_CompareWithASCIIString(head_text.get(), "Optional") != 0)) {
      return NewNone();
    }
  }
  const PyRef trailer = PyRef::Steal(PySequence_GetItem(parts.get(), 1));
  const PyRef trailer_text = trailer ? PieceText(trailer.get()) : PyRef();
  if (!trailer_text) return nullptr;
  if (!PyUnicode_Check(trailer_text.get())) return NewNone();
  const Py_ssize_t len = PyUnicode_GET_LENGTH(trailer_text.get());
  // The shortest bracket part with content has three characters, such as [T]; an empty pair, or a
  // trailer of another kind such as a call, gives None.
  if (len < 3 || PyUnicode_READ_CHAR(trailer_text.get(), 0) != '[' ||
      PyUnicode_READ_CHAR(trailer_text.get(), len - 1) != ']') {
    return NewNone();
  }
  const PyRef comma = vorn::Interned(",");
  // The range from 1 to -1 leaves out the outer brackets, so "[int, T]" is split as "int, T".
  // Commas inside nested brackets do not split, which keeps Dict[str, T] whole as an item.
  return comma ? nf::NonNestedSplit(trailer_text.get(), comma.get(), 1, -1, 1) : nullptr;
}

// Returns a list of the type variable names in a hint, or None when it has none. The bare hint T
// gives [T], and Union[int, T] is taken apart and gives [T] as well.
PyObject* FindTypeVars(CallableSupport* self, PyObject* hint_term, PyObject* ctx) {
  if (!PyObject_TypeCheck(hint_term, nf::FullyScopedNameClass)) {
    PyErr_Format(PyExc_TypeError, "a hint term must be a CFullyScopedName, not %.200s", Py_TYPE(hint_term)->tp_name);
    return nullptr;
  }
  auto* const term = vorn::As<nf::FullyScopedNameObject>(hint_term);
  if (!PyUnicode_Check(Obj(term->name))) return NewNone();
  // The engine's terms hold read hints; a caller's may hold one as written.
  const PyRef text = PyRef::Steal(hints::ReadHintText(Obj(term->name)));
  const PyRef bracket = text ? vorn::Interned("[") : PyRef();
  if (!bracket) return nullptr;
  if (!PyUnicode_Check(text.get())) return NewNone();
  const Py_ssize_t at = nf::NonNestedFind(text.get(), bracket.get(), 0, -1, 0);
  // A failed search has its own code and must be told apart from a bracket that was not found
  // before the sign of the position is used.
  if (at == nf::kIndexFailed) return nullptr;
  // A subscripted hint (Union[int, T]) is no type variable of its own, even
  // where what it allows holds one.
  if (at < 0) {
    // The term given is reused when reading left its text the same object; otherwise a new one is
    // made with the read text and the same location and scope.
    const PyRef bare_term = text.get() == Obj(term->name)
                                ? PyRef::Borrow(hint_term)
                                : PyRef::Steal(nf::FullyScopedName(Obj(term->loc), Obj(term->scope_name), text.get()));
    const int typevar = bare_term ? IsTypeVar(self, bare_term.get(), ctx) : -1;
    if (typevar < 0) return nullptr;
    if (typevar) return Py_BuildValue("[O]", text.get());
  }
  // Text that starts with the bracket, such as [int, T], has no head to subscript.
  if (at == 0) return NewNone();
  // A bare name that is no type variable also gets here; int has no bracket part, so
  // HintSubscripts gives None and so does this method.
  const PyRef items = PyRef::Steal(HintSubscripts(text.get(), false));
  if (!items) return nullptr;
  if (items.get() == Py_None) return NewNone();
  PyRef found = PyRef::Steal(PyList_New(0));
  if (!found) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* const item = PyList_GET_ITEM(items.get(), i);
    if (PyObject_Length(item) <= 0) {
      if (PyErr_Occurred()) return nullptr;
      continue;
    }
    // An item is tested as one whole term in the hint's own location and scope. For Dict[str,
    // List[T]] the terms are str and List[T], and List[T] is not taken apart further.
    const PyRef item_term = PyRef::Steal(nf::FullyScopedName(Obj(term->loc), Obj(term->scope_name), item));
    const int is = item_term ? IsTypeVar(self, item_term.get(), ctx) : -1;
    if (is < 0 || (is && PyList_Append(found.get(), item) < 0)) return nullptr;
  }
  return PyList_GET_SIZE(found.get()) ? found.release() : NewNone();
}

// Returns 1 as soon as a builtin slice turns up, 0 if there is none and -1 on failure. find_class
// looks for the class itself and find_instance for its instances; with both off or nothing
// resolved, the answer is 0 without needing the location cache.
int AnyBuiltinSliceInResolved(CallableSupport* self, PyObject* resolved, int find_class, int find_instance) {
  if (!resolved || resolved == Py_None || (!find_class && !find_instance)) return 0;
  nf::LocationCacheObject* const cache = LocCacheOf(self);
  if (!cache) return -1;
  const PyRef it = PyRef::Steal(PyObject_GetIter(resolved));
  if (!it) return -1;
  while (PyRef single = PyRef::Steal(PyIter_Next(it.get()))) {
    if (!IsSingle(single.get())) continue;
    nf::SingleResolvedInfoObject* const r = AsSingle(single.get());
    PyObject* const loc = Obj(r->loc);
    if (loc == Py_None) continue;
    const int builtin = cache->ops()->IsBuiltinLoc(cache, loc);
    if (builtin < 0) return -1;
    // Comes before the name test, so a class called slice in other code is not mistaken for the
    // builtin one.
    if (!builtin) continue;
    PyRef name;
    // A class gives its own scope name and an instance that of its class, so one comparison below
    // serves both.
    if (find_class && r->ops->IsClass(r)) {
      name = DefinedName(single.get());
    } else if (find_instance && r->ops->IsInstance(r)) {
      name = PyRef::Steal(r->ops->GetClassNameOfInstance(r));
    } else {
      continue;
    }
    if (!name) return -1;
    if (PyUnicode_Check(name.get()) && PyUnicode_CompareWithASCIIString(name.get(), "slice|0|") == 0) return 1;
  }
  return PyErr_Occurred() ? -1 : 0;
}

}  // namespace zorezive::typesolver
