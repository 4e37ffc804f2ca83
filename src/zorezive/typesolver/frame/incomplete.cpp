// Incompleteness and isolation of inference contexts: the walks up the
// chain of parents that mark and clear a reason, stopping at a context
// isolated from it, and the isolations themselves.
//
//   __Isolated, IsolatedIgnoringTermLookedFor    tests
//   MarkAsIncomplete and the three reason marks  marking walks
//   _FindTopExpr                                 the top expression of a chain
//   ClearIncomplete                              the clearing walk
//   StartIsolating, EndIsolating                 reason-specific isolations
//
// Every walk holds the context it is at: comparing terms may run code.
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

PyRef Hold(ContextImpl* ctx) { return PyRef::Borrow(ctx ? AsObject(ctx) : nullptr); }

int SetIncomplete(ContextImpl* ctx, PyObject* reason) {
  SetRef(ctx->base.fIncomplete, NewRef(Py_True));
  SetRef(ctx->fReasonIncomplete, NewRef(Obj(reason)));
  return 0;
}

// 1 when two terms are equal; a missing term (nullptr) reads as None.
int SameTerm(PyObject* a, PyObject* b) { return PyObject_RichCompareBool(Obj(a), Obj(b), Py_EQ); }

// "Unable to find ..." and the chain, for a chain the walks did not expect.
int ReportUnexpectedChain(ContextImpl* ctx, const char* what) {
  const PyRef line = PyRef::Steal(PyUnicode_FromString(what));
  if (!line || PrintLine(line.get()) < 0) return -1;
  return PrintCtxStack(ctx) < 0 ? -1 : 0;
}

// ---- script-visible methods ----


constexpr vorn::Params kIsolatedTermParams{"IsolatedIgnoringTermLookedFor", {"term"}};

PyObject* PyIsolatedIgnoringTermLookedFor(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                          PyObject* kwnames) {
  PyObject* arg[1];
  if (!kIsolatedTermParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const int found = IsolatedIgnoringTermLookedFor(AsContext(self), arg[0]);
  return found < 0 ? nullptr : PyBool_FromLong(found);
}

constexpr vorn::Params kRecursiveParams{"MarkIncompleteForRecursiveInference", {"term"}};

PyObject* PyMarkIncompleteForRecursiveInference(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                                PyObject* kwnames) {
  PyObject* arg[1];
  if (!kRecursiveParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return vorn::NewNoneOrNull(MarkIncompleteForRecursiveInference(AsContext(self), arg[0]));
}

PyObject* PyMarkIncompleteForTooManyTerms(PyObject* self, PyObject*) {
  return vorn::NewNoneOrNull(MarkIncompleteForTooManyTerms(AsContext(self)));
}

PyObject* PyMarkIncompleteForUnresolvedBaseClass(PyObject* self, PyObject*) {
  return vorn::NewNoneOrNull(MarkIncompleteForUnresolvedBaseClass(AsContext(self)));
}

PyObject* PyClearIncomplete(PyObject* self, PyObject*) { return vorn::NewNoneOrNull(ClearIncomplete(AsContext(self))); }

constexpr vorn::Params kStartIsolatingParams{"StartIsolating", {"reason"}};

PyObject* PyStartIsolating(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kStartIsolatingParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return vorn::NewNoneOrNull(StartIsolating(AsContext(self), arg[0]));
}

constexpr vorn::Params kEndIsolatingParams{"EndIsolating", {"reason", "propagate_incomplete_up=True"}, 1};

PyObject* PyEndIsolating(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kEndIsolatingParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const int propagate = arg[1] ? PyObject_IsTrue(arg[1]) : 1;
  if (propagate < 0) return nullptr;
  return vorn::NewNoneOrNull(EndIsolating(AsContext(self), arg[0], propagate));
}

constexpr vorn::Params kFindTopExprParams{"_FindTopExpr", {"isolated_only"}};

PyObject* PyFindTopExpr(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kFindTopExprParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const int isolated_only = PyObject_IsTrue(arg[0]);
  if (isolated_only < 0) return nullptr;
  return FindTopExpr(AsContext(self), isolated_only);
}

constexpr vorn::Params kMarkParams{"MarkAsIncomplete", {"reason", "stop_at_isolated=True"}, 1};

PyObject* PyMarkAsIncomplete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kMarkParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const int stop = arg[1] ? PyObject_IsTrue(arg[1]) : 1;
  if (stop < 0) return nullptr;
  return vorn::NewNoneOrNull(MarkAsIncomplete(AsContext(self), arg[0], stop));
}

}  // namespace

