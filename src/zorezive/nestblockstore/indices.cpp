// Recording what an edit changed, and the scope indices that tell apart
// same-named class and def scopes in one containing scope.
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/nestblockstore/finder.h"

namespace zorezive::nestblockstore {

namespace {

// Adds a name to a change set; outside a run the set is None.
int AddChange(PyObject* changes, PyObject* name) {
  // PySet_Add would raise SystemError for None; this gives the AttributeError that calling add on
  // None gives in Python.
  if (changes == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'add'");
    return -1;
  }
  return PySet_Add(changes, name);
}

// The class or function change set for a scope start.
PyObject* ScopeChanges(ChangeFinder* self, PyObject* line) {
  return IsClassLine(line) ? self->_fCurrentClassChanges : self->_fCurrentFunctionChanges;
}

int AddFullName(ChangeFinder* self, PyObject* line, PyObject* containing, PyObject* local) {
  const PyRef full = JoinScopeNames(containing, local);
  return full ? AddChange(ScopeChanges(self, line), full.get()) : -1;
}

// The map's highest index under the key, or -1 when absent; kFailedIndex.
Py_ssize_t SeenIndex(ChangeFinder* self, PyObject* key) {
  // Three kinds of result: an index from 0 up, -1 for a key not seen yet, and kFailedIndex with an
  // error set. The -1 lets callers add 1 in either case and get 0 for the first scope of a name.
  if (!PyDict_Check(self->_fScopesSeen)) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
    return kFailedIndex;
  }
  PyObject* const value = PyDict_GetItemWithError(self->_fScopesSeen, key);
  // PyDict_GetItemWithError gives null both for a missing key and for a failed lookup; only the
  // pending error tells which it was.
  if (!value) return PyErr_Occurred() ? kFailedIndex : -1;
  const Py_ssize_t index = vorn::AsSsize(value);
  return index == -1 && PyErr_Occurred() ? kFailedIndex : index;
}

// Counts scope starts by containing scope and bare name. The first start under a key finds -1 and
// gets 0, the next finds 0 and gets 1, and the new number is stored as the highest. A second call
// for the same line would count it twice.
Py_ssize_t RegisterStart(ChangeFinder* self, PyObject* line, PyObject* containing, bool no_index_in_existing_name) {
  PyObject* const local = LocalScopeNameOf(line);
  PyRef bare = PyRef::Borrow(local);
  Py_ssize_t ignored = 0;
  // An existing name may carry an index from before the edit. It is cut off so that all starts of
  // one name share a key, whatever number they had.
  if (!no_index_in_existing_name && !SplitLeaf(local, &bare, &ignored)) return kFailedIndex;
  const PyRef key = JoinScopeNames(containing, bare.get());
  if (!key) return kFailedIndex;
  const Py_ssize_t highest = SeenIndex(self, key.get());
  if (highest == kFailedIndex) return kFailedIndex;
  const Py_ssize_t index = highest + 1;
  const PyRef number = PyRef::Steal(PyLong_FromSsize_t(index));
  if (!number || PyDict_SetItem(self->_fScopesSeen, key.get(), number.get()) < 0) return kFailedIndex;
  return index;
}

// Tells which index a start at i would get, without entering it in the map. If the starts below i
// have brought the key to 1, the answer is 2.
Py_ssize_t LookUpIndex(ChangeFinder* self, PyObject* line, Py_ssize_t i) {
  // Counts the starts below i first. The map is not taken back, so the answer fits i only while
  // the map's end has not gone past it.
  if (UpdateScopesSeen(self, i) < 0) return kFailedIndex;
  // Held: LeafHasIndex runs script code, which may rename the line.
  const PyRef local = PyRef::Borrow(LocalScopeNameOf(line));
  const int has_index = LeafHasIndex(local.get());
  if (has_index < 0) return kFailedIndex;
  PyRef bare = local;
  Py_ssize_t ignored = 0;
  if (has_index && !SplitLeaf(local.get(), &bare, &ignored)) return kFailedIndex;
  const PyRef key = JoinScopeNames(ScopeNameOf(line), bare.get());
  if (!key) return kFailedIndex;
  const Py_ssize_t highest = SeenIndex(self, key.get());
  return highest == kFailedIndex ? kFailedIndex : highest + 1;
}

// Renumbers the scope start at j when the map gives it another index.
int RenumberScopeStart(ChangeFinder* self, PyObject* line, Py_ssize_t j, Py_ssize_t end_i) {
  // Both old names are held for the whole call, since the line gets new ones below while the old
  // ones are still needed for the records.
  const PyRef containing = PyRef::Borrow(ScopeNameOf(line));
  const PyRef old_local = PyRef::Borrow(LocalScopeNameOf(line));
  const int has_index = LeafHasIndex(old_local.get());
  if (has_index < 0) return -1;
  PyRef bare = old_local;
  // Stays -1 for a name without an index. Registered indices start at 0, so such a start always
  // goes on to be named.
  Py_ssize_t old_index = -1;
  if (has_index && !SplitLeaf(old_local.get(), &bare, &old_index)) return -1;
  // Made even when the number turns out to be right, because later starts of the same name count
  // on this one being in the map.
  const Py_ssize_t new_index = UpdateScopesSeenWithStartScopeLogical(self, line, containing.get(), false);
  if (new_index == old_index) return 0;
  const PyRef new_local = WithIndex(bare.get(), new_index);
  if (!new_local || SetLogicalScopeNames(self, line, containing.get(), new_local.get()) < 0 ||
      LogicalInScopeChanged(self, line, containing.get(), Py_None, Py_None) < 0) {
    return -1;
  }
  // Without an earlier index there is no old numbered name to record as gone or to replace in the
  // body.
  if (old_index == -1) return 0;
  const PyRef old_full = JoinScopeNames(containing.get(), old_local.get());
  // The old name no longer stands for this scope, so it counts as changed too. If a new f is put
  // before an f with index 0, the new one registers 0 and the old one gets 1; both the name with 0
  // and the name with 1 are then recorded.
  if (!old_full || AddChange(ScopeChanges(self, line), old_full.get()) < 0) return -1;
  const PyRef new_full = JoinScopeNames(containing.get(), new_local.get());
  if (!new_full) return -1;
  // The body begins on the line after the start. Lines from end_i on are not renamed by this call.
  return PropagateScopeIndexChangeForward(self, old_full.get(), new_full.get(), j + 1, end_i);
}

}  // namespace

