// Nodes, node kinds and free lists: CNode with its seven operations,
// the kind record CNodeClassInfo, and the return of a tree to the pools.

#include "common/binding.h"
#include "common/methods.h"
#include "common/override.h"
#include "common/types.h"
#include "zorezive/treeprobe/treeprobe.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

// Drops an owned reference to the head of a free-list chain without
// recursing down the chain: each node that only the chain holds is
// unlinked before it is released.
void ReleaseChain(PyObject* next) {
  // The refcount test ends the walk at the first node somebody else also holds. For a chain A, B,
  // C where a caller still has B, A is freed, then B only loses one reference and keeps its link
  // to C.
  while (next && next != Py_None && Py_REFCNT(next) == 1 && IsNode(next)) {
    CNode* const node = AsNode(next);
    PyObject* const after = node->fNextFree;
    // The node must hold None before it is released: NodeDealloc calls ReleaseChain on fNextFree,
    // so a link left in place would start a nested walk for every node of the chain.
    node->fNextFree = NewNone();
    Py_DECREF(next);
    next = after;
  }
  Py_XDECREF(next);
}

// ---- CNodeClassInfo ----

// Traverse, clear and dealloc by hand: a free list is released without
// recursing down its chain (as a trashcan would), and clear leaves None, as
// the layout promises.
int ClassInfoTraverse(PyObject* self, visitproc visit, void* arg) {
  // A kind and its pooled nodes refer to each other, the kind through fFirstFree and the nodes
  // through fClsInfo. The collector can break that cycle only if each owned field is visited here
  // and in NodeTraverse, so a new PyObject field must be added to both traverse and clear.
  CNodeClassInfo* const info = vorn::As<CNodeClassInfo>(self);
  Py_VISIT(info->fCls);
  Py_VISIT(info->fName);
  Py_VISIT(info->fFirstFree);
  Py_VISIT(Py_TYPE(self));
  return 0;
}

int ClassInfoClear(PyObject* self) {
  CNodeClassInfo* const info = vorn::As<CNodeClassInfo>(self);
  vorn::SetRef(info->fCls, NewNone());
  vorn::SetRef(info->fName, NewNone());
  // The chain is detached from the record before it is released, so that code run by a node's
  // destruction finds an empty free list and not a half-released one.
  PyObject* const chain = info->fFirstFree;
  info->fFirstFree = NewNone();
  ReleaseChain(chain);
  return 0;
}

void ClassInfoDealloc(PyObject* self) {
  PyTypeObject* const type = Py_TYPE(self);
  // Untracking comes first, so that a collection started by one of the releases below can't
  // traverse a record whose fields are already gone.
  PyObject_GC_UnTrack(self);
  CNodeClassInfo* const info = vorn::As<CNodeClassInfo>(self);
  Py_XDECREF(info->fCls);
  Py_XDECREF(info->fName);
  ReleaseChain(info->fFirstFree);
  type->tp_free(self);
  // An instance of a heap type owns a reference to its type. It is dropped last, because tp_free
  // is still reached through the type; that is also why type was read before the memory was freed.
  Py_DECREF(type);
}

PyObject* ClassInfoNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  CNodeClassInfo* const info = vorn::As<CNodeClassInfo>(self);
  // Free-list code compares with Py_None to detect an empty list, so the fields get None here and
  // not the null that tp_alloc leaves. Init need not run for the record to be usable; NewClassInfo
  // relies on that.
  info->fCls = NewNone();
  info->fName = NewNone();
  info->fFirstFree = NewNone();
  return self;
}

