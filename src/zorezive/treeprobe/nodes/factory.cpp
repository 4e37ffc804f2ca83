// CNodeFactory: turns what the grammar parser reports (a shifted token or
// a reduced rule) into a node of the right kind, taking nodes from the
// kinds' free lists before it makes new ones.

#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "parsetools/bytetok.h"
#include "zorezive/treeprobe/treeprobe.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

// Turns tokens and rules into tree nodes: a number, or the keyword table for names, selects a node
// kind, and the node comes from that kind's free list or from a call of its class. A rule that
// ends in a newline leaf is replaced by its first child instead. Raw tuple trees go through the
// same conversion, children before parents. The lookups rely on a list of kinds indexed by node
// type, which __init__ builds from the order of the classes it is given. Native callers reach
// these operations through a table that each factory carries.
PyObject* OrNone(PyObject* obj) { return obj ? obj : Py_None; }

CNodeClassInfo* AsKind(PyObject* obj) { return vorn::As<CNodeClassInfo>(obj); }

void RaiseNoneAttribute(const char* attribute) {
  PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", attribute);
}

// A node the kind's class makes, for a kind whose free list is empty.
[[gnu::noinline]] PyObject* MakeNode(CNodeClassInfo* kind, PyObject* cls_info) {
  PyObject* const node = PyObject_CallOneArg(kind->fCls, cls_info);
  // The class is called as an ordinary Python callable, so its result is checked before anyone
  // treats it as a node.
  if (node && !CheckNode(node, true)) {
    Py_DECREF(node);
    return nullptr;
  }
  return node;
}

// Every token and rule of a parse passes here: the pooled path is kept
// short, the class call and the errors lie aside.
[[gnu::always_inline]] inline PyObject* NewNodeInline(PyObject* cls_info, PyObject* value, PyObject* context, PyObject* children) {
  value = OrNone(value);
  // A str subclass passes this assertion but is still refused by the exact type test further down,
  // which also runs when assertions are off.
  if (vorn::AssertionsEnabled() && value != Py_None && !PyUnicode_Check(value)) {
    PyErr_SetNone(PyExc_AssertionError);
    return nullptr;
  }
  if (!cls_info || cls_info == Py_None) {
    RaiseNoneAttribute("fFirstFree");
    return nullptr;
  }
  CNodeClassInfo* const kind = AsKind(cls_info);
  // An empty result means that the free list had nothing to give, and only then is the class
  // called.
  PyRef node = PyRef::Steal(PopFree(kind));
  if (!node) {
    node = PyRef::Steal(MakeNode(kind, cls_info));
    if (!node) return nullptr;
  }
  if (value != Py_None && !PyUnicode_CheckExact(value)) {
    vorn::RaiseExpected("unicode", value);
    return nullptr;
  }
  // A None result would not have the layout of a node, so it must be stopped before the cast
  // below.
  if (node.get() == Py_None) {
    RaiseNoneAttribute("fText");
    return nullptr;
  }
  CNode* const target = AsNode(node.get());
  // All three fields are written each time, because a node from the free list has been used
  // before. Missing values are stored as None, and each field gets its own reference, so the
  // caller keeps those it passed in.
  vorn::SetRef(target->fText, NewRef(value));
  vorn::SetRef(target->fContext, NewRef(OrNone(context)));
  vorn::SetRef(target->fChildren, NewRef(OrNone(children)));
  return node.release();
}

// The type number is ignored, since cls_info alone decides the kind.
PyObject* NewNode(CNodeFactory*, PyObject* cls_info, int32_t, PyObject* value, PyObject* context,
                  PyObject* children) {
  return NewNodeInline(cls_info, value, context, children);
}

PyObject* DiscardNodes(CNodeFactory*, PyObject* node, int64_t) {
  // Every caller returns a whole tree: the walk starts at depth 0.
  return FinishedWithNode(node ? AsNode(node) : nullptr, 0);
}

