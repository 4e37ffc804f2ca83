// The resolution step log of an inference context and its text log.
//
//   AddResolutionStep        one step (term, result, sub-steps), folded when it
//                            only wraps the single step that produced it
//   BeginSubStep, EndSubStep the steps of one part of a compound term
//   Log                      one line through the context's logger
//   the readers              GetResolutionStepList, GetCurrentPartStepList,
//                            GetLastResolutionStep
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

// Sets the TypeError that Python's len() raises for an unsized object and returns -1, so int
// functions here can return the call directly. None is refused the same way as any other value
// that is not a list.
int RefuseNoLen(PyObject* value) {
  PyErr_Format(PyExc_TypeError, "object of type '%.200s' has no len()", Py_TYPE(value)->tp_name);
  return -1;
}

// The list a step log field holds; nullptr with TypeError for another value.
PyObject* StepList(PyObject* field) {
  field = Obj(field);
  if (PyList_Check(field)) return field;
  RefuseNoLen(field);
  return nullptr;
}

// 1 when `steps` (a sequence) holds exactly one step whose term equals
// `term` and whose result equals `resolved`; that step in `only`.
int IsOnlyStepFor(PyObject* steps, PyObject* term, PyObject* resolved, PyRef& only) {
  // `steps` may come from script code, so its length and items are read through the general
  // protocols, and each read can raise. The answer is three-way: 1, 0, or -1 with an exception
  // set.
  const Py_ssize_t n = PyObject_Size(steps);
  if (n < 0) return -1;
  if (n != 1) return 0;
  // `only` is filled before the comparisons, so it can hold a step even when the answer is 0 or
  // -1. Callers must test the return value, not `only`.
  only = PyRef::Steal(PySequence_GetItem(steps, 0));
  if (!only) return -1;
  const PyRef step_term = PyRef::Steal(PySequence_GetItem(only.get(), 0));
  if (!step_term) return -1;
  const int same_term = PyObject_RichCompareBool(step_term.get(), term, Py_EQ);
  // Passes on both "not equal" (0) and a comparison that raised (-1).
  if (same_term <= 0) return same_term;
  const PyRef step_result = PyRef::Steal(PySequence_GetItem(only.get(), 1));
  if (!step_result) return -1;
  return PyObject_RichCompareBool(step_result.get(), resolved, Py_EQ);
}

// ---- script-visible methods ----


constexpr vorn::Params kAddStepParams{"AddResolutionStep", {"fully_scoped", "resolved", "sub_steps=()"}, 2};

PyObject* PyAddResolutionStep(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kAddStepParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return vorn::NewNoneOrNull(AddResolutionStep(AsContext(self), arg[0], arg[1], arg[2]));
}

constexpr vorn::Params kBeginParams{"BeginSubStep", {"fully_scoped_part"}};

PyObject* PyBeginSubStep(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kBeginParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return vorn::NewNoneOrNull(BeginSubStep(AsContext(self), arg[0]));
}

constexpr vorn::Params kEndParams{"EndSubStep", {"resolved"}};

PyObject* PyEndSubStep(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kEndParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return vorn::NewNoneOrNull(EndSubStep(AsContext(self), arg[0]));
}

constexpr vorn::Params kLogParams{"Log", {"text", "args=()"}, 1};

PyObject* PyLog(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kLogParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return vorn::NewNoneOrNull(Log(AsContext(self), arg[0], arg[1]));
}

PyObject* PyGetResolutionStepList(PyObject* self, PyObject*) { return GetResolutionStepList(AsContext(self)); }

PyObject* PyGetCurrentPartStepList(PyObject* self, PyObject*) { return GetCurrentPartStepList(AsContext(self)); }

// The last step of the open sub-step, else of the log; None when both are
// empty.
PyObject* PyGetLastResolutionStep(PyObject* self, PyObject*) {
  ContextImpl* const ctx = AsContext(self);
  PyObject* const part = Obj(ctx->_fCurrentSubTermStepList);
  if (part != Py_None) {
    const Py_ssize_t n = PyObject_Size(part);
    if (n < 0) return nullptr;
    // An open sub-step without steps falls through to the log: with part [] and log [a, b] the
    // answer is b.
    if (n > 0) return PySequence_GetItem(part, n - 1);
  }
  PyObject* const steps = StepList(ctx->_fResolutionStepList);
  if (!steps) return nullptr;
  const Py_ssize_t n = PyList_GET_SIZE(steps);
  // The list item is borrowed, so it needs its own reference; the sequence read above already
  // returns a new one.
  return n == 0 ? NewNone() : NewRef(PyList_GET_ITEM(steps, n - 1));
}

}  // namespace

