// Internal declarations of zorezive.typesolver, shared by its source files:
// the module's state, the layouts and tables of its own classes, and the
// native operations the engine calls directly.
//
// The folders, by area (an area's own header declares what its files share):
//   (top)         module set-up, bindings of other modules, constants and tables; this header, the public API
//   frame/        contexts, incompleteness, step log, result cache, info filters, pooled record iterators
//   engine/       the engine objects and supports, records to symbols, name lookup, scope records, definedness
//   expr/         Resolve, expression parsing, type hints, trailers, calls, operators, constructors, subscripts
//   typing/       the typing support: predicates, special forms, class details, base tree, type vars, specialisation
//   special/      the special-cased types: TypeVar calls, enum members, specialized tuples, named tuples
//   overloads/    the callable support: overload records and groups, match data, argument and call matching
//   values/       the value finder, the condition evaluator and its version expressions, the resolved reducer
//   completions/  the completions builder and the scope name finder
#pragma once

#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "common/args.h"
#include "common/module.h"
#include "common/pyref.h"
#include "common/types.h"
#include "vornbase/destroyable/destroyable_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/nestrecord/nestrecord_api.h"
#include "zorezive/typesolver/typesolver_api.h"

namespace zorezive::typesolver {

namespace api = typesolver_api;
namespace ds = vornbase::destroyable_api;
namespace nf = namefacts_api;
namespace nr = nestrecord_api;
using api::InferContextObject;
using vorn::NewNone;
using vorn::NewRef;
using vorn::PyRef;
using vorn::SetRef;

// ---- module constants (their values) ----

inline constexpr float kDefaultMaxInferenceTime = 0.5f;
inline constexpr float kDebuggerMaxInferenceTime = 2.5f;
inline constexpr float kDisabledMaxInferenceTime = 86400.0f;
inline constexpr int kMaxTriplesToLookFor = 16;
inline constexpr int kMaxUnusedIterListLength = 10;

// The operator tables: the text of an operator and the text that, appended
// to an expression, names the method it calls.
struct OperatorSlot {
  const char* op;
  const char* method;
};
inline constexpr OperatorSlot kBinaryOperatorSlots[] = {
    {"==", ".__eq__"},      {"!=", ".__ne__"},     {"<>", ".__ne__"},      {"<", ".__lt__"},
    {"<=", ".__le__"},      {">", ".__gt__"},      {">=", ".__ge__"},      {"+", ".__add__"},
    {"-", ".__sub__"},      {"*", ".__mul__"},     {"@", ".__matmul__"},   {"/", ".__truediv__"},
    {"//", ".__floordiv__"}, {"%", ".__mod__"},    {"**", ".__pow__"},     {"&", ".__and__"},
    {"|", ".__or__"},       {"^", ".__xor__"},     {"<<", ".__lshift__"},  {">>", ".__rshift__"}};
inline constexpr OperatorSlot kUnaryOperatorSlots[] = {{"-", ".__neg__"}, {"+", ".__pos__"}, {"~", ".__invert__"}};

// ---- what the module owns ----

struct State {
  PyRef module_dict;

  // The module's classes, in table (d)'s order.
  PyRef infer_context_class;  // CInferContext
  PyRef type_solver_class;    // CTypeSolver
  PyRef filter_class;         // CSingleInfoFilter
  PyRef context_class;        // CInferContextImpl
  PyRef context_cache_class;  // _CContextAwareCache
  PyRef info_bytes_iter_class;         // _CInfoBytesIter
  PyRef single_resolved_iter_class;    // _CSingleResolvedIter
  PyRef nest_record_iter_class;        // _CNestRecordIter
  PyRef class_details_class;           // CClassDetailsImpl
  PyRef blank_bytes;                   // b" "
  PyRef typing_support_class;          // _CTypingGenericSupport
  PyRef special_cased_support_class;   // _CSpecialCasedTypesSupport
  PyRef callable_support_class;        // _CCallableSupport
  PyRef engine_class;                  // CNativeTypeSolverImpl
  PyRef value_finder_class;            // CValueFinder
  PyRef condition_evaluator_class;     // CSimpleConditionEvaluator
  PyRef reducer_class;                 // CResolvedReducer
  // The special-cased supports (specialcased.h) and the named-tuple record.
  PyRef single_support_class;             // _CSingleSpecialCasedSupport
  PyRef typevar_support_class;            // _CTypeVarSupport
  PyRef named_tuple_support_class;        // _CNamedTupleSupport
  PyRef enum_support_class;               // _CEnumSupport
  PyRef specialized_tuple_support_class;  // _CSpecializedTupleSupport
  PyRef named_tuple_defn_class;           // CNamedTupleDefn
  PyRef match_data_class;              // _CCallableMatchData
  // The script-level overload records: _COverloadGroup, _COverload,
  // _CSingleOverloadArgData.
  PyRef overload_group_class, overload_class, overload_arg_data_class;
  PyRef completions_builder_class;     // _CCompletionsBuilder
  PyRef name_finder_class;             // CSingleScopeNameFinder
  // treeprobe's node classes the value finder tells apart, read by name on
  // first use (they are not among the classes treeprobe binds).
  PyRef string_literal_class, number_literal_class, factor_expr_class, test_list_class;
  // A reducer the engine's reduction used last, emptied and unlinked, for
  // the next one (nullptr while none is idle).
  PyRef idle_reducer;

  // The incompleteness reasons, also class attributes of CInferContextImpl.
  PyRef out_of_time, recursive_inference, cannot_scan, too_many_terms, missing_import_star, unresolved_base_class;

