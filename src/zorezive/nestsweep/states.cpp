// The module-level objects: the markers the scanners share, the stack item
// free list, kCacheSize, the class CNamedConstant and the five scan states,
// made in the module-level code's order.
#include <Python.h>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/types.h"
#include "zorezive/nestsweep/nestsweep.h"

namespace zorezive::nestsweep {

// Made at import, kept for the life of the process; exported by address.
PyObject* kReadyToScan = nullptr;
// Like the other states, this is null until MakeModuleObjects fills it. Importers hold the
// variable's address, so they must dereference it after that point rather than copy the value
// early.
PyObject* kWaitingForData = nullptr;
PyObject* kFinishedScanning = nullptr;
PyObject* kTimedOut = nullptr;
PyObject* kScanAbandoned = nullptr;

namespace {

// ---- CNamedConstant: a named value compared by identity ----

struct NamedConstant {
  // The header has to come first, since the slots receive a PyObject* and cast it to this struct.
  PyObject_HEAD
  PyObject* fName;
};
using ConstantRefs = vorn::RefFields<NamedConstant, &NamedConstant::fName>;

constexpr vorn::Params kConstantParams{"CNamedConstant", {"name"}};

// Accepts an object of any type as the name. Running __init__ again on an existing constant swaps
// the name but not the object, so identity comparisons still hold.
int ConstantInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kConstantParams.Unpack(args, kwargs, arg)) return -1;
  vorn::SetRef(vorn::As<NamedConstant>(self)->fName, vorn::NewRef(arg[0]));
  return 0;
}

// The name itself (its string form is the same text).
PyObject* ConstantRepr(PyObject* self) { return vorn::NewRefOrNone(vorn::As<NamedConstant>(self)->fName); }

PyMemberDef kConstantMembers[] = {
    vorn::Member<&NamedConstant::fName>("fName", "The constant's name.", vorn::kWritable), vorn::kMembersEnd};

// No comparison or hash slot is given, so both are inherited from object and go by identity: two
// constants made with the same name are not equal.
PyType_Slot kConstantSlots[] = {vorn::DocSlot("CNamedConstant", kConstantParams, "A named constant."),
                                {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
                                {Py_tp_init, vorn::SlotFn<&ConstantInit>},
                                {Py_tp_repr, vorn::SlotFn<&ConstantRepr>},
                                {Py_tp_dealloc, vorn::SlotFn<&ConstantRefs::Dealloc>},
                                {Py_tp_traverse, vorn::SlotFn<&ConstantRefs::Traverse>},
                                {Py_tp_clear, vorn::SlotFn<&ConstantRefs::Clear>},
                                {Py_tp_members, kConstantMembers},
                                {0, nullptr}};

PyType_Spec kConstantSpec{.name = "zorezive.nestsweep.CNamedConstant",
                          .basicsize = sizeof(NamedConstant),
                          .flags = vorn::kGcTypeFlags,
                          .slots = kConstantSlots};

// The empty logical line _kNoValueLogical.
PyRef NewEmptyLogical() {
  // The call below needs a positional tuple even though every value is passed by keyword.
  const PyRef args = PyRef::Steal(PyTuple_New(0));
  const PyRef kwargs = PyRef::Steal(Py_BuildValue("{s:i,s:i,s:i,s:[],s:[],s:i,s:i,s:O,s:s}", "indent", 0, "start_line",
                                                  0, "line_count", 1, "toks", "positions", "spaces_in_indent", 0,
                                                  "tabs_in_indent", 0, "incomplete", Py_False, "line_text", ""));
  // Both are checked together; if just one was made, its PyRef releases it.
  if (!args || !kwargs) return PyRef();
  return PyRef::Steal(PyObject_Call(reinterpret_cast<PyObject*>(st::CStanzaType), args.get(), kwargs.get()));
}

}  // namespace

// Turns the macro's true or false into the 0 or -1 that the module setup functions here return.
int ExportStates(PyObject* module) { return VORN_EXPORT_ENTRIES(module, ZOREZIVE_NESTSWEEP_ENTRIES) ? 0 : -1; }

// Needs gState, its block_store_class and the CStanza type to be in place already. Returns -1 with
// an exception set at the first failure, leaving what was made before it where it is.
int MakeModuleObjects(PyObject* module) {
  State& s = *gState;
  // A bare object() equals nothing but itself, so it cannot be confused with a real value, None
  // included.
  s.no_value = PyRef::Steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
  s.no_value_logical = s.no_value ? NewEmptyLogical() : PyRef();
  // Each of these steps runs only if the one before it succeeded, so an empty free_list stands for
  // a failure in any of the three and one test below is enough.
  s.free_list = s.no_value_logical ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!s.free_list || SetBlockStoreCacheSize(s.block_store_class.get()) < 0) return -1;
  PyTypeObject* const constant_class = vorn::AddHeapType(module, &kConstantSpec);
  if (!constant_class) return -1;
  s.named_constant_class = PyRef::Steal(reinterpret_cast<PyObject*>(constant_class));
  // Pairs each exported variable with its module attribute and its printed name. The two texts
  // differ: kFinishedScanning prints as finished.
  const struct {
    PyObject** slot;
    const char* attribute;
    const char* name;
  } states[] = {{&kReadyToScan, "kReadyToScan", "ready-to-scan"},
                {&kWaitingForData, "kWaitingForData", "waiting-for-data"},
                {&kFinishedScanning, "kFinishedScanning", "finished"},
                {&kTimedOut, "kTimedOut", "timed-out"},
                {&kScanAbandoned, "kScanAbandoned", "scan-abandoned"}};
  for (const auto& state : states) {
    // The format "s" makes one str, passed as the single name argument, so the constants go
    // through the same ConstantInit as ones made by a script.
    PyObject* const made = PyObject_CallFunction(s.named_constant_class.get(), "s", state.name);
    if (!made) return -1;
    Py_XSETREF(*state.slot, made);  // the exported variable owns it for the process
    // The module gets a second reference, so deleting or rebinding the attribute leaves the
    // exported variable valid.
    if (vorn::AddObject(module, state.attribute, vorn::NewRef(made)) < 0) return -1;
  }
  return 0;
}

}  // namespace zorezive::nestsweep
