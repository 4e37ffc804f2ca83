// Import statements: the CAsName record of one imported name, the module
// functions that turn name nodes into records and text, and the methods of
// CImportNamesStmt ("import ...") and CFromImportStmt ("from ... import ...").
#include "common/args.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/treeprobe/access/access.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

// ---- CAsName ----

// Not in the collector (so its dealloc is written here, without the
// collector's slots): its two fields hold str or None, set natively and
// never by a script, so no cycle can pass through a record.
void AsNameDealloc(PyObject* self) {
  // An instance of a heap type owns a reference to its type. The type is read before the memory is
  // freed and released last, since tp_free is still reached through it.
  PyTypeObject* const type = Py_TYPE(self);
  CAsName* const record = vorn::As<CAsName>(self);
  Py_XDECREF(record->module_name);
  Py_XDECREF(record->as_name);
  type->tp_free(self);
  Py_DECREF(type);
}

// Serves both as the type's constructor and as the native way to make a record:
// ProcessSingleModuleNameAs passes null for args and kwargs, which is why args is tested before
// its size is read.
PyObject* AsNameNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // No parameters, so no parameter list: nothing but the count to check.
  if (!vorn::CheckPositional("CAsName", args ? PyTuple_GET_SIZE(args) : 0, nullptr, 0, 0) ||
      !vorn::NoKeywords("CAsName", kwargs)) {
    return nullptr;
  }
  PyObject* const self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  CAsName* const record = vorn::As<CAsName>(self);
  // Both fields start as None, so a record made directly by a script is readable at once, and a
  // plain import without "as" needs no further step for as_name.
  record->module_name = NewNone();
  record->as_name = NewNone();
  return self;
}

PyType_Slot kAsNameSlots[] = {{Py_tp_new, vorn::SlotFn<&AsNameNew>},
                              {Py_tp_dealloc, vorn::SlotFn<&AsNameDealloc>},
                              vorn::DocSlot("CAsName",
                                            "One imported name: its module or name text and its local "
                                            "name after \"as\"."),
                              {0, nullptr}};

PyType_Spec kAsNameSpec{.name = "zorezive.treeprobe.CAsName",
                        .basicsize = sizeof(CAsName),
                        .flags = vorn::kFinalTypeFlags,
                        .slots = kAsNameSlots};

// AttributeError as the interpreter words it, for None where a node is read.
bool RaiseIfNone(PyObject* node, const char* attribute) {
  // Returns true when the error has been set, so callers read it as "stop". `attribute` is the
  // name that the message reports as missing.
  if (node != Py_None) return false;
  PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", attribute);
  return true;
}

// ---- module functions, native forms ----

int64_t GetMatchingChildToken(PyObject* node, PyObject* text) {
  // The int64_t result carries no exception, so a failure is reported as unraisable and 0 is
  // returned. "Not found" is the separate value -1.
  if (RaiseIfNone(node, "fChildren")) {
    vorn::ReportUnraisable("zorezive.treeprobe._GetMatchingChildToken");
    return 0;
  }
  const Py_ssize_t n = NativeCount(node);
  // A node without a child list has nothing to match, and that is no error.
  if (AsNode(node)->fChildren == Py_None) return -1;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const child = ChildOf(node, i);
    // Starts as a failure, so a child that does not pass CheckNode takes the same report path as a
    // comparison that raised.
    int equal = -1;
    if (CheckNode(child, false)) {
      PyObject* const own = AsNode(child)->fText;
      // Identity is tried first, which also makes None match None. If just one side is None they
      // differ, and the general comparison is left for two actual texts.
      equal = own == text ? 1 : own == Py_None || text == Py_None ? 0 : PyObject_RichCompareBool(own, text, Py_EQ);
    }
    if (equal < 0) {
      vorn::ReportUnraisable("zorezive.treeprobe._GetMatchingChildToken");
      return 0;
    }
    if (equal) return i;
  }
  return -1;
}

