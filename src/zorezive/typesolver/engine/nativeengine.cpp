// CNativeTypeSolverImpl: the inference engine object. Its construction (the
// supports and caches it owns, the analysis manager's components it holds),
// its destruction and cache clearing, NewContext, the 58-slot operation
// table, and the script-visible faces of its own operations (the areas'
// operations keep their faces beside them: trailers, calls, operators, the
// constructor, the defs invoked by a call).
//
// The engine follows the factory's "import-resolution-changed" while it is
// alive and then forgets the locations it memoised for import names.

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

namespace qp = _quickpath_api;
namespace tk = textkit_api;
using api::NativeTypeSolverOps;
using api::TypeSolverObject;

using EngineRefs = vorn::RefFieldsOver<
    EngineObject, vorn::BoundBase<&ds::CDestroyableType>, &EngineObject::_fAnalysisFactory,
    &EngineObject::_fInfoCache, &EngineObject::_fPyEngine, &EngineObject::_fTypingGenericSupport,
    &EngineObject::_fCallableSupport, &EngineObject::_fSpecialCasedTypesSupport, &EngineObject::_fResolvedCache,
    &EngineObject::_fInstanceScopeListCache, &EngineObject::_fBuiltinLocs, &EngineObject::_fPrimaryBuiltinLoc,
    &EngineObject::_fPrimaryLocForImportName, &EngineObject::_fLocCache, &EngineObject::_fSimpleConditionEvaluator,
    &EngineObject::fLog, &EngineObject::_fDbgTermsResolved, &EngineObject::fValueFinder,
    &EngineObject::_fHintReductionCache>;

// EngineObject and EngineSelf, used by the slot functions below, name the same type: pointers of
// either kind are passed where the other is expected without a cast. A plain object pointer has to
// go through this helper, and AsObj is the way back.
EngineObject* Self(PyObject* obj) { return vorn::As<EngineObject>(obj); }
PyObject* AsObj(EngineObject* self) { return reinterpret_cast<PyObject*>(self); }

// ---- NewContext, ClearAllCaches, destruction ----

PyObject* EngineNewContext(TypeSolverObject* self, double end_time, int dont_scan, PyObject* terms_looked_for,
                           int) {
  // A null terms_looked_for stands for "no terms" and becomes the shared empty tuple, so
  // StartContext is handed a real object. The last int parameter is unnamed because it has no
  // effect here; it is there to match the slot's signature.
  PyObject* const terms = terms_looked_for ? terms_looked_for : gState->empty_tuple.get();
  // The engine's logger goes into each context made here. Obj turns a null field into None, and
  // the PyRef holds the object for the length of the StartContext call, so the field may change
  // meanwhile.
  const PyRef log = PyRef::Borrow(Obj(Self(reinterpret_cast<PyObject*>(self))->fLog));
  return StartContext(end_time, terms, Py_None, log.get(), 0, dont_scan, gState->max_triples_to_look_for, 0, Py_None)
      .release();
}

// Empties the three context caches that BuildCache made, then the import memo. It returns 0, or -1
// with the exception set at the first Clear that raises. In that case the caches after it,
// _fBuiltinLocs and the memo are left as they were. The counters and the set of debug terms are
// not reset.
int ClearAllCaches(EngineObject* self) {
  for (PyObject* cache : {self->_fResolvedCache, self->_fInstanceScopeListCache, self->_fHintReductionCache}) {
    cache = Obj(cache);
    // A cache is None between EngineNew and the point in EngineInit that builds it. Skipping it
    // lets this be called on an engine whose __init__ has not run or has failed partway.
    if (cache == Py_None) continue;
    const PyRef done = PyRef::Steal(PyObject_CallMethod(cache, "Clear", nullptr));
    if (!done) return -1;
  }
  SetRef(self->_fBuiltinLocs, NewNone());
  // The memo is emptied in place and not replaced, so whoever already holds the dict sees it empty
  // too. PyDict_Check covers the engine that has not been initialised, whose memo is still None.
  PyObject* const memo = Obj(self->_fPrimaryLocForImportName);
  if (PyDict_Check(memo)) PyDict_Clear(memo);
  return 0;
}

// What the engine owns, in the order it is destroyed: the two result
// caches, the three supports, the value finder, the condition evaluator,
// whose cache watches class signals and would otherwise keep the engine
// reachable, and the cache of hint reductions, which watches them too.
int DestroyOwned(EngineObject* self) {
  // The array copies the field pointers without taking references, and the loop below leaves the
  // fields themselves set. After destruction the engine therefore still refers to its parts; those
  // references go in the type's clear and dealloc.
  PyObject* const owned[] = {self->_fResolvedCache,           self->_fInstanceScopeListCache,
                             self->_fTypingGenericSupport,    self->_fCallableSupport,
                             self->_fSpecialCasedTypesSupport, self->fValueFinder,
                             self->_fSimpleConditionEvaluator, self->_fHintReductionCache};
  for (PyObject* obj : owned) {
    // Destroying a part can run arbitrary code, including code that replaces the engine's field,
    // so a reference is held across the call. Unlike ClearAllCaches, this loop does not skip None,
    // and DestroyObject receives it as it is.
    const PyRef keep = PyRef::Borrow(Obj(obj));
    // The first failure ends the loop, and the parts later in the order stay undestroyed. For
    // example, if _fCallableSupport, the fourth entry, raises, then the two caches and the typing
    // support have been handled, while the value finder, the evaluator and the hint cache have
    // not.
    if (DestroyObject(keep.get()) < 0) return -1;
  }
  return 0;
}

// The engine does not override the destroy slot. It passes the call to the base class's table and
// adds its own teardown through the _destroy_impl method row, which runs DestroyOwned. The base
// table's pointer is read at each call, so kEngineOps does not need its value when the constant is
// initialised.
PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}


using EngineSelf = api::NativeTypeSolverObject;

// From here to the table, the Slot functions mostly give an engine function the exact signature
// its slot needs and pass the arguments straight on. Arguments are not type-checked at this level;
// that is the job of the Py functions further down, so C++ callers of the table must pass values
// that already fit.
PyObject* SlotSingleResolvedInfo(EngineSelf* self, PyObject* ibytes, PyObject* loc, PyObject* scope_name,
                                 PyObject* condition, int pop_leading) {
  return SingleResolvedInfo(self, ibytes, loc, scope_name, condition, pop_leading);
}
PyObject* SlotGetLoc(EngineSelf* self, PyObject* mod_name, PyObject* from_loc) {
  return GetLocForNameInImportNamespace(self, mod_name, from_loc);
}
PyObject* SlotResolveInImport(EngineSelf* self, PyObject* loc, PyObject* dotted_name, int last_is_attrib,
                              PyObject* ctx) {
  return ResolveInImportNamespace(self, loc, dotted_name, last_is_attrib, ctx);
}

// The slot has type_filter first, while SingleResolvedIterFor takes it last. Both are plain object
// pointers, so the compiler would not notice a swap. The context is passed on as given: unlike the
// next iterator slot, this one makes no context when there is none.
PyObject* SlotSingleResolvedInfoIter(EngineSelf* self, PyObject* type_filter, PyObject* ibytes,
                                     PyObject* default_loc, PyObject* default_scope_name, PyObject* ctx) {
  return SingleResolvedIterFor(ibytes, default_loc, default_scope_name, reinterpret_cast<PyObject*>(self), ctx,
                               type_filter);
}

// A context of the engine's own when the caller gave none.
PyRef ContextOrNew(EngineSelf* self, PyObject* ctx) {
  // Null and None both count as "no context". Either way the caller gets a reference it owns, so
  // it need not know whether the context was passed in or made here. An empty PyRef means that
  // making one failed, with the exception set.
  if (ctx && ctx != Py_None) return PyRef::Borrow(ctx);
  return PyRef::Steal(EngineNewContext(&self->base, -1.0, 0, nullptr, 0));
}

PyObject* SlotSingleResolvedIter(EngineSelf* self, PyObject* compound_ibytes, PyObject* default_loc,
                                 PyObject* default_scope, PyObject* prefix_filter, PyObject* ctx) {
  // The input is converted before the context is made, so bad bytes fail without creating one. The
  // converted object is owned by this call and stays alive until the iterator has been set up.
  const PyRef ibytes = PyRef::Steal(tk::AsUtf8(compound_ibytes, 0, PY_SSIZE_T_MAX));
  if (!ibytes) return nullptr;
  const PyRef context = ContextOrNew(self, ctx);
  if (!context) return nullptr;
  return SingleResolvedIterFor(ibytes.get(), default_loc, default_scope, reinterpret_cast<PyObject*>(self),
                               context.get(), prefix_filter);
}

// Turns a list of lookup results into an iterator of resolved symbols. The steps are: get a
// context, check the results, stop early when nothing is defined, normalise the filter, then build
// the iterator. Each step returns null with the exception set when it fails.
PyObject* SlotSingleIterFromLookupResults(EngineSelf* self, PyObject* lookup_results, PyObject* kind_filter,
                                          PyObject* ctx, int defined_only) {
  const PyRef context = ContextOrNew(self, ctx);
  if (!context) return nullptr;
  // Every result is checked here, so a bad one raises in this call.
  const PyRef results = PyRef::Steal(CheckedLookupResults(lookup_results));
  if (!results) return nullptr;
  // defined_only does not drop single results. It asks whether at least one result has something
  // other than None as its first item. With [(None, a), (loc, b)] the second entry sets
  // any_defined and both entries are passed on; with [(None, a)], or an empty list, the caller
  // gets a cleared iterator.
  if (defined_only) {
    bool any_defined = false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(results.get()) && !any_defined; ++i) {
      // The unchecked list and tuple macros rely on CheckedLookupResults having returned a list of
      // tuples. Reading the caller's own lookup_results this way would not be sound, as it may be
      // another kind of object.
      any_defined = PyTuple_GET_ITEM(PyList_GET_ITEM(results.get(), i), 0) != Py_None;
    }
    if (!any_defined) return ClearedSingleResolvedIter();
  }
  PyRef filter = PyRef::Borrow(Obj(kind_filter));
  // The filter may be None, a filter object, or an iterable of kinds. An iterable is expanded into
  // positional arguments, so a list [a, b] becomes filter_class(a, b). When the tuple cannot be
  // made, filter becomes empty, and the one test below covers that failure and a failed call
  // alike.
  if (filter.get() != Py_None && !PyObject_TypeCheck(filter.get(), vorn::AsType(gState->filter_class))) {
    const PyRef kinds = PyRef::Steal(PySequence_Tuple(filter.get()));
    filter = kinds ? PyRef::Steal(PyObject_Call(gState->filter_class.get(), kinds.get(), nullptr)) : PyRef();
    if (!filter) return nullptr;
  }
  return SingleResolvedIterForLookupResults(results.get(), AsObj(self), context.get(), filter.get());
}

