// CScanner, the type other modules hold and drive every scanner through
// (table: destroy, Scan), and _CScannerBase, the base of every concrete
// scanner: its scan state, the "scan-state-changed" signal and its logger.
#include <Python.h>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/override.h"
#include "common/types.h"
#include "zorezive/nestsweep/nestsweep.h"

namespace zorezive::nestsweep {

namespace {

// Find reports a failed lookup by returning false. Success with an empty method means the object
// has no override of its own below the class passed in.
vorn::Overridable gScan{"Scan"};
vorn::Overridable gSetScanState{"_SetScanState"};

PyObject* AsObj(void* self) { return reinterpret_cast<PyObject*>(self); }

// Native callers compare the result of Scan with the five states by identity.
bool IsScanState(PyObject* obj) {
  // Only these very objects pass; a value that merely equals one of them is refused, since native
  // callers would not recognise it.
  return obj == kReadyToScan || obj == kWaitingForData || obj == kFinishedScanning || obj == kTimedOut ||
         obj == kScanAbandoned;
}

// Both tables below start with this entry, which passes the call and its override flag on
// unchanged to CDestroyable's table.
PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

// Scan of CScanner (and of _CScannerBase, which keeps it): a script
// subclass's own Scan when asked to look for one, else NotImplementedError.
PyObject* AbstractScan(api::ScannerObject* self, double end_time, int look_for_override) {
  // PyScan passes 0 here: an override that calls the inherited Scan would otherwise be found again
  // and call itself without end.
  if (look_for_override) {
    PyRef method;
    if (!gScan.Find(AsObj(self), gState->scanner_class, method)) return nullptr;
    if (method) {
      const PyRef end = PyRef::Steal(PyFloat_FromDouble(end_time));
      PyRef state = end ? PyRef::Steal(PyObject_CallOneArg(method.get(), end.get())) : PyRef();
      // An empty state means the call raised, so release() gives nullptr with that error still
      // set; a valid state goes to the caller as a new reference.
      if (!state || IsScanState(state.get())) return state.release();
      PyErr_Format(PyExc_TypeError, "Scan must return a scan state, not %R", state.get());
      return nullptr;
    }
  }
  PyErr_SetNone(PyExc_NotImplementedError);
  return nullptr;
}

const api::ScannerOps kScannerOps{{InheritedDestroy}, AbstractScan};

PyObject* ScannerNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const self = ds::CDestroyableType->tp_new(type, args, kwargs);
  // Native calls go through this pointer, so a script subclass made by this tp_new also enters
  // AbstractScan, which then looks for its Scan.
  if (self) vorn::As<ds::CDestroyable>(self)->ops = &kScannerOps.base;
  return self;
}

constexpr vorn::Params kScanParams{"Scan", {"end_time"}};

PyObject* PyScan(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kScanParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const double end_time = PyFloat_AsDouble(arg[0]);
  // -1.0 is both a possible end time and the conversion's failure result, so only a pending error
  // tells them apart.
  if (end_time == -1.0 && PyErr_Occurred()) return nullptr;
  return AbstractScan(vorn::As<api::ScannerObject>(self), end_time, 0);
}

PyMethodDef kScannerMethods[] = {
    vorn::Method<&PyScan>(kScanParams, "One slice of the scan up to end_time: the scan state."), vorn::kMethodsEnd};

// Constructing one is constructing a CDestroyable.
constexpr vorn::Params kScannerInitParams{"__init__", {"signals"}, 0};

PyType_Slot kScannerSlots[] = {
    vorn::DocSlot("CScanner", kScannerInitParams, "A scanner driven by Scan(end_time) in time slices."),
    {Py_tp_new, vorn::SlotFn<&ScannerNew>},
    {Py_tp_methods, kScannerMethods},
    {0, nullptr}};

// No fields of its own: CDestroyable's slots handle the instance.
PyType_Spec kScannerSpec{.name = "zorezive.nestsweep.CScanner",
                         .basicsize = sizeof(api::ScannerObject),
                         .flags = vorn::kTypeFlags,
                         .slots = kScannerSlots};

// ---- _CScannerBase ----

using BaseRefs = vorn::RefFieldsOver<ScannerBaseObject, vorn::BoundBase<&ds::CDestroyableType>,
                                     &ScannerBaseObject::fScanState, &ScannerBaseObject::_fLog>;

ScannerBaseObject* AsBase(PyObject* self) { return vorn::As<ScannerBaseObject>(self); }

// The one way a scanner's state changes: a change is announced once, after
// it is stored, so every handler sees the new state.
PyObject* SetScanState(ScannerBaseObject* self, PyObject* state, int look_for_override) {
  // Native callers pass 1 to reach a script override. PySetScanState passes 0, so an override can
  // call the inherited method for the real change without coming back to itself.
  if (look_for_override) {
    PyRef method;
    if (!gSetScanState.Find(AsObj(self), gState->scanner_base_class, method)) return nullptr;
    if (method) {
      // The result of the operation is None; the override's is not used.
      const PyRef done = PyRef::Steal(PyObject_CallOneArg(method.get(), state));
      if (!done) return nullptr;
      Py_RETURN_NONE;
    }
  }
  // Compared by identity: setting the object already held emits nothing, and a handler that sets
  // the same state again stops here instead of recursing.
  if (state == self->fScanState) Py_RETURN_NONE;
  vorn::SetRef(self->fScanState, vorn::NewRef(state));
  // The scanner is the signal's only argument, so a handler reads the new state from fScanState.
  // If emit raises, the error is passed on but the state stays changed.
  const PyRef emitted = PyRef::Steal(PyObject_CallMethodObjArgs(
      AsObj(self), gState->name_emit.get(), gState->name_scan_state_changed.get(), AsObj(self), nullptr));
  if (!emitted) return nullptr;
  Py_RETURN_NONE;
}

// Scan stays abstract in this table: a concrete scanner puts its own function in that entry, or a
// script subclass defines Scan.
const ScannerBaseOps kBaseOps{{{InheritedDestroy}, AbstractScan}, SetScanState};

PyObject* BaseNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const self = ds::CDestroyableType->tp_new(type, args, kwargs);
  if (!self) return nullptr;
  ScannerBaseObject* const scanner = AsBase(self);
  // Replaces the table pointer set by CDestroyable's tp_new; ScannerNew is not called on this
  // path.
  scanner->base.base.ops = &kBaseOps.base.base;
  // None rather than a null pointer, so the fields hold real objects even when __init__ has not
  // run or has failed early.
  scanner->fScanState = vorn::NewNone();
  scanner->_fLog = vorn::NewNone();
  scanner->_fScanCalled = false;
  return self;
}

