// Public interface of zorezive.typesolver for the modules that call the
// inference engine natively: the inference context CInferContext (its
// operation table, then its field fIncomplete), the engine interface
// CTypeSolver (the layout of CDestroyable, no field of its own; table
// destroy, NewContext, Resolve), the engine CNativeTypeSolverImpl, and the
// supports it builds: the typing, special-cased types and callable
// supports, the value finder, the condition evaluator and the class
// details records.
//
// An importing module calls Bind() once while it executes; Bind() imports
// zorezive.typesolver by name and binds every class here with its size check
// and table, or fails with the binding error set. typesolver exports no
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
struct NativeTypeSolverOps;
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

// The engine. Object fields hold None (never nullptr) once the object exists.
struct NativeTypeSolverObject {
  TypeSolverObject base;  // base.base.ops points at a NativeTypeSolverOps
  PyObject* _fAnalysisFactory;
  PyObject* _fInfoCache;
  PyObject* _fPyEngine;
  PyObject* _fTypingGenericSupport;
  PyObject* _fCallableSupport;
  PyObject* _fSpecialCasedTypesSupport;
  PyObject* _fResolvedCache;
  PyObject* _fInstanceScopeListCache;
  PyObject* _fBuiltinLocs;
  PyObject* _fPrimaryBuiltinLoc;
  PyObject* _fPrimaryLocForImportName;
  PyObject* _fLocCache;
  PyObject* _fSimpleConditionEvaluator;
  PyObject* fLog;
  bool _fDbgLogCacheMisses;
  bool _fDbgSaveAllTermsResolved;
  PyObject* _fDbgTermsResolved;
  long long _fResolveCount;
  long long _fIncompleteResolveCount;
  long long _fResolveImplCount;
  PyObject* fValueFinder;
  PyObject* _fHintReductionCache;  // what hint singles reduce to, kept like Resolve's results

  const NativeTypeSolverOps* ops() const { return reinterpret_cast<const NativeTypeSolverOps*>(base.base.ops); }
};

// ---- the engine's supports ----
//
// Each table begins with CDestroyable's destroy. Object fields hold None
// (never nullptr) once the object exists.

struct TypingGenericSupportObject;
struct ClassDetailsObject;

// _CTypingGenericSupport.
struct TypingGenericSupportOps {
  using CDestroyableOps = vornbase::destroyable_api::CDestroyableOps;
  using Self = TypingGenericSupportObject;
  using O = PyObject*;
  CDestroyableOps base;
  int (*IsGenericClass)(Self*, O cls_single);
  int (*IsTypingPyiDummyVariable)(Self*, O resolved_name, O compound_ibytes, O ctx);
  O (*_FindOrderedTypeVars)(Self*, O generic_best_info, O ctx);
  int (*IsTypeVar)(Self*, O term, O ctx);
  int (*DoesSingleAllowAnything)(Self*, O single);
  int (*IsAny)(Self*, O term, O ctx);
  int (*IsSpecializedTupleInstanceSingle)(Self*, O single);
  int (*IsSingleResolvedAny)(Self*, O single_r, int can_resolve, O ctx);
  O (*GetSpecialFormName)(Self*, O single_r, int can_resolve, O ctx);
  int (*IsSingleAnyStr)(Self*, O single_r, int can_resolve, O ctx);
  int (*IsAnything)(Self*, O term, O ctx);
  O (*_GetBaseNameList)(Self*, O leaf_cls, O ctx);
  O (*GetClassDetailsSet)(Self*, O resolved, O ctx);
  int (*RemoveRedundantSingles)(Self*, O resolved);  // 0 or -1
  O (*GetClassDetailsForInstance)(Self*, O resolved, O ctx);
  O (*GetClassDetailsSetForInstances)(Self*, O resolved, O ctx);
  O (*_FindAllClsOrDefSingles)(Self*, O loc, O defined_scope_name, O kind, O ctx);
  O (*GetClassDetails)(Self*, O single_or_resolved, O ctx);
  O (*GetClassDetailsByName)(Self*, O loc, O cls_name, O ctx);
  O (*_FindImmediateBaseList)(Self*, O partial_details, O ctx);
  O (*_FindSingleImmediateBase)(Self*, O fully_scoped, O ctx);
  int (*_AreAllSubscriptsTypeVars)(Self*, O get_item_trailer, O non_typevars, O typevars, O ctx);
  O (*SpecializeDefSingle)(Self*, O def_single, O sub_dict, O def_unpacked, O specialized_defined_name);
  O (*ResolveTypingGetItem)(Self*, O base_resolved, O part, O ctx);
  O (*_ResolveGetItemForSpecialForm)(Self*, O special_form_name, O getitem_trailer, O ctx);
  int (*IsSpecialFormHintSingle)(Self*, O single);
  int (*IsSpecialForm)(Self*, O arg0, O arg1);
  int (*IsSpecialFormName)(Self*, O loc, O name);
  O (*ExpandSpecialForm)(Self*, O single, O ctx);
  O (*GetSpecialFormInfo)(Self*, O loc, O name);
  O (*GetSingleForSpecialFormName)(Self*, O name, O loc);
  O (*_GetTypeVarCanstructorGeneratedHintArgs)(Self*, O single_r);
  O (*_GetNameFromTypeVarConstructorHint)(Self*, O single_r);
  O (*GetResolvedForTypingPrimitiveCall)(Self*, O call_info, O trailer, O loc, O scope, O ctx);
};
static_assert(sizeof(TypingGenericSupportOps) == 35 * sizeof(void*));

