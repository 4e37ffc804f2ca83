// Internal declarations of the special-cased supports: the common base
// _CSingleSpecialCasedSupport with its four hooks, the operation tables of
// its four subclasses (TypeVar calls, named tuples, enum members,
// specialized tuples), the named-tuple definition record and the helpers
// their files share. The dispatcher's layout is public (typesolver_api.h).
#pragma once

#include <Python.h>

#include "common/args.h"
#include "common/pyref.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

struct SingleSupport;

// The base's table: CDestroyable's destroy, then the four hooks. A resolve
// hook answers a new set, None, or nullptr with an error set; AddCompletions
// 0 or -1.
struct SingleSupportOps {
  ds::CDestroyableOps base;
  PyObject* (*ResolveGetAttr)(SingleSupport* self, PyObject* left_resolved, PyObject* trailer, PyObject* ctx);
  PyObject* (*ResolveGetItem)(SingleSupport* self, PyObject* left_resolved, PyObject* trailer, PyObject* ctx);
  PyObject* (*ResolveCall)(SingleSupport* self, PyObject* left_resolved, PyObject* trailer, PyObject* ctx);
  int (*AddCompletions)(SingleSupport* self, PyObject* resolved, PyObject* builder, PyObject* ctx);
};

struct NamedTupleSupportOps {
  SingleSupportOps base;
  using Self = SingleSupport;
  using O = PyObject*;
  O (*_ResolveField)(Self*, O nt_defn, O trailer, O ctx);
  O (*_GetDefnFromSubclass)(Self*, O single, O ctx);
  O (*_GetSpecializedClassName)(Self*, O nt_defn, O ctx);
  O (*_ResolveCollectionsFunctionCall)(Self*, O call_info, O trailer, O ctx);
  O (*_GetDefnFromCollectionsFunctionCall)(Self*, O trailer, O ctx);
  O (*_FindNameListFromNode)(Self*, O node, O loc, O scope, O ctx);
  O (*_GetDefnFromTypingNamedTupleTrailer)(Self*, O trailer, O loc, O scope);
  O (*_GetDefnFromSpecializedClsSingle)(Self*, O single);
  int (*_IsTypingNamedTupleInstance)(Self*, O single);
  int (*_IsTypingNamedTuple)(Self*, O single, int generic_ok, int specialized_ok);
};
static_assert(sizeof(NamedTupleSupportOps) == 15 * sizeof(void*));

struct EnumSupportOps {
  SingleSupportOps base;
  using Self = SingleSupport;
  using O = PyObject*;
  int (*_IsEnumSubClass)(Self*, O cls_details);
  O (*_GetClsDetailsIfEnumSubClass)(Self*, O single_r, O ctx);
  O (*_GetFullyScopedForEnumValue)(Self*, O cls_details, O name, O ctx);
};
static_assert(sizeof(EnumSupportOps) == 8 * sizeof(void*));

struct SpecializedTupleSupportOps {
  SingleSupportOps base;
  using Self = SingleSupport;
  using O = PyObject*;
  O (*_ResolveGetItemSingleArg)(Self*, O single, O arg0, O ctx);  // a set
  O (*_FindIntVals)(Self*, O s, O ctx);                           // a list of ints
  // The position, or -1 for an index outside (a slice bound is clamped).
  Py_ssize_t (*_NormalizeIndexVal)(Self*, Py_ssize_t index, Py_ssize_t length, int for_slice);
  O (*_ResolveGetItemSingleSliceArg)(Self*, O single, O arg0, O ctx);  // a set
};
static_assert(sizeof(SpecializedTupleSupportOps) == 9 * sizeof(void*));

// Every single support: CDestroyable, then its three fields (None once the
// object exists).
struct SingleSupport {
  ds::CDestroyable base;  // base.ops points at the class's table
  PyObject* _fEngine;
  PyObject* _fTypingSupport;
  PyObject* _fLocCache;

  const SingleSupportOps* ops() const { return reinterpret_cast<const SingleSupportOps*>(base.ops); }
};

