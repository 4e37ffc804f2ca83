// CValueFinder: the literal values a name may hold, read from its
// definitions without running anything. A small part of the expression
// language is evaluated: string and decimal number literals (also behind a
// unary "-", "+" or "~"), list and tuple displays, "not", "+" of two values
// of one type, and names, whose values are those of their definitions.
// Every other expression has no value. A value list holds at most
// kMaxValueCount values, no two equal, in the order found.
//
// Definitions come from analysed files, so a search must stay finite and
// small whatever they say: within one search each (location, scope name,
// name) is expanded once and its values reused when it is met again, a
// name met while it is still being expanded has no value (P = Q, Q = P),
// nesting is bounded, and a value larger than kMaxValueSize characters,
// bytes or items (counted through nested lists and tuples) is no value, so
// that a chain of lines each doubling the one before stays cheap.
#include <cstring>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/treeprobe/treeprobe_api.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

namespace qp = _quickpath_api;
namespace tk = textkit_api;
namespace tp = treeprobe_api;
using ValueFinder = api::ValueFinderObject;

constexpr Py_ssize_t kMaxValueCount = 5;
constexpr Py_ssize_t kMaxValueSize = 10000;
// Nodes and names expanded inside one another within one search.
constexpr int kMaxNesting = 200;

// Declared ahead because FinderNew stores its address in each new object, while the functions it
// lists are defined further down.
extern const api::ValueFinderOps kOps;

// The finder adds nothing of its own to the destroy operation, so the call goes straight to the
// base class's table.
PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

// ---- the search in progress ----

// What one search (a FindValues, or a script's direct call of another
// operation) knows: the values of the terms expanded so far, None for one
// still being expanded. A search the engine starts from inside another on
// the same finder (a star import's __all__ while a name is looked up)
// shares it, so that no cycle through the engine runs forever.
struct Search {
  ValueFinder* finder = nullptr;
  // Maps a (location, scope name, name) key to a tuple of values, or to None while that name is
  // being expanded. AddNameValues is its reader and writer.
  PyRef memo;
  // Levels now open, counted by Nesting. Nodes and names share this one counter.
  int nesting = 0;
  Search* outer = nullptr;
};
Search* gSearch = nullptr;  // the innermost search; everything runs under the GIL

class SearchScope {
 public:
  explicit SearchScope(ValueFinder* finder) {
    // An inner call on the same finder joins the running search and leaves pushed_ false, so its
    // destructor does not end a search it did not start. A call on another finder gets a search of
    // its own, with an empty memo and a nesting count of zero.
    if (gSearch && gSearch->finder == finder) return;
    own_.finder = finder;
    own_.memo = PyRef::Steal(PyDict_New());
    own_.outer = gSearch;
    // gSearch is set even when the dictionary could not be made. ok() then reports the failure
    // with the exception still pending, and the destructor takes the entry off again.
    gSearch = &own_;
    pushed_ = true;
  }
  ~SearchScope() {
    if (pushed_) gSearch = own_.outer;
  }
  // gSearch may hold the address of own_, so a copy would leave it pointing into the wrong object.
  SearchScope(const SearchScope&) = delete;
  SearchScope& operator=(const SearchScope&) = delete;
  bool ok() const { return static_cast<bool>(gSearch->memo); }

 private:
  Search own_;
  bool pushed_ = false;
};

// One level of nesting; past the bound the part has no value.
class Nesting {
 public:
  // Needs a current search, so a SearchScope must be declared before it in the same function.
  // Destruction runs in reverse order, which lowers the counter while that search is still
  // current; the other way round, gSearch could already be null here.
  Nesting() : ok_(gSearch->nesting < kMaxNesting) {
    // A refused level is not counted, so the destructor must not subtract it either; ok_ remembers
    // which case applies.
    if (ok_) ++gSearch->nesting;
  }
  ~Nesting() {
    if (ok_) --gSearch->nesting;
  }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;
  bool entered() const { return ok_; }

 private:
  bool ok_;
};

// A parse tree handed back to the node pools when done with.
class Tree {
 public:
  explicit Tree(PyObject* node) : node_(PyRef::Steal(node)) {}
  ~Tree() {
    if (!node_ || node_.get() == Py_None) return;
    PyObject *type, *value, *traceback;
    // The tree may be dropped while an exception is on its way out of AddValuesFromText. It is set
    // aside during the hand-back and restored afterwards, and a failure of the hand-back itself is
    // discarded, so the caller sees the first error or none.
    PyErr_Fetch(&type, &value, &traceback);
    const PyRef done = PyRef::Steal(tp::FinishedWithNode(vorn::As<tp::CNode>(node_.get())));
    if (!done) PyErr_Clear();
    PyErr_Restore(type, value, traceback);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  PyObject* get() const { return node_.get(); }

 private:
  PyRef node_;
};

// ---- construction ----

using ValueFinderRefs = vorn::RefFieldsOver<ValueFinder, vorn::BoundBase<&ds::CDestroyableType>,
                                            &ValueFinder::_fEngine, &ValueFinder::_kNoValue, &ValueFinder::_fToText>;

PyObject* FinderNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const obj = ds::CDestroyableType->tp_new(type, args, kwargs);
  if (!obj) return nullptr;
  ValueFinder* const self = vorn::As<ValueFinder>(obj);
  self->base.ops = &kOps.base;
  // Fields start as None rather than null, because a script class may skip __init__. Engine() and
  // AddNamed() test the type of what they find and raise AttributeError on None.
  self->_fEngine = NewNone();
  self->kMaxValueCount = 0;
  self->_kNoValue = NewNone();
  self->_fToText = NewNone();
  return obj;
}

constexpr vorn::Params kInitParams{"__init__", {"engine"}};

int FinderInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  if (!vorn::CheckInstanceArg(arg[0], vorn::AsType(gState->engine_class), "engine") ||
      ds::CDestroyableType->tp_init(obj, gState->empty_tuple.get(), nullptr) < 0) {
    return -1;
  }
  ValueFinder* const self = vorn::As<ValueFinder>(obj);
  SetRef(self->_fEngine, NewRef(arg[0]));
  self->kMaxValueCount = kMaxValueCount;
  // A plain object made for this finder serves as the marker. It is compared by identity, so it
  // cannot be confused with a value read from a definition, not even with None or False.
  PyObject* const marker = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  if (!marker) return -1;
  SetRef(self->_kNoValue, marker);
  PyObject* const treeprobe = PyDict_GetItemString(gState->module_dict.get(), "treeprobe");
  const PyRef converter_class =
      treeprobe ? PyRef::Steal(PyObject_GetAttrString(treeprobe, "CNodeToTextConverterImpl")) : PyRef();
  // Each step runs only when the one before gave a result, so a single test of flags covers a
  // missing module, a missing class and a failed build.
  const PyRef flags = converter_class ? PyRef::Steal(Py_BuildValue("{s:O,s:O,s:O}", "include_arg_text", Py_False,
                                                                   "include_bracket_text", Py_False,
                                                                   "include_string_contents", Py_False))
                                      : PyRef();
  if (!flags) {
    // A missing dictionary key gives null without an exception, and returning -1 with none set is
    // an error in itself. A failed attribute lookup has already set its own, which is kept.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "zorezive.treeprobe is not available");
    return -1;
  }
  PyObject* const converter = PyObject_Call(converter_class.get(), gState->empty_tuple.get(), flags.get());
  if (!converter) return -1;
  SetRef(self->_fToText, converter);
  return 0;
}

// ---- the node kinds ----

// treeprobe's class of that name, read once.
PyTypeObject* NodeClass(PyRef& slot, const char* name) {
  // The slot lives in the module state, so the lookup happens on first use and later calls reuse
  // the class. After a failure the slot stays empty and the next call tries again.
  if (!slot) {
    PyObject* const treeprobe = PyDict_GetItemString(gState->module_dict.get(), "treeprobe");
    PyRef cls = treeprobe ? PyRef::Steal(PyObject_GetAttrString(treeprobe, name)) : PyRef();
    if (!cls) return nullptr;
    // IsNode hands the result to PyObject_TypeCheck as a type object, so anything else must be
    // refused before it is stored.
    if (!PyType_Check(cls.get())) {
      PyErr_Format(PyExc_TypeError, "treeprobe.%s is not a class", name);
      return nullptr;
    }
    slot = cls;
  }
  return vorn::AsType(slot);
}

// 1 when the node is of the class, 0 when not, -1 on failure.
int IsNode(PyObject* node, PyRef& slot, const char* name) {
  PyTypeObject* const cls = NodeClass(slot, name);
  // Instances of subclasses count as well. Callers must test for -1 before treating the result as
  // true.
  return cls ? PyObject_TypeCheck(node, cls) : -1;
}

// A cast without a check: the caller must already know that the object is a parse-tree node.
tp::CNode* AsNode(PyObject* node) { return vorn::As<tp::CNode>(node); }

bool TextIs(PyObject* text, const char* word) {
  // Operators and brackets may arrive as str or bytes, and both compare with the same ASCII word.
  // Any other object, None included, equals no word.
  if (PyUnicode_Check(text)) return PyUnicode_CompareWithASCIIString(text, word) == 0;
  return PyBytes_Check(text) && std::strcmp(PyBytes_AS_STRING(text), word) == 0;
}

// The token text of a leaf node as str, or None.
PyObject* LeafText(PyObject* node) {
  PyObject* const text = Obj(AsNode(node)->fText);
  // Text that is not str becomes None. TextIs matches None with no operator, so AddFactor then
  // finds no value.
  return PyUnicode_Check(text) ? NewRef(text) : NewNone();
}

// The value of a number literal's text: a float when it holds ".", "E" or
// "e", else a base-10 int (underscores allowed); None when the conversion
// fails (hexadecimal, octal, binary, imaginary, too long).
PyObject* NumberValue(PyObject* text) {
  if (!PyUnicode_Check(text)) return NewNone();
  bool is_float = false;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  for (Py_ssize_t i = 0; i < length && !is_float; ++i) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(text, i);
    // The test is on characters alone: "1_000" goes to the int conversion and gives 1000, "1e3"
    // gives the float 1000.0. "0x1e" also contains an "e", so it is tried as a float, fails there
    // and ends as None.
    is_float = c == '.' || c == 'E' || c == 'e';
  }
  PyObject* const value = is_float ? PyFloat_FromString(text) : PyLong_FromUnicodeObject(text, 10);
  if (value) return value;
  // Ordinary conversion errors mean "no value". Exceptions outside Exception, such as
  // KeyboardInterrupt, must still stop the search.
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
  PyErr_Clear();
  return NewNone();
}

// ---- sizes ----

// The size of a value in characters, bytes or items, nested lists and
// tuples counted through; stops counting past the bound.
Py_ssize_t ValueSize(PyObject* value, int depth = 0) {
  if (PyUnicode_Check(value)) return PyUnicode_GET_LENGTH(value);
  if (PyBytes_Check(value)) return PyBytes_GET_SIZE(value);
  if (PyList_Check(value) || PyTuple_Check(value)) {
    // Reports a size over the bound instead of descending further. A list that contains itself,
    // which a script can pass to _AddValue, therefore ends here and is refused.
    if (depth > kMaxNesting) return kMaxValueSize + 1;
    // Counts the items first, then adds the size of each. [[1, 2], "abc"] has 2 items, the inner
    // list gives 2 + 1 + 1 = 4 and the string 3, so the size is 9.
    Py_ssize_t size = PySequence_Fast_GET_SIZE(value);
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(value) && size <= kMaxValueSize; ++i) {
      size += ValueSize(PySequence_Fast_GET_ITEM(value, i), depth + 1);
    }
    return size;
  }
  if (PyAnySet_Check(value)) return PySet_GET_SIZE(value);
  // Numbers and all other objects count as one, whatever their magnitude.
  return 1;
}

// ---- values and operators ----

