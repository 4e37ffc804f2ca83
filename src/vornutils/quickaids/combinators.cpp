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
#include "common/recursion.h"
#include "common/types.h"
#include "vornutils/quickaids/quickaids.h"

namespace vornutils::quickaids {

namespace {

// Builds callable objects that hold a tuple of callables and a pointer to the C function that runs
// them. A script calls ChainSingleArgCallables or AnyTestCallableFromCallables; Make then stores
// the argument tuple and either CallChained or CallOr in a new Combinator. Calling that object
// goes through its vectorcall field to the chosen function, which walks the tuple. Both classes
// share one layout and live in gState, so MakeCombinatorClasses has to succeed before either maker
// function runs. The getset rows let an instance pass for a nested Python function in name and
// signature.
struct Combinator {
  PyObject_HEAD
  PyObject* callables;  // tuple, fixed when made; nullptr once cleared by the collector
  // The interpreter finds this pointer through the offset given in kMembers, so it must be set
  // before the object is first called.
  vectorcallfunc vectorcall;
};
using CombinatorRefs = vorn::RefFields<Combinator, &Combinator::callables>;

// A combinator cleared by the collector and still reached calls nothing.
Py_ssize_t CountCallables(PyObject* callables) { return callables ? PyTuple_GET_SIZE(callables) : 0; }

// Starts from the argument and replaces it with each callable's result: for the tuple (f, g) and
// argument x it returns g(f(x)). With no callables the argument itself comes back as a new
// reference.
PyObject* CallChained(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  if (!vorn::CheckPositional("chained", nargs, kwnames, 1, 1)) return nullptr;
  // Combinators may hold combinators, nested as deep as a script likes.
  const vorn::RecursiveCall call(" in a chained callable");
  if (!call) return nullptr;
  PyObject* const callables = vorn::As<Combinator>(self)->callables;
  PyObject* value = vorn::NewRef(args[0]);
  for (Py_ssize_t i = 0; i < CountCallables(callables); ++i) {
    PyObject* const next = PyObject_CallOneArg(PyTuple_GET_ITEM(callables, i), value);
    // Dropped before next is tested, so a failing callable leaves no reference behind. At the top
    // of each pass value owns exactly one reference.
    Py_DECREF(value);
    if (!next) return nullptr;
    value = next;
  }
  return value;
}

// Returns True at the first true answer without calling the remaining predicates, and False when
// the tuple is empty. The result is a bool, not the predicate's own value: answers 0 and then 5
// stop at the 5 and give True.
PyObject* CallOr(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  if (!vorn::NoKeywords("or_callable", kwnames)) return nullptr;
  const vorn::RecursiveCall call(" in an or_callable");
  if (!call) return nullptr;
  PyObject* const callables = vorn::As<Combinator>(self)->callables;
  for (Py_ssize_t i = 0; i < CountCallables(callables); ++i) {
    // The same argument array goes to each predicate in turn. nargs no longer carries the offset
    // flag of nargsf, so a predicate may not write to the slot before args.
    PyObject* const result = PyObject_Vectorcall(PyTuple_GET_ITEM(callables, i), args, nargs, nullptr);
    if (!result) return nullptr;
    // A result of -1 means that the truth test itself raised, which must not be taken for true.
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

// inspect.signature reads __signature__: that of the Python function each
// class stands for, whose one parameter is `name` of the inspect.Parameter
// kind `kind`.
PyObject* SignatureOfOne(const char* name, const char* kind) {
  const vorn::PyRef inspect = vorn::Import("inspect");
  if (!inspect) return nullptr;
  const vorn::PyRef parameter_class = vorn::PyRef::Steal(PyObject_GetAttrString(inspect.get(), "Parameter"));
  if (!parameter_class) return nullptr;
  const vorn::PyRef kind_value = vorn::PyRef::Steal(PyObject_GetAttrString(parameter_class.get(), kind));
  if (!kind_value) return nullptr;
  // The O format takes a reference of its own, so kind_value still releases the one it holds.
  const vorn::PyRef parameter =
      vorn::PyRef::Steal(PyObject_CallFunction(parameter_class.get(), "sO", name, kind_value.get()));
  if (!parameter) return nullptr;
  const vorn::PyRef parameters = vorn::PyRef::Steal(PyTuple_Pack(1, parameter.get()));
  const vorn::PyRef signature_class = vorn::PyRef::Steal(PyObject_GetAttrString(inspect.get(), "Signature"));
  if (!parameters || !signature_class) return nullptr;
  // Signature expects a sequence of parameters, hence a tuple even for one.
  return PyObject_CallOneArg(signature_class.get(), parameters.get());
}

// inspect shows this as (value, /), in line with the single positional argument CallChained takes.
PyObject* ChainedSignature(PyObject*, void*) { return SignatureOfOne("value", "POSITIONAL_ONLY"); }
// Shown as (*args), since CallOr passes on any number of positional arguments and refuses
// keywords.
PyObject* OrSignature(PyObject*, void*) { return SignatureOfOne("args", "VAR_POSITIONAL"); }

PyGetSetDef kChainedGetSet[] = {vorn::GetSet<&ChainedName>("__name__", nullptr),
                                vorn::GetSet<&ChainedQualname>("__qualname__", nullptr),
                                vorn::GetSet<&ChainedSignature>("__signature__", nullptr), vorn::kGetSetEnd};
PyGetSetDef kOrGetSet[] = {vorn::GetSet<&OrName>("__name__", nullptr),
                           vorn::GetSet<&OrQualname>("__qualname__", nullptr),
                           vorn::GetSet<&OrSignature>("__signature__", nullptr), vorn::kGetSetEnd};

// By hand: this row's offset is the answer itself (where the instance keeps
// its call), and the field is a function pointer, which Member does not read.
PyMemberDef kMembers[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(Combinator, vectorcall), READONLY, nullptr}, vorn::kMembersEnd};

// Returns a new instance, or nullptr with an exception set. The tuple is shared rather than
// copied, which is fine because tuples are immutable.
PyObject* Make(const vorn::PyRef& type, PyObject* callables, vectorcallfunc call) {
  PyObject* const self = vorn::AsType(type)->tp_alloc(vorn::AsType(type), 0);
  if (!self) return nullptr;
  vorn::As<Combinator>(self)->callables = vorn::NewRef(callables);
  vorn::As<Combinator>(self)->vectorcall = call;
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
// The added flag lets the interpreter call straight through __vectorcalloffset__; callers that use
// tp_call reach the same function by way of PyVectorcall_Call.
constexpr unsigned int kFlags = vorn::kFinalGcTypeFlags | Py_TPFLAGS_HAVE_VECTORCALL;
PyType_Spec kChainedSpec{.name = "vornutils.quickaids.chained",
                         .basicsize = sizeof(Combinator),
                         .flags = kFlags,
                         .slots = kCombinatorSlots<kChainedGetSet>};
PyType_Spec kOrSpec{.name = "vornutils.quickaids.or_callable",
                    .basicsize = sizeof(Combinator),
                    .flags = kFlags,
                    .slots = kCombinatorSlots<kOrGetSet>};

// A failed creation gives an empty PyRef, which MakeCombinatorClasses tests for.
vorn::PyRef MakeInternalClass(PyObject* module, PyType_Spec* spec) {
  return vorn::PyRef::Steal(reinterpret_cast<PyObject*>(vorn::NewInternalHeapType(module, spec)));
}

// ---- script-visible functions; `callables` is the argument tuple of the call ----

constexpr vorn::Params kChainParams{"ChainSingleArgCallables", {"*callables"}, 0};
constexpr vorn::Params kAnyTestParams{"AnyTestCallableFromCallables", {"*callables"}, 0};

// With str.strip and int as callables, the returned function turns " 7 " into "7" and then into 7.
// Items are not tested here: one that cannot be called raises only when a call reaches it.
PyObject* ChainSingleArgCallables(PyObject*, PyObject* callables, PyObject* kwargs) {
  if (!vorn::NoKeywords(kChainParams.fname, kwargs)) return nullptr;
  return Make(gState->chained_class, callables, vorn::Guard<&CallChained>);
}

PyObject* AnyTestCallableFromCallables(PyObject*, PyObject* callables, PyObject* kwargs) {
  if (!vorn::NoKeywords(kAnyTestParams.fname, kwargs)) return nullptr;
  return Make(gState->or_callable_class, callables, vorn::Guard<&CallOr>);
}

}  // namespace

PyMethodDef kCombinatorRows[] = {
    vorn::Method<&ChainSingleArgCallables>(
        kChainParams, "Return a function of one argument that passes it through each callable in turn."),
    vorn::Method<&AnyTestCallableFromCallables>(
        kAnyTestParams, "Return a function that is True when any callable answers true for its arguments."),
    vorn::kMethodsEnd};

// Returns 0, or -1 when either class cannot be made, on which ExecQuickaids gives up the module's
// set-up.
int MakeCombinatorClasses(PyObject* module) {
  gState->chained_class = MakeInternalClass(module, &kChainedSpec);
  if (!gState->chained_class) return -1;
  gState->or_callable_class = MakeInternalClass(module, &kOrSpec);
  return gState->or_callable_class ? 0 : -1;
}

}  // namespace vornutils::quickaids
