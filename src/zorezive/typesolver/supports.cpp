#include <array>
// The engine's supports as far as they stand today: the typing support, the
// special-cased types dispatcher and the callable support, which the engine
// builds before its caches, and the value finder and condition evaluator,
// built after them. Each has its fields, construction and destruction; the
// questions they are asked answer "not known" (false, None, no values, no
// change) until their parts land.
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

// The supports add no operations of their own yet: their tables are
// CDestroyable's.
const ds::CDestroyableOps kShellOps{InheritedDestroy};

template <class T>
PyObject* ShellNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const obj = ds::CDestroyableType->tp_new(type, args, kwargs);
  if (!obj) return nullptr;
  T* const self = vorn::As<T>(obj);
  self->base.ops = &kShellOps;
  for (PyObject** field : self->Fields()) *field = NewNone();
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

// TypeError "Argument 'x' has incorrect type (expected T, got U)" unless the
// value is None or an instance of type.
bool CheckArg(PyObject* value, const PyRef& type, const char* name) {
  PyTypeObject* const t = vorn::AsType(type);
  if (value == Py_None || PyObject_TypeCheck(value, t)) return true;
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
               t->tp_name, Py_TYPE(value)->tp_name);
  return false;
}

PyObject* CacheDestroyed(PyObject* cache) { return DestroyObject(cache) < 0 ? nullptr : NewNone(); }

// The answers of questions not known yet.
template <const auto& kParams, PyObject* (*Answer)()>
PyObject* PyUnknown(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[std::size(kParams.names)];
  if (!kParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return Answer();
}

PyObject* False() { return NewRef(Py_False); }
PyObject* EmptyList() { return PyList_New(0); }

template <const auto& kParams, PyObject* (*Answer)()>
PyMethodDef Unknown(const char* summary) {
  return vorn::Method<&PyUnknown<kParams, Answer>>(kParams, summary);
}

// ---- _CTypingGenericSupport ----

struct TypingSupport {
  ds::CDestroyable base;
  PyObject* _fEngine;
  PyObject* _fAnalysisFactory;
  PyObject* _fInfoCache;
  PyObject* _fClassDetailsCache;
  PyObject* _fBuiltinNames;
  PyObject* _fLocCache;
  PyObject* _fSpecialFormNames;

  // Each object field (an array: an initializer list's storage would end with the call).
  auto Fields() {
    return std::array{&_fEngine,       &_fAnalysisFactory, &_fInfoCache,       &_fClassDetailsCache,
                      &_fBuiltinNames, &_fLocCache,        &_fSpecialFormNames};
  }
};

using TypingSupportRefs =
    vorn::RefFieldsOver<TypingSupport, vorn::BoundBase<&ds::CDestroyableType>, &TypingSupport::_fEngine,
                        &TypingSupport::_fAnalysisFactory, &TypingSupport::_fInfoCache,
                        &TypingSupport::_fClassDetailsCache, &TypingSupport::_fBuiltinNames,
                        &TypingSupport::_fLocCache, &TypingSupport::_fSpecialFormNames>;

constexpr const char* kSpecialFormNames[] = {"Optional", "Union", "Literal", "Callable", "Tuple",
                                             "Type",     "ClassVar", "Any",  "TypeVar"};

// The handler of "import-resolution-changed": the builtins' names of the
// manager the registry holds now.
PyObject* OnImportResolutionChanged(PyObject* self, PyObject*) {
  const PyRef singletons = PyRef::Steal(PyObject_CallMethod(gState->singleton.get(), "GetSingletons", nullptr));
  const PyRef mgr = singletons ? PyRef::Steal(PyObject_GetAttrString(singletons.get(), "fAnalysisMgr")) : PyRef();
  const PyRef config = mgr ? PyRef::Steal(PyObject_GetAttrString(mgr.get(), "fPyConfig")) : PyRef();
  PyObject* const names = config ? PyObject_GetAttrString(config.get(), "builtins_set") : nullptr;
  if (!names) return nullptr;
  SetRef(vorn::As<TypingSupport>(self)->_fBuiltinNames, names);
  return NewNone();
}

PyMethodDef kTypingImportChangedHandler = {"on_import_resolution_changed", OnImportResolutionChanged,
                                           METH_VARARGS, nullptr};

constexpr vorn::Params kTypingSupportInitParams{"__init__", {"engine", "ana_mgr"}};

int TypingSupportInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[2];
  if (!kTypingSupportInitParams.Unpack(args, kwargs, arg)) return -1;
  if (!CheckArg(arg[0], gState->engine_class, "engine") || InitDestroyable(obj) < 0) return -1;
  TypingSupport* const self = vorn::As<TypingSupport>(obj);
  PyObject* const mgr = arg[1];
  SetRef(self->_fEngine, NewRef(arg[0]));
  if (!Take(self->_fAnalysisFactory, PyObject_GetAttrString(mgr, "fAnalysisFactory")) ||
      !Take(self->_fLocCache, PyObject_GetAttrString(mgr, "fLocCache")) ||
      !Take(self->_fInfoCache, PyObject_GetAttrString(mgr, "fInfoCache")) ||
      !Take(self->_fBuiltinNames, PyFrozenSet_New(nullptr))) {
    return -1;
  }
  PyObject* const forms = PySet_New(nullptr);
  if (!Take(self->_fSpecialFormNames, forms)) return -1;
  for (const char* name : kSpecialFormNames) {
    const PyRef text = vorn::Interned(name);
    if (!text || PySet_Add(forms, text.get()) < 0) return -1;
  }
  if (!TakeCache(self->_fClassDetailsCache, "ClassDetailsCache", 20000)) return -1;
  const PyRef handler = PyRef::Steal(PyCFunction_New(&kTypingImportChangedHandler, obj));
  const PyRef record =
      handler ? PyRef::Steal(PyObject_CallMethod(self->_fAnalysisFactory, "connect_while_alive", "sOO",
                                                 "import-resolution-changed", handler.get(), obj))
              : PyRef();
  return record ? 0 : -1;
}