// A line that moved changes two scopes, the one it is in now and the one it left, so both go into
// the contents set. A scope start also adds its full name, new and old, to the class or function
// set.
int LogicalInScopeChanged(ChangeFinder* self, PyObject* line, PyObject* scope_name, PyObject* old_containing,
                          PyObject* old_leaf) {
  if (AddChange(self->_fCurrentContentsChanges, scope_name) < 0) return -1;
  if (old_containing != Py_None && AddChange(self->_fCurrentContentsChanges, old_containing) < 0) return -1;
  if (!IsScopeStart(line)) return 0;
  const PyRef local = PyRef::Borrow(LocalScopeNameOf(line));
  if (local.get() != Py_None && AddFullName(self, line, scope_name, local.get()) < 0) return -1;
  // The old full name needs both parts; with either one None, only the containing scopes are
  // recorded.
  if (old_containing != Py_None && old_leaf != Py_None) return AddFullName(self, line, old_containing, old_leaf);
  return 0;
}

// Writes only the names that differ. The change sets are touched only when a scope start gets a
// new local name; a new scope name alone shows just in the return value, so the caller has to
// record it.
int SetLogicalScopeNames(ChangeFinder* self, PyObject* line, PyObject* scope_name, PyObject* local_name) {
  // Keeps the line alive through the calls below, even if one of them leads to its removal from
  // the list.
  const PyRef keep = PyRef::Borrow(line);
  int same = SameText(ScopeNameOf(line), scope_name);
  if (same < 0) return -1;
  bool changed = false;
  // A line whose scope name is None counts as not named yet, so it is written and reported as
  // changed whatever the new name is.
  if (ScopeNameOf(line) == Py_None || !same) {
    if (SetScopeName(line, scope_name) < 0) return -1;
    changed = true;
  }
  if (!IsScopeStart(line)) return changed;
  PyObject* const old_local = LocalScopeNameOf(line);
  same = SameText(old_local, local_name);
  if (same < 0) return -1;
  if (old_local != Py_None && same) return changed;
  // The local name is set first, because LogicalInScopeChanged reads it from the line to build the
  // full name it records.
  if (SetLocalScopeName(line, local_name) < 0 ||
      LogicalInScopeChanged(self, line, scope_name, Py_None, Py_None) < 0) {
    return -1;
  }
  return 1;
}

Py_ssize_t UpdateScopesSeenWithStartScopeLogical(ChangeFinder* self, PyObject* line, PyObject* containing,
                                                 bool no_index_in_existing_name) {
  const Py_ssize_t index = RegisterStart(self, line, containing, no_index_in_existing_name);
  if (index != kFailedIndex) return index;
  // The error ends here, so callers go on with index 0 and have no error to test for.
  vorn::ReportUnraisable("zorezive.nestblockstore.CChangeFinder._UpdateScopesSeenWithStartScopeLogical");
  return 0;
}