constexpr vorn::Params kBaseInitParams{"_CScannerBase", {"log=None"}, 0};

int BaseInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kBaseInitParams.Unpack(args, kwargs, arg)) return -1;
  const PyRef signals = PyRef::Steal(PyList_New(1));
  if (!signals) return -1;
  // PyList_SET_ITEM takes over a reference, so the name held by gState needs one of its own here.
  PyList_SET_ITEM(signals.get(), 0, vorn::NewRef(gState->name_scan_state_changed.get()));
  const PyRef base_args = PyRef::Steal(PyTuple_Pack(1, signals.get()));
  if (!base_args || ds::CDestroyableType->tp_init(self, base_args.get(), nullptr) < 0) return -1;
  ScannerBaseObject* const scanner = AsBase(self);
  // Stored directly, not through SetScanState: construction emits no signal and calls no override.
  // Running __init__ again resets the state just as silently.
  vorn::SetRef(scanner->fScanState, vorn::NewRef(kReadyToScan));
  scanner->_fScanCalled = false;
  // A log left out and an explicit None both give a new logger; either branch yields an owned
  // reference, which the field then takes over.
  PyObject* const log = arg[0] && arg[0] != Py_None
                            ? vorn::NewRef(arg[0])
                            : PyObject_CallNoArgs(reinterpret_cast<PyObject*>(qp::LoggerClass));
  if (!log) return -1;
  vorn::SetRef(scanner->_fLog, log);
  return 0;
}

constexpr vorn::Params kSetStateParams{"_SetScanState", {"state"}};

PyObject* PySetScanState(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kSetStateParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return SetScanState(AsBase(self), arg[0], 0);
}

PyMethodDef kBaseMethods[] = {
    vorn::Method<&PySetScanState>(kSetStateParams, "Stores the state and, when it changed, emits scan-state-changed."),
    vorn::kMethodsEnd};

PyMemberDef kBaseMembers[] = {
    vorn::Member<&ScannerBaseObject::fScanState>("fScanState", "The scan state."),
    vorn::Member<&ScannerBaseObject::_fScanCalled>("_fScanCalled", "Set by a scanner while its Scan runs."),
    vorn::Member<&ScannerBaseObject::_fLog>("_fLog", "The scanner's logger."),
    vorn::kMembersEnd};

// Dealloc, traverse and clear handle the fields listed in BaseRefs. A new object field must be
// added there too, or its reference leaks and the garbage collector cannot see cycles through it.
PyType_Slot kBaseSlots[] = {
    vorn::DocSlot("_CScannerBase", kBaseInitParams, "The base of every concrete scanner."),
    {Py_tp_new, vorn::SlotFn<&BaseNew>},
    {Py_tp_init, vorn::SlotFn<&BaseInit>},
    {Py_tp_dealloc, vorn::SlotFn<&BaseRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&BaseRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&BaseRefs::Clear>},
    {Py_tp_methods, kBaseMethods},
    {Py_tp_members, kBaseMembers},
    {0, nullptr}};

PyType_Spec kBaseSpec{.name = "zorezive.nestsweep._CScannerBase",
                      .basicsize = sizeof(ScannerBaseObject),
                      .flags = vorn::kGcTypeFlags,
                      .slots = kBaseSlots};

}  // namespace

int AddScannerClass(PyObject* module) {
  PyTypeObject* const type =
      vorn::AddHeapType(module, &kScannerSpec, reinterpret_cast<PyObject*>(ds::CDestroyableType));
  if (!type) return -1;
  // gState keeps the class alive; AbstractScan needs it as the limit of its override search, and
  // AddScannerBaseClass as the base type.
  gState->scanner_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return vorn::binding::PublishOpTable(type, &kScannerOps);
}

int AddScannerBaseClass(PyObject* module) {
  // AddScannerClass must have run before this, because scanner_class is the base of the new type.
  PyTypeObject* const type = vorn::AddHeapType(module, &kBaseSpec, gState->scanner_class.get());
  if (!type) return -1;
  gState->scanner_base_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  // Publishing the table lets native subclasses find these entries from the type, as the secondary
  // scanner does to reuse _SetScanState.
  return vorn::binding::PublishOpTable(type, &kBaseOps);
}

}  // namespace zorezive::nestsweep
