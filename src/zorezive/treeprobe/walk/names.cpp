// Names in load and store context: the two context switches, name leaves
// (alone or inside an attribute chain), dotted names, comprehension
// clauses and named expressions.
#include <algorithm>

#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/treeprobe/access/access.h"
#include "zorezive/treeprobe/walk/walker.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

// Saves both context flags and puts them back when the visit is over,
// whatever its outcome.
class ContextFlags {
 public:
  explicit ContextFlags(CNodeWalker* self)
      : self_(self), load_(self->_fLoadNameContext), within_(self->_fStoreWithinSubExpr) {}
  ~ContextFlags() {
    self_->_fLoadNameContext = load_;
    self_->_fStoreWithinSubExpr = within_;
  }
  ContextFlags(const ContextFlags&) = delete;
  ContextFlags& operator=(const ContextFlags&) = delete;

 private:
  CNodeWalker* const self_;
  const int load_;
  const int within_;
};

bool IsNamedConstant(PyObject* text) {
  return TextEquals(text, "None") || TextEquals(text, "True") || TextEquals(text, "False");
}

// The text of the head followed by the trailers up to and including index
// trailer_i, as str; None when the converter cannot write it.
PyObject* ChainText(CNodeWalker* self, PyObject* atom_node, PyObject* all_trailers, int32_t trailer_i) {
  if (trailer_i >= kMaxChainTrailers) return NewNone();
  const PyRef upto = PyRef::Steal(PyList_GetSlice(all_trailers, 0, static_cast<Py_ssize_t>(trailer_i) + 1));
  const PyRef text = upto ? PyRef::Steal(AtomPlusTrailersText(self, atom_node, upto.get())) : PyRef();
  if (!text) return nullptr;
  if (text.get() == Py_None) return NewNone();
  if (PyBytes_Check(text.get())) {  // (as the codec call below decodes bytes, without looking the codec up)
    return PyUnicode_DecodeUTF8(PyBytes_AS_STRING(text.get()), PyBytes_GET_SIZE(text.get()), "strict");
  }
  return PyUnicode_FromEncodedObject(text.get(), "utf-8", "strict");
}

// Adds ":h" and the leaf's token index to the name's infos bound inside an
// expression.
int RecordBoundWithinExpression(CNodeWalker* self, PyObject* name, PyObject* leaf) {
  const Py_ssize_t index = PyLong_AsSsize_t(AsNode(leaf)->fContext);
  if (index == -1 && PyErr_Occurred()) return -1;
  const PyRef digits = PyRef::Steal(textkit_api::BytesForInteger(index));
  const PyRef info = digits ? PyRef::Steal(ConcatBytes({*namefacts_api::kWithinExprPrefix, digits.get()})) : PyRef();
  if (!info) return -1;
  PyObject* const previous = PyDict_GetItemWithError(self->_fStoredNames, name);
  if (!previous && PyErr_Occurred()) return -1;
  const PyRef joined = previous ? PyRef::Steal(ConcatBytes({previous, BytesOf(";"), info.get()})) : info;
  return joined ? PyDict_SetItem(self->_fStoredNames, name, joined.get()) : -1;
}

}  // namespace

int VisitStoreContextNode(CNodeWalker* self, PyObject* node, int within_sub_expr) {
  const ContextFlags saved(self);
  self->_fLoadNameContext = 0;
  self->_fStoreWithinSubExpr = within_sub_expr ? 1 : 0;
  return Visit(self, node);
}

int VisitLoadContextNode(CNodeWalker* self, PyObject* node) {
  const ContextFlags saved(self);  // only the load flag changes
  self->_fLoadNameContext = 1;
  return Visit(self, node);
}