PyObject* SlotIsDefinedInBytes(EngineSelf* self, PyObject* fully_scoped, PyObject* compound_ibytes, PyObject* info,
                               int include_used, int local_only, int pyi_only, PyObject* ctx) {
  return IsDefinedInBytes(self, fully_scoped, compound_ibytes, info, include_used, local_only, pyi_only, ctx);
}
// This slot and the next pass a pointer to a C struct that the caller owns and that carries the
// loop's data between steps. A script call could not supply such a pointer, so neither has a
// parameter list or a Py function here.
PyObject* SlotFromCompleteLoopData(EngineSelf* self, PyObject* name, PyObject* key, PyObject* found_loc,
                                   api::IsDefinedLoopData* data) {
  return IsDefinedFromCompleteLoopData(self, name, key, found_loc, data);
}
PyObject* SlotProcessCurrentMatch(EngineSelf* self, PyObject* record_iter, PyObject* primary_loc,
                                  api::IsDefinedLoopData* data) {
  return IsDefinedProcessCurrentMatch(self, record_iter, primary_loc, data);
}

PyObject* SlotGetNestRecord(EngineSelf* self, PyObject* loc, PyObject* scope_name, PyObject* ctx, int primary_only) {
  return GetNestRecord(self, loc, scope_name, ctx, primary_only);
}

// Name lookup (lookup.cpp).
PyObject* SlotLookupName(EngineSelf* self, PyObject* fully_scoped, PyObject* ctx, int non_none_only, int dummy,
                         int pyi_only) {
  // The slot's dummy flag is what the script side calls check_for_dummy_variable. The three flags
  // are plain ints in the fixed order non_none_only, dummy, pyi_only, the same order in which
  // LookupFlags fills its array.
  return LookupName(self, fully_scoped, ctx, non_none_only, dummy, pyi_only);
}
// last_dot_pos sits between the term and the context, which the single-part lookup does not have.
// PyLookupMultiPartName allows for it by starting its flags one argument later.
PyObject* SlotMultiPart(EngineSelf* self, PyObject* term, Py_ssize_t last_dot_pos, PyObject* ctx, int non_none_only,
                        int dummy, int pyi_only) {
  return LookupMultiPartName(self, term, last_dot_pos, ctx, non_none_only, dummy, pyi_only);
}
PyObject* SlotSinglePart(EngineSelf* self, PyObject* fully_scoped, PyObject* ctx, int non_none_only, int dummy,
                         int pyi_only) {
  return LookupSinglePartName(self, fully_scoped, ctx, non_none_only, dummy, pyi_only);
}
// Like the other int slots that answer a question, this gives a negative number for an error with
// the exception set, and otherwise a truth value. Callers must test for a negative number before
// using it as a condition.
int SlotIsSingleName(EngineSelf*, PyObject* name) { return IsSingleNameToLookup(name); }
PyObject* SlotInSingleScope(EngineSelf* self, PyObject* fully_scoped, PyObject* info, int look_in_inst,
                            PyObject* secondary_find_loc, int pyi_only, PyObject* ctx) {
  return LookupInSingleScope(self, fully_scoped, info, look_in_inst, secondary_find_loc, pyi_only, ctx);
}
PyObject* SlotFromInstInfo(EngineSelf* self, PyObject* info, PyObject* name, PyObject* inst_equivs,
                           PyObject* match_loc, PyObject* secondary_file_loc, PyObject* ctx) {
  return LookupResultsFromInstInfoBytes(self, info, name, inst_equivs, match_loc, secondary_file_loc, ctx);
}

// The list has two slots, this one for the cached answer and the next for building it afresh.
// Callers that want a shared result belong here, and changes to how the records are collected
// belong in BuildInstanceScopeList.
PyObject* SlotGetInstanceScopeList(EngineSelf* self, PyObject* loc, PyObject* scope, PyObject* ctx) {
  return GetInstanceScopeList(self, loc, scope, ctx);
}
PyObject* SlotBuildInstanceScopeList(EngineSelf* self, PyObject* loc, PyObject* scope, PyObject* ctx) {
  return BuildInstanceScopeList(self, loc, scope, ctx);
}

// The scope iterator over the leaf, star imports followed.
PyObject* SlotNestRecordIter(EngineSelf* self, PyObject* leaf_loc, PyObject* leaf_scope_name, int for_attrib,
                             int leaf_only, int include_builtins, PyObject* ctx) {
  // The order of the flags changes here: the slot takes for_attrib, leaf_only, include_builtins,
  // while NestRecordIterFor takes include_builtins, for_attrib, leaf_only. All are ints, so a slip
  // would compile and quietly change which scopes are visited. A null ctx is turned into None
  // first.
  return NestRecordIterFor(leaf_loc, leaf_scope_name, AsObj(self), Obj(ctx), include_builtins, for_attrib,
                           leaf_only, 0);
}

int SlotGetIsDef(EngineSelf* self, PyObject* loc, PyObject* name, PyObject* ctx) {
  return GetIsDef(self, loc, name, ctx);
}

// Resolution (resolve.cpp; the trailers, calls and parse nodes have files
// of their own).
PyObject* SlotResolve(TypeSolverObject* self, PyObject* fully_scoped, PyObject* ctx, int) {
  // Resolve belongs to the base solver's part of the table, so self arrives as the base object and
  // has to be converted to the engine. The unnamed last int is ignored; it is only there for the
  // slot's signature.
  return Resolve(Self(reinterpret_cast<PyObject*>(self)), fully_scoped, ctx);
}
PyObject* SlotUnwrap(EngineSelf* self, PyObject* term) { return UnwrapTermAndPopPrefixes(self, term); }
PyObject* SlotResolveImpl(EngineSelf* self, PyObject* fully_scoped, PyObject* ctx) {
  return ResolveImpl(self, fully_scoped, ctx);
}
PyObject* SlotInitialPart(EngineSelf* self, PyObject* part, PyObject* ctx) { return ResolveInitialPart(self, part, ctx); }
int SlotIsStdlibModule(EngineSelf* self, PyObject* loc, PyObject* name) { return IsStdlibModule(self, loc, name); }
int SlotIsNameBuiltin(EngineSelf* self, PyObject* name, PyObject* loc, PyObject* scope, PyObject* ctx) {
  return IsNameBuiltin(self, name, loc, scope, ctx);
}
PyObject* SlotUsingLookupName(EngineSelf* self, PyObject* term, PyObject* ctx) {
  return ResolveUsingLookupName(self, term, ctx);
}
// The slots that take a resolved set work by adding to the caller's set and return an int, not a
// new set. A negative value means an exception is set, and the set may then already hold part of
// the additions.
int SlotPlainEquiv(EngineSelf* self, PyObject* resolved, PyObject* single, int as_attrib, PyObject* ctx) {
  return AddResolvedsForPlainEquiv(self, resolved, single, as_attrib, ctx);
}
int SlotExpressionEquiv(EngineSelf* self, PyObject* resolved, PyObject* single, PyObject* ctx) {
  return AddResolvedsForExpressionEquiv(self, resolved, single, ctx);
}
int SlotDefInfo(EngineSelf* self, PyObject* resolved, PyObject* single, int as_attrib, PyObject* scope_name,
                PyObject* ctx) {
  return AddResolvedsForDefInfoBytes(self, resolved, single, as_attrib, scope_name, ctx);
}
int SlotClassInfo(EngineSelf* self, PyObject* resolved, PyObject* single, PyObject* ctx) {
  return AddResolvedsForClassInfoBytes(self, resolved, single, ctx);
}
int SlotTypeHint(EngineSelf* self, PyObject* resolved, PyObject* single, PyObject* ctx) {
  return AddResolvedsForTypeHint(self, resolved, single, ctx);
}
// Unlike the neighbouring adders, the non-negative result carries an answer: whether the single
// was a property. That is why PyProperty turns it into a bool and PyAdder, which answers None, is
// not used for it.
int SlotProperty(EngineSelf* self, PyObject* resolved, PyObject* single, PyObject* ctx) {
  return AddResolvedsForProperty(self, resolved, single, ctx);
}
int SlotIsProperty(EngineSelf* self, PyObject* single, PyObject* ctx) {
  return IsSingleResolvedProperty(self, single, ctx);
}
int SlotLiteral(EngineSelf* self, PyObject* resolved, PyObject* cls_name, PyObject* literal, PyObject* loc,
                PyObject* scope, PyObject* ctx) {
  return AddResolvedsForLiteral(self, resolved, cls_name, literal, loc, scope, ctx);
}
PyObject* SlotInstanceName(EngineSelf* self, PyObject* fully_scoped, PyObject* ctx) {
  return ResolveInstanceName(self, fully_scoped, ctx);
}
// Here the reduced set is the return value, so failure is a null pointer and not a negative int as
// with the adders around it. keep_any and keep_hints must already be plain ints; PyReduceResolved
// turns script values into them.
PyObject* SlotReduce(EngineSelf* self, PyObject* resolved, int keep_any, int keep_hints, PyObject* ctx) {
  return ReduceResolved(self, resolved, keep_any, keep_hints, ctx);
}
PyObject* SlotClassName(EngineSelf* self, PyObject* single) { return GetClassNameOfClassOrInstance(self, single); }
// Type hints (typehints.cpp).
PyObject* SlotHintForResolved(EngineSelf* self, PyObject* resolved, PyObject* loc, PyObject* scope, PyObject* ctx) {
  return hints::TypeHintForResolved(self, resolved, loc, scope, ctx);
}
int SlotSingleToken(EngineSelf* self, PyObject* resolved, PyObject* tok, PyObject* loc, PyObject* scope,
                    PyObject* ctx) {
  return hints::AddForSingleToken(self, resolved, tok, loc, scope, ctx);
}
PyObject* SlotHintInfoForLiteral(EngineSelf* self, PyObject* literal, PyObject* loc, PyObject* scope, PyObject* ctx) {
  return hints::TypeHintInfoForLiteral(self, literal, loc, scope, ctx);
}
int SlotExpandAnyStr(EngineSelf* self, PyObject* resolved, PyObject* ctx) {
  return hints::ExpandAnyStrInResolved(self, resolved, ctx);
}
int SlotReplaceTyping(EngineSelf* self, PyObject* resolved, PyObject* ctx) {
  return hints::ReplaceTypingConstructs(self, resolved, ctx);
}
// From this slot on, the answer is again an owned object or null. Do not confuse it with the two
// int slots above it, which change a set in place and signal failure with a negative number.
PyObject* SlotHintTerm(EngineSelf* self, PyObject* hint_term, PyObject* ctx) {
  return hints::ResolveTypeHintTerm(self, hint_term, ctx);
}
PyObject* SlotPopPrefixes(EngineSelf* self, PyObject* single, PyObject* ctx) {
  return hints::PopPrefixesFromWithinTypeHint(self, single, ctx);
}