PyObject* PyTypingDestroyImpl(PyObject* self, PyObject*) {
  return CacheDestroyed(vorn::As<TypingSupport>(self)->_fClassDetailsCache);
}

constexpr vorn::Params kIsTypingPyiDummyVariableParams{"IsTypingPyiDummyVariable",
                                                       {"resolved_name", "compound_ibytes", "ctx"}};
constexpr vorn::Params kRemoveRedundantSinglesParams{"RemoveRedundantSingles", {"resolved"}};
constexpr vorn::Params kGetClassDetailsByNameParams{"GetClassDetailsByName", {"loc", "cls_name", "ctx"}};
constexpr vorn::Params kIsSpecialFormParams{"IsSpecialForm", {"arg0", "arg1"}};
constexpr vorn::Params kGetSingleForSpecialFormNameParams{"GetSingleForSpecialFormName", {"name", "loc=None"}, 1};

PyObject* PyRemoveRedundantSingles(PyObject*, PyObject*) { return NewNone(); }

PyMemberDef kTypingSupportMembers[] = {
    vorn::Member<&TypingSupport::_fEngine>("_fEngine", "The engine that built this support, or None."),
    vorn::Member<&TypingSupport::_fAnalysisFactory>("_fAnalysisFactory", "The analysis manager's factory."),
    vorn::Member<&TypingSupport::_fInfoCache>("_fInfoCache", "The scope record cache, or None."),
    vorn::Member<&TypingSupport::_fClassDetailsCache>("_fClassDetailsCache", "The class-details cache."),
    vorn::Member<&TypingSupport::_fBuiltinNames>("_fBuiltinNames", "The names the builtins module defines."),
    vorn::Member<&TypingSupport::_fLocCache>("_fLocCache", "The location cache, or None."),
    vorn::Member<&TypingSupport::_fSpecialFormNames>("_fSpecialFormNames", "The names of the special forms."),
    vorn::kMembersEnd};

