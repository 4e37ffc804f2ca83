// Definedness: whether the records of one name in one scope record define
// the name, and where. A scope's record may hold records merged in from the
// file's stubs; a name bound only there is defined in the file unless the
// stub keeps it hidden (a semi-private top-level name, an import without
// "as", the builtins stub's "function" and "ellipsis"), in which case the
// stub's location answers.
#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

using api::IsDefinedLoopData;

// The engine's location cache, or nullptr with AttributeError.
nf::LocationCacheObject* LocCacheOf(EngineObject* self) {
  PyObject* const cache = Obj(self->_fLocCache);
  if (cache != Py_None) return vorn::As<nf::LocationCacheObject>(cache);
  PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'IsPyiLocation'");
  return nullptr;
}

// Kind codes are stored as signed char; casting the code to char makes both sides compare alike
// whether the platform's char is signed or unsigned.
bool IsKind(char kind, const signed char* code) { return kind == static_cast<char>(*code); }

// "function" and "ellipsis": the builtins stub's names kept hidden.
bool IsHiddenBuiltinName(PyObject* name) {
  // A name that is not a str is simply not hidden. The type test must come first, since the
  // comparison function expects a str; the comparison itself raises nothing.
  return PyUnicode_Check(name) &&
         (PyUnicode_CompareWithASCIIString(name, "function") == 0 ||
          PyUnicode_CompareWithASCIIString(name, "ellipsis") == 0);
}

}  // namespace

// Classifies the record the iterator stands on and adds what it saw to data. Gives a new reference
// to the location that binds the name, None when the record gives no usable binding, or nullptr
// with an error set. The flags build up over the loop in IsDefinedInBytes, which reads them after
// each call, so data must start out zeroed.
PyObject* IsDefinedProcessCurrentMatch(EngineObject* self, PyObject* record_iter, PyObject* primary_loc,
                                       IsDefinedLoopData* data) {
  InfoBytesIter* const it = vorn::As<InfoBytesIter>(record_iter);
  // Speaks of the current record alone and is cleared on each call, whereas the seen flags stay
  // set once raised.
  data->from_pyi = 0;
  const char kind = it->ops->GetCurrentKind(it);
  if (IsKind(kind, nf::kGetKind) || IsKind(kind, nf::kSetKind) || IsKind(kind, nf::kSetTypeHintKind)) {
    PyRef loc = PyRef::Steal(it->ops->GetCurrentLocation(it));
    if (!loc) return nullptr;
    nf::LocationCacheObject* const cache = LocCacheOf(self);
    // A missing cache folds into -1, the value a failed IsPyiLocation gives, so one test covers
    // both with the error already set.
    const int stub = cache ? cache->ops()->IsPyiLocation(cache, loc.get()) : -1;
    if (stub < 0) return nullptr;
    if (stub) {
      // Compared by identity: a stub location is the record's own when the iterator hands back the
      // very primary_loc object, and its binding then counts like one in source. A binding from
      // another stub raises set_seen_in_pyi instead, and IsDefinedFromCompleteLoopData decides
      // later which file answers.
      if (loc.get() == primary_loc) {
        data->set_seen = 1;
      } else {
        data->from_pyi = 1;
        data->set_seen_in_pyi = 1;
      }
      return loc.release();
    }
    // With pyi_only a binding in source is passed over and leaves set_seen clear, so it cannot
    // settle the search.
    if (data->pyi_only) return NewNone();
    data->set_seen = 1;
    return loc.release();
  }
  // These kinds give no location but change how the bindings are read: a global or nonlocal
  // declaration ends a local_only search with None, and the import flags count when the name is
  // bound in a stub alone.
  if (IsKind(kind, nf::kGlobalKind) || IsKind(kind, nf::kNonlocalKind)) {
    data->nonlocal_seen = 1;
  } else if (IsKind(kind, nf::kImportKind) || IsKind(kind, nf::kFromImportKind)) {
    data->import_seen = 1;
  } else if (IsKind(kind, nf::kImportAsNameKind)) {
    data->import_as_seen = 1;
  }
  return NewNone();
}

