// _CScopeBodyFinder: splits a file's logical lines into the bodies of its
// scopes by indentation and line type alone, with a stack of open scopes.
// Comment lines wait until the next other line shows which scope they
// belong to. All-scopes mode gives every class and function its own item;
// top-scope-only mode collects one scope and skips the scopes nested in it.
#include <Python.h>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/nestsweep/nestsweep.h"

namespace zorezive::nestsweep {

namespace {

// State of one walk. _fLogicalList and _fScanPos say what is left to read, _fScopeStack holds the
// scopes still open, and an item moves from there to fCompletedScopeList when its scope ends. In
// top-scope-only mode the stack holds just the starting scope, because nested ones are tracked by
// _fIgnoredIndent alone.
struct Finder {
  ds::CDestroyable base;
  PyObject* fCompletedScopeList;       // list of _CScopeStackItem, in completion order
  PyObject* _fLogicalList;             // the caller's list (not copied)
  Py_ssize_t _fScanPos;                // the next line to process
  PyObject* _fScopeStack;              // open scopes, outermost first
  bool _fIgnoreSubScopes;              // top-scope-only mode
  long long _fIgnoredIndent;           // level of the nested scope being skipped, or -1
  PyObject* _fPendingCommentLogicals;  // comments not yet placed
};

using FinderRefs = vorn::RefFieldsOver<Finder, vorn::BoundBase<&ds::CDestroyableType>, &Finder::fCompletedScopeList,
                                       &Finder::_fLogicalList, &Finder::_fScopeStack,
                                       &Finder::_fPendingCommentLogicals>;

// Operation table, in slot order.
struct FinderOps {
  // Must stay first: Ops() casts the base table pointer stored in the object back to FinderOps,
  // which works only while both share one address.
  ds::CDestroyableOps base;
  int (*_destroy_impl)(Finder* self);
  PyObject* (*PopCompletedScopeBody)(Finder* self);
  PyObject* (*ProcessNextLogical)(Finder* self);
  int (*ProcessUntilEnd)(Finder* self);
  PyObject* (*_MaybeEndNestedScope)(Finder* self, PyObject* current, PyObject* logical);
  int (*_MaybeStartNestedScope)(Finder* self, PyObject* current, PyObject* logical);
  int (*_DiscardIgnoredComments)(Finder* self);
  Py_ssize_t (*_FindLastPendingCommentForIndent)(Finder* self, long long split_level);  // -2 on failure
  PyObject* (*_CompleteScope)(Finder* self);
  Py_ssize_t (*_FindPriorScopeDefIndex)(Finder* self, Py_ssize_t pos);  // -2 on failure
  PyObject* (*_NewStackItemForScopeDef)(Finder* self, PyObject* parent, PyObject* logical, Py_ssize_t logical_i);
};
// One inherited slot plus the eleven above. Adding an operation means changing this count and the
// positional initialiser of kFinderOps together.
static_assert(sizeof(FinderOps) == 12 * sizeof(void*));

// Distinct from -1, which the index operations return for "nothing found" with no exception set.
constexpr Py_ssize_t kFailedIndex = -2;

Finder* AsFinder(PyObject* self) { return vorn::As<Finder>(self); }
const FinderOps& Ops(Finder* self) { return *reinterpret_cast<const FinderOps*>(self->base.ops); }

// The finder's lists exist once __init__ has run.
bool Ready(Finder* self) {
  // FinderNew fills these fields with None, so a finder made without running __init__ fails here
  // with an exception instead of reaching the unchecked PyList_GET_SIZE and PyList_GET_ITEM
  // macros.
  if (PyList_Check(self->_fLogicalList) && PyList_Check(self->_fScopeStack) &&
      PyList_Check(self->fCompletedScopeList) && PyList_Check(self->_fPendingCommentLogicals)) {
    return true;
  }
  PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
  return false;
}

// An item of the stack or the completed list (which scripts can reach).
StackItem* ItemOf(PyObject* obj) {
  // The cast below relies on this check, since a list that scripts can reach may hold other
  // objects.
  if (PyObject_TypeCheck(obj, vorn::AsType(gState->stack_item_class))) return vorn::As<StackItem>(obj);
  vorn::RaiseExpected("_CScopeStackItem", obj);
  return nullptr;
}

// An empty list gives None and sets no error. CompleteScope relies on this to report that no scope
// is open any more.
PyRef Last(PyObject* list) {
  const Py_ssize_t n = PyList_GET_SIZE(list);
  return n > 0 ? PyRef::Borrow(PyList_GET_ITEM(list, n - 1)) : PyRef::Borrow(Py_None);
}

PyRef Pop(PyObject* list) {
  const Py_ssize_t n = PyList_GET_SIZE(list);
  if (n == 0) {
    PyErr_SetString(PyExc_IndexError, "pop from empty list");
    return PyRef();
  }
  // Takes its own reference before the slot is deleted, as the list may hold the last one.
  PyRef item = PyRef::Borrow(PyList_GET_ITEM(list, n - 1));
  if (PyList_SetSlice(list, n - 1, n, nullptr) < 0) return PyRef();
  return item;
}

// Moves pending[0..count) to the end of body.
int MovePending(Finder* self, PyObject* body, Py_ssize_t count) {
  // The list check matters: a body that is no list goes on to the generic calls below even with
  // nothing to move, so an unsuitable object still raises its error.
  if (count == 0 && PyList_Check(body)) return 0;  // nothing to move: no empty slices made
  PyObject* const pending = self->_fPendingCommentLogicals;
  const PyRef moved = PyRef::Steal(PyList_GetSlice(pending, 0, count));
  if (!moved) return -1;
  const Py_ssize_t end = PyList_Check(body) ? PyList_GET_SIZE(body) : PySequence_Size(body);
  // Assigning to the empty slice [end, end) inserts without replacing anything. The comments leave
  // the pending list only after this has succeeded, so a failure here does not lose them.
  if (end < 0 || PySequence_SetSlice(body, end, end, moved.get()) < 0) return -1;
  return PyList_SetSlice(pending, 0, count, nullptr);
}

int Append(PyObject* list, PyObject* item) {
  // A body that is no list is asked for its own append method, and the result of that call is
  // dropped.
  return PyList_Check(list) ? PyList_Append(list, item) : (PyRef::Steal(PyObject_CallMethod(list, "append", "O", item)) ? 0 : -1);
}

// ---- the operations ----

int DestroyImpl(Finder* self) {
  // Before __init__ the stack is None, so there is nothing to release and that counts as success.
  PyObject* const stack = self->_fScopeStack;
  if (!PyList_Check(stack)) return 0;
  const PyRef items = PyRef::Steal(PyList_GetSlice(stack, 0, PyList_GET_SIZE(stack)));
  // Emptied first: a second destroy must not release items others hold by then.
  if (!items || PyList_SetSlice(stack, 0, PyList_GET_SIZE(stack), nullptr) < 0) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    if (DelStackItem(PyList_GET_ITEM(items.get(), i)) < 0) return -1;
  }
  return 0;
}

// Takes from the end of the completed list. Inner scopes complete before the ones around them, so
// after a full walk the first call gives the body of the starting scope and later calls work back
// through the nested ones.
PyObject* PopCompletedScopeBody(Finder* self) {
  if (!Ready(self)) return nullptr;
  if (PyList_GET_SIZE(self->fCompletedScopeList) == 0) Py_RETURN_NONE;
  const PyRef item = Pop(self->fCompletedScopeList);
  StackItem* const stack_item = item ? ItemOf(item.get()) : nullptr;
  if (!stack_item) return nullptr;
  // The body is copied before DelStackItem runs, so the caller's list does not depend on the item
  // that is being released.
  PyRef body = PyRef::Steal(PySequence_List(stack_item->body));
  if (!body || DelStackItem(item.get()) < 0) return nullptr;
  return body.release();
}

// Searches from the end, because callers take everything up to the index found, including
// shallower comments in between. With pending indents 8, 4, 8, 0 and split_level 4 the result is
// 2: the first three comments go together and the last one stays.
Py_ssize_t FindLastPendingCommentForIndent(Finder* self, long long split_level) {
  PyObject* const pending = self->_fPendingCommentLogicals;
  if (!PyList_Check(pending)) return -1;
  for (Py_ssize_t i = PyList_GET_SIZE(pending) - 1; i >= 0; --i) {
    int64_t indent = 0;
    if (!LineIndent(PyList_GET_ITEM(pending, i), &indent)) return kFailedIndex;
    if (indent > split_level) return i;
  }
  return -1;
}

// Drops the pending comments up to the last one deeper than the skipped definition. With a
// definition at 4 and pending indents 8, 4, the first is dropped and the second stays for the
// enclosing scope. It needs _fIgnoredIndent still set, so callers must run it before resetting
// that field.
int DiscardIgnoredComments(Finder* self) {
  if (self->_fIgnoredIndent == -1 || !PyList_Check(self->_fPendingCommentLogicals) ||
      PyList_GET_SIZE(self->_fPendingCommentLogicals) == 0) {
    return 0;
  }
  // Goes through the operation table, as the other calls between operations do, so the function in
  // the slot is the one that runs.
  const Py_ssize_t i = Ops(self)._FindLastPendingCommentForIndent(self, self->_fIgnoredIndent);
  if (i == kFailedIndex) return -1;
  return i >= 0 ? PyList_SetSlice(self->_fPendingCommentLogicals, 0, i + 1, nullptr) : 0;
}

// Closes the innermost scope in three steps: pop its item, give it the pending comments that lie
// inside it, and append it to the completed list. Returns the item that is now innermost, or None
// when the stack has become empty. An empty stack on entry raises IndexError.
PyObject* CompleteScope(Finder* self) {
  if (!Ready(self)) return nullptr;
  const PyRef item = Pop(self->_fScopeStack);
  StackItem* const stack_item = item ? ItemOf(item.get()) : nullptr;
  if (!stack_item) return nullptr;
  const Py_ssize_t pending = PyList_GET_SIZE(self->_fPendingCommentLogicals);
  if (pending > 0) {
    // An item without a definition line stands for the whole file, so no comment can lie outside
    // it and it takes all that are left.
    if (stack_item->scope_def == Py_None) {
      if (MovePending(self, stack_item->body, pending) < 0) return nullptr;
    } else {
      int64_t level = 0;
      if (!LineIndent(stack_item->scope_def, &level)) return nullptr;
      const Py_ssize_t i = Ops(self)._FindLastPendingCommentForIndent(self, level);
      // Comments no deeper than the definition line stay pending for an enclosing scope. For a
      // definition at 4 and pending indents 8, 4 the first joins this body and the second waits.
      // An index of -1 moves nothing.
      if (i == kFailedIndex || (i >= 0 && MovePending(self, stack_item->body, i + 1) < 0)) return nullptr;
    }
  }
  if (PyList_Append(self->fCompletedScopeList, item.get()) < 0) return nullptr;
  return Last(self->_fScopeStack).release();
}

// One line can end several scopes, so this repeats until the line is deeper than the innermost
// remaining definition. With a class at 0 and a method at 4 open, a line at 4 closes just the
// method, while a line at 0 closes both and leaves the item for the file as current.
PyObject* MaybeEndNestedScope(Finder* self, PyObject* current_in, PyObject* logical) {
  PyRef current = PyRef::Borrow(current_in);
  int64_t indent = 0;
  if (!LineIndent(logical, &indent)) return nullptr;
  for (;;) {
    StackItem* const item = ItemOf(current.get());
    if (!item) return nullptr;
    // While a nested scope is being skipped, its level is the one to test first, since it lies
    // deeper than the definition on the stack.
    const bool by_ignored = self->_fIgnoreSubScopes && self->_fIgnoredIndent != -1;
    int64_t limit = -1;
    if (by_ignored) {
      limit = self->_fIgnoredIndent;
    } else if (item->scope_def != Py_None && !LineIndent(item->scope_def, &limit)) {
      return nullptr;
    }
    // A limit of -1 means an item with no definition line, which no line can close; it ends only
    // when the input runs out.
    if (limit == -1 || indent > limit) return current.release();
    // A line at the level of a definition line closes that definition's scope.
    if (by_ignored) {
      // Must come before the reset on the next line, because the discard does nothing once
      // _fIgnoredIndent is -1. The loop then goes round again, as the same line may also end the
      // scope on the stack: with a skipped definition at 4 inside one at 0, a line at 0 ends both.
      if (Ops(self)._DiscardIgnoredComments(self) < 0) return nullptr;
      self->_fIgnoredIndent = -1;
    } else {
      current = PyRef::Steal(Ops(self)._CompleteScope(self));
      if (!current) return nullptr;
      // The starting scope itself has ended. ItemOf would reject None on the next round, so the
      // caller is told here.
      if (current.get() == Py_None) return current.release();
    }
  }
}

// Builds the item for a scope from its definition line: the full name, the async flag and the
// decorator lines above logical_i in _fLogicalList. The index must therefore be the position of
// logical in that list.
PyObject* NewStackItemForScopeDef(Finder* self, PyObject*, PyObject* logical, Py_ssize_t logical_i) {
  PyRef item = NewStackItem();
  // None stands for the file as a whole, which has no name, async flag or decorators to look up,
  // so the new item is returned as it was made.
  if (!item || logical == Py_None) return item.release();
  StackItem* const stack_item = vorn::As<StackItem>(item.get());
  vorn::SetRef(stack_item->scope_def, vorn::NewRef(logical));
  // The name and its index are what the scope change finder put on the line.
  const PyRef name = PyRef::Steal(PyObject_CallMethodOneArg(
      gState->nestblockstore.get(), gState->name_get_full_name_for_scope_def.get(), logical));
  if (!name) return nullptr;
  // None is accepted as a name and stored as it is; anything else that is not a str raises.
  if (name.get() != Py_None && !PyUnicode_Check(name.get())) {
    vorn::RaiseExpected("str", name.get());
    return nullptr;
  }
  vorn::SetRef(stack_item->scope_name, vorn::NewRef(name.get()));
  const int is_async = IsAsyncDef(logical);
  if (is_async < 0) return nullptr;
  stack_item->is_async_def = is_async;
  PyRef decorators = FindDecoratorLogicals(logical_i, self->_fLogicalList);
  if (!decorators) return nullptr;
  vorn::SetRef(stack_item->decorator_logicals, decorators.release());
  return item.release();
}

// Called after the line has been put in a body. In all-scopes mode a definition pushes a new item;
// in top-scope-only mode it just records the level from which lines are skipped.
int MaybeStartNestedScope(Finder* self, PyObject* current, PyObject* logical) {
  const int is_def = CallIsScopeDef(logical);
  // Passes on both 0, not a definition, and -1, an error.
  if (is_def <= 0) return is_def;
  if (self->_fIgnoreSubScopes) {
    // The outer level must be kept. If a definition at 8 inside a skipped one at 4 replaced the 4,
    // the next line at 8 would end the skipping while still inside the outer scope.
    if (self->_fIgnoredIndent != -1) return 0;  // a scope inside a skipped one
    int64_t indent = 0;
    if (!LineIndent(logical, &indent)) return -1;
    self->_fIgnoredIndent = indent;
    return 0;
  }
  // ProcessNextLogical has already moved the scan position past this line, so its own index is one
  // less.
  const PyRef item = PyRef::Steal(Ops(self)._NewStackItemForScopeDef(self, current, logical, self->_fScanPos - 1));
  // Building the item calls Python functions, so the lists are checked again before the stack is
  // used.
  return item && Ready(self) ? PyList_Append(self->_fScopeStack, item.get()) : -1;
}

// Handles one line: a comment is only queued; any other line first closes the scopes it ends, then
// joins the current body after the waiting comments, and last may open a scope itself. Returns the
// line handled, or None when the input or the starting scope has ended, and null on error.
PyObject* ProcessNextLogical(Finder* self) {
  if (!Ready(self)) return nullptr;
  const FinderOps& ops = Ops(self);
  if (self->_fScanPos >= PyList_GET_SIZE(self->_fLogicalList)) {
    // Needed before the scopes are completed: when the input ends inside a skipped scope, its
    // trailing comments are deeper than the enclosing definition too and would otherwise be moved
    // into that body.
    if (ops._DiscardIgnoredComments(self) < 0) return nullptr;
    // The end of the input closes whatever is still open, innermost first.
    while (PyList_GET_SIZE(self->_fScopeStack) > 0) {
      if (!PyRef::Steal(ops._CompleteScope(self))) return nullptr;
    }
  }
  // Also ends later calls after a line has closed the starting scope. Once the end of the list is
  // reached the loop above has emptied the stack, so the item access below is not run with an
  // index past the end.
  if (PyList_GET_SIZE(self->_fScopeStack) == 0) Py_RETURN_NONE;
  PyRef current = Last(self->_fScopeStack);
  const PyRef logical = PyRef::Borrow(PyList_GET_ITEM(self->_fLogicalList, self->_fScanPos));
  // Advanced before the operations run, since _MaybeStartNestedScope computes the index of this
  // line from it.
  ++self->_fScanPos;
  const int comment = IsComment(logical.get());
  if (comment < 0) return nullptr;
  // The indent of a comment alone does not close a scope, so the stack is left as it is until the
  // next other line or the end of the input.
  if (comment) {
    if (PyList_Append(self->_fPendingCommentLogicals, logical.get()) < 0) return nullptr;
    return PyRef(logical).release();
  }
  current = PyRef::Steal(ops._MaybeEndNestedScope(self, current.get(), logical.get()));
  if (!current) return nullptr;
  // The line lies outside the starting scope, so it is added to no body. Comments not moved while
  // the scopes were closed stay pending.
  if (current.get() == Py_None) return current.release();
  PyObject* const pending = self->_fPendingCommentLogicals;
  // Still inside the skipped scope after the check above: the line is not recorded, and the
  // comments waiting before it are dropped with it.
  if (self->_fIgnoreSubScopes && self->_fIgnoredIndent != -1) {
    if (PyList_SetSlice(pending, 0, PyList_GET_SIZE(pending), nullptr) < 0) return nullptr;
  } else {
    StackItem* const item = ItemOf(current.get());
    // The comments go in before the line, which keeps the body in source order.
    if (!item || MovePending(self, item->body, PyList_GET_SIZE(pending)) < 0 ||
        Append(item->body, logical.get()) < 0) {
      return nullptr;
    }
  }
  // Comes after the append, so the definition line of a nested scope belongs to the enclosing body
  // and the new item's own body starts with the line that follows.
  if (ops._MaybeStartNestedScope(self, current.get(), logical.get()) < 0) return nullptr;
  return PyRef(logical).release();
}

// Runs the table's ProcessNextLogical until it gives None. The returned lines are dropped, since
// the results collect in fCompletedScopeList.
int ProcessUntilEnd(Finder* self) {
  const FinderOps& ops = Ops(self);
  for (;;) {
    const PyRef line = PyRef::Steal(ops.ProcessNextLogical(self));
    if (!line) return -1;
    if (line.get() == Py_None) return 0;
  }
}

// Walks back from pos to the closest definition line, whatever the indent of that definition. An
// index out of range, or a line at level 0, gives -1 without a search, because such a line is in
// no class or function.
Py_ssize_t FindPriorScopeDefIndex(Finder* self, Py_ssize_t pos) {
  if (!Ready(self)) return kFailedIndex;
  if (pos <= 0 || pos >= PyList_GET_SIZE(self->_fLogicalList)) return -1;
  int64_t indent = 0;
  if (!LineIndent(PyList_GET_ITEM(self->_fLogicalList, pos), &indent)) return kFailedIndex;
  if (indent == 0) return -1;
  // The size is read again on each step because CallIsScopeDef can run Python code that shortens
  // the list. The line is held for the same reason.
  for (Py_ssize_t i = pos - 1; i >= 0 && i < PyList_GET_SIZE(self->_fLogicalList); --i) {
    const PyRef line = PyRef::Borrow(PyList_GET_ITEM(self->_fLogicalList, i));
    const int is_def = CallIsScopeDef(line.get());
    if (is_def < 0) return kFailedIndex;
    if (is_def) return i;
  }
  return -1;
}

// Reads the base table at the time of the call, which lets kFinderOps be a constant holding only
// function addresses.
PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

// The initialisers are positional and must follow the field order of FinderOps.
const FinderOps kFinderOps{{InheritedDestroy},
                           DestroyImpl,
                           PopCompletedScopeBody,
                           ProcessNextLogical,
                           ProcessUntilEnd,
                           MaybeEndNestedScope,
                           MaybeStartNestedScope,
                           DiscardIgnoredComments,
                           FindLastPendingCommentForIndent,
                           CompleteScope,
                           FindPriorScopeDefIndex,
                           NewStackItemForScopeDef};

// ---- construction ----

PyObject* FinderNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const self = ds::CDestroyableType->tp_new(type, args, kwargs);
  if (!self) return nullptr;
  Finder* const finder = AsFinder(self);
  // Done after the base tp_new, so that calls through base.ops reach this class's table.
  finder->base.ops = &kFinderOps.base;
  for (PyObject** field : {&finder->fCompletedScopeList, &finder->_fLogicalList, &finder->_fScopeStack,
                           &finder->_fPendingCommentLogicals}) {
    *field = vorn::NewNone();
  }
  // Zero would not do as the idle value, because 0 is the real level of a definition that is not
  // indented.
  finder->_fIgnoredIndent = -1;
  return self;
}