// All checks come before the first store, so a rejected argument leaves the record as it was. The
// name must be None or exactly a str; a str subclass is refused. The references taken are new
// ones, and the caller keeps its own.
bool SetClassInfo(CNodeClassInfo* info, PyObject* cls, PyObject* nodetype, PyObject* name) {
  if (name != Py_None && !PyUnicode_CheckExact(name)) {
    vorn::RaiseExpected("unicode", name);
    return false;
  }
  const long type = PyLong_AsLong(nodetype);
  // -1 is both a legal node type and the error value of PyLong_AsLong, so only a pending exception
  // tells them apart.
  if (type == -1 && PyErr_Occurred()) return false;
  // Where long has 64 bits, a value such as 2147483648 converts without error above but doesn't
  // fit fNodeType, and the cast below would change it silently.
  if (type < INT32_MIN || type > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
    return false;
  }
  vorn::SetRef(info->fCls, NewRef(cls));
  info->fNodeType = static_cast<int32_t>(type);
  vorn::SetRef(info->fName, NewRef(name));
  return true;
}

constexpr vorn::Params kClassInfoParams{"__init__", {"cls", "nodetype", "name"}};

int ClassInfoInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[3];
  if (!kClassInfoParams.Unpack(args, kwargs, arg)) return -1;
  return SetClassInfo(vorn::As<CNodeClassInfo>(self), arg[0], arg[1], arg[2]) ? 0 : -1;
}

// No members or methods are listed, so a script can pass a kind's class, node type and name to the
// constructor but can't read the fields back from the record.
PyType_Slot kClassInfoSlots[] = {
    {Py_tp_new, vorn::SlotFn<&ClassInfoNew>},
    {Py_tp_init, vorn::SlotFn<&ClassInfoInit>},
    {Py_tp_dealloc, vorn::SlotFn<&ClassInfoDealloc>},
    {Py_tp_traverse, vorn::SlotFn<&ClassInfoTraverse>},
    {Py_tp_clear, vorn::SlotFn<&ClassInfoClear>},
    vorn::DocSlot("CNodeClassInfo", kClassInfoParams,
                  "One node kind: the class of its nodes, its node type and name, and its free list."),
    {0, nullptr}};

PyType_Spec kClassInfoSpec{.name = "zorezive.treeprobe.CNodeClassInfo",
                           .basicsize = sizeof(CNodeClassInfo),
                           .flags = vorn::kGcTypeFlags,
                           .slots = kClassInfoSlots};

// ---- CNode: fields and lifetime ----

// By hand, as CNodeClassInfo's: the free-list link fNextFree is released
// without recursing down the chain, and clear leaves None, as the layout
// promises.
int NodeTraverse(PyObject* self, visitproc visit, void* arg) {
  CNode* const node = AsNode(self);
  Py_VISIT(node->fChildren);
  Py_VISIT(node->fText);
  Py_VISIT(node->fContext);
  Py_VISIT(node->fClsInfo);
  Py_VISIT(node->fNextFree);
  Py_VISIT(Py_TYPE(self));
  return 0;
}

int NodeClear(PyObject* self) {
  CNode* const node = AsNode(self);
  vorn::SetRef(node->fChildren, NewNone());
  vorn::SetRef(node->fText, NewNone());
  vorn::SetRef(node->fContext, NewNone());
  vorn::SetRef(node->fClsInfo, NewNone());
  // As in ClassInfoClear, the link is taken off the node first. After this function the node is
  // still a valid object with None in its five object fields, while ops stays set.
  PyObject* const chain = node->fNextFree;
  node->fNextFree = NewNone();
  ReleaseChain(chain);
  return 0;
}

void NodeDealloc(PyObject* self) {
  PyTypeObject* const type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  CNode* const node = AsNode(self);
  Py_XDECREF(node->fChildren);
  Py_XDECREF(node->fText);
  Py_XDECREF(node->fContext);
  Py_XDECREF(node->fClsInfo);
  ReleaseChain(node->fNextFree);
  type->tp_free(self);
  Py_DECREF(type);
}