int AddValue(ValueFinder* self, PyObject* value_list, PyObject* value) {
  // The faces check this too, but the operation table can be called without passing through them,
  // and the list macros below need a real list.
  if (!PyList_Check(value_list)) {
    PyErr_Format(PyExc_TypeError, "a value list must be a list, not %.200s", Py_TYPE(value_list)->tp_name);
    return -1;
  }
  // The marker is dropped here, so callers may pass on the result of an operator without testing
  // it. The size is tested before the search for duplicates, so no oversized value is compared
  // with the entries.
  if (value == Obj(self->_kNoValue) || ValueSize(value) > kMaxValueSize) return 0;
  // Duplicates are found by Python equality, under which 1, 1.0 and True are the same. With [1] in
  // the list, adding 1.0 changes nothing and the first one found stays.
  const int known = PySequence_Contains(value_list, value);
  if (known != 0) return known < 0 ? -1 : 0;
  // A full list is not a failure: a sixth distinct value is dropped with status 0, and callers
  // carry on as if it had been added.
  if (PyList_GET_SIZE(value_list) >= kMaxValueCount) return 0;
  return PyList_Append(value_list, value);
}

PyObject* NoValue(ValueFinder* self) { return NewRef(Obj(self->_kNoValue)); }

PyObject* ApplyUnaryOperator(ValueFinder* self, PyObject* op, PyObject* value) {
  if (TextIs(op, "not")) {
    // "not" is worked out for these built-in kinds, where truth follows from the content: not ""
    // is True and not [0] is False. A float is absent from the list, so "not" of a float gives the
    // marker.
    if (!(PyLong_Check(value) || PyAnySet_Check(value) || PyList_Check(value) || PyTuple_Check(value) ||
          PyBytes_Check(value) || PyUnicode_Check(value))) {
      return NoValue(self);
    }
    const int is_false = PyObject_Not(value);
    return is_false < 0 ? nullptr : PyBool_FromLong(is_false);
  }
  // Applies to ints, and so to bools: "-" of True gives -1. Signed number literals do not come
  // through here, since AddFactor computes them itself.
  if (TextIs(op, "-") && PyLong_Check(value)) return PyNumber_Negative(value);
  return NoValue(self);
}

PyObject* ApplyBinaryOperator(ValueFinder* self, PyObject* first, PyObject* op, PyObject* second) {
  // The types must be identical, not merely compatible, so True + 1 and 1 + 1.0 have no value.
  // Every operator other than "+" ends here as well.
  if (Py_TYPE(first) != Py_TYPE(second) || !TextIs(op, "+")) return NoValue(self);
  if (PyLong_Check(first) || PyAnySet_Check(first)) return PyNumber_Add(first, second);
  if (PyList_Check(first) || PyTuple_Check(first) || PyBytes_Check(first) || PyUnicode_Check(first)) {
    // Sized before it is built: nothing grows beyond the bound.
    if (ValueSize(first) + ValueSize(second) > kMaxValueSize) return NoValue(self);
    return PyNumber_Add(first, second);
  }
  return NoValue(self);
}

// ---- nodes ----

// The one value of a node, a new reference; nullptr with no error set when
// it has none or several.
PyObject* SingleValue(ValueFinder* self, PyObject* node, PyObject* loc, PyObject* scope, PyObject* ctx, bool* failed) {
  // A list of its own keeps these values apart from those the caller has gathered, so that the
  // count below is this node's alone.
  const PyRef values = PyRef::Steal(PyList_New(0));
  if (!values || self->ops()->_AddValuesFromNode(self, values.get(), node, loc, scope, ctx) < 0) {
    *failed = true;
    return nullptr;
  }
  // Several values are treated like none, because the enclosing expression would otherwise have to
  // be worked out for every combination. With X = 1 and X = 2, [X, 3] has no value; with X = 1
  // written twice it does, as AddValue keeps equal values once.
  if (PyList_GET_SIZE(values.get()) != 1) return nullptr;
  return NewRef(PyList_GET_ITEM(values.get(), 0));
}

int AddStringLiteral(ValueFinder* self, PyObject* value_list, PyObject* node) {
  PyObject* const text = Obj(AsNode(node)->fText);
  // A node without text has no value, and None must not reach the conversion to UTF-8.
  if (text == Py_None) return 0;
  const PyRef utf8 = PyRef::Steal(tk::AsUtf8(text, 0, tk::kToEnd));
  const PyRef decoded = utf8 ? PyRef::Steal(nf::DecodeStringLiteral(utf8.get())) : PyRef();
  if (!decoded) return -1;
  const PyRef value = PyRef::Steal(nf::ObjectForStringLiteral(decoded.get()));
  if (!value) {
    // A literal the interpreter's own parser refuses ('\N{NOPE}') has no
    // value; it does not end the search.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return -1;
    PyErr_Clear();
    return 0;
  }
  // Only a str result is kept. A bytes object is dropped here, although AddValue itself would
  // accept it.
  return PyUnicode_Check(value.get()) ? self->ops()->_AddValue(self, value_list, value.get()) : 0;
}

int AddNumberLiteral(ValueFinder* self, PyObject* value_list, PyObject* node) {
  const PyRef value = PyRef::Steal(NumberValue(Obj(AsNode(node)->fText)));
  if (!value) return -1;
  // None from NumberValue means the text did not convert. It must be caught here, because AddValue
  // would take None as an ordinary value.
  return value.get() == Py_None ? 0 : self->ops()->_AddValue(self, value_list, value.get());
}

int AddFactor(ValueFinder* self, PyObject* value_list, PyObject* node) {
  tp::CNode* const n = AsNode(node);
  // The two children are the operator and its operand; any other shape has no value.
  if (n->ops->GetChildCount(n) != 2) return 0;
  const PyRef op_node = PyRef::Steal(n->ops->GetChild(n, 0));
  const PyRef operand_node = op_node ? PyRef::Steal(n->ops->GetChild(n, 1)) : PyRef();
  if (!operand_node) return -1;
  if (op_node.get() == Py_None || operand_node.get() == Py_None) return 0;
  const PyRef op = PyRef::Steal(LeafText(op_node.get()));
  if (!op) return -1;
  const bool minus = TextIs(op.get(), "-"), plus = TextIs(op.get(), "+"), invert = TextIs(op.get(), "~");
  if (!minus && !plus && !invert) return 0;
  // The operand must itself be a number literal, so a minus sign before a name adds nothing: the
  // caller returns after this function and does not go on to AddNamed.
  const int number = IsNode(operand_node.get(), gState->number_literal_class, "CNumberLiteral");
  if (number <= 0) return number;
  const PyRef operand = PyRef::Steal(NumberValue(Obj(AsNode(operand_node.get())->fText)));
  if (!operand) return -1;
  if (operand.get() == Py_None) return 0;
  if (plus) return self->ops()->_AddValue(self, value_list, operand.get());
  if (invert && !PyLong_Check(operand.get())) return 0;  // a float has no bits to invert
  // "-5" gives -5 and "~5" gives -6. An int is inverted by Python's own rule, -(x + 1).
  const PyRef value = PyRef::Steal(minus ? PyNumber_Negative(operand.get()) : PyNumber_Invert(operand.get()));
  return value ? self->ops()->_AddValue(self, value_list, value.get()) : -1;
}

