// A throwaway importer of namefacts' value classes: binds CSingleResolvedInfo
// with its operation table and CFullyScopedName by layout, as the analysis
// modules do, and lets tests call each operation and read each field.
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/module.h"
#include "common/pyref.h"
#include "zorezive/namefacts/namefacts_api.h"

namespace {

namespace api = zorezive::namefacts_api;
using vorn::PyRef;
using Resolved = api::SingleResolvedInfoObject;
using Ops = api::SingleResolvedInfoOps;

// The native result as a script sees it: objects as they are, numbers as
// integers. An exception must come with a failure value (nullptr, -1, -2)
// and a failure value with an exception.
template <class R>
PyObject* ToPython(R result) {
  if constexpr (std::is_pointer_v<R>) {
    if (!result && !PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "null result without an exception");
    return reinterpret_cast<PyObject*>(result);
  } else {
    const bool failed = result == -1 || result == api::kTruthFailed;
    if (PyErr_Occurred()) {
      return failed ? nullptr : PyErr_Format(PyExc_SystemError, "exception set with result %d", result);
    }
    if (failed) return PyErr_Format(PyExc_SystemError, "result %d without an exception", result);
    return PyLong_FromLong(result);
  }
}

template <class R, class... A, std::size_t... I>
PyObject* CallWith(R (*fn)(Resolved*, A...), Resolved* self, PyObject* const* args, std::index_sequence<I...>) {
  return ToPython(fn(self, args[I]...));
}

// Arguments of an operation after the value.
template <class F>
struct Arity;
template <class R, class... A>
struct Arity<R (*)(Resolved*, A...)> {
  static constexpr std::size_t value = sizeof...(A);
};

// Slot `Member` of the bound table, called on the value with the given
// objects as its further arguments.
template <auto Member>
PyObject* CallSlot(Resolved* self, PyObject* const* args, Py_ssize_t nargs) {
  const auto fn = api::SingleResolvedInfoTable->*Member;
  constexpr std::size_t kArity = Arity<std::remove_cvref_t<decltype(fn)>>::value;
  if (nargs != static_cast<Py_ssize_t>(kArity)) {
    return PyErr_Format(PyExc_TypeError, "the slot takes %zu arguments after the value", kArity);
  }
  return CallWith(fn, self, args, std::make_index_sequence<kArity>{});
}

struct Slot {
  const char* name;
  PyObject* (*call)(Resolved*, PyObject* const*, Py_ssize_t);
};

// In table order, under the script names.
constexpr Slot kSlots[] = {
    {"_Init", CallSlot<&Ops::Init>},
    {"_AsTuple", CallSlot<&Ops::AsTuple>},
    {"Prefix", CallSlot<&Ops::Prefix>},
    {"_HasPrefix", CallSlot<&Ops::HasPrefix>},
    {"IsDef", CallSlot<&Ops::IsDef>},
    {"IsClass", CallSlot<&Ops::IsClass>},
    {"IsMethod", CallSlot<&Ops::IsMethod>},
    {"IsBoundMethod", CallSlot<&Ops::IsBoundMethod>},
    {"IsUnboundMethod", CallSlot<&Ops::IsUnboundMethod>},
    {"IsFunction", CallSlot<&Ops::IsFunction>},
    {"IsInstance", CallSlot<&Ops::IsInstance>},
    {"IsModule", CallSlot<&Ops::IsModule>},
    {"IsLiteral", CallSlot<&Ops::IsLiteral>},
    {"IsTypeHint", CallSlot<&Ops::IsTypeHint>},
    {"IsPlainEquiv", CallSlot<&Ops::IsPlainEquiv>},
    {"IsDecorator", CallSlot<&Ops::IsDecorator>},
    {"IsImportInfo", CallSlot<&Ops::IsImportInfo>},
    {"ClassNameMatches", CallSlot<&Ops::ClassNameMatches>},
    {"_SingleClassNameMatches", CallSlot<&Ops::SingleClassNameMatches>},
    {"GetImportName", CallSlot<&Ops::GetImportName>},
    {"GetClassNameOfInstance", CallSlot<&Ops::GetClassNameOfInstance>},
    {"GetDefinedScopeName", CallSlot<&Ops::GetDefinedScopeName>},
    {"GetTypeHintBytes", CallSlot<&Ops::GetTypeHintBytes>},
    {"IsClassHint", CallSlot<&Ops::IsClassHint>},
    {"GetInstanceHintFromClassHint", CallSlot<&Ops::GetInstanceHintFromClassHint>},
    {"GetPlainEquivBytes", CallSlot<&Ops::GetPlainEquivBytes>},
    {"UnpackSetInfo", CallSlot<&Ops::UnpackSetInfo>},
    {"UnpackDecoratorInfo", CallSlot<&Ops::UnpackDecoratorInfo>},
    {"GetNamedTupleName", CallSlot<&Ops::GetNamedTupleName>},
    {"GetDefinitionFullyScoped", CallSlot<&Ops::GetDefinitionFullyScoped>},
    {"HasSubscripts", CallSlot<&Ops::HasSubscripts>},
    {"GetFullyScopedSubscripts", CallSlot<&Ops::GetFullyScopedSubscripts>},
};
static_assert(sizeof(kSlots) / sizeof(kSlots[0]) * sizeof(void*) == sizeof(Ops), "one row per slot");

// slot_names() -> the script names of the table's slots, in order.
PyObject* SlotNames(PyObject*, PyObject*) {
  PyRef names = PyRef::Steal(PyList_New(0));
  if (!names) return nullptr;
  for (const Slot& slot : kSlots) {
    const PyRef name = PyRef::Steal(PyUnicode_FromString(slot.name));
    if (!name || PyList_Append(names.get(), name.get()) < 0) return nullptr;
  }
  return names.release();
}

// op(name, value, *args): the table's operation called on a value through
// the pointer the value carries (checked to be the bound table).
PyObject* Op(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs < 2 || !PyUnicode_Check(args[0]) || !PyObject_TypeCheck(args[1], api::SingleResolvedInfoClass)) {
    return PyErr_Format(PyExc_TypeError, "op(name, value, *args)");
  }
  Resolved* const self = reinterpret_cast<Resolved*>(args[1]);
  if (self->ops != api::SingleResolvedInfoTable) return PyErr_Format(PyExc_SystemError, "not the bound table");
  const std::string_view wanted(PyUnicode_AsUTF8(args[0]));
  for (const Slot& slot : kSlots) {
    if (wanted == slot.name) return slot.call(self, args + 2, nargs - 2);
  }
  return PyErr_Format(PyExc_KeyError, "no slot %U", args[0]);
}

