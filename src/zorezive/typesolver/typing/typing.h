// What the typing support's files share: the support's layout, small
// readers of singles, terms and scope names, and the support's operations
// as its table holds them (each file defines its own area's).
#pragma once

#include <initializer_list>
#include <string_view>

#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver::typing {

using Typing = api::TypingGenericSupportObject;
using SingleObj = nf::SingleResolvedInfoObject;
using TermObj = nf::FullyScopedNameObject;

inline bool IsSingle(PyObject* obj) { return PyObject_TypeCheck(obj, nf::SingleResolvedInfoClass); }
inline SingleObj* AsSingle(PyObject* obj) { return vorn::As<SingleObj>(obj); }
inline bool IsTerm(PyObject* obj) { return PyObject_TypeCheck(obj, nf::FullyScopedNameClass); }
inline TermObj* AsTerm(PyObject* obj) { return vorn::As<TermObj>(obj); }
inline PyObject* LocOf(PyObject* single) { return Obj(AsSingle(single)->loc); }

// The argument checks of the script faces: TypeError naming the argument
// (None is refused too: every one of these arguments is required).
bool CheckSingleArg(PyObject* value, const char* name);
bool CheckTermArg(PyObject* value, const char* name);
bool CheckContextArg(PyObject* value, const char* name);  // None is accepted

// The support's location cache, or nullptr with AttributeError when it has
// none.
nf::LocationCacheObject* LocCache(Typing* self);
// IsTypingLoc / IsBuiltinLoc / IsPyiLocation of a location cache field
// (None reads as "no"): 1, 0 or -1.
int IsTypingLoc(PyObject* cache_field, PyObject* loc);
int IsBuiltinLoc(PyObject* cache_field, PyObject* loc);
int IsPyiLoc(PyObject* cache_field, PyObject* loc);
int ArePrimaryLocsEquivalent(PyObject* cache_field, PyObject* loc1, PyObject* loc2);
// The typing module's primary location, a new reference.
PyObject* TypingLoc(PyObject* cache_field);

// The engine that built the support, or nullptr with AttributeError.
EngineObject* EngineOf(Typing* self);
// The engine's Resolve of a term under ctx (None: a context of its own).
PyObject* ResolveTerm(Typing* self, PyObject* term, PyObject* ctx);

// The three parts of a scope name (SplitScopeNameFromSuffixes): the bare
// name, the index (an int) and the subscripts text or None.
struct SplitName {
  PyRef name, index, subscripts;
  bool Of(PyObject* scope_name);
};

// Text tests on a str or bytes value (false for anything else).
bool StartsWith(PyObject* text, std::string_view prefix);
bool EndsWith(PyObject* text, std::string_view suffix);
bool TextEquals(PyObject* text, std::string_view value);
bool TextIsOneOf(PyObject* text, std::initializer_list<std::string_view> values);

// Whether the last part of a scope name carries an index: 1, 0 or -1.
int LeafHasIndex(PyObject* scope_name);
// The parts joined with "." (JoinScopeNames), a new str.
PyObject* JoinParts(PyObject* first, PyObject* parts, Py_ssize_t from);
// A script-level function of namefacts called with the arguments.
PyObject* CallNamefacts(const char* name, std::initializer_list<PyObject*> args);
// A new single from info bytes and the fields of a single (or explicit
// ones).
PyObject* NewSingle(PyObject* ibytes, PyObject* loc, PyObject* scope_name, PyObject* conditional);
// Adds every item of the iterable to the set. 0 or -1.
int AddAllTo(PyObject* set, PyObject* iterable);
// The info bytes prefix + the UTF-8 of each text, a new bytes object.
PyObject* JoinUtf8(std::string_view prefix, std::initializer_list<PyObject*> texts);

// ---- the operations (typingpredicates.cpp, specialforms.cpp, typingcalls.cpp) ----

int IsTypingPyiDummyVariable(Typing* self, PyObject* resolved_name, PyObject* compound_ibytes, PyObject* ctx);
int IsTypeVar(Typing* self, PyObject* term, PyObject* ctx);
int DoesSingleAllowAnything(Typing* self, PyObject* single);
int IsAny(Typing* self, PyObject* term, PyObject* ctx);
int IsSpecializedTupleInstanceSingle(Typing* self, PyObject* single);
int IsSingleResolvedAny(Typing* self, PyObject* single_r, int can_resolve, PyObject* ctx);
PyObject* GetSpecialFormName(Typing* self, PyObject* single_r, int can_resolve, PyObject* ctx);
int IsSingleAnyStr(Typing* self, PyObject* single_r, int can_resolve, PyObject* ctx);
int IsAnything(Typing* self, PyObject* term, PyObject* ctx);

int IsSpecialFormHintSingle(Typing* self, PyObject* single);
int IsSpecialForm(Typing* self, PyObject* arg0, PyObject* arg1);
int IsSpecialFormName(Typing* self, PyObject* loc, PyObject* name);
PyObject* ExpandSpecialForm(Typing* self, PyObject* single, PyObject* ctx);
PyObject* GetSpecialFormInfo(Typing* self, PyObject* loc, PyObject* scope_name);
PyObject* GetSingleForSpecialFormName(Typing* self, PyObject* name, PyObject* loc);

PyObject* SpecializeDefSingle(Typing* self, PyObject* def_single, PyObject* sub_dict, PyObject* def_unpacked,
                              PyObject* specialized_defined_name);
PyObject* GetTypeVarConstructorGeneratedHintArgs(Typing* self, PyObject* single_r);
PyObject* GetNameFromTypeVarConstructorHint(Typing* self, PyObject* single_r);
PyObject* GetResolvedForTypingPrimitiveCall(Typing* self, PyObject* call_info, PyObject* trailer, PyObject* loc,
                                            PyObject* scope, PyObject* ctx);

// ---- CClassDetailsImpl (classdetails.cpp, specialize.cpp) ----

using Details = api::ClassDetailsObject;
inline bool IsDetails(PyObject* obj) { return PyObject_TypeCheck(obj, vorn::AsType(gState->class_details_class)); }
inline Details* AsDetails(PyObject* obj) { return vorn::As<Details>(obj); }

PyObject* FindMatchingDetails(Details* self, PyObject* loc, PyObject* cls_name, int no_subscript_match);
int NameMatches(Details* self, PyObject* loc, PyObject* cls_name, int no_subscript_match);
PyObject* SpecializeSingle(Details* self, PyObject* single);
PyObject* Specialize(Details* self, PyObject* subscripts);
PyObject* SpecializeWithGivenSubscripts(Details* self, PyObject* single, PyObject* subscripts);
PyObject* SpecializeScopeName(Details* self, PyObject* loc, PyObject* scope_name, PyObject* subscripts);
PyObject* GetTypeVarSubstitutionDict(Details* self, int from_pyi, PyObject* subscripts);
PyObject* BuildTypeVarSubstitutionDict(Details* self, int from_pyi, PyObject* subscripts);
extern PyMethodDef kSpecializeRows[];

// The rows of the areas, those named in `order` first in that order, then
// any other in area order (kept for the process).
PyMethodDef* RowsInOrder(std::initializer_list<const PyMethodDef*> areas, std::initializer_list<const char*> order);

// The script faces of each area, joined into the class's rows (typing.cpp).
extern PyMethodDef kPredicateRows[], kSpecialFormRows[], kTypingCallRows[];

}  // namespace zorezive::typesolver::typing
