// The meanings of a parsed expression and of its operators. An operator
// gives what the special method of its left operand returns when called
// with no arguments ('-x' is 'x.__neg__()', 'a + b' is 'a.__add__()');
// identity and containment tests and "not" give a bool; "and" and "or"
// give nothing. Other nodes are resolved by their text.
//
// Also the meanings of a stored expression equivalent, which is parsed and
// read the same way ('(items)[]' standing for an element of items).
//
// Nested nodes recurse: past kMaxNodeDepth levels nothing more is added.
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/typesolver/expr/expr.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

using namespace expr;

namespace {

// Counts nested entries into AddResolvedsForNode, not the length of an operator chain, which is
// folded in a loop.
constexpr int kMaxNodeDepth = 200;
// One counter for all engines and contexts. A resolution that leads back into AddResolvedsForNode
// keeps counting from where it was, so such indirect recursion is bounded too.
int gNodeDepth = 0;

// Holds one level of nesting for as long as it lives. The destructor gives the level back on every
// return path, which is why the early returns in AddResolvedsForNode need no cleanup.
struct NodeDepth {
  bool ok;
  // A count of 199 is let in and becomes 200; the next entry sees 200, gets ok false and leaves
  // the counter alone. The destructor tests ok for that reason, or refused entries would lower the
  // count.
  NodeDepth() : ok(gNodeDepth < kMaxNodeDepth) {
    if (ok) ++gNodeDepth;
  }
  ~NodeDepth() {
    if (ok) --gNodeDepth;
  }
  // A copy would give the same level back twice.
  NodeDepth(const NodeDepth&) = delete;
  NodeDepth& operator=(const NodeDepth&) = delete;
};

// Whether the node is an instance of the parse-tree class of that name:
// 1, 0 or -1.
int IsNodeOf(PyObject* node, const char* cls_name) {
  // The lookup returns a borrowed reference and sets no error for a missing key, so the
  // ImportError is raised here.
  PyObject* const module = PyDict_GetItemString(gState->module_dict.get(), "treeprobe");
  if (!module) {
    PyErr_SetString(PyExc_ImportError, "zorezive.treeprobe is not imported");
    return -1;
  }
  const PyRef cls = PyRef::Steal(PyObject_GetAttrString(module, cls_name));
  return cls ? PyObject_IsInstance(node, cls.get()) : -1;
}

PyRef CallNode(PyObject* node, const char* method) { return PyRef::Steal(PyObject_CallMethod(node, method, nullptr)); }
// The "n" format reads a Py_ssize_t from the variable arguments, so the index must have exactly
// that type.
PyRef CallNode(PyObject* node, const char* method, Py_ssize_t i) {
  return PyRef::Steal(PyObject_CallMethod(node, method, "n", i));
}

// Accepts the null handle of a failed call, so a CallNode can be passed in directly; -1 then means
// that its error is still set.
int Truth(const PyRef& value) { return value ? PyObject_IsTrue(value.get()) : -1; }

// Whether the inference's deadline has passed (1, 0 or -1): a long chain of
// operators folds term by term, and every step after the first may be
// answered from the result cache, which never looks at the clock. The
// context marks itself out of time when it has.
int Late(PyObject* ctx) { return ctx && IsContext(ctx) ? OutOfTime(AsContext(ctx)) : 0; }

// The builtin bool meaning with what the literal support adds for "bool";
// an empty set when no builtins location is known.
PyObject* BoolMeanings(EngineObject* self, PyObject* ctx) {
  // Each step depends on the one before it, so a failure of any of them arrives at the test of
  // single with its error set.
  PyRef result = PyRef::Steal(PySet_New(nullptr));
  nf::LocationCacheObject* const cache = result ? LocCache(self) : nullptr;
  const PyRef name = cache ? PyRef::Steal(PyBytes_FromString("bool")) : PyRef();
  const PyRef single =
      name ? PyRef::Steal(cache->ops()->GetBuiltinTypeInstanceSingleResolved(cache, name.get())) : PyRef();
  if (!single) return nullptr;
  if (!IsSingle(single.get())) return result.release();
  const PyRef cls = vorn::Interned("bool");
  nf::SingleResolvedInfoObject* const b = Single(single.get());
  // The location cache takes the name as bytes and the literal support takes it as str, hence the
  // two forms of "bool". The literal is read at the location and scope of the builtin meaning, not
  // where the expression is written.
  if (!cls || PySet_Add(result.get(), single.get()) < 0 ||
      self->ops()->_AddResolvedsForLiteral(self, result.get(), cls.get(), Py_None, Obj(b->loc), Obj(b->scope_name),
                                           ctx) < 0) {
    return nullptr;
  }
  return result.release();
}

// The slot text of an operator in one of the two tables, or nullptr.
template <std::size_t N>
const char* SlotOf(const OperatorSlot (&table)[N], PyObject* op) {
  // An operator that is not a str, such as None, has no slot; this is no error.
  if (!PyUnicode_Check(op)) return nullptr;
  for (const OperatorSlot& slot : table) {
    if (PyUnicode_CompareWithASCIIString(op, slot.op) == 0) return slot.method;
  }
  return nullptr;
}

// The text of a node, read where it was written; adds the meanings of that
// text.
int AddByText(EngineObject* self, PyObject* resolved, PyObject* node, PyObject* loc, PyObject* scope, PyObject* ctx) {
  const int atom_expr = IsNodeOf(node, "CAtomExpr");
  if (atom_expr < 0) return -1;
  PyObject* const finder = Obj(self->fValueFinder);
  PyObject* const converter =
      finder != Py_None ? Obj(vorn::As<api::ValueFinderObject>(finder)->_fToText) : Py_None;
  // Without a value finder or its text converter the node cannot be turned into text, so nothing
  // is added.
  if (converter == Py_None) return 0;
  const PyRef text = PyRef::Steal(
      PyObject_CallMethod(converter, "TextForNode", "OO", node, atom_expr ? Py_False : Py_True));
  if (!text) return -1;
  if (text.get() == Py_None) return 0;
  // The text may come as bytes. Decoding with surrogateescape keeps bytes that are not valid UTF-8
  // from raising an error.
  const PyRef str = PyRef::Steal(PyBytes_Check(text.get())
                                     ? PyUnicode_DecodeUTF8(PyBytes_AS_STRING(text.get()), PyBytes_GET_SIZE(text.get()),
                                                            "surrogateescape")
                                     : NewRef(text.get()));
  return str ? AddResolvedOf(self, resolved, loc, scope, str.get(), ctx) : -1;
}

int AddLiteralNode(EngineObject* self, PyObject* resolved, const char* cls_name, PyObject* loc, PyObject* scope,
                   PyObject* ctx) {
  const PyRef cls = vorn::Interned(cls_name);
  // None is passed where a literal's value could go, so 1 and 2 are both just an int here.
  return cls ? self->ops()->_AddResolvedsForLiteral(self, resolved, cls.get(), Py_None, loc, scope, ctx) : -1;
}

}  // namespace