// fields(value) -> the fields read through the bound layouts:
// (kind, ibytes, loc, scope_name, conditional) or (loc, scope_name, name).
PyObject* Fields(PyObject*, PyObject* value) {
  if (Py_IS_TYPE(value, api::SingleResolvedInfoClass)) {
    const Resolved* const v = reinterpret_cast<const Resolved*>(value);
    return Py_BuildValue("(iOOOO)", v->kind, v->ibytes, v->loc, v->scope_name, v->conditional);
  }
  if (PyObject_TypeCheck(value, api::FullyScopedNameClass)) {
    const auto* const v = reinterpret_cast<const api::FullyScopedNameObject*>(value);
    return Py_BuildValue("(OOO)", v->loc, v->scope_name, v->name);
  }
  return PyErr_Format(PyExc_TypeError, "not a value of namefacts");
}

PyMethodDef kMethods[] = {{"slot_names", SlotNames, METH_NOARGS, nullptr},
                          {"op", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Op)), METH_FASTCALL,
                           nullptr},
                          {"fields", Fields, METH_O, nullptr},
                          {nullptr, nullptr, 0, nullptr}};

int ExecProbe(PyObject*) { return api::Bind(); }

vorn::ModuleInfo gInfo{"vorntest.resolvedprobe", "resolvedprobe", ExecProbe};

}  // namespace

PyMODINIT_FUNC PyInit_resolvedprobe() {
  return vorn::DefineModule<gInfo>("namefacts value-class probe.", kMethods);
}
