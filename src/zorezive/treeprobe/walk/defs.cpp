// The node walker's visits of definitions: a def header with its parameter
// list, a lambda with its parameters, one decorator and a class header. The
// parameters of a def go to the line's argument type equivalents; those of
// a lambda are names bound inside the expression. Bodies are lines of their
// own and are not visited here.
#include "zorezive/treeprobe/walk/statements.h"

namespace zorezive::treeprobe {

using vorn::PyRef;
using namespace statements;

namespace {

// An entry of a parameter list: a nested list (a Python 2 tuple parameter)
// or a CArgInfo; anything else is a TypeError.
enum class Entry { kNested, kRecord, kBad };

Entry KindOf(PyObject* entry) {
  if (PyList_Check(entry)) return Entry::kNested;
  if (IsArgInfo(entry)) return Entry::kRecord;
  PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to CArgInfo", Py_TYPE(entry)->tp_name);
  return Entry::kBad;
}

// The entries of arg_list, as a sequence; nullptr with an error set.
PyObject* Entries(PyObject* arg_list) { return PySequence_Fast(arg_list, "the parameter list must be iterable"); }

// What a def parameter is recorded as: the equivalent of its default, else
// the tuple or dict a starred parameter receives; None when neither.
PyObject* ParameterInfo(CNodeWalker* self, const CArgInfo* record) {
  if (record->value != Py_None) return self->ops->_TypeEquivForNode(self, record->value, Py_None);
  const char* const constant = TextEquals(record->prefix, "*")    ? "kTupleInstanceName"
                               : TextEquals(record->prefix, "**") ? "kDictInstanceName"
                                                                  : nullptr;
  if (!constant) return NewNone();
  PyObject* const name = InstanceName(constant);
  return name ? NewRef(name) : nullptr;
}

int RecordParameter(CNodeWalker* self, const CArgInfo* record) {
  if (record->name == Py_None) return 0;  // a bare "*"
  PyObject* const text = AsNode(record->name)->fText;
  if (self->ops->_AddArgNameDefined(self, text) < 0) return -1;
  const PyRef info = PyRef::Steal(ParameterInfo(self, record));
  if (!info) return -1;
  if (info.get() != Py_None && self->ops->_AddArgInfoBytes(self, text, info.get()) < 0) return -1;
  // The default and the annotation are read like any expression.
  if (record->value != Py_None && Visit(self, record->value) < 0) return -1;
  return record->type_expr == Py_None ? 0 : Visit(self, record->type_expr);
}

int BindLambdaParameter(CNodeWalker* self, const CArgInfo* record) {
  if (record->name != Py_None && self->ops->_VisitStoreContextNode(self, record->name, 1) < 0) return -1;
  return record->value == Py_None ? 0 : Visit(self, record->value);
}

// Runs RecordOp on every record of arg_list, in order, and the table slot
// nested_op on every nested list.
template <int (*RecordOp)(CNodeWalker*, const CArgInfo*)>
int ForEachParameter(CNodeWalker* self, PyObject* arg_list,
                     int (*CNodeWalkerOps::*nested_op)(CNodeWalker*, PyObject*)) {
  const PyRef entries = PyRef::Steal(Entries(arg_list));
  if (!entries) return -1;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(entries.get()); ++i) {
    PyObject* const entry = PySequence_Fast_GET_ITEM(entries.get(), i);
    switch (KindOf(entry)) {
      case Entry::kNested:
        if ((self->ops->*nested_op)(self, entry) < 0) return -1;
        break;
      case Entry::kRecord:
        if (RecordOp(self, vorn::As<const CArgInfo>(entry)) < 0) return -1;
        break;
      case Entry::kBad:
        return -1;
    }
  }
  return 0;
}

// The star of a parameter list that names nothing and that no named
// parameter follows ("def f(*)", "lambda *, **k: 0"), or nullptr. The
// grammar lets such a star pass; the language does not.
PyObject* BareStarWithoutNames(PyObject* node) {
  if (!IsNode(node)) return nullptr;
  if (IsA(node, Roster::kParametersNode)) {
    if (NativeCount(node) != 3) return nullptr;
    node = ChildOf(node, 1);
  }
  if (TextIs(node, "*")) return node;  // the only parameter
  if (!IsA(node, Roster::kDefiningArglistNode)) return nullptr;
  const Py_ssize_t n = NativeCount(node);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const star = ChildOf(node, i);
    if (!TextIs(star, "*")) continue;
    if (i + 1 < n && !ChildTextIs(node, i + 1, ",")) continue;  // *args
    if (i + 2 < n && !ChildTextIs(node, i + 2, "**")) continue;  // a keyword-only parameter follows
    return star;
  }
  return nullptr;
}