// Picks the reading by node class: operators and parentheses go down into their parts, numbers and
// strings become builtin literals, and the rest is resolved by its text. In the tests below a
// nonzero is means either a match or an error, so a branch must check for a negative value first.
int AddResolvedsForNode(EngineObject* self, PyObject* resolved, PyObject* node, PyObject* loc, PyObject* scope,
                        PyObject* ctx) {
  const NodeDepth depth;
  // Reaching the limit reports success with nothing added, so a deeply nested expression loses
  // meanings but does not fail.
  if (!depth.ok) return 0;
  int is = IsNodeOf(node, "COperatorExpression");
  if (is) return is < 0 ? -1 : self->ops()->_AddResolvedsForOperatorExpressionNode(self, resolved, node, loc, scope, ctx);
  if ((is = IsNodeOf(node, "CFactorExpr")) != 0) {
    if (is < 0) return -1;
    // Child 0 is the operator and child 1 the operand: '-x' gives '-' and the node of x.
    const PyRef op = CallNode(node, "GetChildText", 0);
    const PyRef operand = op ? CallNode(node, "GetChild", 1) : PyRef();
    if (!operand) return -1;
    if (op.get() == Py_None || operand.get() == Py_None) return 0;
    const PyRef found =
        PyRef::Steal(self->ops()->_FindResolvedForUnaryOperator(self, op.get(), operand.get(), loc, scope, ctx));
    return found ? AddAll(resolved, found.get()) : -1;
  }
  if ((is = IsNodeOf(node, "CAtom")) != 0) {
    if (is < 0) return -1;
    const PyRef bracket = CallNode(node, "GetInitialBracket");
    if (!bracket) return -1;
    if (TextEquals(bracket.get(), "(")) {
      const PyRef count = CallNode(node, "GetChildCount");
      if (!count) return -1;
      // Three children are the two brackets and what stands between them. For '(a + b)' the inner
      // node is resolved, so its operator is applied instead of the whole being looked up as text.
      // '()' has no inner node and falls through to the text reading.
      if (PyLong_Check(count.get()) && PyLong_AsLong(count.get()) == 3) {
        const PyRef inner = CallNode(node, "GetChild", 1);
        if (!inner) return -1;
        if (inner.get() != Py_None) return self->ops()->_AddResolvedsForNode(self, resolved, inner.get(), loc, scope, ctx);
      }
    }
    return AddByText(self, resolved, node, loc, scope, ctx);
  }
  if ((is = IsNodeOf(node, "CNumberLiteral")) != 0) {
    if (is < 0) return -1;
    const int is_float = Truth(CallNode(node, "IsFloat"));
    if (is_float < 0) return -1;
    return AddLiteralNode(self, resolved, is_float ? "float" : "int", loc, scope, ctx);
  }
  if ((is = IsNodeOf(node, "CStringLiteral")) != 0) {
    if (is < 0) return -1;
    nf::LocationCacheObject* const cache = LocCache(self);
    const int major = cache ? cache->ops()->GetPythonMajorVersion(cache) : -1;
    if (major < 0) return -1;
    // Under Python 2 the question is whether the literal is unicode, otherwise whether it is
    // bytes. So u'x' gives unicode under 2, b'x' gives bytes under 3, and a plain 'x' gives str in
    // both. Version 0 is read like 3.
    const int flag = Truth(CallNode(node, major == 2 ? "IsUnicode" : "IsBytes"));
    if (flag < 0) return -1;
    const char* const cls = major == 2 ? (flag ? "unicode" : "str") : (flag ? "bytes" : "str");
    return AddLiteralNode(self, resolved, cls, loc, scope, ctx);
  }
  return AddByText(self, resolved, node, loc, scope, ctx);
}

