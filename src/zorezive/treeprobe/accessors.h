// What the accessor files of the node classes share: publishing a class's
// table and script-visible methods, reading children as classes, calling a
// script subclass's override and checking what it gave back.
#pragma once

#include <cstdint>

#include "common/override.h"
#include "zorezive/treeprobe/nodeops_api.h"
#include "zorezive/treeprobe/treeprobe.h"

namespace zorezive::treeprobe {

using api::TableOf;

// The module's node class `name`, borrowed (the module holds it), after
// publishing `table` and adding `methods` to it (either may be null).
// nullptr with an error set.
PyTypeObject* PublishAccessors(const char* name, const void* table, PyMethodDef* methods);

// The module's node class `name`, borrowed; nullptr with SystemError.
PyTypeObject* RosterClass(const char* name);

// CExpression's table, to begin the tables of the classes below it. Read it
// at set-up (after AddExpressionAccessors), never in a static initializer.
api::CExpressionOps ExpressionTable();

// ---- children ----

inline Py_ssize_t NativeCount(CNode* node) {
  return node->fChildren == Py_None ? 0 : PyList_GET_SIZE(node->fChildren);
}

// Child i of a position the grammar always fills, read without a test, as a
// list index reads it: a new reference; IndexError "list index out of range"
// past either end, TypeError for a leaf.
PyObject* IndexChild(CNode* self, Py_ssize_t i);

// The same child, which must be an instance of cls or None, else TypeError
// "Cannot convert %.200s to %.200s".
PyObject* IndexChildAs(CNode* self, Py_ssize_t i, PyTypeObject* cls);

// None, or an instance of cls; else TypeError "Cannot convert" and false.
bool CheckInstance(PyObject* value, PyTypeObject* cls);

inline bool IsInstance(PyObject* value, PyTypeObject* cls) { return PyObject_TypeCheck(value, cls); }

// Whether a token text (str or None) is `literal`.
inline bool TextEquals(PyObject* text, const char* literal) {
  return text && text != Py_None && PyUnicode_Check(text) && PyUnicode_CompareWithASCIIString(text, literal) == 0;
}

// ---- CNode's operations through the node's table (overrides count) ----

inline int64_t ChildCount(CNode* node) { return node->ops->GetChildCount(node); }
inline PyObject* ChildText(CNode* node, int64_t i) { return node->ops->GetChildText(node, i); }
inline PyObject* Child(CNode* node, int32_t i) { return node->ops->GetChild(node, i); }

// ---- script subclass overrides ----

// 1 with `method` bound when self's class overrides the operation, 0 when
// the native body applies, -1 with an error set.
int FindOverride(vorn::Overridable& op, CNode* self, PyTypeObject* native, vorn::PyRef& method);

// An override's result checked against the operation's result type. Each
// takes the result (nullptr passes through with its error).
PyObject* NodeResult(PyObject* result, PyTypeObject* cls);  // cls or None
PyObject* TextResult(PyObject* result);                     // str or None
PyObject* ListResult(PyObject* result);                     // list or None
int TruthResult(PyObject* result);                          // kTruthFailed on error
bool CountResult(PyObject* result, int64_t& out);           // false with an error set

PyObject* CallWithIndex(const vorn::PyRef& method, int64_t i);

// A count operation's failure: reported as unraisable under `qualname`.
inline int64_t CountFailed(const char* qualname) {
  vorn::ReportUnraisable(qualname);
  return 0;
}

// ---- script-visible methods ----

// An index argument by the interpreter's integer conversion: TypeError for
// a non-integer, OverflowError outside 32 / 64 bits.
bool IntArg(PyObject* value, int32_t& out);
bool SizeArg(PyObject* value, int64_t& out);

inline PyObject* TruthObject(int answer) { return answer == kTruthFailed ? nullptr : PyBool_FromLong(answer); }
inline PyObject* CountObject(int64_t count) { return PyLong_FromLongLong(count); }

// One index argument of a script-visible method, named "i".
bool OneIndex(const char* fname, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject*& out);

// ---- set-up: each publishes its classes' tables and methods (0, or -1) ----

int AddExpressionAccessors();  // CExpression, CAtom, COperatorExpression, CStarExpression
int AddSequenceAccessors();    // CTestListStarExpr, CListmakerNode, CCompForNode
int AddTrailerAccessors();     // CTrailer, CAtomExpr, CPower, CFactorExpr, CNamedExpr
int AddLiteralAccessors();     // CNumberLiteral, CStringLiteral
int AddCompoundAccessors();    // the compound statement headers

}  // namespace zorezive::treeprobe