// The table of operations a class publishes, or its nearest base's.
const api::CNodeOps* TableFor(PyTypeObject* type) {
  PyObject* const key = gState->op_table_key.get();
  PyObject* const mro = type->tp_mro;
  for (Py_ssize_t i = 0; key && mro && i < PyTuple_GET_SIZE(mro); ++i) {
    PyObject* const dict = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i))->tp_dict;
    PyObject* const entry = dict ? PyDict_GetItem(dict, key) : nullptr;  // borrowed
    if (entry && PyCapsule_IsValid(entry, nullptr)) {
      return static_cast<const api::CNodeOps*>(PyCapsule_GetPointer(entry, nullptr));
    }
  }
  return &kNodeOps;
}

PyObject* NodeNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  CNode* const node = AsNode(self);
  // The table is looked up once and kept in the node. A table published for the class later
  // doesn't reach nodes that already exist, so publishing must precede node creation.
  node->ops = TableFor(type);
  node->fChildren = NewNone();
  node->fText = NewNone();
  node->fContext = NewNone();
  node->fClsInfo = NewNone();
  node->fNextFree = NewNone();
  return self;
}

// The trailing 0 makes cls_info optional; an omitted argument arrives as null and NodeInit turns
// it into None.
constexpr vorn::Params kNodeInitParams{"__init__", {"cls_info"}, 0};

int NodeInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kNodeInitParams.Unpack(args, kwargs, arg)) return -1;
  PyObject* const cls_info = arg[0] ? arg[0] : Py_None;
  // The kind is checked here because later code casts fClsInfo to CNodeClassInfo with no check of
  // its own, as NativeStateName and ReturnTree do. Subclasses of the kind class pass.
  if (cls_info != Py_None && !PyObject_TypeCheck(cls_info, vorn::AsType(gState->class_info_class))) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", "cls_info",
                 vorn::AsType(gState->class_info_class)->tp_name, Py_TYPE(cls_info)->tp_name);
    return -1;
  }
  CNode* const node = AsNode(self);
  // Calling __init__ again resets the node completely: text, children, context and the free-list
  // link go back to None, and only the kind comes from the argument.
  vorn::SetRef(node->fText, NewNone());
  vorn::SetRef(node->fChildren, NewNone());
  vorn::SetRef(node->fContext, NewNone());
  vorn::SetRef(node->fClsInfo, NewRef(cls_info));
  vorn::SetRef(node->fNextFree, NewNone());
  return 0;
}

// ---- CNode: the operations ----

vorn::Overridable gGetChildCount{"GetChildCount"};
vorn::Overridable gGetChildText{"GetChildText"};
vorn::Overridable gGetChild{"GetChild"};
vorn::Overridable gGetStateName{"GetStateName"};
// The leading underscore belongs to the name scripts override and must match kMatchParams; the C++
// operation is called DoesChildTextMatch.
vorn::Overridable gDoesChildTextMatch{"_DoesChildTextMatch"};

PyTypeObject* NodeType() { return vorn::AsType(gState->node_class); }

int64_t NativeChildCount(CNode* self) {
  // PyList_GET_SIZE checks nothing, so this depends on fChildren being either None or a real list.
  return self->fChildren == Py_None ? 0 : static_cast<int64_t>(PyList_GET_SIZE(self->fChildren));
}

// Child i of a rule node (a negative i counts from the end), borrowed;
// nullptr without an error past the end or for a leaf, nullptr with
// IndexError below the start.
PyObject* ChildAt(CNode* self, int64_t i) {
  if (self->fChildren == Py_None) return nullptr;
  const int64_t n = PyList_GET_SIZE(self->fChildren);
  // With three children, 3 ends here as nullptr without an error, -1 becomes 2 and gives the last
  // child, and -4 becomes -1 and raises IndexError. Since nullptr has two meanings, callers must
  // ask PyErr_Occurred before they turn it into None.
  if (i >= n) return nullptr;
  if (i < 0) i += n;
  if (i < 0) {
    PyErr_SetString(PyExc_IndexError, "list index out of range");
    return nullptr;
  }
  return PyList_GET_ITEM(self->fChildren, static_cast<Py_ssize_t>(i));
}

