// Parameters and call arguments: the nodes of one call argument
// (CSingleUsedArgumentNode) and one parameter (CFunctionParameterDef), the
// CArgInfo record, and the lists of records that a parameter list
// (GetDefiningArgInfoList) or an argument list (GetUsedArgInfoList) gives.
#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/treeprobe/access/access.h"

#include <cstddef>

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

// ---- CArgInfo ----

// In the collector: a script may store any node in name, value or type_expr.
using ArgInfoRefs =
    vorn::RefFields<CArgInfo, &CArgInfo::name, &CArgInfo::value, &CArgInfo::prefix, &CArgInfo::type_expr>;

// Serves both as the type's tp_new and as the factory behind NewArgInfo, which passes null for
// args and kwargs; the null test on args turns that into a count of 0.
PyObject* ArgInfoNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // No parameters, so no parameter list: nothing but the count to check.
  if (!vorn::CheckPositional("CArgInfo", args ? PyTuple_GET_SIZE(args) : 0, nullptr, 0, 0) ||
      !vorn::NoKeywords("CArgInfo", kwargs)) {
    return nullptr;
  }
  // tp_alloc hands back zeroed memory, so the four fields start as null pointers. Each must be set
  // to None before the record leaves this function, because the list builders below recognise an
  // unset field by comparing it with Py_None.
  PyObject* const self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  CArgInfo* const info = vorn::As<CArgInfo>(self);
  info->name = NewNone();
  info->value = NewNone();
  info->prefix = NewNone();
  info->type_expr = NewNone();
  return self;
}

// Gives a new reference, or nullptr with an error set. It needs the class that
// AddArgumentAccessors stores in gState, so no list can be built before that has run.
CArgInfo* NewArgInfo() {
  return vorn::As<CArgInfo>(ArgInfoNew(vorn::AsType(gState->arg_info_class), nullptr, nullptr));
}

// The field at `offset` of a record.
PyObject*& Field(PyObject* self, void* offset) {
  // The closure pointer carries a byte count and is never dereferenced. It is turned back into an
  // integer and added to the object's address, so an offset of 24 reads the pointer stored 24
  // bytes into the record.
  return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + reinterpret_cast<std::ptrdiff_t>(offset));
}

PyObject* GetField(PyObject* self, void* offset) { return vorn::NewRefOrNone(Field(self, offset)); }

// Python calls a setter with a null value for "del record.name". That stores None, so deleting a
// field resets it instead of leaving a null pointer behind.
int SetNodeField(PyObject* self, PyObject* value, void* offset) {
  if (value && !CheckNode(value, true)) return -1;
  vorn::SetRef(Field(self, offset), NewRef(value ? value : Py_None));
  return 0;
}

// Accepts an exact str of any content, not just stars, and refuses instances of str subclasses.
// Deleting the attribute resets it to None, as in SetNodeField.
int SetPrefix(PyObject* self, PyObject* value, void* offset) {
  if (value && value != Py_None && !PyUnicode_CheckExact(value)) {
    vorn::RaiseExpected("unicode", value);
    return -1;
  }
  vorn::SetRef(Field(self, offset), NewRef(value ? value : Py_None));
  return 0;
}

// Packs an offset into the closure slot of a PyGetSetDef; Field unpacks it. This lets one getter
// serve all four fields.
void* OffsetOf(std::size_t offset) { return reinterpret_cast<void*>(offset); }

// The closure picks the field and the setter picks the check: prefix holds text, so it has its own
// setter, while the other three go through the node check.
PyGetSetDef kArgInfoFields[] = {
    {"name", GetField, SetNodeField, "The name leaf, or None.", OffsetOf(offsetof(CArgInfo, name))},
    {"value", GetField, SetNodeField, "The default or the argument's value, or None.",
     OffsetOf(offsetof(CArgInfo, value))},
    {"prefix", GetField, SetPrefix, "\"*\", \"**\" or None.", OffsetOf(offsetof(CArgInfo, prefix))},
    {"type_expr", GetField, SetNodeField, "The annotation, or None.", OffsetOf(offsetof(CArgInfo, type_expr))},
    vorn::kGetSetEnd};

