// Which scope contains a line, and the walk forward over the lines whose
// containing scope changed with a line just renamed.
#include <utility>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/nestblockstore/finder.h"

namespace zorezive::nestblockstore {

// Works out which scope contains a line from the code lines above it, and carries a changed name
// down to the lines below. The search reads names already set on earlier lines, so lines have to
// be settled from top to bottom. The forward scan compares the search's answer with a line's
// current name and passes a differing line to UpdateLogicalScopeName, which starts a nested scan
// when a scope start gets a new local name. How far a scan goes depends on _fNextChangeIndex and
// _fLastAddedScopeIndentLevel, which it shares with the pass that calls it.
PyRef FindScopeNameContainingLogical(ChangeFinder* self, Py_ssize_t i) {
  PyObject* const module_scope = *namefacts::kModuleScopeName;
  if (i == 0) return PyRef::Borrow(module_scope);
  const PyRef line = FinderLineAt(self, i);
  if (!line) return line;
  const int64_t indent = IndentOf(line.get());
  const bool is_comment = IsWhitespace(line.get());
  // Code at indent 0 needs no search, but a comment or blank line there may still belong to the
  // scope of the code above it.
  if (indent == 0 && !is_comment) return PyRef::Borrow(module_scope);
  PyRef chosen;
  for (Py_ssize_t k = i - 1; k >= 0; --k) {
    PyRef earlier = FinderLineAt(self, k);
    if (!earlier) return earlier;
    if (IsWhitespace(earlier.get())) continue;
    if (ScopeNameOf(earlier.get()) == Py_None) return PyRef::Borrow(Py_None);  // not named yet
    // Code skips deeper lines, while a comment takes the nearest code line at any indent. With
    // class A at indent 0, def f at 4 and a statement at 8, a new line at 4 skips the statement
    // and chooses def f.
    if (IndentOf(earlier.get()) <= indent || is_comment) {
      chosen = std::move(earlier);
      break;
    }
  }
  if (!chosen) return PyRef::Borrow(module_scope);
  // Only a line deeper than the chosen scope start lies in its body: below def f at indent 4, a
  // line at 8 is inside f, while one at 4 shares f's own containing scope.
  if (indent > IndentOf(chosen.get()) && IsScopeStart(chosen.get())) return FullNameForScopeDef(chosen.get());
  return PyRef::Borrow(ScopeNameOf(chosen.get()));
}

int UpdateContainingScope(ChangeFinder* self, PyObject* line, Py_ssize_t /*i*/, PyObject* scope_name) {
  const PyRef old_scope = PyRef::Borrow(ScopeNameOf(line));
  if (old_scope.get() != Py_None) {
    const int same = SameText(old_scope.get(), scope_name);
    // Covers both an error and an equal name; an equal name is neither set again nor recorded as a
    // change.
    if (same != 0) return same < 0 ? -1 : 0;
  }
  if (SetScopeName(line, scope_name) < 0) return -1;
  // old_scope is an owned reference, so it can still be reported after the setter has replaced the
  // line's field.
  return LogicalInScopeChanged(self, line, scope_name, old_scope.get(), Py_None);
}

// Leaves the recording of this line's change to the caller, and scans the body itself only if the
// local name changed.
int UpdateLogicalScopeName(ChangeFinder* self, PyObject* line, Py_ssize_t i, PyObject* scope_name) {
  if (SetScopeName(line, scope_name) < 0) return -1;
  if (!IsScopeStart(line)) return 0;
  const Py_ssize_t index = FindScopeIndexForLogical(self, line, i);
  const PyRef local = GetLeafScopeWithIndex(line, index);
  if (!local) return -1;
  const int same = SameText(local.get(), LocalScopeNameOf(line));
  if (same < 0) return -1;
  if (same) return 0;
  // The scope's full name changed, and with it the containing scope of its body.
  if (SetLocalScopeName(line, local.get()) < 0) return -1;
  return ScanForwardForChangedScopes(self, i + 1);
}

int ScanForwardForChangedScopes(ChangeFinder* self, Py_ssize_t i) {
  for (;; ++i) {
    const Py_ssize_t n = ListLength(self);
    if (n < 0) return -1;
    // The line at _fNextChangeIndex is left to the pass, which visits it by itself. The length is
    // read anew on each turn because a setter overridden in a script may run in between.
    if (i >= self->_fNextChangeIndex || i >= n) return 0;
    const PyRef line = FinderLineAt(self, i);
    if (!line) return -1;
    const PyRef old_scope = PyRef::Borrow(ScopeNameOf(line.get()));
    if (old_scope.get() == Py_None) return 0;  // a new line: the pass names it when it gets there
    if (IsWhitespace(line.get())) {
      // A run of comment and blank lines takes its scope from the code below it.
      i = ProcessDedentedComments(self, i) - 1;
      // The position given back is that of the line after the run, hence the - 1 to offset the
      // loop's ++i: for a run at 5 and 6, i becomes 6 and the next turn looks at 7.
      continue;
    }
    const PyRef scope = FindScopeNameContainingLogical(self, i);
    if (!scope) return -1;
    // An earlier code line has no name yet, so nothing can be decided from here on.
    if (scope.get() == Py_None) return 0;
    const int same = SameText(scope.get(), old_scope.get());
    if (same < 0) return -1;
    if (!same) {
      // A scope start that moved may be re-indexed too: its old full name
      // is made of its old containing scope and its old local name.
      const PyRef old_local = PyRef::Borrow(LocalScopeNameOf(line.get()));
      // The update overwrites both names and may scan the body before this line's change is
      // recorded, so the old values must be held beforehand.
      if (UpdateLogicalScopeName(self, line.get(), i, scope.get()) < 0 ||
          LogicalInScopeChanged(self, line.get(), scope.get(), old_scope.get(), old_local.get()) < 0) {
        return -1;
      }
      continue;
    }
    if (self->_fLastAddedScopeIndentLevel == -1) return 0;  // a code line already right ends the rescan
    // With the level at 4, lines already right at indent 8 are walked past, and the first one at 4
    // or less ends the scan. Clearing the level lets later scans stop at the first code line that
    // is right.
    if (IndentOf(line.get()) <= self->_fLastAddedScopeIndentLevel) {
      // Past the region an added scope start can influence.
      self->_fLastAddedScopeIndentLevel = -1;
      return 0;
    }
  }
}

// ---- script-visible forms ----

namespace {

constexpr vorn::Params kScanParams{"_ScanForwardForChangedScopes", {"i"}};
constexpr vorn::Params kUpdateNameParams{"_UpdateLogicalScopeName", {"logical", "i", "scope_name"}};
constexpr vorn::Params kContainingParams{"_UpdateContainingScope", {"logical", "i", "scope_name"}};
constexpr vorn::Params kFindContainingParams{"_FindScopeNameContainingLogical", {"i"}};

// (logical, i, scope_name) of the two naming operations.
bool UnpackNaming(const vorn::Params<3>& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                  PyObject* (&arg)[3], Py_ssize_t* i) {
  // The checks run from left to right and stop at the first failure, so i is meaningful only when
  // the result is true.
  return params.Unpack(args, nargs, kwnames, arg) && ArgLine(arg[0]) && ArgPosition(arg[1], i) &&
         ArgScopeName(arg[2], "scope_name");
}

PyObject* PyScanForwardForChangedScopes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  Py_ssize_t i = 0;
  if (!kScanParams.Unpack(args, nargs, kwnames, arg) || !ArgPosition(arg[0], &i)) return nullptr;
  if (ScanForwardForChangedScopes(AsFinder(self), i) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyUpdateLogicalScopeName(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  Py_ssize_t i = 0;
  if (!UnpackNaming(kUpdateNameParams, args, nargs, kwnames, arg, &i)) return nullptr;
  if (UpdateLogicalScopeName(AsFinder(self), arg[0], i, arg[2]) < 0) return nullptr;
  // The script gets back the name it passed in, as a new reference, because the interpreter takes
  // ownership of a result.
  return vorn::NewRef(arg[2]);
}

PyObject* PyUpdateContainingScope(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  Py_ssize_t i = 0;
  if (!UnpackNaming(kContainingParams, args, nargs, kwnames, arg, &i)) return nullptr;
  if (UpdateContainingScope(AsFinder(self), arg[0], i, arg[2]) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyFindScopeNameContainingLogical(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                           PyObject* kwnames) {
  PyObject* arg[1];
  Py_ssize_t i = 0;
  if (!kFindContainingParams.Unpack(args, nargs, kwnames, arg) || !ArgPosition(arg[0], &i)) return nullptr;
  // A None object here means that an earlier line is not named yet; nullptr means an error.
  return FindScopeNameContainingLogical(AsFinder(self), i).release();
}

}  // namespace

// Joined with the finder's other tables when its class is made, so these become methods of
// CChangeFinder.
PyMethodDef kRescanRows[] = {
    vorn::Method<&PyScanForwardForChangedScopes>(kScanParams, "Renames the later lines whose scope changed."),
    vorn::Method<&PyUpdateLogicalScopeName>(kUpdateNameParams, "Names a line and re-indexes a scope start."),
    vorn::Method<&PyUpdateContainingScope>(kContainingParams, "Gives a line a new containing scope."),
    vorn::Method<&PyFindScopeNameContainingLogical>(kFindContainingParams,
                                                    "The name of the scope containing the line at i, or None."),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestblockstore
