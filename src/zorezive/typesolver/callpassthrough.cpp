// The callable support's matching of calls until overloads and argument
// matching are built: every class and def meaning of the set may be
// called; other meanings are not callables here.
#include "zorezive/typesolver/expr.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

using namespace expr;

PyObject* PassThroughCallables(api::CallableSupportObject*, PyObject* callables, PyObject*, int, PyObject*) {
  PyRef result = PyRef::Steal(PySet_New(nullptr));
  const PyRef each = result ? Snapshot(callables) : PyRef();
  if (!each) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(each.get()); ++i) {
    PyObject* const single = PyList_GET_ITEM(each.get(), i);
    if (!IsSingle(single)) continue;
    const signed char kind = Single(single)->kind;
    if ((kind == *nf::kClassKind || nf::IsDefKind(kind)) && PySet_Add(result.get(), single) < 0) return nullptr;
  }
  return result.release();
}

}  // namespace zorezive::typesolver