// Dealloc, traverse and clear all come from the field list in ArgInfoRefs. A new reference field
// in CArgInfo has to be added to that list too, or the collector won't see it and its reference
// won't be released.
PyType_Slot kArgInfoSlots[] = {{Py_tp_new, vorn::SlotFn<&ArgInfoNew>},
                               {Py_tp_dealloc, vorn::SlotFn<&ArgInfoRefs::Dealloc>},
                               {Py_tp_traverse, vorn::SlotFn<&ArgInfoRefs::Traverse>},
                               {Py_tp_clear, vorn::SlotFn<&ArgInfoRefs::Clear>},
                               {Py_tp_getset, kArgInfoFields},
                               vorn::DocSlot("CArgInfo",
                                             "One parameter or call argument: name, value, prefix and "
                                             "type_expr."),
                               {0, nullptr}};

PyType_Spec kArgInfoSpec{.name = "zorezive.treeprobe.CArgInfo",
                         .basicsize = sizeof(CArgInfo),
                         .flags = vorn::kFinalGcTypeFlags,
                         .slots = kArgInfoSlots};

void SetInfo(PyObject*& field, PyObject* value) { vorn::SetRef(field, value); }  // takes value's reference

// ---- CSingleUsedArgumentNode (final: native bodies only) ----

PyObject* ArgGetPrefix(CNode* self) {
  // Looks at the first child only. For "*rest" it returns the text object of the "*" leaf itself,
  // with a new reference; for "key=1" the first child is "key" and the result is None.
  PyObject* const first = ChildOf(self, 0);
  return NewRef(TextIs(first, "*") || TextIs(first, "**") ? AsNode(first)->fText : Py_None);
}

PyObject* ArgGetName(CNode* self) {
  // A keyword argument has its "=" at position 1: "key=1" has the children "key", "=" and "1", so
  // the name is child 0. The text must match exactly, so ":=" does not count as a keyword.
  return ChildTextIs(self, 1, "=") ? IndexChild(self, 0) : NewNone();
}

PyObject* ArgGetValue(CNode* self) {
  // Without an "=" the argument node is its own value. "n := 5", a bare generator and "*rest"
  // therefore all give the whole node, star included.
  return ChildTextIs(self, 1, "=") ? IndexChild(self, 2) : NewRef(AsObject(self));
}

int ArgIsUnparenthesizedGenExpr(CNode* self) {
  // "x for x in y" has two children, the element and the comprehension part. "*rest" also has two,
  // so the class of the second child has to be tested as well. The result is 1 or 0 and never
  // signals an error.
  return NativeCount(self) == 2 && IsA(ChildOf(self, 1), Roster::kCompForNode) ? 1 : 0;
}

PyObject* ArgGetNameAssigned(CNode* self) {
  // For "n := 5" this gives child 0, "n", and ArgGetNamedRightHandExpression gives child 2, "5".
  // Any other operator at position 1 gives None.
  return ChildTextIs(self, 1, ":=") ? ChildOrNone(self, 0) : NewNone();
}

PyObject* ArgGetNamedRightHandExpression(CNode* self) {
  return ChildTextIs(self, 1, ":=") ? ChildOrNone(self, 2) : NewNone();
}

// The entries are matched to the members of the table type by position, so their order must follow
// its declaration. Two entries of the same signature could be swapped without a compile error.
const CSingleUsedArgumentNodeOps kUsedArgumentOps{
    kNodeOps,
    vorn::Guard<&ArgGetPrefix>,
    vorn::Guard<&ArgGetName>,
    vorn::Guard<&ArgGetValue>,
    vorn::Guard<&ArgIsUnparenthesizedGenExpr>,
    vorn::Guard<&ArgGetNameAssigned>,
    vorn::Guard<&ArgGetNamedRightHandExpression>};

// ---- CFunctionParameterDef (final: native bodies only) ----

PyObject* ParamGetNestedListNode(CNode* self) {
  // Three children fit both a group, "(" list ")", and an annotated parameter such as "a: int".
  // The text of the first child tells them apart.
  const bool nested = NativeCount(self) == 3 && ChildTextIs(self, 0, "(");
  return nested ? IndexChild(self, 1) : NewNone();
}