// Builds (term, result, sub-steps) and appends it to the open sub-step if there is one, otherwise
// to the log. Returns 0, or -1 with an exception set. A null `sub_steps` counts as an empty tuple.
int AddResolutionStep(ContextImpl* self, PyObject* fully_scoped, PyObject* resolved, PyObject* sub_steps) {
  const PyRef subs = PyRef::Borrow(sub_steps ? sub_steps : gState->empty_tuple.get());
  const PyRef step = PyRef::Steal(PyTuple_Pack(3, fully_scoped, resolved, subs.get()));
  if (!step) return -1;
  const PyRef part = PyRef::Borrow(Obj(self->_fCurrentSubTermStepList));
  // Steps inside an open sub-step are stored as they come; folding for that part waits until
  // EndSubStep knows its result.
  if (part.get() != Py_None) return PyList_Check(part.get()) ? PyList_Append(part.get(), step.get()) : RefuseNoLen(part.get());
  const PyRef steps = PyRef::Borrow(StepList(self->_fResolutionStepList));
  if (!steps) return -1;
  // Folding: the step only wraps the one step that produced the result.
  int fold = 0;
  PyRef only;
  // Only the first entry of the log can fold, and only if its term is the whole expression. With
  // an empty log, adding (T, R) with sub-steps ((T, R, ()),) appends the inner (T, R, ()) instead
  // of nesting it in a second step for T.
  if (PyList_GET_SIZE(steps.get()) == 0) {
    const PyRef whole = PyRef::Borrow(Obj(self->fWholeExpr));
    // Without a whole expression to compare with, any term qualifies.
    fold = whole.get() == Py_None ? 1 : PyObject_RichCompareBool(fully_scoped, whole.get(), Py_EQ);
    if (fold > 0) fold = IsOnlyStepFor(subs.get(), fully_scoped, resolved, only);
    if (fold < 0) return -1;
  }
  return PyList_Append(steps.get(), fold ? only.get() : step.get());
}

// Starts collecting steps for one part and indents the log lines written meanwhile. EndSubStep
// must follow before the next part begins, since there is one pair of fields for the open part and
// no nesting.
int BeginSubStep(ContextImpl* self, PyObject* fully_scoped_part) {
  fully_scoped_part = Obj(fully_scoped_part);
  if (vorn::AssertionsEnabled() &&
      (Obj(self->_fCurrentSubTerm) != Py_None || Obj(self->_fCurrentSubTermStepList) != Py_None)) {
    PyErr_SetNone(PyExc_AssertionError);
    return -1;
  }
  if (fully_scoped_part != Py_None && !PyObject_TypeCheck(fully_scoped_part, nf::FullyScopedNameClass)) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(fully_scoped_part)->tp_name,
                 nf::FullyScopedNameClass->tp_name);
    return -1;
  }
  // Everything that can fail is created before the first field changes, so an error leaves the
  // context as it was.
  PyObject* const prefix = PyNumber_Add(Obj(self->fLoggingPrefix), gState->log_indent.get());
  if (!prefix) return -1;
  PyObject* const part_steps = PyList_New(0);
  if (!part_steps) {
    Py_DECREF(prefix);
    return -1;
  }
  // SetRef takes over the reference passed in, which is why the borrowed term below needs NewRef
  // while the new list and prefix do not.
  SetRef(self->_fCurrentSubTermStepList, part_steps);
  SetRef(self->_fCurrentSubTerm, NewRef(fully_scoped_part));
  SetRef(self->fLoggingPrefix, prefix);
  return 0;
}