// The table, one slot a line in slot order.
const NativeTypeSolverOps kEngineOps{
    {{InheritedDestroy}, EngineNewContext, SlotResolve},
    SlotGetNestRecord,
    SlotSingleResolvedInfoIter,
    SlotSingleResolvedInfo,
    SlotGetLoc,
    SlotResolveInImport,
    SlotUnwrap,
    SlotResolveImpl,
    SlotInitialPart,
    ResolveGetItem,
    ResolveIterItem,
    ResolveGetAttr,
    ResolveCall,
    ResolveSingleCallable,
    SlotIsStdlibModule,
    SlotIsNameBuiltin,
    SlotUsingLookupName,
    SlotPlainEquiv,
    SlotExpressionEquiv,
    AddResolvedsForNode,
    AddResolvedsForOperatorExpressionNode,
    FindResolvedForUnaryOperator,
    FindResolvedsForSlotResult,
    SlotDefInfo,
    SlotClassInfo,
    SlotTypeHint,
    FindConstructorOfInstance,
    SlotProperty,
    SlotIsProperty,
    SlotLiteral,
    SlotHintForResolved,
    SlotSingleToken,
    SlotHintInfoForLiteral,
    SlotInstanceName,
    SlotLookupName,
    SlotMultiPart,
    SlotSinglePart,
    SlotGetInstanceScopeList,
    SlotBuildInstanceScopeList,
    SlotNestRecordIter,
    SlotIsSingleName,
    SlotInSingleScope,
    SlotFromInstInfo,
    SlotSingleResolvedIter,
    SlotSingleIterFromLookupResults,
    SlotGetIsDef,
    SlotIsDefinedInBytes,
    SlotFromCompleteLoopData,
    SlotProcessCurrentMatch,
    SlotReduce,
    SlotClassName,
    SlotExpandAnyStr,
    SlotReplaceTyping,
    SlotHintTerm,
    SlotPopPrefixes,
    GetDefsInvokedWhenCalled,
};

// ---- construction ----

PyObject* EngineNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // Allocation is left to the base class, so its own fields are set up by its rules. Construction
  // arguments are passed along here although the engine's own parameters are read in EngineInit.
  PyObject* const obj = ds::CDestroyableType->tp_new(type, args, kwargs);
  if (!obj) return nullptr;
  EngineObject* const self = Self(obj);
  // The base class's tp_new knows nothing of the engine's table, so the pointer is set here,
  // before other code can see the object. It points at the innermost first member of kEngineOps,
  // which has the same address as the whole table, and ops() gives the engine's view of it.
  // Without this line, calls through ops() would not reach the engine's slots.
  self->base.base.ops = &kEngineOps.base.base;
  // Fresh object fields start as null, and this gives each one None, so an engine whose __init__
  // has not run can still be inspected, cleared and destroyed. The 17 fields are the same ones
  // EngineRefs names. A new object field has to be added to both lists: here so it is never null
  // after creation, there so the garbage collector sees it.
  for (PyObject** field : {&self->_fAnalysisFactory, &self->_fInfoCache, &self->_fPyEngine,
                           &self->_fTypingGenericSupport, &self->_fCallableSupport,
                           &self->_fSpecialCasedTypesSupport, &self->_fResolvedCache,
                           &self->_fInstanceScopeListCache, &self->_fBuiltinLocs, &self->_fPrimaryBuiltinLoc,
                           &self->_fPrimaryLocForImportName, &self->_fLocCache, &self->_fSimpleConditionEvaluator,
                           &self->fLog, &self->_fDbgTermsResolved, &self->fValueFinder,
                           &self->_fHintReductionCache}) {
    *field = NewNone();
  }
  return obj;
}

// The value of attribute `name` of ana_mgr, which must be an instance of
// `type` or None (TypeError "Cannot convert U to T" otherwise).
PyRef ReadChecked(PyObject* owner, const char* name, PyTypeObject* type) {
  // The owner is the analysis manager for the two caches and the Python-level engine for the
  // logger. A failed attribute read skips the type check and falls through to the return, so the
  // caller sees an empty PyRef with the original exception set. None passes the check, since these
  // components are optional.
  PyRef value = PyRef::Steal(PyObject_GetAttrString(owner, name));
  if (value && value.get() != Py_None && !PyObject_TypeCheck(value.get(), type)) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(value.get())->tp_name, type->tp_name);
    return PyRef();
  }
  return value;
}

// One of the engine's parts, built with these arguments.
bool Build(PyObject*& field, const PyRef& cls, std::initializer_list<PyObject*> args) {
  // The argument list holds borrowed pointers and PyTuple_SET_ITEM takes over a reference, so each
  // one is given a new reference first. Omitting NewRef would release the caller's objects when
  // the tuple is freed.
  const PyRef tuple = PyRef::Steal(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
  if (!tuple) return false;
  Py_ssize_t i = 0;
  for (PyObject* arg : args) PyTuple_SET_ITEM(tuple.get(), i++, NewRef(arg));
  // The field is touched only once the object exists. When the constructor raises, the field keeps
  // its earlier value, None on a first __init__, and the caller gets false with the exception set.
  PyObject* const made = PyObject_Call(cls.get(), tuple.get(), nullptr);
  if (!made) return false;
  SetRef(field, made);
  return true;
}

// Makes one context cache and stores it in the field. It is used for the resolved cache, the
// instance scope list cache and the hint reduction cache, which are the three that ClearAllCaches
// empties; a cache added with this helper should be added there and to DestroyOwned as well. On
// failure the field is unchanged.
bool BuildCache(PyObject*& field, const char* name) {
  PyRef cache = MakeContextCache(name, 40000);
  if (!cache) return false;
  SetRef(field, cache.release());
  return true;
}

// The handler of the factory's "import-resolution-changed": the memo of
// import names is out of date.
PyObject* OnImportResolutionChanged(PyObject* self, PyObject*) {
  // Only the import memo is cleared; the resolved, scope list and hint caches are left alone. The
  // signal's arguments are not read, so the handler works whatever the factory sends with it. The
  // dict check guards against a memo that is still None.
  PyObject* const memo = Obj(Self(self)->_fPrimaryLocForImportName);
  if (PyDict_Check(memo)) PyDict_Clear(memo);
  return NewNone();
}

// PyCFunction_New keeps a pointer to this definition and does not copy it, so it must have static
// storage. A local variable in FollowImportResolution would leave the handler pointing at a dead
// stack frame.
PyMethodDef kImportChangedHandler = {"on_import_resolution_changed", OnImportResolutionChanged, METH_VARARGS,
                                     nullptr};

// Connects the handler to the factory's signal and returns 0, or -1 with the exception set. An
// engine whose factory is None has nothing to follow and succeeds, so its memo is emptied only by
// ClearAllCaches.
int FollowImportResolution(EngineObject* self) {
  PyObject* const factory = Obj(self->_fAnalysisFactory);
  if (factory == Py_None) return 0;
  // The handler is a builtin function with the engine as its self, which is how
  // OnImportResolutionChanged finds the memo. It holds a strong reference to the engine. The
  // engine is also passed to connect_while_alive as the object whose life bounds the connection.
  const PyRef handler = PyRef::Steal(PyCFunction_New(&kImportChangedHandler, AsObj(self)));
  // If the handler could not be made, the connection is not tried and record stays empty, so the
  // single test at the end covers both failures. The object that connect_while_alive returns is
  // checked for success and then let go.
  const PyRef record = handler ? PyRef::Steal(PyObject_CallMethod(factory, "connect_while_alive", "sOO",
                                                                  "import-resolution-changed", handler.get(),
                                                                  AsObj(self)))
                               : PyRef();
  return record ? 0 : -1;
}

// Both parameters are required. The same object serves twice: EngineInit unpacks its arguments
// with it, and the type's docstring slot takes the signature from it, so the two cannot drift
// apart.
constexpr vorn::Params kEngineInitParams{"__init__", {"py_engine", "ana_mgr"}};

// Fills the engine in a fixed order: what it borrows from the manager first, then the supports and
// caches, then the evaluator, logger and finder, and last the signal connection. Several parts
// receive the half-built engine in their constructors, so moving a step changes what they can see.
// On failure it returns -1 and keeps the fields set so far, which the type's dealloc releases.
int EngineInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[2];
  if (!kEngineInitParams.Unpack(args, kwargs, arg)) return -1;
  EngineObject* const self = Self(obj);
  PyObject* const py_engine = arg[0];
  PyObject* const ana_mgr = arg[1];
  // The base class gets an empty argument tuple because py_engine and ana_mgr mean nothing to it.
  // It runs first so that the inherited part is ready before the supports are handed the engine.
  if (ds::CDestroyableType->tp_init(obj, gState->empty_tuple.get(), nullptr) < 0) return -1;
  // The factory is stored as it comes, without the type check that the two caches get from
  // ReadChecked. A missing attribute fails __init__, while a factory that is None is accepted and
  // only means that no signal is followed.
  PyRef factory = PyRef::Steal(PyObject_GetAttrString(ana_mgr, "fAnalysisFactory"));
  if (!factory) return -1;
  SetRef(self->_fAnalysisFactory, factory.release());
  PyRef info_cache = ReadChecked(ana_mgr, "fInfoCache", nr::InfoCacheClass);
  if (!info_cache) return -1;
  SetRef(self->_fInfoCache, info_cache.release());
  PyRef loc_cache = ReadChecked(ana_mgr, "fLocCache", nf::LocationCacheType);
  if (!loc_cache) return -1;
  SetRef(self->_fLocCache, loc_cache.release());
  // This is set before the first Build, together with the factory and the two manager caches, so
  // that a support can already read all four from the engine inside its constructor.
  SetRef(self->_fPyEngine, NewRef(py_engine));
  const State& s = *gState;
  // The operands of || run left to right and stop at the first failure. The order matters because
  // the callable and special-cased supports are given the typing support, which the first Build
  // has just stored; put earlier, they would be given None on a first __init__. On a first run the
  // two caches, the evaluator, the logger and the value finder are also still None while the
  // supports are constructed.
  if (!Build(self->_fTypingGenericSupport, s.typing_support_class, {obj, ana_mgr}) ||
      !Build(self->_fCallableSupport, s.callable_support_class, {obj, self->_fTypingGenericSupport}) ||
      !Build(self->_fSpecialCasedTypesSupport, s.special_cased_support_class,
             {obj, self->_fTypingGenericSupport}) ||
      !BuildCache(self->_fResolvedCache, "_fResolvedCache") ||
      !BuildCache(self->_fInstanceScopeListCache, "_fInstanceScopeListCache")) {
    return -1;
  }
  SetRef(self->_fBuiltinLocs, NewNone());
  // The set is only attempted when the dict was made, so a null terms covers both failures.
  // Py_XDECREF then frees the dict if it exists and does nothing if it does not. Neither field is
  // assigned until both objects are there, and SetRef takes over each reference.
  PyObject* const memo = PyDict_New();
  PyObject* const terms = memo ? PySet_New(nullptr) : nullptr;
  if (!terms) {
    Py_XDECREF(memo);
    return -1;
  }
  SetRef(self->_fPrimaryLocForImportName, memo);
  // The debug switches start off and can be changed from script later, as they are the two
  // writable members. The set for the terms is created in any case, so switching on the saving
  // needs no further setup.
  self->_fDbgLogCacheMisses = false;
  self->_fDbgSaveAllTermsResolved = false;
  SetRef(self->_fDbgTermsResolved, terms);
  // The counters are set to zero here and not in ClearAllCaches, so they count over the life of
  // the engine since its __init__, through cache clearing.
  self->_fResolveCount = self->_fIncompleteResolveCount = self->_fResolveImplCount = 0;
  // The evaluator is given the engine, as are the supports and the value finder. At this point the
  // caches, the memo, the debug fields and the counters are in place, while the logger, the value
  // finder and the hint cache are not yet.
  if (!Build(self->_fSimpleConditionEvaluator, s.condition_evaluator_class, {obj})) return -1;
  // The logger comes from py_engine, while the other checked components come from ana_mgr.
  // EngineNewContext hands this field to each context it starts, so None here means contexts
  // started with None as their log.
  PyRef log = ReadChecked(py_engine, "fLog", qp::LoggerClass);
  if (!log) return -1;
  SetRef(self->fLog, log.release());
  if (!Build(self->fValueFinder, s.value_finder_class, {obj})) return -1;
  if (!BuildCache(self->_fHintReductionCache, "_fHintReductionCache")) return -1;
  // Connecting comes last, so the factory only ever learns of an engine whose parts were all
  // built. When an earlier step fails, no handler has been connected that would need to be undone.
  // A failure to connect fails __init__ itself.
  return FollowImportResolution(self);
}