// CNamedTupleDefn: a plain record.
struct NamedTupleDefn {
  PyObject_HEAD
  PyObject* loc;
  PyObject* cls_name;
  PyObject* field_name_list;
  PyObject* field_hint_list;
};

// ---- shared helpers (specialcased.cpp) ----

using Single = nf::SingleResolvedInfoObject;
inline bool IsSingle(PyObject* obj) { return PyObject_TypeCheck(obj, nf::SingleResolvedInfoClass); }
inline Single* AsSingle(PyObject* obj) { return vorn::As<Single>(obj); }

// The support's engine, typing support and location cache; nullptr with
// AttributeError when the field holds none.
EngineObject* EngineOf(SingleSupport* self);
api::TypingGenericSupportObject* TypingOf(SingleSupport* self);
nf::LocationCacheObject* LocCacheOf(SingleSupport* self);

// The singles of a set (anything else in it is passed over), as a list in
// iteration order; nullptr with an error set (a set that is not iterable).
PyRef SinglesOf(PyObject* resolved);
// Removes each item of `handled` from the set. 0 or -1.
int DiscardAll(PyObject* resolved, PyObject* handled);
// Adds the items of `more` (an iterable) to *answer, making the set first.
int AddToAnswer(PyRef& answer, PyObject* more);

// The whole expression of a context (a CFullyScopedName), or nullptr with
// AttributeError for a context of None or without one.
nf::FullyScopedNameObject* WholeExprOf(PyObject* ctx);

// The value of a text read as one string literal: a str, or None when the
// text is none, or when the literal reader cannot read it (source text
// never makes a support raise). nullptr only for MemoryError and the like.
PyRef StringLiteralOrNone(PyObject* text);

// Whether `text` (str) starts with the ASCII `prefix`.
bool StartsWith(PyObject* text, const char* prefix);

// _ParseArgsToNodes (parsing.cpp): the argument records of call-argument
// text without its parentheses, or None when it does not parse.
PyObject* ParseArgsToNodes(PyObject* args_text, PyObject* defining_arg);

// The named-tuple definition record (namedtupledefn.cpp): a new one holding
// the four values as given (lists not copied).
PyObject* NewNamedTupleDefn(PyObject* loc, PyObject* cls_name, PyObject* names, PyObject* hints);
bool IsNamedTupleDefn(PyObject* obj);

// ---- the classes (each area's file) ----

// The tables.
extern const SingleSupportOps kSingleSupportOps;
extern const SingleSupportOps kTypeVarSupportOps;
extern const NamedTupleSupportOps kNamedTupleSupportOps;
extern const EnumSupportOps kEnumSupportOps;
extern const SpecializedTupleSupportOps kSpecializedTupleSupportOps;

// The native hooks the tables hold; SupportDestroy is CDestroyable's.
PyObject* SupportDestroy(ds::CDestroyable* self, int look_for_override);
PyObject* NoAnswer(SingleSupport*, PyObject*, PyObject*, PyObject*);
int NoCompletionsAdded(SingleSupport*, PyObject*, PyObject*, PyObject*);
PyObject* TypeVarResolveCall(SingleSupport* self, PyObject* left_resolved, PyObject* trailer, PyObject* ctx);

// The script faces of each class (published with the class's entries).
extern PyMethodDef kSingleSupportRows[], kTypeVarSupportRows[], kNamedTupleSupportRows[], kEnumSupportRows[],
    kSpecializedTupleSupportRows[], kNamedTupleDefnRows[];

// Checks of the script faces: a set or None, a str or None; False with
// TypeError naming the argument.
bool CheckSetArg(PyObject* value, const char* name);
bool CheckTextArg(PyObject* value, const char* name);
bool CheckBuilderArg(PyObject* value);

// Making the classes ready, in the module's order (specialcased.cpp,
// namedtupledefn.cpp).
int AddSpecialCasedClasses(PyObject* module);
int AddNamedTupleDefnClass(PyObject* module);
int PublishSpecialCasedEntries(PyObject* module);

}  // namespace zorezive::typesolver
