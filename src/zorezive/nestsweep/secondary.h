// The secondary scanners' objects and tables, shared by secondary.cpp,
// derive.cpp and secondary_whole.cpp.
#pragma once

#include <Python.h>

#include "zorezive/nestsweep/nestsweep.h"
#include "zorezive/nestsweep/primary_util.h"

namespace zorezive::nestsweep {

// _CSharedObjectsForSecondaryScanners: what every secondary scanner of one
// job reads, fixed at construction.
struct SharedObjects {
  PyObject_HEAD
  PyObject* fAnalysisMgr;
  PyObject* fInfoCache;
  PyObject* fTypeSolver;
  PyObject* fTypingSupport;
  PyObject* fLocCache;
  PyObject* fDerivedScanName;
  bool fScanFunctionCalls;
  bool fReady;
};

struct Secondary {
  ScannerBaseObject base;
  PyObject* fPrimaryInfo;
  PyObject* fDerivedInfoDict;
  PyObject* _fItemsToScan;
  PyObject* _fInterruptedItem;
  PyObject* _fSharedObjects;
  // The scans the resolutions found missing and queued (a set, None while
  // there is none); whether a final try went on with a partial answer, and
  // whether time ran out then. fPartial sums it up once the records are
  // stored (None when every answer was whole).
  PyObject* _fLackedScans;
  PyObject* fPartial;
  // The argument keys (":a0", ...) of the parameters a member of which,
  // called, found no callable (a set, None while there is none): the scan
  // is made again once callers derive a type into one of them.
  PyObject* _fAwaitedArgs;
  bool _fFinalTry;
  // Whether a try of the pair in hand read a scope while records of it were
  // left out, their derived scan due: its final try, which may answer from
  // what the engine kept of the first, still rests on them.
  bool _fPairLackedDerived;
  bool _fPartialAnswer;
  bool _fPartialLate;
  bool fReady;
};

// The table of CSingleScopeSecondaryScanner in its fixed order. Truth
// answers: 1, 0, -1 with an error set; objects: empty with an error set.
struct SecondaryOps {
  ScannerBaseOps base;  // destroy, Scan, _SetScanState
  int (*ExpandInfoPairList)(Secondary*, PyObject* item_list);
  int (*_AddDerivedFor)(Secondary*, PyObject* loc);
  PyRef (*_AddMethodToResolved)(Secondary*, PyObject* loc, PyObject* scope_name, PyObject* method_name,
                                PyObject* resolved, PyObject* ctx);
  PyRef (*_GetCallables)(Secondary*, PyObject* fully_scoped, PyObject* ctx);
  int (*_AddNeedsScanToQueues)(Secondary*, PyObject* ctx);
  PyRef (*__DerivedInfo)(Secondary*, PyObject* for_scope, PyObject* ctx);  // (derived or None, existing)
  PyRef (*_FindNamedTupleClassName)(Secondary*, PyObject* hint_info);
  int (*_ScanForSetAttr)(Secondary*, PyObject* name, PyObject* set_ibytes, PyObject* parent_ctx);
  int (*_AddDerivedInfoForName)(Secondary*, PyObject* derived, int inst, PyObject* name, PyObject* ibytes);
  PyRef (*_ResolveInThisScope)(Secondary*, PyObject* expr_text, int reduce_resolved, PyObject* ctx);
  int (*_ScanSubscriptTarget)(Secondary*, PyObject* name, PyObject* compound_ibytes, PyObject* parent_ctx);
  int (*_MethodWithTypeVariable)(Secondary*, PyObject* single_method, PyObject* ctx);
  PyRef (*_GetInfoBytesForResolvedArgText)(Secondary*, PyObject* arg_text, PyObject* ctx);
  PyRef (*_GetInfoBytesForReducedResolved)(Secondary*, PyObject* resolved);
  PyRef (*_GetArgInfoBytesList)(Secondary*, PyObject* called_ibytes, PyObject* ctx);
  int (*_ScanCalledNameForArgsUsed)(Secondary*, PyObject* callable_resolved, PyObject* arg_text_list, PyObject* ctx);
  int (*_AddInfoForUsedArgs)(Secondary*, PyObject* derived_list, PyObject* arg_ibytes_list, PyObject* ctx);
  int (*_ScanCalledName)(Secondary*, PyObject* name, PyObject* called_ibytes, PyObject* parent_ctx);
  PyRef (*_GetTypevarMethodList)(Secondary*, PyObject* resolved, PyObject* ctx);
  int (*_AddInfoForSpecializedGenerics)(Secondary*, PyObject* name, PyObject* callable_resolved,
                                        PyObject* arg_ibytes_list, PyObject* ctx);
  PyRef (*_GetDerivedListForCallables)(Secondary*, PyObject* resolved, PyObject* ctx);
  int (*_ProcessSingleCalledTypevarMethod)(Secondary*, PyObject* obj_name, PyObject* obj_cls_details,
                                           PyObject* single_method, PyObject* arg_ibytes_list, PyObject* ctx);
  int (*_OneArgMatches)(Secondary*, PyObject* callable_single, PyObject* arg_def, PyObject* value_resolved,
                        PyObject* ctx);
  PyRef (*_GetHintFromResolved)(Secondary*, PyObject* resolved);
  PyRef (*_PrefixInfoBytes)(Secondary*, PyObject* ibytes, PyObject* derived);
  int (*_AddInfoForGlobal)(Secondary*, PyObject* name, PyObject* ctx);
  int (*_AddInfoForNonlocal)(Secondary*, PyObject* name, PyObject* ctx);
};

inline const SecondaryOps& SecOps(Secondary* self) {
  return *reinterpret_cast<const SecondaryOps*>(self->base.base.base.ops);
}
inline SharedObjects* SharedOf(Secondary* self) { return vorn::As<SharedObjects>(self->_fSharedObjects); }

extern PyTypeObject* gSharedObjectsType;
extern PyTypeObject* gSecondaryType;

// The derivations of calls, targets and type variables (derive.cpp).
namespace derive {
int ScanCalledName(Secondary*, PyObject* name, PyObject* called_ibytes, PyObject* parent_ctx);
PyRef GetArgInfoBytesList(Secondary*, PyObject* called_ibytes, PyObject* ctx);
int AddInfoForUsedArgs(Secondary*, PyObject* derived_list, PyObject* arg_ibytes_list, PyObject* ctx);
int ScanCalledNameForArgsUsed(Secondary*, PyObject* callable_resolved, PyObject* arg_text_list, PyObject* ctx);
int ScanForSetAttr(Secondary*, PyObject* name, PyObject* set_ibytes, PyObject* parent_ctx);
int ScanSubscriptTarget(Secondary*, PyObject* name, PyObject* compound_ibytes, PyObject* parent_ctx);
int AddInfoForGlobal(Secondary*, PyObject* name, PyObject* ctx);
int AddInfoForNonlocal(Secondary*, PyObject* name, PyObject* ctx);
int MethodWithTypeVariable(Secondary*, PyObject* single_method, PyObject* ctx);
PyRef GetTypevarMethodList(Secondary*, PyObject* resolved, PyObject* ctx);
int AddInfoForSpecializedGenerics(Secondary*, PyObject* name, PyObject* callable_resolved, PyObject* arg_ibytes_list,
                                  PyObject* ctx);
PyRef GetDerivedListForCallables(Secondary*, PyObject* resolved, PyObject* ctx);
int ProcessSingleCalledTypevarMethod(Secondary*, PyObject* obj_name, PyObject* obj_cls_details,
                                     PyObject* single_method, PyObject* arg_ibytes_list, PyObject* ctx);
int OneArgMatches(Secondary*, PyObject* callable_single, PyObject* arg_def, PyObject* value_resolved, PyObject* ctx);
}  // namespace derive

// The scopes ctx read, with the scanned scope itself, as the (loc, scope
// name) -> disk time map a derived record keeps of what it depends on
// (secondary.cpp).
PyRef ScopesSeenTimes(Secondary*, PyObject* ctx);

// Notes the argument key of a parameter a call of whose member found no
// callable (_fAwaitedArgs, secondary.cpp). 0 or -1.
int NoteAwaitedArgument(Secondary*, PyObject* arg_key);

// Small shared helpers.
namespace sec {
// A truth answer of obj.name(): 1, 0, -1.
int Test(PyObject* obj, const char* name);
// A new sub-context of ctx, checked to be a CInferContext.
PyRef SubContext(PyObject* ctx);
// ctx.OutOfTime(): 1, 0, -1.
int CtxOutOfTime(PyObject* ctx);
// Whether ctx is marked incomplete: 1, 0, -1.
int Incomplete(PyObject* ctx);
// Whether a later try of an incomplete answer may get more: time ran out,
// or the answer lacked scans (now queued ahead). 1, 0, -1.
int LaterTryMayGetMore(PyObject* ctx);
// A function of the _quickpath module by attribute.
PyRef QP(const char* name, std::initializer_list<PyObject*> args);
// FullyScopedName(loc, scope, expr) and FullyScopedForScopeName(loc, scope).
PyRef Scoped(PyObject* loc, PyObject* scope, PyObject* expr);
PyRef ScopedForScope(PyObject* loc, PyObject* scope);
// The engine's Resolve through its table.
PyRef Resolve(Secondary* self, PyObject* fully_scoped, PyObject* ctx);
// Text from a C string.
PyRef Text(const char* text);
PyRef Bytes(const char* text);
// NonNestedSplit(value, sep) of namefacts.
PyRef Split(PyObject* value, const char* sep, bool strip = false);
// The truth of a finished answer: -1 on error.
int Truth(const PyRef& value);
}  // namespace sec

int AddSecondaryClasses(PyObject* module);
int AddSecondaryWholeClass(PyObject* module);

}  // namespace zorezive::nestsweep