// Settles a loop that ended without an early answer, strongest evidence first. A binding of the
// record's own gives for_loc, and no binding at all gives None. What remains is a name bound in a
// stub alone, where found_loc is the location of the first such binding; for_loc is then the
// default and found_loc the answer for hidden names.
PyObject* IsDefinedFromCompleteLoopData(EngineObject* self, PyObject* name, PyObject* key, PyObject* found_loc,
                                        IsDefinedLoopData* data) {
  PyRef for_loc = PyRef::Steal(PyObject_GetAttrString(key, "for_loc"));
  if (!for_loc) return nullptr;
  if (data->set_seen) return for_loc.release();
  if (!data->set_seen_in_pyi) return NewNone();
  found_loc = Obj(found_loc);
  // Imports are settled before the scope is looked at, so this rule holds in nested scopes as well
  // as at the top level.
  if (data->import_seen) return NewRef(data->import_as_seen ? for_loc.get() : found_loc);
  const PyRef for_scope = PyRef::Steal(PyObject_GetAttrString(key, "for_scope"));
  if (!for_scope) return nullptr;
  const int top = nf::IsTopLevelModuleScope(for_scope.get());
  if (top < 0) return nullptr;
  // Hiding by name applies at the top level alone: in a class body, a name like _x bound only in
  // the stub still gives for_loc.
  if (top) {
    const int semi_private = nf::IsSemiPrivateName(name, 0);
    if (semi_private < 0) return nullptr;
    if (semi_private) return NewRef(found_loc);
    nf::LocationCacheObject* const cache = LocCacheOf(self);
    const int builtin = cache ? cache->ops()->IsBuiltinLoc(cache, for_loc.get()) : -1;
    if (builtin < 0) return nullptr;
    if (builtin && IsHiddenBuiltinName(name)) return NewRef(found_loc);
  }
  return for_loc.release();
}

PyObject* IsDefinedInBytes(EngineObject* self, PyObject* fully_scoped, PyObject* compound_ibytes, PyObject* info,
                           int include_used, int local_only, int pyi_only, PyObject* ctx) {
  if (!PyBytes_Check(compound_ibytes)) {
    PyErr_Format(PyExc_TypeError, "Argument 'compound_ibytes' has incorrect type (expected bytes, got %.200s)",
                 Py_TYPE(compound_ibytes)->tp_name);
    return nullptr;
  }
  if (PyBytes_GET_SIZE(compound_ibytes) == 0) return NewNone();
  const State& s = *gState;
  // The filter decides which record kinds reach the loop. The variants with nonlocal go with
  // local_only, because the loop acts on nonlocal_seen in that mode alone.
  PyObject* const filter = include_used ? (local_only ? s.is_defined_with_used_with_nonlocal.get()
                                                      : s.is_defined_with_used_no_nonlocal.get())
                                        : (local_only ? s.is_defined_no_used_with_nonlocal.get()
                                                      : s.is_defined_no_used_no_nonlocal.get());
  IsDefinedLoopData data{};
  data.pyi_only = pyi_only ? 1 : 0;
  const PyRef key = PyRef::Steal(PyObject_GetAttrString(info, "key"));
  // Each step runs only if the one before worked, so a failure anywhere leaves for_scope empty
  // with its error set, and the single test below covers all three reads.
  const PyRef for_loc = key ? PyRef::Steal(PyObject_GetAttrString(key.get(), "for_loc")) : PyRef();
  const PyRef for_scope = for_loc ? PyRef::Steal(PyObject_GetAttrString(key.get(), "for_scope")) : PyRef();
  if (!for_scope) return nullptr;
  const PyRef iter_obj = PyRef::Steal(
      InfoBytesIterFor(compound_ibytes, for_loc.get(), for_scope.get(), reinterpret_cast<PyObject*>(self), Obj(ctx),
                       filter));
  if (!iter_obj) return nullptr;
  InfoBytesIter* const it = vorn::As<InfoBytesIter>(iter_obj.get());
  PyRef found = PyRef::Borrow(Py_None);
  PyRef answer;
  bool settled = false, failed = false;
  while (!settled && !failed) {
    const int advanced = it->ops->AdvanceToNext(it);
    // Zero is the normal end of the records and a negative value an error; both leave the loop,
    // and failed tells them apart.
    if (advanced <= 0) {
      failed = advanced < 0;
      break;
    }
    const PyRef loc = PyRef::Steal(IsDefinedProcessCurrentMatch(self, iter_obj.get(), for_loc.get(), &data));
    if (!loc) {
      failed = true;
    } else if (data.set_seen && !local_only) {
      // Without local_only one binding is enough. With it the loop must go on, because a later
      // declaration can overturn the binding: a Set record followed by a global record raises
      // set_seen, then nonlocal_seen, and the answer is None instead of for_loc.
      answer = for_loc;
      settled = true;
    } else if (local_only && data.nonlocal_seen) {
      answer = PyRef::Borrow(Py_None);
      settled = true;
    } else if (found.get() == Py_None && loc.get() != Py_None && loc.get() != for_loc.get()) {
      // Keeps the first foreign location and ignores later ones. It matters only when set_seen
      // stays clear, and then it can only be a stub's.
      found = loc;
    }
  }
  // The iterator goes back to its pool on every way out, an error kept.
  PyObject *type, *value, *traceback;
  // The pending error is set aside because Done may raise one of its own. After a failed loop the
  // loop's error is restored and Done's dropped; after a good loop an error from Done fails the
  // whole call.
  PyErr_Fetch(&type, &value, &traceback);
  const int done = it->ops->Done(it);
  if (failed) {
    if (done < 0) PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    return nullptr;
  }
  if (done < 0) return nullptr;
  if (settled) return answer.release();
  const PyRef name = PyRef::Steal(PyObject_GetAttrString(fully_scoped, "name"));
  if (!name) return nullptr;
  return IsDefinedFromCompleteLoopData(self, name.get(), key.get(), found.get(), &data);
}

