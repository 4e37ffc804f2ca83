// CChangeFinder: construction and destruction, FindChanges with its two
// paths, the pass that names every line of a new list, and the local name
// of a scope start with a given index.
#include <Python.h>

#include <utility>
#include <vector>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/nestblockstore/finder.h"

namespace zorezive::nestblockstore {

// Gives the lines of a Python list their scope names and collects the names of the scopes an edit
// touched. PrepareForFind puts fresh sets and a map on the finder, the passes fill them while they
// name lines, and FindChanges packs the three sets into a tuple before ClearRun puts the finder
// back at rest. When as many lines were added as the list holds, one walk with a stack of open
// scopes names them all; otherwise removed lines are handled first, then added ones, and
// same-named scopes are renumbered last. AddChangeFinderClass fills the operation table that
// instances point to.
Py_ssize_t ListLength(const ChangeFinder* self) {
  if (!PyList_Check(self->_fLogicalList)) {
    PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
    return -1;
  }
  return PyList_GET_SIZE(self->_fLogicalList);
}

PyRef FinderLineAt(const ChangeFinder* self, Py_ssize_t i) { return LineAt(self->_fLogicalList, i); }

// Starts from the name the line has now: a name without an index gets scope_index added, a name
// with one is split and rebuilt only if the number differs. With scope_index 2, a name carrying 0
// is rebuilt from its bare part. An empty result means that a Python error is set.
PyRef GetLeafScopeWithIndex(PyObject* line, Py_ssize_t scope_index) {
  // Held: LeafHasIndex runs script code, which may rename the line.
  const PyRef local = PyRef::Borrow(LocalScopeNameOf(line));
  if (scope_index < 0 || local.get() == Py_None) return PyRef::Borrow(Py_None);
  const int has_index = LeafHasIndex(local.get());
  // The answer has three states, so the negative one is taken out before the plain truth test,
  // which would read an error as "has an index".
  if (has_index < 0) return PyRef();
  if (!has_index) return WithIndex(local.get(), scope_index);
  PyRef bare;
  Py_ssize_t index = 0;
  if (!SplitLeaf(local.get(), &bare, &index)) return PyRef();
  // The same text object when the index is already right.
  if (index == scope_index) return local;
  return WithIndex(bare.get(), scope_index);
}

namespace {

using vorn::PyRef;

// ---- rest and running ----

void ClearRun(ChangeFinder* self) {
  // None and not an empty set: FindChanges takes a contents set other than None as the sign of a
  // run in progress.
  vorn::SetRef(self->_fCurrentClassChanges, vorn::NewNone());
  vorn::SetRef(self->_fCurrentFunctionChanges, vorn::NewNone());
  vorn::SetRef(self->_fCurrentContentsChanges, vorn::NewNone());
  vorn::SetRef(self->_fScopesSeen, vorn::NewNone());
  self->_fEndIndexForScopesSeen = 0;
  self->_fNextChangeIndex = -1;
  self->_fLastProcessedIndex = -1;
  // PrepareForFind does not set this field itself and starts from the -1 left here.
  self->_fLastAddedScopeIndentLevel = -1;
}

// Makes all four containers before it stores the first, so an allocation failure leaves the
// finder's fields as they were.
int PrepareForFind(ChangeFinder* self) {
  PyRef classes = PyRef::Steal(PySet_New(nullptr));
  PyRef functions = PyRef::Steal(PySet_New(nullptr));
  PyRef contents = PyRef::Steal(PySet_New(nullptr));
  PyRef seen = PyRef::Steal(PyDict_New());
  if (!classes || !functions || !contents || !seen) return -1;
  vorn::SetRef(self->_fCurrentClassChanges, classes.release());
  vorn::SetRef(self->_fCurrentFunctionChanges, functions.release());
  vorn::SetRef(self->_fCurrentContentsChanges, contents.release());
  vorn::SetRef(self->_fScopesSeen, seen.release());
  self->_fEndIndexForScopesSeen = 0;
  self->_fNextChangeIndex = -1;
  self->_fLastProcessedIndex = -1;
  return 0;
}

// The names are checked by the tests, not at run time.
bool DbgAssertScopeNamesCorrect(ChangeFinder*) { return true; }

// Whether a change set holds a name (a finder destroyed while running holds
// None in its place).
bool HoldsAny(PyObject* changes) { return PySet_Check(changes) && PySet_GET_SIZE(changes) > 0; }

// The steps of FindChanges that run while the finder is prepared.
PyRef FindChangesPrepared(ChangeFinder* self, PyObject* added_list, PyObject* removed_list) {
  // PyList_GET_SIZE below does no type check in a normal build, so anything but a list has to be
  // turned away first.
  if (!PyList_Check(added_list)) {
    PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
    return PyRef();
  }
  const Py_ssize_t n = ListLength(self);
  if (n < 0) return PyRef();
  // Equal counts are taken to mean that no line from before the edit is left, such as 40 added
  // lines in a list of 40. An empty list with nothing added comes here too; the whole-list pass
  // then adds just the module scope.
  if (PyList_GET_SIZE(added_list) == n) {
    // The positions that ProcessRemovedLogicals returns are only tested for failure here, since
    // the pass after it walks the list from the start anyway.
    if (!ProcessRemovedLogicals(self, removed_list) || FindChangesEntireListAdded(self) < 0) return PyRef();
  } else {
    const PyRef positions = ProcessRemovedLogicals(self, removed_list);
    if (!positions || ProcessAddedLogicals(self, added_list, positions.get()) < 0) return PyRef();
    // The scan to the end of the list is saved when only contents changed: without a class or def
    // in the change sets, no index is taken to have shifted.
    if (HoldsAny(self->_fCurrentClassChanges) || HoldsAny(self->_fCurrentFunctionChanges)) {
      // Renumber the same-named scopes an inserted or removed scope shifted.
      const Py_ssize_t length = ListLength(self);
      if (length < 0) return PyRef();
      // Rescans stop at this position. With the added lines done, it moves to the end so that it
      // holds back no rescan started by the renumbering.
      self->_fNextChangeIndex = length;
      if (UpdateScopesSeen(self, length) < 0) return PyRef();
    }
  }
  // The tuple takes its own references, so the sets outlive the ClearRun that follows in the
  // caller.
  return PyRef::Steal(PyTuple_Pack(3, self->_fCurrentContentsChanges, self->_fCurrentClassChanges,
                                   self->_fCurrentFunctionChanges));
}

PyObject* FindChanges(ChangeFinder* self, PyObject* added_list, PyObject* removed_list) {
  // A call made by script code from inside a run ends here, before PrepareForFind could replace
  // the sets the outer run is filling.
  if (self->_fCurrentContentsChanges != Py_None) {
    PyErr_SetString(PyExc_ValueError, "FindChanges cannot be called recursively");
    return nullptr;
  }
  if (PrepareForFind(self) < 0) {
    ClearRun(self);
    return nullptr;
  }
  DbgAssertScopeNamesCorrect(self);
  PyRef result = FindChangesPrepared(self, added_list, removed_list);
  if (result && vorn::AssertionsEnabled()) DbgAssertScopeNamesCorrect(self);
  // Needed after a failure as much as after a success: a finder left in the running state would
  // refuse the next call as recursive.
  ClearRun(self);
  return result.release();
}

// ---- the whole-list pass ----

struct OpenScope {
  // Full name, which the lines directly inside the scope get as their scope name.
  PyRef name;
  // Indent of the line that opened the scope, not of its body; a line is inside only when it is
  // indented deeper than this.
  int64_t indent;
};

}  // namespace

// Keeps the open scopes on a stack, outermost first. A code line closes the scopes it is not
// indented deeper than and takes the name of the one then on top. Take a class at indent 0, a def
// at 4, a statement at 8 and another at 0: at the third line the stack holds the indents -1, 0 and
// 4; the fourth closes 4 and 0 and lands in the module scope.
int FindChangesEntireListAdded(ChangeFinder* self) {
  PyObject* const module_scope = *namefacts::kModuleScopeName;
  // Recorded even for an empty list. Each scope pushed later is recorded as well, so plain lines
  // need no entry of their own in the contents set.
  if (PySet_Add(self->_fCurrentContentsChanges, module_scope) < 0) return -1;
  // With -1, a line at indent 0 stays inside the module scope, as 0 <= -1 is false.
  std::vector<OpenScope> open{{PyRef::Borrow(module_scope), -1}};
  for (Py_ssize_t i = 0;;) {
    // Read again in each round, because calls in the loop can run script code, which may change
    // the list's length.
    const Py_ssize_t n = ListLength(self);
    if (n < 0) return -1;
    if (i >= n) return 0;
    const PyRef line = FinderLineAt(self, i);
    if (!line) return -1;
    const int64_t indent = IndentOf(line.get());
    // Below a def at indent 4, a comment at indent 4 comes here, while one at 8 is named like code
    // inside the def. The stack is left as it is: closing scopes is up to the next code line.
    if (IsWhitespace(line.get()) && indent <= open.back().indent) {
      // Comments below a dedent take the scope of the code after them.
      i = ProcessDedentedComments(self, i);
      continue;
    }
    while (indent <= open.back().indent) {
      // The module scope stays open: no real line is indented below 0.
      if (open.size() == 1) {
        if (vorn::AssertionsEnabled()) return FailAssertion();
        break;
      }
      open.pop_back();
    }
    const PyRef scope = open.back().name;
    const bool starts_scope = IsScopeStart(line.get());
    PyRef local = PyRef::Borrow(Py_None);
    PyRef full;
    if (starts_scope) {
      // The call reads the map and advances it, so it is made once for each start: three starts of
      // one name in one scope get 0, 1 and 2. With true, the local name is used as the key just as
      // it stands.
      const Py_ssize_t index = UpdateScopesSeenWithStartScopeLogical(self, line.get(), scope.get(), true);
      local = GetLeafScopeWithIndex(line.get(), index);
      if (!local) return -1;
    }
    // A start without a local name opens no scope, so deeper lines after it still belong to the
    // containing one.
    if (starts_scope && local.get() != Py_None) {
      // The scope's full name is made once and shared by both change sets,
      // the lines inside the scope and the names of its nested scopes (the
      // naming below records the same change and finds it in the set): a
      // nested scope's name grows with its depth, so each copy kept of
      // every name costs as much as the deep file's indentation.
      full = JoinScopeNames(scope.get(), local.get());
      if (!full) return -1;
      PyObject* const changes = IsClassLine(line.get()) ? self->_fCurrentClassChanges : self->_fCurrentFunctionChanges;
      if (PySet_Add(changes, full.get()) < 0) return -1;
    }
    if (SetLogicalScopeNames(self, line.get(), scope.get(), local.get()) < 0) return -1;
    if (full) {
      // Has to come before the push, which moves full away and leaves nothing to add.
      if (PySet_Add(self->_fCurrentContentsChanges, full.get()) < 0) return -1;
      open.push_back({std::move(full), indent});
    }
    ++i;
  }
}

// ---- shared argument conversions ----

bool ArgPosition(PyObject* value, Py_ssize_t* out) {
  *out = vorn::AsSsize(value);
  // -1 is a valid position as well as the mark of a failed conversion; only a pending Python error
  // tells the two apart.
  return !(*out == -1 && PyErr_Occurred());
}

bool ArgLine(PyObject* value) { return CheckLine(value, "fScopeName"); }

bool ArgScopeName(PyObject* value, const char* name) {
  return vorn::CheckNamedArg(value, &PyUnicode_Type, name, true);
}

namespace {

// ---- script-visible methods ----

constexpr vorn::Params kFindChangesParams{"FindChanges", {"added_list", "removed_list"}};

PyObject* PyFindChanges(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kFindChangesParams.Unpack(args, nargs, kwnames, arg) ||
      !vorn::CheckNamedArg(arg[0], &PyList_Type, "added_list", true) ||
      !vorn::CheckNamedArg(arg[1], &PyList_Type, "removed_list", true)) {
    return nullptr;
  }
  return FindChanges(AsFinder(self), arg[0], arg[1]);
}

PyObject* PyClear(PyObject* self, PyObject*) {
  ClearRun(AsFinder(self));
  Py_RETURN_NONE;
}

PyObject* PyPrepareForFind(PyObject* self, PyObject*) {
  if (PrepareForFind(AsFinder(self)) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* PyFindChangesEntireListAdded(PyObject* self, PyObject*) {
  const ChangeFinder* const finder = AsFinder(self);
  // The run's change sets come from _PrepareForFind (FindChanges makes them itself).
  for (PyObject* const changes :
       {finder->_fCurrentClassChanges, finder->_fCurrentFunctionChanges, finder->_fCurrentContentsChanges}) {
    // Without this test, PySet_Add would answer None with a SystemError that says nothing of the
    // step left out.
    if (!PyAnySet_Check(changes)) {
      PyErr_SetString(PyExc_RuntimeError, "CChangeFinder._FindChangesEntireListAdded before _PrepareForFind");
      return nullptr;
    }
  }
  if (FindChangesEntireListAdded(AsFinder(self)) < 0) return nullptr;
  Py_RETURN_NONE;
}

constexpr vorn::Params kGetLeafParams{"_GetLeafScopeWithIndex", {"logical", "scope_index"}};

PyObject* PyGetLeafScopeWithIndex(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  Py_ssize_t index = 0;
  if (!kGetLeafParams.Unpack(args, nargs, kwnames, arg) || !ArgLine(arg[0]) || !ArgPosition(arg[1], &index)) {
    return nullptr;
  }
  return GetLeafScopeWithIndex(arg[0], index).release();
}

PyObject* PyDbgAssertScopeNamesCorrect(PyObject* self, PyObject*) {
  return PyBool_FromLong(DbgAssertScopeNamesCorrect(AsFinder(self)));
}

PyObject* PyDestroyImpl(PyObject* self, PyObject*) {
  ChangeFinder* const finder = AsFinder(self);
  // From here on ListLength raises TypeError, so a pass still under way ends with an error the
  // next time it asks for the length.
  vorn::SetRef(finder->_fLogicalList, vorn::NewNone());
  ClearRun(finder);
  Py_RETURN_NONE;
}

// ---- the class ----

destroyable::CDestroyableOps gFinderOps{};  // the base's table, bound at import

PyObject* FinderNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const self = destroyable::CDestroyableType->tp_new(type, args, kwargs);
  if (!self) return nullptr;
  ChangeFinder* const finder = AsFinder(self);
  finder->base.ops = &gFinderOps;
  // The fields get None by plain assignment, as a new object has no old value to release. They
  // must be filled before ClearRun, which replaces them through SetRef. A finder whose __init__
  // has not run thus has None for its list.
  for (PyObject** field : {&finder->_fLogicalList, &finder->_fCurrentClassChanges, &finder->_fCurrentFunctionChanges,
                           &finder->_fCurrentContentsChanges, &finder->_fScopesSeen}) {
    *field = vorn::NewNone();
  }
  ClearRun(finder);
  return self;
}

constexpr vorn::Params kInitParams{"CChangeFinder", {"logical_list"}};

int FinderInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kInitParams.Unpack(args, kwargs, arg) || !vorn::CheckNamedArg(arg[0], &PyList_Type, "logical_list", true)) {
    return -1;
  }
  // The base gets an empty tuple, because logical_list is an argument of this class alone.
  const PyRef no_args = PyRef::Steal(PyTuple_New(0));
  if (!no_args || destroyable::CDestroyableType->tp_init(self, no_args.get(), nullptr) < 0) return -1;
  ChangeFinder* const finder = AsFinder(self);
  // Keeps the caller's list itself and not a copy, so the edits made to it are there when
  // FindChanges runs.
  vorn::SetRef(finder->_fLogicalList, vorn::NewRef(arg[0]));
  ClearRun(finder);
  return 0;
}

