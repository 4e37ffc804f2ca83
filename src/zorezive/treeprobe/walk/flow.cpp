// The node walker's visits of global and nonlocal declarations, return and
// yield with a value, and the header of an except clause: the names a scope
// declares, what a function returns or yields (pairs named by the keyword
// itself) and the name an except clause binds to an instance of the caught
// classes.
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/treeprobe/walk/statements.h"

namespace zorezive::treeprobe {

using vorn::PyRef;
using namespace statements;
namespace nf = namefacts_api;

namespace {

int DeclareNames(CNodeWalker* self, PyObject* node, PyObject* prefix) {
  const PyRef names = PyRef::Steal(TableOf<CNameListStmtOps>(AsNode(node))->GetUtf8NameList(AsNode(node)));
  const PyRef items = names ? PyRef::Steal(PySequence_Fast(names.get(), "GetUtf8NameList must give a list")) : PyRef();
  if (!items) return -1;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
    if (self->ops->_AddTypeEquiv(self, PySequence_Fast_GET_ITEM(items.get(), i), prefix) < 0) return -1;
  }
  return 0;
}

// The value of a return or yield: through the node's table for the classes
// the dispatch hands over, by its GetValue method for any other node.
PyObject* ValueOf(PyObject* node) {
  if (IsA(node, Roster::kReturnStmt)) return TableOf<CReturnStmtOps>(AsNode(node))->GetValue(AsNode(node));
  if (IsA(node, Roster::kYieldExpr)) return TableOf<CYieldExprOps>(AsNode(node))->GetValue(AsNode(node));
  return PyObject_CallMethod(node, "GetValue", nullptr);
}

int IsYieldFrom(PyObject* node) {
  if (IsA(node, Roster::kYieldExpr)) return TableOf<CYieldExprOps>(AsNode(node))->IsYieldFrom(AsNode(node));
  const PyRef answer = PyRef::Steal(PyObject_CallMethod(node, "IsYieldFrom", nullptr));
  return answer ? PyObject_IsTrue(answer.get()) : -1;
}

// Records that the except clause's target is an instance of the class a
// dotted text names.
int AddInstanceOf(CNodeWalker* self, PyObject* target, PyObject* class_text) {
  const PyRef instance = PyRef::Steal(nf::GetInstanceNameForClass(class_text));
  return instance ? self->ops->_AddNodeInfoStr(self, target, instance.get()) : -1;
}

// The classes an except clause catches, when they are named: one dotted
// name, or the dotted names among the elements of a tuple display.
int AddCaughtClasses(CNodeWalker* self, PyObject* target, PyObject* exception_type) {
  const PyRef text = PyRef::Steal(NodeText(self, exception_type, true, true));
  if (!text) return -1;
  if (text.get() != Py_None) return AddInstanceOf(self, target, text.get());
  const PyRef elements = PyRef::Steal(ExpandSeqLiteral(exception_type));
  if (!elements) return -1;
  if (elements.get() == Py_None) return 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(elements.get()); ++i) {
    const PyRef element_text = PyRef::Steal(NodeText(self, PyList_GET_ITEM(elements.get(), i), true, true));
    if (!element_text) return -1;
    if (element_text.get() != Py_None && AddInstanceOf(self, target, element_text.get()) < 0) return -1;
  }
  return 0;
}

int RaiseNotSimpleName(CNodeWalker* self, PyObject* target) {
  const PyRef error =
      PyRef::Steal(WalkSyntaxError(self, "Name in except clause must be a simple name", AsNode(target)->fContext));
  if (error) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
  return -1;
}

}  // namespace

int VisitGlobalStmt(CNodeWalker* self, PyObject* node) { return DeclareNames(self, node, *nf::kGlobalPrefix); }

int VisitNonlocalStmt(CNodeWalker* self, PyObject* node) { return DeclareNames(self, node, *nf::kNonlocalPrefix); }

int VisitReturn(CNodeWalker* self, PyObject* node) {
  const PyRef value = PyRef::Steal(ValueOf(node));
  if (!value) return -1;
  if (value.get() == Py_None) return 0;  // a bare return
  if (Visit(self, value.get()) < 0) return -1;
  const PyRef equiv = PyRef::Steal(self->ops->_TypeEquivForNode(self, value.get(), Py_None));
  if (!equiv) return -1;
  if (equiv.get() == Py_None) return 0;
  PyObject* const keyword = BytesOf("return");
  return keyword ? self->ops->_AddTypeEquiv(self, keyword, equiv.get()) : -1;
}

int VisitYield(CNodeWalker* self, PyObject* node) {
  const PyRef value = PyRef::Steal(ValueOf(node));
  if (!value) return -1;
  if (value.get() == Py_None) return 0;  // a bare yield
  if (Visit(self, value.get()) < 0) return -1;
  const PyRef equiv = PyRef::Steal(self->ops->_TypeEquivForNode(self, value.get(), Py_None));
  if (!equiv) return -1;
  // Unlike return, a yield with a value always records its pair.
  const PyRef equiv_bytes =
      PyRef::Steal(equiv.get() == Py_None ? PyBytes_FromString("") : Utf8Bytes(equiv.get(), "equivalent"));
  const int from = equiv_bytes ? IsYieldFrom(node) : -1;
  if (from < 0) return -1;
  const PyRef info = from ? PyRef::Steal(ConcatBytes({BytesOf("from "), equiv_bytes.get()})) : equiv_bytes;
  PyObject* const keyword = info ? BytesOf("yield") : nullptr;
  return keyword ? self->ops->_AddTypeEquiv(self, keyword, info.get()) : -1;
}

int VisitExceptClause(CNodeWalker* self, PyObject* exc_clause) {
  const api::CExceptClauseOps* const ops = TableOf<api::CExceptClauseOps>(AsNode(exc_clause));
  const PyRef target = PyRef::Steal(ops->GetTarget(AsNode(exc_clause)));
  const PyRef exception_type = target ? PyRef::Steal(ops->GetExceptionType(AsNode(exc_clause))) : PyRef();
  if (!exception_type) return -1;
  if (exception_type.get() == Py_None) return 0;  // a bare except
  if (Visit(self, exception_type.get()) < 0) return -1;
  if (target.get() == Py_None) return 0;
  const bool simple_name = IsA(target.get(), Roster::kNameLiteral);
  // Python 3 binds only a plain name; Python 2 binds any target, as an
  // assignment does (except E, (code, msg)).
  if (!simple_name && self->_fPy3) return RaiseNotSimpleName(self, target.get());
  if (self->ops->_ProcessTargets(self, target.get(), Py_None, Py_None) < 0) return -1;
  if (!simple_name) {
    const PyRef inner = PyRef::Steal(DropSimpleParens(target.get()));
    if (!inner) return -1;
    if (IsSequenceTarget(inner.get())) return 0;  // an instance of the class is no tuple
  }
  return AddCaughtClasses(self, target.get(), exception_type.get());
}

}  // namespace zorezive::treeprobe