// Folds the terms from the left: 'a + b + c' resolves a, replaces that with what a.__add__()
// gives, and calls __add__ on the outcome again. The caller's set is left untouched until the
// whole chain is folded.
int AddResolvedsForOperatorExpressionNode(EngineObject* self, PyObject* resolved, PyObject* op_node, PyObject* loc,
                                          PyObject* scope, PyObject* ctx) {
  const PyRef count_obj = CallNode(op_node, "GetTermCount");
  const Py_ssize_t n = count_obj ? PyLong_AsSsize_t(count_obj.get()) : -1;
  // -1 can also be a plain value, so PyErr_Occurred decides between a failure and a count to be
  // ignored.
  if (n < 0) return PyErr_Occurred() ? -1 : 0;
  if (n == 0) return 0;
  // One term makes this a unary expression, whose operator sits at index 0.
  if (n == 1) {
    const PyRef op = CallNode(op_node, "GetOperatorStr", 0);
    const PyRef operand = op ? CallNode(op_node, "GetTerm", 0) : PyRef();
    if (!operand) return -1;
    if (operand.get() == Py_None) return 0;
    const PyRef found =
        PyRef::Steal(self->ops()->_FindResolvedForUnaryOperator(self, op.get(), operand.get(), loc, scope, ctx));
    return found ? AddAll(resolved, found.get()) : -1;
  }
  PyRef current;
  for (Py_ssize_t i = 0; i < n; ++i) {
    const PyRef term = CallNode(op_node, "GetTerm", i);
    if (!term) return -1;
    if (i == 0) {
      current = PyRef::Steal(PySet_New(nullptr));
      if (!current) return -1;
      if (term.get() != Py_None &&
          self->ops()->_AddResolvedsForNode(self, current.get(), term.get(), loc, scope, ctx) < 0) {
        return -1;
      }
    } else {
      const int late = Late(ctx);
      if (late) return late < 0 ? -1 : 0;  // cut short: nothing is added, the context says why
      // Operator i - 1 stands between terms i - 1 and i; with three terms the indexes used are 0
      // and 1.
      const PyRef op = CallNode(op_node, "GetOperatorStr", i - 1);
      if (!op) return -1;
      if (const char* const slot = SlotOf(kBinaryOperatorSlots, op.get())) {
        const PyRef slot_text = PyRef::Steal(PyUnicode_FromString(slot));
        // The right-hand term is passed along as a node and not resolved, because the result
        // depends on the left operand's method alone.
        current = slot_text ? PyRef::Steal(self->ops()->_FindResolvedsForSlotResult(self, current.get(),
                                                                                     slot_text.get(), term.get(), ctx))
                            : PyRef();
        if (!current) return -1;
      } else if (TextEquals(op.get(), "in") || TextEquals(op.get(), "not in") || TextEquals(op.get(), "is") ||
                 TextEquals(op.get(), "is not")) {
        // The test's result replaces the meanings gathered so far; a further operator in the chain
        // then applies to bool.
        current = PyRef::Steal(BoolMeanings(self, ctx));
        if (!current) return -1;
      } else {
        return 0;  // "and", "or" and the rest give nothing
      }
    }
    // Without meanings on the left there is no method to look up, so the fold ends. This also
    // holds for the first term: 'x in y' adds nothing when x has no meanings.
    if (PySet_GET_SIZE(current.get()) == 0) return 0;
  }
  return AddAll(resolved, current.get());
}