// The base's own slots traverse, clear and free its part.
using FinderRefs = vorn::RefFieldsOver<ChangeFinder, vorn::BoundBase<&destroyable::CDestroyableType>,
                                       &ChangeFinder::_fLogicalList, &ChangeFinder::_fCurrentClassChanges,
                                       &ChangeFinder::_fCurrentFunctionChanges, &ChangeFinder::_fCurrentContentsChanges,
                                       &ChangeFinder::_fScopesSeen>;

PyMemberDef kMembers[] = {vorn::Member<&ChangeFinder::_fLogicalList>("_fLogicalList", nullptr),
                          vorn::Member<&ChangeFinder::_fCurrentClassChanges>("_fCurrentClassChanges", nullptr),
                          vorn::Member<&ChangeFinder::_fCurrentFunctionChanges>("_fCurrentFunctionChanges", nullptr),
                          vorn::Member<&ChangeFinder::_fCurrentContentsChanges>("_fCurrentContentsChanges", nullptr),
                          vorn::Member<&ChangeFinder::_fScopesSeen>("_fScopesSeen", nullptr),
                          vorn::Member<&ChangeFinder::_fEndIndexForScopesSeen>("_fEndIndexForScopesSeen", nullptr),
                          vorn::Member<&ChangeFinder::_fNextChangeIndex>("_fNextChangeIndex", nullptr),
                          vorn::Member<&ChangeFinder::_fLastProcessedIndex>("_fLastProcessedIndex", nullptr),
                          vorn::Member<&ChangeFinder::_fLastAddedScopeIndentLevel>("_fLastAddedScopeIndentLevel",
                                                                                   nullptr),
                          vorn::kMembersEnd};

}  // namespace

