// Public interface of zorezive.nestsweep for the modules that drive its
// scanners natively: the five scan states and the scanner type CScanner
// (the layout of CDestroyable, no field of its own; table destroy, Scan).
//
// An importing module calls Bind() once while it executes; Bind() imports
// zorezive.nestsweep by name and fills every pointer below, or fails with the
// binding error set. The states are bound by address: read them through the
// pointer every time (`*kFinishedScanning`), and compare them by identity.
//
// Call Scan through the scanner's own table (Ops(obj)->Scan), which every
// derived scanner's table begins with. With look_for_override set, a script
// subclass that defines its own Scan has that method called with end_time as
// a float. Results: a new reference (one of the states), or nullptr with an
// exception set.
#pragma once

#include <Python.h>

#include "common/binding.h"
#include "vornbase/destroyable/destroyable_api.h"

namespace zorezive::nestsweep_api {

inline constexpr char kModuleName[] = "zorezive.nestsweep";
inline constexpr char kScannerClass[] = "CScanner";

struct ScannerObject;

// Operation table of CScanner, in slot order.
struct ScannerOps {
  vornbase::destroyable_api::CDestroyableOps base;
  // One slice of work up to the wall-clock deadline end_time (seconds, the
  // clock of _quickpath's GetNowTime): the state the scanner is in, or
  // kTimedOut. CScanner's own entry raises NotImplementedError.
  PyObject* (*Scan)(ScannerObject* self, double end_time, int look_for_override);
};

struct ScannerObject {
  vornbase::destroyable_api::CDestroyable base;  // base.ops points at a ScannerOps
};

inline const ScannerOps* Ops(ScannerObject* self) { return reinterpret_cast<const ScannerOps*>(self->base.ops); }

// ---- exported entries: the five scan states, in the order they are made ----
#define ZOREZIVE_NESTSWEEP_ENTRIES(X)                                                   \
  X(Constant, kReadyToScan, "kReadyToScan", PyObject*, "PyObject *")                   \
  X(Constant, kWaitingForData, "kWaitingForData", PyObject*, "PyObject *")             \
  X(Constant, kFinishedScanning, "kFinishedScanning", PyObject*, "PyObject *")         \
  X(Constant, kTimedOut, "kTimedOut", PyObject*, "PyObject *")                         \
  X(Constant, kScanAbandoned, "kScanAbandoned", PyObject*, "PyObject *")

VORN_DECLARE_ENTRIES(ZOREZIVE_NESTSWEEP_ENTRIES)

// The scanner type and its table (a new reference kept for the life of the
// process).
inline PyTypeObject* ScannerClass = nullptr;
inline const ScannerOps* ScannerTable = nullptr;

// Imports zorezive.nestsweep and binds the states and CScanner. 0, or -1
// with the binding error set.
inline int Bind() {
  vorn::binding::Importer importer(kModuleName);
  const bool ok = VORN_BIND_ENTRIES(importer, ZOREZIVE_NESTSWEEP_ENTRIES) &&
                  vorn::binding::KeepType(ScannerClass,
                                          importer.TypeWithTable(kScannerClass, sizeof(ScannerObject), ScannerTable));
  return ok ? 0 : -1;
}

}  // namespace zorezive::nestsweep_api
