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

#include <cstdint>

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

// ---- CNativeTypeSolverImpl ----

struct NativeTypeSolverObject;
// The state of one definedness walk, each flag a truth value: the caller
// makes it with every flag 0 and pyi_only as wanted, and passes it to the
// walk's two steps, which read and set its flags.
struct IsDefinedLoopData {
  int32_t set_seen;         // a Get, Set or SetTypeHint record counted for the primary location
  int32_t set_seen_in_pyi;  // such a record in a stub other than the primary location
  int32_t nonlocal_seen;    // a Global or Nonlocal record
  int32_t import_seen;      // an Import or FromImport record
  int32_t import_as_seen;   // an ImportAsName record
  int32_t from_pyi;         // the record just processed came from another stub
  int32_t pyi_only;         // input: only records from stubs count
};

// Operation table of CNativeTypeSolverImpl, in slot order: CTypeSolver's
// three slots, then the engine's own 55. ctx arguments take a
// CInferContextImpl or None (nullptr reads as None); flags are truth values.
// An operation whose part of the engine has not landed yet raises
// NotImplementedError.
struct NativeTypeSolverOps {
  TypeSolverOps base;
  using Self = NativeTypeSolverObject;
  using O = PyObject*;
  O (*GetNestRecord)(Self*, O loc, O scope_name, O ctx, int primary_only);
  O (*_SingleResolvedInfoIter)(Self*, O type_filter, O ibytes, O default_loc, O default_scope_name, O ctx);
  O (*_SingleResolvedInfo)(Self*, O ibytes, O loc, O scope_name, O condition, int pop_leading);
  O (*GetLocForNameInImportNamespace)(Self*, O mod_name, O from_loc);
  O (*ResolveInImportNamespace)(Self*, O loc, O dotted_name, int last_is_attrib, O ctx);
  O (*_UnwrapTermAndPopPrefixes)(Self*, O term);
  O (*_ResolveImpl)(Self*, O fully_scoped, O ctx);
  O (*_ResolveInitialPart)(Self*, O part, O ctx);
  O (*_ResolveGetItem)(Self*, O base_resolved, O part, O ctx);
  O (*_ResolveIterItem)(Self*, O base_resolved, O ctx);
  O (*_ResolveGetAttr)(Self*, O base_found, O part, O ctx);
  O (*_ResolveCall)(Self*, O base_resolved, O trailer, O ctx);
  O (*_ResolveSingleCallable)(Self*, O call_info, O trailer, O ctx);
  int (*IsStdlibModule)(Self*, O loc, O name);
  int (*_IsNameBuiltin)(Self*, O builtin_name, O loc, O scope_name, O ctx);
  O (*_ResolveUsingLookupName)(Self*, O term, O ctx);
  int (*_AddResolvedsForPlainEquiv)(Self*, O resolved, O single, int as_attrib, O ctx);
  int (*_AddResolvedsForExpressionEquiv)(Self*, O resolved, O single, O ctx);
  int (*_AddResolvedsForNode)(Self*, O resolved, O node, O loc, O scope, O ctx);
  int (*_AddResolvedsForOperatorExpressionNode)(Self*, O resolved, O op_node, O loc, O scope, O ctx);
  O (*_FindResolvedForUnaryOperator)(Self*, O op_str, O term_node, O loc, O scope, O ctx);
  O (*_FindResolvedsForSlotResult)(Self*, O exp_resolved, O slot_str, O arg_value_node, O ctx);
  int (*_AddResolvedsForDefInfoBytes)(Self*, O resolved, O single, int as_attrib, O scope_name, O ctx);
  int (*_AddResolvedsForClassInfoBytes)(Self*, O resolved, O single, O ctx);
  int (*_AddResolvedsForTypeHint)(Self*, O resolved, O single, O ctx);
  O (*_FindConstructorOfInstance)(Self*, O inst_r, O step_seq, O parent_term);
  int (*_AddResolvedsForProperty)(Self*, O resolved, O single, O ctx);
  int (*IsSingleResolvedProperty)(Self*, O single, O ctx);
  int (*_AddResolvedsForLiteral)(Self*, O resolved, O cls_name, O literal, O loc, O scope, O ctx);
  O (*_TypeHintForResolved)(Self*, O resolved, O loc, O scope, O ctx);
  int (*_AddForSingleToken)(Self*, O resolved, O tok, O loc, O scope, O ctx);
  O (*_TypeHintInfoForLiteral)(Self*, O literal, O loc, O scope, O ctx);
  O (*_ResolveInstanceName)(Self*, O fully_scoped, O ctx);
  O (*LookupName)(Self*, O fully_scoped, O ctx, int non_none_only, int check_for_dummy_variable, int pyi_file_only);
  O (*_LookupMultiPartName)(Self*, O term, Py_ssize_t last_dot_pos, O ctx, int non_none_only,
                            int check_for_dummy_variable, int pyi_file_only);
  O (*_LookupSinglePartName)(Self*, O fully_scoped, O ctx, int non_none_only, int check_for_dummy_variable,
                             int pyi_file_only);
  O (*_GetInstanceScopeList)(Self*, O leaf_loc, O leaf_scope_name, O ctx);
  O (*_BuildInstanceScopeList)(Self*, O leaf_loc, O leaf_scope_name, O ctx);
  O (*NestRecordIter)(Self*, O leaf_loc, O leaf_scope_name, int for_attrib, int leaf_only, int include_builtins,
                      O ctx);
  int (*_IsSingleNameToLookup)(Self*, O name);
  O (*__LookupInSingleScope)(Self*, O fully_scoped, O info, int look_in_inst, O secondary_find_loc, int pyi_only,
                             O ctx);
  O (*__LookupResultsFromInstInfoBytes)(Self*, O info, O name, O inst_equivs, O match_loc, O secondary_file_loc,
                                        O ctx);
  O (*SingleResolvedIter)(Self*, O compound_ibytes, O default_loc, O default_scope, O prefix_filter, O ctx);
  O (*SingleIterFromLookupResults)(Self*, O lookup_results, O kind_filter, O ctx, int defined_only);
  int (*GetIsDef)(Self*, O loc, O name, O ctx);
  O (*_IsDefinedInBytes)(Self*, O fully_scoped, O compound_ibytes, O info, int include_used, int local_only,
                         int pyi_only, O ctx);
  O (*_IsDefinedFromCompleteLoopData)(Self*, O name, O key, O found_loc, IsDefinedLoopData* data);
  O (*_IsDefinedProcessCurrentMatch)(Self*, O record_iter, O primary_loc, IsDefinedLoopData* data);
  O (*ReduceResolved)(Self*, O resolved, int keep_any, int keep_hints, O ctx);
  O (*_GetClassNameOfClassOrInstance)(Self*, O single);
  int (*_ExpandAnyStrInResolved)(Self*, O resolved, O ctx);
  int (*_ReplaceTypingConstructs)(Self*, O resolved, O ctx);
  O (*_ResolveTypeHintTerm)(Self*, O hint_term, O ctx);
  O (*_PopPrefixesFromWithinTypeHint)(Self*, O single, O ctx);
  O (*GetDefsInvokedWhenCalled)(Self*, O obj_resolved, int include_base_object, O ctx);
};

// 58 slots, as the class's table has.
static_assert(sizeof(NativeTypeSolverOps) == 58 * sizeof(void*));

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