struct TypingGenericSupportObject {
  vornbase::destroyable_api::CDestroyable base;  // base.ops points at a TypingGenericSupportOps
  PyObject* _fEngine;
  PyObject* _fAnalysisFactory;
  PyObject* _fInfoCache;
  PyObject* _fClassDetailsCache;
  PyObject* _fBuiltinNames;
  PyObject* _fLocCache;
  PyObject* _fSpecialFormNames;

  const TypingGenericSupportOps* ops() const { return reinterpret_cast<const TypingGenericSupportOps*>(base.ops); }
};

// _CSpecialCasedTypesSupport: the dispatcher's hooks, in its own order.
struct SpecialCasedTypesSupportObject;
struct SpecialCasedTypesSupportOps {
  using Self = SpecialCasedTypesSupportObject;
  using O = PyObject*;
  vornbase::destroyable_api::CDestroyableOps base;
  O (*ResolveGetItem)(Self*, O left_resolved, O trailer, O ctx);  // a resolved set or None
  O (*ResolveGetAttr)(Self*, O left_resolved, O trailer, O ctx);
  O (*ResolveCall)(Self*, O left_resolved, O trailer, O ctx);
  int (*AddCompletions)(Self*, O resolved, O builder, O ctx);  // 0 or -1
};

struct SpecialCasedTypesSupportObject {
  vornbase::destroyable_api::CDestroyable base;
  PyObject* _fEngine;
  PyObject* _fTypingSupport;
  PyObject* _fSingleSpecialCasedList;  // the four supports, in the order they are asked

  const SpecialCasedTypesSupportOps* ops() const {
    return reinterpret_cast<const SpecialCasedTypesSupportOps*>(base.ops);
  }
};