PyObject* FindResolvedForUnaryOperator(EngineObject* self, PyObject* op_str, PyObject* term_node, PyObject* loc,
                                       PyObject* scope, PyObject* ctx) {
  if (const char* const slot = SlotOf(kUnaryOperatorSlots, op_str)) {
    // The operand gets a set of its own, so the slot is looked up on its meanings and on nothing
    // the caller had collected before.
    const PyRef operand = PyRef::Steal(PySet_New(nullptr));
    if (!operand || self->ops()->_AddResolvedsForNode(self, operand.get(), term_node, loc, scope, ctx) < 0) {
      return nullptr;
    }
    const PyRef slot_text = PyRef::Steal(PyUnicode_FromString(slot));
    return slot_text ? self->ops()->_FindResolvedsForSlotResult(self, operand.get(), slot_text.get(), Py_None, ctx)
                     : nullptr;
  }
  const bool is_not = TextEquals(op_str, "not");
  // Acts like a Python assert: with assertions on, an unknown operator raises an AssertionError
  // carrying its text; with them off it gives an empty set.
  if (vorn::AssertionsEnabled() && !is_not) {
    PyErr_SetObject(PyExc_AssertionError, op_str);
    return nullptr;
  }
  return is_not ? BoolMeanings(self, ctx) : PySet_New(nullptr);
}