constexpr vorn::Params kInitParams{"_CScopeBodyFinder", {"logical_list", "scope_def_i", "top_scope_only"}};

// Starts a walk either inside the scope defined at scope_def_i or, for an index outside the list,
// over the whole file. With ten lines, index 3 starts reading at line index 4, while -1 or 10
// starts at 0 with an item that has no definition line.
int FinderInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[3];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  if (!PyList_Check(arg[0])) {
    PyErr_Format(PyExc_TypeError, "Argument 'logical_list' has incorrect type (expected list, got %.200s)",
                 Py_TYPE(arg[0])->tp_name);
    return -1;
  }
  Py_ssize_t scope_def_i = vorn::AsSsize(arg[1]);
  // -1 is a valid argument here, so only a pending exception marks a failed conversion.
  if (scope_def_i == -1 && PyErr_Occurred()) return -1;
  const int top_only = PyObject_IsTrue(arg[2]);
  if (top_only < 0) return -1;
  // The base initialiser gets an empty tuple, as the three arguments concern this class alone.
  const PyRef no_args = PyRef::Steal(PyTuple_New(0));
  if (!no_args || ds::CDestroyableType->tp_init(self, no_args.get(), nullptr) < 0) return -1;
  PyObject* const list = arg[0];
  PyRef scope_def = PyRef::Borrow(Py_None);
  if (scope_def_i >= 0 && scope_def_i < PyList_GET_SIZE(list)) {
    scope_def = PyRef::Borrow(PyList_GET_ITEM(list, scope_def_i));
    const int is_def = CallIsScopeDef(scope_def.get());
    if (is_def < 0) return -1;
    if (!is_def) {
      const PyRef repr = PyRef::Steal(PyObject_Repr(scope_def.get()));
      if (repr) {
        PyErr_Format(PyExc_ValueError, "Logical at [%zd] does not start scope: %U", scope_def_i, repr.get());
      }
      return -1;
    }
  } else {
    // Any index outside the list becomes -1, which makes the scan position below come out as 0.
    scope_def_i = -1;
  }
  Finder* const finder = AsFinder(self);
  vorn::SetRef(finder->_fLogicalList, vorn::NewRef(list));
  // The starting definition line itself is passed over and so is not part of its own body.
  finder->_fScanPos = scope_def_i + 1;
  // New lists each time, so running __init__ again does not carry over items or comments of an
  // earlier walk.
  for (PyObject** field : {&finder->_fScopeStack, &finder->fCompletedScopeList, &finder->_fPendingCommentLogicals}) {
    PyObject* const fresh = PyList_New(0);
    if (!fresh) return -1;
    vorn::SetRef(*field, fresh);
  }
  finder->_fIgnoreSubScopes = top_only != 0;
  finder->_fIgnoredIndent = -1;
  // The logical list has to be stored before this call, which searches it for the decorators of
  // the starting scope.
  const PyRef first =
      PyRef::Steal(Ops(finder)._NewStackItemForScopeDef(finder, Py_None, scope_def.get(), scope_def_i));
  return first ? PyList_Append(finder->_fScopeStack, first.get()) : -1;
}