PyObject* ParamGetName(CNode* self) {
  // The same test as in ParamGetNestedListNode, so a parameter that yields a group yields no name.
  // The two conditions must be changed together.
  const bool nested = NativeCount(self) == 3 && ChildTextIs(self, 0, "(");
  return nested ? NewNone() : ChildOrNone(self, 0);
}

PyObject* ParamGetTypeExpr(CNode* self) {
  // "a: int" has the children "a", ":" and "int", so the annotation is child 2. A group also has
  // three children, but its middle one is the inner list and not a colon.
  const bool annotated = NativeCount(self) == 3 && ChildTextIs(self, 1, ":");
  return annotated ? IndexChild(self, 2) : NewNone();
}

const CFunctionParameterDefOps kParameterOps{kNodeOps, vorn::Guard<&ParamGetNestedListNode>,
                                             vorn::Guard<&ParamGetName>, vorn::Guard<&ParamGetTypeExpr>};

// ---- the defining list ----

// AssertionError whose value is `value` (stolen), when assertions apply;
// true when it was raised.
bool FailAssertion(PyObject* value) {
  // Takes ownership before the early return, so the value is released even when assertions are
  // off. With assertions on, a null value means that building it failed; that earlier error stays
  // in place and the result is still true.
  const PyRef owned = PyRef::Steal(value);
  if (!vorn::AssertionsEnabled()) return false;
  if (owned) PyErr_SetObject(PyExc_AssertionError, owned.get());
  return true;
}

// A record for one parameter node (name and annotation); nullptr with an
// error set.
PyObject* RecordForParameter(PyObject* param) {
  // Meant for a parameter that is not a group, which the caller has to rule out first; for a group
  // the name would come out as None.
  PyRef record = PyRef::Steal(AsObject(NewArgInfo()));
  if (!record) return nullptr;
  CArgInfo* const info = vorn::As<CArgInfo>(record.get());
  PyObject* const name = ParamGetName(AsNode(param));
  // A failed getter must be caught before SetInfo: a null stored in the field would differ from
  // Py_None and so count as a value that is present.
  if (!name) return nullptr;
  SetInfo(info->name, name);
  PyObject* const type_expr = ParamGetTypeExpr(AsNode(param));
  if (!type_expr) return nullptr;
  SetInfo(info->type_expr, type_expr);
  return record.release();
}

// A null item gives false and keeps the error that produced it, so the result of a call can be
// passed in directly. The list takes its own reference and the stolen one is dropped on return.
bool AppendStolen(PyObject* list, PyObject* item) {
  const PyRef owned = PyRef::Steal(item);
  return owned && PyList_Append(list, owned.get()) == 0;
}