// A list or tuple display: 1 when the atom was one (its value added or
// not), 0 when it is no display.
int AddDisplay(ValueFinder* self, PyObject* value_list, PyObject* node, PyObject* loc, PyObject* scope,
               PyObject* ctx) {
  tp::CNode* const n = AsNode(node);
  // The operation table is read as an atom's table, which holds because AddValuesFromNode has
  // tested the node against CAtomType first.
  const auto* const atom = reinterpret_cast<const tp::CAtomOps*>(n->ops);
  const PyRef bracket = PyRef::Steal(atom->GetInitialBracket(n));
  if (!bracket) return -1;
  const bool list = TextIs(bracket.get(), "["), tuple = TextIs(bracket.get(), "(");
  // An atom opened by anything else, such as a plain name, is left to the caller, which goes on to
  // AddNamed.
  if (!list && !tuple) return 0;
  const PyRef comprehension = PyRef::Steal(atom->IsComprehension(n));
  if (!comprehension) return -1;
  // Returning 1 rather than 0 matters: 0 would send the text of the comprehension on to AddNamed.
  if (comprehension.get() == Py_True) return 1;  // a comprehension or generator has no value
  // One expression between the brackets, without a comma, is the one
  // element of a list, and inside parentheses no tuple but the expression
  // itself. It is read here rather than through the atom's element
  // accessors, which look into a middle child that is itself a display
  // ("[[1, 2]]" would count two elements).
  PyRef single;
  // Three children are the opening bracket, one middle node and the closing bracket.
  if (n->ops->GetChildCount(n) == 3) {
    single = PyRef::Steal(n->ops->GetChild(n, 1));
    if (!single) return -1;
    const int sequence = IsNode(single.get(), gState->test_list_class, "CTestListStarExpr");
    if (sequence < 0) return -1;
    // A middle node that is a comma-separated list, or that is missing, is not a single element.
    // Clearing the reference sends these cases to the element accessors below.
    if (sequence || single.get() == Py_None) single = PyRef();
  }
  // Plain parentheses pass on every value of the inner expression. With X = 1 and X = 2, (X)
  // yields both, while (X,) needs one value for its element and yields nothing.
  if (tuple && single) return self->ops()->_AddValuesFromNode(self, value_list, single.get(), loc, scope, ctx) < 0 ? -1 : 1;
  // With a count of zero the loop does not run, and an empty list or tuple is added as the value.
  const int32_t count = single ? 1 : atom->expression.GetSubExprCount(n);
  PyRef elements = PyRef::Steal(PyList_New(0));
  if (!elements) return -1;
  for (int32_t i = 0; i < count; ++i) {
    const PyRef element = single ? single : PyRef::Steal(atom->expression.GetSubExpr(n, i));
    if (!element) return -1;
    if (element.get() == Py_None) return 1;
    bool failed = false;
    const PyRef value = PyRef::Steal(SingleValue(self, element.get(), loc, scope, ctx, &failed));
    if (failed) return -1;
    // One element without a single value leaves the whole display without one, which is still
    // reported as 1 because the atom was a display. A value that could not be appended is a real
    // failure and gives -1.
    if (!value || PyList_Append(elements.get(), value.get()) < 0) return value ? -1 : 1;
  }
  // The elements list holds references, not copies, so building it is cheap even when its elements
  // are long. AddValue then sizes the result: [S, S] with an S of 6000 characters counts 2 + 12000
  // and is dropped.
  const PyRef value = tuple ? PyRef::Steal(PyList_AsTuple(elements.get())) : elements;
  return value && self->ops()->_AddValue(self, value_list, value.get()) >= 0 ? 1 : -1;
}

int AddOperatorExpression(ValueFinder* self, PyObject* value_list, PyObject* node, PyObject* loc, PyObject* scope,
                          PyObject* ctx) {
  // The operations table is cast to that of operator expressions below, so the type must be
  // certain first.
  if (!PyObject_TypeCheck(node, tp::COperatorExpressionType)) {
    PyErr_Format(PyExc_TypeError, "not an operator expression: %.200s", Py_TYPE(node)->tp_name);
    return -1;
  }
  tp::CNode* const n = AsNode(node);
  const auto* const ops = reinterpret_cast<const tp::COperatorExpressionOps*>(n->ops);
  const int64_t terms = ops->GetTermCount(n);
  PyRef running;
  // Works from left to right with one running value. For "a" + "b" + "c" it is "a", then "ab" with
  // operator 0, then "abc" with operator 1. Precedence needs no handling, since "+" is the one
  // binary operator that yields a value and any other ends the evaluation.
  for (int64_t i = 0; i < terms; ++i) {
    const PyRef term = PyRef::Steal(ops->GetTerm(n, i));
    if (!term) return -1;
    if (term.get() == Py_None) return 0;
    bool failed = false;
    const PyRef value = PyRef::Steal(SingleValue(self, term.get(), loc, scope, ctx, &failed));
    if (failed) return -1;
    // A term with no value or with several ends the evaluation, even when earlier terms were
    // known.
    if (!value) return 0;
    if (i == 0) {
      running = value;
      // One term means a unary expression, whose operator has index 0. With more terms the first
      // one is just the starting value.
      if (terms == 1) {
        const PyRef op = PyRef::Steal(ops->GetOperatorStr(n, 0));
        running = op ? PyRef::Steal(self->ops()->_ApplyUnaryOperator(self, op.get(), running.get())) : PyRef();
      }
    } else {
      // Operator i - 1 stands between terms i - 1 and i.
      const PyRef op = PyRef::Steal(ops->GetOperatorStr(n, i - 1));
      running = op ? PyRef::Steal(self->ops()->_ApplyBinaryOperator(self, running.get(), op.get(), value.get()))
                   : PyRef();
    }
    if (!running) return -1;
    // The marker must stop the loop here; otherwise it would become the left operand of the next
    // operator.
    if (running.get() == Obj(self->_kNoValue)) return 0;
  }
  // running is still null when the expression has no terms, and then nothing is added.
  return running ? self->ops()->_AddValue(self, value_list, running.get()) : 0;
}

// Any other node: the values of the name or dotted name it is.
int AddNamed(ValueFinder* self, PyObject* value_list, PyObject* node, PyObject* loc, PyObject* scope, PyObject* ctx) {
  PyObject* const converter = Obj(self->_fToText);
  if (!PyObject_TypeCheck(converter, tp::CNodeToTextConverterType)) {
    PyErr_SetString(PyExc_AttributeError, "the value finder has no node-to-text converter");
    return -1;
  }
  auto* const c = vorn::As<tp::CNodeToTextConverter>(converter);
  const PyRef text =
      PyRef::Steal(static_cast<const tp::CNodeToTextConverterOps*>(c->ops)->TextForNode(c, node, 1, 1, 0));
  if (!text) return -1;
  if (text.get() == Py_None) {
    // With assertions off, a node that has no text form is passed over silently. With them on it
    // is printed, but the search still goes on.
    if (vorn::AssertionsEnabled()) {
      const PyRef line = PyRef::Steal(PyUnicode_FromFormat("Unexpected node: %R", node));
      if (!line || PrintLine(line.get()) < 0) return -1;
    }
    return 0;
  }
  // The name is bound to the place where the node stands, so the same word in two scopes leads to
  // two different terms. The term then goes through AddValuesFromTerm, with its nesting bound and
  // its memo.
  const PyRef term = PyRef::Steal(nf::FullyScopedName(loc, scope, text.get()));
  return term ? self->ops()->_AddValuesFromTerm(self, value_list, term.get(), ctx) : -1;
}

int AddValuesFromNode(ValueFinder* self, PyObject* value_list, PyObject* node, PyObject* loc, PyObject* scope,
                      PyObject* ctx) {
  if (!PyObject_TypeCheck(node, tp::CNodeType)) {
    PyErr_Format(PyExc_TypeError, "not a parse-tree node: %.200s", Py_TYPE(node)->tp_name);
    return -1;
  }
  SearchScope search(self);
  if (!search.ok()) return -1;
  const Nesting nesting;
  // Too deep counts as "no value", not as an error. Following a name to its definition costs a
  // level for the term and another for the node, so a chain such as A = B, B = C is followed for
  // at most about 100 names.
  if (!nesting.entered()) return 0;
  State& s = *gState;
  // The tests run in a fixed order, and the first match decides. The fallback at the end treats
  // the node as a name, so each literal kind must be ruled out before it.
  int is = IsNode(node, s.string_literal_class, "CStringLiteral");
  if (is != 0) return is < 0 ? -1 : AddStringLiteral(self, value_list, node);
  if ((is = IsNode(node, s.number_literal_class, "CNumberLiteral")) != 0) {
    return is < 0 ? -1 : AddNumberLiteral(self, value_list, node);
  }
  if ((is = IsNode(node, s.factor_expr_class, "CFactorExpr")) != 0) {
    return is < 0 ? -1 : AddFactor(self, value_list, node);
  }
  if (PyObject_TypeCheck(node, tp::CAtomType)) {
    const int display = AddDisplay(self, value_list, node, loc, scope, ctx);
    // A display ends the work even if it added nothing. Only an atom that is no display falls
    // through to AddNamed.
    if (display != 0) return display < 0 ? -1 : 0;
  } else if (PyObject_TypeCheck(node, tp::COperatorExpressionType)) {
    return self->ops()->_AddValuesFromOperatorExpressionNode(self, value_list, node, loc, scope, ctx);
  }
  return AddNamed(self, value_list, node, loc, scope, ctx);
}

int AddOperatorExpressionOp(ValueFinder* self, PyObject* value_list, PyObject* node, PyObject* loc, PyObject* scope,
                            PyObject* ctx) {
  // This is the table's entry, which scripts can call directly, so it opens a search of its own
  // when none is running. Reached from AddValuesFromNode it joins the current one and takes a
  // second nesting level for the same node.
  SearchScope search(self);
  if (!search.ok()) return -1;
  const Nesting nesting;
  return nesting.entered() ? AddOperatorExpression(self, value_list, node, loc, scope, ctx) : 0;
}

// The values of an expression text, parsed where it stands.
int AddValuesFromText(ValueFinder* self, PyObject* value_list, PyObject* text, PyObject* loc, PyObject* scope,
                      PyObject* ctx) {
  // The tree must live until the call below has returned, because the nodes handed down belong to
  // it. The values found are Python objects of their own and outlast it.
  const Tree tree(ParseTextToNode(text));
  if (!tree.get()) {
    // Text the parser refuses has no value (it is reported first when
    // assertions are on).
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return -1;
    PyErr_Clear();
    return 0;
  }
  if (tree.get() == Py_None) return 0;
  return self->ops()->_AddValuesFromNode(self, value_list, tree.get(), loc, scope, ctx);
}

// ---- definitions and names ----