// ---- script-visible methods ----

PyObject* PyDestroyImpl(PyObject* self, PyObject*) { return vorn::NewNoneOrNull(DestroyOwned(Self(self))); }

// NewNoneOrNull maps the int convention of the C++ side to the script's: a negative result becomes
// null, so the pending exception is raised, and otherwise the call answers None.
PyObject* PyClearAllCaches(PyObject* self, PyObject*) {
  return vorn::NewNoneOrNull(ClearAllCaches(Self(self)));
}

// The script function is generated from a template shared outside this class, with
// EngineNewContext plugged in. Both the script method and ContextOrNew therefore end up in the
// same function, and a change there affects contexts made either way.
constexpr auto PyNewContext = &PyNewContextOf<EngineNewContext>;

// The parameter lists of the operation table's script faces, in its order.
constexpr vorn::Params kResolveParams{"Resolve", {"fully_scoped", "ctx=None"}, 1};
// The trailing number is how many leading arguments are required, here loc and scope_name; a list
// without it requires them all. An omitted optional argument arrives as a null pointer. The
// default written after "=" does not fill it in: each Py function supplies the value itself, so
// the text here and the number in the code must be changed together.
constexpr vorn::Params kGetNestRecordParams{"GetNestRecord", {"loc", "scope_name", "ctx=None", "primary_only=False"},
                                            2};
constexpr vorn::Params kSingleResolvedInfoIterParams{
    "_SingleResolvedInfoIter", {"type_filter", "ibytes", "default_loc", "default_scope_name", "ctx"}};
// pop_leading=True is matched by Flag(arg[4], 1) in PySingleResolvedInfo, and condition=None by
// the Obj call there. Three arguments are required, so indexes 3 and 4 are the ones that can be
// null.
constexpr vorn::Params kSingleResolvedInfoParams{
    "_SingleResolvedInfo", {"ibytes", "loc", "scope_name", "condition=None", "pop_leading=True"}, 3};
constexpr vorn::Params kGetLocParams{"GetLocForNameInImportNamespace", {"mod_name", "from_loc"}};
constexpr vorn::Params kResolveInImportParams{
    "ResolveInImportNamespace", {"loc", "dotted_name", "last_is_attrib", "ctx=None"}, 3};
constexpr vorn::Params kUnwrapParams{"_UnwrapTermAndPopPrefixes", {"term"}};
constexpr vorn::Params kResolveImplParams{"_ResolveImpl", {"fully_scoped", "ctx"}};
constexpr vorn::Params kResolveInitialPartParams{"_ResolveInitialPart", {"part", "ctx"}};
constexpr vorn::Params kIsStdlibModuleParams{"IsStdlibModule", {"loc", "name"}};
constexpr vorn::Params kIsNameBuiltinParams{"_IsNameBuiltin", {"builtin_name", "loc", "scope_name", "ctx"}};
constexpr vorn::Params kResolveUsingLookupNameParams{"_ResolveUsingLookupName", {"term", "ctx"}};
constexpr vorn::Params kPlainEquivParams{"_AddResolvedsForPlainEquiv", {"resolved", "single", "as_attrib", "ctx"}};
constexpr vorn::Params kExpressionEquivParams{"_AddResolvedsForExpressionEquiv", {"resolved", "single", "ctx"}};
constexpr vorn::Params kDefInfoParams{"_AddResolvedsForDefInfoBytes",
                                      {"resolved", "single", "as_attrib", "scope_name", "ctx"}};
constexpr vorn::Params kClassInfoParams{"_AddResolvedsForClassInfoBytes", {"resolved", "single", "ctx"}};
constexpr vorn::Params kTypeHintParams{"_AddResolvedsForTypeHint", {"resolved", "single", "ctx"}};
constexpr vorn::Params kPropertyParams{"_AddResolvedsForProperty", {"resolved", "single", "ctx"}};
constexpr vorn::Params kIsPropertyParams{"IsSingleResolvedProperty", {"single", "ctx"}};
constexpr vorn::Params kLiteralParams{"_AddResolvedsForLiteral",
                                      {"resolved", "cls_name", "literal", "loc", "scope", "ctx"}};
constexpr vorn::Params kHintForResolvedParams{"_TypeHintForResolved", {"resolved", "loc", "scope", "ctx"}};
constexpr vorn::Params kSingleTokenParams{"_AddForSingleToken", {"resolved", "tok", "loc", "scope", "ctx"}};
constexpr vorn::Params kHintInfoForLiteralParams{"_TypeHintInfoForLiteral", {"literal", "loc", "scope", "ctx"}};
constexpr vorn::Params kInstanceNameParams{"_ResolveInstanceName", {"fully_scoped", "ctx"}};
// The last three defaults, False, True, False, have to agree with the array {0, 1, 0} in
// LookupFlags. The same holds for the multi-part and single-part lists below, which share that
// helper.
constexpr vorn::Params kLookupNameParams{
    "LookupName",
    {"fully_scoped", "ctx=None", "non_none_only=False", "check_for_dummy_variable=True", "pyi_file_only=False"},
    1};
constexpr vorn::Params kMultiPartParams{"_LookupMultiPartName",
                                        {"term", "last_dot_pos", "ctx=None", "non_none_only=False",
                                         "check_for_dummy_variable=True", "pyi_file_only=False"},
                                        2};
constexpr vorn::Params kSinglePartParams{
    "_LookupSinglePartName",
    {"fully_scoped", "ctx=None", "non_none_only=False", "check_for_dummy_variable=True", "pyi_file_only=False"},
    1};
constexpr vorn::Params kGetInstanceScopeListParams{"_GetInstanceScopeList",
                                                   {"leaf_loc", "leaf_scope_name", "ctx"}};
constexpr vorn::Params kBuildInstanceScopeListParams{"_BuildInstanceScopeList",
                                                     {"leaf_loc", "leaf_scope_name", "ctx"}};
// for_attrib is required, and the two flags after it default to False and True. PyNestRecordIter
// repeats these values in its defaults array, where for_attrib has an entry only to keep the
// indexes aligned.
constexpr vorn::Params kNestRecordIterParams{
    "NestRecordIter",
    {"leaf_loc", "leaf_scope_name", "for_attrib", "leaf_only=False", "include_builtins=True", "ctx=None"},
    3};
constexpr vorn::Params kSingleNameParams{"_IsSingleNameToLookup", {"name"}};
constexpr vorn::Params kLookupInSingleScopeParams{
    "__LookupInSingleScope", {"fully_scoped", "info", "look_in_inst", "secondary_find_loc", "pyi_only", "ctx"}};
constexpr vorn::Params kFromInstInfoParams{
    "__LookupResultsFromInstInfoBytes",
    {"info", "name", "inst_equivs", "match_loc", "secondary_file_loc", "ctx"}};
constexpr vorn::Params kSingleResolvedIterParams{
    "SingleResolvedIter", {"compound_ibytes", "default_loc", "default_scope", "prefix_filter=None", "ctx=None"}, 3};
// The filter of this method may be an iterable of kinds as well as a filter object, unlike
// prefix_filter in the list above, which must be a filter object or None. defined_only is on
// unless the caller turns it off.
constexpr vorn::Params kFromLookupResultsParams{
    "SingleIterFromLookupResults", {"lookup_results", "kind_filter=None", "ctx=None", "defined_only=True"}, 1};
constexpr vorn::Params kGetIsDefParams{"GetIsDef", {"loc", "name", "ctx"}};
constexpr vorn::Params kIsDefinedInBytesParams{
    "_IsDefinedInBytes",
    {"fully_scoped", "compound_ibytes", "info", "include_used", "local_only", "pyi_only", "ctx"}};
constexpr vorn::Params kReduceResolvedParams{"ReduceResolved",
                                             {"resolved", "keep_any=False", "keep_hints=False", "ctx=None"}, 1};
