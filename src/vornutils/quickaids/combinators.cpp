// The native functions the combinators return: `chained` pipes one value
// through its callables, `or_callable` asks its predicates in turn.
#include <Python.h>
#include <structmember.h>

#include <cstddef>

#include "common/args.h"
#include "common/guard.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/pyref.h"
#include "common/types.h"
#include "vornutils/quickaids/quickaids.h"

namespace vornutils::quickaids {

namespace {

struct Combinator {
  PyObject_HEAD
  PyObject* callables;  // tuple, fixed when made; nullptr once cleared by the collector
  vectorcallfunc vectorcall;
};
using CombinatorRefs = vorn::RefFields<Combinator, &Combinator::callables>;

Combinator* AsCombinator(PyObject* obj) { return reinterpret_cast<Combinator*>(obj); }

// A combinator cleared by the collector and still reached calls nothing.
Py_ssize_t CountCallables(PyObject* callables) { return callables ? PyTuple_GET_SIZE(callables) : 0; }

PyObject* CallChained(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  if (!vorn::CheckPositional("chained", nargs, kwnames, 1, 1)) return nullptr;
  PyObject* const callables = AsCombinator(self)->callables;
  PyObject* value = vorn::PyRef::Borrow(args[0]).release();
  for (Py_ssize_t i = 0; i < CountCallables(callables); ++i) {
    PyObject* const next = PyObject_CallOneArg(PyTuple_GET_ITEM(callables, i), value);
    Py_DECREF(value);
    if (!next) return nullptr;
    value = next;
  }
  return value;
}

PyObject* CallOr(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  if (!vorn::NoKeywords("or_callable", kwnames)) return nullptr;
  PyObject* const callables = AsCombinator(self)->callables;
  for (Py_ssize_t i = 0; i < CountCallables(callables); ++i) {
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

PyGetSetDef kChainedGetSet[] = {vorn::GetSet<&ChainedName>("__name__", nullptr),
                                vorn::GetSet<&ChainedQualname>("__qualname__", nullptr), vorn::kGetSetEnd};
PyGetSetDef kOrGetSet[] = {vorn::GetSet<&OrName>("__name__", nullptr),
                           vorn::GetSet<&OrQualname>("__qualname__", nullptr), vorn::kGetSetEnd};

PyMemberDef kMembers[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(Combinator, vectorcall), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr}};

PyObject* Make(const vorn::PyRef& type, PyObject* callables, vectorcallfunc call) {
  PyObject* const self = vorn::AsType(type)->tp_alloc(vorn::AsType(type), 0);
  if (!self) return nullptr;
  AsCombinator(self)->callables = vorn::PyRef::Borrow(callables).release();
  AsCombinator(self)->vectorcall = call;
  return self;
}

// The two classes differ in their names only; each instance carries its call.
template <PyGetSetDef* Names>
PyType_Slot kCombinatorSlots[] = {{Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
                                  {Py_tp_members, kMembers},
                                  {Py_tp_getset, Names},
                                  {Py_tp_dealloc, vorn::SlotFn<&CombinatorRefs::Dealloc>},
                                  {Py_tp_traverse, vorn::SlotFn<&CombinatorRefs::Traverse>},
                                  {Py_tp_clear, vorn::SlotFn<&CombinatorRefs::Clear>},
                                  {0, nullptr}};
constexpr unsigned int kFlags = vorn::kFinalGcTypeFlags | Py_TPFLAGS_HAVE_VECTORCALL;
PyType_Spec kChainedSpec{.name = "vornutils.quickaids.chained",
                         .basicsize = sizeof(Combinator),
                         .flags = kFlags,
                         .slots = kCombinatorSlots<kChainedGetSet>};
PyType_Spec kOrSpec{.name = "vornutils.quickaids.or_callable",
                    .basicsize = sizeof(Combinator),
                    .flags = kFlags,
                    .slots = kCombinatorSlots<kOrGetSet>};

vorn::PyRef MakeInternalClass(PyObject* module, PyType_Spec* spec) {
  return vorn::PyRef::Steal(reinterpret_cast<PyObject*>(vorn::NewInternalHeapType(module, spec)));
}

}  // namespace

PyObject* ChainSingleArgCallables(PyObject*, PyObject* callables, PyObject* kwargs) {
  if (!vorn::NoKeywords("ChainSingleArgCallables", kwargs)) return nullptr;
  return Make(gState->chained_class, callables, vorn::Guard<&CallChained>);
}

PyObject* AnyTestCallableFromCallables(PyObject*, PyObject* callables, PyObject* kwargs) {
  if (!vorn::NoKeywords("AnyTestCallableFromCallables", kwargs)) return nullptr;
  return Make(gState->or_callable_class, callables, vorn::Guard<&CallOr>);
}

int MakeCombinatorClasses(PyObject* module) {
  gState->chained_class = MakeInternalClass(module, &kChainedSpec);
  if (!gState->chained_class) return -1;
  gState->or_callable_class = MakeInternalClass(module, &kOrSpec);
  return gState->or_callable_class ? 0 : -1;
}

}  // namespace vornutils::quickaids