// _CCallableSupport.
struct CallableSupportObject;
struct CallableSupportOps {
  using Self = CallableSupportObject;
  using O = PyObject*;
  vornbase::destroyable_api::CDestroyableOps base;
  O (*FindMatchingCallables)(Self*, O callables, O arg_text, int mismatch_type_ok, O ctx);
  O (*FindOverloadGroups)(Self*, O resolved, O ctx);
  O (*_GetOverloadGroup)(Self*, O single_seq, O ctx);
  Py_ssize_t (*_GetIndexFromDefSingle)(Self*, O single);  // -2 on failure
  int (*_AddPyiDefinedMethods)(Self*, O def_single, O all_singles, O ctx);
  O (*_OverloadForPrimaryDef)(Self*, O def_single, O ctx);
  O (*_OverloadForPerFileDef)(Self*, O def_single, O ctx);
  int (*_AnyBuiltinSliceInResolved)(Self*, O resolved, int find_class, int find_instance);
  O (*_ParseInvokeArgs)(Self*, O invoke_args, O match_data, O ctx);
  O (*_FindMatchingFromOverloadGroup)(Self*, O overload_group, O trailer, int for_return_value, O ctx);
  O (*_FindMatchingTwoPlusOverloads)(Self*, O overload_group, O trailer, int for_return_value, O ctx);
  O (*_SpecializeDefsIfNeeded)(Self*, O overload_list, O trailer, O match_data, O ctx);
  // A CDefInfo, or None for a single that is not a def.
  O (*GetUnpackedDefInfo)(Self*, O single);
  O (*_ArgListMatchOverload)(Self*, O overload, O match_data, int mismatch_type_ok, O new_typevar_bindings, O ctx);
  O (*_MatchSingleArg)(Self*, O invoke_arg, O overload, O overload_arg, O match_data, int mismatch_type_ok,
                       O new_typevar_bindings, O ctx);
  O (*_FindIsInstanceMatches)(Self*, O value_resolved, O hint_resolved, O ctx);
  Py_ssize_t (*__AddMatchingDetails)(Self*, O cls_details, O to_match_with_set, O matching_set);  // negative: failed
  O (*_FindTypeVars)(Self*, O hint_term, O ctx);
  O (*_GetInvokeArgValueList)(Self*, O invoke_arg, O match_data, O ctx);
  O (*_ResolveInvokeArg)(Self*, O invoke_arg, O match_data, O ctx);
};
static_assert(sizeof(CallableSupportOps) == 21 * sizeof(void*));

struct CallableSupportObject {
  vornbase::destroyable_api::CDestroyable base;
  PyObject* _fEngine;
  PyObject* _fTypingSupport;
  PyObject* _fLocCache;
  PyObject* _fOverloadGroupCache;

  const CallableSupportOps* ops() const { return reinterpret_cast<const CallableSupportOps*>(base.ops); }
};

// CValueFinder.
struct ValueFinderObject;
struct ValueFinderOps {
  using Self = ValueFinderObject;
  using O = PyObject*;
  vornbase::destroyable_api::CDestroyableOps base;
  O (*FindValues)(Self*, O fully_scoped, O ctx);  // a list of values
  int (*_AddValuesFromTerm)(Self*, O value_list, O fully_scoped, O ctx);
  int (*_AddValuesFromSingleResolved)(Self*, O value_list, O single_r, O ctx);
  int (*_AddValuesFromNode)(Self*, O value_list, O node, O loc, O scope, O ctx);
  int (*_AddValuesFromOperatorExpressionNode)(Self*, O value_list, O node, O loc, O scope, O ctx);
  int (*_AddValue)(Self*, O value_list, O value);
  O (*_ApplyUnaryOperator)(Self*, O op_str, O value);
  O (*_ApplyBinaryOperator)(Self*, O first_value, O op_bytes, O second_value);
};

struct ValueFinderObject {
  vornbase::destroyable_api::CDestroyable base;
  PyObject* _fEngine;
  Py_ssize_t kMaxValueCount;  // the most values a value list takes
  PyObject* _kNoValue;        // the marker of an operation without a value
  PyObject* _fToText;

  const ValueFinderOps* ops() const { return reinterpret_cast<const ValueFinderOps*>(base.ops); }
};