constexpr vorn::Params kClassNameParams{"_GetClassNameOfClassOrInstance", {"single"}};
constexpr vorn::Params kExpandAnyStrParams{"_ExpandAnyStrInResolved", {"resolved", "ctx"}};
constexpr vorn::Params kReplaceTypingParams{"_ReplaceTypingConstructs", {"resolved", "ctx"}};
constexpr vorn::Params kHintTermParams{"_ResolveTypeHintTerm", {"hint_term", "ctx"}};
constexpr vorn::Params kPopPrefixesParams{"_PopPrefixesFromWithinTypeHint", {"single", "ctx"}};
// AllBasesResolved has no slot in the operation table, so its list stands after the table's own
// and its row goes into kLifeRows with the other methods outside the table.
constexpr vorn::Params kAllBasesResolvedParams{"AllBasesResolved", {"leaf_cls_resolved", "ctx=None"}, 1};

// Truth of an optional flag argument (nullptr: its default).
int Flag(PyObject* arg, int default_value) { return arg ? PyObject_IsTrue(arg) : default_value; }

// The script side of _SingleResolvedInfo. It checks the types of ibytes and condition and turns
// pop_leading into an int; loc and scope_name go through unchecked. It calls the C++ function
// directly, which is what the slot does too.
PyObject* PySingleResolvedInfo(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[5];
  if (!kSingleResolvedInfoParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!PyBytes_Check(arg[0])) {
    PyErr_Format(PyExc_TypeError, "Argument 'ibytes' has incorrect type (expected bytes, got %.200s)",
                 Py_TYPE(arg[0])->tp_name);
    return nullptr;
  }
  // An omitted condition is null, and PyBytes_Check would dereference it, so it is turned into
  // None before the test. Null and None then mean the same to the function that is called.
  PyObject* const condition = Obj(arg[3]);
  if (condition != Py_None && !PyBytes_Check(condition)) {
    PyErr_Format(PyExc_TypeError, "Argument 'condition' has incorrect type (expected bytes, got %.200s)",
                 Py_TYPE(condition)->tp_name);
    return nullptr;
  }
  // Flag can run the argument's own __bool__, which may raise. A negative value reports that, and
  // passing it on would make a failed test look like "true".
  const int pop_leading = Flag(arg[4], 1);
  if (pop_leading < 0) return nullptr;
  return SingleResolvedInfo(Self(self), arg[0], arg[1], arg[2], condition, pop_leading);
}

PyObject* PyGetLoc(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kGetLocParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // None is let through as a module name along with str; the lookup function is the one to decide
  // what it means. from_loc is not checked here.
  if (arg[0] != Py_None && !PyUnicode_Check(arg[0])) {
    PyErr_Format(PyExc_TypeError, "Argument 'mod_name' has incorrect type (expected str, got %.200s)",
                 Py_TYPE(arg[0])->tp_name);
    return nullptr;
  }
  return GetLocForNameInImportNamespace(Self(self), arg[0], arg[1]);
}

PyObject* PyResolveInImport(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kResolveInImportParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // ctx is the one optional argument. It is seen as None by the type check, while the call below
  // passes the raw pointer, which is null when the argument was omitted. loc and dotted_name are
  // passed without a check.
  if (!vorn::CheckInstanceArg(Obj(arg[3]), vorn::AsType(gState->context_class), "ctx")) return nullptr;
  const int last_is_attrib = PyObject_IsTrue(arg[2]);
  if (last_is_attrib < 0) return nullptr;
  return ResolveInImportNamespace(Self(self), arg[0], arg[1], last_is_attrib, arg[3]);
}

// Wraps the value with Obj so that an omitted filter is checked as None. It is used where a
// ready-made filter object is needed, and not for kind_filter, which
// SlotSingleIterFromLookupResults can build from an iterable.
bool CheckFilterArg(PyObject* value, const char* name) {
  return vorn::CheckInstanceArg(Obj(value), vorn::AsType(gState->filter_class), name);
}

PyObject* PySingleResolvedInfoIter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[5];
  if (!kSingleResolvedInfoIterParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // All five arguments are required here, so arg[4] cannot be null. The checks run left to right
  // and the first one to fail has set the TypeError, which is why the body only returns.
  if (!CheckFilterArg(arg[0], "type_filter") || !vorn::CheckInstanceArg(arg[4], vorn::AsType(gState->context_class), "ctx")) {
    return nullptr;
  }
  if (arg[1] != Py_None && !PyBytes_Check(arg[1])) {
    PyErr_Format(PyExc_TypeError, "Argument 'ibytes' has incorrect type (expected bytes, got %.200s)",
                 Py_TYPE(arg[1])->tp_name);
    return nullptr;
  }
  return SlotSingleResolvedInfoIter(Self(self), arg[0], arg[1], arg[2], arg[3], arg[4]);
}

PyObject* PySingleResolvedIter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[5];
  if (!kSingleResolvedIterParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!CheckFilterArg(arg[3], "prefix_filter") || !vorn::CheckInstanceArg(arg[4], vorn::AsType(gState->context_class), "ctx")) {
    return nullptr;
  }
  // compound_ibytes is not checked here because the slot function converts it and raises when it
  // cannot. The two optional arguments are turned from null into None, and a None context makes
  // the slot start one of its own.
  return SlotSingleResolvedIter(Self(self), arg[0], arg[1], arg[2], Obj(arg[3]), Obj(arg[4]));
}

PyObject* PySingleIterFromLookupResults(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames) {
  PyObject* arg[4];
  if (!kFromLookupResultsParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // kind_filter is deliberately absent from the checks, since the slot function also takes an
  // iterable of kinds for it. The results are checked there as well, so that a C++ caller of the
  // slot gets the same errors.
  if (!vorn::CheckInstanceArg(arg[2], vorn::AsType(gState->context_class), "ctx")) return nullptr;
  const int defined_only = Flag(arg[3], 1);
  if (defined_only < 0) return nullptr;
  return SlotSingleIterFromLookupResults(Self(self), arg[0], Obj(arg[1]), Obj(arg[2]), defined_only);
}

PyObject* PyIsDefinedInBytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[7];
  if (!kIsDefinedInBytesParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!vorn::CheckInstanceArg(arg[0], nf::FullyScopedNameClass, "fully_scoped") ||
      !vorn::CheckInstanceArg(arg[2], nr::NestRecordClass, "info") ||
      !vorn::CheckInstanceArg(arg[6], vorn::AsType(gState->context_class), "ctx")) {
    return nullptr;
  }
  // include_used, local_only and pyi_only are arguments 3 to 5 and all required, so they are
  // tested directly without defaults. The first test that raises ends the call, before a later one
  // can run with an exception pending.
  int flags[3];
  for (int i = 0; i < 3; ++i) {
    if ((flags[i] = PyObject_IsTrue(arg[3 + i])) < 0) return nullptr;
  }
  return IsDefinedInBytes(Self(self), arg[0], arg[1], arg[2], flags[0], flags[1], flags[2], arg[6]);
}

PyObject* PyGetNestRecord(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kGetNestRecordParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!vorn::CheckInstanceArg(arg[2], vorn::AsType(gState->context_class), "ctx")) return nullptr;
  // scope_name must be a str and None is refused, unlike the context, which may be left out. The
  // check is needed before the call because GetNestRecord is reached directly, with no slot
  // function that would convert the value.
  if (!PyUnicode_Check(arg[1])) {
    PyErr_Format(PyExc_TypeError, "Argument 'scope_name' has incorrect type (expected str, got %.200s)",
                 Py_TYPE(arg[1])->tp_name);
    return nullptr;
  }
  const int primary_only = Flag(arg[3], 0);
  if (primary_only < 0) return nullptr;
  return GetNestRecord(Self(self), arg[0], arg[1], Obj(arg[2]), primary_only);
}

// ---- the script faces of resolution ----

bool CheckSet(PyObject* value, const char* name) {
  // PyAnySet_Check accepts set and frozenset and their subclasses. None is refused, so a function
  // that passes this check can treat the value as a set object without a further test.
  if (PyAnySet_Check(value)) return true;
  PyErr_Format(PyExc_TypeError, "Argument '%s' has incorrect type (expected set, got %.200s)", name,
               Py_TYPE(value)->tp_name);
  return false;
}
// The name only serves the error message. Since the parameter is called "single" in the lists that
// use this check, the callers can leave it out.
bool CheckSingle(PyObject* value, const char* name = "single") {
  return vorn::CheckInstanceArg(value, nf::SingleResolvedInfoClass, name);
}
bool CheckTerm(PyObject* value, const char* name) {
  return vorn::CheckInstanceArg(value, nf::FullyScopedNameClass, name);
}
bool CheckCtx(PyObject* value) { return vorn::CheckInstanceArg(value, vorn::AsType(gState->context_class), "ctx"); }
// Turns the int convention into a Python bool: a negative number becomes null, so the pending
// exception is raised, 0 becomes False and anything positive becomes True. Each result is a new
// reference, as a method must return.
PyObject* TruthOf(int truth) { return truth < 0 ? nullptr : NewRef(truth ? Py_True : Py_False); }
// Follows the same rule as Flag above: a null argument gives the default, and a negative result
// means that testing the truth raised. PyReduceResolved is its user.
int FlagOf(PyObject* arg, int otherwise) { return arg ? PyObject_IsTrue(arg) : otherwise; }

PyObject* PyResolve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  // The context must be of the infer context class here, while CheckCtx, used by most of the
  // functions below, asks for context_class. ReduceResolved is the other method with this
  // requirement.
  if (!kResolveParams.Unpack(args, nargs, kwnames, arg) || !CheckTerm(arg[0], "fully_scoped") ||
      !vorn::CheckInstanceArg(arg[1], vorn::AsType(gState->infer_context_class), "ctx")) {
    return nullptr;
  }
  EngineObject* const e = Self(self);
  // From here on most faces call through the operation table and not the C++ function directly, so
  // script calls take the same path as C++ callers of the table. Resolve sits in the base solver's
  // part of it, hence &e->base. The final 0 fills the int that SlotResolve ignores.
  return e->ops()->base.Resolve(&e->base, arg[0], Obj(arg[1]), 0);
}

// Registered with MethodO, so the one argument arrives directly and there is nothing to unpack. A
// term of the wrong type raises here, before the slot sees it.
PyObject* PyUnwrap(PyObject* self, PyObject* term) {
  if (!CheckTerm(term, "term")) return nullptr;
  EngineObject* const e = Self(self);
  return e->ops()->_UnwrapTermAndPopPrefixes(e, term);
}

PyObject* PyResolveImpl(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kResolveImplParams.Unpack(args, nargs, kwnames, arg) || !CheckTerm(arg[0], "fully_scoped") ||
      !CheckCtx(arg[1])) {
    return nullptr;
  }
  EngineObject* const e = Self(self);
  return e->ops()->_ResolveImpl(e, arg[0], arg[1]);
}

