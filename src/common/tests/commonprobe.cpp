// A module written with every pattern of the common layer, for its tests:
// parameter lists, guarded entries, a class with reference fields in the
// collector, an overridable operation, module state and the version check.
#include <new>
#include <stdexcept>
#include <string_view>

#include "common/args.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/override.h"
#include "common/types.h"

namespace {

struct State {
  vorn::PyRef holder_class;
  vorn::PyRef marker;  // a fresh object made at set-up
};
vorn::ModuleState<State> gState;

// ---- parameter lists ----

constexpr vorn::Params kRangeParams{"Range", {"s", "start", "end"}, 1};

// Range(s, start=None, end=None) -> (s, start, end) as given.
PyObject* Range(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kRangeParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return Py_BuildValue("(OOO)", arg[0], arg[1] ? arg[1] : Py_None, arg[2] ? arg[2] : Py_None);
}

// Pair(a, b): positional only.
PyObject* Pair(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!vorn::CheckPositional("Pair", nargs, kwnames, 2, 2)) return nullptr;
  return PyTuple_Pack(2, args[0], args[1]);
}

// ---- guarded entries ----

PyObject* Throw(PyObject*, PyObject* what) {
  const char* const kind = PyUnicode_AsUTF8(what);
  if (!kind) return nullptr;
  if (std::string_view(kind) == "bad_alloc") throw std::bad_alloc();
  throw std::runtime_error(kind);
}

// ---- a class holding references ----

struct Holder {
  PyObject_HEAD
  PyObject* first;
  PyObject* second;
};
using HolderRefs = vorn::RefFields<Holder, &Holder::first, &Holder::second>;

constexpr vorn::Params kHolderParams{"__init__", {"first", "second"}, 0};

int HolderInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[2];
  if (!kHolderParams.Unpack(args, kwargs, arg)) return -1;
  Holder* const h = vorn::As<Holder>(self);
  vorn::SetRef(h->first, vorn::NewRefOrNone(arg[0]));
  vorn::SetRef(h->second, vorn::NewRefOrNone(arg[1]));
  return 0;
}

PyObject* GetFirst(PyObject* self, void*) { return vorn::NewRefOrNone(vorn::As<Holder>(self)->first); }
int SetFirst(PyObject* self, PyObject* value, void*) {
  vorn::SetRef(vorn::As<Holder>(self)->first, vorn::NewRefOrNone(value));
  return 0;
}

// Describe(): the native operation a script subclass may override.
PyObject* Describe(PyObject*, PyObject*) { return PyUnicode_FromString("native"); }

PyMethodDef kHolderMethods[] = {vorn::MethodNoArgs<&Describe>("Describe", nullptr), vorn::kMethodsEnd};
PyGetSetDef kHolderGetSet[] = {vorn::GetSet<&GetFirst, &SetFirst>("first", nullptr), vorn::kGetSetEnd};

PyType_Slot kHolderSlots[] = {{Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
                              {Py_tp_init, vorn::SlotFn<&HolderInit>},
                              {Py_tp_dealloc, vorn::SlotFn<&HolderRefs::Dealloc>},
                              {Py_tp_traverse, vorn::SlotFn<&HolderRefs::Traverse>},
                              {Py_tp_clear, vorn::SlotFn<&HolderRefs::Clear>},
                              {Py_tp_methods, kHolderMethods},
                              {Py_tp_getset, kHolderGetSet},
                              {0, nullptr}};
PyType_Spec kHolderSpec{.name = "vorntest.commonprobe.Holder",
                        .basicsize = sizeof(Holder),
                        .flags = vorn::kGcTypeFlags,
                        .slots = kHolderSlots};

// ---- the override helper ----

vorn::Overridable gDescribe{"Describe"};

// describe(obj) -> what obj's Describe gives, through the override helper,
// as another module's native call would.
PyObject* CallDescribe(PyObject*, PyObject* obj) {
  if (!PyObject_TypeCheck(obj, vorn::AsType(gState->holder_class))) {
    vorn::RaiseExpected("Holder", obj);
    return nullptr;
  }
  vorn::PyRef override;
  if (!gDescribe.Find(obj, override)) return nullptr;
  if (override) return PyObject_CallNoArgs(override.get());
  return Describe(obj, nullptr);
}

// ---- the version check ----

constexpr vorn::Params kVersionParams{"version_mismatch", {"built", "running"}};

// version_mismatch(built, running): whether the version check warns.
PyObject* VersionMismatch(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kVersionParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const char* const built = PyUnicode_AsUTF8(arg[0]);
  const char* const running = built ? PyUnicode_AsUTF8(arg[1]) : nullptr;
  if (!running) return nullptr;
  return PyBool_FromLong(vorn::VersionsDiffer(built, running));
}

// ---- module state ----

PyObject* Marker(PyObject*, PyObject*) { return gState->marker.NewRef(); }

PyMethodDef kMethods[] = {vorn::Method<&Range>("Range", nullptr),
                          vorn::Method<&Pair>("Pair", nullptr),
                          vorn::MethodO<&Throw>("Throw", nullptr),
                          vorn::MethodO<&CallDescribe>("describe", nullptr),
                          vorn::MethodNoArgs<&Marker>("marker", nullptr),
                          vorn::Method<&VersionMismatch>(kVersionParams, nullptr),
                          vorn::kMethodsEnd};

int ExecCommonProbe(PyObject* module) {
  gState->holder_class = vorn::PyRef::Steal(reinterpret_cast<PyObject*>(vorn::AddHeapType(module, &kHolderSpec)));
  gState->marker = vorn::PyRef::Steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
  return gState->holder_class && gState->marker ? 0 : -1;
}

vorn::ModuleInfo gInfo{.qualified_name = "vorntest.commonprobe",
                       .short_name = "commonprobe",
                       .exec = ExecCommonProbe,
                       .state = &gState};

}  // namespace

PyMODINIT_FUNC PyInit_commonprobe() { return vorn::DefineModule<gInfo>("Common layer probe.", kMethods); }