// CSimpleConditionEvaluator. Truth results 1, 0 or -1.
struct ConditionEvaluatorObject;
struct ConditionEvaluatorOps {
  using Self = ConditionEvaluatorObject;
  using O = PyObject*;
  vornbase::destroyable_api::CDestroyableOps base;
  int (*EvaluateSimpleCondition)(Self*, O loc, O scope_name, O condition, O ctx);
  int (*_EvaluateSimpleConditionImpl)(Self*, O loc, O scope_name, O condition, O ctx);
  O (*_EvalHasattr)(Self*, O hasattr_toks, O loc, O scope_name, O ctx);  // True, False or None
};

struct ConditionEvaluatorObject {
  vornbase::destroyable_api::CDestroyable base;
  PyObject* _fEngine;
  PyObject* _fEvaluationCache;

  const ConditionEvaluatorOps* ops() const { return reinterpret_cast<const ConditionEvaluatorOps*>(base.ops); }
};

// CClassDetailsImpl (no CDestroyable: a plain record with a table).
struct ClassDetailsOps {
  using Self = ClassDetailsObject;
  using O = PyObject*;
  int (*_SetOrderedTypeVars)(Self*, O ordered_type_vars, O pyi_ordered_type_vars);  // 0 or -1
  int (*_SetIsGenericClass)(Self*, int is_generic_class, int is_generic_sub_class);
  int (*_SetImmediateBaseClassList)(Self*, O immediate_base_list);
  int (*_SetAllBaseDetailsList)(Self*, O all_base_details_list);
  int (*_Finalize)(Self*);
  O (*SpecializeSingle)(Self*, O single);
  O (*_FindMatchingDetails)(Self*, O loc, O cls_name, int no_subscript_match);
  int (*_NameMatches)(Self*, O loc, O cls_name, int no_subscript_match);
  O (*Specialize)(Self*, O subscripts);
  O (*_SpecializeWithGivenSubscripts)(Self*, O single, O subscripts);
  O (*_SpecializeScopeName)(Self*, O loc, O scope_name, O subscripts);
  O (*_GetTypeVarSubstitionDict)(Self*, int from_pyi, O subscripts);
  O (*_BuildTypeVarSubstitionDict)(Self*, int from_pyi, O subscripts);
};
static_assert(sizeof(ClassDetailsOps) == 13 * sizeof(void*));

struct ClassDetailsObject {
  PyObject_HEAD
  const ClassDetailsOps* ops;
  bool fIsGenericClass;
  bool fIsGenericSubClass;
  PyObject* fDefinedScopeName;
  PyObject* fNoSubscriptsDefinedScopeName;
  PyObject* fSubscripts;
  PyObject* fPrimarySingle;
  PyObject* fAllSingles;
  PyObject* fOrderedTypeVars;
  PyObject* fPyiOrderedTypeVars;
  PyObject* fRawTree;
  PyObject* fResolvedBaseList;
  PyObject* fImmediateBaseList;
  // Only the first records of all bases when all_bases_rest is set (the
  // rest are that record and its own bases): read the whole list through
  // the attribute fAllBaseDetailsList, which builds a list of the reader's own.
  PyObject* fAllBaseDetailsList;
  bool fFinalized;
  bool fAllBasesResolved;
  PyObject* _fTypeVarSubstitutionDict;
  PyObject* _fPyiTypeVarSubstitutionDict;
  PyObject* _fTypingSupport;
  PyObject* _fLocCache;
  // Native only: how the class-details lookup keeps a class's ancestry
  // without copying it into every record (classdetails.cpp).
  PyObject* all_bases_rest;  // (record,): that record, then its own bases, follow the list's items; or nullptr
  PyObject* lookup_key;      // the (location, class scope name) the record was built for, or nullptr
  PyObject* base_records;    // list of the base records whose dependencies the build left to them, or nullptr
  PyObject* own_scopes;      // frozenset of the scopes the build itself saw, or nullptr
  unsigned long long current_at;  // the cache's drops seen when the record was last found current
  unsigned long long walked_at;   // the last walk of an ancestry that met the record
  bool settled;              // the lookup filled the record, and every record of its all-bases list was settled then
  bool bases_end_with_object;  // its all-bases list ends with the builtin object class
};