// The fold: a rule of [node, NEWLINE leaf] stands for its first child,
// and the leaf goes back to its pool (kept out of the hot path).
[[gnu::noinline]] PyObject* FoldNewline(CNodeFactory* self, PyObject* children) {
  // The caller gets a new reference, taken before the leaf is discarded and dropped again if that
  // fails.
  PyObject* const first = NewRef(PyList_GET_ITEM(children, 0));
  const PyRef done = PyRef::Steal(DiscardNodes(self, PyList_GET_ITEM(children, 1), 0));
  if (!done) {
    Py_DECREF(first);
    return nullptr;
  }
  return first;
}

bool EndsInNewline(PyObject* children) {
  // Only a list of exactly two nodes can fold: [x, NEWLINE leaf] does, while three children ending
  // in a NEWLINE leaf do not. The caller must already know that children is a list, as the size
  // and item macros do not check.
  if (PyList_GET_SIZE(children) != 2) return false;
  PyObject* const kind = AsNode(PyList_GET_ITEM(children, 1))->fClsInfo;
  return kind != Py_None && AsKind(kind)->fNodeType == parsetools::kNEWLINE;
}

// Most names are told from keywords by a filter of the keyword texts'
// hashes, made again whenever the dict changes (its version tag moves).
void MakeKeywordFilter(CNodeFactory* self, PyObject* keywords) {
  // The dict's address and version are stored with the filter so that IsKeyword can tell when it
  // is stale. The address is only compared and holds no reference of its own; _fKeywords is what
  // keeps the dict alive.
  self->fKeywordFilter.Make(keywords);
  self->fKeywordsFiltered = keywords;
  self->fKeywordsVersion = reinterpret_cast<PyDictObject*>(keywords)->ma_version_tag;
}

// Whether a NAME token's text is a keyword: 1, 0, or -1 with an error set.
int IsKeyword(CNodeFactory* self, PyObject* value) {
  PyObject* const keywords = self->_fKeywords;
  // The shortcut is limited to exact str and dict objects, since a subclass may define its own
  // hashing or lookup; other values go straight to the dict test.
  if (PyUnicode_CheckExact(value) && PyDict_CheckExact(keywords)) {
    // Both tests are needed: a different dict may have been installed by another __init__, or the
    // same dict may have been changed in place.
    if (keywords != self->fKeywordsFiltered ||
        reinterpret_cast<PyDictObject*>(keywords)->ma_version_tag != self->fKeywordsVersion) {
      MakeKeywordFilter(self, keywords);
    }
    // A negative answer from the filter is final, but a positive one may be a hash collision, so
    // the dict decides in that case.
    if (!self->fKeywordFilter.MayHold(value)) return 0;
  }
  return PyDict_Contains(keywords, value);
}

PyObject* ConvertSingleNode(CNodeFactory* self, int32_t type, PyObject* value, PyObject* context,
                            PyObject* children) {
  value = OrNone(value);
  children = OrNone(children);
  // Children must be None or a list of at least two nodes, but this is enforced only while
  // assertions are on, so the code below tests the list type again.
  if (vorn::AssertionsEnabled() && children != Py_None &&
      (!PyList_Check(children) || PyList_GET_SIZE(children) <= 1)) {
    PyErr_SetNone(PyExc_AssertionError);
    return nullptr;
  }
  PyObject* kind;
  const int keyword = type == parsetools::kNAME ? IsKeyword(self, value) : 0;
  if (keyword < 0) return nullptr;  // an unhashable value in the keyword test
  // A keyword match overrides the token's type: a NAME whose text is in the dict gets the keyword
  // kind, any other NAME the kind at its own index. AWAIT and ASYNC take the keyword kind without
  // a lookup; if the factory was given no keywords, that kind is None and NewNodeInline raises
  // AttributeError.
  if (keyword == 1 || type == parsetools::kAWAIT || type == parsetools::kASYNC) {
    kind = self->_fKeywordClassInfo;
  } else {
    // PyList_GET_ITEM has no bounds check, so the range is tested first. A negative type is an
    // error too and does not count from the end of the list.
    if (type < 0 || type >= PyList_GET_SIZE(self->_fClassInfoList)) {
      PyErr_SetString(PyExc_IndexError, "list index out of range");
      return nullptr;
    }
    kind = PyList_GET_ITEM(self->_fClassInfoList, type);
  }
  // Only a rule, which has no value, can fold. The kind chosen above and the context are then
  // unused, but a type out of range has already been reported.
  if (value == Py_None && children != Py_None && PyList_Check(children) && EndsInNewline(children)) {
    return FoldNewline(self, children);
  }
  return NewNodeInline(kind, value, context, children);
}