// ---- script-visible methods ----

PyObject* NoneOr(int status) {
  if (status < 0) return nullptr;
  Py_RETURN_NONE;
}

// Only -2 becomes an exception for scripts; -1 reaches them as an ordinary integer.
PyObject* IndexOr(Py_ssize_t index) { return index == kFailedIndex ? nullptr : PyLong_FromSsize_t(index); }

// Calls the function directly, whereas the wrappers below go through the operation table.
PyObject* PyDestroyImpl(PyObject* self, PyObject*) { return NoneOr(DestroyImpl(AsFinder(self))); }
PyObject* PyPopCompletedScopeBody(PyObject* self, PyObject*) {
  return Ops(AsFinder(self)).PopCompletedScopeBody(AsFinder(self));
}
PyObject* PyProcessNextLogical(PyObject* self, PyObject*) {
  return Ops(AsFinder(self)).ProcessNextLogical(AsFinder(self));
}
PyObject* PyProcessUntilEnd(PyObject* self, PyObject*) {
  return NoneOr(Ops(AsFinder(self)).ProcessUntilEnd(AsFinder(self)));
}
PyObject* PyDiscardIgnoredComments(PyObject* self, PyObject*) {
  return NoneOr(Ops(AsFinder(self))._DiscardIgnoredComments(AsFinder(self)));
}
PyObject* PyCompleteScope(PyObject* self, PyObject*) { return Ops(AsFinder(self))._CompleteScope(AsFinder(self)); }