int AddValuesFromSingleResolved(ValueFinder* self, PyObject* value_list, PyObject* single_r, PyObject* ctx) {
  if (!PyObject_TypeCheck(single_r, nf::SingleResolvedInfoClass)) {
    PyErr_Format(PyExc_TypeError, "not a resolved single: %.200s", Py_TYPE(single_r)->tp_name);
    return -1;
  }
  SearchScope search(self);
  if (!search.ok()) return -1;
  auto* const s = vorn::As<nf::SingleResolvedInfoObject>(single_r);
  PyRef text;
  // Each kind of record keeps its text in its own way: a typed literal as item 1 of its unpacked
  // form, a plain equivalence behind an accessor, an expression after a prefix of fixed length.
  // Other kinds have no value.
  if (s->kind == *nf::kTypedLiteralKind) {
    const PyRef unpacked = PyRef::Steal(nf::UnpackLiteralInfo(s->ibytes));
    if (!unpacked) return -1;
    text = PyRef::Steal(PySequence_GetItem(unpacked.get(), 1));
  } else if (s->kind == *nf::kPlainEquivKind) {
    text = PyRef::Steal(s->ops->GetPlainEquivBytes(s));
  } else if (s->kind == *nf::kExpressionEquivKind) {
    text = PyRef::Steal(PySequence_GetSlice(s->ibytes, *nf::kPrefixLen, PY_SSIZE_T_MAX));
  } else {
    return 0;
  }
  if (!text) return -1;
  // Missing text is treated like empty text and adds nothing. PyObject_Size gives -1 on failure,
  // which is kept apart from a length of zero.
  const Py_ssize_t length = text.get() == Py_None ? 0 : PyObject_Size(text.get());
  if (length <= 0) return length < 0 ? -1 : 0;
  // The text is read in the location and scope of the definition, not of the name that led to it.
  // If P, used in one module, is defined as Q in another, Q is looked up in that other module.
  return AddValuesFromText(self, value_list, text.get(), Obj(s->loc), Obj(s->scope_name), ctx);
}

EngineObject* Engine(ValueFinder* self) {
  PyObject* const engine = Obj(self->_fEngine);
  // The result is borrowed from the field. None fails the type test, so a finder without an engine
  // raises here instead of at some later call.
  if (PyObject_TypeCheck(engine, vorn::AsType(gState->engine_class))) return vorn::As<EngineObject>(engine);
  PyErr_SetString(PyExc_AttributeError, "the value finder has no engine");
  return nullptr;
}

// The values of a name's definitions, looked up by Python's rules.
int AddDefinitionValues(ValueFinder* self, PyObject* value_list, PyObject* fully_scoped, PyObject* ctx) {
  EngineObject* const e = Engine(self);
  if (!e) return -1;
  const PyRef results = PyRef::Steal(e->ops()->LookupName(e, fully_scoped, ctx, 1, 1, 0));
  const PyRef iter =
      results ? PyRef::Steal(e->ops()->SingleIterFromLookupResults(e, results.get(), Py_None, ctx, 1)) : PyRef();
  if (!iter) return -1;
  if (!PyObject_TypeCheck(iter.get(), vorn::AsType(gState->single_resolved_iter_class))) {
    PyErr_SetString(PyExc_TypeError, "the engine's iterator is not a _CSingleResolvedIter");
    return -1;
  }
  auto* const it = vorn::As<SingleResolvedIterObject>(iter.get());
  int status = 0;
  while (status == 0) {
    const PyRef single = PyRef::Steal(it->ops->GetNext(it));
    if (!single) {
      status = -1;
      break;
    }
    // The end of the iteration is a particular object, recognised by identity; null means failure.
    if (single.get() == gState->exhausted_iter_value.get()) break;
    if (!PyObject_TypeCheck(single.get(), nf::SingleResolvedInfoClass)) continue;
    const signed char kind = vorn::As<nf::SingleResolvedInfoObject>(single.get())->kind;
    // Records of other kinds would add nothing, so they are skipped before the call.
    if (kind == *nf::kTypedLiteralKind || kind == *nf::kPlainEquivKind || kind == *nf::kExpressionEquivKind) {
      status = self->ops()->_AddValuesFromSingleResolved(self, value_list, single.get(), ctx);
    }
  }
  // Done must be called on both paths, which is why the loop breaks instead of returning. After a
  // failure the pending exception is set aside around the call and put back, so it replaces any
  // that Done raises; after success a failure of Done is reported.
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  if (status < 0) PyErr_Fetch(&type, &value, &traceback);
  const int given_back = it->ops->Done(it);
  if (status < 0) {
    PyErr_Restore(type, value, traceback);
    return -1;
  }
  return given_back < 0 ? -1 : 0;
}

// A name expanded once per search: its values are kept and reused; met
// again while it is being expanded, it has none.
int AddNameValues(ValueFinder* self, PyObject* value_list, PyObject* fully_scoped, PyObject* name, PyObject* ctx) {
  auto* const term = vorn::As<nf::FullyScopedNameObject>(fully_scoped);
  // The key uses the name already converted to str by the caller, so a name stored as bytes and
  // the same name stored as str share one entry.
  const PyRef key = PyRef::Steal(PyTuple_Pack(3, Obj(term->loc), Obj(term->scope_name), name));
  if (!key) return -1;
  PyObject* const memo = gSearch->memo.get();
  // Null can mean "absent" or "lookup failed", so PyErr_Occurred has to tell the two apart. An own
  // reference is kept because the memo may change below.
  PyRef known = PyRef::Borrow(PyDict_GetItemWithError(memo, key.get()));
  if (!known && PyErr_Occurred()) return -1;
  if (!known) {
    // The None entry must be in place before the definitions are read. For P = Q and Q = P: P is
    // marked, Q is marked, and P is met again with None and adds nothing. Q is then stored as (),
    // and so is P.
    if (PyDict_SetItem(memo, key.get(), Py_None) < 0) return -1;
    // The values are gathered in a fresh list, not in value_list. The caller's list may already be
    // full or hold some of them, and the memo must keep what belongs to this name alone.
    const PyRef found = PyRef::Steal(PyList_New(0));
    if (!found || AddDefinitionValues(self, found.get(), fully_scoped, ctx) < 0) {
      PyObject *type, *value, *traceback;
      PyErr_Fetch(&type, &value, &traceback);
      // A None left behind would make the name look as if it were still being expanded for the
      // rest of the search, which may go on if someone further out handles the error. The
      // exception is set aside first so that the dictionary call does not disturb it.
      if (PyDict_DelItem(memo, key.get()) < 0) PyErr_Clear();
      PyErr_Restore(type, value, traceback);
      return -1;
    }
    // A tuple, so that the stored values stay fixed and PyTuple_Check can tell a finished entry
    // from None.
    known = PyRef::Steal(PyList_AsTuple(found.get()));
    if (!known || PyDict_SetItem(memo, key.get(), known.get()) < 0) return -1;
  }
  if (!PyTuple_Check(known.get())) return 0;  // still being expanded
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(known.get()); ++i) {
    // Copying goes through _AddValue, which applies the limit and the duplicate test to the
    // caller's list.
    if (self->ops()->_AddValue(self, value_list, PyTuple_GET_ITEM(known.get(), i)) < 0) return -1;
  }
  return 0;
}