// Works in two steps: the slot is looked up as an attribute on the operand's meanings, then what
// was found is called with '()'. For '-x' that is x.__neg__ and then the call. The unnamed
// parameter is the right operand, which plays no part.
PyObject* FindResolvedsForSlotResult(EngineObject* self, PyObject* exp_resolved, PyObject* slot_str, PyObject*,
                                     PyObject* ctx) {
  const PyRef methods = PyRef::Steal(self->ops()->_ResolveGetAttr(self, exp_resolved, slot_str, ctx));
  if (!methods) return nullptr;
  if (PySet_GET_SIZE(methods.get()) == 0) return PySet_New(nullptr);
  const PyRef call = vorn::Interned("()");
  return call ? self->ops()->_ResolveCall(self, methods.get(), call.get(), ctx) : nullptr;
}

// The node of an expression text, or None when it does not parse.
PyRef ParseOrNone(PyObject* text) {
  PyRef node = PyRef::Steal(ParseTextToNode(text));
  // Text that does not parse is an ordinary case here and becomes None. Errors outside Exception,
  // such as KeyboardInterrupt, stay set and come back as null.
  if (!node && PyErr_ExceptionMatches(PyExc_Exception)) {
    PyErr_Clear();
    return PyRef::Borrow(Py_None);
  }
  return node;
}

int AddResolvedsForParsedText(EngineObject* self, PyObject* resolved, PyObject* text, PyObject* loc, PyObject* scope,
                              PyObject* ctx) {
  const PyRef node = ParseOrNone(text);
  if (!node) return -1;
  if (node.get() == Py_None) return 0;
  return self->ops()->_AddResolvedsForNode(self, resolved, node.get(), loc, scope, ctx);
}

int AddResolvedsForExpressionEquiv(EngineObject* self, PyObject* resolved, PyObject* single, PyObject* ctx) {
  if (!IsSingle(single)) return 0;
  nf::SingleResolvedInfoObject* const r = Single(single);
  const std::string_view b = Bytes(r->ibytes);
  // The first two bytes are the kind prefix; a shorter record has no text to read.
  if (b.size() < 2) return 0;
  const std::string_view text = b.substr(2);
  // '(expr)[]': an element produced by iterating expr.
  const bool iteration = text.size() > 4 && text.front() == '(' && text.substr(text.size() - 3) == ")[]";
  // Cutting two bytes drops the '[]' and keeps the parentheses: '(items)[]' has 9 bytes and leaves
  // the 7 of '(items)'. AddResolvedsForNode then reads the node inside the brackets.
  const std::string_view parsed = iteration ? text.substr(0, text.size() - 2) : text;
  const PyRef str = PyRef::Steal(
      PyUnicode_DecodeUTF8(parsed.data(), static_cast<Py_ssize_t>(parsed.size()), "surrogateescape"));
  if (!str) return -1;
  if (!iteration) return AddResolvedsForParsedText(self, resolved, str.get(), Obj(r->loc), Obj(r->scope_name), ctx);
  // Iteration must apply to this expression's meanings alone. With the caller's set in its place,
  // meanings already collected there would be iterated as well.
  const PyRef iterated = PyRef::Steal(PySet_New(nullptr));
  if (!iterated || AddResolvedsForParsedText(self, iterated.get(), str.get(), Obj(r->loc), Obj(r->scope_name), ctx) < 0) {
    return -1;
  }
  const PyRef items = PyRef::Steal(self->ops()->_ResolveIterItem(self, iterated.get(), ctx));
  return items ? AddAll(resolved, items.get()) : -1;
}

// ---- script faces ----

