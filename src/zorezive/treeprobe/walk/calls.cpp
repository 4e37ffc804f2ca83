// Call records and isinstance: what one call records once its callee's
// text and its argument records are known.
#include <cstring>
#include <vector>

#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/treeprobe/access/access.h"
#include "zorezive/treeprobe/walk/walker.h"

namespace zorezive::treeprobe {

using vorn::PyRef;
namespace nf = namefacts_api;

namespace {

constexpr char kGenExprMessage[] = "Generator expression must be parenthesized if not sole argument";

// The argument records of a list, checked: a script may hand anything.
bool ArgInfos(PyObject* arg_list, std::vector<CArgInfo*>& out) {
  if (arg_list == Py_None) return true;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(arg_list); ++i) {
    PyObject* const item = PyList_GET_ITEM(arg_list, i);
    if (!IsArgInfo(item)) {
      PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to CArgInfo", Py_TYPE(item)->tp_name);
      return false;
    }
    out.push_back(vorn::As<CArgInfo>(item));
  }
  return true;
}

// Raises the SyntaxError of an unparenthesised generator expression beside
// other arguments, when `value` is one; 0 when it is not, -1 when raised.
int RefuseLoneGenerator(CNodeWalker* self, PyObject* value) {
  if (!IsA(value, Roster::kSingleUsedArgumentNode)) return 0;
  const int unparenthesized =
      TableOf<CSingleUsedArgumentNodeOps>(AsNode(value))->IsUnparenthesizedGenExpr(AsNode(value));
  if (unparenthesized == kTruthFailed) return -1;
  if (!unparenthesized) return 0;
  const PyRef error = PyRef::Steal(WalkSyntaxError(self, kGenExprMessage, AsNode(value)->fContext));
  if (error) PyErr_SetObject(AsObject(Py_TYPE(error.get())), error.get());
  return -1;
}

// An argument's unpacking mark (*a, **k) or None. A sole unpacked argument
// reaches the walker as the argument node itself with no prefix on its
// record, so its own prefix is asked too.
PyObject* UnpackPrefix(const CArgInfo* arg) {
  if (arg->prefix != Py_None) return NewRef(arg->prefix);
  if (!IsA(arg->value, Roster::kSingleUsedArgumentNode)) return NewNone();
  return TableOf<CSingleUsedArgumentNodeOps>(AsNode(arg->value))->GetPrefix(AsNode(arg->value));
}

// Whether an argument is unpacked (*a, **k).
int IsUnpacked(const CArgInfo* arg) {
  const PyRef prefix = PyRef::Steal(UnpackPrefix(arg));
  if (!prefix) return -1;
  return prefix.get() != Py_None;
}

// The text an argument gives the called record: its value's, after its
// keyword and "=" (k=v) or its "**" (**k); None when it has none, or when
// it is unpacked with "*", whose length leaves the positions of the
// arguments after it unknown. A keyword argument keeps its place in the
// record, so that the positional arguments before it keep theirs.
PyObject* ArgText(CNodeWalker* self, const CArgInfo* arg) {
  if (arg->value == Py_None) return NewNone();
  const PyRef prefix = PyRef::Steal(UnpackPrefix(arg));
  if (!prefix) return nullptr;
  const bool double_star =
      PyUnicode_Check(prefix.get()) && PyUnicode_CompareWithASCIIString(prefix.get(), "**") == 0;
  if (prefix.get() != Py_None && !double_star) return NewNone();
  PyRef text = PyRef::Steal(NodeText(self, arg->value));
  if (!text || text.get() == Py_None) return text.release();
  if (double_star) {
    // The value is mostly the argument node itself, the mark in its text.
    if (IsA(arg->value, Roster::kSingleUsedArgumentNode)) return text.release();
    return ConcatBytes({BytesOf("**"), text.get()});
  }
  if (arg->name == Py_None) return text.release();
  PyRef name = PyRef::Steal(NodeText(self, arg->name));
  if (!name || name.get() == Py_None) return name.release();
  return ConcatBytes({name.get(), BytesOf("="), text.get()});
}

// The called record's info: ":C(" + the argument texts joined by "," +
// ")"; None when an argument gives no text, or when the call passes nothing
// by position (its first argument is a keyword or unpacked one): no
// parameter takes anything from it.
PyObject* CalledInfo(CNodeWalker* self, const std::vector<CArgInfo*>& args) {
  if (!args.empty()) {
    if (args[0]->name != Py_None) return NewNone();
    const int unpacked = IsUnpacked(args[0]);
    if (unpacked != 0) return unpacked < 0 ? nullptr : NewNone();
  }
  PyRef joined = PyRef::Steal(ConcatBytes({*nf::kCalledPrefix, BytesOf("(")}));
  for (std::size_t i = 0; joined && i < args.size(); ++i) {
    PyRef text = PyRef::Steal(ArgText(self, args[i]));
    if (!text || text.get() == Py_None) return text.release();
    joined = PyRef::Steal(i == 0 ? ConcatBytes({joined.get(), text.get()})
                                 : ConcatBytes({joined.get(), BytesOf(","), text.get()}));
  }
  return joined ? ConcatBytes({joined.get(), BytesOf(")")}) : nullptr;
}

// The dotted texts of the classes an isinstance call names: the second
// argument itself, or the dotted names among the elements of a tuple.
bool ClassTexts(CNodeWalker* self, PyObject* classes, std::vector<PyRef>& out) {
  PyRef text = PyRef::Steal(NodeText(self, classes, true));
  if (!text) return false;
  if (text.get() != Py_None) {
    out.push_back(std::move(text));
    return true;
  }
  const PyRef elements = PyRef::Steal(ExpandSeqLiteral(classes));
  if (!elements) return false;
  if (elements.get() == Py_None) return true;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(elements.get()); ++i) {
    PyRef element = PyRef::Steal(NodeText(self, PyList_GET_ITEM(elements.get(), i), true));
    if (!element) return false;
    if (element.get() != Py_None) out.push_back(std::move(element));
  }
  return true;
}

}  // namespace