constexpr vorn::Params kEndParams{"_MaybeEndNestedScope", {"current", "logical"}};
constexpr vorn::Params kStartParams{"_MaybeStartNestedScope", {"current", "logical"}};
constexpr vorn::Params kLastParams{"_FindLastPendingCommentForIndent", {"split_level"}};
constexpr vorn::Params kPriorParams{"_FindPriorScopeDefIndex", {"pos"}};
constexpr vorn::Params kNewItemParams{"_NewStackItemForScopeDef", {"parent", "logical", "logical_i"}};

// Used by wrappers whose operations reach the lists without checking all of them first.
bool ReadyArgs(PyObject* self) { return Ready(AsFinder(self)); }

PyObject* PyMaybeEndNestedScope(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kEndParams.Unpack(args, nargs, kwnames, arg) || !ReadyArgs(self)) return nullptr;
  return Ops(AsFinder(self))._MaybeEndNestedScope(AsFinder(self), arg[0], arg[1]);
}

PyObject* PyMaybeStartNestedScope(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kStartParams.Unpack(args, nargs, kwnames, arg) || !ReadyArgs(self)) return nullptr;
  return NoneOr(Ops(AsFinder(self))._MaybeStartNestedScope(AsFinder(self), arg[0], arg[1]));
}

PyObject* PyFindLastPendingCommentForIndent(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                            PyObject* kwnames) {
  PyObject* arg[1];
  if (!kLastParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const long long level = PyLong_AsLongLong(arg[0]);
  if (level == -1 && PyErr_Occurred()) return nullptr;
  // No ReadyArgs here: the search itself answers -1 when the pending comments are not a list.
  return IndexOr(Ops(AsFinder(self))._FindLastPendingCommentForIndent(AsFinder(self), level));
}

PyObject* PyFindPriorScopeDefIndex(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kPriorParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const Py_ssize_t pos = vorn::AsSsize(arg[0]);
  if (pos == -1 && PyErr_Occurred()) return nullptr;
  return IndexOr(Ops(AsFinder(self))._FindPriorScopeDefIndex(AsFinder(self), pos));
}

PyObject* PyNewStackItemForScopeDef(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kNewItemParams.Unpack(args, nargs, kwnames, arg) || !ReadyArgs(self)) return nullptr;
  const Py_ssize_t logical_i = vorn::AsSsize(arg[2]);
  if (logical_i == -1 && PyErr_Occurred()) return nullptr;
  // Scripts may pass only None or a CStanza, though the operation itself also reads other line
  // objects through their attributes.
  if (arg[1] != Py_None && !PyObject_TypeCheck(arg[1], st::CStanzaType)) {
    PyErr_Format(PyExc_TypeError, "Argument 'logical' has incorrect type (expected %.200s, got %.200s)",
                 st::CStanzaType->tp_name, Py_TYPE(arg[1])->tp_name);
    return nullptr;
  }
  return Ops(AsFinder(self))._NewStackItemForScopeDef(AsFinder(self), arg[0], arg[1], logical_i);
}