PyType_Slot kTypingSupportSlots[] = {
    vorn::DocSlot("_CTypingGenericSupport", kTypingSupportInitParams, " Support for the typing module "),
    {Py_tp_new, vorn::SlotFn<&ShellNew<TypingSupport>>},
    {Py_tp_init, vorn::SlotFn<&TypingSupportInit>},
    {Py_tp_dealloc, vorn::SlotFn<&TypingSupportRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&TypingSupportRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&TypingSupportRefs::Clear>},
    {Py_tp_members, kTypingSupportMembers},
    {0, nullptr}};

PyType_Spec kTypingSupportSpec{.name = "zorezive.typesolver._CTypingGenericSupport",
                               .basicsize = sizeof(TypingSupport),
                               .flags = vorn::kFinalGcTypeFlags,
                               .slots = kTypingSupportSlots};

// ---- _CSpecialCasedTypesSupport ----

struct SpecialCasedSupport {
  ds::CDestroyable base;
  PyObject* _fEngine;
  PyObject* _fTypingSupport;

  auto Fields() {
    return std::array{&_fEngine, &_fTypingSupport};
  }
};

using SpecialCasedRefs =
    vorn::RefFieldsOver<SpecialCasedSupport, vorn::BoundBase<&ds::CDestroyableType>, &SpecialCasedSupport::_fEngine,
                        &SpecialCasedSupport::_fTypingSupport>;

constexpr vorn::Params kSupportInitParams{"__init__", {"engine", "typing_support"}};

template <class T>
int SupportInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[2];
  if (!kSupportInitParams.Unpack(args, kwargs, arg)) return -1;
  if (!CheckArg(arg[0], gState->engine_class, "engine") ||
      !CheckArg(arg[1], gState->typing_support_class, "typing_support") || InitDestroyable(obj) < 0) {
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
    {Py_tp_new, vorn::SlotFn<&ShellNew<SpecialCasedSupport>>},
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

// ---- _CCallableSupport ----

struct CallableSupport {
  ds::CDestroyable base;
  PyObject* _fEngine;
  PyObject* _fTypingSupport;
  PyObject* _fLocCache;
  PyObject* _fOverloadGroupCache;

  auto Fields() {
    return std::array{&_fEngine, &_fTypingSupport, &_fLocCache, &_fOverloadGroupCache};
  }
};

using CallableRefs =
    vorn::RefFieldsOver<CallableSupport, vorn::BoundBase<&ds::CDestroyableType>, &CallableSupport::_fEngine,
                        &CallableSupport::_fTypingSupport, &CallableSupport::_fLocCache,
                        &CallableSupport::_fOverloadGroupCache>;

int CallableInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  if (SupportInit<CallableSupport>(obj, args, kwargs) < 0) return -1;
  CallableSupport* const self = vorn::As<CallableSupport>(obj);
  PyObject* const engine = self->_fEngine;
  SetRef(self->_fLocCache, NewRef(engine == Py_None ? Py_None : Obj(reinterpret_cast<EngineObject*>(engine)->_fLocCache)));
  return TakeCache(self->_fOverloadGroupCache, "OverloadGroupCache", 20000) ? 0 : -1;
}

// GetUnpackedDefInfo: the def record of a def single, unpacked with its
// parameters, read as a stub's or the builtins' where its location is one.
PyObject* GetUnpackedDefInfo(CallableSupport* self, PyObject* single) {
  PyRef ibytes, loc;
  signed char kind;
  if (PyObject_TypeCheck(single, nf::SingleResolvedInfoClass)) {
    auto* const s = reinterpret_cast<nf::SingleResolvedInfoObject*>(single);
    kind = s->kind;
    ibytes = PyRef::Borrow(s->ibytes);
    loc = PyRef::Borrow(Obj(s->loc));
  } else {
    ibytes = PyRef::Steal(PyObject_GetAttrString(single, "ibytes"));
    loc = ibytes ? PyRef::Steal(PyObject_GetAttrString(single, "loc")) : PyRef();
    if (!loc) return nullptr;
    if (!PyBytes_Check(ibytes.get())) {
      PyErr_Format(PyExc_TypeError, "a record must be bytes, not %.200s", Py_TYPE(ibytes.get())->tp_name);
      return nullptr;
    }
    kind = nf::GetInfoBytesKind(PyBytes_AS_STRING(ibytes.get()));
  }
  if (!nf::IsDefKind(kind)) return NewNone();
  int stub = 0, builtins = 0;
  PyObject* const cache = Obj(self->_fLocCache);
  if (loc.get() != Py_None && cache != Py_None) {
    auto* const c = reinterpret_cast<nf::LocationCacheObject*>(cache);
    if ((stub = c->ops()->IsPyiLocation(c, loc.get())) < 0) return nullptr;
    if ((builtins = c->ops()->IsBuiltinLoc(c, loc.get())) < 0) return nullptr;
  }
  return reinterpret_cast<PyObject*>(
      nf::UnpackDefInfoStr(ibytes.get(), Py_True, stub ? Py_True : Py_False, builtins ? Py_True : Py_False));
}