// Collects texts depth first: a node with text adds it, a node without text adds the joined text
// of its children, and a node with neither adds nothing. A dotted name with the children "a", "."
// and "b" thus becomes "a.b".
PyObject* TextForImportName(PyObject* node_list) {
  // Lists and tuples are used as they are and other iterables are copied into a list, so a script
  // may pass what it likes; a non-iterable raises TypeError with this message.
  const PyRef items = PyRef::Steal(PySequence_Fast(node_list, "node_list must be a sequence"));
  if (!items) return nullptr;
  PyRef pieces = PyRef::Steal(PyList_New(0));
  if (!pieces) return nullptr;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
    PyObject* const node = PySequence_Fast_GET_ITEM(items.get(), i);
    // The items may come straight from a script, so each is checked before its fields are read as
    // those of a node.
    if (RaiseIfNone(node, "fText") || !CheckNode(node, false)) return nullptr;
    CNode* const n = AsNode(node);
    if (n->fText != Py_None) {
      if (PyList_Append(pieces.get(), n->fText) < 0) return nullptr;
    } else if (n->fChildren != Py_None) {
      const PyRef piece = PyRef::Steal(TextForImportName(n->fChildren));
      if (!piece || PyList_Append(pieces.get(), piece.get()) < 0) return nullptr;
    }
  }
  const PyRef empty = PyRef::Steal(PyUnicode_FromString(""));
  return empty ? PyUnicode_Join(empty.get(), pieces.get()) : nullptr;
}

PyObject* TextForOneNode(PyObject* node) {
  // TextForImportName takes a sequence, so the single node is wrapped in a one-item list. The "O"
  // format adds a reference that goes away with the list.
  const PyRef list = PyRef::Steal(Py_BuildValue("[O]", node));
  return list ? TextForImportName(list.get()) : nullptr;
}

// Builds one record from a name node. "numpy as np" gives module_name "numpy" and as_name "np";
// "a.b" gives module_name "a.b" and leaves as_name None. On failure the half-filled record is
// released by its PyRef.
PyObject* ProcessSingleModuleNameAs(PyObject* node) {
  if (RaiseIfNone(node, "GetChildCount")) return nullptr;
  PyRef record = PyRef::Steal(AsNameNew(vorn::AsType(gState->as_name_class), nullptr, nullptr));
  if (!record) return nullptr;
  CAsName* const names = vorn::As<CAsName>(record.get());
  CNode* const n = AsNode(node);
  bool has_as = false;
  // Three children are not enough to tell: a dotted name "a.b" also has three, with "." in the
  // middle. The middle text must be "as".
  if (n->ops->GetChildCount(n) == 3) {
    const PyRef middle = PyRef::Steal(n->ops->GetChildText(n, 1));
    if (!middle) return nullptr;
    // The text may be something other than a str, such as None, and
    // PyUnicode_CompareWithASCIIString requires a str, so the type check has to come first.
    has_as = PyUnicode_Check(middle.get()) && PyUnicode_CompareWithASCIIString(middle.get(), "as") == 0;
  }
  if (has_as) {
    // The module part may itself be a dotted node with children, so it goes through
    // TextForOneNode. The local name after "as" is read directly as the text of child 2.
    const PyRef module_node = PyRef::Steal(IndexChild(AsNode(node), 0));
    PyObject* const module_name = module_node ? TextForOneNode(module_node.get()) : nullptr;
    if (!module_name) return nullptr;
    // The new reference from TextForOneNode is handed over to the record, in place of the None
    // stored by AsNameNew, so it is not released here.
    vorn::SetRef(names->module_name, module_name);
    PyObject* const as_name = n->ops->GetChildText(n, 2);
    if (!as_name) return nullptr;
    vorn::SetRef(names->as_name, as_name);
  } else {
    PyObject* const module_name = TextForOneNode(node);
    if (!module_name) return nullptr;
    vorn::SetRef(names->module_name, module_name);
  }
  return record.release();
}

