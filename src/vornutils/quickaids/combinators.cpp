// The native functions the combinators return: `chained` pipes one value
// through its callables, `or_callable` asks its predicates in turn.
#include <cstddef>

#include "common/module.h"
#include "common/pyref.h"
#include "vornutils/quickaids/quickaids.h"

namespace vornutils::quickaids {

namespace {

PyTypeObject* gChainedType = nullptr;
PyTypeObject* gOrCallableType = nullptr;

struct Combinator {
  PyObject_HEAD
  PyObject* callables;  // tuple, fixed when made
  vectorcallfunc vectorcall;
};

Combinator* AsCombinator(PyObject* obj) { return reinterpret_cast<Combinator*>(obj); }

bool RefuseKeywords(const char* name, PyObject* kwnames) {
  if (!kwnames || PyTuple_GET_SIZE(kwnames) == 0) return true;
  PyErr_Format(PyExc_TypeError, "%s() takes no keyword arguments", name);
  return false;
}

PyObject* CallChained(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  if (!RefuseKeywords("chained", kwnames)) return nullptr;
  if (nargs != 1) {
    PyErr_Format(PyExc_TypeError, "chained() takes exactly one argument (%zd given)", nargs);
    return nullptr;
  }
  PyObject* const callables = AsCombinator(self)->callables;
  PyObject* value = args[0];
  Py_INCREF(value);
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(callables); ++i) {
    PyObject* const next = PyObject_CallOneArg(PyTuple_GET_ITEM(callables, i), value);
    Py_DECREF(value);
    if (!next) return nullptr;
    value = next;
  }
  return value;
}

PyObject* CallOr(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  if (!RefuseKeywords("or_callable", kwnames)) return nullptr;
  PyObject* const callables = AsCombinator(self)->callables;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(callables); ++i) {
    PyObject* const result = PyObject_Vectorcall(PyTuple_GET_ITEM(callables, i), args, nargs, nullptr);
    if (!result) return nullptr;
    const int truth = PyObject_IsTrue(result);
    Py_DECREF(result);
    if (truth < 0) return nullptr;
    if (truth) Py_RETURN_TRUE;
  }
  Py_RETURN_FALSE;
}

PyObject* ChainedName(PyObject*, void*) { return PyUnicode_FromString("chained"); }
PyObject* ChainedQualname(PyObject*, void*) {
  return PyUnicode_FromString("ChainSingleArgCallables.<locals>.chained");
}
PyObject* OrName(PyObject*, void*) { return PyUnicode_FromString("or_callable"); }
PyObject* OrQualname(PyObject*, void*) {
  return PyUnicode_FromString("AnyTestCallableFromCallables.<locals>.or_callable");
}

PyGetSetDef kChainedGetSet[] = {{"__name__", ChainedName, nullptr, nullptr, nullptr},
                                {"__qualname__", ChainedQualname, nullptr, nullptr, nullptr},
                                {nullptr, nullptr, nullptr, nullptr, nullptr}};
PyGetSetDef kOrGetSet[] = {{"__name__", OrName, nullptr, nullptr, nullptr},
                           {"__qualname__", OrQualname, nullptr, nullptr, nullptr},
                           {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyMemberDef kMembers[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(Combinator, vectorcall), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr}};

int CombinatorTraverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(AsCombinator(self)->callables);
  return 0;
}

// A collected combinator that is still reached calls nothing.
int CombinatorClear(PyObject* self) {
  PyObject* const empty = PyTuple_New(0);
  if (!empty) return -1;
  vorn::SetRef(AsCombinator(self)->callables, empty);
  return 0;
}

void CombinatorDealloc(PyObject* self) {
  PyTypeObject* const type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  Py_CLEAR(AsCombinator(self)->callables);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* Make(PyTypeObject* type, PyObject* callables, vectorcallfunc call) {
  PyObject* const self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  Py_INCREF(callables);
  AsCombinator(self)->callables = callables;
  AsCombinator(self)->vectorcall = call;
  return self;
}

PyType_Slot kChainedSlots[] = {{Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
                               {Py_tp_members, kMembers},
                               {Py_tp_getset, kChainedGetSet},
                               {Py_tp_dealloc, reinterpret_cast<void*>(CombinatorDealloc)},
                               {Py_tp_traverse, reinterpret_cast<void*>(CombinatorTraverse)},
                               {Py_tp_clear, reinterpret_cast<void*>(CombinatorClear)},
                               {0, nullptr}};
PyType_Slot kOrSlots[] = {{Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
                          {Py_tp_members, kMembers},
                          {Py_tp_getset, kOrGetSet},
                          {Py_tp_dealloc, reinterpret_cast<void*>(CombinatorDealloc)},
                          {Py_tp_traverse, reinterpret_cast<void*>(CombinatorTraverse)},
                          {Py_tp_clear, reinterpret_cast<void*>(CombinatorClear)},
                          {0, nullptr}};
constexpr unsigned long kFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL;
PyType_Spec kChainedSpec{"quickaids.chained", sizeof(Combinator), 0, kFlags, kChainedSlots};
PyType_Spec kOrSpec{"quickaids.or_callable", sizeof(Combinator), 0, kFlags, kOrSlots};

}  // namespace

PyObject* ChainSingleArgCallables(PyObject*, PyObject* callables) {
  return Make(gChainedType, callables, CallChained);
}

PyObject* AnyTestCallableFromCallables(PyObject*, PyObject* callables) {
  return Make(gOrCallableType, callables, CallOr);
}

int InitCombinatorTypes(PyObject* module) {
  gChainedType = vorn::NewInternalHeapType(module, &kChainedSpec);
  if (!gChainedType) return -1;
  gOrCallableType = vorn::NewInternalHeapType(module, &kOrSpec);
  return gOrCallableType ? 0 : -1;
}

}  // namespace vornutils::quickaids