PyMethodDef kFinderMethods[] = {
    vorn::MethodNoArgs<&PyDestroyImpl>("_destroy_impl", "Releases the items still open."),
    vorn::MethodNoArgs<&PyPopCompletedScopeBody>(
        "PopCompletedScopeBody", "The body of the last completed scope as a new list (its item released), or None."),
    vorn::MethodNoArgs<&PyProcessNextLogical>("ProcessNextLogical",
                                              "Processes one line and returns it; None when done."),
    vorn::MethodNoArgs<&PyProcessUntilEnd>("ProcessUntilEnd", "Processes lines until there is nothing more to do."),
    vorn::Method<&PyMaybeEndNestedScope>(kEndParams, "Closes the scopes the line ends: the current item, or None."),
    vorn::Method<&PyMaybeStartNestedScope>(kStartParams, "Opens (or skips) the scope the line defines."),
    vorn::MethodNoArgs<&PyDiscardIgnoredComments>("_DiscardIgnoredComments",
                                                  "Drops the pending comments inside a skipped scope."),
    vorn::Method<&PyFindLastPendingCommentForIndent>(
        kLastParams, "Index of the last pending comment indented deeper than split_level, or -1."),
    vorn::MethodNoArgs<&PyCompleteScope>("_CompleteScope", "Completes the innermost open scope: the new current item."),
    vorn::Method<&PyFindPriorScopeDefIndex>(kPriorParams,
                                            "Index of the nearest scope definition line before pos, or -1."),
    vorn::Method<&PyNewStackItemForScopeDef>(kNewItemParams, "A stack item for the scope the line defines."),
    vorn::kMethodsEnd};