PyObject* PyInitialPart(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  // Only the context is checked. The part goes to the slot as it is, so ResolveInitialPart has to
  // cope with whatever object the script passes.
  if (!kResolveInitialPartParams.Unpack(args, nargs, kwnames, arg) || !CheckCtx(arg[1])) return nullptr;
  EngineObject* const e = Self(self);
  return e->ops()->_ResolveInitialPart(e, arg[0], arg[1]);
}

PyObject* PyIsStdlibModule(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kIsStdlibModuleParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  EngineObject* const e = Self(self);
  // The slot answers with an int that may be negative for an error; TruthOf keeps that from being
  // taken for True. loc and name are not checked on the way.
  return TruthOf(e->ops()->IsStdlibModule(e, arg[0], arg[1]));
}

PyObject* PyIsNameBuiltin(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kIsNameBuiltinParams.Unpack(args, nargs, kwnames, arg) || !CheckCtx(arg[3])) return nullptr;
  EngineObject* const e = Self(self);
  return TruthOf(e->ops()->_IsNameBuiltin(e, arg[0], arg[1], arg[2], arg[3]));
}

PyObject* PyUsingLookupName(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kResolveUsingLookupNameParams.Unpack(args, nargs, kwnames, arg) || !CheckTerm(arg[0], "term") ||
      !CheckCtx(arg[1])) {
    return nullptr;
  }
  EngineObject* const e = Self(self);
  return e->ops()->_ResolveUsingLookupName(e, arg[0], arg[1]);
}

// The result is written into the set the caller passed as resolved, and the call itself answers
// None. A script that wants the additions must keep its own reference to that set. The order of
// the checks decides which TypeError is raised when several arguments are wrong.
PyObject* PyPlainEquiv(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kPlainEquivParams.Unpack(args, nargs, kwnames, arg) || !CheckSet(arg[0], "resolved") ||
      !CheckSingle(arg[1]) || !CheckCtx(arg[3])) {
    return nullptr;
  }
  const int as_attrib = PyObject_IsTrue(arg[2]);
  if (as_attrib < 0) return nullptr;
  EngineObject* const e = Self(self);
  return vorn::NewNoneOrNull(e->ops()->_AddResolvedsForPlainEquiv(e, arg[0], arg[1], as_attrib, arg[3]));
}

PyObject* PyExpressionEquiv(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kExpressionEquivParams.Unpack(args, nargs, kwnames, arg) || !CheckSet(arg[0], "resolved") ||
      !CheckSingle(arg[1]) || !CheckCtx(arg[2])) {
    return nullptr;
  }
  EngineObject* const e = Self(self);
  return vorn::NewNoneOrNull(e->ops()->_AddResolvedsForExpressionEquiv(e, arg[0], arg[1], arg[2]));
}

PyObject* PyDefInfo(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[5];
  if (!kDefInfoParams.Unpack(args, nargs, kwnames, arg) || !CheckSet(arg[0], "resolved") || !CheckSingle(arg[1]) ||
      !CheckCtx(arg[4])) {
    return nullptr;
  }
  // The flag is tested after the type checks, so no __bool__ of the caller's runs when the other
  // arguments are already wrong. scope_name, argument 3, is passed on without a check.
  const int as_attrib = PyObject_IsTrue(arg[2]);
  if (as_attrib < 0) return nullptr;
  EngineObject* const e = Self(self);
  return vorn::NewNoneOrNull(e->ops()->_AddResolvedsForDefInfoBytes(e, arg[0], arg[1], as_attrib, arg[3], arg[4]));
}

// The three adders of (resolved, single, ctx) that answer None.
template <const auto& kParams, int (*api::NativeTypeSolverOps::*kSlot)(api::NativeTypeSolverObject*, PyObject*,
                                                                        PyObject*, PyObject*)>
PyObject* PyAdder(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The parameter list and the slot are template arguments, so each use in kRecordRows gets a
  // function of its own. Error messages carry the right method name because it is stored in the
  // list given as kParams.
  PyObject* arg[3];
  if (!kParams.Unpack(args, nargs, kwnames, arg) || !CheckSet(arg[0], "resolved") || !CheckSingle(arg[1]) ||
      !CheckCtx(arg[2])) {
    return nullptr;
  }
  EngineObject* const e = Self(self);
  // The pointer to member picks the slot out of the live table at call time. The parentheses
  // around the ->* expression are needed, since a call binds tighter than ->* does.
  return vorn::NewNoneOrNull((e->ops()->*kSlot)(e, arg[0], arg[1], arg[2]));
}

// Takes the same three arguments as PyAdder but cannot use it, because this slot's result says
// whether the single was a property. The caller gets that as a bool, besides the values added to
// the set.
PyObject* PyProperty(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kPropertyParams.Unpack(args, nargs, kwnames, arg) || !CheckSet(arg[0], "resolved") || !CheckSingle(arg[1]) ||
      !CheckCtx(arg[2])) {
    return nullptr;
  }
  EngineObject* const e = Self(self);
  return TruthOf(e->ops()->_AddResolvedsForProperty(e, arg[0], arg[1], arg[2]));
}

PyObject* PyIsProperty(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kIsPropertyParams.Unpack(args, nargs, kwnames, arg) || !CheckSingle(arg[0]) || !CheckCtx(arg[1])) {
    return nullptr;
  }
  EngineObject* const e = Self(self);
  return TruthOf(e->ops()->IsSingleResolvedProperty(e, arg[0], arg[1]));
}

PyObject* PyLiteral(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[6];
  // The set and the context are checked here. The class name, the literal, the location and the
  // scope reach the slot unchecked, in the same order as in the parameter list.
  if (!kLiteralParams.Unpack(args, nargs, kwnames, arg) || !CheckSet(arg[0], "resolved") || !CheckCtx(arg[5])) {
    return nullptr;
  }
  EngineObject* const e = Self(self);
  return vorn::NewNoneOrNull(e->ops()->_AddResolvedsForLiteral(e, arg[0], arg[1], arg[2], arg[3], arg[4], arg[5]));
}

PyObject* PyInstanceName(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kInstanceNameParams.Unpack(args, nargs, kwnames, arg) || !CheckTerm(arg[0], "fully_scoped") ||
      !CheckCtx(arg[1])) {
    return nullptr;
  }
  EngineObject* const e = Self(self);
  return e->ops()->_ResolveInstanceName(e, arg[0], arg[1]);
}

PyObject* PyReduceResolved(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kReduceResolvedParams.Unpack(args, nargs, kwnames, arg) ||
      !vorn::CheckInstanceArg(arg[3], vorn::AsType(gState->infer_context_class), "ctx")) {
    return nullptr;
  }
  // keep_hints is only evaluated when keep_any did not raise, because running more Python code
  // with an exception pending is not allowed. The failure is carried over as -1, so the one test
  // below covers both flags.
  const int keep_any = FlagOf(arg[1], 0);
  const int keep_hints = keep_any < 0 ? -1 : FlagOf(arg[2], 0);
  if (keep_hints < 0) return nullptr;
  EngineObject* const e = Self(self);
  return e->ops()->ReduceResolved(e, arg[0], keep_any, keep_hints, Obj(arg[3]));
}

PyObject* PyClassName(PyObject* self, PyObject* single) {
  if (!CheckSingle(single)) return nullptr;
  EngineObject* const e = Self(self);
  return e->ops()->_GetClassNameOfClassOrInstance(e, single);
}

PyObject* PyExpandAnyStr(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kExpandAnyStrParams.Unpack(args, nargs, kwnames, arg) || !CheckSet(arg[0], "resolved") || !CheckCtx(arg[1])) {
    return nullptr;
  }
  EngineObject* const e = Self(self);
  return vorn::NewNoneOrNull(e->ops()->_ExpandAnyStrInResolved(e, arg[0], arg[1]));
}

PyObject* PyHintForResolved(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  // Here the set is input to be described and not a place for results, and the slot's own object
  // is returned. loc and scope are required arguments but are not checked, so None can be passed
  // for either.
  if (!kHintForResolvedParams.Unpack(args, nargs, kwnames, arg) || !CheckSet(arg[0], "resolved") ||
      !CheckCtx(arg[3])) {
    return nullptr;
  }
  EngineObject* const e = Self(self);
  return e->ops()->_TypeHintForResolved(e, arg[0], arg[1], arg[2], arg[3]);
}

PyObject* PySingleToken(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[5];
  if (!kSingleTokenParams.Unpack(args, nargs, kwnames, arg) || !CheckSet(arg[0], "resolved") || !CheckCtx(arg[4])) {
    return nullptr;
  }
  // The token may be str or bytes, though the message names only str. None is refused here, unlike
  // the literal in the next function.
  if (!PyUnicode_Check(arg[1]) && !PyBytes_Check(arg[1])) {
    PyErr_Format(PyExc_TypeError, "Argument 'tok' has incorrect type (expected str, got %.200s)",
                 Py_TYPE(arg[1])->tp_name);
    return nullptr;
  }
  EngineObject* const e = Self(self);
  return vorn::NewNoneOrNull(e->ops()->_AddForSingleToken(e, arg[0], arg[1], arg[2], arg[3], arg[4]));
}

PyObject* PyHintInfoForLiteral(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kHintInfoForLiteralParams.Unpack(args, nargs, kwnames, arg) || !CheckCtx(arg[3])) return nullptr;
  // None, str and bytes are let through. Any other type is refused before the slot is called, with
  // the type's name cut to 200 characters in the message.
  if (arg[0] != Py_None && !PyUnicode_Check(arg[0]) && !PyBytes_Check(arg[0])) {
    PyErr_Format(PyExc_TypeError, "Argument 'literal' has incorrect type (expected str, got %.200s)",
                 Py_TYPE(arg[0])->tp_name);
    return nullptr;
  }
  EngineObject* const e = Self(self);
  return e->ops()->_TypeHintInfoForLiteral(e, arg[0], arg[1], arg[2], arg[3]);
}

PyObject* PyReplaceTyping(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kReplaceTypingParams.Unpack(args, nargs, kwnames, arg) || !CheckSet(arg[0], "resolved") || !CheckCtx(arg[1])) {
    return nullptr;
  }
  EngineObject* const e = Self(self);
  // The slot changes the passed set in place, so None is the whole answer of a successful call.
  return vorn::NewNoneOrNull(e->ops()->_ReplaceTypingConstructs(e, arg[0], arg[1]));
}

PyObject* PyHintTerm(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kHintTermParams.Unpack(args, nargs, kwnames, arg) || !CheckTerm(arg[0], "hint_term") || !CheckCtx(arg[1])) {
    return nullptr;
  }
  EngineObject* const e = Self(self);
  return e->ops()->_ResolveTypeHintTerm(e, arg[0], arg[1]);
}

