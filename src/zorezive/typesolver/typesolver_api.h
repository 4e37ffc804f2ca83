// Public interface of zorezive.typesolver for the modules that call the
// inference engine natively: the inference context CInferContext (its
// operation table, then its field fIncomplete) and the engine interface
// CTypeSolver (the layout of CDestroyable, no field of its own; table
// destroy, NewContext, Resolve).
//
// An importing module calls Bind() once while it executes; Bind() imports
// zorezive.typesolver by name and binds both classes with their size checks
// and tables, or fails with the binding error set. typesolver exports no
// native entries.
//
// Call the operations through each object's own table (obj->ops), which a
// derived class's table begins with: a CInferContextImpl answers slot 0
// with its own SubContext. With look_for_override set, an operation of a
// script subclass that defines a method of the same name calls that method.
//
// Results: an object result is a new reference, or nullptr with an
// exception set; a truth result is 1 or 0, or -1 with an exception set.
#pragma once

#include <Python.h>

#include "common/binding.h"
#include "vornbase/destroyable/destroyable_api.h"

namespace zorezive::typesolver_api {

inline constexpr char kModuleName[] = "zorezive.typesolver";

// ---- CInferContext ----

struct InferContextObject;

// Operation table of CInferContext, in slot order. The abstract class's own
// entries call a script subclass's method when asked to look for one (the
// result of SubContext must then be a CInferContext or None, else
// TypeError; that of OutOfTime is taken by its truth value) and otherwise
// raise NotImplementedError.
struct InferContextOps {
  // A child context sharing this one's deadline; whole_expr nullptr reads as
  // None. A CInferContext or None.
  PyObject* (*SubContext)(InferContextObject* self, PyObject* whole_expr, int isolated, int look_for_override);
  // Whether the context's deadline has passed (it is then abandoned).
  int (*OutOfTime)(InferContextObject* self, int look_for_override);
};

struct InferContextObject {
  PyObject_HEAD
  const InferContextOps* ops;
  PyObject* fIncomplete;  // tested by its truth value after each call that may mark the context
};

// ---- CTypeSolver ----

struct TypeSolverObject;

// Operation table of CTypeSolver, in slot order: CDestroyable's destroy,
// then the two entry points, abstract in CTypeSolver itself.
struct TypeSolverOps {
  vornbase::destroyable_api::CDestroyableOps base;
  // A new top-level context: end_time -1.0 leaves it to the time budget;
  // terms_looked_for nullptr reads as the empty tuple.
  PyObject* (*NewContext)(TypeSolverObject* self, double end_time, int dont_scan, PyObject* terms_looked_for,
                          int look_for_override);
  // The set of resolved symbols the CFullyScopedName may denote; ctx a
  // CInferContext, or nullptr (None) for a context of the engine's own.
  PyObject* (*Resolve)(TypeSolverObject* self, PyObject* fully_scoped, PyObject* ctx, int look_for_override);
};

struct TypeSolverObject {
  vornbase::destroyable_api::CDestroyable base;  // base.ops points at a TypeSolverOps

  const TypeSolverOps* ops() const { return reinterpret_cast<const TypeSolverOps*>(base.ops); }
};

// NewContext with its optional arguments left to their defaults, as the
// native callers give a leading part of them, honouring overrides.
inline PyObject* NewContext(TypeSolverObject* self, double end_time = -1.0, int dont_scan = 0,
                            PyObject* terms_looked_for = nullptr) {
  return self->ops()->NewContext(self, end_time, dont_scan, terms_looked_for, 1);
}

inline PyObject* Resolve(TypeSolverObject* self, PyObject* fully_scoped, PyObject* ctx = nullptr) {
  return self->ops()->Resolve(self, fully_scoped, ctx, 1);
}

inline constexpr char kInferContextClass[] = "CInferContext";
inline constexpr char kTypeSolverClass[] = "CTypeSolver";

// Filled by Bind() (new references kept for the life of the process).
inline PyTypeObject* InferContextClass = nullptr;
inline const InferContextOps* InferContextTable = nullptr;
inline PyTypeObject* TypeSolverClass = nullptr;
inline const TypeSolverOps* TypeSolverTable = nullptr;

// Imports zorezive.typesolver and binds both classes. Returns 0, or -1 with
// the binding error set.
inline int Bind() {
  using vorn::binding::KeepType;
  vorn::binding::Importer importer(kModuleName);
  const bool ok =
      KeepType(InferContextClass,
               importer.TypeWithTable(kInferContextClass, sizeof(InferContextObject), InferContextTable)) &&
      KeepType(TypeSolverClass, importer.TypeWithTable(kTypeSolverClass, sizeof(TypeSolverObject), TypeSolverTable));
  return ok ? 0 : -1;
}

}  // namespace zorezive::typesolver_api