// Takes the keyword kind directly, without checking that the text is in the keyword dict.
PyObject* NewKeywordNode(CNodeFactory* self, PyObject* text, PyObject* context) {
  return NewNode(self, self->_fKeywordClassInfo, parsetools::kNAME, text, context, nullptr);
}

PyObject* CreateOperatorNode(CNodeFactory* self, PyObject* text, PyObject* context) {
  PyObject* const number = PyDict_GetItemWithError(self->_fOperatorStrToNumber, text);  // borrowed
  // A missing key and a failed lookup both give null; only the latter leaves an exception set. An
  // unknown operator therefore returns None and is no error.
  if (!number) return PyErr_Occurred() ? nullptr : NewNone();
  if (!PyLong_Check(number)) return NewNone();
  const long type = PyLong_AsLong(number);
  // PyLong_AsLong returns -1 for errors as well as for a real -1, so the exception state decides.
  // A real -1 goes on to the range test and raises IndexError.
  if (type == -1 && PyErr_Occurred()) return nullptr;
  if (type < 0 || type >= PyList_GET_SIZE(self->_fClassInfoList)) {
    PyErr_SetString(PyExc_IndexError, "list index out of range");
    return nullptr;
  }
  return NewNode(self, PyList_GET_ITEM(self->_fClassInfoList, type), static_cast<int32_t>(type), text, context,
                 nullptr);
}

// Converts a raw (type, value, context, children) tuple and everything under it. Each child is
// finished before its parent, so ConvertSingleNode sees real nodes, and a child rule that folds
// enters the parent's list as its own first child.
PyObject* RecursiveConvert(CNodeFactory* self, PyObject* raw) {
  if (raw == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
    return nullptr;
  }
  if (!PyTuple_Check(raw)) {
    vorn::RaiseExpected("tuple", raw);
    return nullptr;
  }
  const Py_ssize_t n = PyTuple_GET_SIZE(raw);
  // The messages match those of Python tuple unpacking: five items give "too many values to unpack
  // (expected 4)", three give "need more than 3 values to unpack", and one gives the singular
  // "need more than 1 value to unpack".
  if (n > 4) {
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", static_cast<Py_ssize_t>(4));
    return nullptr;
  }
  if (n < 4) {
    PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", n, n == 1 ? "" : "s");
    return nullptr;
  }
  const long type = PyLong_AsLong(PyTuple_GET_ITEM(raw, 0));
  if (type == -1 && PyErr_Occurred()) return nullptr;
  PyObject* const raw_children = PyTuple_GET_ITEM(raw, 3);
  // Children stay None when the raw entry is None, while an empty raw list becomes an empty list,
  // which ConvertSingleNode refuses when assertions are on.
  PyRef children = PyRef::Borrow(Py_None);
  if (raw_children != Py_None) {
    if (!PyList_Check(raw_children)) {
      vorn::RaiseExpected("list", raw_children);
      return nullptr;
    }
    children = PyRef::Steal(PyList_New(0));
    if (!children) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(raw_children); ++i) {
      PyObject* const item = PyList_GET_ITEM(raw_children, i);
      // None passes this test, but the recursive call then rejects it with the "not iterable"
      // TypeError.
      if (item != Py_None && !PyTuple_Check(item)) {
        vorn::RaiseExpected("tuple", item);
        return nullptr;
      }
      const PyRef child = PyRef::Steal(RecursiveConvert(self, item));
      if (!child || PyList_Append(children.get(), child.get()) < 0) return nullptr;
    }
  }
  return ConvertSingleNode(self, static_cast<int32_t>(type), PyTuple_GET_ITEM(raw, 1), PyTuple_GET_ITEM(raw, 2),
                           children.get());
}