int ProcessFunctionCall(CNodeWalker* self, PyObject* func_name, PyObject* arg_list) {
  std::vector<CArgInfo*> args;
  if (!ArgInfos(arg_list, args)) return -1;
  const PyRef held = PyRef::Borrow(arg_list);  // the records live while the list does
  for (const CArgInfo* arg : args) {
    if (arg->value == Py_None) continue;  // nothing to visit (a bare marker)
    if (args.size() > 1 && RefuseLoneGenerator(self, arg->value) < 0) return -1;
    if (Visit(self, arg->value) < 0) return -1;
  }
  if (func_name == Py_None) return 0;
  if (PyBytes_GET_SIZE(func_name) == 10 && std::memcmp(PyBytes_AS_STRING(func_name), "isinstance", 10) == 0 &&
      self->ops->_ProcessIsInstanceCall(self, arg_list) < 0) {
    return -1;
  }
  const PyRef info = PyRef::Steal(CalledInfo(self, args));
  if (!info) return -1;
  return info.get() == Py_None ? 0 : self->ops->_AddTypeEquiv(self, func_name, info.get());
}

int ProcessIsInstanceCall(CNodeWalker* self, PyObject* arg_list) {
  std::vector<CArgInfo*> args;
  if (!ArgInfos(arg_list, args)) return -1;
  if (args.size() != 2) return 0;
  for (const CArgInfo* arg : args) {
    if (arg->name != Py_None) return 0;
    const int unpacked = IsUnpacked(arg);
    if (unpacked != 0) return unpacked < 0 ? -1 : 0;
  }
  const PyRef held = PyRef::Borrow(arg_list);
  const PyRef obj = PyRef::Steal(NodeText(self, args[0]->value, true));
  if (!obj) return -1;
  if (obj.get() == Py_None) return 0;
  std::vector<PyRef> classes;
  if (!ClassTexts(self, args[1]->value, classes)) return -1;
  for (const PyRef& cls : classes) {
    const PyRef instance = PyRef::Steal(nf::GetInstanceNameForClass(cls.get()));
    const PyRef info = instance ? PyRef::Steal(textkit_api::AsUtf8(instance.get(), 0, textkit_api::kToEnd)) : PyRef();
    if (!info || self->ops->_AddTypeEquiv(self, obj.get(), info.get()) < 0) return -1;
  }
  return 0;
}

}  // namespace zorezive::treeprobe