constexpr vorn::Params kGetUnpackedDefInfoParams{"GetUnpackedDefInfo", {"single"}};

PyObject* PyGetUnpackedDefInfo(PyObject* self, PyObject* single) {
  return GetUnpackedDefInfo(vorn::As<CallableSupport>(self), single);
}

// Destroys the overload cache, whose handlers would otherwise outlive the
// engine.
PyObject* PyCallableDestroyImpl(PyObject* self, PyObject*) {
  return CacheDestroyed(vorn::As<CallableSupport>(self)->_fOverloadGroupCache);
}

PyMemberDef kCallableMembers[] = {
    vorn::Member<&CallableSupport::_fEngine>("_fEngine", "The engine, or None."),
    vorn::Member<&CallableSupport::_fTypingSupport>("_fTypingSupport", "The engine's typing support, or None."),
    vorn::Member<&CallableSupport::_fLocCache>("_fLocCache", "The engine's location cache, or None."),
    vorn::Member<&CallableSupport::_fOverloadGroupCache>("_fOverloadGroupCache", "The overload group cache."),
    vorn::kMembersEnd};

PyType_Slot kCallableSlots[] = {
    vorn::DocSlot("_CCallableSupport", kSupportInitParams, " Matching of calls to callables "),
    {Py_tp_new, vorn::SlotFn<&ShellNew<CallableSupport>>},
    {Py_tp_init, vorn::SlotFn<&CallableInit>},
    {Py_tp_dealloc, vorn::SlotFn<&CallableRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&CallableRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&CallableRefs::Clear>},
    {Py_tp_members, kCallableMembers},
    {0, nullptr}};

PyType_Spec kCallableSpec{.name = "zorezive.typesolver._CCallableSupport",
                          .basicsize = sizeof(CallableSupport),
                          .flags = vorn::kFinalGcTypeFlags,
                          .slots = kCallableSlots};

// ---- CValueFinder ----

struct ValueFinder {
  ds::CDestroyable base;
  PyObject* _fEngine;
  PyObject* _fToText;

  auto Fields() {
    return std::array{&_fEngine, &_fToText}; }
};

using ValueFinderRefs = vorn::RefFieldsOver<ValueFinder, vorn::BoundBase<&ds::CDestroyableType>,
                                            &ValueFinder::_fEngine, &ValueFinder::_fToText>;

constexpr vorn::Params kEngineOnlyInitParams{"__init__", {"engine"}};

int ValueFinderInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kEngineOnlyInitParams.Unpack(args, kwargs, arg)) return -1;
  if (!CheckArg(arg[0], gState->engine_class, "engine") || InitDestroyable(obj) < 0) return -1;
  ValueFinder* const self = vorn::As<ValueFinder>(obj);
  SetRef(self->_fEngine, NewRef(arg[0]));
  const PyRef converter_class = PyRef::Steal(PyObject_GetAttrString(
      PyDict_GetItemString(gState->module_dict.get(), "treeprobe"), "CNodeToTextConverterImpl"));
  const PyRef no_args = PyRef::Steal(PyTuple_New(0));
  const PyRef flags = PyRef::Steal(Py_BuildValue("{s:O,s:O,s:O}", "include_arg_text", Py_False,
                                                 "include_bracket_text", Py_False, "include_string_contents",
                                                 Py_False));
  if (!converter_class || !no_args || !flags) return -1;
  return Take(self->_fToText, PyObject_Call(converter_class.get(), no_args.get(), flags.get())) ? 0 : -1;
}

