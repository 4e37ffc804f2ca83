// Internal declarations of the callable support's areas: the overload
// records (overloads.cpp), the per-call match record (matchdata.cpp), the
// overload groups (overloadgroups.cpp), argument matching (argmatch.cpp),
// call matching (callmatch.cpp) and the class itself (callablesupport.cpp).
#pragma once

#include <Python.h>

#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

using CallableSupport = api::CallableSupportObject;

// ---- the overload records: plain script-level classes ----

// Makes the three classes and publishes them in the module (in the
// module-level code's order). 0, or -1.
int AddOverloadRecordClasses(PyObject* module);

// New records, through the classes' own constructors (new references, or
// nullptr with an error set).
PyObject* NewOverloadGroup(PyObject* overload_list);
PyObject* NewOverload(PyObject* def_single, PyObject* def_unpacked, PyObject* pos_arg_list, PyObject* kw_arg_dict,
                      PyObject* has_varargs_arg, PyObject* has_kw_arg, PyObject* bound_self_arg,
                      PyObject* typevar_names_in_return_hint);
PyObject* NewOverloadArgData(PyObject* arg_info, PyObject* hint_resolved, PyObject* is_slice,
                             PyObject* typevar_names, PyObject* literal_values);

// The interned field names the records and the matchers read.
struct RecordNames {
  PyRef overload_list, def_single, def_unpacked, pos_arg_list, kw_arg_dict, has_varargs_arg, has_kw_arg,
      bound_self_arg, typevar_names_in_return_hint, type_hint_count, all_arg_typevar_names, any_slice_hint,
      min_arg_count, max_arg_count, all_arg_list, arg_info, hint_resolved, is_slice, typevar_names,
      literal_values;
  // CArgTextInfo's fields and the names called on other objects.
  PyRef name, pos_index, prefix, type_hint, value, pos_only, kw_only, return_hint, arg_info_list, replace,
      get_matching_literals, specialize_single;
};
const RecordNames& Names();  // made by AddOverloadRecordClasses

// The attribute, or empty with an error set.
inline PyRef Field(PyObject* obj, const PyRef& name) { return PyRef::Steal(PyObject_GetAttr(obj, name.get())); }
// The truth of the attribute: 1, 0 or -1.
int FieldTruth(PyObject* obj, const PyRef& name);

// ---- _CCallableMatchData ----

struct MatchData {
  PyObject_HEAD
  PyObject* invoke_arg_list;                 // list or None
  PyObject* invoke_kw_dict;                  // dict or None
  bool invoke_args_unparsable;
  PyObject* value_list_for_invoke_arg;       // dict or None
  PyObject* resolved_for_invoke_arg;         // dict or None
  PyObject* typevar_bindings_for_overload;   // dict or None
};
int AddMatchDataClass(PyObject* module);
PyObject* NewMatchData();  // a fresh record, or nullptr
inline bool IsMatchData(PyObject* obj) { return PyObject_TypeCheck(obj, vorn::AsType(gState->match_data_class)); }
inline MatchData* AsMatchData(PyObject* obj) { return vorn::As<MatchData>(obj); }

// ---- the support's operations, as its table holds them ----

PyObject* FindMatchingCallables(CallableSupport* self, PyObject* callables, PyObject* arg_text,
                                int mismatch_type_ok, PyObject* ctx);
PyObject* FindOverloadGroups(CallableSupport* self, PyObject* resolved, PyObject* ctx);
PyObject* GetOverloadGroup(CallableSupport* self, PyObject* single_seq, PyObject* ctx);
Py_ssize_t GetIndexFromDefSingle(CallableSupport* self, PyObject* single);  // -2 on failure
int AddPyiDefinedMethods(CallableSupport* self, PyObject* def_single, PyObject* all_singles, PyObject* ctx);
PyObject* OverloadForPrimaryDef(CallableSupport* self, PyObject* def_single, PyObject* ctx);
PyObject* OverloadForPerFileDef(CallableSupport* self, PyObject* def_single, PyObject* ctx);
int AnyBuiltinSliceInResolved(CallableSupport* self, PyObject* resolved, int find_class, int find_instance);
PyObject* ParseInvokeArgs(CallableSupport* self, PyObject* invoke_args, PyObject* match_data, PyObject* ctx);
PyObject* FindMatchingFromOverloadGroup(CallableSupport* self, PyObject* overload_group, PyObject* trailer,
                                        int for_return_value, PyObject* ctx);
PyObject* FindMatchingTwoPlusOverloads(CallableSupport* self, PyObject* overload_group, PyObject* trailer,
                                       int for_return_value, PyObject* ctx);
PyObject* SpecializeDefsIfNeeded(CallableSupport* self, PyObject* overload_list, PyObject* trailer,
                                 PyObject* match_data, PyObject* ctx);
PyObject* GetUnpackedDefInfo(CallableSupport* self, PyObject* single);
PyObject* ArgListMatchOverload(CallableSupport* self, PyObject* overload, PyObject* match_data, int mismatch_type_ok,
                               PyObject* new_typevar_bindings, PyObject* ctx);
PyObject* MatchSingleArg(CallableSupport* self, PyObject* invoke_arg, PyObject* overload, PyObject* overload_arg,
                         PyObject* match_data, int mismatch_type_ok, PyObject* new_typevar_bindings, PyObject* ctx);
PyObject* FindIsInstanceMatches(CallableSupport* self, PyObject* value_resolved, PyObject* hint_resolved,
                                PyObject* ctx);
Py_ssize_t AddMatchingDetails(CallableSupport* self, PyObject* cls_details, PyObject* to_match_with_set,
                              PyObject* matching_set);  // negative: failed
PyObject* FindTypeVars(CallableSupport* self, PyObject* hint_term, PyObject* ctx);
// The subscripts of a read hint written Head[a, b] (typing's "().Union[...]"
// as Union[...]) split at their commas: a list, or None when the hint is no
// one subscripted name, or, with unions_only, no Union or Optional.
PyObject* HintSubscripts(PyObject* read, bool unions_only);
PyObject* GetInvokeArgValueList(CallableSupport* self, PyObject* invoke_arg, PyObject* match_data, PyObject* ctx);
PyObject* ResolveInvokeArg(CallableSupport* self, PyObject* invoke_arg, PyObject* match_data, PyObject* ctx);

// ---- helpers shared by the areas ----

// The support's engine and typing support, or nullptr with AttributeError
// (a support made with None for them).
EngineObject* EngineOf(CallableSupport* self);
api::TypingGenericSupportObject* TypingOf(CallableSupport* self);
nf::LocationCacheObject* LocCacheOf(CallableSupport* self);

inline nf::SingleResolvedInfoObject* AsSingle(PyObject* obj) {
  return vorn::As<nf::SingleResolvedInfoObject>(obj);
}
inline bool IsSingle(PyObject* obj) { return PyObject_TypeCheck(obj, nf::SingleResolvedInfoClass); }


// ctx must be an inference context whenever work is done under it.
bool CheckWorkContext(PyObject* ctx);

}  // namespace zorezive::typesolver
