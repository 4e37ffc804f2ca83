#include <array>
// The engine's supports as far as they stand today: the typing support, the
// special-cased types dispatcher and the callable support, which the engine
// builds before its caches, and the value finder, built after them (the
// condition evaluator is in condition.cpp). Each has its fields,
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

using TypingSupport = api::TypingGenericSupportObject;
using SpecialCasedSupport = api::SpecialCasedTypesSupportObject;
using ValueFinder = api::ValueFinderObject;

// Each object field of a support (an array: an initializer list's storage
// would end with the call).
auto FieldsOf(TypingSupport* self) {
  return std::array{&self->_fEngine,       &self->_fAnalysisFactory, &self->_fInfoCache, &self->_fClassDetailsCache,
                    &self->_fBuiltinNames, &self->_fLocCache,        &self->_fSpecialFormNames};
}
auto FieldsOf(SpecialCasedSupport* self) { return std::array{&self->_fEngine, &self->_fTypingSupport}; }
auto FieldsOf(ValueFinder* self) { return std::array{&self->_fEngine, &self->_fToText}; }

// The classes' tables (defined with the operations, below).
extern const api::TypingGenericSupportOps kTypingOps;
extern const api::SpecialCasedTypesSupportOps kSpecialCasedOps;
extern const api::ValueFinderOps kValueFinderOps;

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

PyObject* False() { return NewRef(Py_False); }

template <const auto& kParams, PyObject* (*Answer)()>
PyMethodDef Unknown(const char* summary) {
  return vorn::Method<&PyUnknown<kParams, Answer>>(kParams, summary);
}

// ---- _CTypingGenericSupport ----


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
  State& s = *gState;
  PyRef names = RegistryAnalysisMgrPath({&s.name_py_config, &s.name_builtins_set});
  if (!names) return nullptr;
  SetRef(vorn::As<TypingSupport>(self)->_fBuiltinNames, names.release());
  return NewNone();
}

PyMethodDef kTypingImportChangedHandler = {"on_import_resolution_changed", OnImportResolutionChanged,
                                           METH_VARARGS, nullptr};

constexpr vorn::Params kTypingSupportInitParams{"__init__", {"engine", "ana_mgr"}};

int TypingSupportInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[2];
  if (!kTypingSupportInitParams.Unpack(args, kwargs, arg)) return -1;
  if (!vorn::CheckInstanceArg(arg[0], vorn::AsType(gState->engine_class), "engine") || InitDestroyable(obj) < 0) return -1;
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

PyObject* PyRemoveRedundantSingles(PyObject* self, PyObject* resolved) {
  auto* const s = vorn::As<TypingSupport>(self);
  return vorn::NewNoneOrNull(s->ops()->RemoveRedundantSingles(s, resolved));
}

constexpr vorn::Params kGetClassDetailsParams{"GetClassDetails", {"single_or_resolved", "ctx"}};

bool CheckContext(PyObject* ctx) {
  return vorn::CheckInstanceArg(ctx, vorn::AsType(gState->context_class), "ctx");
}

PyObject* PyGetClassDetails(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kGetClassDetailsParams.Unpack(args, nargs, kwnames, arg) || !CheckContext(arg[1])) return nullptr;
  auto* const s = vorn::As<TypingSupport>(self);
  return s->ops()->GetClassDetails(s, arg[0], Obj(arg[1]));
}

PyObject* PyGetClassDetailsByName(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kGetClassDetailsByNameParams.Unpack(args, nargs, kwnames, arg) || !CheckContext(arg[2])) return nullptr;
  auto* const s = vorn::As<TypingSupport>(self);
  return s->ops()->GetClassDetailsByName(s, arg[0], arg[1], Obj(arg[2]));
}

constexpr vorn::Params kIsSingleAnyStrParams{"IsSingleAnyStr", {"single_r", "can_resolve", "ctx"}};
constexpr vorn::Params kExpandSpecialFormParams{"ExpandSpecialForm", {"single", "ctx"}};
constexpr vorn::Params kResolveTypingGetItemParams{"ResolveTypingGetItem", {"base_resolved", "part", "ctx"}};