constexpr vorn::Params kFindValuesParams{"FindValues", {"fully_scoped", "ctx=None"}, 1};

PyObject* PyValueFinderDestroyImpl(PyObject*, PyObject*) { return NewNone(); }

PyMemberDef kValueFinderMembers[] = {
    vorn::Member<&ValueFinder::_fEngine>("_fEngine", "The engine, or None."),
    vorn::Member<&ValueFinder::_fToText>("_fToText", "The node-to-text converter."),
    vorn::kMembersEnd};

PyType_Slot kValueFinderSlots[] = {
    vorn::DocSlot("CValueFinder", kEngineOnlyInitParams, " Finder of the literal values of names "),
    {Py_tp_new, vorn::SlotFn<&ShellNew<ValueFinder>>},
    {Py_tp_init, vorn::SlotFn<&ValueFinderInit>},
    {Py_tp_dealloc, vorn::SlotFn<&ValueFinderRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&ValueFinderRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&ValueFinderRefs::Clear>},
    {Py_tp_members, kValueFinderMembers},
    {0, nullptr}};

// Script classes may derive from it.
PyType_Spec kValueFinderSpec{.name = "zorezive.typesolver.CValueFinder",
                             .basicsize = sizeof(ValueFinder),
                             .flags = vorn::kGcTypeFlags,
                             .slots = kValueFinderSlots};

// ---- CSimpleConditionEvaluator ----

struct ConditionEvaluator {
  ds::CDestroyable base;
  PyObject* _fEngine;
  PyObject* _fEvaluationCache;

  auto Fields() {
    return std::array{&_fEngine, &_fEvaluationCache}; }
};

using ConditionEvaluatorRefs =
    vorn::RefFieldsOver<ConditionEvaluator, vorn::BoundBase<&ds::CDestroyableType>, &ConditionEvaluator::_fEngine,
                        &ConditionEvaluator::_fEvaluationCache>;

int ConditionEvaluatorInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kEngineOnlyInitParams.Unpack(args, kwargs, arg)) return -1;
  if (!CheckArg(arg[0], gState->engine_class, "engine") || InitDestroyable(obj) < 0) return -1;
  ConditionEvaluator* const self = vorn::As<ConditionEvaluator>(obj);
  SetRef(self->_fEngine, NewRef(arg[0]));
  return TakeCache(self->_fEvaluationCache, "CSimpleConditionEvaluator._fEvaluationCache", 2000) ? 0 : -1;
}

PyObject* PyConditionDestroyImpl(PyObject* self, PyObject*) {
  return CacheDestroyed(vorn::As<ConditionEvaluator>(self)->_fEvaluationCache);
}

constexpr vorn::Params kEvaluateParams{"EvaluateSimpleCondition", {"loc", "scope_name", "condition", "ctx"}};

PyMemberDef kConditionEvaluatorMembers[] = {
    vorn::Member<&ConditionEvaluator::_fEngine>("_fEngine", "The engine, or None."),
    vorn::Member<&ConditionEvaluator::_fEvaluationCache>("_fEvaluationCache", "The cache of condition answers."),
    vorn::kMembersEnd};

PyType_Slot kConditionEvaluatorSlots[] = {
    vorn::DocSlot("CSimpleConditionEvaluator", kEngineOnlyInitParams, " Evaluator of simple conditions "),
    {Py_tp_new, vorn::SlotFn<&ShellNew<ConditionEvaluator>>},
    {Py_tp_init, vorn::SlotFn<&ConditionEvaluatorInit>},
    {Py_tp_dealloc, vorn::SlotFn<&ConditionEvaluatorRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&ConditionEvaluatorRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&ConditionEvaluatorRefs::Clear>},
    {Py_tp_members, kConditionEvaluatorMembers},
    {0, nullptr}};