  // Texts and values made once.
  PyRef log_indent;  // kLogIndent, "  "
  PyRef empty_str, empty_bytes, empty_tuple, zero, one;
  PyRef name_get_singletons, name_analysis_mgr, name_type_solver, name_log, name_analysis_factory,
      name_pass_planner, name_py_config, name_builtins_set, name_inspect_time, name_get_implicit_package_info,
      name_is_async_inspect_location, name_pyi_logical_analyzer;
  // Script functions called for every record with a location prefix, kept
  // once imported: namefacts.DecodeUrl and vornbase.location.CreateFromUrl.
  PyRef decode_url, create_from_url;
  // The scope iterator's names: "<builtins>", "<dir>", "*", "fUrl", b"__all__",
  // and the classes whose instances a module, a function or a class is.
  PyRef text_tuple;  // "tuple"
  PyRef text_builtins_scope, text_package_dir, text_star, name_url, bytes_all, text_module_type, text_function_type,
      text_class_type, text_type;
  PyRef location_module;  // vornbase.location
  PyRef singleton;  // the script layer's registry module
  PyRef sys;

  // Native module variables (None until the module-level code makes them).
  PyRef basic_type_names, builtin_to_typing, typing_to_builtin, long_type;
  PyRef slot_for_binary_op, slot_for_unary_op;
  PyRef is_defined_no_used_no_nonlocal, is_defined_no_used_with_nonlocal, is_defined_with_used_no_nonlocal,
      is_defined_with_used_with_nonlocal, from_import_only, def_info_only, class_or_def_info_only,
      filter_for_resolve_info_bytes, type_hint_only, filter_for_is_named_enum_value;
  PyRef exhausted_iter_value, not_started_iter_value;
  PyRef unused_info_bytes_iters, unused_single_resolved_iters, unused_nest_record_iters;
  int max_unused_iter_list_length = 0;

  // The inference time budget (seconds, single precision) and term bound.
  float max_inference_time = 0.0f;
  int max_triples_to_look_for = 0;