PyObject* PyIsSingleAnyStr(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kIsSingleAnyStrParams.Unpack(args, nargs, kwnames, arg) || !CheckContext(arg[2])) return nullptr;
  const int can_resolve = PyObject_IsTrue(arg[1]);
  if (can_resolve < 0) return nullptr;
  auto* const s = vorn::As<TypingSupport>(self);
  const int answer = s->ops()->IsSingleAnyStr(s, arg[0], can_resolve, Obj(arg[2]));
  return answer < 0 ? nullptr : NewRef(answer ? Py_True : Py_False);
}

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
    {Py_tp_new, vorn::SlotFn<&ShellNew<TypingSupport, &kTypingOps>>},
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

// ---- CValueFinder ----


using ValueFinderRefs = vorn::RefFieldsOver<ValueFinder, vorn::BoundBase<&ds::CDestroyableType>,
                                            &ValueFinder::_fEngine, &ValueFinder::_fToText>;

constexpr vorn::Params kEngineOnlyInitParams{"__init__", {"engine"}};

int ValueFinderInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kEngineOnlyInitParams.Unpack(args, kwargs, arg)) return -1;
  if (!vorn::CheckInstanceArg(arg[0], vorn::AsType(gState->engine_class), "engine") || InitDestroyable(obj) < 0) return -1;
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

PyObject* PyFindValues(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kFindValuesParams.Unpack(args, nargs, kwnames, arg) ||
      !vorn::CheckInstanceArg(arg[0], nf::FullyScopedNameClass, "fully_scoped") ||
      !vorn::CheckInstanceArg(arg[1], vorn::AsType(gState->context_class), "ctx")) {
    return nullptr;
  }
  auto* const finder = vorn::As<ValueFinder>(self);
  return finder->ops()->FindValues(finder, arg[0], Obj(arg[1]));
}

PyObject* PyValueFinderDestroyImpl(PyObject*, PyObject*) { return NewNone(); }

PyMemberDef kValueFinderMembers[] = {
    vorn::Member<&ValueFinder::_fEngine>("_fEngine", "The engine, or None."),
    vorn::Member<&ValueFinder::_fToText>("_fToText", "The node-to-text converter."),
    vorn::kMembersEnd};