PyMemberDef kFinderMembers[] = {
    vorn::Member<&Finder::fCompletedScopeList>("fCompletedScopeList", "The completed scopes, in completion order."),
    vorn::Member<&Finder::_fLogicalList>("_fLogicalList", "The logical lines walked."),
    vorn::Member<&Finder::_fScanPos>("_fScanPos", "Index of the next line to process."),
    vorn::Member<&Finder::_fScopeStack>("_fScopeStack", "The open scopes, outermost first."),
    vorn::Member<&Finder::_fIgnoreSubScopes>("_fIgnoreSubScopes", "Top-scope-only mode."),
    vorn::Member<&Finder::_fIgnoredIndent>("_fIgnoredIndent", "Level of the nested scope skipped, or -1."),
    vorn::Member<&Finder::_fPendingCommentLogicals>("_fPendingCommentLogicals", "Comments not placed yet."),
    vorn::kMembersEnd};

// Deallocation and garbage collection work from the fields named in FinderRefs, so a new PyObject*
// field in Finder must be added there too.
PyType_Slot kFinderSlots[] = {
    vorn::DocSlot("_CScopeBodyFinder", kInitParams, "Splits logical lines into the bodies of their scopes."),
    {Py_tp_new, vorn::SlotFn<&FinderNew>},
    {Py_tp_init, vorn::SlotFn<&FinderInit>},
    {Py_tp_dealloc, vorn::SlotFn<&FinderRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&FinderRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&FinderRefs::Clear>},
    {Py_tp_methods, kFinderMethods},
    {Py_tp_members, kFinderMembers},
    {0, nullptr}};