// ---- tests ----

int Isolated(ContextImpl* self, PyObject* reason) {
  if (self->_fIsolatedCount == 0) return 0;
  PyObject* const reasons = Obj(self->_fIsolatedFromReasons);
  if (!reason || reason == Py_None || reasons == Py_None) return 1;
  const PyRef keep = PyRef::Borrow(reasons);
  return PySequence_Contains(reasons, reason);
}

int IsolatedIgnoringTermLookedFor(ContextImpl* self, PyObject* term) {
  for (PyRef cur = Hold(self); cur;) {
    ContextImpl* const c = AsContext(cur.get());
    const PyRef terms = PyRef::Borrow(Obj(c->fTermsLookedFor));
    if (terms.get() == Py_None) {
      PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
      return -1;
    }
    const int found = PySequence_Contains(terms.get(), term);
    if (found != 0) return found;
    cur = Hold(Parent(c));
  }
  return 0;
}

// ---- marking ----

int MarkAsIncomplete(ContextImpl* self, PyObject* reason, int stop_at_isolated) {
  const PyRef keep_reason = PyRef::Borrow(Obj(reason));
  if (stop_at_isolated) {
    const int incomplete = PyObject_IsTrue(Obj(self->base.fIncomplete));
    if (incomplete != 0) return incomplete < 0 ? -1 : 0;
  }
  for (PyRef cur = Hold(self); cur;) {
    ContextImpl* const c = AsContext(cur.get());
    const int incomplete = PyObject_IsTrue(Obj(c->base.fIncomplete));
    if (incomplete < 0) return -1;
    if (!incomplete) SetIncomplete(c, reason);
    if (stop_at_isolated) {
      const int isolated = Isolated(c, reason);
      if (isolated < 0) return -1;
      if (isolated) break;
    }
    cur = Hold(Parent(c));
  }
  return 0;
}

int MarkIncompleteForUnresolvedBaseClass(ContextImpl* self) {
  return MarkAsIncomplete(self, gState->unresolved_base_class.get(), 1);
}

// Marks every context between this one and the one opened for the term,
// which stays as it was. The terms of the contexts marked are on a cycle
// through the term: they become cycle terms of the context the walk ends
// at and of its ancestors, whose answers hold only while none of them is
// being looked for.
int MarkIncompleteForRecursiveInference(ContextImpl* self, PyObject* term) {
  PyObject* const reason = gState->recursive_inference.get();
  const PyRef on_cycle = PyRef::Steal(PySet_New(nullptr));
  if (!on_cycle) return -1;
  bool marking = true;
  PyRef end;
  for (PyRef cur = Hold(self); cur;) {
    ContextImpl* const c = AsContext(cur.get());
    end = cur;
    const int same = SameTerm(c->fWholeExpr, term);
    if (same < 0) return -1;
    if (same) {
      marking = false;
      break;
    }
    SetIncomplete(c, reason);
    if (Obj(c->fWholeExpr) != Py_None && PySet_Add(on_cycle.get(), c->fWholeExpr) < 0) return -1;
    const int isolated = Isolated(c, reason);
    if (isolated < 0) return -1;
    if (isolated) break;
    cur = Hold(Parent(c));
  }
  if (end && PySet_GET_SIZE(on_cycle.get()) > 0 && AddCycleTerms(AsContext(end.get()), on_cycle.get()) < 0) {
    return -1;
  }
  return marking ? ReportUnexpectedChain(self, "Unable to find whole expression") : 0;
}

