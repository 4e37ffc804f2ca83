// The expression that created an instance, found in a context's step log:
// the step that resolved "return" in the instance's class scope (a class
// call), reached by following only the steps whose results hold the
// instance. The answer is the term whose resolution held that step.
//
// Step logs nest as deep as resolutions did; past kMaxStepDepth levels the
// search goes no deeper.
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/typesolver/expr/expr.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

using namespace expr;

namespace {

constexpr int kMaxStepDepth = 400;

// Whether the term is the creation of the instance: 1, 0 or -1.
int IsCreation(EngineObject* self, PyObject* term, nf::SingleResolvedInfoObject* inst, PyObject* cls_name) {
  if (!IsTerm(term)) return 0;
  nf::FullyScopedNameObject* const t = Term(term);
  if (!TextEquals(Obj(t->name), "return")) return 0;
  const int same_scope = PyObject_RichCompareBool(Obj(t->scope_name), cls_name, Py_EQ);
  if (same_scope <= 0) return same_scope;
  const int same_loc = PyObject_RichCompareBool(Obj(t->loc), Obj(inst->loc), Py_EQ);
  if (same_loc != 0) return same_loc;
  const PyRef same = PyRef::Steal(PyObject_CallMethod(Obj(self->_fAnalysisFactory), "LocationsForSameModule", "OO",
                                                      Obj(t->loc), Obj(inst->loc)));
  return same ? PyObject_IsTrue(same.get()) : -1;
}

// The search of one step list; *found is set when it finds the creation.
int Search(EngineObject* self, PyObject* inst_r, PyObject* cls_name, PyObject* steps, PyObject* parent_term,
           int depth, PyRef* found) {
  if (depth > kMaxStepDepth || steps == Py_None) return 0;
  const PyRef iter = PyRef::Steal(PyObject_GetIter(steps));
  if (!iter) return -1;
  while (const PyRef step = PyRef::Steal(PyIter_Next(iter.get()))) {
    PyObject *term, *resolved, *sub_steps;
    const PyRef seq = PyRef::Steal(PySequence_Tuple(step.get()));
    if (!seq) return -1;
    if (PyTuple_GET_SIZE(seq.get()) != 3) {
      PyErr_Format(PyExc_ValueError, "%s values to unpack (expected 3, got %zd)",
                   PyTuple_GET_SIZE(seq.get()) > 3 ? "too many" : "not enough", PyTuple_GET_SIZE(seq.get()));
      return -1;
    }
    term = PyTuple_GET_ITEM(seq.get(), 0);
    resolved = PyTuple_GET_ITEM(seq.get(), 1);
    sub_steps = PyTuple_GET_ITEM(seq.get(), 2);
    const int holds = PySequence_Contains(resolved, inst_r);
    if (holds < 0) return -1;
    if (!holds) continue;
    const int creation = IsCreation(self, term, Single(inst_r), cls_name);
    if (creation < 0) return -1;
    if (creation) {
      *found = PyRef::Borrow(parent_term);
      return 1;
    }
    const int below = Search(self, inst_r, cls_name, sub_steps, term, depth + 1, found);
    if (below != 0) return below;
  }
  return PyErr_Occurred() ? -1 : 0;
}

}  // namespace

PyObject* FindConstructorOfInstance(EngineObject* self, PyObject* inst_r, PyObject* step_seq, PyObject* parent_term) {
  if (!IsSingle(inst_r)) return NewNone();
  nf::SingleResolvedInfoObject* const inst = Single(inst_r);
  const PyRef cls_name = PyRef::Steal(inst->ops->GetClassNameOfInstance(inst));
  if (!cls_name) return nullptr;
  PyRef found;
  const int searched = Search(self, inst_r, cls_name.get(), Obj(step_seq), Obj(parent_term), 0, &found);
  if (searched < 0) return nullptr;
  return searched ? found.release() : NewNone();
}

namespace {

constexpr vorn::Params kConstructorParams{"_FindConstructorOfInstance", {"inst_r", "step_seq", "parent_term"}};

PyObject* PyFindConstructorOfInstance(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kConstructorParams.Unpack(args, nargs, kwnames, arg) || !CheckSingleArg(arg[0], "inst_r") ||
      !CheckTermArg(arg[2], "parent_term")) {
    return nullptr;
  }
  EngineObject* const e = vorn::As<EngineObject>(self);
  return e->ops()->_FindConstructorOfInstance(e, arg[0], arg[1], arg[2]);
}

}  // namespace

PyMethodDef kConstructorRows[] = {
    vorn::Method<&PyFindConstructorOfInstance>(kConstructorParams,
                                               "The first constructor in the steps that created the instance."),
    vorn::kMethodsEnd};

}  // namespace zorezive::typesolver