PyType_Spec kFinderSpec{.name = "zorezive.nestsweep._CScopeBodyFinder",
                        .basicsize = sizeof(Finder),
                        .flags = vorn::kGcTypeFlags,
                        .slots = kFinderSlots};

}  // namespace

// Runs a finder in top-scope-only mode and returns one body. For the lines "def f", "x", "def g",
// "y", "z", "w" at indents 0, 4, 4, 8, 4, 0 and index 0, the result is x, def g and z: y is
// skipped as part of g, and w ends f.
PyRef FindTopScopeBody(PyObject* logical_list, Py_ssize_t scope_def_i) {
  const PyRef finder = PyRef::Steal(
      PyObject_CallFunction(gState->finder_class.get(), "OnO", logical_list, scope_def_i, Py_True));
  if (!finder) return finder;
  Finder* const self = AsFinder(finder.get());
  PyRef body;
  if (Ops(self).ProcessUntilEnd(self) == 0) body = PyRef::Steal(Ops(self).PopCompletedScopeBody(self));
  // Destroyed whatever happened, the error of the walk kept.
  PyObject *type, *value, *traceback;
  // Fetching clears the error, so destroy does not run with an exception pending. An error from
  // the walk is then restored in place of one from destroy; a failure of destroy alone is reported
  // as it stands.
  PyErr_Fetch(&type, &value, &traceback);
  const PyRef done = PyRef::Steal(self->base.ops->destroy(&self->base, 1));
  if (type) {
    PyErr_Restore(type, value, traceback);
    return PyRef();
  }
  return done ? body : PyRef();
}

// Wants the exact class. A subclass may override methods in Python, so it gets null, with no
// exception set.
Finder* NativeFinder(PyObject* finder) {
  return Py_TYPE(finder) == vorn::AsType(gState->finder_class) ? AsFinder(finder) : nullptr;
}

PyObject* FinderNextLogical(PyObject* finder) {
  Finder* const self = NativeFinder(finder);
  // Null has two meanings here: an exception is set when the step failed, and none when the object
  // is not an exact finder.
  return self ? Ops(self).ProcessNextLogical(self) : nullptr;
}

// Returns the finder's own field without a new reference, so the pointer must not be released and
// is good only while the finder keeps that object.
PyObject* FinderList(PyObject* finder, bool completed) {
  Finder* const self = NativeFinder(finder);
  if (!self) return nullptr;
  return completed ? self->fCompletedScopeList : self->_fScopeStack;
}

int AddFinderClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kFinderSpec, reinterpret_cast<PyObject*>(ds::CDestroyableType));
  if (!type) return -1;
  // gState takes over the reference. FindTopScopeBody creates its finders from this class and
  // NativeFinder compares against it.
  gState->finder_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return vorn::binding::PublishOpTable(type, &kFinderOps);
}

}  // namespace zorezive::nestsweep