int VisitCompForNode(CNodeWalker* self, PyObject* node) {
  const api::CCompForNodeOps* const ops = TableOf<api::CCompForNodeOps>(AsNode(node));
  const PyRef target = PyRef::Steal(ops->GetTargetNode(AsNode(node)));
  if (!target || self->ops->_VisitStoreContextNode(self, target.get(), 1) < 0) return -1;
  const PyRef iterable = PyRef::Steal(ops->GetInNode(AsNode(node)));
  if (!iterable || Visit(self, iterable.get()) < 0) return -1;
  const PyRef further = PyRef::Steal(ops->GetCompIterNode(AsNode(node)));
  if (!further) return -1;
  return further.get() == Py_None ? 0 : Visit(self, further.get());
}

int VisitNameLiteral(CNodeWalker* self, PyObject* node, PyObject* atom_node, PyObject* all_trailers,
                     int32_t trailer_i) {
  PyObject* const text = AsNode(node)->fText;
  if (!PyUnicode_Check(text) || IsNamedConstant(text)) return 0;
  PyRef name = PyRef::Borrow(text);
  bool followed = false;
  if (all_trailers != Py_None) {
    if (trailer_i >= 0) {
      name = PyRef::Steal(ChainText(self, atom_node, all_trailers, trailer_i));
      if (!name) return -1;
      if (name.get() == Py_None) return 0;
    }
    followed = static_cast<Py_ssize_t>(trailer_i) + 1 < PyList_GET_SIZE(all_trailers);
  }
  if (self->_fLoadNameContext || followed) return self->ops->_ProcessLoadName(self, name.get());
  if (self->_fStoreWithinSubExpr) return RecordBoundWithinExpression(self, name.get(), node);
  return 0;
}

int VisitDottedName(CNodeWalker* self, PyObject* node) {
  PyObject* const children = AsNode(node)->fChildren;
  if (children == Py_None) return 0;
  const PyRef held = PyRef::Borrow(children);
  PyRef text = PyRef::Steal(PyUnicode_FromStringAndSize("", 0));
  // (Each part names the whole name so far: a longer chain stops being named.)
  const Py_ssize_t named = std::min<Py_ssize_t>(PyList_GET_SIZE(children), 2 * kMaxChainTrailers + 1);
  for (Py_ssize_t i = 0; text && i < named && i < PyList_GET_SIZE(children); ++i) {
    PyObject* const part = AsNode(PyList_GET_ITEM(children, i))->fText;
    if (PyUnicode_Check(part)) text = PyRef::Steal(PyUnicode_Concat(text.get(), part));
    if (text && i % 2 == 0 && self->ops->_ProcessLoadName(self, text.get()) < 0) return -1;
  }
  return text ? 0 : -1;
}

int ProcessLoadName(CNodeWalker* self, PyObject* name) {
  // A name already present keeps its place: the dict keeps first insertions.
  return PyDict_SetDefault(self->_fLoadedNames, name, gState->empty_text.get()) ? 0 : -1;
}

int VisitNamedExpr(CNodeWalker* self, PyObject* node) {
  PyRef target, value;
  if (IsA(node, Roster::kNamedExpr)) {
    const api::CNamedExprOps* const ops = TableOf<api::CNamedExprOps>(AsNode(node));
    target = PyRef::Steal(ops->GetAssignedName(AsNode(node)));
    value = target ? PyRef::Steal(ops->GetRightHandExpression(AsNode(node))) : PyRef();
  } else if (IsA(node, Roster::kSingleUsedArgumentNode)) {
    const CSingleUsedArgumentNodeOps* const ops = TableOf<CSingleUsedArgumentNodeOps>(AsNode(node));
    target = PyRef::Steal(ops->GetNameAssigned(AsNode(node)));
    value = target ? PyRef::Steal(ops->GetNamedRightHandExpression(AsNode(node))) : PyRef();
  } else {
    return 0;
  }
  if (!value) return -1;
  if (self->ops->_ProcessTargets(self, target.get(), value.get(), Py_None) < 0) return -1;
  return Visit(self, value.get());
}

}  // namespace zorezive::treeprobe