PyObject* ProcessAsNamesList(PyObject* node) {
  if (RaiseIfNone(node, "GetChildCount")) return nullptr;
  // A comma as child 1 marks a list of names. "a as b" has three children too, but "as" in that
  // place, so the node as a whole is treated as one name.
  const bool single = AsNode(node)->ops->GetChildCount(AsNode(node)) <= 1 || !ChildTextIs(node, 1, ",");
  PyRef result = PyRef::Steal(PyList_New(0));
  if (!result) return nullptr;
  // In the single case the loop runs once with the node itself as the item. Otherwise the count is
  // read anew on every pass, so the bound follows the current child list.
  for (Py_ssize_t i = 0; i < (single ? 1 : NativeCount(node)); ++i) {
    PyObject* const item = single ? node : ChildOf(node, i);
    // Commas are children like the names, so "a, b as c" has three children and yields two
    // records. A trailing comma adds none.
    if (!single && TextIs(item, ",")) continue;
    const PyRef record = PyRef::Steal(ProcessSingleModuleNameAs(item));
    if (!record || PyList_Append(result.get(), record.get()) < 0) return nullptr;
  }
  return result.release();
}

// ---- module functions, script-visible forms ----

constexpr vorn::Params kMatchingParams{"_GetMatchingChildToken", {"node", "text"}};
constexpr vorn::Params kProcessAsNamesListParams{"_ProcessAsNamesList", {"node"}};
constexpr vorn::Params kProcessSingleModuleNameAsParams{"_ProcessSingleModuleNameAs", {"node"}};
constexpr vorn::Params kTextForImportNameParams{"_TextForImportName", {"node_list"}};

PyObject* PyGetMatchingChildToken(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  // Arguments are checked before the native form runs, so a wrong argument type raises here, while
  // trouble found later among the children is reported as unraisable.
  if (!kMatchingParams.Unpack(args, nargs, kwnames, arg) || !CheckNodeArg(arg[0], "node")) return nullptr;
  if (!CheckTextArg(arg[1], "text")) return nullptr;
  return PyLong_FromLongLong(GetMatchingChildToken(arg[0], arg[1]));
}

PyObject* PyProcessAsNamesList(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kProcessAsNamesListParams.Unpack(args, nargs, kwnames, arg) || !CheckNodeArg(arg[0], "node")) return nullptr;
  return ProcessAsNamesList(arg[0]);
}

PyObject* PyProcessSingleModuleNameAs(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kProcessSingleModuleNameAsParams.Unpack(args, nargs, kwnames, arg) || !CheckNodeArg(arg[0], "node"))
    return nullptr;
  return ProcessSingleModuleNameAs(arg[0]);
}

PyObject* PyTextForImportName(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kTextForImportNameParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return TextForImportName(arg[0]);
}

}  // namespace

// Placed between the two unnamed namespaces, which gives the array external linkage.
// AddImportAccessors does not publish these module-level functions itself.
PyMethodDef kImportRows[] = {
    vorn::Method<&PyProcessAsNamesList>(kProcessAsNamesListParams, "A CAsName for each name of a names node."),
    vorn::Method<&PyProcessSingleModuleNameAs>(kProcessSingleModuleNameAsParams,
                                               "The CAsName of one (\"as\") name node."),
    vorn::Method<&PyTextForImportName>(kTextForImportNameParams,
                                       "The leaves' texts of the nodes, joined without blanks."),
    vorn::Method<&PyGetMatchingChildToken>(kMatchingParams,
                                           "The position of the first child whose text is text, or -1."),
    vorn::kMethodsEnd};

