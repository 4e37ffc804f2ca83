// A throwaway importer: binds typesolver's classes through typesolver_api.h's
// Bind(), as the scanners and the pass planner do, and calls their tables
// (the contexts', the engine's and its supports'); it also reaches the kind filter's native operation
// and table, and the data the module's operator tables are made from.
#include <string>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/types.h"
#include "zorezive/typesolver/typesolver.h"
#include "zorezive/typesolver/typesolver_api.h"

namespace {

namespace api = zorezive::typesolver_api;
namespace ts = zorezive::typesolver;
using vorn::PyRef;

// Holds the one class the probe imports by itself. ExecProbe fills it, and Filter reads it on each
// call to check its argument.
struct State {
  PyRef filter_class;
};
vorn::ModuleState<State> gState;
// Written by ExecProbe through TypeWithTable. Matches goes through the filter object's own ops
// pointer instead.
const ts::FilterOps* gFilterTable = nullptr;

// Checks the type before the cast, since the cast itself verifies nothing. The result is borrowed
// from obj, and nullptr means an exception is set, so callers can return nullptr at once. Subclass
// instances pass too.
api::InferContextObject* Context(PyObject* obj) {
  if (!PyObject_TypeCheck(obj, api::InferContextClass)) {
    vorn::RaiseExpected("CInferContext", obj);
    return nullptr;
  }
  return reinterpret_cast<api::InferContextObject*>(obj);
}

// The same checked cast for the engine-facing calls NewContext, Resolve and Destroy, which reach
// the table only after it succeeds.
api::TypeSolverObject* Solver(PyObject* obj) {
  if (!PyObject_TypeCheck(obj, api::TypeSolverClass)) {
    vorn::RaiseExpected("CTypeSolver", obj);
    return nullptr;
  }
  return reinterpret_cast<api::TypeSolverObject*>(obj);
}

// A flag argument by its truth; absent: `otherwise`.
int Flag(PyObject* arg, int otherwise) { return arg ? PyObject_IsTrue(arg) : otherwise; }

// The defaults written in these strings are repeated as the second argument of the Flag calls in
// SubContext, so the two have to be changed together.
constexpr vorn::Params kSubContextParams{"sub_context", {"ctx", "whole_expr", "isolated=False",
                                                         "look_for_override=True"}, 1};

// Slot 0 of the context's own table.
PyObject* SubContext(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kSubContextParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  api::InferContextObject* const ctx = Context(arg[0]);
  // An argument left out arrives as nullptr, which Flag turns into the default. A given one is
  // judged by its truth, and -1 means that its truth test raised.
  const int isolated = Flag(arg[2], 0);
  const int look = Flag(arg[3], 1);
  // One test covers a wrong context type and both failed truth tests, because each of them has
  // already set its exception.
  if (!ctx || isolated < 0 || look < 0) return nullptr;
  // Goes through the table the object itself points to, not the one Bind() took for the class, so
  // the call follows whatever table this context carries.
  return ctx->ops->SubContext(ctx, arg[1], isolated, look);
}

constexpr vorn::Params kOutOfTimeParams{"out_of_time", {"ctx", "look_for_override=True"}, 1};

// Slot 1 of the context's own table.
PyObject* OutOfTime(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kOutOfTimeParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  api::InferContextObject* const ctx = Context(arg[0]);
  const int look = Flag(arg[1], 1);
  if (!ctx || look < 0) return nullptr;
  // The slot answers with three states in one int: below zero for a raised exception, zero for
  // False, above zero for True. The error has to be sorted out before the bool is made.
  const int out = ctx->ops->OutOfTime(ctx, look);
  return out < 0 ? nullptr : PyBool_FromLong(out);
}

// The optional names carry no default text, because NewContext must tell an argument left out from
// one that was given.
constexpr vorn::Params kNewContextParams{"new_context", {"solver", "end_time", "dont_scan", "terms_looked_for"}, 1};

// Slot 1 of the engine's table, given the leading part of its arguments.
PyObject* NewContext(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kNewContextParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  api::TypeSolverObject* const solver = Solver(arg[0]);
  if (!solver) return nullptr;
  // Each early return passes on only what was given, so the wrapper's own C++ defaults fill the
  // rest. With solver and 5.0, arg[1] is set and arg[2] is null, so the call becomes
  // NewContext(solver, 5.0). The first gap ends the list: an argument given by keyword after it is
  // not passed on.
  if (!arg[1]) return api::NewContext(solver);
  const double end_time = PyFloat_AsDouble(arg[1]);
  // -1.0 is both the failure value of PyFloat_AsDouble and a legal end time, so only a pending
  // exception tells them apart.
  if (end_time == -1.0 && PyErr_Occurred()) return nullptr;
  if (!arg[2]) return api::NewContext(solver, end_time);
  const int dont_scan = PyObject_IsTrue(arg[2]);
  if (dont_scan < 0) return nullptr;
  if (!arg[3]) return api::NewContext(solver, end_time, dont_scan);
  return api::NewContext(solver, end_time, dont_scan, arg[3]);
}

constexpr vorn::Params kResolveParams{"resolve", {"solver", "fully_scoped", "ctx"}, 2};

// Slot 2 of the engine's table.
PyObject* Resolve(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kResolveParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  api::TypeSolverObject* const solver = Solver(arg[0]);
  if (!solver) return nullptr;
  // Leaving ctx out uses the wrapper's default, while an explicit None is handed to the engine as
  // None. The two calls exercise different paths of the wrapper.
  return arg[2] ? api::Resolve(solver, arg[1], arg[2]) : api::Resolve(solver, arg[1]);
}

constexpr vorn::Params kDestroyParams{"destroy", {"solver"}};

// Slot 0 of the engine's table.
PyObject* Destroy(PyObject*, PyObject* obj) {
  api::TypeSolverObject* const solver = Solver(obj);
  // The destroy slot lies in the base table nested at the start of the engine's table, so it takes
  // the base part of the object. The 1 asks it to look for an override.
  return solver ? solver->ops()->base.destroy(&solver->base, 1) : nullptr;
}

// Compares with the class kept in gState, not with one from the api namespace, because ExecProbe
// imports the filter class separately from Bind().
ts::FilterObject* Filter(PyObject* obj) {
  if (!PyObject_TypeCheck(obj, vorn::AsType(gState->filter_class))) {
    vorn::RaiseExpected("CSingleInfoFilter", obj);
    return nullptr;
  }
  return reinterpret_cast<ts::FilterObject*>(obj);
}

constexpr vorn::Params kMatchesParams{"matches", {"filter", "ibytes"}};

// The filter's _Matches, as the resolved-symbol iterator calls it.
PyObject* Matches(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kMatchesParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  ts::FilterObject* const filter = Filter(arg[0]);
  if (!filter) return nullptr;
  // Negative means an exception, as with OutOfTime. The second argument goes through without a
  // type check here.
  const int passes = filter->ops->_Matches(filter, arg[1]);
  return passes < 0 ? nullptr : PyBool_FromLong(passes);
}

constexpr vorn::Params kKindTableParams{"kind_table", {"filter"}};

// The kind characters whose table entry is set, as bytes.
PyObject* KindTable(PyObject*, PyObject* obj) {
  ts::FilterObject* const filter = Filter(obj);
  if (!filter) return nullptr;
  std::string kinds;
  // The counter is an int because an 8-bit one could never reach 256 and the loop would not end.
  // Walking upward makes the result sorted by byte value: entries set at 'f' (102) and 'c' (99)
  // give b"cf".
  for (int c = 0; c < 256; ++c) {
    if (filter->_fValidSecondCharArray[c]) kinds += static_cast<char>(c);
  }
  // The length is passed explicitly, so a set entry 0 stays in the result as a zero byte and does
  // not cut it short.
  return PyBytes_FromStringAndSize(kinds.data(), static_cast<Py_ssize_t>(kinds.size()));
}

// Builds a new dict from operator text to method name, with N deduced from the array. If an
// operator occurred twice, the later row would win.
template <std::size_t N>
PyObject* TableDict(const ts::OperatorSlot (&slots)[N]) {
  PyRef table = PyRef::Steal(PyDict_New());
  for (const ts::OperatorSlot& slot : slots) {
    const PyRef method = PyRef::Steal(PyUnicode_FromString(slot.method));
    // The order of the tests keeps a null dict or string away from PyDict_SetItemString. An array
    // has at least one element, so a failed PyDict_New is caught in the first round. The dict
    // takes its own reference to the method name, and the local one is dropped with each round.
    if (!table || !method || PyDict_SetItemString(table.get(), slot.op, method.get()) < 0) return nullptr;
  }
  return table.release();
}

// (binary, unary): the entries the module's operator tables are made of.
PyObject* OperatorTables(PyObject*, PyObject*) {
  const PyRef binary = PyRef::Steal(TableDict(ts::kBinaryOperatorSlots));
  const PyRef unary = PyRef::Steal(TableDict(ts::kUnaryOperatorSlots));
  // PyTuple_Pack takes its own references, so both PyRefs can release theirs on return. If either
  // dict failed, its exception is still pending.
  return binary && unary ? PyTuple_Pack(2, binary.get(), unary.get()) : nullptr;
}

// The engine's own table, as the bound class gives it.
const api::NativeTypeSolverOps* EngineTable(PyObject* obj) {
  // Asks for the native engine class, where Solver asks for TypeSolverClass. A non-null answer is
  // what lets callers cast the same object to NativeTypeSolverObject.
  if (!PyObject_TypeCheck(obj, api::NativeTypeSolverClass)) {
    vorn::RaiseExpected("CNativeTypeSolverImpl", obj);
    return nullptr;
  }
  return reinterpret_cast<api::NativeTypeSolverObject*>(obj)->ops();
}

// The object as an instance of a bound class, or nullptr with TypeError.
template <class T>
T* Bound(PyObject* obj, PyTypeObject* cls) {
  if (PyObject_TypeCheck(obj, cls)) return reinterpret_cast<T*>(obj);
  vorn::RaiseExpected(cls->tp_name, obj);
  return nullptr;
}

// Turns an int answer into a Python bool, with negative as the error. NoneAfter below does the
// same for slots that report only a status.
PyObject* Truth(int truth) { return truth < 0 ? nullptr : PyBool_FromLong(truth); }
PyObject* NoneAfter(int status) { return vorn::NewNoneOrNull(status); }

constexpr vorn::Params kBoundTablesParams{"bound_tables", {"engine"}};

// Whether the engine and each of its supports answer through the table
// Bind() took for its class: (engine, typing, callable, special-cased,
// value finder, condition evaluator).
PyObject* BoundTables(PyObject*, PyObject* obj) {
  // Used here only for its type check; the table itself is read again for the comparison below.
  if (!EngineTable(obj)) return nullptr;
  auto* const e = reinterpret_cast<api::NativeTypeSolverObject*>(obj);
  const auto same = [](PyObject* support, PyTypeObject* cls, const void* table) {
    // Demands the exact class, so a subclass instance gives False. The type test must come first:
    // ops is read only once the layout is known, so a support field holding None also gives False
    // instead of being read as a support.
    return Py_TYPE(support) == cls &&
           reinterpret_cast<vornbase::destroyable_api::CDestroyable*>(support)->ops == table;
  };
  // The N codes hand the new bool references over to the tuple, so nothing is released here. The
  // first entry compares the table alone, which means an engine of a subclass can still give True.
  return Py_BuildValue(
      "(NNNNNN)", PyBool_FromLong(e->ops() == api::NativeTypeSolverTable),
      PyBool_FromLong(same(e->_fTypingGenericSupport, api::TypingGenericSupportClass, api::TypingGenericSupportTable)),
      PyBool_FromLong(same(e->_fCallableSupport, api::CallableSupportClass, api::CallableSupportTable)),
      PyBool_FromLong(same(e->_fSpecialCasedTypesSupport, api::SpecialCasedTypesSupportClass,
                           api::SpecialCasedTypesSupportTable)),
      PyBool_FromLong(same(e->fValueFinder, api::ValueFinderClass, api::ValueFinderTable)),
      PyBool_FromLong(same(e->_fSimpleConditionEvaluator, api::ConditionEvaluatorClass,
                           api::ConditionEvaluatorTable)));
}

constexpr vorn::Params kSupportCallParams{"support_call", {"obj", "operation", "a=None", "b=None", "c=None"}, 2};

// One operation of a support's table, by name, with up to three object
// arguments (flags and contexts as a native caller passes them).
PyObject* SupportCall(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[5];
  if (!kSupportCallParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  PyObject* const obj = arg[0];
  // The text belongs to arg[1] and lives as long as that string does, which covers its use in the
  // error message at the end.
  const char* const op = PyUnicode_AsUTF8(arg[1]);
  if (!op) return nullptr;
  // Omitted operands become None, so the slots below receive an object in each of these places and
  // not a null pointer.
  PyObject* const a = arg[2] ? arg[2] : Py_None;
  PyObject* const b = arg[3] ? arg[3] : Py_None;
  PyObject* const c = arg[4] ? arg[4] : Py_None;
  // A std::string makes the comparisons below compare text; comparing the char pointers would
  // compare addresses.
  const std::string name = op;
  // The object's class picks the branch first and the name is matched only inside it. ResolveCall
  // on a typing support therefore ends in the ValueError at the bottom, although the special-cased
  // support has that operation.
  if (PyObject_TypeCheck(obj, api::TypingGenericSupportClass)) {
    auto* const t = reinterpret_cast<api::TypingGenericSupportObject*>(obj);
    // The wrapper has to fit the slot's return type: Truth for an int answer, NoneAfter for a bare
    // status, and no wrapper where the slot already returns an object or nullptr.
    if (name == "IsSpecialFormName") return Truth(t->ops()->IsSpecialFormName(t, a, b));
    if (name == "GetSpecialFormInfo") return t->ops()->GetSpecialFormInfo(t, a, b);
    if (name == "IsSpecialForm") return Truth(t->ops()->IsSpecialForm(t, a, b));
    if (name == "IsTypingPyiDummyVariable") return Truth(t->ops()->IsTypingPyiDummyVariable(t, a, b, c));
    if (name == "RemoveRedundantSingles") return NoneAfter(t->ops()->RemoveRedundantSingles(t, a));
    if (name == "GetClassDetailsByName") return t->ops()->GetClassDetailsByName(t, a, b, c);
    if (name == "GetSingleForSpecialFormName") return t->ops()->GetSingleForSpecialFormName(t, a, b);
    if (name == "IsAny") return Truth(t->ops()->IsAny(t, a, b));
    if (name == "GetClassDetails") return t->ops()->GetClassDetails(t, a, b);
    // The slot takes more operands than the probe accepts, so the last one is fixed to None. The
    // same holds for the other rows that end in Py_None.
    if (name == "SpecializeDefSingle") return t->ops()->SpecializeDefSingle(t, a, b, c, Py_None);
    if (name == "ResolveTypingGetItem") return t->ops()->ResolveTypingGetItem(t, a, b, c);
    // This slot wants an int flag in second place, so b is passed by its truth; left out, it is
    // None and counts as 0.
    if (name == "IsSingleAnyStr") return Truth(t->ops()->IsSingleAnyStr(t, a, PyObject_IsTrue(b), c));
    if (name == "ExpandSpecialForm") return t->ops()->ExpandSpecialForm(t, a, b);
    if (name == "GetResolvedForTypingPrimitiveCall") {
      return t->ops()->GetResolvedForTypingPrimitiveCall(t, a, b, c, Py_None, Py_None);
    }
  } else if (PyObject_TypeCheck(obj, api::SpecialCasedTypesSupportClass)) {
    auto* const t = reinterpret_cast<api::SpecialCasedTypesSupportObject*>(obj);
    if (name == "ResolveGetItem") return t->ops()->ResolveGetItem(t, a, b, c);
    if (name == "ResolveGetAttr") return t->ops()->ResolveGetAttr(t, a, b, c);
    if (name == "ResolveCall") return t->ops()->ResolveCall(t, a, b, c);
    if (name == "AddCompletions") return NoneAfter(t->ops()->AddCompletions(t, a, b, c));
  } else if (PyObject_TypeCheck(obj, api::CallableSupportClass)) {
    auto* const t = reinterpret_cast<api::CallableSupportObject*>(obj);
    if (name == "GetUnpackedDefInfo") return t->ops()->GetUnpackedDefInfo(t, a);
    if (name == "FindOverloadGroups") return t->ops()->FindOverloadGroups(t, a, b);
    if (name == "_GetIndexFromDefSingle") {
      const Py_ssize_t index = t->ops()->_GetIndexFromDefSingle(t, a);
      // Here -1 is an ordinary answer and reaches Python as the number -1. Only values below it,
      // such as -2, stand for an exception, so Truth's rule of negative meaning error would not
      // fit.
      return index < -1 ? nullptr : PyLong_FromSsize_t(index);
    }
  } else if (PyObject_TypeCheck(obj, api::ValueFinderClass)) {
    auto* const t = reinterpret_cast<api::ValueFinderObject*>(obj);
    if (name == "FindValues") return t->ops()->FindValues(t, a, b);
    if (name == "_AddValue") return NoneAfter(t->ops()->_AddValue(t, a, b));
  } else if (PyObject_TypeCheck(obj, api::ConditionEvaluatorClass)) {
    auto* const t = reinterpret_cast<api::ConditionEvaluatorObject*>(obj);
    if (name == "EvaluateSimpleCondition") return Truth(t->ops()->EvaluateSimpleCondition(t, a, b, c, Py_None));
    if (name == "_EvalHasattr") return t->ops()->_EvalHasattr(t, a, b, c, Py_None);
  } else if (PyObject_TypeCheck(obj, api::ClassDetailsClass)) {
    auto* const t = reinterpret_cast<api::ClassDetailsObject*>(obj);
    if (name == "SpecializeSingle") return t->ops->SpecializeSingle(t, a);
    if (name == "_Finalize") return NoneAfter(t->ops->_Finalize(t));
  } else {
    // PyErr_Format returns nullptr in every case, so its result can be returned directly as the
    // failure.
    return PyErr_Format(PyExc_TypeError, "not a support: %.200s", Py_TYPE(obj)->tp_name);
  }
  return PyErr_Format(PyExc_ValueError, "the probe does not call %s of %.200s", op, Py_TYPE(obj)->tp_name);
}

constexpr vorn::Params kEngineGetLocParams{"engine_get_loc", {"engine", "mod_name", "from_loc"}};

// Slot 6 of the engine's table: GetLocForNameInImportNamespace.
PyObject* EngineGetLoc(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kEngineGetLocParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const api::NativeTypeSolverOps* const table = EngineTable(arg[0]);
  if (!table) return nullptr;
  // The cast relies on EngineTable having accepted the same object just above; the two arguments
  // go to the slot unchanged.
  return table->GetLocForNameInImportNamespace(reinterpret_cast<api::NativeTypeSolverObject*>(arg[0]), arg[1],
                                               arg[2]);
}

constexpr vorn::Params kEngineLookupNameParams{"engine_lookup_name", {"engine", "fully_scoped"}};

// Slot 38 of the engine's table: LookupName, with its defaults.
PyObject* EngineLookupName(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kEngineLookupNameParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const api::NativeTypeSolverOps* const table = EngineTable(arg[0]);
  if (!table) return nullptr;
  // A table slot is a function pointer and cannot carry C++ default arguments, so each one is
  // spelled out. If the defaults of LookupName change, these values have to follow.
  return table->LookupName(reinterpret_cast<api::NativeTypeSolverObject*>(arg[0]), arg[1], Py_None, 0, 1, 0);
}

// Each row must name the Params object that its function unpacks, or arguments would be read under
// the wrong names. The MethodO functions receive their single object directly and unpack nothing.
// The end marker has to stay last, since the table is read up to it.
PyMethodDef kMethods[] = {
    vorn::Method<&EngineGetLoc>(kEngineGetLocParams, "GetLocForNameInImportNamespace through the engine's table."),
    vorn::Method<&EngineLookupName>(kEngineLookupNameParams, "LookupName through the engine's table."),
    vorn::Method<&SubContext>(kSubContextParams, "Slot 0 of the context's table."),
    vorn::Method<&OutOfTime>(kOutOfTimeParams, "Slot 1 of the context's table."),
    vorn::Method<&NewContext>(kNewContextParams, "Slot 1 of the engine's table, with the arguments given."),
    vorn::Method<&Resolve>(kResolveParams, "Slot 2 of the engine's table."),
    vorn::MethodO<&Destroy>(kDestroyParams, "Slot 0 of the engine's table."),
    vorn::Method<&Matches>(kMatchesParams, "The filter's _Matches."),
    vorn::MethodO<&KindTable>(kKindTableParams, "The kinds the filter's table admits."),
    vorn::MethodNoArgs<&OperatorTables>("operator_tables", "The operator tables' entries."),
    vorn::MethodO<&BoundTables>(kBoundTablesParams, "Whether the engine and its supports use the bound tables."),
    vorn::Method<&SupportCall>(kSupportCallParams, "One operation of a support's table."),
    vorn::kMethodsEnd};

// Runs when the module is imported. Bind() comes first because the type checks above compare with
// the classes it provides; if it or the filter import fails, the import of the probe fails with
// that exception.
int ExecProbe(PyObject*) {
  if (api::Bind() < 0) return -1;
  vorn::binding::Importer importer(api::kModuleName);
  PyTypeObject* const filter = importer.TypeWithTable("CSingleInfoFilter", sizeof(ts::FilterObject), gFilterTable);
  // Steal makes gState the owner of the reference, which keeps the class alive for later checks.
  // It is stored before the null test, so after a failure the slot is simply empty.
  gState->filter_class = PyRef::Steal(reinterpret_cast<PyObject*>(filter));
  return filter ? 0 : -1;
}

vorn::ModuleInfo gInfo{
    .qualified_name = "vorntest.typesolverprobe", .short_name = "typesolverprobe", .exec = ExecProbe, .state = &gState};

}  // namespace

// Python derives this symbol from the last part of the module's name, so it has to change together
// with the names in gInfo.
PyMODINIT_FUNC PyInit_typesolverprobe() {
  return vorn::DefineModule<gInfo>("Calls typesolver's tables as other modules do.", kMethods);
}