// Gives 1 when the scope name belongs to a def, 0 when it does not or no record is known, and -1
// with an error set. The scope's own record is asked first; a scope_kind of 0 leaves the question
// open, and the parent's entry for the leaf name is searched for a def that unpacks to this same
// scope name.
int GetIsDef(EngineObject* self, PyObject* loc, PyObject* name, PyObject* ctx) {
  if (!PyUnicode_Check(name)) {
    PyErr_Format(PyExc_TypeError, "a scope name must be str, not %.200s", Py_TYPE(name)->tp_name);
    return -1;
  }
  if (PyUnicode_GET_LENGTH(name) == 0) return 0;
  PyRef context = PyRef::Borrow(Obj(ctx));
  if (context.get() == Py_None) {
    context = PyRef::Steal(self->ops()->base.NewContext(&self->base, -1.0, 0, nullptr, 1));
    if (!context) return -1;
  }
  const PyRef own = PyRef::Steal(GetNestRecord(self, loc, name, context.get(), 1));
  if (!own) return -1;
  if (own.get() == Py_None) return 0;
  const signed char kind = vorn::As<nr::NestRecordObject>(own.get())->scope_kind;
  if (kind != 0) return nf::IsDefKind(kind) ? 1 : 0;
  // The record does not say: find the def in its parent's record.
  const PyRef split = PyRef::Steal(nf::ParentAndLeafScopeNames(name));
  if (!split) return -1;
  if (!PyTuple_Check(split.get()) || PyTuple_GET_SIZE(split.get()) != 2) {
    PyErr_SetString(PyExc_TypeError, "ParentAndLeafScopeNames did not give a pair");
    return -1;
  }
  PyObject* const parent = PyTuple_GET_ITEM(split.get(), 0);
  const PyRef parent_record = PyRef::Steal(GetNestRecord(self, loc, parent, context.get(), 0));
  if (!parent_record) return -1;
  if (parent_record.get() == Py_None) return 0;
  // The parent's entries are looked up by the bare leaf, item 0 of the split. Candidates are still
  // compared with the full name below, so a def sharing just the leaf does not match.
  const PyRef suffixes = PyRef::Steal(nf::SplitScopeNameFromSuffixes(PyTuple_GET_ITEM(split.get(), 1)));
  if (!suffixes) return -1;
  const PyRef leaf = PyRef::Steal(PySequence_GetItem(suffixes.get(), 0));
  if (!leaf) return -1;
  PyObject* const equivs = vorn::As<nr::NestRecordObject>(parent_record.get())->type_equivs;
  PyObject* const entry = equivs && PyDict_Check(equivs) ? PyDict_GetItemWithError(equivs, leaf.get()) : nullptr;
  // A null entry means a missing key, a record without a dict, or a failed lookup; only the last
  // leaves an error set.
  if (!entry) return PyErr_Occurred() ? -1 : 0;
  if (entry == Py_None) return 0;
  // The dict only lends the entry, and iterating may run code that changes the dict, so a
  // reference is held to the end.
  const PyRef keep_entry = PyRef::Borrow(entry);
  const PyRef iter_obj = PyRef::Steal(SingleResolvedIterFor(entry, loc, parent, reinterpret_cast<PyObject*>(self),
                                                            context.get(), gState->def_info_only.get()));
  if (!iter_obj) return -1;
  auto* const it = vorn::As<SingleResolvedIterObject>(iter_obj.get());
  int answer = 0;
  // The loop runs while answer is 0. A def with another scope name leaves it there, so of two defs
  // under one leaf the second can still match; 1 and -1 both stop the search.
  while (answer == 0) {
    const PyRef single = PyRef::Steal(it->ops->GetNext(it));
    if (!single) {
      answer = -1;
      break;
    }
    if (single.get() == gState->exhausted_iter_value.get()) break;
    auto* const s = vorn::As<nf::SingleResolvedInfoObject>(single.get());
    const int is_def = s->ops->IsDef(s);
    if (is_def < 0) {
      answer = -1;
    } else if (is_def) {
      const PyRef unpacked = PyRef::Steal(
          reinterpret_cast<PyObject*>(nf::UnpackDefInfoStr(s->ibytes, nullptr, nullptr, nullptr)));
      // A failed unpack counts as -1, like a failed comparison, so any nonzero result can go
      // straight into answer.
      const int same =
          unpacked ? PyObject_RichCompareBool(vorn::As<nf::DefInfoObject>(unpacked.get())->scope_name, name, Py_EQ) : -1;
      if (same != 0) answer = same;
    }
  }
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  const int done = it->ops->Done(it);
  if (answer < 0) {
    if (done < 0) PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    return -1;
  }
  return done < 0 ? -1 : answer;
}

}  // namespace zorezive::typesolver
