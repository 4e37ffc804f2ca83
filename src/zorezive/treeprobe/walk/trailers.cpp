// Atoms with trailers (attribute, call and subscript chains such as
// a.b(c)[d].e) and the recording of a bound target with the equivalent of
// its value.
#include <cstring>

#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/treeprobe/access/access.h"
#include "zorezive/treeprobe/walk/walker.h"

namespace zorezive::treeprobe {

using vorn::PyRef;
namespace nf = namefacts_api;

namespace {

// A trailer's first token text, or None; ValueError for a trailer without
// children, as CTrailer.GetInitialToken says.
PyObject* InitialToken(PyObject* trailer) {
  PyObject* const first = ChildOf(trailer, 0);
  if (!first) {
    PyErr_SetString(PyExc_ValueError, "Trailer node with no children");
    return nullptr;
  }
  return AsNode(first)->fText;  // borrowed
}

// The list a script may hand as None: an empty list then.
PyRef ListOrEmpty(PyObject* list) { return list == Py_None ? PyRef::Steal(PyList_New(0)) : PyRef::Borrow(list); }

// One trailer of a chain, at index i of `trailers`.
int VisitTrailer(CNodeWalker* self, PyObject* atom_node, PyObject* trailers, Py_ssize_t i) {
  PyObject* const trailer = PyList_GET_ITEM(trailers, i);
  if (!IsNode(trailer)) return CheckNode(trailer, false) ? 0 : -1;
  PyObject* const first = InitialToken(trailer);
  if (!first) return -1;
  const PyRef inner = PyRef::Steal(IndexChild(AsNode(trailer), 1));
  if (!inner) return -1;
  if (TextEquals(first, "(") && NativeCount(trailer) == 3 && i <= kMaxChainTrailers) {
    const PyRef before = PyRef::Steal(PyList_GetSlice(trailers, 0, i));
    return before ? self->ops->_VisitCall(self, atom_node, before.get(), inner.get()) : -1;
  }
  if (TextEquals(first, ".") && IsA(inner.get(), Roster::kNameLiteral)) {
    return self->ops->_VisitNameLiteral(self, inner.get(), atom_node, trailers, static_cast<int32_t>(i));
  }
  if (TextEquals(first, "[") || TextEquals(first, "{")) return self->ops->_VisitLoadContextNode(self, inner.get());
  return Visit(self, inner.get());
}

bool ContainsByte(PyObject* bytes, char byte) {
  return std::memchr(PyBytes_AS_STRING(bytes), byte, PyBytes_GET_SIZE(bytes)) != nullptr;
}

bool StartsWith(PyObject* bytes, PyObject* prefix) {
  const Py_ssize_t n = PyBytes_GET_SIZE(prefix);
  return PyBytes_GET_SIZE(bytes) >= n && std::memcmp(PyBytes_AS_STRING(bytes), PyBytes_AS_STRING(prefix), n) == 0;
}

// "[]" for -1 (an item of iterating the value), else "[i]".
PyObject* SubscriptTrailer(int32_t subscript) {
  if (subscript == -1) return NewRef(*nf::kIterationSubscript);
  const PyRef digits = PyRef::Steal(textkit_api::BytesForInteger(subscript));
  return digits ? ConcatBytes({BytesOf("["), digits.get(), BytesOf("]")}) : nullptr;
}

// Whether a callee chain calls a method of what a call gives (A(1).give,
// super().__init__): a name, then a call among the trailers, then an
// attribute last. 1, 0 or -1.
int MethodOfCallResult(PyObject* atom, PyObject* trailers) {
  const Py_ssize_t n = PyList_GET_SIZE(trailers);
  if (!IsA(atom, Roster::kNameLiteral) || n < 2) return 0;
  bool called = false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const trailer = PyList_GET_ITEM(trailers, i);
    if (!IsNode(trailer)) return 0;
    PyObject* const first = InitialToken(trailer);
    if (!first) return -1;
    if (i == n - 1) return called && TextEquals(first, ".");
    called = called || TextEquals(first, "(");
  }
  return 0;
}

}  // namespace

int VisitPower(CNodeWalker* self, PyObject* node) {
  const api::CPowerOps* const ops = TableOf<api::CPowerOps>(AsNode(node));
  const PyRef atom = PyRef::Steal(ops->GetAtom(AsNode(node)));
  const PyRef trailers = atom ? PyRef::Steal(ops->GetTrailers(AsNode(node))) : PyRef();
  if (!trailers || self->ops->_VisitAtomPlusTrailers(self, atom.get(), trailers.get()) < 0) return -1;
  const PyRef exponent = PyRef::Steal(ops->GetExponentNode(AsNode(node)));
  if (!exponent) return -1;
  return exponent.get() == Py_None ? 0 : Visit(self, exponent.get());
}

