// The incremental path of FindChanges: the lines taken out, the lines put
// in, and the runs of comment and blank lines, which take their scope from
// the code line below them (or their own, when indented deeper than it).
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/nestblockstore/finder.h"

namespace zorezive::nestblockstore {

namespace {

// A position held in the positions list; kFailedIndex with an error set.
Py_ssize_t PositionAt(PyObject* positions, Py_ssize_t j) {
  const Py_ssize_t i = vorn::AsSsize(PyList_GET_ITEM(positions, j));
  return i == -1 && PyErr_Occurred() ? kFailedIndex : i;
}

int AppendPosition(PyObject* positions, Py_ssize_t i) {
  const PyRef number = PyRef::Steal(PyLong_FromSsize_t(i));
  return number ? PyList_Append(positions, number.get()) : -1;
}

// Inserts i among the sorted entries from `from` on, unless it is there.
int InsertSorted(PyObject* positions, Py_ssize_t from, Py_ssize_t i) {
  Py_ssize_t k = from;
  for (; k < PyList_GET_SIZE(positions); ++k) {
    const Py_ssize_t at = PositionAt(positions, k);
    if (at == kFailedIndex) return -1;
    if (at >= i) {
      if (at == i) return 0;
      break;
    }
  }
  const PyRef number = PyRef::Steal(PyLong_FromSsize_t(i));
  return number ? PyList_Insert(positions, k, number.get()) : -1;
}

// The first line of the run of comment and blank lines that holds the one
// at i: kFailedIndex with an error set.
Py_ssize_t CommentRunStart(ChangeFinder* self, Py_ssize_t i) {
  for (; i > 0; --i) {
    const PyRef before = FinderLineAt(self, i - 1);
    if (!before) return kFailedIndex;
    if (!IsWhitespace(before.get())) break;
  }
  return i;
}

// Names the run of comment and blank lines right before the code line at i
// (none when the line before it is code). 0 or -1.
int NameCommentsBefore(ChangeFinder* self, Py_ssize_t i) {
  const Py_ssize_t run_start = CommentRunStart(self, i);
  if (run_start == kFailedIndex) return -1;
  if (run_start < i) ProcessDedentedComments(self, run_start);
  return 0;
}

// The position of the last line when p is past the end and that line is
// a comment or blank line; else p.
Py_ssize_t AtEndOfFile(ChangeFinder* self, Py_ssize_t p) {
  const Py_ssize_t n = ListLength(self);
  if (n < 0) return kFailedIndex;
  if (p != n || n == 0) return p;
  const PyRef last = FinderLineAt(self, n - 1);
  if (!last) return kFailedIndex;
  return IsWhitespace(last.get()) ? n - 1 : p;
}

}  // namespace

PyRef ProcessRemovedLogicals(ChangeFinder* self, PyObject* removed_list) {
  if (!PyList_Check(removed_list)) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
    return PyRef();
  }
  PyRef positions = PyRef::Steal(PyList_New(0));
  if (!positions) return positions;
  Py_ssize_t last = -1;
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(removed_list); ++k) {
    const PyRef line = PyRef::Borrow(PyList_GET_ITEM(removed_list, k));
    if (!CheckLine(line.get(), "fScopeName")) return PyRef();
    const PyRef scope = PyRef::Borrow(ScopeNameOf(line.get()));
    if (scope.get() == Py_None) continue;  // never named: nothing to record
    if (LogicalInScopeChanged(self, line.get(), scope.get(), Py_None, Py_None) < 0) return PyRef();
    Py_ssize_t p = IndexForLineno(self->_fLogicalList, AsStanza(line.get())->fFirstLine);
    if (p == kFailedIndex) return PyRef();
    // Text removed at the end of the file: the comment lines left at the
    // end took their scope from it, so the last of them is visited.
    p = AtEndOfFile(self, p);
    if (p == kFailedIndex) return PyRef();
    if (p == last) continue;
    const Py_ssize_t n = ListLength(self);
    if (n < 0) return PyRef();
    if (p >= 0 && p < n && AppendPosition(positions.get(), p) < 0) return PyRef();
    last = p;
  }
  return positions;
}