Py_ssize_t FindScopeIndexForLogical(ChangeFinder* self, PyObject* line, Py_ssize_t i) {
  const Py_ssize_t index = LookUpIndex(self, line, i);
  if (index != kFailedIndex) return index;
  vorn::ReportUnraisable("zorezive.nestblockstore.CChangeFinder._FindScopeIndexForLogical");
  return 0;
}

int UpdateScopesSeen(ChangeFinder* self, Py_ssize_t end_i) {
  // Returns before the list is looked at, so a call for 0 succeeds even when the finder holds None
  // in its place.
  if (end_i == 0) return 0;
  const Py_ssize_t n = ListLength(self);
  if (n < 0) return -1;
  if (end_i > n) end_i = n;
  if (end_i <= self->_fEndIndexForScopesSeen) return 0;
  // The order from top to bottom matters: renumbering an outer scope renames its body first, so a
  // nested start already has its new containing name when its own turn comes to be registered.
  for (Py_ssize_t j = self->_fEndIndexForScopesSeen; j < end_i; ++j) {
    const PyRef line = FinderLineAt(self, j);
    if (!line) return -1;
    if (IsScopeStart(line.get()) && RenumberScopeStart(self, line.get(), j, end_i) < 0) return -1;
  }
  self->_fEndIndexForScopesSeen = end_i;
  return 0;
}

// Swaps the front part of each scope name in the body. With an old_name of 5 characters and a
// line's scope name of 9, the last 4 are kept and put after new_name, which carries the change
// into nested scopes at any depth.
int PropagateScopeIndexChangeForward(ChangeFinder* self, PyObject* old_name, PyObject* new_name, Py_ssize_t start_i,
                                     Py_ssize_t end_i) {
  if (!PyUnicode_Check(old_name) || !PyUnicode_Check(new_name)) {
    PyErr_SetString(PyExc_TypeError, "scope names must be str");
    return -1;
  }
  const Py_ssize_t prefix = PyUnicode_GET_LENGTH(old_name);
  for (Py_ssize_t j = start_i; j < end_i; ++j) {
    const PyRef line = FinderLineAt(self, j);
    if (!line) return -1;
    // Held because SetScopeName replaces it on the line, while the record after that still needs
    // it as the old containing scope.
    const PyRef name = PyRef::Borrow(ScopeNameOf(line.get()));
    // Lines in the range must have been named before; one without a name stops the walk with an
    // error.
    if (!PyUnicode_Check(name.get())) {
      PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'startswith'");
      return -1;
    }
    // The direction -1 asks for a match at the front of the name, and a negative result is an
    // error, not a mismatch.
    const Py_ssize_t starts = PyUnicode_Tailmatch(name.get(), old_name, 0, PY_SSIZE_T_MAX, -1);
    if (starts < 0) return -1;
    if (!starts) {
      // A comment below the body's last line may lie outside the scope while
      // deeper comments after it still lie inside: only code ends the body.
      if (IsWhitespace(line.get())) continue;
      return 0;
    }
    const PyRef rest = PyRef::Steal(PyUnicode_Substring(name.get(), prefix, PyUnicode_GET_LENGTH(name.get())));
    const PyRef renamed = rest ? PyRef::Steal(PyUnicode_Concat(new_name, rest.get())) : PyRef();
    // The old names go too: a scope nested in the renumbered one is renamed
    // with it, and its old full name is gone.
    if (!renamed || SetScopeName(line.get(), renamed.get()) < 0 ||
        LogicalInScopeChanged(self, line.get(), renamed.get(), name.get(), LocalScopeNameOf(line.get())) < 0) {
      return -1;
    }
  }
  return 0;
}

// ---- script-visible forms ----