int AddValuesFromTerm(ValueFinder* self, PyObject* value_list, PyObject* fully_scoped, PyObject* ctx) {
  if (!PyObject_TypeCheck(fully_scoped, nf::FullyScopedNameClass)) {
    PyErr_Format(PyExc_TypeError, "not a fully scoped name: %.200s", Py_TYPE(fully_scoped)->tp_name);
    return -1;
  }
  SearchScope search(self);
  if (!search.ok()) return -1;
  const Nesting nesting;
  if (!nesting.entered()) return 0;
  auto* const term = vorn::As<nf::FullyScopedNameObject>(fully_scoped);
  const PyRef name = PyRef::Steal(tk::AsStr(Obj(term->name), 0, tk::kToEnd));
  if (!name) return -1;
  if (name.get() == Py_None || PyUnicode_GET_LENGTH(name.get()) == 0) return 0;
  // The type of the text decides the route: type 1 is looked up as a name, anything else is parsed
  // as an expression. An empty name has been turned away above.
  const int token_type = qp::GetTokenType(name.get(), 0, 0);
  if (token_type < 0) {
    // Text the tokenizer cannot read has no value.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return -1;
    PyErr_Clear();
    return 0;
  }
  if (token_type != 1) {
    // This route does not use the memo. Text that comes back to itself through AddNamed is stopped
    // by the nesting bound.
    return AddValuesFromText(self, value_list, name.get(), Obj(term->loc), Obj(term->scope_name), ctx);
  }
  return AddNameValues(self, value_list, fully_scoped, name.get(), ctx);
}

PyObject* FindValues(ValueFinder* self, PyObject* fully_scoped, PyObject* ctx) {
  EngineObject* const e = Engine(self);
  OwnContext context;
  // The engine is tested before the context is taken, since Take works with it.
  if (!e || !context.Take(e, ctx)) return nullptr;
  // When the engine calls back into this finder during a lookup, this joins the search in
  // progress. Names already being expanded are then recognised, and the nesting count continues.
  SearchScope search(self);
  if (!search.ok()) return nullptr;
  PyRef values = PyRef::Steal(PyList_New(0));
  if (!values || self->ops()->_AddValuesFromTerm(self, values.get(), fully_scoped, context.ctx.get()) < 0) {
    return nullptr;
  }
  // Ownership of the list passes to the caller.
  return values.release();
}

// The entries are matched to the table's fields by position. Several share a signature, for
// example the node and operator-expression functions, so the compiler would not notice if two of
// them were swapped.
const api::ValueFinderOps kOps{
    {InheritedDestroy},          FindValues, AddValuesFromTerm, AddValuesFromSingleResolved, AddValuesFromNode,
    AddOperatorExpressionOp,     AddValue,   ApplyUnaryOperator, ApplyBinaryOperator,
};

// ---- the script faces ----

constexpr vorn::Params kFindValuesParams{"FindValues", {"fully_scoped", "ctx=None"}, 1};
constexpr vorn::Params kTermParams{"_AddValuesFromTerm", {"value_list", "term", "ctx"}};
constexpr vorn::Params kSingleParams{"_AddValuesFromSingleResolved", {"value_list", "single_r", "ctx"}};
constexpr vorn::Params kNodeParams{"_AddValuesFromNode", {"value_list", "node", "loc", "scope", "ctx"}};
constexpr vorn::Params kOperatorParams{"_AddValuesFromOperatorExpressionNode",
                                       {"value_list", "node", "loc", "scope", "ctx"}};
constexpr vorn::Params kAddValueParams{"_AddValue", {"value_list", "value"}};
constexpr vorn::Params kUnaryParams{"_ApplyUnaryOperator", {"op_str", "value"}};
constexpr vorn::Params kBinaryParams{"_ApplyBinaryOperator", {"first_value", "op_bytes", "second_value"}};

ValueFinder* Finder(PyObject* self) { return vorn::As<ValueFinder>(self); }

bool CheckCtx(PyObject* ctx) { return vorn::CheckInstanceArg(ctx, vorn::AsType(gState->context_class), "ctx"); }
bool CheckList(PyObject* list) { return vorn::CheckInstanceArg(list, &PyList_Type, "value_list"); }
// None passes the faces' type checks; the operations need the real thing.
bool NotNone(PyObject* value, const char* name) {
  // Needed because the list macros and casts behind the faces read the object directly.
  if (value != Py_None) return true;
  PyErr_Format(PyExc_TypeError, "Argument '%s' must not be None", name);
  return false;
}

PyObject* PyFindValues(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  // The checks run left to right and stop at the first failure, which has set the exception.
  if (!kFindValuesParams.Unpack(args, nargs, kwnames, arg) ||
      !vorn::CheckInstanceArg(arg[0], nf::FullyScopedNameClass, "fully_scoped") || !CheckCtx(arg[1]) ||
      !NotNone(arg[0], "fully_scoped")) {
    return nullptr;
  }
  // The face calls through the object's operation table rather than the function itself, as the
  // internal calls do.
  return Finder(self)->ops()->FindValues(Finder(self), arg[0], Obj(arg[1]));
}

PyObject* PyTerm(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kTermParams.Unpack(args, nargs, kwnames, arg) || !CheckList(arg[0]) ||
      !vorn::CheckInstanceArg(arg[1], nf::FullyScopedNameClass, "term") || !CheckCtx(arg[2]) ||
      !NotNone(arg[0], "value_list") || !NotNone(arg[1], "term")) {
    return nullptr;
  }
  // The operations report a status; here a negative one becomes null with its exception and any
  // other becomes None.
  return vorn::NewNoneOrNull(Finder(self)->ops()->_AddValuesFromTerm(Finder(self), arg[0], arg[1], arg[2]));
}