int ProcessAddedLogicals(ChangeFinder* self, PyObject* added_list, PyObject* indicies_to_check) {
  self->_fLastProcessedIndex = -1;
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(added_list); ++k) {
    const PyRef line = PyRef::Borrow(PyList_GET_ITEM(added_list, k));
    const Py_ssize_t i = FindIndexOfLogical(self->_fLogicalList, line.get());
    if (i == kFailedIndex) return -1;
    if (vorn::AssertionsEnabled()) {
      const Py_ssize_t n = ListLength(self);
      if (n < 0) return -1;
      if (i < 0 || i >= n || PyList_GET_ITEM(self->_fLogicalList, i) != line.get()) return FailAssertion();
    }
    if (AppendPosition(indicies_to_check, i) < 0) return -1;
  }
  if (PyList_Sort(indicies_to_check) < 0) return -1;

  Py_ssize_t skip_to = -1;
  Py_ssize_t skip_done = -1;  // the code line whose comment run was just named
  for (Py_ssize_t j = 0; j < PyList_GET_SIZE(indicies_to_check); ++j) {
    const Py_ssize_t i = PositionAt(indicies_to_check, j);
    if (i == kFailedIndex) return -1;
    if (skip_to != -1) {
      if (i < skip_to) continue;  // named with its comment group
      skip_to = -1;
    }
    if (j + 1 < PyList_GET_SIZE(indicies_to_check)) {
      self->_fNextChangeIndex = PositionAt(indicies_to_check, j + 1);
      if (self->_fNextChangeIndex == kFailedIndex) return -1;
    } else {
      self->_fNextChangeIndex = ListLength(self);
      if (self->_fNextChangeIndex < 0) return -1;
    }
    if (i == self->_fNextChangeIndex) continue;  // handled at its last listing
    const PyRef line = FinderLineAt(self, i);
    if (!line) return -1;
    if (!IsWhitespace(line.get())) {
      // The comments just before a code line take their scope from it.
      if (i > 0 && i != skip_done && NameCommentsBefore(self, i) < 0) return -1;
      if (ProcessNonDedentedComment(self, line.get(), i) < 0) return -1;
      self->_fLastProcessedIndex = i;
      continue;
    }
    // A comment or blank line: its whole run is named after the code below it.
    const Py_ssize_t run_start = CommentRunStart(self, i);
    if (run_start == kFailedIndex) return -1;
    skip_to = ProcessDedentedComments(self, run_start);
    skip_done = skip_to;
    if (vorn::AssertionsEnabled() && skip_to <= i) return FailAssertion();
    self->_fLastProcessedIndex = skip_to - 1;
    const Py_ssize_t n = ListLength(self);
    if (n < 0) return -1;
    // The code line after the group is visited next.
    if (skip_to >= 0 && skip_to < n && InsertSorted(indicies_to_check, j + 1, skip_to) < 0) return -1;
  }
  return 0;
}

int ProcessNonDedentedComment(ChangeFinder* self, PyObject* line, Py_ssize_t i) {
  const PyRef scope = FindScopeNameContainingLogical(self, i);
  if (!scope) return -1;
  if (scope.get() == Py_None && vorn::AssertionsEnabled()) return FailAssertion();
  const PyRef old_scope = PyRef::Borrow(ScopeNameOf(line));
  int same = SameText(old_scope.get(), scope.get());
  if (same < 0) return -1;
  bool changed = false;
  if (old_scope.get() == Py_None || !same) {
    if (SetScopeName(line, scope.get()) < 0) return -1;
    changed = true;
  }
  PyRef old_local = PyRef::Borrow(Py_None);
  if (IsScopeStart(line)) {
    const Py_ssize_t index = FindScopeIndexForLogical(self, line, i);
    const PyRef local = GetLeafScopeWithIndex(line, index);
    if (!local) return -1;
    old_local = PyRef::Borrow(LocalScopeNameOf(line));
    if (old_local.get() == Py_None && vorn::AssertionsEnabled()) return FailAssertion();
    same = SameText(local.get(), old_local.get());
    if (same < 0) return -1;
    if (local.get() == Py_None || old_local.get() == Py_None || !same) {
      if (SetLocalScopeName(line, local.get()) < 0) return -1;
      changed = true;
    }
    const int64_t indent = IndentOf(line);
    if (self->_fLastAddedScopeIndentLevel == -1 || self->_fLastAddedScopeIndentLevel > indent) {
      self->_fLastAddedScopeIndentLevel = static_cast<Py_ssize_t>(indent);
    }
    if (changed && old_local.get() != Py_None) {
      // A bare name, fresh from splitting, never formed a full name.
      const int has_index = LeafHasIndex(old_local.get());
      if (has_index < 0) return -1;
      if (!has_index) old_local = PyRef::Borrow(Py_None);
    }
  }
  if (changed) {
    if (LogicalInScopeChanged(self, line, scope.get(), old_scope.get(), old_local.get()) < 0) return -1;
    return ScanForwardForChangedScopes(self, i + 1);
  }
  if (self->_fLastAddedScopeIndentLevel != -1) return ScanForwardForChangedScopes(self, i + 1);
  return 0;
}