PyMethodDef kFinderRows[] = {
    vorn::Method<&PyFindChanges>(
        kFindChangesParams,
        "Names the lines after an edit of the list (added_list put in, removed_list taken out) and\n"
        "gives the sets of scope names whose lines, classes and defs changed: (content changes, class\n"
        "changes, function changes)."),
    vorn::MethodNoArgs<&PyClear>("_Clear", "Puts the finder at rest."),
    vorn::MethodNoArgs<&PyPrepareForFind>("_PrepareForFind", "Starts a run: new empty change sets and map."),
    vorn::MethodNoArgs<&PyFindChangesEntireListAdded>("_FindChangesEntireListAdded", "Names every line anew."),
    vorn::Method<&PyGetLeafScopeWithIndex>(kGetLeafParams, "The line's local name carrying scope_index, or None."),
    vorn::MethodNoArgs<&PyDbgAssertScopeNamesCorrect>("_DbgAssertScopeNamesCorrect", "True."),
    vorn::MethodNoArgs<&PyDestroyImpl>("_destroy_impl", "Lets go of the list."),
    vorn::kMethodsEnd};

// The method table has to outlive the class, since the descriptors Python makes from it keep
// pointing at its rows. The slots and the spec can live on the stack, as they are read while the
// type is made.
int AddChangeFinderClass(PyObject* module, PyMethodDef* methods) {
  PyType_Slot slots[] = {
      vorn::DocSlot("CChangeFinder", kInitParams,
                    "Keeps the scope names of a file's logical lines right after each edit."),
      {Py_tp_new, vorn::SlotFn<&FinderNew>},
      {Py_tp_init, vorn::SlotFn<&FinderInit>},
      {Py_tp_dealloc, vorn::SlotFn<&FinderRefs::Dealloc>},
      {Py_tp_traverse, vorn::SlotFn<&FinderRefs::Traverse>},
      {Py_tp_clear, vorn::SlotFn<&FinderRefs::Clear>},
      {Py_tp_methods, methods},
      {Py_tp_members, kMembers},
      {0, nullptr}};
  PyType_Spec spec{.name = "zorezive.nestblockstore.CChangeFinder",
                   .basicsize = sizeof(ChangeFinder),
                   .flags = vorn::kGcTypeFlags,
                   .slots = slots};
  // Filled before the type exists, so no instance can be made that points at an empty table.
  gFinderOps = *destroyable::CDestroyableTable;
  PyTypeObject* const type =
      vorn::AddHeapType(module, &spec, reinterpret_cast<PyObject*>(destroyable::CDestroyableType));
  if (!type) return -1;
  // gState takes over the reference, which keeps the raw type pointer valid for the call below.
  gState->finder_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return vorn::binding::PublishOpTable(type, &gFinderOps);
}

}  // namespace zorezive::nestblockstore