// Fills one record at a time and moves it to the result at each comma. For "a=1, *b" the children
// give name "a", then value "1"; the comma stores the record and starts a new one, which gets
// prefix "*" and name "b" and is stored after the loop.
PyObject* WalkDefiningList(PyObject* arglist) {
  PyRef result = PyRef::Steal(PyList_New(0));
  PyRef current = PyRef::Steal(AsObject(NewArgInfo()));
  if (!result || !current) return nullptr;
  bool default_pending = false;
  bool annotation_pending = false;
  for (Py_ssize_t i = 0; i < NativeCount(arglist); ++i) {
    PyObject* const child = ChildOf(arglist, i);
    // Fetched again for every child, because a comma replaces the current record and an older
    // pointer would then refer to the previous one.
    CArgInfo* const info = vorn::As<CArgInfo>(current.get());
    if (IsA(child, Roster::kFunctionParameterDef)) {
      const PyRef nested = PyRef::Steal(ParamGetNestedListNode(AsNode(child)));
      if (!nested) return nullptr;
      if (nested.get() != Py_None) {
        // A group becomes a list inside the list: "(a, b), c" gives a two-record list followed by
        // the record of "c". The current record gets no name from it, so the next comma adds
        // nothing more for the group.
        if (!AppendStolen(result.get(), GetDefiningArgInfoList(nested.get()))) return nullptr;
      } else {
        PyObject* const name = ParamGetName(AsNode(child));
        if (!name) return nullptr;
        SetInfo(info->name, name);
        PyObject* const type_expr = ParamGetTypeExpr(AsNode(child));
        if (!type_expr) return nullptr;
        SetInfo(info->type_expr, type_expr);
      }
    } else if (TextIs(child, ",")) {
      // A prefix alone is enough, so the bare star in "a, *, b" gets a record of its own and the
      // list has three. In "a, /, b" the slash sets neither field, so the comma after it adds
      // nothing and the list has two.
      if (info->name != Py_None || info->prefix != Py_None) {
        if (PyList_Append(result.get(), current.get()) < 0) return nullptr;
        current = PyRef::Steal(AsObject(NewArgInfo()));
        if (!current) return nullptr;
      }
      default_pending = annotation_pending = false;
    } else if (TextIs(child, "*") || TextIs(child, "**")) {
      SetInfo(info->prefix, NewRef(AsNode(child)->fText));
    } else if (TextIs(child, "=")) {
      default_pending = true;
    } else if (TextIs(child, ":")) {
      annotation_pending = true;
    } else if (TextIs(child, "/")) {
      // the end of the positional-only parameters: no record of its own
    } else if (default_pending) {
      // Tested before the annotation flag and before the name test. In a flat "a: int = 3" both
      // flags are set by the time "3" arrives, and it must go to value; in "a=b" the default is
      // itself a name leaf and must not replace the name "a".
      SetInfo(info->value, NewRef(child));
    } else if (annotation_pending) {
      SetInfo(info->type_expr, NewRef(child));
    } else if (IsA(child, Roster::kNameLiteral)) {
      SetInfo(info->name, NewRef(child));
    } else if (!TextIs(child, "(") && !TextIs(child, ")")) {
      // What reaches this point is neither a known token nor a name. With assertions on the walk
      // fails with this message; with them off the child is skipped and the loop goes on.
      const PyRef text_repr = PyRef::Steal(PyObject_Repr(AsNode(child)->fText));
      // Skipped when the first repr failed, which leaves class_repr null as well, so the one check
      // below covers both.
      const PyRef class_repr = PyRef::Steal(text_repr ? PyObject_Repr(AsObject(Py_TYPE(child))) : nullptr);
      if (!class_repr) return nullptr;
      if (FailAssertion(PyUnicode_FromFormat("Text is not ( or ): text = %U, type(child) = %U", text_repr.get(),
                                             class_repr.get()))) {
        return nullptr;
      }
    }
  }
  // The last parameter has no comma after it and is stored here. After a trailing comma, as in
  // "a,", the current record is still blank and is dropped.
  const CArgInfo* const last = vorn::As<CArgInfo>(current.get());
  if ((last->name != Py_None || last->prefix != Py_None) && PyList_Append(result.get(), current.get()) < 0) {
    return nullptr;
  }
  return result.release();
}

}  // namespace

// Returns a new list for each shape a parameter list can take: the parenthesised node, a list of
// several parameters, a lone star, a single parameter, or a bare name leaf as in "lambda x: x".
// Only the list of several needs the walk; the others yield one element.
PyObject* GetDefiningArgInfoList(PyObject* node) {
  const RecursionGuard guard(" in GetDefiningArgInfoList");  // 2.7 parameter groups nest
  if (!guard) return nullptr;
  if (IsA(node, Roster::kParametersNode)) {
    // Two children are just the parentheses of "def f()". Otherwise child 1, between them, is
    // examined by the tests that follow.
    if (NativeCount(node) == 2) return PyList_New(0);
    node = ChildOf(node, 1);
  }
  if (IsA(node, Roster::kDefiningArglistNode)) return WalkDefiningList(node);
  if (node && IsNode(node) && TextIs(node, "*")) {
    // A star alone ("def f(*)", "lambda *: 0"), which the grammar lets
    // pass: the record of a bare star, as in a longer list. The walkers
    // refuse the line.
    PyRef record = PyRef::Steal(AsObject(NewArgInfo()));
    if (!record) return nullptr;
    SetInfo(vorn::As<CArgInfo>(record.get())->prefix, NewRef(AsNode(node)->fText));
    return Py_BuildValue("[O]", record.get());
  }
  if (IsA(node, Roster::kFunctionParameterDef)) {
    const PyRef nested = PyRef::Steal(ParamGetNestedListNode(AsNode(node)));
    if (!nested) return nullptr;
    // The group is the only parameter, so its list is wrapped once more: "def f((a, b))" gives a
    // list holding one list of two records. "N" hands over the reference, and a null from the
    // inner call makes Py_BuildValue return null with that error kept.
    if (nested.get() != Py_None) return Py_BuildValue("[N]", GetDefiningArgInfoList(nested.get()));
    return Py_BuildValue("[N]", RecordForParameter(node));
  }
  if (!IsA(node, Roster::kNameLiteral)) {
    if (!node || node == Py_None) {
      PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'fText'");
      return nullptr;
    }
    // The tuple becomes the two arguments of the AssertionError. With assertions off, the node is
    // recorded as a name whatever its class.
    if (FailAssertion(Py_BuildValue("(OO)", node, AsNode(node)->fText))) return nullptr;
  }
  PyRef record = PyRef::Steal(AsObject(NewArgInfo()));
  if (!record) return nullptr;
  SetInfo(vorn::As<CArgInfo>(record.get())->name, NewRef(node));
  return Py_BuildValue("[O]", record.get());
}