namespace {

// ---- methods of the statement nodes ----

PyObject* PyImportNamesList(PyObject* self, PyObject*) {
  // Child 0 is the word "import" and child 1 holds the name or names, so "import a, b" passes the
  // node for "a, b" on.
  const PyRef names = PyRef::Steal(IndexChild(AsNode(self), 1));
  return names ? ProcessAsNamesList(names.get()) : nullptr;
}

PyObject* PyGetImportIndex(PyObject* self, PyObject*) {
  const PyRef text = PyRef::Steal(PyUnicode_FromString("import"));
  return text ? PyLong_FromLongLong(GetMatchingChildToken(self, text.get())) : nullptr;
}

// The "import" position as the (possibly redefined) _GetImportIndex gives
// it; -2 with an error set.
Py_ssize_t ImportIndex(PyObject* self) {
  const PyRef index = PyRef::Steal(PyObject_CallMethod(self, "_GetImportIndex", nullptr));
  if (!index) return -2;
  const Py_ssize_t i = PyNumber_AsSsize_t(index.get(), PyExc_OverflowError);
  // -1 is a valid answer meaning "not found", and also what PyNumber_AsSsize_t returns on failure.
  // PyErr_Occurred tells the two apart, and failure is moved to -2.
  return i == -1 && PyErr_Occurred() ? -2 : i;
}

PyObject* PyGetFromString(PyObject* self, PyObject*) {
  const Py_ssize_t import_i = ImportIndex(self);
  if (import_i == -2) return nullptr;
  // Child 0 is "from", so an "import" at 1 leaves no module part between them. The same test
  // covers -1, where no "import" was found.
  if (import_i < 2) return NewNone();
  // The slice runs from after "from" up to but not including "import". For "from ..pkg import x"
  // with each dot as its own child, import_i is 4 and children 1 to 3 give "..pkg".
  const PyRef module_part = PyRef::Steal(PyList_GetSlice(AsNode(self)->fChildren, 1, import_i));
  return module_part ? TextForImportName(module_part.get()) : nullptr;
}

PyObject* PyGetImportStar(PyObject* self, PyObject*) {
  // With two children or fewer there is no room for a name after "import", so the last child is
  // not examined.
  if (AsNode(self)->ops->GetChildCount(AsNode(self)) <= 2) Py_RETURN_FALSE;
  return PyBool_FromLong(TextIs(ChildOf(self, -1), "*"));
}

PyObject* PyFromNamesList(PyObject* self, PyObject*) {
  const Py_ssize_t import_i = ImportIndex(self);
  if (import_i == -2) return nullptr;
  // Steps over an opening parenthesis: in "from m import (a, b)" the word "import" is child 2 and
  // "(" child 3, so the names are child 4. Without parentheses they are child 3.
  const Py_ssize_t names_i = ChildTextIs(self, import_i + 1, "(") ? import_i + 2 : import_i + 1;
  const PyRef names = PyRef::Steal(IndexChild(AsNode(self), names_i));
  return names ? ProcessAsNamesList(names.get()) : nullptr;
}

PyMethodDef kImportNamesMethods[] = {
    vorn::MethodNoArgs<&PyImportNamesList>("GetAsNameList", "A CAsName for each imported module."), vorn::kMethodsEnd};

PyMethodDef kFromImportMethods[] = {
    vorn::MethodNoArgs<&PyGetImportIndex>("_GetImportIndex", "The position of the \"import\" child, or -1."),
    vorn::MethodNoArgs<&PyGetFromString>("GetFromString", "The relative dots and module name as one text."),
    vorn::MethodNoArgs<&PyGetImportStar>("GetImportStar", "Whether the line imports \"*\"."),
    vorn::MethodNoArgs<&PyFromNamesList>("GetAsNameList", "A CAsName for each imported name."), vorn::kMethodsEnd};

}  // namespace

int AddImportAccessors(PyObject* module) {
  // Created first because ProcessSingleModuleNameAs makes its records from gState->as_name_class.
  // The state owns this reference.
  gState->as_name_class = PyRef::Steal(AsObject(vorn::AddHeapType(module, &kAsNameSpec)));
  if (!gState->as_name_class) return -1;
  // The import statements publish script-visible methods alone and pass null where the expression
  // classes pass a native table.
  if (PublishAccessors(Roster::kImportNamesStmt, nullptr, kImportNamesMethods) < 0) return -1;
  return PublishAccessors(Roster::kFromImportStmt, nullptr, kFromImportMethods);
}

}  // namespace zorezive::treeprobe