  // _gUnusedInferContextImpl: cleared contexts, the last one reused first.
  std::vector<PyRef> unused_contexts;
};
extern vorn::ModuleState<State> gState;

// ---- CInferContextImpl ----

struct ContextImpl;

// Operation table of CInferContextImpl, in slot order: CInferContext's two
// slots (slot 0 forwarding to slot 4), then its own. Truth results are 1, 0
// or -1; others 0 or -1 unless said, each failure with an exception set.
struct ContextImplOps {
  api::InferContextOps base;
  int (*_Init)(ContextImpl* self, double end_time, PyObject* terms_looked_for, PyObject* parent_ctx,
               PyObject* logger, int ignore_cache, int dont_scan, int32_t max_terms_to_look_for, int isolated,
               PyObject* whole_expr);
  int (*Done)(ContextImpl* self);
  ContextImpl* (*SubContext)(ContextImpl* self, PyObject* whole_expr, int isolated);  // a new reference
  int (*IsolatedIgnoringTermLookedFor)(ContextImpl* self, PyObject* term);
  int (*Isolated)(ContextImpl* self, PyObject* reason);  // __Isolated; reason nullptr reads as None
  int (*MarkIncompleteForRecursiveInference)(ContextImpl* self, PyObject* term);
  int (*MarkIncompleteForTooManyTerms)(ContextImpl* self);
  int (*MarkIncompleteForUnresolvedBaseClass)(ContextImpl* self);
  int (*ClearIncomplete)(ContextImpl* self);
  int (*StartIsolating)(ContextImpl* self, PyObject* reason);
  int (*EndIsolating)(ContextImpl* self, PyObject* reason, int propagate_incomplete_up);
  PyObject* (*_FindTopExpr)(ContextImpl* self, int isolated_only);  // a new reference: a term or None
  int (*_Abandon)(ContextImpl* self);
  int (*MarkAsIncomplete)(ContextImpl* self, PyObject* reason, int stop_at_isolated);
  int (*AddScopeSeen)(ContextImpl* self, PyObject* loc, PyObject* scope_name);
  int (*UpdateScopesSeen)(ContextImpl* self, PyObject* scopes_seen);
  int (*AddToNeedsScan)(ContextImpl* self, PyObject* to_add_dict);
  int (*AddResolutionStep)(ContextImpl* self, PyObject* fully_scoped, PyObject* resolved, PyObject* sub_steps);
  int (*BeginSubStep)(ContextImpl* self, PyObject* fully_scoped_part);
  int (*EndSubStep)(ContextImpl* self, PyObject* resolved);
  int (*Log)(ContextImpl* self, PyObject* text, PyObject* args);
  PyObject* (*GetResolutionStepList)(ContextImpl* self);   // a new reference
  PyObject* (*GetCurrentPartStepList)(ContextImpl* self);  // a new reference: a list or None
};

// Every object field holds None (never nullptr) once the object exists; a
// field the collector cleared reads as None too (Obj()).
struct ContextImpl {
  InferContextObject base;  // ops (a ContextImplOps), fIncomplete
  double end_time;
  PyObject* fScopesSeen;       // set of (loc, scope name), or None
  PyObject* fTermsLookedFor;   // set of CFullyScopedName, or None
  int fMaxTermsToLookFor;      // signed 32 bits
  bool abandoned;
  PyObject* fParentCtx;        // CInferContextImpl or None
  PyObject* fScopeStack;       // list or None: the script layer's
  PyObject* fWholeExpr;        // CFullyScopedName or None
  PyObject* fReasonIncomplete;
  bool fIgnoreCache;
  bool fDontScan;
  PyObject* fNeedsScan;        // set of (loc, scope name, scan name), or None
  PyObject* fLog;              // CLogger or None
  bool fLoggingEnabled;
  PyObject* fLoggingPrefix;    // str or None
  PyObject* _fCurrentSubTerm;  // CFullyScopedName or None
  PyObject* _fCurrentSubTermStepList;  // list, or None while no sub-step is open
  PyObject* _fResolutionStepList;      // list or None
  double _fStartTime;
  long long _fIsolatedCount;
  PyObject* _fIsolatedFromReasons;  // dict reason -> count, or None
  bool in_pool;  // in _gUnusedInferContextImpl (not visible to scripts)
  // A term was refused for the term bound in this context's chain: what it
  // computes depends on that chain, so it is never cached (not visible to
  // scripts; the context holding the top expression is left complete).
  bool cut_by_term_bound;
  // The scopes seen here are not passed on to the parent (not visible to
  // scripts): a class record's build asks for its bases' records under
  // such a context, whose own dependencies those records keep.
  bool keeps_scopes_seen;
  // Terms refused for recursion below this context, on a cycle through a
  // term this context or one below it resolved: a set, or None (not
  // visible to scripts). What was computed here holds only while none of
  // them is being looked for: asked again under one of them, the cycle is
  // cut at another term and gives another answer.
  PyObject* cycle_terms;
};

inline PyObject* Obj(PyObject* field) { return field ? field : Py_None; }
inline PyObject* AsObject(ContextImpl* ctx) { return reinterpret_cast<PyObject*>(ctx); }
inline ContextImpl* AsContext(PyObject* obj) { return vorn::As<ContextImpl>(obj); }
inline bool IsContext(PyObject* obj) { return Py_TYPE(obj) == vorn::AsType(gState->context_class); }
// The parent context, or nullptr at the top.
inline ContextImpl* Parent(ContextImpl* ctx) {
  PyObject* const parent = ctx->fParentCtx;
  return parent && parent != Py_None ? AsContext(parent) : nullptr;
}

// The native operations (context.cpp, incomplete.cpp, steplog.cpp).
int Init(ContextImpl* self, double end_time, PyObject* terms_looked_for, PyObject* parent_ctx, PyObject* logger,
         int ignore_cache, int dont_scan, int32_t max_terms_to_look_for, int isolated, PyObject* whole_expr);
PyRef TakeContext();  // the last context of the pool, or a new uninitialised one; empty with an error set
// TakeContext, initialised by Init with these arguments; empty with an
// error set (the context is then dropped, never pooled).
PyRef StartContext(double end_time, PyObject* terms_looked_for, PyObject* parent_ctx, PyObject* logger,
                   int ignore_cache, int dont_scan, int32_t max_terms_to_look_for, int isolated,
                   PyObject* whole_expr);
int Done(ContextImpl* self);
// Done for a context held as an object, keeping a pending error.
void GiveBack(PyObject* ctx);
ContextImpl* SubContext(ContextImpl* self, PyObject* whole_expr, int isolated);
int OutOfTime(ContextImpl* self);
int Abandon(ContextImpl* self);
int AddScopeSeen(ContextImpl* self, PyObject* loc, PyObject* scope_name);
int UpdateScopesSeen(ContextImpl* self, PyObject* scopes_seen);
int AddToNeedsScan(ContextImpl* self, PyObject* to_add_dict);
int PrintCtxStack(ContextImpl* self);  // the depth, or -1

int IsolatedIgnoringTermLookedFor(ContextImpl* self, PyObject* term);
int Isolated(ContextImpl* self, PyObject* reason);
int MarkAsIncomplete(ContextImpl* self, PyObject* reason, int stop_at_isolated);
int MarkIncompleteForRecursiveInference(ContextImpl* self, PyObject* term);
int MarkIncompleteForTooManyTerms(ContextImpl* self);
int MarkAskersCutByTermBound(ContextImpl* self);  // the contexts above the top expression's
void NoteTermBound(ContextImpl* self);  // marks self and every ancestor cut_by_term_bound
// Adds the terms (an iterable) to the cycle terms of self and every
// ancestor. 0 or -1.
int AddCycleTerms(ContextImpl* self, PyObject* terms);
int MarkIncompleteForUnresolvedBaseClass(ContextImpl* self);
int ClearIncomplete(ContextImpl* self);
int StartIsolating(ContextImpl* self, PyObject* reason);
int EndIsolating(ContextImpl* self, PyObject* reason, int propagate_incomplete_up);
PyObject* FindTopExpr(ContextImpl* self, int isolated_only);

int AddResolutionStep(ContextImpl* self, PyObject* fully_scoped, PyObject* resolved, PyObject* sub_steps);
int BeginSubStep(ContextImpl* self, PyObject* fully_scoped_part);
int EndSubStep(ContextImpl* self, PyObject* resolved);
int Log(ContextImpl* self, PyObject* text, PyObject* args);
PyObject* GetResolutionStepList(ContextImpl* self);
PyObject* GetCurrentPartStepList(ContextImpl* self);

// The registry's analysis manager, GetSingletons().fAnalysisMgr, then the
// attribute of each name in turn (interned names of the state); empty with
// an error set.
PyRef RegistryAnalysisMgrPath(std::initializer_list<const PyRef*> names);

// Writes one line (text and a newline) to the script layer's standard
// output. 0, or -1 with an error set.
int PrintLine(PyObject* text);


// ---- CSingleInfoFilter ----

struct FilterObject;

// Operation table of CSingleInfoFilter: whether the record (bytes) passes;
// 1, 0, or -1 with an exception set.
struct FilterOps {
  int (*_Matches)(FilterObject* self, PyObject* ibytes);
};

struct FilterObject {
  PyObject_HEAD
  const FilterOps* ops;
  PyObject* fValidKinds;  // tuple of two-byte prefixes, or None before __init__
  bool fIncludesPlainEquiv;
  int _fValidSecondCharArray[256];  // 1 for each kind character that passes
};

// ---- _CContextAwareCache ----

struct ContextCache;

struct ContextCacheOps {
  ds::CDestroyableOps base;
  int (*Clear)(ContextCache* self);
  PyObject* (*FindCachedResult)(ContextCache* self, PyObject* key, PyObject* parent_ctx);  // a new reference
  int (*StoreCachedResult)(ContextCache* self, PyObject* key, PyObject* result, PyObject* sub_ctx,
                           int ignore_scopes_seen);
};

struct ContextCache {
  ds::CDestroyable base;  // base.ops points at a ContextCacheOps
  PyObject* _fScopeDependentCache;  // CScopeDependantCache, or None until constructed
  // Native only, for a cache whose users notice entries dropped behind their
  // back (the class-details lookup): the entry count last seen, and how many
  // times it was found lower than that.
  Py_ssize_t seen_entries;
  unsigned long long drops_seen;
};

// ---- _CInfoBytesIter ----

struct InfoBytesIter;

// Operation table of _CInfoBytesIter, in slot order. Objects are new
// references; truth results 1, 0 or -1.
struct InfoBytesIterOps {
  int (*Done)(InfoBytesIter* self);
  int (*_Init)(InfoBytesIter* self, PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope,
               PyObject* engine, PyObject* ctx, PyObject* prefix_filter);
  PyObject* (*GetNext)(InfoBytesIter* self);  // a triple or the exhausted marker
  PyObject* (*GetCurrentLocation)(InfoBytesIter* self);
  PyObject* (*GetCurrentScope)(InfoBytesIter* self);
  PyObject* (*GetCurrentInfoBytes)(InfoBytesIter* self);
  char (*GetCurrentKind)(InfoBytesIter* self);  // never fails
  int (*AdvanceToNext)(InfoBytesIter* self);
  PyObject* (*_ProcessSingleInfoBytesStart)(InfoBytesIter* self);  // (location, scope) or None
  PyObject* (*_GetLocFromBytes)(InfoBytesIter* self, PyObject* start, PyObject* end);
  Py_ssize_t (*_FindStringLiteralEnd)(InfoBytesIter* self, Py_ssize_t start);
};
extern const InfoBytesIterOps kInfoBytesIterOps;

// Object fields hold None (never nullptr) once the object exists.
struct InfoBytesIter {
  PyObject_HEAD
  const InfoBytesIterOps* ops;
  PyObject* _fCompoundInfoBytes;  // bytes or None
  PyObject* _fDefaultLoc;
  PyObject* _fDefaultScope;       // str or None
  PyObject* _fEngine;             // CNativeTypeSolverImpl or None
  PyObject* _fCtx;                // CInferContextImpl or None
  PyObject* _fPrefixFilter;       // CSingleInfoFilter or None
  Py_ssize_t _fNextPosition;
  PyObject* _fCurrentTriple;      // (loc, scope, record), or one of the two markers
  bool in_pool;                   // in the pool (not visible to scripts)
};

// _InfoBytesIter: a ready iterator, from the pool when it has one.
PyObject* InfoBytesIterFor(PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope,
                           PyObject* engine, PyObject* ctx, PyObject* prefix_filter);

// ---- _CSingleResolvedIter ----

struct SingleResolvedIterObject;

// Operation table of _CSingleResolvedIter, in slot order.
struct SingleResolvedIterOps {
  int (*Done)(SingleResolvedIterObject* self);
  int (*_Init)(SingleResolvedIterObject* self, PyObject* compound_ibytes, PyObject* default_loc,
               PyObject* default_scope, PyObject* engine, PyObject* ctx, PyObject* prefix_filter);
  int (*_InitWithNameLookupResults)(SingleResolvedIterObject* self, PyObject* lookup_results, PyObject* engine,
                                    PyObject* ctx, PyObject* kind_filter);
  PyObject* (*_PopNextLookupResultAndGetNext)(SingleResolvedIterObject* self);
  PyObject* (*GetNext)(SingleResolvedIterObject* self);  // a CSingleResolvedInfo or the exhausted marker
  int (*_InitSpecializedClsInfo)(SingleResolvedIterObject* self, PyObject* loc, PyObject* scope_name,
                                 PyObject* engine, PyObject* ctx);
};
extern const SingleResolvedIterOps kSingleResolvedIterOps;

struct SingleResolvedIterObject {
  PyObject_HEAD
  const SingleResolvedIterOps* ops;
  PyObject* _fInfoBytesIter;          // _CInfoBytesIter or None
  PyObject* _fSpecializedClsDetails;
  PyObject* _fPendingSingleList;      // always None
  PyObject* lookup_results;           // list or None; read from next_result on (_fRemainingLookupResults)
  Py_ssize_t next_result;
  PyObject* _fEngine;
  PyObject* _fCtx;
  PyObject* _fPrefixFilter;
  bool in_pool;
};

// _ClearedSingleResolvedIter, _SingleResolvedIter and
// _SingleResolvedIterForLookupResults: iterators from the pool when it has
// one.
PyObject* ClearedSingleResolvedIter();
PyObject* SingleResolvedIterFor(PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope,
                                PyObject* engine, PyObject* ctx, PyObject* prefix_filter);
PyObject* SingleResolvedIterForLookupResults(PyObject* lookup_results, PyObject* engine, PyObject* ctx,
                                             PyObject* kind_filter);
// The lookup results as a new list, each checked to be a 3-tuple (TypeError
// or ValueError otherwise): bad results are refused when an iterator is
// made over them, not when it first reads.
PyObject* CheckedLookupResults(PyObject* lookup_results);

// The location an encoded location URL names, of any scheme (a remote
// file's too), or None (a new reference) when none can be made of it.
PyObject* LocationFromEncodedUrl(PyObject* encoded);

// ---- _CNestRecordIter ----

struct NestRecordIter;

// Operation table of _CNestRecordIter, in slot order. Objects are new
// references; other results 0 or -1; flags are truth values.
struct NestRecordIterOps {
  using Self = NestRecordIter;
  using O = PyObject*;
  int (*Done)(Self*);
  int (*_Init)(Self*, O loc, O scope, O engine, O ctx, int include_builtins, int attrib_resolution, int leaf_only,
               int skip_import_star);
  int (*_InitNonBlank)(Self*);
  int (*_AddInstanceScopesToExtraList)(Self*, O loc, O scope);
  int (*_InitForClassAttribResolution)(Self*, O record);
  O (*GetNext)(Self*);  // a record, None, or the exhausted marker
  O (*_GetNextScope)(Self*, O scope_name, O record);  // (next scope name or None, its record or None)
  int (*_AddNonInstanceScopeBasesToExtraList)(Self*, int leaf_is_def);
  O (*_FetchScope)(Self*, O loc, O scope_name, int queue_extras);
  O (*_FetchNonGlobalNoIndexScope)(Self*, O loc, O scope_name, int queue_extras);
  int (*_AddToPendingList)(Self*, O record, int queue_extras);
  int (*_AddExtraToPendingList)(Self*, O record);
  O (*_FetchBuiltins)(Self*);
  int (*_AddImportStarInfoToExtraList)(Self*, O record);
  O (*_GetNestRecordForImportStar)(Self*, O module_loc, O importer);
  int (*_AddImplicitPackageInfoToExtraList)(Self*, O loc);
};
extern const NestRecordIterOps kNestRecordIterOps;

// Object fields hold None (never nullptr) once the object exists. The two
// lists are read first in, first out from their read positions.
struct NestRecordIter {
  PyObject_HEAD
  const NestRecordIterOps* ops;
  PyObject* _fEngine;
  PyObject* _fCtx;
  PyObject* fLeafLoc;
  PyObject* fLeafScope;
  int32_t fLeafIsInstance;
  int32_t fLeafIsClass;
  int32_t _fIncludeBuiltins;
  PyObject* _fNextScope;
  PyObject* _fInfoForNextScope;
  PyObject* _fPendingNextInfoList;
  int32_t _fAttribResolution;
  PyObject* _fRemainingClassScopeList;
  int32_t _fLeafOnly;
  int32_t _fSkipImportStar;
  PyObject* _fPairsSeen;
  // Star-import sources queued so far with only some of their names let
  // through: module location -> set of those names, or None.
  PyObject* star_names_seen;
  Py_ssize_t pending_head;  // the first unread element of _fPendingNextInfoList
  Py_ssize_t class_head;    // the first unread pair of _fRemainingClassScopeList
  int star_depth;           // nesting of star-import sources being queued
  bool in_pool;
};

// _NestRecordIter: a ready iterator, from the pool when it has one.
PyObject* NestRecordIterFor(PyObject* loc, PyObject* scope, PyObject* engine, PyObject* ctx, int include_builtins,
                            int attrib_resolution, int leaf_only, int skip_import_star);
// _IsSequenceOfStrings: 1, 0 (never fails).
int IsSequenceOfStrings(PyObject* seq);


// ---- CNativeTypeSolverImpl ----

// The engine (its layout is public: typesolver_api.h).
using EngineObject = api::NativeTypeSolverObject;

inline bool IsEngine(PyObject* obj) { return Py_TYPE(obj) == vorn::AsType(gState->engine_class); }

// NewContext's script face, for CTypeSolver (engine.cpp) and the engine
// (nativeengine.cpp): the arguments unpacked and handed to the class's own
// NewContext.
inline constexpr vorn::Params kNewContextParams{
    "NewContext", {"end_time=-1.0", "dont_scan=False", "terms_looked_for=()"}, 0};

template <PyObject* (*NewContext)(api::TypeSolverObject* self, double end_time, int dont_scan,
                                  PyObject* terms_looked_for, int)>
PyObject* PyNewContextOf(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kNewContextParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const double end_time = arg[0] ? PyFloat_AsDouble(arg[0]) : -1.0;
  if (end_time == -1.0 && PyErr_Occurred()) return nullptr;
  const int dont_scan = arg[1] ? PyObject_IsTrue(arg[1]) : 0;
  if (dont_scan < 0) return nullptr;
  return NewContext(vorn::As<api::TypeSolverObject>(self), end_time, dont_scan, arg[2], 0);
}

// A fresh context for a caller that gave none; handed back when done.
struct OwnContext {
  PyRef ctx;
  bool own = false;
  ~OwnContext() {
    if (own && ctx) {
      PyObject *type, *value, *traceback;
      PyErr_Fetch(&type, &value, &traceback);
      Done(AsContext(ctx.get()));
      PyErr_Restore(type, value, traceback);
    }
  }
  bool Take(EngineObject* self, PyObject* given) {
    given = Obj(given);
    if (given != Py_None) {
      ctx = PyRef::Borrow(given);
      return true;
    }
    ctx = PyRef::Steal(self->ops()->base.NewContext(&self->base, -1.0, 0, nullptr, 1));
    own = static_cast<bool>(ctx);
    return own;
  }
};

// Resolutions and class details nest through isolated sub-contexts (base
// classes, instance scope lists), which start with no terms looked for:
// this bound on their nesting keeps the native stack from overflowing on a
// long chain of bases or imports. Past it the answer is empty and the
// context is marked "too-many-terms".
inline constexpr int kMaxResolveNesting = 200;
inline int gResolveNesting = 0;

struct NestingGuard {
  bool ok;
  NestingGuard() : ok(gResolveNesting < kMaxResolveNesting) {
    if (ok) ++gResolveNesting;
  }
  ~NestingGuard() {
    if (ok) --gResolveNesting;
  }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  bool entered() const { return ok; }
  // Marks the context (when it is one) for an answer refused. 0 or -1.
  static int Refuse(PyObject* ctx) {
    ctx = Obj(ctx);
    return IsContext(ctx) ? MarkAsIncomplete(AsContext(ctx), gState->too_many_terms.get(), 0) : 0;
  }
};

// The engine's operations (records.cpp), as its table holds them.
PyObject* SingleResolvedInfo(EngineObject* self, PyObject* ibytes, PyObject* loc, PyObject* scope_name,
                             PyObject* condition, int pop_leading);
PyObject* GetLocForNameInImportNamespace(EngineObject* self, PyObject* mod_name, PyObject* from_loc);
PyObject* ResolveInImportNamespace(EngineObject* self, PyObject* loc, PyObject* dotted_name, int last_is_attrib,
                                   PyObject* ctx);

// lookup.cpp
int IsSingleNameToLookup(PyObject* name);  // 1, 0 or -1
PyObject* LookupName(EngineObject* self, PyObject* fully_scoped, PyObject* ctx, int non_none_only,
                     int check_for_dummy_variable, int pyi_file_only);
PyObject* LookupMultiPartName(EngineObject* self, PyObject* term, Py_ssize_t last_dot_pos, PyObject* ctx,
                              int non_none_only, int check_for_dummy_variable, int pyi_file_only);
PyObject* LookupSinglePartName(EngineObject* self, PyObject* fully_scoped, PyObject* ctx, int non_none_only,
                               int check_for_dummy_variable, int pyi_file_only);
PyObject* LookupInSingleScope(EngineObject* self, PyObject* fully_scoped, PyObject* info, int look_in_inst,
                              PyObject* secondary_find_loc, int pyi_only, PyObject* ctx);
PyObject* LookupResultsFromInstInfoBytes(EngineObject* self, PyObject* info, PyObject* name, PyObject* inst_equivs,
                                         PyObject* match_loc, PyObject* secondary_file_loc, PyObject* ctx);

// resolve.cpp
PyObject* Resolve(EngineObject* self, PyObject* fully_scoped, PyObject* ctx);
PyObject* UnwrapTermAndPopPrefixes(EngineObject* self, PyObject* term);
PyObject* ResolveImpl(EngineObject* self, PyObject* fully_scoped, PyObject* ctx);
PyObject* ResolveInitialPart(EngineObject* self, PyObject* part, PyObject* ctx);
PyObject* ResolveUsingLookupName(EngineObject* self, PyObject* term, PyObject* ctx);
int AddResolvedsForPlainEquiv(EngineObject* self, PyObject* resolved, PyObject* single, int as_attrib, PyObject* ctx);
int AddResolvedsForExpressionEquiv(EngineObject* self, PyObject* resolved, PyObject* single,
                                   PyObject* ctx);  // operators.cpp
int AddResolvedsForDefInfoBytes(EngineObject* self, PyObject* resolved, PyObject* single, int as_attrib,
                                PyObject* scope_name, PyObject* ctx);
int AddResolvedsForClassInfoBytes(EngineObject* self, PyObject* resolved, PyObject* single, PyObject* ctx);
int AddResolvedsForTypeHint(EngineObject* self, PyObject* resolved, PyObject* single, PyObject* ctx);
int IsSingleResolvedProperty(EngineObject* self, PyObject* single, PyObject* ctx);
int AddResolvedsForProperty(EngineObject* self, PyObject* resolved, PyObject* single, PyObject* ctx);
int AddResolvedsForLiteral(EngineObject* self, PyObject* resolved, PyObject* cls_name, PyObject* literal,
                           PyObject* loc, PyObject* scope, PyObject* ctx);
PyObject* ResolveInstanceName(EngineObject* self, PyObject* fully_scoped, PyObject* ctx);
int IsStdlibModule(EngineObject* self, PyObject* loc, PyObject* name);
int IsNameBuiltin(EngineObject* self, PyObject* builtin_name, PyObject* loc, PyObject* scope_name, PyObject* ctx);
PyObject* ReduceResolved(EngineObject* self, PyObject* resolved, int keep_any, int keep_hints, PyObject* ctx);
PyObject* GetClassNameOfClassOrInstance(EngineObject* self, PyObject* single);

// typehints.cpp: moving between type hints and the meanings they describe,
// and the typing support's AnyStr test. In a namespace of their own: the
// engine's other files call these through its table.
// The head "Name|n|" at the start of a scope name of one-byte characters:
// ASCII identifier characters, "|", an index of at most 9 digits (a longer
// one is left to the general split, which reads a number of any size), "|".
// The name's length and the head's end, both 0 for any other start;
// canonical when the index is written as str() writes it (no leading zero).
struct PlainHead {
  Py_ssize_t name_length = 0;
  Py_ssize_t end = 0;
  bool canonical = false;
};
PlainHead ReadPlainHead(PyObject* text);

namespace hints {
PyObject* TypeHintForResolved(EngineObject* self, PyObject* resolved, PyObject* loc, PyObject* scope, PyObject* ctx);
int AddForSingleToken(EngineObject* self, PyObject* resolved, PyObject* tok, PyObject* loc, PyObject* scope,
                      PyObject* ctx);
PyObject* TypeHintInfoForLiteral(EngineObject* self, PyObject* literal, PyObject* loc, PyObject* scope, PyObject* ctx);
int ExpandAnyStrInResolved(EngineObject* self, PyObject* resolved, PyObject* ctx);
int ReplaceTypingConstructs(EngineObject* self, PyObject* resolved, PyObject* ctx);
PyObject* ResolveTypeHintTerm(EngineObject* self, PyObject* hint_term, PyObject* ctx);
PyObject* PopPrefixesFromWithinTypeHint(EngineObject* self, PyObject* single, PyObject* ctx);
// The text a hint (str or UTF-8 bytes) is read as: one string literal
// stands for its content, and "A | B" for typing's Union[A, B] (a "|" of a
// scope index, "Foo|0|", joins nothing), also within the parentheses and
// prefixes that pin a hint to where it was written; any other text as
// written. And the term of a hint written in (loc, scope), read so.
PyObject* ReadHintText(PyObject* hint);
PyObject* HintTerm(PyObject* loc, PyObject* scope, PyObject* hint);
}  // namespace hints

// classlookup.cpp: the typing support's class details (first cut) and the
// engine's instance scope lists.
PyObject* FindAllClsOrDefSingles(api::TypingGenericSupportObject* self, PyObject* loc, PyObject* defined_scope_name,
                                 PyObject* kind, PyObject* ctx);
PyObject* GetClassDetailsByName(api::TypingGenericSupportObject* self, PyObject* loc, PyObject* cls_name,
                                PyObject* ctx);
PyObject* GetClassDetails(api::TypingGenericSupportObject* self, PyObject* single_or_resolved, PyObject* ctx);
int RemoveRedundantSingles(api::TypingGenericSupportObject* self, PyObject* resolved);  // 0 or -1
PyObject* BuildInstanceScopeList(EngineObject* self, PyObject* leaf_loc, PyObject* leaf_scope_name, PyObject* ctx);
PyObject* GetInstanceScopeList(EngineObject* self, PyObject* leaf_loc, PyObject* leaf_scope_name, PyObject* ctx);
int AllBasesResolved(EngineObject* self, PyObject* leaf_cls_resolved, PyObject* ctx);  // 1, 0 or -1

// parsing.cpp: the module's parsing functions.
PyObject* ParseTextToNode(PyObject* text);                 // a node or None
PyObject* GetLiteralStringSeqFromParseNode(PyObject* node);  // a list, a tuple or None
PyObject* ParseOneArg(PyObject* arg_text, PyObject* pos_index, int defining);
PyObject* ParseArgs(PyObject* args_text, int defining);   // a list of CArgTextInfo
extern PyMethodDef kParsingRows[];

// reducer.cpp: a new CResolvedReducer set up for the engine, and its
// ReduceResolved.
PyObject* NewReducer(PyObject* engine, int keep_hints, int keep_any);
PyObject* ReduceWithReducer(PyObject* reducer, PyObject* resolved, PyObject* ctx);
// A reduction by a reducer of its own (an idle one set up again when there
// is one), as the engine's ReduceResolved makes it.
PyObject* ReduceWithNewReducer(PyObject* engine, PyObject* resolved, int keep_hints, int keep_any, PyObject* ctx);
int AddReducerClass(PyObject* module);
extern PyMethodDef kReducerRows[];

// invokeddefs.cpp: the defs run when objects are called, and its face.
PyObject* GetDefsInvokedWhenCalled(EngineObject* self, PyObject* obj_resolved, int include_base_object, PyObject* ctx);
extern PyMethodDef kDefsInvokedRows[];

// scoperecords.cpp
PyObject* GetNestRecord(EngineObject* self, PyObject* loc, PyObject* scope_name, PyObject* ctx, int primary_only);

// The typing support's questions that have no script face (typing.cpp):
// whether the name in loc is a typing special form (1, 0 or -1), and the
// record that stands for it (a new reference: a CNestRecord or None).
int TypingIsSpecialFormName(PyObject* support, PyObject* loc, PyObject* name);
PyObject* TypingGetSpecialFormInfo(PyObject* support, PyObject* loc, PyObject* name);

// definedness.cpp
PyObject* IsDefinedProcessCurrentMatch(EngineObject* self, PyObject* record_iter, PyObject* primary_loc,
                                       api::IsDefinedLoopData* data);
PyObject* IsDefinedFromCompleteLoopData(EngineObject* self, PyObject* name, PyObject* key, PyObject* found_loc,
                                        api::IsDefinedLoopData* data);
int GetIsDef(EngineObject* self, PyObject* loc, PyObject* name, PyObject* ctx);
PyObject* IsDefinedInBytes(EngineObject* self, PyObject* fully_scoped, PyObject* compound_ibytes, PyObject* info,
                           int include_used, int local_only, int pyi_only, PyObject* ctx);

// FindCachedResult that also gives the step log stored with the entry
// (steps stays empty on a miss) (resultcache.cpp). With honour_cycles, an
// entry computed on a cycle through a term the asking context is looking
// for reads as a miss, and a hit hands the entry's cycle terms on to the
// asker: the answer is then the one worked out afresh in that chain.
PyObject* FindCachedEntry(ContextCache* self, PyObject* key, PyObject* parent_ctx, PyRef* steps,
                          bool honour_cycles = false);
// Whether a result computed under ctx was cut short by a limit (the term
// bound, the deadline past half the budget), which the cache does not keep:
// 1, 0 or -1 (resultcache.cpp).
int CutShortByLimit(ContextImpl* ctx);
// A new _CContextAwareCache of that name and size (resultcache.cpp).
PyRef MakeContextCache(const char* name, int size);
// Calls destroy() on the object unless it is None. 0, or -1.
int DestroyObject(PyObject* obj);

// The expression half of the engine: trailers (trailers.cpp), calling one
// callable (callables.cpp), parse nodes and operators (operators.cpp), the
// constructor of an instance (constructor.cpp), each with its script face.
PyObject* ResolveGetItem(EngineObject* self, PyObject* base_resolved, PyObject* part, PyObject* ctx);
PyObject* ResolveIterItem(EngineObject* self, PyObject* base_resolved, PyObject* ctx);
PyObject* ResolveGetAttr(EngineObject* self, PyObject* base_found, PyObject* part, PyObject* ctx);
PyObject* ResolveCall(EngineObject* self, PyObject* base_resolved, PyObject* trailer, PyObject* ctx);
PyObject* ResolveSingleCallable(EngineObject* self, PyObject* call_info, PyObject* trailer, PyObject* ctx);
int AddResolvedsForNode(EngineObject* self, PyObject* resolved, PyObject* node, PyObject* loc, PyObject* scope,
                        PyObject* ctx);
int AddResolvedsForOperatorExpressionNode(EngineObject* self, PyObject* resolved, PyObject* op_node, PyObject* loc,
                                          PyObject* scope, PyObject* ctx);
PyObject* FindResolvedForUnaryOperator(EngineObject* self, PyObject* op_str, PyObject* term_node, PyObject* loc,
                                       PyObject* scope, PyObject* ctx);
PyObject* FindResolvedsForSlotResult(EngineObject* self, PyObject* exp_resolved, PyObject* slot_str,
                                     PyObject* arg_value_node, PyObject* ctx);
PyObject* FindConstructorOfInstance(EngineObject* self, PyObject* inst_r, PyObject* step_seq, PyObject* parent_term);
// ParseTextToNode, None when the text does not parse (never raising for it).
PyRef ParseOrNone(PyObject* text);
// The meanings of an expression text parsed into a node, added. 0 or -1.
int AddResolvedsForParsedText(EngineObject* self, PyObject* resolved, PyObject* text, PyObject* loc, PyObject* scope,
                              PyObject* ctx);
// Their script faces, each area's rows in the operation table's order.
extern PyMethodDef kTrailerRows[], kSingleCallableRows[], kOperatorRows[], kConstructorRows[];


// ---- CClassDetailsImpl's all-bases list (classdetails.cpp) ----
//
// A record built by the lookup whose bases are one base followed by that
// base's own bases keeps only that base (all_bases_rest), after the items
// of its list field: a chain of classes each deriving from the previous one
// then holds its ancestry once, not once per class.

// The records of all bases of a class record, in search order (a new
// reference, to be read only): its list field itself when that holds them
// all. The script attribute hands out a copy.
PyObject* AllBaseDetails(api::ClassDetailsObject* d);
// Makes d's all-bases list base followed by base's own all-bases list.
int ShareAllBases(api::ClassDetailsObject* d, PyObject* base);
// Lists of at most this many records are kept once built from a shared one.
inline constexpr Py_ssize_t kKeptAllBasesLength = 64;

// Calls visit(item) for each item of d's all-bases list in order, without
// building the list, until a visit returns non-zero; returns that, or 0.
// The shared records form no cycle (a record shares only a record filled
// before it), so the walk ends.
template <class Visit>
int WalkAllBases(api::ClassDetailsObject* d, Visit&& visit) {
  PyRef current = PyRef::Borrow(reinterpret_cast<PyObject*>(d));
  while (current) {
    auto* const cur = vorn::As<api::ClassDetailsObject>(current.get());
    // Both read first: a visit may keep a built list in the record's field.
    const PyRef items = PyRef::Borrow(Obj(cur->fAllBaseDetailsList));
    const PyRef next = cur->all_bases_rest ? PyRef::Borrow(PyTuple_GET_ITEM(cur->all_bases_rest, 0)) : PyRef();
    for (Py_ssize_t i = 0; PyList_Check(items.get()) && i < PyList_GET_SIZE(items.get()); ++i) {
      const PyRef item = PyRef::Borrow(PyList_GET_ITEM(items.get(), i));
      if (const int stop = visit(item.get())) return stop;
    }
    if (!next) break;
    if (const int stop = visit(next.get())) return stop;
    current = next;
  }
  return 0;
}

// ---- the areas' set-up (each in its own file) ----

// Made ready in table (d)'s order (module.cpp).
int AddInferContextClass(PyObject* module);  // context.cpp
int AddTypeSolverClass(PyObject* module);    // engine.cpp
int AddFilterClass(PyObject* module);        // filter.cpp
int AddInfoBytesIterClass(PyObject* module); // infobytesiter.cpp
int AddSingleResolvedIterClass(PyObject* module);  // resolvediter.cpp
int AddNestRecordIterClass(PyObject* module);      // nestrecorditer.cpp
int AddClassDetailsClass(PyObject* module);  // classdetails.cpp
int AddContextClass(PyObject* module);       // context.cpp
int AddContextCacheClass(PyObject* module);  // resultcache.cpp
int AddSupportClasses(PyObject* module);     // supports.cpp: the typing, special-cased (specialcased.cpp) and callable supports
int AddTypingSupportClass(PyObject* module);  // typing.cpp
PyMethodDef* TypingSupportRows();             // typing.cpp: the typing support's methods, its areas joined
int AddEngineClass(PyObject* module);        // nativeengine.cpp
int AddValueClasses(PyObject* module);       // valuefinder.cpp: the value finder
int AddConditionEvaluatorClass(PyObject* module);  // condition.cpp
// callablesupport.cpp, matchdata.cpp, overloads.cpp: the callable support,
// its match record, the overload records and the annotated faces.
int AddCallableSupportClass(PyObject* module);
int AddMatchDataClass(PyObject* module);
int AddOverloadRecordClasses(PyObject* module);
int AnnotateCallableSupportMethods(PyObject* module);

int BindNativeModules();                     // bindings.cpp
int ImportScriptModules();                   // bindings.cpp
int DefineConstants(PyObject* module);       // constants.cpp: the budget, tables, filters, sentinels, pools
int PublishOtherModulesNames();              // bindings.cpp: other modules' functions, two of their methods

// The method rows of each class, by area, joined where the class's entries
// are published (module.cpp).
extern PyMethodDef kInferContextRows[];
extern PyMethodDef kContextDoneRows[], kContextTimeRows[], kContextScopeRows[], kContextDebugRows[];
extern PyMethodDef kIsolationRows[], kMarkRows[];
extern PyMethodDef kStepLogRows[];
extern PyMethodDef kTypeSolverRows[];
extern PyMethodDef kContextCacheRows[];
extern PyMethodDef kInfoBytesIterRows[];  // infobytesiter.cpp
extern PyMethodDef kSingleResolvedIterRows[];  // resolvediter.cpp
extern PyMethodDef kNestRecordIterRows[], kNestRecordIterFunctionRows[],
    kSequenceOfStringsRows[];  // nestrecorditer.cpp
PyMethodDef* ClassDetailsRows();               // classdetails.cpp: its record and specialisation methods
PyMethodDef* EngineRows();  // nativeengine.cpp: its rows, the areas' joined in
// supports.cpp
extern PyMethodDef kCallableSupportRows[];
extern PyMethodDef kValueFinderRows[];         // valuefinder.cpp
extern PyMethodDef kConditionEvaluatorRows[];  // condition.cpp
extern PyMethodDef kModuleFunctionRows[];  // constants.cpp: _DbgDisableTimeChecks

}  // namespace zorezive::typesolver
