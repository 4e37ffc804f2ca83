#include <array>
// The engine's special-cased types dispatcher, which the engine builds
// after the typing support (typing.cpp) and before its caches (the callable
// support, the value finder and the condition evaluator have files of
// their own). It has its fields,
// construction and destruction; the questions they are asked answer "not
// known" (false, None, no values, no change) until their parts land.
//
// Every cache these objects own watches class signals, so each is
// destroyed with its owner.
#include <iterator>
#include <type_traits>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/treeprobe/treeprobe_api.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

using SpecialCasedSupport = api::SpecialCasedTypesSupportObject;

// Each object field of a support (an array: an initializer list's storage
// would end with the call).
auto FieldsOf(SpecialCasedSupport* self) { return std::array{&self->_fEngine, &self->_fTypingSupport}; }

// The classes' tables (defined with the operations, below).
extern const api::SpecialCasedTypesSupportOps kSpecialCasedOps;

// tp_new: the support with its class's table and every field None.
template <class T, const auto* kOps>
PyObject* ShellNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const obj = ds::CDestroyableType->tp_new(type, args, kwargs);
  if (!obj) return nullptr;
  T* const self = vorn::As<T>(obj);
  self->base.ops = &kOps->base;
  for (PyObject** field : FieldsOf(self)) *field = NewNone();
  return obj;
}

int InitDestroyable(PyObject* self) {
  return ds::CDestroyableType->tp_init(self, gState->empty_tuple.get(), nullptr);
}

bool Take(PyObject*& field, PyObject* owned) {
  if (!owned) return false;
  SetRef(field, owned);
  return true;
}

bool TakeCache(PyObject*& field, const char* name, int size) {
  PyRef cache = MakeContextCache(name, size);
  return cache && Take(field, cache.release());
}

PyObject* CacheDestroyed(PyObject* cache) { return vorn::NewNoneOrNull(DestroyObject(cache)); }

// The answers of questions not known yet.
template <const auto& kParams, PyObject* (*Answer)()>
PyObject* PyUnknown(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[std::size(kParams.names)];
  if (!kParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return Answer();
}


template <const auto& kParams, PyObject* (*Answer)()>
PyMethodDef Unknown(const char* summary) {
  return vorn::Method<&PyUnknown<kParams, Answer>>(kParams, summary);
}

// ---- _CSpecialCasedTypesSupport ----


using SpecialCasedRefs =
    vorn::RefFieldsOver<SpecialCasedSupport, vorn::BoundBase<&ds::CDestroyableType>, &SpecialCasedSupport::_fEngine,
                        &SpecialCasedSupport::_fTypingSupport>;

constexpr vorn::Params kSupportInitParams{"__init__", {"engine", "typing_support"}};

template <class T>
int SupportInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[2];
  if (!kSupportInitParams.Unpack(args, kwargs, arg)) return -1;
  if (!vorn::CheckInstanceArg(arg[0], vorn::AsType(gState->engine_class), "engine") ||
      !vorn::CheckInstanceArg(arg[1], vorn::AsType(gState->typing_support_class), "typing_support") || InitDestroyable(obj) < 0) {
    return -1;
  }
  T* const self = vorn::As<T>(obj);
  SetRef(self->_fEngine, NewRef(arg[0]));
  SetRef(self->_fTypingSupport, NewRef(arg[1]));
  return 0;
}

constexpr vorn::Params kResolveGetItemParams{"ResolveGetItem", {"left_resolved", "trailer", "ctx"}};
constexpr vorn::Params kResolveGetAttrParams{"ResolveGetAttr", {"left_resolved", "trailer", "ctx"}};
constexpr vorn::Params kResolveCallParams{"ResolveCall", {"left_resolved", "trailer", "ctx"}};

PyObject* PySpecialCasedDestroyImpl(PyObject*, PyObject*) { return NewNone(); }

PyMemberDef kSpecialCasedMembers[] = {
    vorn::Member<&SpecialCasedSupport::_fEngine>("_fEngine", "The engine, or None."),
    vorn::Member<&SpecialCasedSupport::_fTypingSupport>("_fTypingSupport", "The engine's typing support, or None."),
    vorn::kMembersEnd};

PyType_Slot kSpecialCasedSlots[] = {
    vorn::DocSlot("_CSpecialCasedTypesSupport", kSupportInitParams, " Dispatcher of the special-cased types "),
    {Py_tp_new, vorn::SlotFn<&ShellNew<SpecialCasedSupport, &kSpecialCasedOps>>},
    {Py_tp_init, vorn::SlotFn<&SupportInit<SpecialCasedSupport>>},
    {Py_tp_dealloc, vorn::SlotFn<&SpecialCasedRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&SpecialCasedRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&SpecialCasedRefs::Clear>},
    {Py_tp_members, kSpecialCasedMembers},
    {0, nullptr}};

PyType_Spec kSpecialCasedSpec{.name = "zorezive.typesolver._CSpecialCasedTypesSupport",
                              .basicsize = sizeof(SpecialCasedSupport),
                              .flags = vorn::kFinalGcTypeFlags,
                              .slots = kSpecialCasedSlots};


PyObject* NoneAnswer() { return NewNone(); }

// ---- the tables ----

// No special-cased support answers yet: the hooks answer None and add no
// completions.
PyObject* NoSpecialCase(SpecialCasedSupport*, PyObject*, PyObject*, PyObject*) { return NewNone(); }
int NoCompletions(SpecialCasedSupport*, PyObject*, PyObject*, PyObject*) { return 0; }

const api::SpecialCasedTypesSupportOps kSpecialCasedOps{
    {InheritedDestroy}, NoSpecialCase, NoSpecialCase, NoSpecialCase, NoCompletions};

int AddClass(PyObject* module, PyType_Spec* spec, PyRef& slot, const void* table) {
  PyTypeObject* const type = vorn::AddHeapType(module, spec, reinterpret_cast<PyObject*>(ds::CDestroyableType));
  slot = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, table) : -1;
}

}  // namespace

PyMethodDef kSpecialCasedSupportRows[] = {
    Unknown<kResolveGetItemParams, NoneAnswer>("The special-cased answer to a subscript, or None."),
    Unknown<kResolveGetAttrParams, NoneAnswer>("The special-cased answer to an attribute, or None."),
    Unknown<kResolveCallParams, NoneAnswer>("The special-cased answer to a call, or None."),
    vorn::MethodNoArgs<&PySpecialCasedDestroyImpl>("_destroy_impl", "Destroys the supports."),
    vorn::kMethodsEnd};

int AddSupportClasses(PyObject* module) {
  State& s = *gState;
  if (AddTypingSupportClass(module) < 0) return -1;
  if (AddClass(module, &kSpecialCasedSpec, s.special_cased_support_class, &kSpecialCasedOps) < 0) return -1;
  if (AddMatchDataClass(module) < 0) return -1;
  return AddCallableSupportClass(module);
}

}  // namespace zorezive::typesolver