// Gives false as long as the class has not been registered.
bool IsArgInfo(PyObject* obj) {
  return gState->arg_info_class && PyObject_TypeCheck(obj, vorn::AsType(gState->arg_info_class));
}

// Splits an argument list at its commas and wraps any other node in a single record. "1, k=2"
// gives one record with value "1" and one with name "k" and value "2".
PyObject* GetUsedArgInfoList(PyObject* node) {
  PyRef result = PyRef::Steal(PyList_New(0));
  PyRef current = PyRef::Steal(AsObject(NewArgInfo()));
  if (!result || !current) return nullptr;
  if (IsA(node, Roster::kUsedArglistNode) || IsA(node, Roster::kTestListStarExpr)) {
    for (Py_ssize_t i = 0; i < NativeCount(node); ++i) {
      PyObject* const child = ChildOf(node, i);
      CArgInfo* const info = vorn::As<CArgInfo>(current.get());
      if (TextIs(child, ",")) {
        // Unlike the defining list, a comma here stores the current record without looking at its
        // fields.
        if (PyList_Append(result.get(), current.get()) < 0) return nullptr;
        current = PyRef::Steal(AsObject(NewArgInfo()));
        if (!current) return nullptr;
      } else if (TextIs(child, "*") || TextIs(child, "**")) {
        // A star that is a direct child only marks the record; the expression after it is the next
        // child and fills value in the same record.
        SetInfo(info->prefix, NewRef(AsNode(child)->fText));
      } else if (IsA(child, Roster::kSingleUsedArgumentNode)) {
        // Each getter runs only if the one before it succeeded, and the record is touched only
        // once all three results exist. On failure the results already obtained still belong to
        // this function and must be released by hand.
        PyObject* const prefix = ArgGetPrefix(AsNode(child));
        PyObject* const name = prefix ? ArgGetName(AsNode(child)) : nullptr;
        PyObject* const value = name ? ArgGetValue(AsNode(child)) : nullptr;
        if (!value) {
          Py_XDECREF(prefix);
          Py_XDECREF(name);
          return nullptr;
        }
        SetInfo(info->prefix, prefix);
        SetInfo(info->name, name);
        SetInfo(info->value, value);
      } else {
        SetInfo(info->value, NewRef(child));
      }
    }
    // Stores the argument after the last comma. With a trailing comma, as in "1, 2,", the new
    // record has no value and is dropped, leaving two.
    if (vorn::As<CArgInfo>(current.get())->value != Py_None && PyList_Append(result.get(), current.get()) < 0) {
      return nullptr;
    }
    return result.release();
  } else if (IsA(node, Roster::kSingleUsedArgumentNode)) {
    CArgInfo* const info = vorn::As<CArgInfo>(current.get());
    PyObject* const name = ArgGetName(AsNode(node));
    if (!name) return nullptr;
    SetInfo(info->name, name);
    PyObject* const value = ArgGetValue(AsNode(node));
    if (!value) return nullptr;
    SetInfo(info->value, value);
  } else {
    SetInfo(vorn::As<CArgInfo>(current.get())->value, NewRef(node));
  }
  // Shared end of the two single-argument branches: the list holds exactly one record.
  return PyList_Append(result.get(), current.get()) < 0 ? nullptr : result.release();
}