PyObject* NativeChildText(CNode* self, int64_t i) {
  PyObject* const child = ChildAt(self, i);
  if (!child) return PyErr_Occurred() ? nullptr : NewNone();
  return NewRef(AsNode(child)->fText);
}

PyObject* NativeChild(CNode* self, int32_t i) {
  PyObject* const child = ChildAt(self, i);
  if (!child) return PyErr_Occurred() ? nullptr : NewNone();
  return NewRef(child);
}

PyObject* NativeStateName(CNode* self) {
  // The kind's name may itself be None, and is then returned as it is; the class's __name__ is
  // used only for a node without a kind.
  if (self->fClsInfo != Py_None) return NewRef(vorn::As<CNodeClassInfo>(self->fClsInfo)->fName);
  return PyObject_GetAttrString(AsObject(Py_TYPE(self)), "__name__");
}

// Whether two token texts (str or None) are equal; -1 with an error set.
int TextsEqual(PyObject* a, PyObject* b) {
  // Identity settles the common case without a comparison and also makes None equal to None, so
  // searching for None matches a child that has no text. A None on one side only is unequal.
  if (a == b) return 1;
  if (a == Py_None || b == Py_None) return 0;
  return PyObject_RichCompareBool(a, b, Py_EQ);
}

int NativeDoesChildTextMatch(CNode* self, PyObject* text) {
  if (self->fChildren == Py_None) return 0;
  PyObject* const children = self->fChildren;
  // The size is read again on each pass because a comparison may run Python code that changes the
  // list. The first result other than 0 ends the search, whether it is a match or an error.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(children); ++i) {
    const int equal = TextsEqual(AsNode(PyList_GET_ITEM(children, i))->fText, text);
    if (equal != 0) return equal < 0 ? kTruthFailed : 1;
  }
  return 0;
}

PyRef SmallInt(int64_t i) { return PyRef::Steal(PyLong_FromLongLong(i)); }

// The count has no value left over to signal failure, so an exception from the override is
// reported as unraisable and 0 is returned. An override that really returns -1 sets no exception,
// and its -1 is passed on.
int64_t GetChildCount(CNode* self) {
  PyRef override;
  if (!gGetChildCount.Find(AsObject(self), NodeType(), override)) {
    vorn::ReportUnraisable("zorezive.treeprobe.CNode.GetChildCount");
    return 0;
  }
  if (!override) return NativeChildCount(self);
  const PyRef result = PyRef::Steal(PyObject_CallNoArgs(override.get()));
  const long long count = result ? PyLong_AsLongLong(result.get()) : -1;
  if (count == -1 && PyErr_Occurred()) {
    vorn::ReportUnraisable("zorezive.treeprobe.CNode.GetChildCount");
    return 0;
  }
  return count;
}

// The variants with a leading underscore skip the override lookup and read the node's own fields.
int64_t _GetChildCount(CNode* self) { return NativeChildCount(self); }

// An override's text result: str or None, else TypeError.
PyObject* CheckTextResult(PyObject* result) {
  if (result && result != Py_None && !PyUnicode_Check(result)) {
    vorn::RaiseExpected("unicode", result);
    Py_DECREF(result);
    return nullptr;
  }
  return result;
}

PyObject* GetChildText(CNode* self, int64_t i) {
  PyRef override;
  if (!gGetChildText.Find(AsObject(self), NodeType(), override)) return nullptr;
  if (!override) return NativeChildText(self, i);
  const PyRef index = SmallInt(i);
  return index ? CheckTextResult(PyObject_CallOneArg(override.get(), index.get())) : nullptr;
}

PyObject* _GetChildText(CNode* self, int64_t i) { return NativeChildText(self, i); }