namespace {

// The order of names in these tables fixes the indexes the faces below use, so ctx has to stay
// last to match the checks on arg[4] and arg[3].
constexpr vorn::Params kNodeParams{"_AddResolvedsForNode", {"resolved", "node", "loc", "scope", "ctx"}};
constexpr vorn::Params kOperatorParams{"_AddResolvedsForOperatorExpressionNode",
                                       {"resolved", "op_node", "loc", "scope", "ctx"}};
constexpr vorn::Params kUnaryParams{"_FindResolvedForUnaryOperator", {"op_str", "term_node", "loc", "scope", "ctx"}};
constexpr vorn::Params kSlotParams{"_FindResolvedsForSlotResult",
                                   {"exp_resolved", "slot_str", "arg_value_node", "ctx"}};

PyObject* PyAddResolvedsForNode(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[5];
  if (!kNodeParams.Unpack(args, nargs, kwnames, arg) || !CheckSetArg(arg[0], "resolved") || !CheckCtxArg(arg[4])) {
    return nullptr;
  }
  EngineObject* const e = vorn::As<EngineObject>(self);
  // The operation reports 0 or -1, which a script sees as None or as the raised error.
  return vorn::NewNoneOrNull(e->ops()->_AddResolvedsForNode(e, arg[0], arg[1], arg[2], arg[3], Obj(arg[4])));
}

PyObject* PyAddResolvedsForOperatorExpressionNode(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                                  PyObject* kwnames) {
  PyObject* arg[5];
  if (!kOperatorParams.Unpack(args, nargs, kwnames, arg) || !CheckSetArg(arg[0], "resolved") ||
      !CheckCtxArg(arg[4])) {
    return nullptr;
  }
  // The operation calls GetTermCount on the node without testing its class, so the class is
  // checked here. On -1 IsNodeOf has set its own error, which must not be overwritten by the
  // TypeError.
  const int is_op = IsNodeOf(arg[1], "COperatorExpression");
  if (is_op <= 0) {
    if (is_op == 0) {
      PyErr_Format(PyExc_TypeError, "Argument 'op_node' has incorrect type (expected COperatorExpression, got %.200s)",
                   Py_TYPE(arg[1])->tp_name);
    }
    return nullptr;
  }
  EngineObject* const e = vorn::As<EngineObject>(self);
  return vorn::NewNoneOrNull(
      e->ops()->_AddResolvedsForOperatorExpressionNode(e, arg[0], arg[1], arg[2], arg[3], Obj(arg[4])));
}

PyObject* PyFindResolvedForUnaryOperator(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[5];
  // The node, location and scope are passed on unchecked; just the operator text and the context
  // are tested here.
  if (!kUnaryParams.Unpack(args, nargs, kwnames, arg) || !CheckStrArg(arg[0], "op_str") || !CheckCtxArg(arg[4])) {
    return nullptr;
  }
  EngineObject* const e = vorn::As<EngineObject>(self);
  return e->ops()->_FindResolvedForUnaryOperator(e, arg[0], arg[1], arg[2], arg[3], Obj(arg[4]));
}

PyObject* PyFindResolvedsForSlotResult(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kSlotParams.Unpack(args, nargs, kwnames, arg) || !CheckSetArg(arg[0], "exp_resolved") ||
      !CheckStrArg(arg[1], "slot_str") || !CheckCtxArg(arg[3])) {
    return nullptr;
  }
  EngineObject* const e = vorn::As<EngineObject>(self);
  // arg[2], the right operand's node, is handed on without a check, since
  // FindResolvedsForSlotResult does not read it.
  return e->ops()->_FindResolvedsForSlotResult(e, arg[0], arg[1], arg[2], Obj(arg[3]));
}

}  // namespace

PyMethodDef kOperatorRows[] = {
    vorn::Method<&PyAddResolvedsForNode>(kNodeParams, "Adds what a parse node resolves to."),
    vorn::Method<&PyAddResolvedsForOperatorExpressionNode>(kOperatorParams,
                                                           "Adds what an operator expression resolves to."),
    vorn::Method<&PyFindResolvedForUnaryOperator>(kUnaryParams, "What a unary operator applied to a term resolves to."),
    vorn::Method<&PyFindResolvedsForSlotResult>(kSlotParams, "What an operator's slot method returns."),
    vorn::kMethodsEnd};

}  // namespace zorezive::typesolver