PyObject* FindTopExpr(ContextImpl* self, int isolated_only) {
  PyRef top = PyRef::Borrow(Py_None);
  for (ContextImpl* c = self; c; c = Parent(c)) {
    if (Obj(c->fWholeExpr) != Py_None) top = PyRef::Borrow(c->fWholeExpr);
    if (isolated_only && c->_fIsolatedCount != 0) break;
  }
  return top.release();
}

// A term refused for the term bound leaves every result of the chain above
// it cut short, the one of the context holding the top expression too,
// though that context stays complete: none of them may be cached, whichever
// context holds the terms.
void NoteTermBound(ContextImpl* self) {
  for (ContextImpl* c = self; c; c = Parent(c)) c->cut_by_term_bound = true;
}

// Marks every context between this one and the one holding the top
// expression, which stays as it was.
int MarkIncompleteForTooManyTerms(ContextImpl* self) {
  NoteTermBound(self);
  const PyRef top = PyRef::Steal(FindTopExpr(self, 1));
  if (!top) return -1;
  PyObject* const reason = gState->too_many_terms.get();
  for (PyRef cur = Hold(self); cur;) {
    ContextImpl* const c = AsContext(cur.get());
    const int same = SameTerm(c->fWholeExpr, top.get());
    if (same < 0) return -1;
    if (same) return 0;
    SetIncomplete(c, reason);
    cur = Hold(Parent(c));
  }
  return vorn::AssertionsEnabled() ? ReportUnexpectedChain(self, "Unable to find top of ctx stack") : 0;
}

// The contexts the term-bound walk leaves complete, above the one holding
// the top expression, are asked for an answer that the bound cut short:
// they are marked too-many-terms as well, through isolations, as a deadline
// marks the whole chain. Their askers (a query, a scanner) would otherwise
// take the cut answer for a complete one.
int MarkAskersCutByTermBound(ContextImpl* self) {
  const PyRef top = PyRef::Steal(FindTopExpr(self, 1));
  if (!top) return -1;
  for (PyRef cur = Hold(self); cur;) {
    ContextImpl* const c = AsContext(cur.get());
    const int same = SameTerm(c->fWholeExpr, top.get());
    if (same < 0) return -1;
    if (same) {
      ContextImpl* const asker = Parent(c);
      return asker ? MarkAsIncomplete(asker, gState->too_many_terms.get(), 0) : 0;
    }
    cur = Hold(Parent(c));
  }
  return 0;
}

// ---- clearing ----

int ClearIncomplete(ContextImpl* self) {
  if (vorn::AssertionsEnabled()) {
    const int timed_out = PyObject_RichCompareBool(Obj(self->fReasonIncomplete), gState->out_of_time.get(), Py_EQ);
    if (timed_out < 0) return -1;
    if (timed_out) {
      PyErr_SetNone(PyExc_AssertionError);
      return -1;
    }
  }
  const PyRef reason = PyRef::Borrow(Obj(self->fReasonIncomplete));
  if (reason.get() == Py_None) return 0;
  for (PyRef cur = Hold(self); cur;) {
    ContextImpl* const c = AsContext(cur.get());
    SetRef(c->base.fIncomplete, NewRef(Py_False));
    SetRef(c->fReasonIncomplete, NewNone());
    const int isolated = Isolated(c, reason.get());
    if (isolated < 0) return -1;
    if (isolated) break;
    cur = Hold(Parent(c));
  }
  return 0;
}

// ---- isolations ----

int StartIsolating(ContextImpl* self, PyObject* reason) {
  State& s = *gState;
  if (Obj(self->_fIsolatedFromReasons) == Py_None) {
    PyObject* const reasons = PyDict_New();
    if (!reasons) return -1;
    SetRef(self->_fIsolatedFromReasons, reasons);
  }
  const PyRef reasons = PyRef::Borrow(self->_fIsolatedFromReasons);
  PyObject* const current = PyDict_GetItemWithError(reasons.get(), reason);  // borrowed
  if (!current && PyErr_Occurred()) return -1;
  const PyRef count = PyRef::Steal(PyNumber_Add(current ? current : s.zero.get(), s.one.get()));
  if (!count || PyDict_SetItem(reasons.get(), reason, count.get()) < 0) return -1;
  ++self->_fIsolatedCount;
  return 0;
}