PyType_Slot kValueFinderSlots[] = {
    vorn::DocSlot("CValueFinder", kEngineOnlyInitParams, " Finder of the literal values of names "),
    {Py_tp_new, vorn::SlotFn<&ShellNew<ValueFinder, &kValueFinderOps>>},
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

PyObject* NoneAnswer() { return NewNone(); }

// ---- the tables ----

// The typing support's questions are not known until its part lands.
int TypingFalse2(TypingSupport*, PyObject*, PyObject*) { return 0; }
int TypingFalse4(TypingSupport*, PyObject*, PyObject*, PyObject*) { return 0; }
PyObject* TypingNone2(TypingSupport*, PyObject*, PyObject*) { return NewNone(); }
PyObject* TypingNone3(TypingSupport*, PyObject*, PyObject*, PyObject*) { return NewNone(); }
PyObject* TypingNone5(TypingSupport*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*) { return NewNone(); }

const api::TypingGenericSupportOps kTypingOps{
    {InheritedDestroy},
    NotYet<kSupportOwner>,  // IsGenericClass
    TypingFalse4,           // IsTypingPyiDummyVariable
    NotYet<kSupportOwner>,  // _FindOrderedTypeVars
    NotYet<kSupportOwner>,  // IsTypeVar
    NotYet<kSupportOwner>,  // DoesSingleAllowAnything
    NotYet<kSupportOwner>,  // IsAny
    NotYet<kSupportOwner>,  // IsSpecializedTupleInstanceSingle
    NotYet<kSupportOwner>,  // IsSingleResolvedAny
    NotYet<kSupportOwner>,  // GetSpecialFormName
    TypingIsSingleAnyStr,
    NotYet<kSupportOwner>,  // IsAnything
    NotYet<kSupportOwner>,  // _GetBaseNameList
    NotYet<kSupportOwner>,  // GetClassDetailsSet
    RemoveRedundantSingles,
    NotYet<kSupportOwner>,  // GetClassDetailsForInstance
    NotYet<kSupportOwner>,  // GetClassDetailsSetForInstances
    FindAllClsOrDefSingles,
    GetClassDetails,
    GetClassDetailsByName,
    NotYet<kSupportOwner>,  // _FindImmediateBaseList
    NotYet<kSupportOwner>,  // _FindSingleImmediateBase
    NotYet<kSupportOwner>,  // _AreAllSubscriptsTypeVars
    NotYet<kSupportOwner>,  // SpecializeDefSingle
    TypingNone3,            // ResolveTypingGetItem
    NotYet<kSupportOwner>,  // _ResolveGetItemForSpecialForm
    NotYet<kSupportOwner>,  // IsSpecialFormHintSingle
    TypingFalse2,           // IsSpecialForm
    TypingFalse2,           // IsSpecialFormName
    TypingNone2,            // ExpandSpecialForm
    TypingNone2,            // GetSpecialFormInfo
    TypingNone2,            // GetSingleForSpecialFormName
    NotYet<kSupportOwner>,  // _GetTypeVarCanstructorGeneratedHintArgs
    NotYet<kSupportOwner>,  // _GetNameFromTypeVarConstructorHint
    TypingNone5,            // GetResolvedForTypingPrimitiveCall
};

// No special-cased support answers yet: the hooks answer None and add no
// completions.
PyObject* NoSpecialCase(SpecialCasedSupport*, PyObject*, PyObject*, PyObject*) { return NewNone(); }
int NoCompletions(SpecialCasedSupport*, PyObject*, PyObject*, PyObject*) { return 0; }

const api::SpecialCasedTypesSupportOps kSpecialCasedOps{
    {InheritedDestroy}, NoSpecialCase, NoSpecialCase, NoSpecialCase, NoCompletions};

// The literal values of a name whose records are typed literals: the
// strings of a list or tuple display of string literals (at most five,
// none twice). The value finder proper comes later.
constexpr Py_ssize_t kMaxValueCount = 5;

PyObject* FindLiteralValues(ValueFinder* self, PyObject* fully_scoped, PyObject* ctx) {
  State& s = *gState;
  PyObject* const engine_obj = Obj(self->_fEngine);
  if (!PyObject_TypeCheck(engine_obj, vorn::AsType(s.engine_class))) {
    PyErr_SetString(PyExc_AttributeError, "the value finder has no engine");
    return nullptr;
  }
  EngineObject* const e = reinterpret_cast<EngineObject*>(engine_obj);
  OwnContext context;
  if (!context.Take(e, ctx)) return nullptr;
  const PyRef results = PyRef::Steal(e->ops()->LookupName(e, fully_scoped, context.ctx.get(), 0, 1, 0));
  const PyRef iter = results ? PyRef::Steal(SingleResolvedIterForLookupResults(results.get(), engine_obj,
                                                                              context.ctx.get(), Py_None))
                             : PyRef();
  PyRef values = iter ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!values) return nullptr;
  auto* const it = reinterpret_cast<SingleResolvedIterObject*>(iter.get());
  PyObject* const finished = PyDict_GetItemString(s.module_dict.get(), "FinishedWithNode");
  int status = 0;
  while (status == 0 && PyList_GET_SIZE(values.get()) < kMaxValueCount) {
    const PyRef single = PyRef::Steal(it->ops->GetNext(it));
    if (!single) {
      status = -1;
      break;
    }
    if (single.get() == s.exhausted_iter_value.get()) break;
    auto* const r = reinterpret_cast<nf::SingleResolvedInfoObject*>(single.get());
    if (r->kind != *nf::kTypedLiteralKind) continue;
    const PyRef unpacked = PyRef::Steal(nf::UnpackLiteralInfo(r->ibytes));
    const PyRef literal = unpacked ? PyRef::Steal(PySequence_GetItem(unpacked.get(), 1)) : PyRef();
    const PyRef node = literal ? PyRef::Steal(ParseTextToNode(literal.get())) : PyRef();
    if (!node) {
      status = -1;
      break;
    }
    if (node.get() == Py_None) continue;
    const PyRef seq = PyRef::Steal(GetLiteralStringSeqFromParseNode(node.get()));
    const PyRef done = finished ? PyRef::Steal(PyObject_CallOneArg(finished, node.get())) : PyRef::Borrow(Py_None);
    if (!seq || !done) {
      status = -1;
      break;
    }
    if (seq.get() == Py_None) continue;
    const int known = PySequence_Contains(values.get(), seq.get());
    if (known < 0 || (!known && PyList_Append(values.get(), seq.get()) < 0)) status = -1;
  }
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  if (status < 0) PyErr_Fetch(&type, &value, &traceback);
  const int given_back = it->ops->Done(it);
  if (status < 0) {
    PyErr_Restore(type, value, traceback);
    return nullptr;
  }
  return given_back < 0 ? nullptr : values.release();
}

const api::ValueFinderOps kValueFinderOps{
    {InheritedDestroy},
    FindLiteralValues,
    NotYet<kSupportOwner>,  // _AddValuesFromTerm
    NotYet<kSupportOwner>,  // _AddValuesFromSingleResolved
    NotYet<kSupportOwner>,  // _AddValuesFromNode
    NotYet<kSupportOwner>,  // _AddValuesFromOperatorExpressionNode
    NotYet<kSupportOwner>,  // _AddValue
    NotYet<kSupportOwner>,  // _ApplyUnaryOperator
    NotYet<kSupportOwner>,  // _ApplyBinaryOperator
};

int AddClass(PyObject* module, PyType_Spec* spec, PyRef& slot, const void* table) {
  PyTypeObject* const type = vorn::AddHeapType(module, spec, reinterpret_cast<PyObject*>(ds::CDestroyableType));
  slot = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, table) : -1;
}

}  // namespace

// The special forms are not known until the typing support's part lands.
// An engine without its typing support (used before construction) knows
// no special forms.
int TypingIsSpecialFormName(PyObject* support, PyObject* loc, PyObject* name) {
  if (!PyObject_TypeCheck(support, vorn::AsType(gState->typing_support_class))) return 0;
  auto* const s = vorn::As<TypingSupport>(support);
  return s->ops()->IsSpecialFormName(s, loc, name);
}
PyObject* TypingGetSpecialFormInfo(PyObject* support, PyObject* loc, PyObject* name) {
  if (!PyObject_TypeCheck(support, vorn::AsType(gState->typing_support_class))) return NewNone();
  auto* const s = vorn::As<TypingSupport>(support);
  return s->ops()->GetSpecialFormInfo(s, loc, name);
}

PyMethodDef kTypingSupportRows[] = {
    Unknown<kIsTypingPyiDummyVariableParams, False>("Whether the name is a dummy variable of the typing stub."),
    vorn::Method<&PyIsSingleAnyStr>(kIsSingleAnyStrParams, "Whether the meaning is typing's AnyStr."),
    vorn::MethodO<&PyRemoveRedundantSingles>(kRemoveRedundantSinglesParams,
                                            "Removes the records a primary location also defines."),
    vorn::Method<&PyGetClassDetails>(kGetClassDetailsParams, "The class details of the class meant, or None."),
    vorn::Method<&PyGetClassDetailsByName>(kGetClassDetailsByNameParams,
                                           "The class details of the named class, or None."),
    Unknown<kResolveTypingGetItemParams, NoneAnswer>("What a typing subscript of the base resolves to, or None."),
    Unknown<kIsSpecialFormParams, False>("Whether the meaning is one of typing's special forms."),
    Unknown<kExpandSpecialFormParams, NoneAnswer>("The meanings a special form stands for, or None."),
    Unknown<kGetSingleForSpecialFormNameParams, NoneAnswer>("The class meaning that models the special form."),
    vorn::MethodNoArgs<&PyTypingDestroyImpl>("_destroy_impl", "Destroys the class-details cache."),
    vorn::kMethodsEnd};

PyMethodDef kSpecialCasedSupportRows[] = {
    Unknown<kResolveGetItemParams, NoneAnswer>("The special-cased answer to a subscript, or None."),
    Unknown<kResolveGetAttrParams, NoneAnswer>("The special-cased answer to an attribute, or None."),
    Unknown<kResolveCallParams, NoneAnswer>("The special-cased answer to a call, or None."),
    vorn::MethodNoArgs<&PySpecialCasedDestroyImpl>("_destroy_impl", "Destroys the supports."),
    vorn::kMethodsEnd};

PyMethodDef kValueFinderRows[] = {
    vorn::Method<&PyFindValues>(kFindValuesParams, "The literal values the name may have."),
    vorn::MethodNoArgs<&PyValueFinderDestroyImpl>("_destroy_impl", "Ends the finder."),
    vorn::kMethodsEnd};

int AddSupportClasses(PyObject* module) {
  State& s = *gState;
  if (AddClass(module, &kTypingSupportSpec, s.typing_support_class, &kTypingOps) < 0) return -1;
  if (AddClass(module, &kSpecialCasedSpec, s.special_cased_support_class, &kSpecialCasedOps) < 0) return -1;
  if (AddMatchDataClass(module) < 0) return -1;
  return AddCallableSupportClass(module);
}

int AddValueClasses(PyObject* module) {
  State& s = *gState;
  return AddClass(module, &kValueFinderSpec, s.value_finder_class, &kValueFinderOps);
}

}  // namespace zorezive::typesolver
