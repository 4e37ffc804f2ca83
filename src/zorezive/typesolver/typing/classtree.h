// Shared by the class-details lookup, the base-class tree, the ordered type
// variables, the typing subscripts and the literal reader: small accessors
// of the typing support and its records, and the native operations these
// areas put in the typing support's table.
#pragma once

#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver::classtree {

using Typing = api::TypingGenericSupportObject;
using Details = api::ClassDetailsObject;
using Single = nf::SingleResolvedInfoObject;

inline Single* AsSingle(PyObject* obj) { return vorn::As<Single>(obj); }
inline bool IsSingle(PyObject* obj) { return PyObject_TypeCheck(obj, nf::SingleResolvedInfoClass); }
inline bool IsDetails(PyObject* obj) { return PyObject_TypeCheck(obj, vorn::AsType(gState->class_details_class)); }
inline Details* AsDetails(PyObject* obj) { return vorn::As<Details>(obj); }

// The support's engine and location cache; nullptr with an error set.
EngineObject* EngineOf(Typing* self);
nf::LocationCacheObject* LocCacheOf(Typing* self);

// A scope name split into its name, index (0 when it has none) and
// subscripts text (None when it has none).
struct SplitName {
  PyRef name;
  long index = 0;
  PyRef subscripts;
};
bool Split(PyObject* scope_name, SplitName& out);

// The defined scope name of a single (a new reference, or empty with an
// error set).
PyRef DefinedName(PyObject* single);

// Whether the text (str or bytes) is one bracketed group: it begins with
// open and the bracket that closes it is its last character, so no string
// runs past the end and no bracket is left open or closed twice. 1, 0, or
// -1 with an error set.
int IsOneBracketedGroup(PyObject* text, char open, char close);
// The same for subscripts "[...]".
inline int IsWholeSubscripts(PyObject* text) { return IsOneBracketedGroup(text, '[', ']'); }

// The pieces of a trailer "[...]" between its brackets, cut at top-level
// commas (stripped when strip is set); none for a trailer that is not one
// subscripts group, whose pieces cannot be told apart.
PyRef TrailerPieces(PyObject* trailer, int strip);

// 1 when the string equals the ASCII text, 0 otherwise (never fails).
bool TextIs(PyObject* text, const char* ascii);

// The whole expression of a context as (loc, scope name), borrowed; false
// with an error set when the context has none.
bool WholeExprOf(PyObject* ctx, PyObject** loc, PyObject** scope);

// Raises TypeError naming the argument when value is not of the type.
bool CheckArg(PyObject* value, PyTypeObject* type, const char* name);

// ---- the typing support's native operations of these areas ----

// classlookup.cpp
// The record whose build runs directly under ctx (the sub-context its
// lookup fills it with), or nullptr.
Details* RecordBuiltUnder(PyObject* ctx);
PyObject* GetClassDetailsSet(Typing* self, PyObject* resolved, PyObject* ctx);
PyObject* GetClassDetailsForInstance(Typing* self, PyObject* resolved, PyObject* ctx);
PyObject* GetClassDetailsSetForInstances(Typing* self, PyObject* resolved, PyObject* ctx);

// basetree.cpp
PyObject* FindImmediateBaseList(Typing* self, PyObject* partial_details, PyObject* ctx);
PyObject* FindSingleImmediateBase(Typing* self, PyObject* fully_scoped, PyObject* ctx);
int AreAllSubscriptsTypeVars(Typing* self, PyObject* trailer, PyObject* non_typevars, PyObject* typevars,
                             PyObject* ctx);
PyObject* FindAllBasesFromDetails(Typing* self, PyObject* leaf_details, PyObject* ctx);
// The same; *settled tells whether every record of the list was settled.
PyObject* AllBasesOf(Typing* self, PyObject* leaf_details, PyObject* ctx, bool* settled);
// The one base whose own all-bases list, after it, makes d's whole list
// (what FindAllBasesFromDetails would give), or nullptr.
Details* SharedAllBasesTail(Typing* self, Details* d);
bool IsBuiltinObjectClass(Typing* self, PyObject* details);  // never fails

// typevars.cpp
PyObject* GetBaseNameList(Typing* self, PyObject* leaf_cls, PyObject* ctx);
PyObject* FindOrderedTypeVars(Typing* self, PyObject* generic_best_info, PyObject* ctx);

// subscripts.cpp
PyObject* ResolveTypingGetItem(Typing* self, PyObject* base_resolved, PyObject* part, PyObject* ctx);
PyObject* ResolveGetItemForSpecialForm(Typing* self, PyObject* special_form_name, PyObject* trailer, PyObject* ctx);

// The script faces of these areas, published on the typing support.
extern PyMethodDef kClassLookupRows[], kBaseTreeRows[], kTypeVarRows[], kSubscriptRows[], kLiteralRows[];

}  // namespace zorezive::typesolver::classtree
