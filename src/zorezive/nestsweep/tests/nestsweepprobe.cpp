// A throwaway importer: binds the scan states and CScanner through
// nestsweep_api.h's Bind(), as the pass planner does, and calls the scanner
// tables (CScanner's Scan, and _CScannerBase's _SetScanState).
#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/types.h"
#include "zorezive/nestsweep/nestsweep.h"
#include "zorezive/nestsweep/nestsweep_api.h"

namespace {

namespace api = zorezive::nestsweep_api;
namespace ns = zorezive::nestsweep;
using vorn::PyRef;

// Returns a borrowed pointer, or null with an exception set. The check must come before the cast,
// because the callers go on to read the table from the object.
api::ScannerObject* Scanner(PyObject* obj) {
  if (!PyObject_TypeCheck(obj, api::ScannerClass)) {
    vorn::RaiseExpected("CScanner", obj);
    return nullptr;
  }
  return reinterpret_cast<api::ScannerObject*>(obj);
}

constexpr vorn::Params kScanParams{"ScanThroughTable", {"scanner", "end_time"}};

PyObject* ScanThroughTable(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kScanParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  api::ScannerObject* const scanner = Scanner(arg[0]);
  // The conversion is skipped when the scanner was rejected, so it does not run with an exception
  // already pending.
  const double end_time = scanner ? PyFloat_AsDouble(arg[1]) : -1.0;
  // PyFloat_AsDouble returns -1.0 on error, but -1.0 is also a valid argument; only a pending
  // exception tells them apart.
  if (!scanner || (end_time == -1.0 && PyErr_Occurred())) return nullptr;
  return api::Ops(scanner)->Scan(scanner, end_time, 1);
}

constexpr vorn::Params kSetStateParams{"SetStateThroughTable", {"scanner", "state"}};

// _SetScanState is the slot after Scan in _CScannerBase's table.
PyObject* SetStateThroughTable(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kSetStateParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  api::ScannerObject* const scanner = Scanner(arg[0]);
  if (!scanner) return nullptr;
  // Views the same table through the base's fuller struct. This holds only while both declarations
  // agree on the order and signatures of the leading slots.
  const auto* const ops = reinterpret_cast<const ns::ScannerBaseOps*>(api::Ops(scanner));
  return ops->_SetScanState(reinterpret_cast<ns::ScannerBaseObject*>(scanner), arg[1], 1);
}

// The five states as the exported entries hold them.
PyObject* States(PyObject*, PyObject*) {
  // PyTuple_Pack takes its own references. Each entry is dereferenced at call time, so the result
  // shows what the exported variables hold now.
  return PyTuple_Pack(5, *api::kReadyToScan, *api::kWaitingForData, *api::kFinishedScanning, *api::kTimedOut,
                      *api::kScanAbandoned);
}

PyMethodDef kMethods[] = {vorn::Method<&ScanThroughTable>(kScanParams, "Scan through CScanner's table."),
                          vorn::Method<&SetStateThroughTable>(kSetStateParams, "_SetScanState through the table."),
                          vorn::MethodNoArgs<&States>("States", "The exported scan states."), vorn::kMethodsEnd};

// Binding runs while the module is being set up, before a script can call the functions above,
// which read the bound class and state pointers without checking them.
int Exec(PyObject*) { return api::Bind(); }

vorn::ModuleInfo gInfo{.qualified_name = "vorntest.nestsweepprobe", .short_name = "nestsweepprobe", .exec = Exec};

}  // namespace

PyMODINIT_FUNC PyInit_nestsweepprobe() { return vorn::DefineModule<gInfo>("Binds nestsweep as passplanner will.", kMethods); }
