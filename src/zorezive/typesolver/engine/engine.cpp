// CTypeSolver: the abstract engine other modules hold, a CDestroyable whose
// table adds NewContext and Resolve. Both entries call a script subclass's
// method of the same name when asked to look for one, and otherwise raise
// NotImplementedError; the script-visible methods run these bodies
// themselves and so always raise.
#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/override.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

using api::TypeSolverObject;

vorn::Overridable gNewContext{"NewContext"};
vorn::Overridable gResolve{"Resolve"};

PyObject* AsObj(TypeSolverObject* self) { return reinterpret_cast<PyObject*>(self); }

// Gives nullptr so that callers can return the call itself with the exception set.
PyObject* NotImplemented() {
  PyErr_SetNone(PyExc_NotImplementedError);
  return nullptr;
}

// Serves callers that reach the engine through its table, such as GetIsDef, which passes an end
// time of -1.0 and no terms. A script override then receives -1.0, False and an empty tuple.
PyObject* AbstractNewContext(TypeSolverObject* self, double end_time, int dont_scan, PyObject* terms_looked_for,
                             int look_for_override) {
  // The script-visible method passes 0 here. If it searched for an override, a subclass method
  // calling its base version would find itself again and recurse without end.
  if (!look_for_override) return NotImplemented();
  PyRef method;
  // Find has two outcomes to tell apart: false means the search failed with an error set, while
  // true with an empty method means there is no override.
  if (!gNewContext.Find(AsObj(self), gState->type_solver_class, method)) return nullptr;
  if (!method) return NotImplemented();
  const PyRef end = PyRef::Steal(PyFloat_FromDouble(end_time));
  if (!end) return nullptr;
  // The argument list of PyObject_CallFunctionObjArgs ends at the first null pointer, so absent
  // terms must become a real object or the override would be called with two arguments.
  PyObject* const terms = terms_looked_for ? terms_looked_for : gState->empty_tuple.get();
  return PyObject_CallFunctionObjArgs(method.get(), end.get(), dont_scan ? Py_True : Py_False, terms, nullptr);
}

// Works like AbstractNewContext, with the term and context handed on as they are.
// LookupMultiPartName relies on this entry's override search when it resolves the part before the
// dot.
PyObject* AbstractResolve(TypeSolverObject* self, PyObject* fully_scoped, PyObject* ctx, int look_for_override) {
  if (!look_for_override) return NotImplemented();
  PyRef method;
  if (!gResolve.Find(AsObj(self), gState->type_solver_class, method)) return nullptr;
  if (!method) return NotImplemented();
  return PyObject_CallFunctionObjArgs(method.get(), fully_scoped, Obj(ctx), nullptr);
}

// Reads CDestroyableTable when called, not when the constant table below is built, so that table
// does not depend on the base's pointer being set at that time.
PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

const api::TypeSolverOps kTypeSolverOps{{InheritedDestroy}, AbstractNewContext, AbstractResolve};

// The base constructor builds the instance and this then points it at the engine's table. Without
// that step, NewContext and Resolve could not be reached through ops. A failed construction passes
// through as null.
PyObject* TypeSolverNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const self = ds::CDestroyableType->tp_new(type, args, kwargs);
  if (self) vorn::As<ds::CDestroyable>(self)->ops = &kTypeSolverOps.base;
  return self;
}

// ---- script-visible methods ----

constexpr auto PyNewContext = &PyNewContextOf<AbstractNewContext>;

constexpr vorn::Params kResolveParams{"Resolve", {"fully_scoped", "ctx"}, 1};

// Arguments are checked before the body runs, so a wrong type raises its own error and valid
// arguments end in NotImplementedError.
PyObject* PyResolve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kResolveParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!vorn::CheckInstanceArg(arg[0], nf::FullyScopedNameClass, "fully_scoped") ||
      !vorn::CheckInstanceArg(Obj(arg[1]), vorn::AsType(gState->infer_context_class), "ctx")) {
    return nullptr;
  }
  return AbstractResolve(vorn::As<TypeSolverObject>(self), arg[0], arg[1], 0);
}

// Constructing one is constructing a CDestroyable.
constexpr vorn::Params kTypeSolverInitParams{"__init__", {"signals"}, 0};

PyType_Slot kTypeSolverSlots[] = {
    vorn::DocSlot("CTypeSolver", kTypeSolverInitParams, " Exposed class with efficient inferface for other modules "),
    {Py_tp_new, vorn::SlotFn<&TypeSolverNew>},
    {0, nullptr}};

// No fields of its own: CDestroyable's slots handle the instance.
PyType_Spec kTypeSolverSpec{.name = "zorezive.typesolver.CTypeSolver",
                            .basicsize = sizeof(TypeSolverObject),
                            .flags = vorn::kTypeFlags,
                            .slots = kTypeSolverSlots};

}  // namespace

PyMethodDef kTypeSolverRows[] = {
    vorn::Method<PyNewContext>(kNewContextParams, "A new top-level inference context."),
    vorn::Method<&PyResolve>(kResolveParams, "The resolved symbols the fully scoped name may denote."),
    vorn::kMethodsEnd};

int AddTypeSolverClass(PyObject* module) {
  PyTypeObject* const type =
      vorn::AddHeapType(module, &kTypeSolverSpec, reinterpret_cast<PyObject*>(ds::CDestroyableType));
  // The state takes over the reference, null included when creation failed. Both override searches
  // use this class as their base, so it must be stored before an engine entry is called with
  // look_for_override set.
  gState->type_solver_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kTypeSolverOps) : -1;
}

}  // namespace zorezive::typesolver