// ---- the class ----

const api::CNodeFactoryOps kFactoryOps{vorn::Guard<&ConvertSingleNode>, vorn::Guard<&NewNode>,
                                       vorn::Guard<&NewKeywordNode>,    vorn::Guard<&CreateOperatorNode>,
                                       vorn::Guard<&DiscardNodes>,      vorn::Guard<&RecursiveConvert>};

using FactoryRefs = vorn::RefFields<CNodeFactory, &CNodeFactory::_fClassInfoList, &CNodeFactory::_fKeywordClassInfo,
                                    &CNodeFactory::_fKeywords, &CNodeFactory::_fOperatorStrToNumber>;

// Sets the operation table and fills the four reference fields with None, so none of them is null
// even if __init__ has not run.
PyObject* FactoryNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  CNodeFactory* const factory = vorn::As<CNodeFactory>(self);
  factory->ops = &kFactoryOps;
  for (PyObject** field : {&factory->_fClassInfoList, &factory->_fKeywordClassInfo, &factory->_fKeywords,
                           &factory->_fOperatorStrToNumber}) {
    *field = NewNone();
  }
  return self;
}

// The name of node type n: the grammar's rule name, else the token name.
PyRef KindName(PyObject* number2symbol_get, PyObject* tok_number2name, Py_ssize_t n) {
  const PyRef number = PyRef::Steal(PyLong_FromSsize_t(n));
  if (!number) return PyRef();
  PyRef name = PyRef::Steal(PyObject_CallOneArg(number2symbol_get, number.get()));
  // Returns early both for a name that was found and for an error, which is an empty PyRef. Only
  // None, meaning that the grammar has no rule with this number, leads on to the token names.
  if (!name || name.get() != Py_None) return name;
  return PyRef::Steal(PyObject_CallMethod(tok_number2name, "get", "O", number.get()));
}

constexpr vorn::Params kFactoryParams{"__init__",
                                      {"gram", "cls_for_nodetype", "keywords", "tok_number2name", "op_text2number"}};