namespace {

// ---- script-visible faces ----

constexpr vorn::Params kDefiningParams{"GetDefiningArgInfoList", {"node"}};
constexpr vorn::Params kUsedParams{"GetUsedArgInfoList", {"node"}};

// Checks the argument before the native function, which reads node fields without such a check of
// its own. C++ callers such as GetBaseClassList go straight to the native function.
PyObject* PyGetDefiningArgInfoList(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kDefiningParams.Unpack(args, nargs, kwnames, arg) || !CheckNodeArg(arg[0], "node")) return nullptr;
  return GetDefiningArgInfoList(arg[0]);
}

PyObject* PyGetUsedArgInfoList(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kUsedParams.Unpack(args, nargs, kwnames, arg) || !CheckNodeArg(arg[0], "node")) return nullptr;
  return GetUsedArgInfoList(arg[0]);
}

}  // namespace

PyMethodDef kArgumentRows[] = {
    vorn::Method<&PyGetDefiningArgInfoList>(kDefiningParams,
                                            "A CArgInfo for each parameter of a def's or lambda's parameter list."),
    vorn::Method<&PyGetUsedArgInfoList>(kUsedParams, "A CArgInfo for each argument between the parentheses of a call."),
    vorn::kMethodsEnd};

namespace {

// Turns a native body into a Python method without arguments. The body's result is passed on as it
// is, so null with an error set becomes the Python exception.
template <PyObject* (*Op)(CNode*)>
PyObject* PyNodeOp(PyObject* self, PyObject*) {
  return Op(AsNode(self));
}

// Any nonzero result turns into True, -1 included, so this adapter only suits operations that
// cannot fail.
template <int (*Op)(CNode*)>
PyObject* PyTruthOp(PyObject* self, PyObject*) {
  return PyBool_FromLong(Op(AsNode(self)));
}

PyMethodDef kUsedArgumentMethods[] = {
    vorn::MethodNoArgs<&PyNodeOp<ArgGetPrefix>>("GetPrefix", "\"*\" or \"**\", or None."),
    vorn::MethodNoArgs<&PyNodeOp<ArgGetName>>("GetName", "The keyword's name leaf, or None."),
    vorn::MethodNoArgs<&PyNodeOp<ArgGetValue>>("GetValue", "The argument's value node."),
    vorn::MethodNoArgs<&PyTruthOp<ArgIsUnparenthesizedGenExpr>>("IsUnparenthesizedGenExpr",
                                                                "Whether the argument is a bare generator."),
    vorn::MethodNoArgs<&PyNodeOp<ArgGetNameAssigned>>("GetNameAssigned", "The target of \":=\", or None."),
    vorn::MethodNoArgs<&PyNodeOp<ArgGetNamedRightHandExpression>>("GetNamedRightHandExpression",
                                                                  "The value of \":=\", or None."),
    vorn::kMethodsEnd};

PyMethodDef kParameterMethods[] = {
    vorn::MethodNoArgs<&PyNodeOp<ParamGetNestedListNode>>("GetNestedListNode",
                                                          "The parenthesised group of parameters, or None."),
    vorn::MethodNoArgs<&PyNodeOp<ParamGetName>>("GetName", "The name leaf, or None for a group."),
    vorn::MethodNoArgs<&PyNodeOp<ParamGetTypeExpr>>("GetTypeExpr", "The annotation, or None."), vorn::kMethodsEnd};

}  // namespace

// Creates the record class first, since every list function needs it, then attaches the two
// tables. It stops at the first failure with -1 and the error left set.
int AddArgumentAccessors(PyObject* module) {
  gState->arg_info_class = PyRef::Steal(AsObject(vorn::AddHeapType(module, &kArgInfoSpec)));
  if (!gState->arg_info_class) return -1;
  if (PublishAccessors(Roster::kSingleUsedArgumentNode, &kUsedArgumentOps, kUsedArgumentMethods) < 0) return -1;
  return PublishAccessors(Roster::kFunctionParameterDef, &kParameterOps, kParameterMethods);
}

}  // namespace zorezive::treeprobe