PyType_Spec kConditionEvaluatorSpec{.name = "zorezive.typesolver.CSimpleConditionEvaluator",
                                    .basicsize = sizeof(ConditionEvaluator),
                                    .flags = vorn::kFinalGcTypeFlags,
                                    .slots = kConditionEvaluatorSlots};

PyObject* NoneAnswer() { return NewNone(); }

int AddClass(PyObject* module, PyType_Spec* spec, PyRef& slot) {
  PyTypeObject* const type = vorn::AddHeapType(module, spec, reinterpret_cast<PyObject*>(ds::CDestroyableType));
  slot = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kShellOps) : -1;
}

}  // namespace

// The special forms are not known until the typing support's part lands.
int TypingIsSpecialFormName(PyObject*, PyObject*, PyObject*) { return 0; }
PyObject* TypingGetSpecialFormInfo(PyObject*, PyObject*, PyObject*) { return NewNone(); }

PyMethodDef kTypingSupportRows[] = {
    Unknown<kIsTypingPyiDummyVariableParams, False>("Whether the name is a dummy variable of the typing stub."),
    vorn::MethodO<&PyRemoveRedundantSingles>(kRemoveRedundantSinglesParams,
                                            "Removes the records a primary location also defines."),
    Unknown<kGetClassDetailsByNameParams, NoneAnswer>("The class details of the named class, or None."),
    Unknown<kIsSpecialFormParams, False>("Whether the meaning is one of typing's special forms."),
    Unknown<kGetSingleForSpecialFormNameParams, NoneAnswer>("The class meaning that models the special form."),
    vorn::MethodNoArgs<&PyTypingDestroyImpl>("_destroy_impl", "Destroys the class-details cache."),
    vorn::kMethodsEnd};

PyMethodDef kSpecialCasedSupportRows[] = {
    Unknown<kResolveGetItemParams, NoneAnswer>("The special-cased answer to a subscript, or None."),
    Unknown<kResolveGetAttrParams, NoneAnswer>("The special-cased answer to an attribute, or None."),
    Unknown<kResolveCallParams, NoneAnswer>("The special-cased answer to a call, or None."),
    vorn::MethodNoArgs<&PySpecialCasedDestroyImpl>("_destroy_impl", "Destroys the supports."),
    vorn::kMethodsEnd};

PyMethodDef kCallableSupportRows[] = {
    vorn::MethodO<&PyGetUnpackedDefInfo>(kGetUnpackedDefInfoParams, "The unpacked record of a def single, or None."),
    vorn::MethodNoArgs<&PyCallableDestroyImpl>("_destroy_impl", "Destroys the overload group cache."),
    vorn::kMethodsEnd};

PyMethodDef kValueFinderRows[] = {
    Unknown<kFindValuesParams, EmptyList>("The literal values the name may have."),
    vorn::MethodNoArgs<&PyValueFinderDestroyImpl>("_destroy_impl", "Ends the finder."),
    vorn::kMethodsEnd};

PyMethodDef kConditionEvaluatorRows[] = {
    Unknown<kEvaluateParams, False>("Evaluate simple conditional.  Returns false if can't evaluate."),
    vorn::MethodNoArgs<&PyConditionDestroyImpl>("_destroy_impl", "Destroys the evaluation cache."),
    vorn::kMethodsEnd};

int AddSupportClasses(PyObject* module) {
  State& s = *gState;
  if (AddClass(module, &kTypingSupportSpec, s.typing_support_class) < 0) return -1;
  if (AddClass(module, &kSpecialCasedSpec, s.special_cased_support_class) < 0) return -1;
  return AddClass(module, &kCallableSpec, s.callable_support_class);
}

int AddValueClasses(PyObject* module) {
  State& s = *gState;
  if (AddClass(module, &kValueFinderSpec, s.value_finder_class) < 0) return -1;
  return AddClass(module, &kConditionEvaluatorSpec, s.condition_evaluator_class);
}

}  // namespace zorezive::typesolver