namespace {

// The lines of the group from first_i up to end take the next scope, or
// their own when indented deeper than the code line after the group.
int NameCommentGroup(ChangeFinder* self, Py_ssize_t first_i, Py_ssize_t* end) {
  const Py_ssize_t n = ListLength(self);
  if (n < 0) return -1;
  Py_ssize_t next = first_i + 1;
  for (; next < n; ++next) {
    const PyRef line = FinderLineAt(self, next);
    if (!line) return -1;
    if (!IsWhitespace(line.get())) break;
  }
  int64_t next_indent = 0;
  PyRef next_scope = PyRef::Borrow(*namefacts::kModuleScopeName);
  if (next < n) {
    self->_fNextChangeIndex = next + 1;
    const PyRef code_line = FinderLineAt(self, next);
    if (!code_line) return -1;
    next_indent = IndentOf(code_line.get());
    next_scope = FindScopeNameContainingLogical(self, next);
    if (!next_scope) return -1;
  } else {
    self->_fNextChangeIndex = n + 1;
  }
  *end = next;
  for (Py_ssize_t j = first_i; j < next; ++j) {
    const PyRef line = FinderLineAt(self, j);
    if (!line) return -1;
    const PyRef scope = IndentOf(line.get()) > next_indent ? FindScopeNameContainingLogical(self, j) : next_scope;
    if (!scope) return -1;
    if (vorn::AssertionsEnabled() && !PyUnicode_Check(scope.get())) return FailAssertion();
    if (UpdateContainingScope(self, line.get(), j, scope.get()) < 0) return -1;
  }
  return 0;
}

}  // namespace

Py_ssize_t ProcessDedentedComments(ChangeFinder* self, Py_ssize_t first_comment_i) {
  const Py_ssize_t saved_next = self->_fNextChangeIndex;
  Py_ssize_t end = first_comment_i + 1;
  int ok = 0;
  if (vorn::AssertionsEnabled()) {
    const PyRef first = FinderLineAt(self, first_comment_i);
    ok = !first ? -1 : IsWhitespace(first.get()) ? 0 : FailAssertion();
  }
  if (ok == 0) ok = NameCommentGroup(self, first_comment_i, &end);
  self->_fNextChangeIndex = saved_next;
  if (ok < 0) {
    vorn::ReportUnraisable("zorezive.nestblockstore.CChangeFinder._ProcessDedentedComments");
    // Both callers go on after the position given, so it lies after the group's start.
    if (end <= first_comment_i) end = first_comment_i + 1;
  }
  return end;
}

// ---- script-visible forms ----

namespace {

constexpr vorn::Params kRemovedParams{"_ProcessRemovedLogicals", {"removed_list"}};
constexpr vorn::Params kAddedParams{"_ProcessAddedLogicals", {"added_list", "indicies_to_check"}};
constexpr vorn::Params kNonDedentedParams{"_ProcessNonDedentedComment", {"logical", "logical_i"}};
constexpr vorn::Params kDedentedParams{"_ProcessDedentedComments", {"first_comment_i"}};

PyObject* PyProcessRemovedLogicals(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kRemovedParams.Unpack(args, nargs, kwnames, arg) ||
      !vorn::CheckNamedArg(arg[0], &PyList_Type, "removed_list", true)) {
    return nullptr;
  }
  return ProcessRemovedLogicals(AsFinder(self), arg[0]).release();
}

PyObject* PyProcessAddedLogicals(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kAddedParams.Unpack(args, nargs, kwnames, arg) || !vorn::CheckNamedArg(arg[0], &PyList_Type, "added_list", true) ||
      !vorn::CheckNamedArg(arg[1], &PyList_Type, "indicies_to_check", true)) {
    return nullptr;
  }
  for (PyObject* const list : {arg[0], arg[1]}) {
    if (list == Py_None) {
      PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
      return nullptr;
    }
  }
  if (ProcessAddedLogicals(AsFinder(self), arg[0], arg[1]) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyProcessNonDedentedComment(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  Py_ssize_t i = 0;
  if (!kNonDedentedParams.Unpack(args, nargs, kwnames, arg) || !ArgLine(arg[0]) || !ArgPosition(arg[1], &i)) {
    return nullptr;
  }
  if (ProcessNonDedentedComment(AsFinder(self), arg[0], i) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyProcessDedentedComments(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  Py_ssize_t i = 0;
  if (!kDedentedParams.Unpack(args, nargs, kwnames, arg) || !ArgPosition(arg[0], &i)) return nullptr;
  return PyLong_FromSsize_t(ProcessDedentedComments(AsFinder(self), i));
}

}  // namespace

PyMethodDef kPassesRows[] = {
    vorn::Method<&PyProcessRemovedLogicals>(kRemovedParams,
                                            "Records the removed lines; the positions where they stood."),
    vorn::Method<&PyProcessAddedLogicals>(kAddedParams, "Names the added lines and those around them."),
    vorn::Method<&PyProcessNonDedentedComment>(kNonDedentedParams, "Names one line in place."),
    vorn::Method<&PyProcessDedentedComments>(kDedentedParams,
                                             "Names a comment group below a dedent; the position after it."),
    vorn::kMethodsEnd};

}  // namespace zorezive::nestblockstore