PyObject* GetChild(CNode* self, int32_t i) {
  PyRef override;
  if (!gGetChild.Find(AsObject(self), NodeType(), override)) return nullptr;
  if (!override) return NativeChild(self, i);
  const PyRef index = SmallInt(i);
  PyObject* const result = index ? PyObject_CallOneArg(override.get(), index.get()) : nullptr;
  // An override may return anything, but C++ callers treat the result as a CNode or None, so any
  // other object is released and becomes a TypeError.
  if (result && !CheckNode(result, true)) {
    Py_DECREF(result);
    return nullptr;
  }
  return result;
}

PyObject* GetStateName(CNode* self) {
  PyRef override;
  if (!gGetStateName.Find(AsObject(self), NodeType(), override)) return nullptr;
  if (!override) return NativeStateName(self);
  return CheckTextResult(PyObject_CallNoArgs(override.get()));
}

int DoesChildTextMatch(CNode* self, PyObject* text) {
  PyRef override;
  if (!gDoesChildTextMatch.Find(AsObject(self), NodeType(), override)) return kTruthFailed;
  if (!override) return NativeDoesChildTextMatch(self, text);
  const PyRef result = PyRef::Steal(PyObject_CallOneArg(override.get(), text));
  const int truth = result ? PyObject_IsTrue(result.get()) : -1;
  // Callers see 0, 1 or kTruthFailed. Any truthy object from the override counts as 1, and a
  // failed call or a failed truth test gives kTruthFailed with the exception set.
  return truth < 0 ? kTruthFailed : truth;
}

// ---- CNode: the script-visible face ----

bool IndexArg(PyObject* value, int64_t& out) {
  const long long i = PyLong_AsLongLong(value);
  if (i == -1 && PyErr_Occurred()) return false;
  out = i;
  return true;
}

PyObject* PyGetChildCount(PyObject* self, PyObject*) {
  // The script methods call the Native functions and not the overridable operations. A subclass
  // that overrides GetChildCount and calls the base method from it would otherwise be found again
  // by the lookup and recurse without end.
  const PyRef count = SmallInt(NativeChildCount(AsNode(self)));
  return count.NewRef();
}

constexpr vorn::Params kIndexParams{"GetChildText", {"i"}};
constexpr vorn::Params kChildParams{"GetChild", {"i"}};
constexpr vorn::Params kMatchParams{"_DoesChildTextMatch", {"text"}};

PyObject* PyGetChildText(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  int64_t i;
  if (!kIndexParams.Unpack(args, nargs, kwnames, arg) || !IndexArg(arg[0], i)) return nullptr;
  return NativeChildText(AsNode(self), i);
}

PyObject* PyGetChild(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kChildParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const long i = PyLong_AsLong(arg[0]);
  if (i == -1 && PyErr_Occurred()) return nullptr;
  // This index is 32 bits wide, unlike the one of GetChildText. On a rule node with two children,
  // 2147483648 raises OverflowError here, while GetChildText takes it as past the end and returns
  // None.
  if (i < INT32_MIN || i > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
    return nullptr;
  }
  return NativeChild(AsNode(self), static_cast<int32_t>(i));
}

PyObject* PyGetStateName(PyObject* self, PyObject*) { return NativeStateName(AsNode(self)); }

PyObject* PyDoesChildTextMatch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kMatchParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!CheckTextArg(arg[0], "text")) return nullptr;
  const int match = NativeDoesChildTextMatch(AsNode(self), arg[0]);
  if (match == kTruthFailed) return nullptr;
  return PyBool_FromLong(match);
}

// "{class}: {state name}", honouring an overriding GetStateName.
PyObject* NodeRepr(PyObject* self) {
  const PyRef name = PyRef::Steal(GetStateName(AsNode(self)));
  if (!name) return nullptr;
  // Both parts are formatted with str(), so a CNode whose kind is named if_stmt prints as "<class
  // 'zorezive.treeprobe.CNode'>: if_stmt", and a kind without a name prints None.
  return PyUnicode_FromFormat("%S: %S", AsObject(Py_TYPE(self)), name.get());
}