inline constexpr char kInferContextClass[] = "CInferContext";
inline constexpr char kTypeSolverClass[] = "CTypeSolver";
inline constexpr char kNativeTypeSolverClass[] = "CNativeTypeSolverImpl";
inline constexpr char kTypingGenericSupportClass[] = "_CTypingGenericSupport";
inline constexpr char kSpecialCasedTypesSupportClass[] = "_CSpecialCasedTypesSupport";
inline constexpr char kCallableSupportClass[] = "_CCallableSupport";
inline constexpr char kValueFinderClass[] = "CValueFinder";
inline constexpr char kConditionEvaluatorClass[] = "CSimpleConditionEvaluator";
inline constexpr char kClassDetailsClass[] = "CClassDetailsImpl";

// Filled by Bind() (new references kept for the life of the process).
inline PyTypeObject* InferContextClass = nullptr;
inline const InferContextOps* InferContextTable = nullptr;
inline PyTypeObject* TypeSolverClass = nullptr;
inline const TypeSolverOps* TypeSolverTable = nullptr;
inline PyTypeObject* NativeTypeSolverClass = nullptr;
inline const NativeTypeSolverOps* NativeTypeSolverTable = nullptr;
inline PyTypeObject* TypingGenericSupportClass = nullptr;
inline const TypingGenericSupportOps* TypingGenericSupportTable = nullptr;
inline PyTypeObject* SpecialCasedTypesSupportClass = nullptr;
inline const SpecialCasedTypesSupportOps* SpecialCasedTypesSupportTable = nullptr;
inline PyTypeObject* CallableSupportClass = nullptr;
inline const CallableSupportOps* CallableSupportTable = nullptr;
inline PyTypeObject* ValueFinderClass = nullptr;
inline const ValueFinderOps* ValueFinderTable = nullptr;
inline PyTypeObject* ConditionEvaluatorClass = nullptr;
inline const ConditionEvaluatorOps* ConditionEvaluatorTable = nullptr;
inline PyTypeObject* ClassDetailsClass = nullptr;
inline const ClassDetailsOps* ClassDetailsTable = nullptr;

// Imports zorezive.typesolver and binds its classes with their tables.
// Returns 0, or -1 with the binding error set.
inline int Bind() {
  using vorn::binding::KeepType;
  vorn::binding::Importer importer(kModuleName);
  const auto bind = [&importer](PyTypeObject*& cls, const char* name, Py_ssize_t size, auto& table) {
    return KeepType(cls, importer.TypeWithTable(name, size, table));
  };
  const bool ok =
      bind(InferContextClass, kInferContextClass, sizeof(InferContextObject), InferContextTable) &&
      bind(TypeSolverClass, kTypeSolverClass, sizeof(TypeSolverObject), TypeSolverTable) &&
      bind(NativeTypeSolverClass, kNativeTypeSolverClass, sizeof(NativeTypeSolverObject), NativeTypeSolverTable) &&
      bind(TypingGenericSupportClass, kTypingGenericSupportClass, sizeof(TypingGenericSupportObject),
           TypingGenericSupportTable) &&
      bind(SpecialCasedTypesSupportClass, kSpecialCasedTypesSupportClass, sizeof(SpecialCasedTypesSupportObject),
           SpecialCasedTypesSupportTable) &&
      bind(CallableSupportClass, kCallableSupportClass, sizeof(CallableSupportObject), CallableSupportTable) &&
      bind(ValueFinderClass, kValueFinderClass, sizeof(ValueFinderObject), ValueFinderTable) &&
      bind(ConditionEvaluatorClass, kConditionEvaluatorClass, sizeof(ConditionEvaluatorObject),
           ConditionEvaluatorTable) &&
      bind(ClassDetailsClass, kClassDetailsClass, sizeof(ClassDetailsObject), ClassDetailsTable);
  return ok ? 0 : -1;
}

}  // namespace zorezive::typesolver_api