// Ends one isolation. With none open it changes nothing: the count stays at
// 0 rather than going below, where the context would count as isolated and
// keep what is marked below it from its parents.
int EndIsolating(ContextImpl* self, PyObject* reason, int propagate_incomplete_up) {
  State& s = *gState;
  if (self->_fIsolatedCount <= 0) return 0;
  --self->_fIsolatedCount;
  const PyRef reasons = PyRef::Borrow(Obj(self->_fIsolatedFromReasons));
  if (reasons.get() != Py_None) {
    if (!PyDict_Check(reasons.get())) {
      vorn::RaiseExpected("dict", reasons.get());
      return -1;
    }
    PyObject* const current = PyDict_GetItemWithError(reasons.get(), reason);  // borrowed
    if (!current && PyErr_Occurred()) return -1;
    if (current) {
      const PyRef count = PyRef::Steal(PyNumber_Subtract(current, s.one.get()));
      if (!count) return -1;
      const int zero = PyObject_RichCompareBool(count.get(), s.zero.get(), Py_EQ);
      if (zero < 0) return -1;
      if ((zero ? PyDict_DelItem(reasons.get(), reason) : PyDict_SetItem(reasons.get(), reason, count.get())) < 0) {
        return -1;
      }
      if (PyDict_GET_SIZE(reasons.get()) == 0) SetRef(self->_fIsolatedFromReasons, NewNone());
    }
  }
  if (self->_fIsolatedCount != 0 || !propagate_incomplete_up) return 0;
  const int incomplete = PyObject_IsTrue(Obj(self->base.fIncomplete));
  if (incomplete <= 0) return incomplete;
  ContextImpl* const parent = Parent(self);
  if (!parent) return 0;
  const PyRef keep_parent = PyRef::Borrow(AsObject(parent));
  const PyRef own_reason = PyRef::Borrow(Obj(self->fReasonIncomplete));
  return MarkAsIncomplete(parent, own_reason.get(), 1);
}

// ---- rows ----

PyMethodDef kIsolationRows[] = {
    vorn::Method<&PyIsolatedIgnoringTermLookedFor>(
        kIsolatedTermParams, "Whether this context or any ancestor, isolated or not, is looking for term."),
    vorn::Method<&PyMarkIncompleteForRecursiveInference>(
        kRecursiveParams, "Marks the contexts below the one opened for term incomplete for recursion."),
    vorn::MethodNoArgs<&PyMarkIncompleteForTooManyTerms>(
        "MarkIncompleteForTooManyTerms", "Marks the contexts below the top expression incomplete for the term bound."),
    vorn::MethodNoArgs<&PyMarkIncompleteForUnresolvedBaseClass>(
        "MarkIncompleteForUnresolvedBaseClass", "Marks the context and its parents incomplete: a base class is "
                                                "unresolved."),
    vorn::MethodNoArgs<&PyClearIncomplete>("ClearIncomplete",
                                           "Clears the incompleteness up to the context isolated from its reason."),
    vorn::Method<&PyStartIsolating>(kStartIsolatingParams, "Isolates the context from one reason more."),
    vorn::Method<&PyEndIsolating>(kEndIsolatingParams,
                                  "Ends one isolation; the last passes the context's incompleteness up."),
    vorn::Method<&PyFindTopExpr>(kFindTopExprParams,
                                 "The whole expression of the highest context (up to an isolated one)."),
    vorn::kMethodsEnd};

PyMethodDef kMarkRows[] = {
    vorn::Method<&PyMarkAsIncomplete>(kMarkParams,
                                      "Marks the context and its parents incomplete for reason, stopping at a "
                                      "context isolated from it."),
    vorn::kMethodsEnd};

}  // namespace zorezive::typesolver