// Moves the open part into the log as one step and restores the prefix. If the part holds exactly
// one step with the same term and result, that step itself is logged; otherwise a step (term,
// result, part's steps) is made.
int EndSubStep(ContextImpl* self, PyObject* resolved) {
  const PyRef part_steps = PyRef::Borrow(Obj(self->_fCurrentSubTermStepList));
  if (part_steps.get() == Py_None) return RefuseNoLen(part_steps.get());
  // The fields' values are held by reference from here on, because the equality tests can run
  // script code that replaces them.
  const PyRef steps = PyRef::Borrow(StepList(self->_fResolutionStepList));
  if (!steps) return -1;
  const PyRef term = PyRef::Borrow(Obj(self->_fCurrentSubTerm));
  const PyRef prefix = PyRef::Borrow(Obj(self->fLoggingPrefix));
  const Py_ssize_t indent = PyUnicode_GET_LENGTH(gState->log_indent.get());
  PyRef shorter;
  if (prefix.get() != Py_None) {
    const Py_ssize_t length = PyObject_Size(prefix.get());
    if (length < 0) return -1;
    // Drops one indent from the end, stopping at empty: with an indent of 2, length 4 leaves 2 and
    // length 1 leaves 0.
    shorter = PyRef::Steal(PySequence_GetSlice(prefix.get(), 0, length > indent ? length - indent : 0));
    if (!shorter) return -1;
  }
  PyRef only;
  const int fold = IsOnlyStepFor(part_steps.get(), term.get(), resolved, only);
  if (fold < 0) return -1;
  PyRef step = only;
  if (!fold) {
    // The part's list goes into the step itself, without a copy; the context drops its own
    // reference below.
    step = PyRef::Steal(PyTuple_Pack(3, term.get(), resolved, part_steps.get()));
    if (!step) return -1;
  }
  // The sub-step closes only after the append succeeds, so on an error it stays open with its
  // steps and prefix intact.
  if (PyList_Append(steps.get(), step.get()) < 0) return -1;
  SetRef(self->_fCurrentSubTerm, NewNone());
  SetRef(self->_fCurrentSubTermStepList, NewNone());
  if (shorter) SetRef(self->fLoggingPrefix, shorter.release());
  return 0;
}

// Calls fLog(prefix + text, *args), leaving any formatting to the logger. When logging is off it
// returns before touching the arguments.
int Log(ContextImpl* self, PyObject* text, PyObject* args) {
  if (!self->fLoggingEnabled) return 0;
  const PyRef message = PyRef::Steal(PyNumber_Add(Obj(self->fLoggingPrefix), text));
  if (!message) return -1;
  args = args ? args : gState->empty_tuple.get();
  const PyRef values = PyRef::Steal(PyTuple_Check(args) ? NewRef(args) : PySequence_Tuple(args));
  if (!values) return -1;
  const Py_ssize_t n = PyTuple_GET_SIZE(values.get());
  const PyRef call_args = PyRef::Steal(PyTuple_New(n + 1));
  if (!call_args) return -1;
  // PyTuple_SET_ITEM steals its reference, so each item is given a new one. Two values make a
  // tuple of three, with the message first.
  PyTuple_SET_ITEM(call_args.get(), 0, message.NewRef());
  for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(call_args.get(), i + 1, NewRef(PyTuple_GET_ITEM(values.get(), i)));
  const PyRef logged = PyRef::Steal(PyObject_Call(Obj(self->fLog), call_args.get(), nullptr));
  return logged ? 0 : -1;
}

// Raises NotImplementedError while a sub-step is open, as that part's steps are not in the log
// yet. The result is the live list, not a copy, so later steps appear in it.
PyObject* GetResolutionStepList(ContextImpl* self) {
  if (Obj(self->_fCurrentSubTermStepList) != Py_None) {
    PyErr_SetNone(PyExc_NotImplementedError);
    return nullptr;
  }
  return NewRef(Obj(self->_fResolutionStepList));
}

// Returns the live list too, so it grows as steps are added to the open part.
PyObject* GetCurrentPartStepList(ContextImpl* self) { return NewRef(Obj(self->_fCurrentSubTermStepList)); }

// PublishClassEntries joins these rows with the context's other tables and publishes them on the
// context class.
PyMethodDef kStepLogRows[] = {
    vorn::Method<&PyAddResolutionStep>(kAddStepParams, "Records how a term resolved, with the steps that led there."),
    vorn::Method<&PyBeginSubStep>(kBeginParams, "Opens the sub-step of one part of a compound term."),
    vorn::Method<&PyEndSubStep>(kEndParams, "Closes the open sub-step with the part's result."),
    vorn::Method<&PyLog>(kLogParams, "Writes one line of the inference log when logging is enabled."),
    vorn::MethodNoArgs<&PyGetResolutionStepList>("GetResolutionStepList",
                                                 "The step log (not while a sub-step is open)."),
    vorn::MethodNoArgs<&PyGetLastResolutionStep>("GetLastResolutionStep", "The last step recorded, or None."),
    vorn::MethodNoArgs<&PyGetCurrentPartStepList>("GetCurrentPartStepList",
                                                  "The open sub-step's steps, or None."),
    vorn::kMethodsEnd};

}  // namespace zorezive::typesolver