PyObject* PySingle(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kSingleParams.Unpack(args, nargs, kwnames, arg) || !CheckList(arg[0]) ||
      !vorn::CheckInstanceArg(arg[1], nf::SingleResolvedInfoClass, "single_r") || !CheckCtx(arg[2]) ||
      !NotNone(arg[0], "value_list") || !NotNone(arg[1], "single_r")) {
    return nullptr;
  }
  return vorn::NewNoneOrNull(
      Finder(self)->ops()->_AddValuesFromSingleResolved(Finder(self), arg[0], arg[1], arg[2]));
}

// One body serves the two methods that take a node. They differ in their parameter list, the node
// type they accept and the table entry they call. The type is passed as the address of a pointer,
// which is read at the time of the call.
template <const auto& kParams, PyTypeObject* const* kNodeType,
          int (*api::ValueFinderOps::*Op)(ValueFinder*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*)>
PyObject* PyNode(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[5];
  // loc and scope are not checked here and are handed on as given.
  if (!kParams.Unpack(args, nargs, kwnames, arg) || !CheckList(arg[0]) ||
      !vorn::CheckInstanceArg(arg[1], *kNodeType, "node") || !CheckCtx(arg[4]) || !NotNone(arg[0], "value_list") ||
      !NotNone(arg[1], "node")) {
    return nullptr;
  }
  return vorn::NewNoneOrNull((Finder(self)->ops()->*Op)(Finder(self), arg[0], arg[1], arg[2], arg[3], arg[4]));
}

PyObject* PyAddValue(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kAddValueParams.Unpack(args, nargs, kwnames, arg) || !CheckList(arg[0]) || !NotNone(arg[0], "value_list")) {
    return nullptr;
  }
  // The value may be any object, including None, which is added like other values.
  return vorn::NewNoneOrNull(Finder(self)->ops()->_AddValue(Finder(self), arg[0], arg[1]));
}

PyObject* PyUnary(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kUnaryParams.Unpack(args, nargs, kwnames, arg) || !vorn::CheckNamedArg(arg[0], &PyUnicode_Type, "op_str", true)) {
    return nullptr;
  }
  return Finder(self)->ops()->_ApplyUnaryOperator(Finder(self), arg[0], arg[1]);
}

PyObject* PyBinary(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  // The second argument must be str, whatever its name says; the two values are not restricted, as
  // ApplyBinaryOperator sorts out their types.
  if (!kBinaryParams.Unpack(args, nargs, kwnames, arg) ||
      !vorn::CheckNamedArg(arg[1], &PyUnicode_Type, "op_bytes", true)) {
    return nullptr;
  }
  return Finder(self)->ops()->_ApplyBinaryOperator(Finder(self), arg[0], arg[1], arg[2]);
}

// Nothing is released here. The references go when the object is deallocated or cleared by the
// garbage collector.
PyObject* PyDestroyImpl(PyObject*, PyObject*) { return NewNone(); }

PyMemberDef kMembers[] = {
    vorn::Member<&ValueFinder::_fEngine>("_fEngine", "The engine, or None."),
    vorn::Member<&ValueFinder::kMaxValueCount>("kMaxValueCount", "The most values a value list takes."),
    vorn::Member<&ValueFinder::_kNoValue>("_kNoValue", "The marker of an operation that has no value."),
    vorn::Member<&ValueFinder::_fToText>("_fToText", "The node-to-text converter."),
    vorn::kMembersEnd};

// Traverse and clear cover the engine, the marker and the converter, so that a reference cycle
// through one of these fields can be collected.
PyType_Slot kSlots[] = {
    vorn::DocSlot("CValueFinder", kInitParams, " Finder of the literal values of names "),
    {Py_tp_new, vorn::SlotFn<&FinderNew>},
    {Py_tp_init, vorn::SlotFn<&FinderInit>},
    {Py_tp_dealloc, vorn::SlotFn<&ValueFinderRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&ValueFinderRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&ValueFinderRefs::Clear>},
    {Py_tp_members, kMembers},
    {0, nullptr}};

// Script classes may derive from it.
PyType_Spec kSpec{.name = "zorezive.typesolver.CValueFinder",
                  .basicsize = sizeof(ValueFinder),
                  .flags = vorn::kGcTypeFlags,
                  .slots = kSlots};

}  // namespace

PyMethodDef kValueFinderRows[] = {
    vorn::Method<&PyFindValues>(kFindValuesParams, "The literal values the name may have."),
    vorn::Method<&PyTerm>(kTermParams, "Adds the values of a name or expression text."),
    vorn::Method<&PySingle>(kSingleParams, "Adds the values of one definition record."),
    vorn::Method<&PyNode<kNodeParams, &tp::CNodeType, &api::ValueFinderOps::_AddValuesFromNode>>(
        kNodeParams, "Adds the values of a parse-tree node."),
    vorn::Method<&PyNode<kOperatorParams, &tp::COperatorExpressionType,
                         &api::ValueFinderOps::_AddValuesFromOperatorExpressionNode>>(
        kOperatorParams, "Adds the value of an operator expression."),
    vorn::Method<&PyAddValue>(kAddValueParams, "Adds one value, unless known or the list is full."),
    vorn::Method<&PyUnary>(kUnaryParams, "The value of a unary operator, or _kNoValue."),
    vorn::Method<&PyBinary>(kBinaryParams, "The value of a binary operator, or _kNoValue."),
    vorn::MethodNoArgs<&PyDestroyImpl>("_destroy_impl", "Ends the finder."),
    vorn::kMethodsEnd};

int AddValueClasses(PyObject* module) {
  // CDestroyable is the base type, which matches the base part that FinderNew sets up and the
  // table that InheritedDestroy calls.
  PyTypeObject* const type = vorn::AddHeapType(module, &kSpec, reinterpret_cast<PyObject*>(ds::CDestroyableType));
  // The module state takes over the reference to the new class. If creation failed it stores null,
  // and the line below returns -1.
  gState->value_finder_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kOps) : -1;
}

}  // namespace zorezive::typesolver