// Builds everything in local references and stores it in the factory only at the end, so a failure
// on the way leaves the previous fields as they were.
int FactoryInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[5];
  if (!kFactoryParams.Unpack(args, kwargs, arg)) return -1;
  CNodeFactory* const factory = vorn::As<CNodeFactory>(self);
  const PyRef infos = PyRef::Steal(PyList_New(0));
  const PyRef operators = PyRef::Steal(PyDict_New());
  // The operator table is copied, so later changes to the caller's dict do not reach the factory.
  if (!infos || !operators || PyDict_Merge(operators.get(), arg[4], 1) < 0) return -1;
  const PyRef number2symbol = PyRef::Steal(PyObject_GetAttrString(arg[0], "number2symbol"));
  const PyRef get = number2symbol ? PyRef::Steal(PyObject_GetAttrString(number2symbol.get(), "get")) : PyRef();
  const PyRef classes = get ? PyRef::Steal(PyObject_GetIter(arg[1])) : PyRef();
  if (!classes) return -1;
  Py_ssize_t n = 0;
  // A class's position is its node type: the first class gets number 0, the next 1, and so on.
  // Lookups index the list by type, so the order and any gaps in cls_for_nodetype matter.
  while (PyObject* const cls = PyIter_Next(classes.get())) {
    const PyRef owned = PyRef::Steal(cls);
    const PyRef name = KindName(get.get(), arg[3], n);
    const PyRef info = name ? PyRef::Steal(NewClassInfo(cls, static_cast<int32_t>(n), name.get())) : PyRef();
    if (!info || PyList_Append(infos.get(), info.get()) < 0) return -1;
    ++n;
  }
  // PyIter_Next returns null both at the end and on an error, and only the exception state tells
  // them apart.
  if (PyErr_Occurred()) return -1;
  PyRef keyword_kind = PyRef::Borrow(Py_None);
  PyRef keywords = PyRef::Steal(PyDict_New());
  // None or an empty dict counts as no keywords: the factory then keeps a new empty dict of its
  // own, and the keyword kind stays None.
  const int has_keywords = PyObject_IsTrue(arg[2]);
  if (has_keywords < 0 || !keywords) return -1;
  if (has_keywords) {
    if (!PyDict_Check(arg[2])) {
      vorn::RaiseExpected("dict", arg[2]);
      return -1;
    }
    // Takes the class and the name from gState, so the keyword literal class must be registered
    // before a factory with keywords is made.
    keyword_kind = PyRef::Steal(NewClassInfo(gState->keyword_literal_class.get(), 1, gState->keyword_name.get()));
    if (!keyword_kind) return -1;
    // Unlike the operator table, this dict is shared with the caller, so keywords added later take
    // effect; IsKeyword notices them by the version tag.
    keywords = PyRef::Borrow(arg[2]);
  }
  vorn::SetRef(factory->_fClassInfoList, infos.NewRef());
  vorn::SetRef(factory->_fKeywordClassInfo, keyword_kind.NewRef());
  vorn::SetRef(factory->_fKeywords, keywords.NewRef());
  vorn::SetRef(factory->_fOperatorStrToNumber, operators.NewRef());
  return 0;
}

PyMemberDef kFactoryMembers[] = {
    vorn::Member<&CNodeFactory::_fOperatorStrToNumber>("_fOperatorStrToNumber", "Operator text to token type."),
    vorn::kMembersEnd};

PyType_Slot kFactorySlots[] = {{Py_tp_new, vorn::SlotFn<&FactoryNew>},
                               {Py_tp_init, vorn::SlotFn<&FactoryInit>},
                               {Py_tp_dealloc, vorn::SlotFn<&FactoryRefs::Dealloc>},
                               {Py_tp_traverse, vorn::SlotFn<&FactoryRefs::Traverse>},
                               {Py_tp_clear, vorn::SlotFn<&FactoryRefs::Clear>},
                               {Py_tp_members, kFactoryMembers},
                               vorn::DocSlot("CNodeFactory", kFactoryParams,
                                             "Makes the nodes of parse trees and keeps a free list per node kind."),
                               {0, nullptr}};

// The garbage collection flags go with the traverse and clear slots above, which cover the four
// owned references.
PyType_Spec kFactorySpec{.name = "zorezive.treeprobe.CNodeFactory",
                         .basicsize = sizeof(CNodeFactory),
                         .flags = vorn::kGcTypeFlags,
                         .slots = kFactorySlots};

}  // namespace

PyObject* FactoryConvert(CNodeFactory* factory, int32_t type, PyObject* value, PyObject* context,
                         PyObject* children) {
  // When the factory carries this module's own table, the conversion is called directly; any other
  // table is followed through its pointer, so a replaced operation still takes effect.
  if (factory->ops == &kFactoryOps) {
    return vorn::Guard<&ConvertSingleNode>(factory, type, value, context, children);  // the entry, inlined
  }
  return factory->ops->ConvertSingleNode(factory, type, value, context, children);
}

int AddFactoryClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kFactorySpec);
  // Stored before the null test, so a failed registration leaves the state's slot empty and no
  // table is published.
  gState->factory_class = PyRef::Steal(AsObject(type));
  if (!type) return -1;
  return vorn::binding::PublishOpTable(type, &kFactoryOps);
}

}  // namespace zorezive::treeprobe