PyObject* PyPopPrefixes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kPopPrefixesParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!CheckSingle(arg[0])) return nullptr;
  EngineObject* const e = Self(self);
  return e->ops()->_PopPrefixesFromWithinTypeHint(e, arg[0], arg[1]);
}

PyObject* PyGetInstanceScopeList(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kGetInstanceScopeListParams.Unpack(args, nargs, kwnames, arg) || !CheckCtx(arg[2])) return nullptr;
  EngineObject* const e = Self(self);
  return e->ops()->_GetInstanceScopeList(e, arg[0], arg[1], Obj(arg[2]));
}

PyObject* PyBuildInstanceScopeList(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kBuildInstanceScopeListParams.Unpack(args, nargs, kwnames, arg) || !CheckCtx(arg[2])) return nullptr;
  EngineObject* const e = Self(self);
  return e->ops()->_BuildInstanceScopeList(e, arg[0], arg[1], Obj(arg[2]));
}

PyObject* PyAllBasesResolved(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kAllBasesResolvedParams.Unpack(args, nargs, kwnames, arg) || !CheckCtx(Obj(arg[1]))) return nullptr;
  // AllBasesResolved is not in the operation table, so it is called directly. Its int answer
  // follows the same convention as the question slots, which lets TruthOf turn a negative value
  // into the raised exception.
  return TruthOf(AllBasesResolved(Self(self), arg[0], Obj(arg[1])));
}

// The three flags of a lookup (non_none_only=False, check_for_dummy_variable=True,
// pyi_file_only=False) from their arguments; false with an error set.
bool LookupFlags(PyObject* const* arg, int* flags) {
  // arg points at the first of three consecutive flag arguments, so each caller passes an offset:
  // 2 for LookupName and the single-part lookup, 3 for the multi-part one. For a call that gives
  // only the term and pyi_file_only=True, the inputs are null, null, True and the flags become 0,
  // 1, 1. After a failure the remaining flags are unset and must not be read.
  const int defaults[3] = {0, 1, 0};
  for (int i = 0; i < 3; ++i) {
    flags[i] = arg[i] ? PyObject_IsTrue(arg[i]) : defaults[i];
    if (flags[i] < 0) return false;
  }
  return true;
}

// The term is checked first and && stops there when it fails, so at most one exception is set. The
// term's name is passed in because the methods call it "fully_scoped" or "term".
bool CheckTermAndContext(PyObject* term, const char* term_name, PyObject* ctx) {
  return vorn::CheckInstanceArg(term, nf::FullyScopedNameClass, term_name) &&
         vorn::CheckInstanceArg(ctx, vorn::AsType(gState->context_class), "ctx");
}

PyObject* PyLookupName(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[5];
  int flags[3];
  // The || chain doubles as the order of events: unpack, check types, then read the flags. arg and
  // flags are uninitialised until their step has succeeded, so the order must not be changed.
  if (!kLookupNameParams.Unpack(args, nargs, kwnames, arg) || !CheckTermAndContext(arg[0], "fully_scoped", arg[1]) ||
      !LookupFlags(arg + 2, flags)) {
    return nullptr;
  }
  EngineObject* const e = Self(self);
  return e->ops()->LookupName(e, arg[0], Obj(arg[1]), flags[0], flags[1], flags[2]);
}

PyObject* PyLookupMultiPartName(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[6];
  int flags[3];
  if (!kMultiPartParams.Unpack(args, nargs, kwnames, arg) || !CheckTermAndContext(arg[0], "term", arg[2]) ||
      !LookupFlags(arg + 3, flags)) {
    return nullptr;
  }
  // Accepts any object with __index__. Giving PyExc_OverflowError makes a number too large for
  // Py_ssize_t raise instead of being clamped. Since -1 is also a legal value, the next line needs
  // PyErr_Occurred to tell it from a failure.
  const Py_ssize_t last_dot_pos = PyNumber_AsSsize_t(arg[1], PyExc_OverflowError);
  if (last_dot_pos == -1 && PyErr_Occurred()) return nullptr;
  EngineObject* const e = Self(self);
  return e->ops()->_LookupMultiPartName(e, arg[0], last_dot_pos, Obj(arg[2]), flags[0], flags[1], flags[2]);
}

PyObject* PyLookupSinglePartName(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[5];
  int flags[3];
  if (!kSinglePartParams.Unpack(args, nargs, kwnames, arg) || !CheckTermAndContext(arg[0], "fully_scoped", arg[1]) ||
      !LookupFlags(arg + 2, flags)) {
    return nullptr;
  }
  EngineObject* const e = Self(self);
  return e->ops()->_LookupSinglePartName(e, arg[0], Obj(arg[1]), flags[0], flags[1], flags[2]);
}

// The name is passed to the slot without a type check. A negative answer stands for an exception
// and is turned into null, as TruthOf does for the other question methods.
PyObject* PyIsSingleNameToLookup(PyObject* self, PyObject* name) {
  EngineObject* const e = Self(self);
  const int single = e->ops()->_IsSingleNameToLookup(e, name);
  return single < 0 ? nullptr : NewRef(single ? Py_True : Py_False);
}

PyObject* PyLookupInSingleScope(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[6];
  if (!kLookupInSingleScopeParams.Unpack(args, nargs, kwnames, arg) ||
      !CheckTermAndContext(arg[0], "fully_scoped", arg[5]) ||
      !vorn::CheckInstanceArg(arg[1], nr::NestRecordClass, "info")) {
    return nullptr;
  }
  // The two flags are arguments 2 and 4, with secondary_find_loc between them, so LookupFlags does
  // not fit. pyi_only is not evaluated once look_in_inst has raised, and the -1 then covers both
  // in a single test.
  const int look_in_inst = PyObject_IsTrue(arg[2]);
  const int pyi_only = look_in_inst < 0 ? -1 : PyObject_IsTrue(arg[4]);
  if (pyi_only < 0) return nullptr;
  EngineObject* const e = Self(self);
  return e->ops()->__LookupInSingleScope(e, arg[0], arg[1], look_in_inst, arg[3], pyi_only, Obj(arg[5]));
}

PyObject* PyLookupResultsFromInstInfoBytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                           PyObject* kwnames) {
  PyObject* arg[6];
  if (!kFromInstInfoParams.Unpack(args, nargs, kwnames, arg) ||
      !vorn::CheckInstanceArg(arg[0], nr::NestRecordClass, "info") ||
      !vorn::CheckInstanceArg(arg[5], vorn::AsType(gState->context_class), "ctx")) {
    return nullptr;
  }
  EngineObject* const e = Self(self);
  return e->ops()->__LookupResultsFromInstInfoBytes(e, arg[0], arg[1], arg[2], arg[3], arg[4], Obj(arg[5]));
}

PyObject* PyNestRecordIter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[6];
  if (!kNestRecordIterParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!vorn::CheckInstanceArg(arg[5], vorn::AsType(gState->context_class), "ctx")) return nullptr;
  int flags[3];
  // The defaults follow the parameter list: for_attrib has no default there, so its 0 is never
  // used, leaf_only is off and include_builtins is on. NestRecordIter(loc, scope, False) thus
  // yields the flags 0, 0, 1. The slot takes them in this order and rearranges them itself.
  const int defaults[3] = {0, 0, 1};
  for (int i = 0; i < 3; ++i) {
    flags[i] = arg[2 + i] ? PyObject_IsTrue(arg[2 + i]) : defaults[i];
    if (flags[i] < 0) return nullptr;
  }
  EngineObject* const e = Self(self);
  return e->ops()->NestRecordIter(e, arg[0], arg[1], flags[0], flags[1], flags[2], Obj(arg[5]));
}

PyObject* PyGetIsDef(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kGetIsDefParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!vorn::CheckInstanceArg(arg[2], vorn::AsType(gState->context_class), "ctx")) return nullptr;
  if (!PyUnicode_Check(arg[1])) {
    PyErr_Format(PyExc_TypeError, "Argument 'name' has incorrect type (expected str, got %.200s)",
                 Py_TYPE(arg[1])->tp_name);
    return nullptr;
  }
  // GetIsDef is called directly with the same arguments the slot function would pass. A negative
  // answer must be caught before the conversion to bool, or an error would come out as True with
  // an exception pending.
  const int is_def = GetIsDef(Self(self), arg[0], arg[1], arg[2]);
  return is_def < 0 ? nullptr : NewRef(is_def ? Py_True : Py_False);
}

// Members are read-only from script unless marked kWritable, which only the two debug switches
// are. This keeps scripts from replacing the caches and supports that the C++ side relies on. The
// fields are still readable, and an engine that has not been initialised shows None for its object
// fields.
PyMemberDef kEngineMembers[] = {
    vorn::Member<&EngineObject::_fAnalysisFactory>("_fAnalysisFactory", "The analysis manager's factory."),
    vorn::Member<&EngineObject::_fInfoCache>("_fInfoCache", "The scope record cache, or None."),
    vorn::Member<&EngineObject::_fPyEngine>("_fPyEngine", "The script-level engine that built this one."),
    vorn::Member<&EngineObject::_fTypingGenericSupport>("_fTypingGenericSupport", "The typing-module support."),
    vorn::Member<&EngineObject::_fCallableSupport>("_fCallableSupport", "Overload matching of calls."),
    vorn::Member<&EngineObject::_fSpecialCasedTypesSupport>("_fSpecialCasedTypesSupport",
                                                            "Named tuples, enums, specialized tuples, TypeVar calls."),
    vorn::Member<&EngineObject::_fResolvedCache>("_fResolvedCache", "The result cache of Resolve."),
    vorn::Member<&EngineObject::_fInstanceScopeListCache>("_fInstanceScopeListCache",
                                                          "The cache of instance scope lists."),
    vorn::Member<&EngineObject::_fBuiltinLocs>("_fBuiltinLocs", "Always None."),
    vorn::Member<&EngineObject::_fPrimaryBuiltinLoc>("_fPrimaryBuiltinLoc", "Always None."),
    vorn::Member<&EngineObject::_fPrimaryLocForImportName>(
        "_fPrimaryLocForImportName", "(module name, from location) -> the module's location or None."),
    vorn::Member<&EngineObject::_fLocCache>("_fLocCache", "The location cache, or None."),
    vorn::Member<&EngineObject::_fSimpleConditionEvaluator>("_fSimpleConditionEvaluator",
                                                            "The evaluator of definition conditions."),
    vorn::Member<&EngineObject::fLog>("fLog", "The logger handed to every new context, or None."),
    vorn::Member<&EngineObject::_fDbgLogCacheMisses>("_fDbgLogCacheMisses", "Debug switch: print cache misses.",
                                                     vorn::kWritable),
    vorn::Member<&EngineObject::_fDbgSaveAllTermsResolved>("_fDbgSaveAllTermsResolved",
                                                           "Debug switch: remember every term resolved.",
                                                           vorn::kWritable),
    vorn::Member<&EngineObject::_fDbgTermsResolved>("_fDbgTermsResolved", "Terms resolved under a debug switch."),
    vorn::Member<&EngineObject::_fResolveCount>("_fResolveCount", "The number of Resolve calls."),
    vorn::Member<&EngineObject::_fIncompleteResolveCount>("_fIncompleteResolveCount",
                                                          "Resolve calls computed with an incomplete result."),
    vorn::Member<&EngineObject::_fResolveImplCount>("_fResolveImplCount", "The number of _ResolveImpl calls."),
    vorn::Member<&EngineObject::fValueFinder>("fValueFinder", "The finder of literal values."),
    vorn::Member<&EngineObject::_fHintReductionCache>("_fHintReductionCache",
                                                      "The cache of what hint singles reduce to."),
    vorn::kMembersEnd};