PyMethodDef kNodeMethods[] = {
    vorn::MethodNoArgs<&PyGetChildCount>("GetChildCount", "The number of children (0 for a leaf)."),
    vorn::Method<&PyGetChildText>(kIndexParams, "The text of child i (None for a rule child or past the end)."),
    vorn::Method<&PyGetChild>(kChildParams, "Child i, or None past the end or for a leaf."),
    vorn::MethodNoArgs<&PyGetStateName>("GetStateName", "The name of the node's kind."),
    vorn::Method<&PyDoesChildTextMatch>(kMatchParams, "Whether some child's text equals text."),
    vorn::kMethodsEnd};

PyMemberDef kNodeMembers[] = {vorn::Member<&CNode::fChildren>("fChildren", "The children, or None for a leaf."),
                              vorn::Member<&CNode::fText>("fText", "A leaf's token text."),
                              vorn::Member<&CNode::fContext>("fContext", "The token index of a leaf."),
                              vorn::Member<&CNode::fClsInfo>("fClsInfo", "The node's kind."),
                              vorn::Member<&CNode::fNextFree>("fNextFree", "The next node on the kind's free list."),
                              vorn::kMembersEnd};

PyType_Slot kNodeSlots[] = {{Py_tp_new, vorn::SlotFn<&NodeNew>},
                            {Py_tp_init, vorn::SlotFn<&NodeInit>},
                            {Py_tp_dealloc, vorn::SlotFn<&NodeDealloc>},
                            {Py_tp_traverse, vorn::SlotFn<&NodeTraverse>},
                            {Py_tp_clear, vorn::SlotFn<&NodeClear>},
                            {Py_tp_repr, vorn::SlotFn<&NodeRepr>},
                            {Py_tp_methods, kNodeMethods},
                            {Py_tp_members, kNodeMembers},
                            vorn::DocSlot("CNode", kNodeInitParams,
                                          "One node of a parse tree: a leaf of one token or a "
                                          "rule node with children."),
                            {0, nullptr}};

PyType_Spec kNodeSpec{.name = "zorezive.treeprobe.CNode",
                      .basicsize = sizeof(CNode),
                      .flags = vorn::kGcTypeFlags,
                      .slots = kNodeSlots};

}  // namespace

// The entries are matched to the fields of CNodeOps by position, so their order must follow that
// struct. The overridable variants stand beside their underscore counterparts.
const api::CNodeOps kNodeOps{vorn::Guard<&GetChildCount>, vorn::Guard<&_GetChildCount>, vorn::Guard<&GetChildText>,
                             vorn::Guard<&_GetChildText>,  vorn::Guard<&GetChild>,       vorn::Guard<&GetStateName>,
                             vorn::Guard<&DoesChildTextMatch>};

bool CheckNode(PyObject* value, bool allow_none) {
  if ((allow_none && value == Py_None) || IsNode(value)) return true;
  PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(value)->tp_name, NodeType()->tp_name);
  return false;
}

PyObject* NewClassInfo(PyObject* cls, int32_t node_type, PyObject* name) {
  PyTypeObject* const type = vorn::AsType(gState->class_info_class);
  // Calls ClassInfoNew directly, which skips argument parsing and __init__. The name is therefore
  // checked here again, while node_type is already an int32_t and needs no range test. On a bad
  // name the PyRef releases the new record.
  PyRef info = PyRef::Steal(ClassInfoNew(type, nullptr, nullptr));
  if (!info) return nullptr;
  CNodeClassInfo* const record = vorn::As<CNodeClassInfo>(info.get());
  if (name != Py_None && !PyUnicode_CheckExact(name)) {
    vorn::RaiseExpected("unicode", name);
    return nullptr;
  }
  vorn::SetRef(record->fCls, NewRef(cls));
  record->fNodeType = node_type;
  vorn::SetRef(record->fName, NewRef(name));
  return info.release();
}