namespace {

constexpr vorn::Params kChangedParams{
    "_LogicalInScopeChanged", {"logical", "scope_name", "old_containing_scope", "old_leaf_scope"}, 2};
constexpr vorn::Params kSetNamesParams{"_SetLogicalScopeNames", {"logical", "i", "scope_name_pair"}};
constexpr vorn::Params kSeenParams{"_UpdateScopesSeen", {"end_i"}};
constexpr vorn::Params kPropagateParams{"_PropagateScopeIndexChangeForward",
                                        {"old_scope_name", "new_scope_name", "start_i", "end_i"}};
constexpr vorn::Params kIndexParams{"_FindScopeIndexForLogical", {"logical", "i"}};
constexpr vorn::Params kRegisterParams{"_UpdateScopesSeenWithStartScopeLogical",
                                       {"logical", "containing_scope", "no_index_in_existing_name"}};

// Turns a C++ status into a Python result; values above 0 give None as well.
PyObject* NoneOr(int done) {
  if (done < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyLogicalInScopeChanged(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kChangedParams.Unpack(args, nargs, kwnames, arg) || !ArgLine(arg[0]) ||
      !ArgScopeName(arg[1], "scope_name")) {
    return nullptr;
  }
  // An old name left out by the caller is null here, while LogicalInScopeChanged expects Py_None
  // for "no old name".
  return NoneOr(LogicalInScopeChanged(AsFinder(self), arg[0], arg[1], arg[2] ? arg[2] : Py_None,
                                      arg[3] ? arg[3] : Py_None));
}

PyObject* PySetLogicalScopeNames(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  Py_ssize_t i = 0;
  if (!kSetNamesParams.Unpack(args, nargs, kwnames, arg) || !ArgLine(arg[0]) || !ArgPosition(arg[1], &i)) {
    return nullptr;
  }
  // Accepts any iterable, as unpacking in Python does. The text is the TypeError message for an
  // object that cannot be iterated.
  const PyRef pair = PyRef::Steal(PySequence_Fast(arg[2], "cannot unpack non-iterable object"));
  if (!pair) return nullptr;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(pair.get());
  if (n != 2) {
    if (n > 2) {
      PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
    } else {
      PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", n);
    }
    return nullptr;
  }
  const int changed = SetLogicalScopeNames(AsFinder(self), arg[0], PySequence_Fast_GET_ITEM(pair.get(), 0),
                                           PySequence_Fast_GET_ITEM(pair.get(), 1));
  return changed < 0 ? nullptr : PyBool_FromLong(changed);
}

PyObject* PyUpdateScopesSeen(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  Py_ssize_t end = 0;
  if (!kSeenParams.Unpack(args, nargs, kwnames, arg) || !ArgPosition(arg[0], &end)) return nullptr;
  return NoneOr(UpdateScopesSeen(AsFinder(self), end));
}

PyObject* PyPropagateScopeIndexChangeForward(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                             PyObject* kwnames) {
  PyObject* arg[4];
  Py_ssize_t start = 0, end = 0;
  if (!kPropagateParams.Unpack(args, nargs, kwnames, arg) || !ArgScopeName(arg[0], "old_scope_name") ||
      !ArgScopeName(arg[1], "new_scope_name") || !ArgPosition(arg[2], &start) || !ArgPosition(arg[3], &end)) {
    return nullptr;
  }
  return NoneOr(PropagateScopeIndexChangeForward(AsFinder(self), arg[0], arg[1], start, end));
}

PyObject* PyFindScopeIndexForLogical(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  Py_ssize_t i = 0;
  if (!kIndexParams.Unpack(args, nargs, kwnames, arg) || !ArgLine(arg[0]) || !ArgPosition(arg[1], &i)) {
    return nullptr;
  }
  return PyLong_FromSsize_t(FindScopeIndexForLogical(AsFinder(self), arg[0], i));
}

PyObject* PyUpdateScopesSeenWithStartScopeLogical(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                                  PyObject* kwnames) {
  PyObject* arg[3];
  if (!kRegisterParams.Unpack(args, nargs, kwnames, arg) || !ArgLine(arg[0])) return nullptr;
  // Any Python object can be passed as the flag. Its truth test may itself raise, which gives -1.
  const int no_index = PyObject_IsTrue(arg[2]);
  if (no_index < 0) return nullptr;
  return PyLong_FromSsize_t(UpdateScopesSeenWithStartScopeLogical(AsFinder(self), arg[0], arg[1], no_index));
}

}  // namespace

PyMethodDef kIndicesRows[] = {
    vorn::Method<&PyLogicalInScopeChanged>(kChangedParams, "Records a changed line."),
    vorn::Method<&PySetLogicalScopeNames>(kSetNamesParams, "Sets both names; True when one changed."),
    vorn::Method<&PyUpdateScopesSeen>(kSeenParams, "Brings the scope-index map to end_i, renumbering."),
    vorn::Method<&PyPropagateScopeIndexChangeForward>(kPropagateParams,
                                                      "Carries a renumbered scope's name into its body."),
    vorn::Method<&PyFindScopeIndexForLogical>(kIndexParams, "The scope index of a scope start."),
    vorn::Method<&PyUpdateScopesSeenWithStartScopeLogical>(kRegisterParams, "Registers a scope start; its index."),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestblockstore
