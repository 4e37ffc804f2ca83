// A throwaway importer: binds CInferContext and CTypeSolver through
// typesolver_api.h's Bind(), as the scanners and the pass planner do, and
// calls their tables; it also reaches the kind filter's native operation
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

struct State {
  PyRef filter_class;
};
vorn::ModuleState<State> gState;
const ts::FilterOps* gFilterTable = nullptr;

api::InferContextObject* Context(PyObject* obj) {
  if (!PyObject_TypeCheck(obj, api::InferContextClass)) {
    vorn::RaiseExpected("CInferContext", obj);
    return nullptr;
  }
  return reinterpret_cast<api::InferContextObject*>(obj);
}

api::TypeSolverObject* Solver(PyObject* obj) {
  if (!PyObject_TypeCheck(obj, api::TypeSolverClass)) {
    vorn::RaiseExpected("CTypeSolver", obj);
    return nullptr;
  }
  return reinterpret_cast<api::TypeSolverObject*>(obj);
}

// A flag argument by its truth; absent: `otherwise`.
int Flag(PyObject* arg, int otherwise) { return arg ? PyObject_IsTrue(arg) : otherwise; }

constexpr vorn::Params kSubContextParams{"sub_context", {"ctx", "whole_expr", "isolated=False",
                                                         "look_for_override=True"}, 1};

// Slot 0 of the context's own table.
PyObject* SubContext(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kSubContextParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  api::InferContextObject* const ctx = Context(arg[0]);
  const int isolated = Flag(arg[2], 0);
  const int look = Flag(arg[3], 1);
  if (!ctx || isolated < 0 || look < 0) return nullptr;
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
  const int out = ctx->ops->OutOfTime(ctx, look);
  return out < 0 ? nullptr : PyBool_FromLong(out);
}

constexpr vorn::Params kNewContextParams{"new_context", {"solver", "end_time", "dont_scan", "terms_looked_for"}, 1};

// Slot 1 of the engine's table, given the leading part of its arguments.
PyObject* NewContext(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kNewContextParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  api::TypeSolverObject* const solver = Solver(arg[0]);
  if (!solver) return nullptr;
  if (!arg[1]) return api::NewContext(solver);
  const double end_time = PyFloat_AsDouble(arg[1]);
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
  return arg[2] ? api::Resolve(solver, arg[1], arg[2]) : api::Resolve(solver, arg[1]);
}

constexpr vorn::Params kDestroyParams{"destroy", {"solver"}};

// Slot 0 of the engine's table.
PyObject* Destroy(PyObject*, PyObject* obj) {
  api::TypeSolverObject* const solver = Solver(obj);
  return solver ? solver->ops()->base.destroy(&solver->base, 1) : nullptr;
}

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
  const int passes = filter->ops->_Matches(filter, arg[1]);
  return passes < 0 ? nullptr : PyBool_FromLong(passes);
}

constexpr vorn::Params kKindTableParams{"kind_table", {"filter"}};

// The kind characters whose table entry is set, as bytes.
PyObject* KindTable(PyObject*, PyObject* obj) {
  ts::FilterObject* const filter = Filter(obj);
  if (!filter) return nullptr;
  std::string kinds;
  for (int c = 0; c < 256; ++c) {
    if (filter->_fValidSecondCharArray[c]) kinds += static_cast<char>(c);
  }
  return PyBytes_FromStringAndSize(kinds.data(), static_cast<Py_ssize_t>(kinds.size()));
}

template <std::size_t N>
PyObject* TableDict(const ts::OperatorSlot (&slots)[N]) {
  PyRef table = PyRef::Steal(PyDict_New());
  for (const ts::OperatorSlot& slot : slots) {
    const PyRef method = PyRef::Steal(PyUnicode_FromString(slot.method));
    if (!table || !method || PyDict_SetItemString(table.get(), slot.op, method.get()) < 0) return nullptr;
  }
  return table.release();
}

// (binary, unary): the entries the module's operator tables are made of.
PyObject* OperatorTables(PyObject*, PyObject*) {
  const PyRef binary = PyRef::Steal(TableDict(ts::kBinaryOperatorSlots));
  const PyRef unary = PyRef::Steal(TableDict(ts::kUnaryOperatorSlots));
  return binary && unary ? PyTuple_Pack(2, binary.get(), unary.get()) : nullptr;
}

// The engine's own table, read through the CTypeSolver it begins with.
const api::NativeTypeSolverOps* EngineTable(PyObject* obj) {
  api::TypeSolverObject* const solver = Solver(obj);
  return solver ? reinterpret_cast<const api::NativeTypeSolverOps*>(solver->ops()) : nullptr;
}

constexpr vorn::Params kEngineGetLocParams{"engine_get_loc", {"engine", "mod_name", "from_loc"}};

// Slot 6 of the engine's table: GetLocForNameInImportNamespace.
PyObject* EngineGetLoc(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kEngineGetLocParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const api::NativeTypeSolverOps* const table = EngineTable(arg[0]);
  if (!table) return nullptr;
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
  return table->LookupName(reinterpret_cast<api::NativeTypeSolverObject*>(arg[0]), arg[1], Py_None, 0, 1, 0);
}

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
    vorn::kMethodsEnd};

int ExecProbe(PyObject*) {
  if (api::Bind() < 0) return -1;
  vorn::binding::Importer importer(api::kModuleName);
  PyTypeObject* const filter = importer.TypeWithTable("CSingleInfoFilter", sizeof(ts::FilterObject), gFilterTable);
  gState->filter_class = PyRef::Steal(reinterpret_cast<PyObject*>(filter));
  return filter ? 0 : -1;
}

vorn::ModuleInfo gInfo{
    .qualified_name = "vorntest.typesolverprobe", .short_name = "typesolverprobe", .exec = ExecProbe, .state = &gState};

}  // namespace

PyMODINIT_FUNC PyInit_typesolverprobe() {
  return vorn::DefineModule<gInfo>("Calls typesolver's tables as other modules do.", kMethods);
}