// Dealloc, traverse and clear come from EngineRefs, so the type is right about its references only
// as long as that list names each object field. The supports, the evaluator and the value finder
// are constructed with the engine, which can form reference cycles that only the collector can
// free. There is no methods slot here; the method rows are joined in EngineRows.
PyType_Slot kEngineSlots[] = {
    vorn::DocSlot("CNativeTypeSolverImpl", kEngineInitParams, " Native implementation of the type solver "),
    {Py_tp_new, vorn::SlotFn<&EngineNew>},
    {Py_tp_init, vorn::SlotFn<&EngineInit>},
    {Py_tp_dealloc, vorn::SlotFn<&EngineRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&EngineRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&EngineRefs::Clear>},
    {Py_tp_members, kEngineMembers},
    {0, nullptr}};

// The base class is not part of the spec; AddEngineClass supplies it when the type is made. The
// size covers the whole EngineObject, including the inherited part at its start.
PyType_Spec kEngineSpec{.name = "zorezive.typesolver.CNativeTypeSolverImpl",
                        .basicsize = sizeof(EngineObject),
                        .flags = vorn::kFinalGcTypeFlags,
                        .slots = kEngineSlots};

// The engine's own script faces, in the operation table's order with the
// areas' faces between them (EngineRows), then the methods outside the table.
PyMethodDef kEntryRows[] = {
    vorn::Method<PyNewContext>(kNewContextParams, "Create new toplevel inference context."),
    vorn::Method<&PyResolve>(kResolveParams, "The resolved symbols the fully scoped name may denote."),
    vorn::Method<&PyGetNestRecord>(kGetNestRecordParams,
                                   "The record of a scope, scanned on demand within the context's budget."),
    vorn::Method<&PySingleResolvedInfoIter>(kSingleResolvedInfoIterParams,
                                            "An iterator of the resolved symbols of compound info bytes."),
    vorn::Method<&PySingleResolvedInfo>(kSingleResolvedInfoParams, "The resolved symbol of one info-bytes record."),
    vorn::Method<&PyGetLoc>(kGetLocParams, "The location of a module name imported from from_loc, or None."),
    vorn::Method<&PyResolveInImport>(kResolveInImportParams,
                                     "What a dotted name resolves to in an import namespace."),
    vorn::MethodO<&PyUnwrap>(kUnwrapParams, "The term with its leading prefixes moved into its location and scope."),
    vorn::Method<&PyResolveImpl>(kResolveImplParams, "Resolves a term without the result cache."),
    vorn::Method<&PyInitialPart>(kResolveInitialPartParams, "Resolves the initial part of an expression."),
    vorn::kMethodsEnd};
// The rows are cut into groups so that the rows of other areas can go between them. In the
// operation table the item, attribute and call slots stand before IsStdlibModule and the node and
// operator slots after the expression equivalent, and this group is cut at those two places.
PyMethodDef kNameRows[] = {
    vorn::Method<&PyIsStdlibModule>(kIsStdlibModuleParams, "Whether the location is the module of that name."),
    vorn::Method<&PyIsNameBuiltin>(kIsNameBuiltinParams, "Whether the name means the builtin in that scope."),
    vorn::Method<&PyUsingLookupName>(kResolveUsingLookupNameParams, "Resolves a name through name lookup."),
    vorn::Method<&PyPlainEquiv>(kPlainEquivParams, "Adds what a plain equivalent resolves to."),
    vorn::Method<&PyExpressionEquiv>(kExpressionEquivParams, "Adds what an expression equivalent resolves to."),
    vorn::kMethodsEnd};
// This group ends after the type hint adder because the constructor's slot comes next in the
// table. kConstructorRows is joined after it, and the property row opens the group that follows.
PyMethodDef kRecordRows[] = {
    vorn::Method<&PyDefInfo>(kDefInfoParams, "Adds what a def record resolves to."),
    vorn::Method<&PyAdder<kClassInfoParams, &api::NativeTypeSolverOps::_AddResolvedsForClassInfoBytes>>(kClassInfoParams, "Adds what a class record resolves to."),
    vorn::Method<&PyAdder<kTypeHintParams, &api::NativeTypeSolverOps::_AddResolvedsForTypeHint>>(kTypeHintParams, "Add to resolved set for single resolved info"),
    vorn::kMethodsEnd};
PyMethodDef kLookupRows[] = {
    vorn::Method<&PyProperty>(kPropertyParams, "Adds the value of a property; whether the single is one."),
    vorn::Method<&PyIsProperty>(kIsPropertyParams, "Whether the single is a property."),
    vorn::Method<&PyLiteral>(kLiteralParams, "Adds what a literal resolves to."),
    vorn::Method<&PyHintForResolved>(kHintForResolvedParams,
                                     "Return hint string to be evaluated in loc and scope for types in resolved,\n"
                                     "The loc and scope default to the loc & scope from ctx.fWholeExpr"),
    vorn::Method<&PySingleToken>(kSingleTokenParams, "Adds what a single token resolves to."),
    vorn::Method<&PyHintInfoForLiteral>(kHintInfoForLiteralParams, "The inferred hint of a literal, or None."),
    vorn::Method<&PyInstanceName>(kInstanceNameParams, "Resolves a name in an instance scope."),
    vorn::Method<&PyLookupName>(kLookupNameParams, "Where the name is defined: lookup results."),
    vorn::Method<&PyLookupMultiPartName>(kMultiPartParams, "Lookup of an attribute that follows an expression."),
    vorn::Method<&PyLookupSinglePartName>(kSinglePartParams, "Lookup of a single-part name."),
    vorn::Method<&PyGetInstanceScopeList>(kGetInstanceScopeListParams,
                                          "The records of a class's instance scopes, cached."),
    vorn::Method<&PyBuildInstanceScopeList>(kBuildInstanceScopeListParams,
                                            "Builds the records of a class's instance scopes."),
    vorn::Method<&PyNestRecordIter>(kNestRecordIterParams,
                                    "An iterator over the records of the scopes that may define a name."),
    vorn::MethodO<&PyIsSingleNameToLookup>(kSingleNameParams, "Whether the name has a single part."),
    // These two keep their names as written, not the mangled form a class
    // body would give them: the engine publishes them so.
    vorn::Method<&PyLookupInSingleScope>(kLookupInSingleScopeParams, "Lookup of a name in one scope's record."),
    vorn::Method<&PyLookupResultsFromInstInfoBytes>(kFromInstInfoParams, "Lookup results from instance info bytes."),
    vorn::Method<&PySingleResolvedIter>(kSingleResolvedIterParams,
                                        "A pooled iterator of the resolved symbols of compound info bytes."),
    vorn::Method<&PySingleIterFromLookupResults>(kFromLookupResultsParams,
                                                 "A pooled iterator of the resolved symbols of lookup results."),
    vorn::Method<&PyGetIsDef>(kGetIsDefParams, "Whether the scope is a function or method."),
    vorn::Method<&PyIsDefinedInBytes>(kIsDefinedInBytesParams,
                                      "The location that defines the name in the records, or None."),
    vorn::Method<&PyReduceResolved>(kReduceResolvedParams, "The instance, class and def meanings a resolved set reduces to."),
    vorn::MethodO<&PyClassName>(kClassNameParams, "The class name of a class or instance single."),
    vorn::Method<&PyExpandAnyStr>(kExpandAnyStrParams, "Adds the expansions of AnyStr."),
    vorn::Method<&PyReplaceTyping>(kReplaceTypingParams, "Replaces typing constructs in place."),
    vorn::Method<&PyHintTerm>(kHintTermParams, "Resolves a type hint term."),
    vorn::Method<&PyPopPrefixes>(kPopPrefixesParams, "The single with the prefixes within its hint popped."),
    vorn::kMethodsEnd};
// Methods without a slot in the operation table. _destroy_impl is how a script-level call reaches
// DestroyOwned, which has no other caller; the table's destroy slot goes to the base class.
PyMethodDef kLifeRows[] = {
    vorn::MethodNoArgs<&PyDestroyImpl>("_destroy_impl", "Destroys what the engine owns."),
    vorn::MethodNoArgs<&PyClearAllCaches>("ClearAllCaches", "Clear caches that self manages."),
    vorn::Method<&PyAllBasesResolved>(kAllBasesResolvedParams, "Whether every base of the class could be resolved."),
    vorn::kMethodsEnd};

}  // namespace

// Returns the one method list that results from joining the groups, each of which ends with
// kMethodsEnd. The order of the groups follows the operation table, with the methods outside it
// last, so a new group must go in at its slot's place.
PyMethodDef* EngineRows() {
  // The join runs once, on the first call, and later calls return the same array. It has to stay
  // alive for good, because Python's method objects point into their PyMethodDef entries and do
  // not copy them.
  static PyMethodDef* const rows =
      vorn::JoinRows<PyMethodDef>({kEntryRows, kTrailerRows, kSingleCallableRows, kNameRows, kOperatorRows,
                                   kRecordRows, kConstructorRows, kLookupRows, kDefsInvokedRows, kLifeRows});
  return rows;
}

int AddEngineClass(PyObject* module) {
  // The solver base class must already be in gState, as it is read here to be the new type's base.
  // Calling this before that class has been added would leave the engine without it.
  PyTypeObject* const type = vorn::AddHeapType(module, &kEngineSpec, gState->type_solver_class.get());
  // The state keeps the reference that AddHeapType returned. When the type could not be made, this
  // stores an empty reference and the next line reports -1. The table is published on the type
  // last, so that other modules can find the slots from the class; a failure there also fails the
  // call.
  gState->engine_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kEngineOps) : -1;
}

}  // namespace zorezive::typesolver