int VisitAtomExpr(CNodeWalker* self, PyObject* node) {
  const api::CAtomExprOps* const ops = TableOf<api::CAtomExprOps>(AsNode(node));
  const PyRef atom = PyRef::Steal(ops->GetAtom(AsNode(node)));
  const PyRef trailers = atom ? PyRef::Steal(ops->GetTrailers(AsNode(node))) : PyRef();
  return trailers ? self->ops->_VisitAtomPlusTrailers(self, atom.get(), trailers.get()) : -1;
}

int VisitAtomPlusTrailers(CNodeWalker* self, PyObject* atom_node, PyObject* all_trailers) {
  const PyRef trailers = ListOrEmpty(all_trailers);
  if (!trailers) return -1;
  const int head = IsA(atom_node, Roster::kNameLiteral)
                       ? self->ops->_VisitNameLiteral(self, atom_node, atom_node, trailers.get(), -1)
                       : Visit(self, atom_node);
  if (head < 0) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(trailers.get()); ++i) {
    if (VisitTrailer(self, atom_node, trailers.get(), i) < 0) return -1;
  }
  return 0;
}

int VisitCall(CNodeWalker* self, PyObject* atom, PyObject* prev_trailers, PyObject* arglist) {
  const PyRef trailers = ListOrEmpty(prev_trailers);
  PyRef callee = trailers ? PyRef::Steal(AtomPlusTrailersText(self, atom, trailers.get(), true)) : PyRef();
  if (!callee) return -1;
  if (callee.get() == Py_None) {
    // A method called on what a call gives is recorded with the calls in
    // its text, so that the derived scan hands it the arguments as it
    // does for a method of a name.
    const int method = MethodOfCallResult(atom, trailers.get());
    if (method < 0) return -1;
    if (method) callee = PyRef::Steal(AtomPlusTrailersText(self, atom, trailers.get(), false));
  }
  const PyRef args = callee ? PyRef::Steal(GetUsedArgInfoList(arglist)) : PyRef();
  return args ? self->ops->_ProcessFunctionCall(self, callee.get(), args.get()) : -1;
}

int AppendEquivNode(CNodeWalker* self, PyObject* name_node, PyObject* equiv_node, PyObject* extra_trailer) {
  const PyRef name = PyRef::Steal(NodeText(self, name_node));
  if (!name) return -1;
  if (name.get() == Py_None) return 0;
  // A subscripted target such as a[0] defines no name.
  if (!ContainsByte(name.get(), '[') && self->ops->_AddNameDefined(self, name.get()) < 0) return -1;
  if (equiv_node == Py_None) return 0;
  const PyRef info = PyRef::Steal(self->ops->_TypeEquivForNode(self, equiv_node, extra_trailer));
  if (!info) return -1;
  return info.get() == Py_None ? 0 : self->ops->_AddTypeEquiv(self, name.get(), info.get());
}

int AppendSubscriptedEquivNode(CNodeWalker* self, PyObject* name_node, PyObject* equiv_node, int32_t subscript) {
  const PyRef name = PyRef::Steal(NodeText(self, name_node));
  if (!name) return -1;
  if (name.get() == Py_None) return 0;
  if (self->ops->_AddNameDefined(self, name.get()) < 0) return -1;
  if (equiv_node == Py_None) return 0;
  PyRef info = PyRef::Steal(self->ops->_TypeEquivForNode(self, equiv_node, Py_None));
  if (!info) return -1;
  // An element of a literal of known type gets no equivalent.
  if (info.get() == Py_None || StartsWith(info.get(), *nf::kTypedLiteralPrefix)) return 0;
  if (StartsWith(info.get(), *nf::kExpressionEquivPrefix)) {
    // Parenthesised, so the subscript applies to the whole expression.
    const Py_ssize_t skip = *nf::kPrefixLen;
    const PyRef body = PyRef::Steal(
        PyBytes_FromStringAndSize(PyBytes_AS_STRING(info.get()) + skip, PyBytes_GET_SIZE(info.get()) - skip));
    info = body ? PyRef::Steal(ConcatBytes({*nf::kExpressionEquivPrefix, BytesOf("("), body.get(), BytesOf(")")}))
                : PyRef();
    if (!info) return -1;
  }
  const PyRef trailer = PyRef::Steal(SubscriptTrailer(subscript));
  const PyRef element = trailer ? PyRef::Steal(ConcatBytes({info.get(), trailer.get()})) : PyRef();
  return element ? self->ops->_AddTypeEquiv(self, name.get(), element.get()) : -1;
}

int AddNodeInfoStr(CNodeWalker* self, PyObject* name_node, PyObject* istr) {
  if (istr == Py_None) return 0;
  const Py_ssize_t length = PyObject_Length(istr);
  if (length < 0) return -1;
  if (length == 0) return 0;
  const PyRef name = PyRef::Steal(NodeText(self, name_node));
  if (!name) return -1;
  return name.get() == Py_None ? 0 : self->ops->_AddTypeEquiv(self, name.get(), istr);
}

}  // namespace zorezive::treeprobe