// Raises the SyntaxError of a bare star without named parameters after it;
// 0 when there is none, -1 when raised.
int RefuseBareStar(CNodeWalker* self, PyObject* node) {
  PyObject* const star = BareStarWithoutNames(node);
  if (!star) return 0;
  const PyRef error = PyRef::Steal(WalkSyntaxError(self, "named arguments must follow bare *", AsNode(star)->fContext));
  if (error) PyErr_SetObject(AsObject(Py_TYPE(error.get())), error.get());
  return -1;
}

}  // namespace

int VisitFuncdef(CNodeWalker* self, PyObject* node) {
  const api::CFuncdefStmtOps* const ops = TableOf<api::CFuncdefStmtOps>(AsNode(node));
  const PyRef name = PyRef::Steal(ops->GetFunctionName(AsNode(node)));
  if (!name || (name.get() != Py_None && self->ops->_AddNameDefined(self, name.get()) < 0)) return -1;
  const PyRef parameters = PyRef::Steal(ops->GetParameters(AsNode(node)));
  if (!parameters) return -1;
  if (parameters.get() == Py_None) return 0;
  if (self->ops->_VisitParameters(self, parameters.get()) < 0) return -1;
  // The return annotation is read; the suite is not visited, even on the
  // same line.
  const PyRef returns = PyRef::Steal(ops->GetReturnType(AsNode(node)));
  if (!returns) return -1;
  return returns.get() == Py_None ? 0 : Visit(self, returns.get());
}

int VisitParameters(CNodeWalker* self, PyObject* node) {
  if (RefuseBareStar(self, node) < 0) return -1;
  const PyRef arg_list = PyRef::Steal(GetDefiningArgInfoList(node));
  return arg_list ? self->ops->_ProcessDefiningArgList(self, arg_list.get()) : -1;
}

int ProcessDefiningArgList(CNodeWalker* self, PyObject* arg_list) {
  return ForEachParameter<RecordParameter>(self, arg_list, &CNodeWalkerOps::_ProcessDefiningArgList);
}

int VisitLambdaExpr(CNodeWalker* self, PyObject* node) {
  const CLambdaExprOps* const ops = TableOf<CLambdaExprOps>(AsNode(node));
  const PyRef arguments = PyRef::Steal(ops->GetArgumentsNode(AsNode(node)));
  if (!arguments) return -1;
  if (arguments.get() != Py_None) {
    if (RefuseBareStar(self, arguments.get()) < 0) return -1;
    const PyRef arg_list = PyRef::Steal(GetDefiningArgInfoList(arguments.get()));
    if (!arg_list || self->ops->_ProcessLambdaDefiningArgList(self, arg_list.get()) < 0) return -1;
  }
  const PyRef body = PyRef::Steal(ops->GetBodyExpr(AsNode(node)));
  return body ? Visit(self, body.get()) : -1;
}

int ProcessLambdaDefiningArgList(CNodeWalker* self, PyObject* arg_list) {
  return ForEachParameter<BindLambdaParameter>(self, arg_list, &CNodeWalkerOps::_ProcessLambdaDefiningArgList);
}

int VisitSingleDecorator(CNodeWalker* self, PyObject* node) {
  const api::CSingleDecoratorOps* const ops = TableOf<api::CSingleDecoratorOps>(AsNode(node));
  const PyRef dotted_name = PyRef::Steal(ops->GetDottedName(AsNode(node)));
  if (!dotted_name || Visit(self, dotted_name.get()) < 0) return -1;
  // A decorator is a call of its dotted name, with or without parentheses.
  const PyRef args = PyRef::Steal(ops->GetUsedArgList(AsNode(node)));
  const PyRef text = args ? PyRef::Steal(NodeText(self, dotted_name.get())) : PyRef();
  return text ? self->ops->_ProcessFunctionCall(self, text.get(), args.get()) : -1;
}

int VisitClassdef(CNodeWalker* self, PyObject* classdef_node) {
  const api::CClassdefStmtOps* const ops = TableOf<api::CClassdefStmtOps>(AsNode(classdef_node));
  const PyRef name = PyRef::Steal(ops->GetClassName(AsNode(classdef_node)));
  if (!name || (name.get() != Py_None && self->ops->_AddNameDefined(self, name.get()) < 0)) return -1;
  // Bases and keyword values (a metaclass) are read; keyword names are not.
  const PyRef bases = PyRef::Steal(ops->GetBaseClassList(AsNode(classdef_node)));
  const PyRef entries = bases ? PyRef::Steal(Entries(bases.get())) : PyRef();
  if (!entries) return -1;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(entries.get()); ++i) {
    PyObject* const entry = PySequence_Fast_GET_ITEM(entries.get(), i);
    if (KindOf(entry) != Entry::kRecord) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "Cannot convert list to CArgInfo");
      return -1;
    }
    if (Visit(self, vorn::As<const CArgInfo>(entry)->value) < 0) return -1;
  }
  return 0;
}

}  // namespace zorezive::treeprobe