PyObject* PopFree(CNodeClassInfo* kind) {
  PyObject* const head = kind->fFirstFree;
  if (head == Py_None) return nullptr;
  // The list's reference passes to the caller; the node keeps its link.
  kind->fFirstFree = NewRef(AsNode(head)->fNextFree);
  return head;
}

namespace {

void Push(CNodeClassInfo* kind, CNode* node) {
  PyObject* const old_head = kind->fFirstFree;
  kind->fFirstFree = NewRef(AsObject(node));
  // The list's reference to the old head moves into the node's link, so the old head's count
  // doesn't change. Pushing A onto a list headed by B gives A, B; a link left from an earlier
  // PopFree is dropped here.
  vorn::SetRef(node->fNextFree, old_head);
}

constexpr int kMaxPooledDepth = 100;

// The walk itself: 0, or -1 with an exception set (each node returned
// answers no object of its own).
int ReturnTree(CNode* node, Py_ssize_t depth) {
  // Bounds the C++ recursion. Starting from depth 0, levels 0 to 100 are pooled; a node at 101 is
  // left untouched with a printed notice and no error, and is freed with its parent's child list
  // unless something else holds it.
  if (depth > kMaxPooledDepth) {
    PySys_WriteStdout("depth too great\n");
    return 0;
  }
  if (!node || AsObject(node) == Py_None) {
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", "fClsInfo");
    return -1;
  }
  // The node is pushed before its children are visited, so the pool's reference keeps it alive
  // during the walk. Children of the same kind end up ahead of it and are popped first. A node
  // without a kind isn't pooled, but its fields are still emptied.
  if (node->fClsInfo != Py_None) Push(vorn::As<CNodeClassInfo>(node->fClsInfo), node);
  if (node->fChildren != Py_None) {
    const PyRef children = PyRef::Borrow(node->fChildren);
    const Py_ssize_t n = PyList_GET_SIZE(children.get());
    // The walk covers the children present at the start, and the second test stops it early if the
    // list shrinks meanwhile.
    for (Py_ssize_t i = 0; i < n && i < PyList_GET_SIZE(children.get()); ++i) {
      PyObject* const child = PyList_GET_ITEM(children.get(), i);
      // None passes CheckNode but raises AttributeError in the nested call. After any failure the
      // nodes pushed so far stay in their pools, and this node keeps its children, text and
      // context.
      if (!CheckNode(child, true) || ReturnTree(AsNode(child), depth + 1) < 0) return -1;
    }
    // The children are dropped only after each was pushed, because the pool must hold its own
    // reference before the list gives up the last other one. fClsInfo is kept, so a pooled node
    // still knows its kind.
    vorn::SetRef(node->fChildren, NewNone());
  }
  vorn::SetRef(node->fText, NewNone());
  vorn::SetRef(node->fContext, NewNone());
  return 0;
}

}  // namespace

PyObject* FinishedWithNode(CNode* node, Py_ssize_t depth) {
  return ReturnTree(node, depth) < 0 ? nullptr : NewNone();
}

int AddNodeBaseClasses(PyObject* module) {
  // The new references go straight into gState, which NodeType, NodeInit and NewClassInfo read.
  // Both classes must therefore be registered before any node or kind is made, and the table is
  // published on CNode before the roster derives from it.
  PyTypeObject* const info = vorn::AddHeapType(module, &kClassInfoSpec);
  gState->class_info_class = PyRef::Steal(AsObject(info));
  if (!info) return -1;
  PyTypeObject* const node = vorn::AddHeapType(module, &kNodeSpec);
  gState->node_class = PyRef::Steal(AsObject(node));
  if (!node) return -1;
  return vorn::binding::PublishOpTable(node, &kNodeOps);
}

}  // namespace zorezive::treeprobe
